// The two shared enumerations: what a file is about, and which online catalogue answered.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// JSON coding as the raw value ("tv"); a text that names no case fails the surrounding decode.
namespace detail {
template <typename Enum, typename FromRaw>
void decodeRaw(const nlohmann::json& json, Enum& out, FromRaw fromRaw, const char* what) {
    std::optional<Enum> value;
    if (json.is_string()) value = fromRaw(json.get_ref<const std::string&>());
    if (!value) throw nlohmann::json::other_error::create(599, std::string("data corrupted: not a ") + what, &json);
    out = *value;
}
}  // namespace detail

inline void to_json(nlohmann::json& json, MediaKind kind) { json = std::string(rawValue(kind)); }
inline void from_json(const nlohmann::json& json, MediaKind& kind) {
    detail::decodeRaw(json, kind, mediaKindFromRaw, "media kind");
}
inline void to_json(nlohmann::json& json, SourceID id) { json = std::string(rawValue(id)); }
inline void from_json(const nlohmann::json& json, SourceID& id) { detail::decodeRaw(json, id, sourceIDFromRaw, "source"); }

}  // namespace corvel
