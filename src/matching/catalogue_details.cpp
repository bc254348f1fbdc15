// The details that a match of another catalogue carries, taken from the catalogue's records: the
// same for a file the resolvers matched and for one the user picked.
#include <fmt/format.h>

#include <limits>

#include "matching/matcher.h"
#include "sources/external_source.h"
#include "sources/lookup_failure.h"

namespace corvel {

namespace {

// What `lookup` gives, with a note when its answer held more than was read; when the catalogue gave
// no answer to go by, `fallback` and a note that `missing` couldn't be loaded, and why.
template <typename Record, typename Lookup>
Record detailsOr(const ExternalSource& source, Lookup lookup, Record fallback, std::string_view missing,
                 std::vector<std::string>& notes) {
    const std::string name(label(source.id()));
    try {
        Record record = lookup();
        if (record.cut)
            notes.push_back(fmt::format("Some details may be missing: {}'s answer held more than Corvel reads", name));
        return record;
    } catch (const CatalogueError&) {
        notes.push_back(
            fmt::format("{} couldn't be loaded: {}", missing, failureClause(std::current_exception(), name)));
    }
    return fallback;
}

}  // namespace

ManualDetails Matcher::catalogueDetails(const ExtEpisode& episode, const ExtShowInfo& info, int64_t season,
                                        SourceID source, std::vector<std::string> notes) {
    ManualDetails details;
    details.notes = std::move(notes);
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

ManualDetails Matcher::catalogueDetails(const ExtMovie& film, SourceID source, std::vector<std::string> notes) {
    ManualDetails details;
    details.notes = std::move(notes);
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

ExtShowInfo Matcher::showDetails(ExternalSource& source, const ExtShow& show, std::vector<std::string>& notes) {
    ExtShowInfo own;
    own.overview = show.overview;
    return detailsOr(
        source, [&] { return source.showInfo(show).value_or(ExtShowInfo{}); }, std::move(own),
        "The show's details and pictures", notes);
}

ExtMovie Matcher::filmDetails(ExternalSource& source, const ExtMovie& film, std::vector<std::string>& notes) {
    return detailsOr(
        source, [&] { return source.movieDetails(film); }, film, "The film's full details", notes);
}

}  // namespace corvel
