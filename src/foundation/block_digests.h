// A staged copy's digest kept at every block start, so that a later file that begins with the same
// bytes is hashed from the last block start they share instead of from its first byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/chunk_prints.h"
#include "foundation/file_ops.h"
#include "foundation/sha256.h"

namespace corvel::FileOps {

struct BlockDigests {
    uint64_t bytes = 0;  // the staged bytes
    // The digest's state at the start of each whole block after the first.
    std::vector<Sha256> starts;
    // The staged bytes' fingerprints, chunk by chunk.
    ChunkPrints prints;
};

// `stage`, keeping the digest's states in `states` as well.
Staged stage(const std::filesystem::path& src, const std::filesystem::path& dst, RunControl& control,
             const Progress& progress, const Flush& flush, BlockDigests& states);

// The SHA-256 of `path`, whose first `same` bytes are known to be the staged bytes: the digest's
// state at the last block start within them is taken up and only the bytes after it are read,
// through the cache. Progress counts the bytes read over those to read.
std::string hashAfter(const std::filesystem::path& path, const BlockDigests& states, uint64_t same, RunControl& control,
                      const Progress& progress = {});

}  // namespace corvel::FileOps
