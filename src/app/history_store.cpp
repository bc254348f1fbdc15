#include "app/history_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

namespace corvel {
namespace fs = std::filesystem;

namespace {

// How many stores have a save waiting or being written, for the end of the process.
std::mutex unsavedMutex;
std::condition_variable unsavedChanged;
int unsavedStores = 0;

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
// folder should be) the store goes on without: its write then fails or stands alone anyway.
class HistoryLock {
public:
    explicit HistoryLock(const fs::path& file)
        : fd_(::open(lockFile(file).c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600)) {
        if (!fd_.valid()) return;
        while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

private:
    Fd fd_;  // closing it gives the lock up
};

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

    Saves(fs::path file, const Clock& clock, Writer writer)
        : file(std::move(file)), clock(clock), writer(std::move(writer)) {}

    const fs::path file;
    const Clock& clock;
    const Writer writer;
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
    // Sentences to tell besides the failure, each once: where a damaged file was kept.
    std::vector<std::string> notices;
    std::function<void(const std::string&)> report;

    // Set by the load, then the saving thread's alone: the version of the file this store last
    // read or wrote, and the entries another Corvel saved in it that the store's list lacks.
    std::optional<AtomicFile::Version> seen;
    std::vector<HistoryEntry> others;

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

    // Takes in what another Corvel saved since this store last read or wrote the file. A file that
    // is no History now (damaged by other means) is kept aside before it is replaced, and the
    // sentence that says where is answered.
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
        std::unordered_set<std::string> held;
        held.reserve(ours.size());
        for (const HistoryEntry& entry : ours) held.insert(entry.id);
        others.clear();
        for (const HistoryEntry& entry : *onFile)
            if (!held.contains(entry.id)) others.push_back(entry);
        return std::nullopt;
    }

    // Answers the sentence of a damaged file kept aside, if any.
    std::optional<std::string> write(const Snapshot& snapshot) {
        const HistoryLock held(file);
        auto notice = takeInOthers(*snapshot.entries);
        std::erase_if(others, [&snapshot](const HistoryEntry& entry) { return snapshot.cleared->contains(entry.id); });
        if (others.empty())
            writer(file, *snapshot.entries);
        else
            writer(file, byDate(*snapshot.entries, others));
        seen = AtomicFile::versionOf(file);
        return notice;
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return waiting || stopping; });
            if (!waiting) return;
            const Snapshot snapshot = std::move(*waiting);
            waiting.reset();
            writing = true;
            reading = snapshot.entries.get();
            lock.unlock();
            std::optional<std::string> reason;
            std::optional<std::string> notice;
            try {
                notice = write(snapshot);
            } catch (const std::exception& error) {
                reason = error.what();
            }
            lock.lock();
            reading = nullptr;
            if (notice) notices.push_back(std::move(*notice));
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

HistoryStore::HistoryStore(fs::path file, const Clock& clock, Writer writer)
    : file_(std::move(file)),
      clock_(clock),
      entries_(std::make_shared<std::vector<HistoryEntry>>()),
      cleared_(std::make_shared<const std::unordered_set<std::string>>()),
      saves_(std::make_shared<Saves>(file_, clock, std::move(writer))) {
    load();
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
        const HistoryLock held(file_);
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

std::string HistoryStore::csv() const { return HistoryCsv::make(*entries_); }

}  // namespace corvel
