// Copying a file into a new one and comparing ranges of two files at the disk's own pace: files are
// read, and the new copy written, past the page cache where the file system allows it, as on some
// disks the cache's write-back is much slower than direct writes, and what was read or written is
// not read again from the cache. Each file is read ahead on a thread of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/file_ops.h"
#include "foundation/run_control.h"

namespace corvel::FileOps {

// Copies `src` into `out`, the new and empty file `dst` open for writing. Makes nothing durable:
// the caller flushes. A failed read or write throws the std::filesystem::filesystem_error that
// std::filesystem::copy_file throws ("cannot copy file", naming both files).
void copyInto(const std::filesystem::path& src, const std::filesystem::path& dst, int out);

// The SHA-256 of `src`, read past the cache as `hashFile` reads it, with every block read also
// written into `out`, the new and empty file `dst` open for writing: one read proves what a file
// holds on the disk and copies it. Makes nothing durable. Throws as `hashFile` does for `src` and as
// `copyInto` does for a failed write; checks `control` before each block.
std::string hashInto(const std::filesystem::path& src, const std::filesystem::path& dst, int out, RunControl& control,
                     const Progress& progress = {});

// Whether `a` and `b` both hold `count` bytes from `from`
// and the same ones; a file that ends first differs. Both files are opened first, even for no
// bytes. Checks `control` before each block. A file that can't be opened throws std::system_error
// naming it, a failed read std::system_error with the system's reason alone.
bool rangesEqual(const std::filesystem::path& a, const std::filesystem::path& b, uint64_t from, uint64_t count,
                 RunControl& control);

}  // namespace corvel::FileOps
