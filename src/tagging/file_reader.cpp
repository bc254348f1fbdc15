/*
 * Holds one descriptor for the object's lifetime and reads by absolute offset, so the seek in
 * size() doesn't disturb readAt().
 */
#include "tagging/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvel {

FileReader::FileReader(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    // A constructor that throws never runs the destructor, so close() is not called on the failed
    // descriptor.
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path.string());
}

FileReader::~FileReader() { ::close(fd_); }

uint64_t FileReader::size() const {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) throw std::system_error(errno, std::generic_category());
    return static_cast<uint64_t>(end);
}

Bytes FileReader::readAt(uint64_t offset, uint64_t count) const {
    // The whole count is allocated before anything is read, so callers should keep it small.
    Bytes bytes(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        // Zero means the end of the file: asking for 100 bytes when 40 remain returns 40.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace corvel
