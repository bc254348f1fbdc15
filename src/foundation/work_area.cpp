/*
 * Tracks the use of job folders in two ways: a mutex-guarded set of paths claimed by this process,
 * and an flock on each folder's lock file that other processes can test. A job claims its folder,
 * may note a delivery there, and releases the folder at the end. If the process is killed, the
 * kernel drops the flock but the folder stays. cleanUp later goes through the work folders,
 * decides which are still needed, and removes the others along with any unfinished copy their
 * delivery note names.
 */
#include "foundation/work_area.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "foundation/atomic_file.h"
#include "foundation/bounded_json.h"
#include "foundation/byte_format.h"
#include "foundation/converter_delivery.h"
#include "foundation/fd.h"
#include "foundation/file_key.h"
#include "foundation/file_ops.h"
#include "foundation/paths.h"
#include "foundation/record_path.h"
#include "foundation/run_control.h"
#include "foundation/uuid.h"

namespace corvel::WorkArea {
namespace fs = std::filesystem;

namespace {

constexpr double recentSeconds = 1800;

std::optional<struct stat> lstatOf(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

TimePoint timeOf(const timespec& t) {
    using namespace std::chrono;
    return TimePoint(duration_cast<system_clock::duration>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));
}

// Calls `visit` with the lstat of every item below `folder`, hidden ones included; items that can't
// be read are skipped.
template <typename Visit>
void walk(const fs::path& folder, Visit visit) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // lstat describes a symbolic link itself, so sizes and times of targets outside the folder
        // are not counted.
        if (auto st = lstatOf(it->path())) visit(*st);
    }
}

// Removes a work folder with everything in it, its ".lock" last, and only once the rest is gone: a
// removal cut short then leaves a lock anyone can take, and the next clean-up removes the rest at
// once, where a folder without ".lock" would be kept half an hour as changed recently.
void removeFolder(const fs::path& folder) {
    std::error_code ec;
    bool rest = true;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == ".lock") continue;
        // Each item has its own error code, so one that can't be removed doesn't stop the others
        // but still keeps the lock file in place.
        std::error_code failed;
        fs::remove_all(it->path(), failed);
        rest = rest && !failed;
    }
    if (ec || !rest) return;
    fs::remove_all(folder, ec);
}

// A regular file only: whatever else carries the name now is not what the delivery left.
bool removeRegularFile(const fs::path& path) {
    auto st = lstatOf(path);
    return st && S_ISREG(st->st_mode) && ::unlink(path.c_str()) == 0;
}

// The temporary files a killed delivery left in the output folder its work folder names. Only a
// name the delivery gives, directly inside that folder, is ever removed from it.
void removeDeliveryLeftovers(const fs::path& folder) {
    const auto text = BoundedJson::readFile(folder / deliveryNoteName);
    if (!text) return;
    const auto json = BoundedJson::parse(*text);
    if (json.is_discarded() || !json.is_object()) return;
    const auto output = RecordPath::get(json, "outputDir");
    const auto name = RecordPath::get(json, "name");
    if (!output || !name) return;
    const std::string& temporary = *name;
    const fs::path outputDir(*output);
    // The note is read back from disk, so both values are checked before anything is deleted: a
    // relative folder would depend on the current directory, and a name not of the delivery's form
    // could be a user's file.
    if (!outputDir.is_absolute() || !Converter::isTemporaryName(temporary)) return;
    for (const std::string& leftover : {temporary, temporary + ".partial"}) {
        const fs::path path = outputDir / leftover;
        // Taken before the removal because the log line needs the size.
        const auto st = lstatOf(path);
        if (!st || !removeRegularFile(path)) continue;
        log("removed unfinished copy " + path.string() + " (" + formatBytes(static_cast<uint64_t>(st->st_size)) + ")");
    }
}

std::string localTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Guards active(): the paths of the folders this process claimed and has not released.
std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

std::set<std::string>& active() {
    static std::set<std::string> paths;
    return paths;
}

}  // namespace

int64_t Report::freed() const {
    int64_t total = 0;
    for (const auto& entry : removable) total += entry.bytes;
    return total;
}

bool isActive(const fs::path& folder) {
    std::lock_guard guard(lock());
    return active().count(standardized(folder).string()) > 0;
}

Fd claim(const fs::path& folder) {
    const std::string key = standardized(folder).string();
    {
        // The path is entered before the lock file exists, so a clean-up in this process sees the
        // folder as in use from the start.
        std::lock_guard guard(lock());
        active().insert(key);
    }
    // An unlocked folder would be another process's to remove while the job still works in it.
    const auto fail = [&](const std::string& step, int error) {
        std::lock_guard guard(lock());
        active().erase(key);
        throw MFError("cannot " + step + " the work folder's lock: " + std::strerror(error));
    };
    // The lock file is locked under a name of its own and only then given the name ".lock", so
    // another process's clean-up never finds a ".lock" that nobody holds yet.
    const fs::path fresh = folder / ".lock.new";
    Fd fd(::open(fresh.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid()) fail("create", errno);
    // LOCK_NB makes a lock held elsewhere an immediate failure instead of a wait.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fail("take", errno);
    // An flock belongs to the open file, not to its name, so it stays held across the rename.
    if (::rename(fresh.c_str(), (folder / ".lock").c_str()) != 0) fail("name", errno);
    return fd;
}

void release(const fs::path& folder, Fd held, bool keep) {
    // The folder is removed while the lock is held and the path is still listed, so no clean-up,
    // here or in another process, works on it at the same time.
    if (!keep) removeFolder(folder);
    if (held.valid()) {
        flock(held.get(), LOCK_UN);
        held.close();
    }
    std::lock_guard guard(lock());
    active().erase(standardized(folder).string());
}

std::optional<fs::path> setAside(const fs::path& folder) {
    // The prefix makes the name an invalid UUID, so folders() passes over it and neither cleanUp
    // nor usage sees it.
    const fs::path kept = folder.parent_path() / ("kept-" + folder.filename().string());
    if (FileOps::moveNoReplace(folder, kept) != 0) return std::nullopt;
    return kept;
}

void noteDelivery(const fs::path& folder, const fs::path& outputDir, const std::string& temporaryName) {
    nlohmann::json note = nlohmann::json::object();
    // Made absolute because removeDeliveryLeftovers ignores a note whose folder is relative.
    RecordPath::put(note, "outputDir", fs::absolute(outputDir).lexically_normal().string());
    RecordPath::put(note, "name", temporaryName);
    AtomicFile::write(folder / deliveryNoteName, note.dump());
}

std::optional<std::string> journalFolder() {
    const auto text = BoundedJson::readFile(Paths::journalFile());
    if (!text) return std::nullopt;
    const auto json = BoundedJson::parse(*text);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto temp = RecordPath::get(json, "temp");
    if (!temp) return std::nullopt;
    // Standardised the same way as the folders in cleanUp, which compares the two as strings.
    return standardized(fs::path(*temp).parent_path()).string();
}

std::vector<fs::path> folders() {
    std::vector<fs::path> found;
    const fs::path root = Paths::workDir();
    const std::string standardRoot = standardized(root).string();
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        // Only real directories with a UUID name count; lstat keeps out a symbolic link, whose
        // target could lie anywhere.
        if (!Uuid::isValid(path.filename().string())) continue;
        auto st = lstatOf(path);
        if (!st || !S_ISDIR(st->st_mode)) continue;
        // Drops an entry whose standardised path no longer lies directly in the work root.
        if (standardized(standardized(path).parent_path()).string() != standardRoot) continue;
        found.push_back(path);
    }
    return found;
}

int64_t size(const fs::path& folder) {
    int64_t total = 0;
    walk(folder, [&](const struct stat& st) {
        // st_blocks counts units of 512 bytes, so this is the space taken on disk, not the file
        // length: a one-byte file that occupies 8 blocks counts as 4096.
        if (S_ISREG(st.st_mode)) total += static_cast<int64_t>(st.st_blocks) * 512;
    });
    return total;
}

TimePoint newestChange(const fs::path& folder) {
    auto own = lstatOf(folder);
    // A folder that can't be read counts as changed just now, so its age stays under the limit and
    // cleanUp keeps it.
    TimePoint newest = own ? timeOf(own->st_mtim) : std::chrono::system_clock::now();
    walk(folder, [&](const struct stat& st) { newest = std::max(newest, timeOf(st.st_mtim)); });
    return newest;
}

bool lockedElsewhere(const fs::path& folder) {
    const fs::path lockFile = folder / ".lock";
    if (!lstatOf(lockFile)) return false;
    std::error_code error;
    const Fd fd = openRegular(lockFile, O_RDWR, error);
    // When the lock can't be tested the folder is taken to be in use, which errs towards keeping
    // it.
    if (!fd.valid()) return true;
    // Tests the lock by trying to take it, and gives it back at once if that works. A separate
    // open of the file conflicts even within one process, so a folder claimed here also answers
    // true.
    const bool held = flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
    if (!held) flock(fd.get(), LOCK_UN);
    return held;
}

void log(const std::string& line) {
    const fs::path dataFolder = Paths::documentsDir();
    std::error_code ec;
    fs::create_directories(dataFolder, ec);
    const std::string text = localTimestamp() + "  " + line + "\n";
    const fs::path file = dataFolder / "cleanup.log";
    std::error_code error;
    // Without O_CREAT a missing log fails to open, and the atomic write below starts it with this
    // line.
    if (const Fd fd = openRegular(file, O_WRONLY | O_APPEND, error); fd.valid()) {
        (void)!::write(fd.get(), text.data(), text.size());
        return;
    }
    // Errors are swallowed so that a log that can't be written doesn't end the clean-up that
    // called this.
    try {
        AtomicFile::write(file, text);
    } catch (...) {
    }
}

Report cleanUp(bool dryRun, TimePoint now) {
    Report report;
    const auto recovery = journalFolder();
    for (const fs::path& folder : folders()) {
        Entry entry{folder.filename().string(), size(folder), ""};
        bool removable = false;
        // The order of the tests matters. A pending recovery comes first because it needs the
        // folder even after its job's lock is gone, and this process's own claims come before the
        // lock test, which would report them as another job's.
        if (recovery && *recovery == standardized(folder).string()) {
            entry.reason = "needed by a pending recovery";
        } else if (isActive(folder)) {
            entry.reason = "in use by a running job";
        } else if (lstatOf(folder / ".lock")) {
            removable = !lockedElsewhere(folder);
            entry.reason = removable ? "its job has ended (lock released), no recovery pending"
                                     : "in use by another running job";
        } else {
            // Without a lock file only age can tell. The folder may belong to a job that has not
            // named its lock yet, so it is kept up to and including 1800 seconds; at 2400 it goes,
            // reported as untouched for 40 min.
            const double age = std::chrono::duration<double>(now - newestChange(folder)).count();
            if (age <= recentSeconds) {
                entry.reason = "changed recently";
            } else {
                removable = true;
                entry.reason = "abandoned by an older run (untouched for " + std::to_string(static_cast<long long>(age / 60)) +
                               " min), no recovery pending";
            }
        }
        if (!removable) {
            report.kept.push_back(std::move(entry));
            continue;
        }
        if (!dryRun) {
            log("removed work folder " + entry.name + " (" + formatBytes(static_cast<uint64_t>(entry.bytes)) + "): " +
                entry.reason);
            // This must come before removeFolder, which deletes the note that names the unfinished
            // copy.
            removeDeliveryLeftovers(folder);
            removeFolder(folder);
        }
        report.removable.push_back(std::move(entry));
    }
    return report;
}

Usage usage() {
    Usage total;
    // Counts every work folder, those of running jobs included, so the total can exceed what
    // cleanUp would free.
    for (const fs::path& folder : folders()) {
        total.bytes += size(folder);
        ++total.folders;
    }
    return total;
}

}  // namespace corvel::WorkArea
