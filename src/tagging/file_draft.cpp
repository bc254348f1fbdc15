/*
 * Picks the artwork to write: the file's own style, else the fallback, selects the shape, then the
 * user's choice goes before the first candidate.
 */
#include "tagging/file_draft.h"

namespace corvel {

std::optional<ArtworkOption> FileDraft::chosen(ArtworkStyle fallback) const {
    const ArtworkStyle style = styleOverride.value_or(fallback);
    const auto& picked = style == ArtworkStyle::wide ? chosenWide : chosenTall;
    const auto& candidates = style == ArtworkStyle::wide ? wide : tall;
    if (picked) return picked;
    if (!candidates.empty()) return candidates.front();
    return std::nullopt;
}

}  // namespace corvel
