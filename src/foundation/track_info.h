// One track of a probed file, as the identification records and the container readers share it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/record_hash.h"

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

// Only an exact, case-sensitive raw value makes a kind.
inline std::optional<TrackInfo::Kind> trackKindFromRaw(std::string_view text) {
    for (TrackInfo::Kind kind :
         {TrackInfo::Kind::video, TrackInfo::Kind::audio, TrackInfo::Kind::subtitle, TrackInfo::Kind::other})
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

}  // namespace corvel

template <>
struct std::hash<corvel::TrackInfo> {
    size_t operator()(const corvel::TrackInfo& track) const noexcept {
        size_t seed = 0;
        corvel::RecordHash::add(seed, std::string(corvel::rawValue(track.kind)));
        corvel::RecordHash::add(seed, track.codec);
        corvel::RecordHash::add(seed, track.language);
        corvel::RecordHash::add(seed, track.name);
        return seed;
    }
};
