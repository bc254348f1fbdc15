// Copying a file into a new one and comparing ranges of two files at the disk's own pace. The file
// copied from, or compared against, is read through the page cache, where a copy staged lately
// still is; the new copy is written, and the other file read, past the cache where the file system
// allows it, as on some disks the cache's write-back is much slower than direct writes. Each file
// is read ahead on a thread of its own.
#pragma once

#include <cstdint>
#include <filesystem>

#include "foundation/run_control.h"

namespace corvel::FileOps {

// Copies `src` into `out`, the new and empty file `dst` open for writing. Makes nothing durable:
// the caller flushes. A failed read or write throws the std::filesystem::filesystem_error that
// std::filesystem::copy_file throws ("cannot copy file", naming both files).
void copyInto(const std::filesystem::path& src, const std::filesystem::path& dst, int out);

// Whether `a` (read through the cache) and `b` (read past it) both hold `count` bytes from `from`
// and the same ones; a file that ends first differs. Both files are opened first, even for no
// bytes. Checks `control` before each block. A file that can't be opened throws std::system_error
// naming it, a failed read std::system_error with the system's reason alone.
bool rangesEqual(const std::filesystem::path& a, const std::filesystem::path& b, uint64_t from, uint64_t count,
                 RunControl& control);

}  // namespace corvel::FileOps
