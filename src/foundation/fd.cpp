#include "foundation/fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

namespace corvel {

Fd openForReading(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) throw std::system_error(errno, std::generic_category(), path.string());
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
