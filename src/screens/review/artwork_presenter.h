// What the Artwork page shows, as plain functions of the file's draft and the setting: the shape
// shown, its candidates and sizes, the entries of the shape menu, how many columns the grid
// takes, and whether the artwork came from Apple's catalogues.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "identify/resolved_file.h"
#include "tagging/artwork.h"
#include "tagging/file_draft.h"

namespace corvel::ArtworkPresenter {

// The draft's own shape, else the setting's.
ArtworkStyle style(const FileDraft& draft, ArtworkStyle setting);
// The candidates of that shape, in catalogue order.
const std::vector<ArtworkOption>& options(const FileDraft& draft, ArtworkStyle style);

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};
// The preview: 300 × 169 wide, 120 × 180 tall.
Size previewSize(ArtworkStyle style);
// The picture size asked of the catalogue: "w300" wide, "w185" tall.
std::string sizeKey(ArtworkStyle style);
std::string sizeKey(ArtworkOption::Shape shape);
// The narrowest column of the grid: 110 points wide, 56 tall.
int minimumColumn(ArtworkStyle style);
// A cell's height for its width: 16:9 wide, 2:3 tall.
double cellHeight(ArtworkStyle style, double width);
// As many columns of at least `minimum` as fit `width` with `spacing` between them; at least one.
int columnCount(double width, double minimum, double spacing);

// The shape menu: "Settings choice (wide)", "Wide, for Apple TV", "Tall, for Mac & iPhone".
std::vector<std::string> shapeEntries(ArtworkStyle setting);
// The entry that stands for the draft's own shape (0 for none) and back.
int shapeEntry(const std::optional<ArtworkStyle>& styleOverride);
std::optional<ArtworkStyle> overrideOf(int entry);

// No candidate of the shown shape and none chosen: the page says so once and offers nothing to use
// (no empty preview, no source note, no season choice).
bool nothingToUse(const FileDraft& draft, ArtworkStyle setting);
// No candidate of either shape: not even the shape menu has anything to offer.
bool noImages(const FileDraft& draft);

// Whether two options are one choice: same shape and path.
bool sameChoice(const ArtworkOption& a, const ArtworkOption& b);

// Whether the file, found among `files`, was matched from the Apple TV or iTunes catalogue rather
// than tagged by hand.
bool fromApple(const std::vector<ResolvedFile>& files, const std::filesystem::path& file);

}  // namespace corvel::ArtworkPresenter
