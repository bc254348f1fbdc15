// The History list as the screens show it: the flat records grouped into day sections of rows (the
// episodes of one season written in one run share a row), each row worded (title, subtitle, summary
// line, status, details), then the status filter and the search applied. The History screen draws
// it, the main window's subtitle counts it, the automation reports it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/history_entry.h"

namespace corvel {

struct HistoryRow {
    using TimePoint = IsoTime::TimePoint;

    // In store order, newest first; never empty.
    std::vector<HistoryEntry> entries;
    std::string title;
    std::string sub;
    std::string line;
    bool done = false;
    bool failed = false;
    std::string status;
    TimePoint time{};
    std::vector<std::pair<std::string, std::string>> details;

    const std::string& id() const { return entries.front().id; }
    bool operator==(const HistoryRow&) const = default;
};

struct HistoryDay {
    // The start of the day that all its rows' entries share.
    IsoTime::TimePoint id{};
    std::string label;
    std::vector<HistoryRow> rows;

    bool operator==(const HistoryDay&) const = default;
};

namespace HistoryRows {

using TimePoint = IsoTime::TimePoint;

// What the rows depend on besides the entries: the present moment, the calendar's locale and time
// zone, and whether a file has a saved original. Tests hold all four still.
struct Environment {
    std::function<TimePoint()> now;
    std::string locale;    // ICU locale id, e.g. "en_US"
    std::string timeZone;  // time zone id, e.g. "America/New_York"
    std::function<bool(const std::string& path)> hasRestorePoint;

    // The system clock, the user's locale and time zone, and "ilst.bin" in the file's restore point.
    static Environment current();
};

// Filter 0 keeps every row, 1 the done rows, any other value the rows that are not done. The query
// is trimmed of spaces and tabs and matched, lower-cased, as a plain substring.
std::vector<HistoryDay> build(const std::vector<HistoryEntry>& entries, int filter, std::string_view query,
                              const Environment& environment = Environment::current());
// The worded row of one group; `entries` must not be empty.
HistoryRow row(const std::vector<HistoryEntry>& entries, const Environment& environment = Environment::current());
// "Today", "Yesterday", else the weekday and date, with the year before this year.
std::string dayLabel(TimePoint day, const Environment& environment = Environment::current());
std::vector<std::string> unique(const std::vector<std::string>& texts);

// The grouped and worded rows of a whole History with their search texts, made once per change of
// the entries so that each keystroke of a search only filters. Rows come without details (which
// look at the disk); `row()` gives them when a row opens.
class Index {
public:
    explicit Index(const std::vector<HistoryEntry>& entries, const Environment& environment = Environment::current());
    ~Index();
    Index(Index&&) noexcept;
    Index& operator=(Index&&) noexcept;

    std::vector<HistoryDay> pass(int filter, std::string_view query) const;
    // The same pass without copying: each kept row with its day's start and label, in order.
    using Visit = std::function<void(TimePoint day, const std::string& label, const HistoryRow& row)>;
    void each(int filter, std::string_view query, const Visit& visit) const;
    // The number of rows that pass, without copying them.
    size_t count(int filter, std::string_view query) const;

private:
    struct Data;
    std::unique_ptr<Data> data_;
};

}  // namespace HistoryRows
}  // namespace corvel
