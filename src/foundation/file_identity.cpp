/*
 * Asks the kernel for a file's device, inode, times and size, and turns the answers into values
 * that can be compared later. FileIdentity's lookups pair stat with statfs and pass both to one
 * filter, which gives no identity on file systems whose inode numbers don't last. FileStamp's
 * lookups go through a single statx call without that filter. A failed system call gives an empty
 * result rather than an exception.
 */
#include "foundation/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

namespace corvel {

namespace {

// statfs's f_type values of the file systems that number inodes per mount.
constexpr int64_t fatMagic = 0x4d44;
constexpr int64_t exfatMagic = 0x2011BAB0;
constexpr int64_t fuseMagic = 0x65735546;

std::optional<FileIdentity> lasting(const struct stat& info, const struct statfs& system) {
    if (!FileIdentity::keepsInodeNumbers(static_cast<int64_t>(system.f_type))) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

int64_t nanoseconds(const struct statx_timestamp& time) {
    // Seconds before 1970 are negative while the nanoseconds still count forward: -1 s and
    // 500,000,000 ns give -500,000,000.
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<int64_t>(time.tv_nsec);
}

std::optional<FileStamp> stamp(int folder, const char* name, int flags) {
    struct statx info {};
    if (::statx(folder, name, flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return std::nullopt;
    FileStamp stamp;
    // statx splits the device number in two; makedev joins it into the form st_dev has.
    stamp.identity = {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
    // statx succeeds even where no birth time is kept, so only the mask tells a real one from the
    // zeroed field.
    if (info.stx_mask & STATX_BTIME) stamp.birthTime = nanoseconds(info.stx_btime);
    stamp.size = info.stx_size;
    stamp.modified = nanoseconds(info.stx_mtime);
    return stamp;
}

}  // namespace

bool FileIdentity::keepsInodeNumbers(int64_t fileSystemType) {
    return fileSystemType != fatMagic && fileSystemType != exfatMagic && fileSystemType != fuseMagic;
}

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& file) {
    struct stat info {};
    struct statfs system {};
    if (::stat(file.c_str(), &info) != 0 || ::statfs(file.c_str(), &system) != 0) return std::nullopt;
    return lasting(info, system);
}

std::optional<FileIdentity> FileIdentity::of(int fd) {
    struct stat info {};
    struct statfs system {};
    if (::fstat(fd, &info) != 0 || ::fstatfs(fd, &system) != 0) return std::nullopt;
    return lasting(info, system);
}

bool FileIdentity::isAnotherFile(const FileIdentity& recorded, const std::filesystem::path& file) {
    struct stat info {};
    // Looked up first because the empty result of `of` doesn't tell a missing file from one
    // without a lasting inode number.
    if (::stat(file.c_str(), &info) != 0) return false;
    const auto now = of(file);
    return !now || now->inode != recorded.inode;
}

std::optional<int64_t> FileIdentity::birthTime(const std::filesystem::path& file) {
    struct statx info {};
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME))
        return std::nullopt;
    return nanoseconds(info.stx_btime);
}

// With AT_EMPTY_PATH statx examines the descriptor itself, so a rename of the open file doesn't
// matter.
std::optional<FileStamp> FileStamp::of(int fd) { return stamp(fd, "", AT_EMPTY_PATH); }

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& file) { return stamp(AT_FDCWD, file.c_str(), 0); }

bool FileStamp::sameFile(const FileStamp& other) const {
    if (identity != other.identity) return false;
    // A birth time missing on either side proves nothing, so the matching identity decides.
    return !birthTime || !other.birthTime || *birthTime == *other.birthTime;
}

}  // namespace corvel
