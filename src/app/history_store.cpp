#include "app/history_store.h"

#include <fcntl.h>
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

// The whole file in one allocation of its size: the History can be tens of megabytes, and a
// growing buffer would hold it two or three times over while it is read.
std::optional<std::string> readWhole(const fs::path& path) {
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    const int fd = file.get();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    bool failed = false;
    // Whatever the file holds beyond its size at the time of fstat is appended in small pieces.
    char more[16 * 1024];
    for (;;) {
        const bool inPlace = done < bytes.size();
        const ssize_t n = inPlace ? ::read(fd, bytes.data() + done, bytes.size() - done) : ::read(fd, more, sizeof more);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        if (inPlace)
            done += static_cast<size_t>(n);
        else
            bytes.append(more, static_cast<size_t>(n));
    }
    if (failed) return std::nullopt;
    if (done < static_cast<size_t>(info.st_size)) bytes.resize(done);  // the file shrank meanwhile
    return bytes;
}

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

}  // namespace

// What the main thread and the saving thread share. The saving thread holds it too, so that it
// never outlives what it works on.
struct HistoryStore::Saves {
    explicit Saves(Writer writer) : writer(std::move(writer)) {}

    const Writer writer;
    std::mutex mutex;
    std::condition_variable changed;
    // The newest list asked for and not yet taken up by the saving thread.
    std::shared_ptr<const std::vector<HistoryEntry>> waiting;
    bool writing = false;
    bool stopping = false;
    std::optional<std::string> failure;
    bool failureReported = false;
    std::function<void(const std::string&)> report;

    // Hands the sentence to the report once; the report runs without the lock, so that it may
    // call back into the store. Called with `lock` held, returns with it held.
    void tellFailure(std::unique_lock<std::mutex>& lock) {
        if (!failure || failureReported || !report) return;
        failureReported = true;
        const auto told = report;
        const std::string sentence = *failure;
        lock.unlock();
        told(sentence);
        lock.lock();
    }

    void run(const fs::path& file) {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return waiting || stopping; });
            if (!waiting) return;
            const auto list = std::exchange(waiting, nullptr);
            writing = true;
            lock.unlock();
            std::optional<std::string> reason;
            try {
                writer(file, *list);
            } catch (const std::exception& error) {
                reason = error.what();
            }
            lock.lock();
            if (reason && !failure)
                failure =
                    "Corvel couldn't save its History (" + *reason + "); its newest entries last until Corvel quits";
            // Still writing while the report runs: a save asked for meanwhile is not counted twice.
            tellFailure(lock);
            writing = false;
            changed.notify_all();
            if (!waiting) countUnsaved(-1);
        }
    }
};

HistoryStore::HistoryStore(fs::path file, const Clock& clock, Writer writer)
    : file_(std::move(file)), clock_(clock), saves_(std::make_shared<Saves>(std::move(writer))) {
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
    // The file is read whole, in memory: one far larger than any History grows would fail every
    // start, so it is kept aside unread.
    struct stat info {};
    if (::stat(file_.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) > largestFile) {
        setAside("Corvel couldn't read its History file (" + formatBytes(static_cast<uint64_t>(info.st_size)) +
                 ", far more than a History holds), so the History starts empty. ");
        return;
    }
    std::optional<std::string> bytes = readWhole(file_);
    auto decoded = bytes ? HistoryJson::decode(std::move(*bytes)) : std::nullopt;
    if (!decoded) {
        setAside("Corvel couldn't read its History file, so the History starts empty. ");
        return;
    }
    entries_ = std::move(*decoded);
}

// The list is always saved whole from memory, so a damaged file would be lost at the next save
// with every entry it still holds; it is kept beside under a name of its own instead.
void HistoryStore::setAside(const std::string& opening) {
    std::string stamp = IsoTime::format(clock_.now());
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    fs::path aside = file_;
    aside += ".unreadable-" + stamp;
    if (FileOps::moveNoReplace(file_, aside) == 0) {
        loadNotice_ = opening + "The old file was kept as " + aside.string() + ".";
    } else {
        keepOffFile_ = true;
        loadNotice_ = opening + "The old file was left where it is.";
    }
}

// The list goes to the saving thread as a copy; a save that fails leaves it changed in memory only,
// and the first such failure is reported.
void HistoryStore::save() {
    if (keepOffFile_) return;
    auto list = std::make_shared<const std::vector<HistoryEntry>>(entries_);
    {
        std::lock_guard lock(saves_->mutex);
        if (!saves_->waiting && !saves_->writing) countUnsaved(+1);
        saves_->waiting = std::move(list);
    }
    saves_->changed.notify_all();
    if (!saver_.joinable()) saver_ = std::thread([saves = saves_, file = file_] { saves->run(file); });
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
    saves_->tellFailure(lock);
}

void HistoryStore::append(HistoryEntry entry) {
    entries_.insert(entries_.begin(), std::move(entry));
    notify(Field::entries);
    std::error_code ignored;
    fs::create_directories(file_.parent_path(), ignored);
    save();
}

void HistoryStore::clear() {
    set(entries_, std::vector<HistoryEntry>{}, Field::entries);
    // The writer would create the missing data folder; an empty History needs none.
    std::error_code ignored;
    if (fs::is_directory(file_.parent_path(), ignored)) save();
}

std::string HistoryStore::csv() const {
    return HistoryCsv::make(entries_);
}

}  // namespace corvel
