// The in-memory summary of an MP4, M4V or MOV index box: file size, duration, where the video
// presentation ends, every track with its sample tables, the metadata items with their digests and
// the "chpl" chapter list. What the probe, the writers, the verifier and the converter work from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/mp4_box.h"
#include "foundation/mp4_track.h"
#include "foundation/tag_items.h"

namespace corvel {

struct Chapter {
    int64_t ms = 0;
    std::string title;
    bool operator==(const Chapter&) const = default;
};

struct MP4Summary {
    uint64_t fileSize = 0;
    double duration = 0;             // seconds, from "mvhd"
    std::optional<double> videoEnd;  // latest end of the enabled picture tracks
    std::vector<Track> tracks;
    std::vector<std::string> ilst;  // SHA-256 hex of every metadata item box, sorted
    std::vector<TagItem> tags;
    std::vector<Chapter> chpl;
};

// Without `detail` only the sound tracks' sample tables and the video end are read; items and
// chapters stay empty. Throws std::filesystem::filesystem_error when the file cannot be examined,
// and MFError for damaged sample tables.
MP4Summary parseSummary(ByteView moov, const std::filesystem::path& path, bool detail);

// Said of a file whose media runs past its end, before anything is done with it.
inline constexpr const char* endsEarlySentence =
    "this file ends early (it may be still downloading or damaged), so Corvel left it untouched";

// Whether a sample of the summary's tracks lies, wholly or in part, past the end of the file: the
// index was written but the media was cut short. Only the tracks the summary read are looked at.
bool mediaEndsEarly(const MP4Summary& summary);

}  // namespace corvel
