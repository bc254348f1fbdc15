// The History: the lasting record of every job that ended other than cancelled, newest first, kept
// whole in "history.json" in the data folder and rewritten atomically on every change. Main thread
// only; the file is written on a thread of the store's own, so that encoding and flushing a long
// History never holds up the window. Several Corvels may share the file: each save takes in what
// another has saved meanwhile, under a lock on "history.json.lock" beside it. A save that cannot
// have the lock within a few seconds keeps the store's new entries in a file of its own beside the
// History ("history.json.pending-<id>"), and the ids of the entries the user cleared in another
// ("history.json.cleared-<id>"); the next save of any store, or the next start, takes both in.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/clock.h"
#include "app/history_entry.h"
#include "app/observable.h"

namespace corvel {

enum class HistoryStoreField { entries };

// How long a save waits for the lock that another holds, and how long after a save that kept its
// entries aside the store tries again by itself.
struct HistoryStoreWaits {
    std::chrono::milliseconds lock{3000};
    std::chrono::milliseconds retry{15000};
};

class HistoryStore : public Observable<HistoryStoreField> {
public:
    using Field = HistoryStoreField;
    using Waits = HistoryStoreWaits;

    // Writes the whole list to the file, or throws MFError saying why it could not.
    using Writer = std::function<void(const std::filesystem::path& file, const std::vector<HistoryEntry>& entries)>;

    // Loads `file` at once, with the entries that stores which could not save left beside it. A
    // file that exists but cannot be read or decoded (also anything there that is no regular file),
    // or is larger than `largestFile`, is renamed aside and the History starts empty. Saves go
    // through `writer`.
    explicit HistoryStore(std::filesystem::path file, const Clock& clock = Clock::system(), Writer writer = writeFile,
                          Waits waits = {});
    // Waits for the saves asked for so far.
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // The writer of every store but a test's: the list as JSON, replacing the file atomically.
    static void writeFile(const std::filesystem::path& file, const std::vector<HistoryEntry>& entries);

    // The one store of the application, on "history.json" in the data folder, made on first use.
    static HistoryStore& shared();

    const std::vector<HistoryEntry>& entries() const { return *entries_; }

    // Puts the entry first and saves, creating the data folder. A failed save keeps the entry in
    // memory only; one that waited in vain for the lock keeps it in the store's pending file too.
    void append(HistoryEntry entry);
    // Empties the History and saves when the data folder exists. What it empties are the entries
    // this store holds: those another Corvel saved meanwhile stay in the file. A save that waited in
    // vain for the lock keeps the clear beside the History, so that it holds when this Corvel
    // quits before the file could be written.
    void clear();

    // Saves are written one at a time, in the order asked; of the lists that wait meanwhile only
    // the newest is written, so the file never goes back to an older list. Each save writes the
    // store's list together with every entry that another Corvel saved in the file or kept in a
    // pending file and this store neither holds nor cleared, in the order of their dates. An entry
    // the store once found in the file and finds gone was removed by another Corvel, as is one that
    // another Corvel's kept clear names: it is not written back. An entry this store kept in its
    // pending file counts as found in the file once another save has taken that file in. Waits
    // until every save asked for so far has been written, kept aside or has failed; none waits for
    // the lock longer than `Waits::lock`.
    void finishSaves();
    // The same for every store: the process must not end while a save is being written. From then
    // on no store tries again by itself.
    static void finishAllSaves();
    // Called once, on the saving thread, with the sentence for the user about the first save that
    // failed: "Corvel couldn't save its History (REASON); its newest entries last until Corvel
    // quits". Told too, each time, where a file damaged by other means while Corvel ran was kept
    // before a save replaced it, and once for each time another program held the lock, where the
    // newest entries were kept meanwhile. What happened before the call is reported at once, on the
    // caller's thread. Only the last report set is called.
    void onSaveFailed(std::function<void(const std::string& sentence)> report);

    // The History as CSV text for a spreadsheet.
    std::string csv() const;

    // The sentence to report at launch when the file could not be read; none otherwise.
    const std::optional<std::string>& loadNotice() const { return loadNotice_; }
    const std::filesystem::path& file() const { return file_; }
    // Where this store keeps its new entries while another program holds the lock.
    const std::filesystem::path& pendingFile() const;

    // The size of the largest History file read: a History of a million entries stays far below it.
    static constexpr uint64_t largestFile = uint64_t(1) << 30;

private:
    void load();
    void loadPending();
    void setAside(const std::string& opening);
    // `added`: the ids of the entries put into the list since the last save was asked for.
    void save(std::vector<std::string> added = {});

    struct Saves;
    std::filesystem::path file_;
    const Clock& clock_;
    // Shared with the saving thread while it writes them, never copied for it: the main thread
    // changes the list in place unless the saving thread is reading it at that moment.
    std::shared_ptr<std::vector<HistoryEntry>> entries_;
    // The ids of every entry cleared, so that a save never brings one back from the file.
    std::shared_ptr<const std::unordered_set<std::string>> cleared_;
    std::optional<std::string> loadNotice_;
    // Set when an unreadable file could not be moved aside: it is never written over.
    bool keepOffFile_ = false;
    std::shared_ptr<Saves> saves_;
    // Started by the first save.
    std::thread saver_;
};

namespace HistoryCsv {

inline constexpr const char* header =
    "Date,File,Title,Show,Season,Episode,Result,Sound layout before (s),Sound layout after (s),What changed,Note";

// Header first, one line per entry in order, each line ended by a line feed.
std::string make(const std::vector<HistoryEntry>& entries);

}  // namespace HistoryCsv

}  // namespace corvel
