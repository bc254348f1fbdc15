/*
 * Keeps catalogue answers as files whose modification time is the only record of their age.
 * write() stamps the file from the system clock after saving, and read() holds that stamp against
 * the caller's clock, maxAge and a process-wide moment that setNotBefore() moves. Stale files are
 * not deleted, only passed over, until the next write for the same key replaces them.
 */
#include "sources/source_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

#include <fmt/format.h>

#include "foundation/atomic_file.h"
#include "foundation/paths.h"
#include "sources/stable_hash.h"

namespace corvel::SourceCache {
namespace {

// Nanoseconds since the epoch, atomic so that threads can read and move it without a lock. The
// smallest int64_t stands for no limit and is translated on its own.
std::atomic<int64_t> notBeforeNanos{std::numeric_limits<int64_t>::min()};

TimePoint fromTimespec(const timespec& ts) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                     std::chrono::nanoseconds(ts.tv_nsec)));
}

}  // namespace

std::filesystem::path dir() {
    const std::filesystem::path folder = Paths::cachesDir() / "sources";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::string fileName(const std::string& key) { return fmt::format("{:X}.json", StableHash::djb2(key)); }

std::optional<std::string> read(const std::string& key, TimePoint now) {
    const std::filesystem::path file = dir() / fileName(key);
    struct stat info {};
    // A folder or other non-regular file under this name counts as no answer.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const TimePoint modified = fromTimespec(info.st_mtim);
    // A modification time later than `now` also counts as fresh.
    if (now - modified > maxAge) return std::nullopt;
    // An answer stamped at exactly the moment of the refresh still counts; only an earlier one is
    // passed over.
    if (modified < notBefore()) return std::nullopt;
    return AtomicFile::read(file);
}

void write(std::string_view data, const std::string& key) {
    const std::filesystem::path file = dir() / fileName(key);
    try {
        AtomicFile::write(file, data);
    } catch (const std::exception&) {
        // Leaving before the stamping matters: an older file still in place must not be made to
        // look new.
        return;
    }
    // File times come from a coarse kernel clock that can lag the system clock by a few
    // milliseconds; an answer saved just after a refresh must not read as older than the refresh.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // timespec wants whole seconds and the rest in nanoseconds: 12.5 s becomes 12 and 500,000,000.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const timespec stamp{static_cast<time_t>(seconds.count()),
                         static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count())};
    const timespec times[2] = {stamp, stamp};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

TimePoint notBefore() {
    const int64_t nanos = notBeforeNanos.load();
    if (nanos == std::numeric_limits<int64_t>::min()) return TimePoint::min();
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(nanos)));
}

void setNotBefore(TimePoint moment) {
    notBeforeNanos.store(moment == TimePoint::min()
                             ? std::numeric_limits<int64_t>::min()
                             : std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count());
}

}  // namespace corvel::SourceCache
