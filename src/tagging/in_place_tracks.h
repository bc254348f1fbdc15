// The sound and subtitle tracks of an MP4 offered for in-place editing: which to keep, their labels
// for the Tracks page, a one-line summary of the choice, and setting enabled flags in a rebuilt file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/file_ops.h"

namespace corvel {

struct InPlaceTrack {
    enum class Kind { audio, subtitle };

    int64_t id = 0;     // track ID from the track header
    int64_t index = 0;  // position among the file's tracks, from 0, every kind counted
    Kind kind = Kind::audio;
    std::string language;  // three letters from the media header ("eng", "und")
    std::string name;      // the handler's own name; empty for none or a generic one
    std::string codec;     // first sample entry's type ("mp4a", "ac-3", "tx3g")
    int64_t channels = 0;  // 0 for subtitles and when unreadable
    bool enabled = false;
    int64_t altGroup = 0;
    bool keep = true;

    bool operator==(const InPlaceTrack&) const = default;

    // "English · Stereo", "English · Stereo · Commentary", "English · Foreign parts only".
    std::string label() const;
    // The channel count as words: "Mono", "Stereo", "4 channels", "Surround 5.1", "Surround 7.1".
    std::string layout() const;
};

namespace InPlaceTracks {

// In track order, chapter tracks left out; none when the file can't be read.
std::optional<std::vector<InPlaceTrack>> load(const std::filesystem::path& file);
// The same, empty when the file can't be read.
std::vector<InPlaceTrack> read(const std::filesystem::path& file);
// "2 sound · 1 subtitle", "1 sound · 0 subtitles · 2 removed".
std::string summary(const std::vector<InPlaceTrack>& tracks);
// Sets (never clears) the enabled flag of the tracks at `indices` (positions among the track boxes,
// from 0) of a freshly rebuilt file, in place, flushed through `flush` (FileOps::patch). Throws
// MFError, before writing anything when a track has no header.
void enable(const std::filesystem::path& file, const std::vector<int64_t>& indices,
            const FileOps::Flush& flush = {});

}  // namespace InPlaceTracks

}  // namespace corvel
