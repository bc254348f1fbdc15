// The fuzz input as a file for the readers that take a path: an in-memory file holding the bytes,
// reached through /proc/self/fd.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace corvel::fuzz {

// A descriptor of an in-memory file holding `size` bytes from `data`; negative when none can be made.
inline int memoryFile(const uint8_t* data, size_t size) {
    const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0) return fd;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return fd;
}

}  // namespace corvel::fuzz
