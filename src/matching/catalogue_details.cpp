// The details that a match of another catalogue carries, taken from the catalogue's records: the
// same for a file the resolvers matched and for one the user picked.
#include <limits>

#include "matching/matcher.h"
#include "sources/external_source.h"

namespace corvel {

ManualDetails Matcher::catalogueDetails(const ExtEpisode& episode, const ExtShowInfo& info, int64_t season,
                                        SourceID source) {
    ManualDetails details;
    details.title = episode.title;
    details.description = episode.overview.empty() ? info.overview : episode.overview;
    details.releaseDate = episode.date.empty() ? info.date : episode.date;
    details.cast = info.cast;
    details.source = source;
    details.genre = info.genre;
    details.rating = info.rating;
    details.wide = info.wide;
    if (season >= std::numeric_limits<int>::min() && season <= std::numeric_limits<int>::max())
        if (auto it = info.seasonTall.find(static_cast<int>(season)); it != info.seasonTall.end())
            details.tall = it->second;
    details.tall.insert(details.tall.end(), info.tall.begin(), info.tall.end());
    return details;
}

ManualDetails Matcher::catalogueDetails(const ExtMovie& film, SourceID source) {
    ManualDetails details;
    details.title = film.title;
    details.description = film.overview;
    details.releaseDate = film.date;
    details.cast = film.cast;
    details.directors = film.directors;
    details.source = source;
    details.genre = film.genre;
    details.rating = film.rating;
    details.wide = film.wide;
    details.tall = film.tall;
    return details;
}

}  // namespace corvel
