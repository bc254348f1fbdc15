/*
 * Converts the artwork shapes and cover styles to and from the words "wide" and "tall", reads the
 * user's default style, and hashes an option for unordered containers.
 */
#include "tagging/artwork.h"

#include "foundation/settings.h"

namespace corvel {

// The shape leads, so path "/a.jpg" gives "wide/a.jpg" or "tall/a.jpg" and one image offered in
// both shapes has two ids.
std::string ArtworkOption::id() const { return std::string(rawValue(shape)) + path; }

std::string_view rawValue(ArtworkOption::Shape shape) { return shape == ArtworkOption::Shape::wide ? "wide" : "tall"; }

std::optional<ArtworkOption::Shape> artworkShapeFromRaw(std::string_view text) {
    if (text == "wide") return ArtworkOption::Shape::wide;
    if (text == "tall") return ArtworkOption::Shape::tall;
    return std::nullopt;
}

std::string_view rawValue(ArtworkStyle style) { return style == ArtworkStyle::wide ? "wide" : "tall"; }

std::optional<ArtworkStyle> artworkStyleFromRaw(std::string_view text) {
    if (text == "wide") return ArtworkStyle::wide;
    if (text == "tall") return ArtworkStyle::tall;
    return std::nullopt;
}

ArtworkStyle ArtworkStyles::current() {
    auto stored = Settings::string("artworkStyle");
    return stored && *stored == "tall" ? ArtworkStyle::tall : ArtworkStyle::wide;
}

}  // namespace corvel

// Every field that equality compares is mixed in, and nothing else, so equal options hash alike.
size_t std::hash<corvel::ArtworkOption>::operator()(const corvel::ArtworkOption& option) const noexcept {
    size_t seed = std::hash<std::string>()(option.path);
    auto mix = [&seed](size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(static_cast<size_t>(option.shape));
    mix(option.language ? std::hash<std::string>()(*option.language) + 1 : 0);
    mix(option.isStill ? 1 : 2);
    return seed;
}
