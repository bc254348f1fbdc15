// Copying a file into a new one and comparing ranges of two files, both at the disk's own pace:
// reads and writes go past the page cache where the file system allows it, and each file is read
// ahead on a thread of its own.
#pragma once

#include <cstdint>
#include <filesystem>

#include "foundation/run_control.h"

namespace corvel::FileOps {

// Copies `src` into `out`, the new and empty file `dst` open for writing. Makes nothing durable:
// the caller flushes. A failed read or write throws the std::filesystem::filesystem_error that
// std::filesystem::copy_file throws ("cannot copy file", naming both files).
void copyInto(const std::filesystem::path& src, const std::filesystem::path& dst, int out);

// Whether `a` and `b` both hold `count` bytes from `from` and the same ones; a file that ends
// first differs. Both files are opened first, even for no bytes. Checks `control` before each
// block. A file that can't be opened throws std::system_error naming it, a failed read
// std::system_error with the system's reason alone.
bool rangesEqual(const std::filesystem::path& a, const std::filesystem::path& b, uint64_t from, uint64_t count,
                 RunControl& control);

}  // namespace corvel::FileOps
