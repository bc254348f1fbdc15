// Artwork candidates offered for a file and the shape of cover art written into files.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvel {

struct ArtworkOption {
    enum class Shape { wide, tall };

    Shape shape = Shape::wide;
    // The catalogue's image path (relative to its image service) or a full address.
    std::string path;
    // Absent when the catalogue gives none; differs from every present one, the empty text too.
    std::optional<std::string> language;
    // A still from the episode or film rather than designed artwork.
    bool isStill = false;

    // Tells options apart in lists: language and isStill are not part of it.
    std::string id() const;

    bool operator==(const ArtworkOption&) const = default;
};

std::string_view rawValue(ArtworkOption::Shape shape);
// Only an exact, case-sensitive raw value makes a shape.
std::optional<ArtworkOption::Shape> artworkShapeFromRaw(std::string_view text);

// Which of the two shapes is written into files as cover art.
enum class ArtworkStyle { wide, tall };

namespace ArtworkStyles {
inline constexpr std::array<ArtworkStyle, 2> allCases{ArtworkStyle::wide, ArtworkStyle::tall};
// The user default "artworkStyle", read afresh each time: exactly "tall" is tall, anything else wide.
ArtworkStyle current();
}  // namespace ArtworkStyles

std::string_view rawValue(ArtworkStyle style);
std::optional<ArtworkStyle> artworkStyleFromRaw(std::string_view text);

}  // namespace corvel

template <>
struct std::hash<corvel::ArtworkOption> {
    size_t operator()(const corvel::ArtworkOption& option) const noexcept;
};
