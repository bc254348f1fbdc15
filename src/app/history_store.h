// The History: the lasting record of every job that ended other than cancelled, newest first, kept
// whole in "history.json" in the data folder and rewritten atomically on every change. Main thread
// only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/history_entry.h"
#include "app/observable.h"

namespace corvel {

enum class HistoryStoreField { entries };

class HistoryStore : public Observable<HistoryStoreField> {
public:
    using Field = HistoryStoreField;

    // Loads `file` at once. A file that exists but cannot be read or decoded, or is larger than
    // `largestFile`, is renamed aside and the History starts empty.
    explicit HistoryStore(std::filesystem::path file, const Clock& clock = Clock::system());

    // The one store of the application, on "history.json" in the data folder, made on first use.
    static HistoryStore& shared();

    const std::vector<HistoryEntry>& entries() const { return entries_; }

    // Puts the entry first and saves, creating the data folder. A failed save keeps the entry in
    // memory only.
    void append(HistoryEntry entry);
    // Empties the History and saves the empty list when the data folder exists.
    void clear();

    // The History as CSV text for a spreadsheet.
    std::string csv() const;

    // The sentence to report at launch when the file could not be read; none otherwise.
    const std::optional<std::string>& loadNotice() const { return loadNotice_; }
    const std::filesystem::path& file() const { return file_; }

    // The size of the largest History file read: a History of a million entries stays far below it.
    static constexpr uint64_t largestFile = uint64_t(1) << 30;

private:
    void load();
    void setAside(const std::string& opening);
    void save();

    std::filesystem::path file_;
    const Clock& clock_;
    std::vector<HistoryEntry> entries_;
    std::optional<std::string> loadNotice_;
    // Set when an unreadable file could not be moved aside: it is never written over.
    bool keepOffFile_ = false;
};

namespace HistoryCsv {

inline constexpr const char* header =
    "Date,File,Title,Show,Season,Episode,Result,Sound layout before (s),Sound layout after (s),What changed,Note";

// Header first, one line per entry in order, each line ended by a line feed.
std::string make(const std::vector<HistoryEntry>& entries);

}  // namespace HistoryCsv

}  // namespace corvel
