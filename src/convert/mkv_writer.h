// Copies one sound track of a Matroska file, frames unchanged, into a small Matroska file of its own
// for the sound decoder: one audio track with the source's codec settings and clusters of
// SimpleBlocks with millisecond timestamps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "convert/mkv_file.h"
#include "foundation/bytes.h"

namespace corvel {

class RunControl;

namespace MKVWriter {

// An element size as an EBML variable-length integer of the fewest bytes whose all-ones value
// (reserved for an unknown size) stays unused: 126 takes one byte, 127 two (40 7F). Values past
// the eight-byte range are written as the eight-byte unknown size.
Bytes size(uint64_t value);
// ID bytes, size and the value in the fewest big-endian bytes (at least one).
Bytes uint(uint32_t id, uint64_t value);
// ID bytes, the size byte 88 and the double big-endian.
Bytes f64(uint32_t id, double value);

// Writes `track` of `from` to `to` (replaced when it exists): the headers in one write, then one write
// per cluster; a new cluster starts when a block lies 5001 ms or more after the open one's start.
// Throws std::system_error when the file can't be made or written, CancelError at a checkpoint
// (every 400 blocks), MFError "the sound track has no frames" when the track has no block.
void extractAudio(const MKVFile& from, const MKVTrack& track, const std::filesystem::path& to, RunControl& control);

}  // namespace MKVWriter
}  // namespace corvel
