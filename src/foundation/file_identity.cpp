#include "foundation/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace corvel {

namespace {

// statfs's f_type values of the file systems that number inodes per mount.
constexpr int64_t fatMagic = 0x4d44;
constexpr int64_t exfatMagic = 0x2011BAB0;
constexpr int64_t fuseMagic = 0x65735546;

}  // namespace

bool FileIdentity::keepsInodeNumbers(int64_t fileSystemType) {
    return fileSystemType != fatMagic && fileSystemType != exfatMagic && fileSystemType != fuseMagic;
}

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& file) {
    struct stat info {};
    struct statfs system {};
    if (::stat(file.c_str(), &info) != 0 || ::statfs(file.c_str(), &system) != 0) return std::nullopt;
    if (!keepsInodeNumbers(static_cast<int64_t>(system.f_type))) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool FileIdentity::isAnotherFile(const FileIdentity& recorded, const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return false;
    const auto now = of(file);
    return !now || now->inode != recorded.inode;
}

std::optional<int64_t> FileIdentity::birthTime(const std::filesystem::path& file) {
    struct statx info {};
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME))
        return std::nullopt;
    return static_cast<int64_t>(info.stx_btime.tv_sec) * 1'000'000'000 + static_cast<int64_t>(info.stx_btime.tv_nsec);
}

}  // namespace corvel
