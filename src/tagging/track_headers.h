// Puts the original's track-header and media-header dates and media-header languages back into a
// freshly rebuilt file, in place, so that it differs from the original only where the rebuild had to
// change it. Only bytes of equal length at fixed offsets are written: no box moves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/file_ops.h"

namespace corvel {

// The three letters of a packed ISO 639-2 language code as stored in a media header; "unset" for 0.
std::string langName(int64_t packed);

namespace TrackHeaders {

// `keep` lists, in order, the original's track positions the rebuild kept (none: all of them).
// Answers one note ("restored media dates, track modification date") or none when nothing differed;
// throws the reader's errors and MFError when the rebuilt file can't be written or flushed through
// `flush` (FileOps::patch).
std::vector<std::string> restore(const std::filesystem::path& original, const std::filesystem::path& candidate,
                                 const std::optional<std::vector<int64_t>>& keep, const FileOps::Flush& flush = {});

}  // namespace TrackHeaders
}  // namespace corvel
