// What tells a file from another that later took its place at the same path: its device and inode
// numbers, which a file keeps through every write into the file itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvel {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;

    // None when the file can't be examined, or when its file system makes inode numbers up anew at
    // each mount: there they would tell the same file from itself.
    static std::optional<FileIdentity> of(const std::filesystem::path& file);
    // The same of the file open at `fd`.
    static std::optional<FileIdentity> of(int fd);
    // Whether a file system of this type (as statfs names it) keeps a file's inode number from
    // mount to mount. FAT, exFAT and FUSE file systems in general don't.
    static bool keepsInodeNumbers(int64_t fileSystemType);

    // Whether the file now at `file` is another than the one `recorded` names: one with another
    // inode number, or one on a file system that keeps none. A file that can't be found is not
    // (what the caller does with it decides). Device numbers are not compared: the device number
    // of a network share, a btrfs subvolume or a disk plugged in again is handed out at mount
    // time, so the same file can come back under another one.
    static bool isAnotherFile(const FileIdentity& recorded, const std::filesystem::path& file);

    // The file's birth time (statx's stx_btime) in nanoseconds since 1970. Writes into the file
    // never change it, while a file made later at the same path has its own, even when it was given
    // the inode number the old one freed. None where the file system keeps none (ext4, xfs, btrfs and
    // tmpfs keep one).
    static std::optional<int64_t> birthTime(const std::filesystem::path& file);
};

// A file as it was at one moment: which file it is, and its length and modification time then.
struct FileStamp {
    FileIdentity identity;
    std::optional<int64_t> birthTime;
    uint64_t size = 0;
    int64_t modified = 0;  // nanoseconds since 1970

    // The file open at `fd`, or the one `file` names (links followed); none when it can't be examined.
    static std::optional<FileStamp> of(int fd);
    static std::optional<FileStamp> of(const std::filesystem::path& file);

    // Whether `other` is the same file: the same device and inode numbers, and the same birth time
    // where both have one. Exact while this file is held open, as then no other file can be given
    // its inode number; unlike FileIdentity::isAnotherFile, it holds for one mount only.
    bool sameFile(const FileStamp& other) const;
    // The same file, with the same length and modification time.
    bool unchanged(const FileStamp& other) const {
        return sameFile(other) && size == other.size && modified == other.modified;
    }
};

}  // namespace corvel
