// One History record: a job that ended other than cancelled. Its JSON form is the History file's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/iso_time.h"

namespace corvel {

struct HistoryEntry {
    std::string id;  // upper-case UUID text
    IsoTime::TimePoint date{};
    std::string path;
    std::string title;
    std::optional<std::string> show;
    std::optional<int> season;
    std::optional<int> episode;
    bool isMovie = false;
    std::string result;  // "done", "failed", "skipped" or "stopped"
    std::optional<double> before;
    std::optional<double> after;
    std::vector<std::string> changes;
    std::string message;
    uint64_t size = 0;
    std::optional<std::string> batchID;  // upper-case UUID text
    std::optional<bool> isRestore;
    std::optional<std::string> posterPath;
    std::optional<int> year;
    std::optional<std::string> how;
    std::optional<std::string> summary;

    bool operator==(const HistoryEntry&) const = default;
};

namespace HistoryJson {

// A compact JSON array of the entries in order, absent fields left out. Text that is not valid
// UTF-8 (a file name on Linux may hold any bytes) is written with U+FFFD for each invalid sequence;
// a path that is not also has its exact byte form beside it under "pathBytes" (RecordPath).
std::string encode(const std::vector<HistoryEntry>& entries);
// The same text handed to `sink` in pieces, for writing a large History without holding it whole.
void encode(const std::vector<HistoryEntry>& entries, const std::function<void(std::string_view)>& sink);

// All or nothing: none when the text is not a JSON array of entries, an entry lacks a required key,
// a value has the wrong type, an id is no UUID or a date is no internet date-time with whole
// seconds. Unknown keys are ignored and null counts as absent. UUIDs come back in upper case.
std::optional<std::vector<HistoryEntry>> decode(std::string text);

// The internet date-time form: "YYYY-MM-DDTHH:MM:SS" then "Z" or "+hh:mm"/"-hh:mm".
std::optional<IsoTime::TimePoint> parseDate(std::string_view text);

}  // namespace HistoryJson

}  // namespace corvel
