#include "app/history_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "foundation/atomic_file.h"
#include "foundation/byte_format.h"
#include "foundation/fd.h"
#include "foundation/file_ops.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "foundation/uuid.h"

namespace corvel {
namespace fs = std::filesystem;

namespace {

// How many stores have a save waiting or being written, for the end of the process.
std::mutex unsavedMutex;
std::condition_variable unsavedChanged;
int unsavedStores = 0;
// Set once the process is ending: no store tries a kept-aside save again by itself.
std::atomic<bool> processEnding{false};

void countUnsaved(int change) {
    {
        std::lock_guard lock(unsavedMutex);
        unsavedStores += change;
    }
    if (change < 0) unsavedChanged.notify_all();
}

bool nothingThere(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

fs::path lockFile(const fs::path& file) {
    fs::path lock = file;
    lock += ".lock";
    return lock;
}

// Held while a store judges, reads or writes the file, so that no two Corvels write lists they read
// before the other's save. Where no lock file can be made (a read-only folder, a file where the
// folder should be, a pipe or device at its name) or the file system keeps no locks, the store goes
// on without: its write then fails or stands alone anyway. Another Corvel holds it only while it
// saves; a holder that keeps it longer than `wait` is let be, so that neither a save nor the end of
// the process waits on it.
class HistoryLock {
public:
    HistoryLock(const fs::path& file, std::chrono::milliseconds wait) {
        std::error_code error;
        fd_ = openRegular(lockFile(file), O_RDWR | O_CREAT, error);
        if (!fd_.valid()) return;
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
            if (errno == EWOULDBLOCK) {
                if (std::chrono::steady_clock::now() >= until) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else if (errno != EINTR) {
                return;
            }
        }
        taken_ = false;
    }

    // False when another held the lock all the while.
    bool taken() const { return taken_; }

private:
    Fd fd_;  // closing it gives the lock up
    bool taken_ = true;
};

// The files of entries that stores which could not have the lock kept beside the History, `own`
// left out: "<name>.pending-<UUID>", or that name followed by ".taken-<number>" once a save has
// taken it up to put its entries into the History.
std::vector<fs::path> pendingFiles(const fs::path& file, const fs::path& own) {
    const std::string prefix = file.filename().string() + ".pending-";
    constexpr size_t uuidLength = 36;
    const auto isPending = [&prefix](std::string_view name) {
        if (!name.starts_with(prefix) || name.size() < prefix.size() + uuidLength) return false;
        if (!Uuid::isValid(name.substr(prefix.size(), uuidLength))) return false;
        const std::string_view rest = name.substr(prefix.size() + uuidLength);
        constexpr std::string_view taken = ".taken-";
        return rest.empty() ||
               (rest.starts_with(taken) && rest.size() > taken.size() &&
                std::all_of(rest.begin() + taken.size(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }));
    };
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (isPending(it->path().filename().string()) && it->path() != own) found.push_back(it->path());
    std::sort(found.begin(), found.end());
    return found;
}

std::unordered_set<std::string> idsOf(const std::vector<HistoryEntry>& entries) {
    std::unordered_set<std::string> ids;
    ids.reserve(entries.size());
    for (const HistoryEntry& entry : entries) ids.insert(entry.id);
    return ids;
}

// Newest first, entries of the same date in the order given.
void sortByDate(std::vector<HistoryEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.date > b.date; });
}

// The name a file that can't be read is kept under: "<file>.unreadable-<UTC time>".
fs::path asideName(const fs::path& file, const Clock& clock) {
    std::string stamp = IsoTime::format(clock.now());
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    fs::path aside = file;
    aside += ".unreadable-" + stamp;
    return aside;
}

// The file's list, and in `version` which file it came from. None when the file is far larger than
// a History grows (read whole, in memory, it would fail every start), is no regular file, can't be
// read or is no History; `opening` then begins the sentence that says so.
std::optional<std::vector<HistoryEntry>> readList(const fs::path& file, AtomicFile::Version& version,
                                                  std::string& opening) {
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) > HistoryStore::largestFile) {
        opening = "Corvel couldn't read its History file (" + formatBytes(static_cast<uint64_t>(info.st_size)) +
                  ", far more than a History holds), so the History starts empty. ";
        return std::nullopt;
    }
    std::optional<std::string> bytes = AtomicFile::read(file, &version);
    auto decoded = bytes ? HistoryJson::decode(std::move(*bytes)) : std::nullopt;
    if (!decoded) opening = "Corvel couldn't read its History file, so the History starts empty. ";
    return decoded;
}

// Both lists newest first; the result too, an entry of `ours` before one of `others` of the same date.
std::vector<HistoryEntry> byDate(const std::vector<HistoryEntry>& ours, const std::vector<HistoryEntry>& others) {
    std::vector<HistoryEntry> merged;
    merged.reserve(ours.size() + others.size());
    auto mine = ours.begin();
    auto theirs = others.begin();
    while (mine != ours.end() || theirs != others.end()) {
        const bool takeTheirs = theirs != others.end() && (mine == ours.end() || theirs->date > mine->date);
        merged.push_back(takeTheirs ? *theirs++ : *mine++);
    }
    return merged;
}

}  // namespace

// What the main thread and the saving thread share. The saving thread holds it too, so that it
// never outlives what it works on.
struct HistoryStore::Saves {
    // A list to save with the ids cleared before it was asked for.
    struct Snapshot {
        std::shared_ptr<const std::vector<HistoryEntry>> entries;
        std::shared_ptr<const std::unordered_set<std::string>> cleared;
    };
    // What became of a save: a sentence to tell, if any, and whether the lock was held by another
    // all the while, so that the list was kept aside instead.
    struct Written {
        std::optional<std::string> notice;
        bool keptAside = false;
    };

    Saves(fs::path file, const Clock& clock, Writer writer, Waits waits)
        : file(std::move(file)),
          pending(fs::path(this->file) += ".pending-" + Uuid::make()),
          clock(clock),
          writer(std::move(writer)),
          waits(waits) {}

    const fs::path file;
    // This store's own pending file.
    const fs::path pending;
    const Clock& clock;
    const Writer writer;
    const Waits waits;
    std::mutex mutex;
    std::condition_variable changed;
    // The newest list asked for and not yet taken up by the saving thread.
    std::optional<Snapshot> waiting;
    bool writing = false;
    // The list the saving thread is reading, which the main thread must not change meanwhile.
    const std::vector<HistoryEntry>* reading = nullptr;
    bool stopping = false;
    std::optional<std::string> failure;
    bool failureReported = false;
    // Sentences to tell besides the failure, each once: where a damaged file was kept, and where
    // the newest entries wait while another program holds the lock.
    std::vector<std::string> notices;
    std::function<void(const std::string&)> report;

    // Set by the load, then the saving thread's alone: the version of the file this store last
    // read or wrote, the ids it held then, the entries another Corvel saved in it that the store's
    // list lacks, and the ids of entries the store holds that another Corvel has taken out of it.
    std::optional<AtomicFile::Version> seen;
    std::unordered_set<std::string> onDisk;
    std::vector<HistoryEntry> others;
    std::unordered_set<std::string> removed;
    // Whether the user has heard that the lock is held, since the last save that had it.
    bool holdTold = false;
    // How many pending files the store has taken up, for the names it gives them.
    unsigned claims = 0;

    // Hands the failure's sentence to the report once, and each notice waiting; the report runs
    // without the lock, so that it may call back into the store. Called with `lock` held, returns
    // with it held.
    void tell(std::unique_lock<std::mutex>& lock) {
        if (!report) return;
        std::vector<std::string> sentences = std::exchange(notices, {});
        if (failure && !failureReported) {
            failureReported = true;
            sentences.push_back(*failure);
        }
        if (sentences.empty()) return;
        const auto told = report;
        lock.unlock();
        for (const std::string& sentence : sentences) told(sentence);
        lock.lock();
    }

    // Takes in what another Corvel saved since this store last read or wrote the file, and learns
    // which entries it took out: every id found there before and gone now. A file that is no
    // History now (damaged by other means) is kept aside before it is replaced, and the sentence
    // that says where is answered.
    std::optional<std::string> takeInOthers(const std::vector<HistoryEntry>& ours) {
        const auto now = AtomicFile::versionOf(file);
        // Gone (moved aside, or removed by hand): what was taken in from it before stays.
        if (!now || now == seen) return std::nullopt;
        AtomicFile::Version version;
        std::string opening;
        const auto onFile = readList(file, version, opening);
        if (!onFile) {
            const fs::path aside = asideName(file, clock);
            if (FileOps::moveNoReplace(file, aside) != 0)
                throw MFError("the History file can't be read, so Corvel doesn't write over it");
            return "Corvel couldn't read its History file, so it kept it as " + aside.string() +
                   " and saved its History anew.";
        }
        std::unordered_set<std::string> found = idsOf(*onFile);
        for (const std::string& id : onDisk)
            if (!found.contains(id)) removed.insert(id);
        std::erase_if(removed, [&found](const std::string& id) { return found.contains(id); });
        onDisk = std::move(found);
        const std::unordered_set<std::string> held = idsOf(ours);
        others.clear();
        for (const HistoryEntry& entry : *onFile)
            if (!held.contains(entry.id)) others.push_back(entry);
        return std::nullopt;
    }

    // Takes in the pending files of other stores, each first moved to a name of this store's own, so
    // that a newer one its store writes meanwhile is never removed unread. Answers the files taken,
    // to be removed once the History holds their entries.
    std::vector<fs::path> takeInPending(const Snapshot& snapshot) {
        std::unordered_set<std::string> present = idsOf(*snapshot.entries);
        for (const HistoryEntry& entry : others) present.insert(entry.id);
        std::vector<fs::path> taken;
        for (const fs::path& path : pendingFiles(file, pending)) {
            fs::path claimed = pending;
            claimed += ".taken-" + std::to_string(claims++);
            if (FileOps::moveNoReplace(path, claimed) != 0) continue;
            AtomicFile::Version version;
            std::string opening;
            const auto list = readList(claimed, version, opening);
            if (!list) {
                // Kept for a person to look at, under a name that no save takes up again.
                fs::path aside = claimed;
                aside += ".unreadable";
                FileOps::moveNoReplace(claimed, aside);
                continue;
            }
            taken.push_back(claimed);
            for (const HistoryEntry& entry : *list) {
                if (removed.contains(entry.id) || snapshot.cleared->contains(entry.id)) continue;
                if (present.insert(entry.id).second) others.push_back(entry);
            }
        }
        if (!taken.empty()) sortByDate(others);
        return taken;
    }

    Written write(const Snapshot& snapshot) {
        const HistoryLock held(file, waits.lock);
        if (!held.taken()) return keepAside(snapshot);
        Written written{.notice = takeInOthers(*snapshot.entries)};
        const std::vector<fs::path> taken = takeInPending(snapshot);
        std::erase_if(others, [&snapshot](const HistoryEntry& entry) { return snapshot.cleared->contains(entry.id); });
        std::vector<HistoryEntry> ours;
        const std::vector<HistoryEntry>* list = snapshot.entries.get();
        if (!removed.empty()) {
            std::copy_if(list->begin(), list->end(), std::back_inserter(ours),
                         [this](const HistoryEntry& entry) { return !removed.contains(entry.id); });
            list = &ours;
        }
        if (others.empty()) {
            writer(file, *list);
            onDisk = idsOf(*list);
        } else {
            const std::vector<HistoryEntry> merged = byDate(*list, others);
            writer(file, merged);
            onDisk = idsOf(merged);
        }
        seen = AtomicFile::versionOf(file);
        for (const fs::path& path : taken) ::unlink(path.c_str());
        ::unlink(pending.c_str());
        holdTold = false;
        return written;
    }

    // While another holds the lock, the entries the file lacks are kept in the store's pending file,
    // which replaces the one kept before: the next save that has the lock, of this store or of any
    // other, or the next start, takes them into the History.
    Written keepAside(const Snapshot& snapshot) {
        std::vector<HistoryEntry> unsaved;
        for (const HistoryEntry& entry : *snapshot.entries)
            if (!onDisk.contains(entry.id) && !removed.contains(entry.id)) unsaved.push_back(entry);
        const std::string holder = "another program holds its lock file " + lockFile(file).string();
        try {
            if (unsaved.empty())
                ::unlink(pending.c_str());
            else
                HistoryStore::writeFile(pending, unsaved);
        } catch (const std::exception& error) {
            throw MFError(holder + ", and " + error.what());
        }
        Written written{.keptAside = true};
        if (!std::exchange(holdTold, true)) {
            const std::string opening = "Corvel couldn't save its History (" + holder + "); ";
            written.notice = unsaved.empty() ? opening + "it tries again while it runs"
                                             : opening + "its newest entries are kept in " + pending.string() +
                                                   " and go into the History once the lock is free";
        }
        return written;
    }

    void run() {
        std::unique_lock lock(mutex);
        // The list last kept aside, tried again after a while unless a newer one comes first.
        std::optional<Snapshot> again;
        for (;;) {
            if (again && !changed.wait_for(lock, waits.retry, [this] { return waiting || stopping; }) &&
                !processEnding) {
                waiting = std::move(again);
                countUnsaved(+1);
            }
            again.reset();
            changed.wait(lock, [this] { return waiting || stopping; });
            if (!waiting) return;
            const Snapshot snapshot = std::move(*waiting);
            waiting.reset();
            writing = true;
            reading = snapshot.entries.get();
            lock.unlock();
            std::optional<std::string> reason;
            Written written;
            try {
                written = write(snapshot);
            } catch (const std::exception& error) {
                reason = error.what();
            }
            lock.lock();
            reading = nullptr;
            if (written.notice) notices.push_back(std::move(*written.notice));
            if (written.keptAside) again = snapshot;
            if (reason && !failure)
                failure =
                    "Corvel couldn't save its History (" + *reason + "); its newest entries last until Corvel quits";
            // Still writing while the report runs: a save asked for meanwhile is not counted twice.
            tell(lock);
            writing = false;
            changed.notify_all();
            if (!waiting) countUnsaved(-1);
        }
    }
};

HistoryStore::HistoryStore(fs::path file, const Clock& clock, Writer writer, Waits waits)
    : file_(std::move(file)),
      clock_(clock),
      entries_(std::make_shared<std::vector<HistoryEntry>>()),
      cleared_(std::make_shared<const std::unordered_set<std::string>>()),
      saves_(std::make_shared<Saves>(file_, clock, std::move(writer), waits)) {
    load();
    loadPending();
}

HistoryStore::~HistoryStore() {
    {
        std::lock_guard lock(saves_->mutex);
        saves_->stopping = true;
    }
    saves_->changed.notify_all();
    // The thread writes what waits before it sees the stop.
    if (saver_.joinable()) saver_.join();
}

void HistoryStore::writeFile(const fs::path& file, const std::vector<HistoryEntry>& entries) {
    AtomicFile::write(file, [&entries](const AtomicFile::Sink& sink) { HistoryJson::encode(entries, sink); });
}

HistoryStore& HistoryStore::shared() {
    static HistoryStore store(Paths::documentsDir() / "history.json");
    return store;
}

void HistoryStore::load() {
    if (nothingThere(file_)) return;
    AtomicFile::Version version;
    std::string opening;
    auto list = readList(file_, version, opening);
    if (!list) {
        // Another Corvel's save replaces the file whole, so what failed is damaged; but that save
        // may have put a good file in its place since, and that must not be moved aside.
        const HistoryLock held(file_, saves_->waits.lock);
        if (!held.taken()) {
            // The first save that has the lock judges the file again and keeps it aside then.
            loadNotice_ = opening + "Another program holds its lock file " + lockFile(file_).string() +
                          ", so the old file stays where it is for now.";
            return;
        }
        if (nothingThere(file_)) return;
        list = readList(file_, version, opening);
        if (!list) {
            setAside(opening);
            return;
        }
    }
    *entries_ = std::move(*list);
    saves_->seen = version;
    saves_->onDisk = idsOf(*entries_);
}

// Entries that stores kept beside the file while another program held the lock belong to the
// History: they are listed at once, and this store's first save takes them into the file.
void HistoryStore::loadPending() {
    std::unordered_set<std::string> held = idsOf(*entries_);
    std::vector<HistoryEntry> found;
    for (const fs::path& path : pendingFiles(file_, saves_->pending)) {
        AtomicFile::Version version;
        std::string opening;
        const auto list = readList(path, version, opening);
        if (!list) continue;
        for (const HistoryEntry& entry : *list)
            if (held.insert(entry.id).second) found.push_back(entry);
    }
    if (found.empty()) return;
    sortByDate(found);
    *entries_ = byDate(*entries_, found);
    save();
}

// The list is always saved whole from memory, so a damaged file would be lost at the next save
// with every entry it still holds; it is kept beside under a name of its own instead.
void HistoryStore::setAside(const std::string& opening) {
    const fs::path aside = asideName(file_, clock_);
    if (FileOps::moveNoReplace(file_, aside) == 0) {
        loadNotice_ = opening + "The old file was kept as " + aside.string() + ".";
    } else {
        keepOffFile_ = true;
        loadNotice_ = opening + "The old file was left where it is.";
    }
}

// The saving thread is handed the list itself; a save that fails leaves it changed in memory
// only, and the first such failure is reported.
void HistoryStore::save() {
    if (keepOffFile_) return;
    {
        std::lock_guard lock(saves_->mutex);
        if (!saves_->waiting && !saves_->writing) countUnsaved(+1);
        saves_->waiting = Saves::Snapshot{entries_, cleared_};
    }
    saves_->changed.notify_all();
    if (!saver_.joinable()) saver_ = std::thread([saves = saves_] { saves->run(); });
}

void HistoryStore::finishSaves() {
    std::unique_lock lock(saves_->mutex);
    saves_->changed.wait(lock, [this] { return !saves_->waiting && !saves_->writing; });
}

void HistoryStore::finishAllSaves() {
    processEnding = true;
    std::unique_lock lock(unsavedMutex);
    unsavedChanged.wait(lock, [] { return unsavedStores == 0; });
}

void HistoryStore::onSaveFailed(std::function<void(const std::string& sentence)> report) {
    std::unique_lock lock(saves_->mutex);
    saves_->report = std::move(report);
    saves_->tell(lock);
}

void HistoryStore::append(HistoryEntry entry) {
    bool beingRead = false;
    {
        // Changed under the lock: the saving thread may otherwise take the list up while it changes.
        std::lock_guard lock(saves_->mutex);
        beingRead = saves_->reading == entries_.get();
        if (!beingRead) entries_->insert(entries_->begin(), std::move(entry));
    }
    if (beingRead) {
        // Only while a save of this very list is under way: each later one finds its list free.
        auto changed = std::make_shared<std::vector<HistoryEntry>>();
        changed->reserve(entries_->size() + 1);
        changed->push_back(std::move(entry));
        changed->insert(changed->end(), entries_->begin(), entries_->end());
        entries_ = std::move(changed);
    }
    notify(Field::entries);
    std::error_code ignored;
    fs::create_directories(file_.parent_path(), ignored);
    save();
}

void HistoryStore::clear() {
    if (!entries_->empty()) {
        auto cleared = std::make_shared<std::unordered_set<std::string>>(*cleared_);
        for (const HistoryEntry& entry : *entries_) cleared->insert(entry.id);
        cleared_ = std::move(cleared);
        // A new list: the saving thread may be reading the old one.
        entries_ = std::make_shared<std::vector<HistoryEntry>>();
        notify(Field::entries);
    }
    // The writer would create the missing data folder; an empty History needs none.
    std::error_code ignored;
    if (fs::is_directory(file_.parent_path(), ignored)) save();
}

const fs::path& HistoryStore::pendingFile() const { return saves_->pending; }

std::string HistoryStore::csv() const { return HistoryCsv::make(*entries_); }

}  // namespace corvel
