// Reads just enough of the start of a Matroska file to describe it in the file list: the segment's
// duration and title and one line per track. Never touches the media data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ebml.h"
#include "foundation/track_info.h"

namespace corvel::EBML {

struct Info {
    std::optional<double> duration;  // seconds
    std::vector<TrackInfo> tracks;   // in file order
    std::optional<std::string> title;

    bool operator==(const Info&) const = default;
};

// How much of a file the header reader looks at.
inline constexpr size_t headerReadLimit = 4 * 1024 * 1024;

// The description of the start of a Matroska file; none when it holds neither a usable duration
// nor a track. Malformed or truncated structure ends the walk where it is met, keeping what was
// found.
std::optional<Info> parse(ByteView bytes);

// `parse` over the first 4 MiB of the file; none when the file cannot be read or holds 16 bytes or
// fewer.
std::optional<Info> read(const std::filesystem::path& path);

}  // namespace corvel::EBML
