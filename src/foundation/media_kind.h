// The two shared enumerations: what a file is about, and which online catalogue answered.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvel {

enum class MediaKind { movie, tv };

inline std::string_view rawValue(MediaKind kind) { return kind == MediaKind::movie ? "movie" : "tv"; }

// Only an exact, case-sensitive raw value makes a kind.
inline std::optional<MediaKind> mediaKindFromRaw(std::string_view text) {
    if (text == "movie") return MediaKind::movie;
    if (text == "tv") return MediaKind::tv;
    return std::nullopt;
}

enum class SourceID { appleTV, tmdb, itunes };

namespace SourceIDs {
// Declaration order; also the default catalogue order.
inline constexpr std::array<SourceID, 3> allCases{SourceID::appleTV, SourceID::tmdb, SourceID::itunes};
}  // namespace SourceIDs

inline std::string_view rawValue(SourceID id) {
    switch (id) {
        case SourceID::appleTV: return "appleTV";
        case SourceID::tmdb: return "tmdb";
        case SourceID::itunes: return "itunes";
    }
    return "";
}

inline std::string_view label(SourceID id) {
    switch (id) {
        case SourceID::appleTV: return "Apple TV";
        case SourceID::tmdb: return "TMDB";
        case SourceID::itunes: return "iTunes Store";
    }
    return "";
}

inline std::optional<SourceID> sourceIDFromRaw(std::string_view text) {
    for (SourceID id : SourceIDs::allCases)
        if (rawValue(id) == text) return id;
    return std::nullopt;
}

}  // namespace corvel
