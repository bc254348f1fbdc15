#include "app/history_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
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

// This store's own files beside the History: the entries it keeps while another program holds the
// lock, "<name>.pending-<UUID>", and the ids of the entries the user cleared meanwhile,
// "<name>.cleared-<UUID>", by the same UUID.
struct Beside {
    fs::path pending;
    fs::path cleared;
};

Beside besideOf(const fs::path& file) {
    const std::string id = Uuid::make();
    return {fs::path(file) += ".pending-" + id, fs::path(file) += ".cleared-" + id};
}

// The files that stores which could not have the lock kept beside the History, this store's own
// left out: of each kind its name, or that name followed by ".taken-<number>" once a save has taken
// it up to put it into the History.
struct FoundBeside {
    std::vector<fs::path> pending;
    std::vector<fs::path> cleared;
    bool empty() const { return pending.empty() && cleared.empty(); }
};

FoundBeside filesBeside(const fs::path& file, const Beside& own) {
    const std::string name = file.filename().string();
    const std::string pendingPrefix = name + ".pending-";
    const std::string clearedPrefix = name + ".cleared-";
    constexpr size_t uuidLength = 36;
    const auto isKept = [](std::string_view name, std::string_view prefix) {
        if (!name.starts_with(prefix) || name.size() < prefix.size() + uuidLength) return false;
        if (!Uuid::isValid(name.substr(prefix.size(), uuidLength))) return false;
        const std::string_view rest = name.substr(prefix.size() + uuidLength);
        constexpr std::string_view taken = ".taken-";
        return rest.empty() ||
               (rest.starts_with(taken) && rest.size() > taken.size() &&
                std::all_of(rest.begin() + taken.size(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }));
    };
    FoundBeside found;
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string leaf = path.filename().string();
        if (isKept(leaf, pendingPrefix) && path != own.pending) found.pending.push_back(path);
        if (isKept(leaf, clearedPrefix) && path != own.cleared) found.cleared.push_back(path);
    }
    std::sort(found.pending.begin(), found.pending.end());
    std::sort(found.cleared.begin(), found.cleared.end());
    return found;
}

// A clear kept beside the History: one entry id a line.
void writeIds(const fs::path& path, const std::unordered_set<std::string>& ids) {
    std::string text;
    text.reserve(ids.size() * 37);
    for (const std::string& id : ids) (text += id) += '\n';
    AtomicFile::write(path, text);
}

// The ids of a clear kept beside, in upper case; none when the file can't be read or holds a line
// that is no UUID.
std::optional<std::vector<std::string>> readIds(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) > HistoryStore::largestFile)
        return std::nullopt;
    const std::optional<std::string> text = AtomicFile::read(path);
    if (!text) return std::nullopt;
    std::vector<std::string> ids;
    size_t at = 0;
    while (at < text->size()) {
        size_t end = text->find('\n', at);
        if (end == std::string::npos) end = text->size();
        std::string id = text->substr(at, end - at);
        if (!Uuid::isValid(id)) return std::nullopt;
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::toupper(c); });
        ids.push_back(std::move(id));
        at = end + 1;
    }
    return ids;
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
        : file(std::move(file)), own(besideOf(this->file)), clock(clock), writer(std::move(writer)), waits(waits) {}

    const fs::path file;
    // This store's own files beside the History.
    const Beside own;
    const Clock& clock;
    const Writer writer;
    const Waits waits;
    std::mutex mutex;
    std::condition_variable changed;
    // The newest list asked for and not yet taken up by the saving thread, and the ids of the
    // entries put into the store's list since the last one was taken up.
    std::optional<Snapshot> waiting;
    std::vector<std::string> added;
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
    // read or wrote; the ids of the entries of the store's list the file has not held since the
    // store has them (an entry the store holds and no other is in the file as the store last saw
    // it); the entries another Corvel saved in it that the store's list lacks; and the ids of
    // entries that another Corvel has taken out of it or cleared.
    std::optional<AtomicFile::Version> seen;
    std::unordered_set<std::string> fresh;
    std::vector<HistoryEntry> others;
    std::unordered_set<std::string> removed;
    // Where copies of fresh entries are kept beside the History: the store's own pending file and
    // those of other stores it listed at the start, with the ids of the entries each holds. A save
    // of another store that takes such a file up puts its entries into the History; those whose
    // file was taken up are in `gone` until this store, holding the lock, learns whether that save
    // was written.
    std::vector<std::pair<fs::path, std::vector<std::string>>> copies;
    std::unordered_set<std::string> gone;
    // The ids cleared that the file or the store's clear record beside it already leaves out.
    std::shared_ptr<const std::unordered_set<std::string>> clearKept;
    // Whether the user has heard that the lock is held, since the last save that had it.
    bool holdTold = false;
    // How many files beside the History the store has taken up, for the names it gives them.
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
        const std::unordered_set<std::string> found = idsOf(*onFile);
        std::erase_if(removed, [&found](const std::string& id) { return found.contains(id); });
        for (const HistoryEntry& entry : ours)
            if (!found.contains(entry.id) && !fresh.contains(entry.id)) removed.insert(entry.id);
        for (const HistoryEntry& entry : others)
            if (!found.contains(entry.id)) removed.insert(entry.id);
        const std::unordered_set<std::string> held = idsOf(ours);
        others.clear();
        for (const HistoryEntry& entry : *onFile)
            if (!held.contains(entry.id)) others.push_back(entry);
        return std::nullopt;
    }

    // Files kept beside the History by other stores that this save took up: each was first moved
    // to a name of this store's own, so that a newer one its store writes meanwhile is never
    // removed unread. They are removed once the History holds what they say.
    struct Taken {
        std::vector<fs::path> files;
        std::vector<std::vector<HistoryEntry>> lists;
        std::vector<std::vector<std::string>> clears;
    };

    Taken takeUp() {
        Taken taken;
        const FoundBeside found = filesBeside(file, own);
        const auto claim = [&](const fs::path& path, const fs::path& ownName) -> std::optional<fs::path> {
            fs::path claimed = ownName;
            claimed += ".taken-" + std::to_string(claims++);
            if (FileOps::moveNoReplace(path, claimed) != 0) return std::nullopt;
            return claimed;
        };
        // Kept for a person to look at, under a name that no save takes up again.
        const auto keepUnreadable = [](const fs::path& claimed) {
            fs::path aside = claimed;
            aside += ".unreadable";
            FileOps::moveNoReplace(claimed, aside);
        };
        for (const fs::path& path : found.pending) {
            const auto claimed = claim(path, own.pending);
            if (!claimed) continue;
            AtomicFile::Version version;
            std::string opening;
            auto list = readList(*claimed, version, opening);
            if (!list) {
                keepUnreadable(*claimed);
                continue;
            }
            taken.files.push_back(*claimed);
            taken.lists.push_back(std::move(*list));
        }
        for (const fs::path& path : found.cleared) {
            const auto claimed = claim(path, own.cleared);
            if (!claimed) continue;
            auto ids = readIds(*claimed);
            if (!ids) {
                keepUnreadable(*claimed);
                continue;
            }
            taken.files.push_back(*claimed);
            taken.clears.push_back(std::move(*ids));
        }
        return taken;
    }

    // Learns which files of `copies` another save has taken up.
    void noteTakenCopies() {
        std::erase_if(copies, [this](const auto& copy) {
            if (!nothingThere(copy.first)) return false;
            gone.insert(copy.second.begin(), copy.second.end());
            return true;
        });
    }

    // Entries whose copy another save took up and that no file beside the History holds any more
    // went into the History with that save: from now on the file has held them.
    void settleGone(const Taken& taken) {
        if (gone.empty()) return;
        for (const auto& list : taken.lists)
            for (const HistoryEntry& entry : list) gone.erase(entry.id);
        for (const std::string& id : gone) fresh.erase(id);
        gone.clear();
    }

    // Puts the entries of the files taken up that the History lacks among the others, leaving out
    // those taken out of the History or cleared, here or by any store whose clear was taken up.
    void takeIn(Taken& taken, const Snapshot& snapshot) {
        for (auto& ids : taken.clears)
            for (std::string& id : ids) removed.insert(std::move(id));
        if (!taken.lists.empty()) {
            std::unordered_set<std::string> present = idsOf(*snapshot.entries);
            for (const HistoryEntry& entry : others) present.insert(entry.id);
            for (auto& list : taken.lists)
                for (HistoryEntry& entry : list)
                    if (!removed.contains(entry.id) && !snapshot.cleared->contains(entry.id) &&
                        present.insert(entry.id).second)
                        others.push_back(std::move(entry));
            sortByDate(others);
        }
        std::erase_if(others, [this, &snapshot](const HistoryEntry& entry) {
            return snapshot.cleared->contains(entry.id) || removed.contains(entry.id);
        });
    }

    Written write(const Snapshot& snapshot) {
        const HistoryLock held(file, waits.lock);
        if (!held.taken()) return keepAside(snapshot);
        noteTakenCopies();
        Taken taken = takeUp();
        settleGone(taken);
        Written written{.notice = takeInOthers(*snapshot.entries)};
        takeIn(taken, snapshot);
        std::vector<HistoryEntry> ours;
        const std::vector<HistoryEntry>* list = snapshot.entries.get();
        if (!removed.empty()) {
            std::copy_if(list->begin(), list->end(), std::back_inserter(ours),
                         [this](const HistoryEntry& entry) { return !removed.contains(entry.id); });
            list = &ours;
        }
        if (others.empty())
            writer(file, *list);
        else
            writer(file, byDate(*list, others));
        seen = AtomicFile::versionOf(file);
        fresh.clear();
        copies.clear();
        clearKept = snapshot.cleared;
        for (const fs::path& path : taken.files) ::unlink(path.c_str());
        ::unlink(own.pending.c_str());
        ::unlink(own.cleared.c_str());
        holdTold = false;
        return written;
    }

    // While another holds the lock, the entries the file lacks are kept in the store's pending file,
    // which replaces the one kept before, and the ids cleared that the file may still hold in its
    // clear record: the next save that has the lock, of this store or of any other, or the next
    // start, takes them into the History. An entry whose copy another save took up is not kept
    // again: that save put it into the History, or left its copy beside for the next.
    Written keepAside(const Snapshot& snapshot) {
        noteTakenCopies();
        std::vector<HistoryEntry> unsaved;
        if (!fresh.empty())
            for (const HistoryEntry& entry : *snapshot.entries)
                if (fresh.contains(entry.id) && !removed.contains(entry.id) && !gone.contains(entry.id))
                    unsaved.push_back(entry);
        const std::string holder = "another program holds its lock file " + lockFile(file).string();
        try {
            if (!snapshot.cleared->empty() && snapshot.cleared != clearKept) {
                writeIds(own.cleared, *snapshot.cleared);
                clearKept = snapshot.cleared;
            }
            std::erase_if(copies, [this](const auto& copy) { return copy.first == own.pending; });
            if (unsaved.empty()) {
                ::unlink(own.pending.c_str());
            } else {
                HistoryStore::writeFile(own.pending, unsaved);
                std::vector<std::string> ids;
                ids.reserve(unsaved.size());
                for (const HistoryEntry& entry : unsaved) ids.push_back(entry.id);
                copies.emplace_back(own.pending, std::move(ids));
            }
        } catch (const std::exception& error) {
            throw MFError(holder + ", and " + error.what());
        }
        Written written{.keptAside = true};
        if (!std::exchange(holdTold, true)) {
            const std::string opening = "Corvel couldn't save its History (" + holder + "); ";
            written.notice = unsaved.empty() ? opening + "it tries again while it runs"
                                             : opening + "its newest entries are kept in " + own.pending.string() +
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
            for (std::string& id : std::exchange(added, {})) fresh.insert(std::move(id));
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
}

// Entries that stores kept beside the file while another program held the lock belong to the
// History, and the entries cleared meanwhile do not: the entries are listed at once, the cleared
// ones left out, and this store's first save takes both into the file.
void HistoryStore::loadPending() {
    const FoundBeside beside = filesBeside(file_, saves_->own);
    if (beside.empty()) return;
    auto cleared = std::make_shared<std::unordered_set<std::string>>();
    for (const fs::path& path : beside.cleared)
        if (const auto ids = readIds(path)) cleared->insert(ids->begin(), ids->end());
    if (!cleared->empty())
        std::erase_if(*entries_, [&cleared](const HistoryEntry& entry) { return cleared->contains(entry.id); });
    std::unordered_set<std::string> held = idsOf(*entries_);
    std::vector<HistoryEntry> found;
    std::vector<std::string> added;
    for (const fs::path& path : beside.pending) {
        AtomicFile::Version version;
        std::string opening;
        const auto list = readList(path, version, opening);
        if (!list) continue;
        std::vector<std::string> ids;
        for (const HistoryEntry& entry : *list) {
            if (cleared->contains(entry.id) || !held.insert(entry.id).second) continue;
            found.push_back(entry);
            ids.push_back(entry.id);
        }
        added.insert(added.end(), ids.begin(), ids.end());
        if (!ids.empty()) saves_->copies.emplace_back(path, std::move(ids));
    }
    cleared_ = std::move(cleared);
    if (!found.empty()) {
        sortByDate(found);
        *entries_ = byDate(*entries_, found);
    }
    save(std::move(added));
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
void HistoryStore::save(std::vector<std::string> added) {
    if (keepOffFile_) return;
    {
        std::lock_guard lock(saves_->mutex);
        if (!saves_->waiting && !saves_->writing) countUnsaved(+1);
        saves_->waiting = Saves::Snapshot{entries_, cleared_};
        if (saves_->added.empty())
            saves_->added = std::move(added);
        else
            saves_->added.insert(saves_->added.end(), added.begin(), added.end());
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
    std::string id = entry.id;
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
    save({std::move(id)});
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

const fs::path& HistoryStore::pendingFile() const { return saves_->own.pending; }

std::string HistoryStore::csv() const { return HistoryCsv::make(*entries_); }

}  // namespace corvel
