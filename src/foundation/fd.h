// An owned file descriptor, closed on every way out.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace corvel {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Closes now and reports the close's own failure (a late write error on some file systems).
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// Reads up to `count` bytes at `offset`, repeating short and interrupted reads. Fewer come back only
// where the file ends or a read fails; a failure's errno is left in `*failure` when one is given.
inline size_t readAt(int fd, void* into, size_t count, uint64_t offset, int* failure = nullptr) {
    auto* bytes = static_cast<unsigned char*>(into);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && failure) *failure = errno;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Why a path was not opened although it exists: it names a folder, pipe, socket or device rather
// than a regular file. Its message is "it isn't a regular file".
std::error_code notRegularFile();

// Opens `path` with `flags` only when it names a regular file, links followed; every file Corvel
// reads, or changes without creating it, is opened this way. The name is looked at before it is
// opened, so that a folder, pipe, socket or device at it is never opened at all. The open itself
// never waits, as the open of a pipe without a writer would, and the file checked again is the one
// opened, so nothing can be put in its place between the look and the open. O_CLOEXEC is added;
// with O_CREAT a missing file is made with `mode`. Answers an invalid Fd with `error` set when it
// can't; clears `error` otherwise.
Fd openRegular(const std::filesystem::path& path, int flags, std::error_code& error, mode_t mode = 0600);

// Opens `path` for reading as openRegular does; throws std::system_error naming the file when it
// cannot.
Fd openForReading(const std::filesystem::path& path);

// The length of the open file; throws std::system_error.
uint64_t lengthOf(int fd);

// readAt with a failed read thrown as std::system_error.
size_t readAtOrThrow(int fd, void* into, size_t count, uint64_t offset);

// Up to `count` bytes at `offset`, fewer only where the file ends first; a failed read is thrown as
// std::system_error.
std::vector<uint8_t> readBytesAt(int fd, uint64_t offset, uint64_t count);

}  // namespace corvel
