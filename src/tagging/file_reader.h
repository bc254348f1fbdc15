// A read-only descriptor for the editor's small positioned reads: closed on every way out, the
// file system's errors thrown as std::system_error.
#pragma once

#include <cstdint>
#include <filesystem>

#include "foundation/mp4_box.h"

namespace corvel {

class FileReader {
public:
    explicit FileReader(const std::filesystem::path& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // The length, measured by seeking to the end.
    uint64_t size() const;
    // Up to `count` bytes at `offset`; fewer only where the file ends first.
    Bytes readAt(uint64_t offset, uint64_t count) const;

private:
    int fd_;
};

}  // namespace corvel
