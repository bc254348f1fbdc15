// The details being edited for one file, the details as first loaded, and its artwork choices.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tagging/artwork.h"
#include "tagging/details.h"

namespace corvel {

struct FileDraft {
    // As the user has edited them: what will be written.
    Details details;
    // As loaded from the catalogue, set once and never edited.
    Details original;
    // Candidates in the loader's order of preference, best first.
    std::vector<ArtworkOption> wide;
    std::vector<ArtworkOption> tall;
    std::optional<ArtworkOption> chosenWide;
    std::optional<ArtworkOption> chosenTall;
    // Overrides ArtworkStyles::current() for this file.
    std::optional<ArtworkStyle> styleOverride;
    // Shared by the episodes of one season of one show ("1400-S3"), so they can share artwork.
    std::optional<std::string> seasonKey;
    // What the catalogue could not give when the draft was loaded, each a sentence that the job
    // writing the draft says in its result.
    std::vector<std::string> notes;

    // The artwork to write. There is no fall-back to the other shape: wide style with tall
    // candidates only gives none, and no cover art is written.
    std::optional<ArtworkOption> chosen(ArtworkStyle fallback) const;

    bool operator==(const FileDraft&) const = default;
};

}  // namespace corvel
