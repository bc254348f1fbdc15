// One video file as probed: size, length, tracks, stored tags and sound layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "identify/existing_tags.h"
#include "foundation/track_info.h"

namespace corvel {

struct ScannedFile {
    std::filesystem::path url;
    int64_t size = 0;
    std::optional<double> duration;  // seconds
    std::vector<TrackInfo> tracks;
    ExistingTags tags;
    // Longest stretch of sound stored together, in seconds; measured for .mp4 and .m4v only.
    std::optional<double> interleave;

    const std::filesystem::path& id() const { return url; }

    struct LayoutNote {
        std::string text;
        std::optional<bool> fine;
    };
    // The sound-layout line shown for the file.
    LayoutNote layoutNote() const;
};

}  // namespace corvel
