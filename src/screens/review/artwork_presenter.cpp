/*
 * Turns a file's draft and the artwork setting into what the page shows: the shape, its
 * candidates, their sizes and the columns of the grid. The functions keep no state of their own.
 * style() settles the shape, the draft's override going before the setting; nothingToUse() builds
 * on it to judge the shown shape, while noImages() looks at both.
 */
#include "screens/review/artwork_presenter.h"

#include <algorithm>
#include <cmath>

#include "foundation/file_key.h"

namespace corvel::ArtworkPresenter {

ArtworkStyle style(const FileDraft& draft, ArtworkStyle setting) { return draft.styleOverride.value_or(setting); }

// Returns a reference into the draft, so the result must not outlive the draft it was asked of.
const std::vector<ArtworkOption>& options(const FileDraft& draft, ArtworkStyle style) {
    return style == ArtworkStyle::wide ? draft.wide : draft.tall;
}

bool nothingToUse(const FileDraft& draft, ArtworkStyle setting) {
    return options(draft, style(draft, setting)).empty() && !draft.chosen(setting);
}

bool noImages(const FileDraft& draft) {
    return draft.wide.empty() && draft.tall.empty() && !draft.chosenWide && !draft.chosenTall;
}

Size previewSize(ArtworkStyle style) { return style == ArtworkStyle::wide ? Size{300, 169} : Size{120, 180}; }

std::string sizeKey(ArtworkStyle style) { return style == ArtworkStyle::wide ? "w300" : "w185"; }

std::string sizeKey(ArtworkOption::Shape shape) { return shape == ArtworkOption::Shape::wide ? "w300" : "w185"; }

int minimumColumn(ArtworkStyle style) { return style == ArtworkStyle::wide ? 110 : 56; }

double cellHeight(ArtworkStyle style, double width) {
    return style == ArtworkStyle::wide ? width * 9.0 / 16.0 : width * 3.0 / 2.0;
}

int columnCount(double width, double minimum, double spacing) {
    if (minimum <= 0 || width <= minimum) return 1;
    // n columns take n * minimum + (n - 1) * spacing, so one spacing added to the width makes this
    // a plain division. With minimum 110 and spacing 8, 346 gives 354 / 118 = 3 columns, and 345
    // gives 2.
    return std::max(1, static_cast<int>(std::floor((width + spacing) / (minimum + spacing))));
}

std::vector<std::string> shapeEntries(ArtworkStyle setting) {
    return {"Settings choice (" + std::string(rawValue(setting)) + ")", "Wide, for Apple TV", "Tall, for Mac & iPhone"};
}

int shapeEntry(const std::optional<ArtworkStyle>& styleOverride) {
    if (!styleOverride) return 0;
    return *styleOverride == ArtworkStyle::wide ? 1 : 2;
}

std::optional<ArtworkStyle> overrideOf(int entry) {
    if (entry == 1) return ArtworkStyle::wide;
    if (entry == 2) return ArtworkStyle::tall;
    return std::nullopt;
}

bool sameChoice(const ArtworkOption& a, const ArtworkOption& b) { return a.shape == b.shape && a.path == b.path; }

bool fromApple(const std::vector<ResolvedFile>& files, const std::filesystem::path& file) {
    const FileKey key(file);
    const auto found =
        std::find_if(files.begin(), files.end(), [&](const ResolvedFile& each) { return FileKey(each.id()) == key; });
    // A file that is absent, unmatched or matched by hand gives false. A match without `manual`
    // has an empty source, which equals neither catalogue below.
    if (found == files.end() || !found->match || found->match->byHand()) return false;
    const auto& source = found->match->manual ? found->match->manual->source : std::nullopt;
    return source == SourceID::appleTV || source == SourceID::itunes;
}

}  // namespace corvel::ArtworkPresenter
