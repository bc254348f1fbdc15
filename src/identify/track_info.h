// One track of a probed file, as the identification records and the container readers share it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvel {

struct TrackInfo {
    enum class Kind { video, audio, subtitle, other };

    Kind kind = Kind::other;
    std::string codec = "?";  // MP4: four-character code; Matroska: the codec ID as written
    std::optional<std::string> language;
    std::optional<std::string> name;

    bool operator==(const TrackInfo&) const = default;
};

inline std::string_view rawValue(TrackInfo::Kind kind) {
    switch (kind) {
        case TrackInfo::Kind::video: return "video";
        case TrackInfo::Kind::audio: return "audio";
        case TrackInfo::Kind::subtitle: return "subtitle";
        case TrackInfo::Kind::other: return "other";
    }
    return "other";
}

}  // namespace corvel
