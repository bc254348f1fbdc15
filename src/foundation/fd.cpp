#include "foundation/fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace corvel {

namespace {

class FileKindCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "file kind"; }
    std::string message(int) const override { return "it isn't a regular file"; }
};

}  // namespace

std::error_code notRegularFile() {
    static const FileKindCategory category;
    return {1, category};
}

Fd openRegular(const std::filesystem::path& path, int flags, std::error_code& error, mode_t mode) {
    // Looked at first, so that a device is never opened: the open of one can act on it (a tape
    // rewinds, a modem line hangs up). A name with nothing at it goes on to the open, which makes
    // the file with O_CREAT and says why not otherwise.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = notRegularFile();
            return Fd();
        }
    } else if (errno != ENOENT) {
        error.assign(errno, std::generic_category());
        return Fd();
    }
    // Something else may be put at the name between the look and the open: O_NONBLOCK lets the open
    // of a pipe or a device return at once, and the file opened is checked again.
    Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        error.assign(errno, std::generic_category());
        return Fd();
    }
    if (!S_ISREG(st.st_mode)) {
        error = notRegularFile();
        return Fd();
    }
    // Reads and writes of a regular file never wait anyway; the flag goes so the descriptor is as
    // the caller asked for it.
    if ((flags & O_NONBLOCK) == 0) {
        const int status = ::fcntl(fd.get(), F_GETFL);
        if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
            error.assign(errno, std::generic_category());
            return Fd();
        }
    }
    error.clear();
    return fd;
}

Fd openForReading(const std::filesystem::path& path) {
    std::error_code error;
    Fd fd = openRegular(path, O_RDONLY, error);
    if (!fd.valid()) throw std::system_error(error, path.string());
    return fd;
}

uint64_t lengthOf(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category());
    return static_cast<uint64_t>(st.st_size);
}

size_t readAtOrThrow(int fd, void* into, size_t count, uint64_t offset) {
    int failure = 0;
    const size_t done = readAt(fd, into, count, offset, &failure);
    if (failure != 0) throw std::system_error(failure, std::generic_category());
    return done;
}

std::vector<uint8_t> readBytesAt(int fd, uint64_t offset, uint64_t count) {
    std::vector<uint8_t> bytes(count);
    bytes.resize(readAtOrThrow(fd, bytes.data(), bytes.size(), offset));
    return bytes;
}

}  // namespace corvel
