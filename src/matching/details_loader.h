// Loading the editable details and artwork choices of one matched file: from TMDB, from details
// picked on another catalogue (blanks filled from TMDB) and from details typed by hand. The text
// helpers of the same namespace (shorten, userLanguage, unique) live in foundation/details_text.h,
// below the tagging and sources layers that use them too.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/details_text.h"
#include "identify/match.h"
#include "identify/scanned_file.h"
#include "sources/tmdb_lookups.h"
#include "tagging/file_draft.h"

namespace corvel::DetailsLoader {

// A load's draft, or why there is none.
struct Loaded {
    std::optional<FileDraft> draft;
    // Said as the reason a file needs a look ("Couldn't reach the database, so …"); empty with a draft.
    std::string failure;
    // What failed, for callers that pace their requests by the catalogue's answers.
    std::exception_ptr cause{};
};

// The draft of a match, or none when the details are not available. An episode's episode, show and
// season-poster requests run at once; no request outlives the call. Never throws.
Loaded loadOrSayWhy(const Match& match, const ScannedFile& file, TMDBLookups& tmdb);
// The same without the reason.
std::optional<FileDraft> load(const Match& match, const ScannedFile& file, TMDBLookups& tmdb);
// Why a load that failed this way gave no draft; a failure that is not the catalogue's, or none,
// counts as not reaching it.
std::string failureReason(std::exception_ptr failure, std::string_view catalogue = "the database");

// Up to 12 options, the user's language first, then other languages, then none or "xx"; higher
// votes first within each. A single fallback option when no image is left.
std::vector<ArtworkOption> options(ArtworkOption::Shape shape, const std::optional<std::vector<TMDBImage>>& images,
                                   const std::optional<std::string>& fallback);
// "Harbour Lights (Parts 1 & 2)" for two parts of one title, else "A / B".
std::string combinedTitle(std::string_view first, std::string_view second);
// Stable, ascending by `order`, a member without one counting as 99.
void billingOrder(std::vector<TMDBPerson>& people);

// The draft of details picked on another catalogue; no request.
FileDraft loadExternal(const Match& match, const ManualDetails& manual);
// Fills the blank cast, directors, writers, genre and rating of both `details` and `original` from
// the first fitting TMDB film or episode; requests one after another. Never throws.
void fillBlanks(FileDraft& draft, const Match& match, TMDBLookups& tmdb);
// The draft of an episode typed by hand, with its show's genre, rating and artwork from TMDB when
// the match has a TMDB id. Always a draft.
std::optional<FileDraft> loadManual(const Match& match, const ManualDetails& manual, int64_t season, int64_t episode,
                                    TMDBLookups& tmdb);

}  // namespace corvel::DetailsLoader
