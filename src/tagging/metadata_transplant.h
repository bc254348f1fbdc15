// A repair for tooling: puts a file's own metadata list back into a rebuilt copy of it that lost or
// changed its items, as a new file, moving every chunk offset after the index box by the change in
// length. The regular write flow tags rebuilt files with the metadata-block editor instead.
#pragma once

#include <filesystem>
#include <functional>

#include "foundation/file_ops.h"

namespace corvel {

class RunControl;

namespace TagRestore {

// Writes `output` (which must not exist) as `rebuilt` with `original`'s metadata list. False, and no
// file, when either has no list or their items already match. Throws MFError, CancelError, and
// the reader's and file system's errors, among them a failed flush of `output` through `flush`
// ("cannot flush <name> to the disk: …"); a partial `output` stays for the caller to remove.
bool restore(const std::filesystem::path& original, const std::filesystem::path& rebuilt,
             const std::filesystem::path& output, RunControl& control, const std::function<void(double)>& progress,
             const FileOps::Flush& flush = {});

}  // namespace TagRestore
}  // namespace corvel
