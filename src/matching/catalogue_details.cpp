// The details that a match of another catalogue carries, taken from the catalogue's records: the
// same for a file the resolvers matched and for one the user picked.
#include <fmt/format.h>

#include <exception>
#include <limits>
#include <optional>

#include "matching/details_loader.h"
#include "matching/matcher.h"
#include "sources/external_source.h"
#include "sources/lookup_failure.h"

namespace corvel {

namespace {

// What `lookup` gives, with a note when its answer held more than was read; none when the catalogue
// gave no answer to go by, and `failure` then says why.
template <typename Lookup>
auto detailsOf(const ExternalSource& source, Lookup lookup, std::vector<std::string>& notes,
               std::exception_ptr& failure) -> std::optional<decltype(lookup())> {
    try {
        auto record = lookup();
        if (record.cut)
            notes.push_back(fmt::format("Some details may be missing: {}'s answer held more than Corvel reads",
                                        label(source.id())));
        return record;
    } catch (const CatalogueError&) {
        failure = std::current_exception();
    }
    return std::nullopt;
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
    details.failure = film.failure;
    return details;
}

ExtShowInfo Matcher::showDetails(ExternalSource& source, const ExtShow& show, std::vector<std::string>& notes) {
    std::exception_ptr failure;
    const auto asked = [&] { return source.showInfo(show).value_or(ExtShowInfo{}); };
    if (auto info = detailsOf(source, asked, notes, failure)) return *info;
    // The episode's own texts are still its own: only what the show gives is missing.
    notes.push_back(fmt::format("The show's details and pictures couldn't be loaded: {}",
                                failureClause(failure, label(source.id()))));
    ExtShowInfo own;
    own.overview = show.overview;
    return own;
}

ExtMovie Matcher::filmDetails(ExternalSource& source, const ExtMovie& film, std::vector<std::string>& notes) {
    std::exception_ptr failure;
    const auto asked = [&] {
        ExtMovie full = source.movieDetails(film);
        // Details of another film, or of none, are no answer about this one.
        if (full.source != film.source || full.id != film.id || !full.failure.empty())
            throw CatalogueError(CatalogueError::Kind::unreadable);
        return full;
    };
    if (auto full = detailsOf(source, asked, notes, failure)) return *full;
    // A search row lacks most of what the film's file holds, its release date among them: the film is
    // not written from it.
    ExtMovie found = film;
    found.failure = DetailsLoader::failureReason(failure, label(source.id()));
    return found;
}

}  // namespace corvel
