// Resolvers for the Apple TV and iTunes Store catalogues: the same questions as for TMDB, answered
// with a negative catalogue id and the catalogue's own details carried in the match.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "identify/title_match.h"
#include "matching/matcher.h"
#include "matching/matcher_detail.h"
#include "sources/external_source.h"
#include "sources/lookup_failure.h"
#include "sources/stable_hash.h"

namespace corvel {

namespace {

// Pairs files and guesses by index without a bounds check, so guesses must be at least as long as
// files. Each file gets the same reason and no match, which leaves it open for the next catalogue
// in resolveSeason.
std::vector<ResolvedFile> allFail(const std::vector<ScannedFile>& files, const std::vector<Guess>& guesses,
                                  const std::string& reason) {
    std::vector<ResolvedFile> results;
    for (size_t i = 0; i < files.size(); ++i)
        results.push_back(ResolvedFile{files[i], guesses[i], std::nullopt, Verdict::needsLook({reason}), false});
    return results;
}

// An empty list gives none rather than an error, which lets the poster choices below fall through
// to their next candidate.
std::optional<std::string> firstOf(const std::vector<std::string>& list) {
    if (list.empty()) return std::nullopt;
    return list.front();
}

}  // namespace

// Treats the files as one season of one show: title, year and season come from the first guess
// alone, while episode number, episode title and length are read per file. The answer has one
// result per file in the same order, because resolveSeason maps results back by position.
std::vector<ResolvedFile> Matcher::resolveSeasonExternal(ExternalSource& source, const std::vector<ScannedFile>& files,
                                                         const std::vector<Guess>& guesses) const {
    if (files.empty()) return {};
    const std::string name(label(source.id()));
    const Guess& first = guesses.front();
    const std::string& title = first.title;
    // A guess without a season is looked up as season 1.
    const int64_t season = first.season.value_or(1);

    ResultList<ExtShow> found;
    try {
        // Only a CatalogueError becomes a reason on the files; an exception of another type leaves
        // the method.
        found = source.searchShows(title);
    } catch (const CatalogueError&) {
        return allFail(files, guesses, failureReason(std::current_exception(), name));
    }
    std::vector<ExtShow> kept;
    for (auto& show : found)
        if (TitleMatch::similarity(show.title, title) >= 0.8) kept.push_back(std::move(show));
    // The year narrows the list only if some show carries it. With shows from 2010 and 2015, a
    // guess of 2010 keeps the first alone, while a guess of 2012 keeps both, so a wrong year in a
    // file name doesn't lose the show.
    if (first.year) {
        std::vector<ExtShow> sameYear;
        for (const auto& show : kept)
            if (show.year && *show.year == *first.year) sameYear.push_back(show);
        if (!sameYear.empty()) kept = std::move(sameYear);
    }
    if (kept.empty())
        return allFail(files, guesses,
                       missingReason("No show called “" + title + "” on " + name, found.read, RowKind::show, name));

    const std::string wanted = TitleMatch::normalise(title);
    // Shows whose normalised name equals the title move to the front, the rest keeping the
    // catalogue's order. The order matters because only the first three are asked for episodes.
    std::stable_partition(kept.begin(), kept.end(),
                          [&](const ExtShow& show) { return TitleMatch::normalise(show.title) == wanted; });

    std::set<int64_t> wantedEpisodes;
    for (size_t i = 0; i < files.size(); ++i)
        if (guesses[i].episode) wantedEpisodes.insert(*guesses[i].episode);

    std::optional<std::pair<ExtShow, ResultList<ExtEpisode>>> best;
    std::exception_ptr seasonFailure;
    ListRead emptyLists;  // how the lists without an episode were read
    // The season is 64 bits wide but the source takes an int. Outside that range the loop doesn't
    // run, which avoids a narrowing cast and ends in the answer for a season that isn't listed.
    const bool seasonFitsInt = season >= std::numeric_limits<int>::min() && season <= std::numeric_limits<int>::max();
    for (size_t i = 0; i < kept.size() && i < 3 && seasonFitsInt; ++i) {
        ResultList<ExtEpisode> episodes;
        try {
            episodes = source.episodes(kept[i], static_cast<int>(season));
        } catch (const CatalogueError&) {
            // The list stays empty after a failure, so the loop goes on to the next show; the
            // failure matters only if no show gives any episodes.
            seasonFailure = std::current_exception();
        }
        if (episodes.empty()) {
            emptyLists += episodes.read;
            continue;
        }
        const bool holdsWanted = std::any_of(episodes.begin(), episodes.end(),
                                             [&](const ExtEpisode& e) { return wantedEpisodes.count(e.number) > 0; });
        // The first show with episodes is held as a fallback, and a later one replaces it only if
        // it lists a wanted number. With episode 7 wanted, a show listing 1 to 6 gives way to a
        // second one listing 1 to 10, and the search stops there.
        if (!best || holdsWanted) best.emplace(kept[i], std::move(episodes));
        if (holdsWanted) break;
    }
    // A season that could not be had is not said to be missing.
    if (!best)
        return allFail(files, guesses,
                       seasonFailure ? failureReason(seasonFailure, name)
                                     : missingReason(fmt::format("Season {} isn't on {} for “{}”", season, name, title),
                                                     emptyLists, RowKind::episode, name));

    const ExtShow& show = best->first;
    std::map<int64_t, ExtEpisode> table;
    // When the catalogue lists a number twice, emplace keeps the first entry.
    for (const auto& episode : best->second) table.emplace(episode.number, episode);
    std::vector<std::string> notes;
    const ExtShowInfo info = showDetails(source, show, notes);

    std::vector<std::string> tall;
    if (season >= std::numeric_limits<int>::min() && season <= std::numeric_limits<int>::max())
        if (auto it = info.seasonTall.find(static_cast<int>(season)); it != info.seasonTall.end()) tall = it->second;
    // The season's own tall artwork stays ahead of the show's, so firstOf prefers it. After both
    // come the show's search poster and then its wide artwork.
    tall.insert(tall.end(), info.tall.begin(), info.tall.end());
    std::optional<std::string> poster = firstOf(tall);
    if (!poster) poster = show.poster;
    if (!poster) poster = firstOf(info.wide);
    if (poster) poster = MatcherDetail::thumbnail(*poster);

    // Counts the files that claim each episode number, so that duplicates can be flagged on all of
    // them and not just on the later ones.
    std::map<int64_t, int64_t> claims;
    for (size_t i = 0; i < files.size(); ++i)
        if (guesses[i].episode) ++claims[*guesses[i].episode];

    std::vector<ResolvedFile> results;
    for (size_t f = 0; f < files.size(); ++f) {
        const Guess& guess = guesses[f];
        ResolvedFile result{files[f], guess, std::nullopt, Verdict::needsLook({}), false};
        const int64_t n = guess.episode.value_or(0);
        // A file without an episode number skips the lookup, so the 0 standing in for it can't
        // match a listed episode 0.
        const auto found = guess.episode ? table.find(n) : table.end();
        if (found == table.end()) {
            result.verdict =
                Verdict::needsLook({missingReason(fmt::format("Episode {} isn't in season {} on {}", n, season, name),
                                                  best->second.read, RowKind::episode, name)});
            results.push_back(std::move(result));
            continue;
        }
        const ExtEpisode& episode = found->second;
        std::vector<std::string> reasons;
        bool confirmed = MatchMeasure::titleAgrees(guess.episodeTitle, episode.title, name, reasons);
        const auto minutes = MatchMeasure::fileMinutes(files[f]);
        // Without a usable length on both sides the comparison neither confirms nor objects. A
        // length that differs adds a reason even when the title agreed, and so prevents a certain
        // verdict.
        if (minutes && episode.minutes && *episode.minutes > 0) {
            if (MatchMeasure::fits(*minutes, *episode.minutes, 0.15, 4.0))
                confirmed = true;
            else
                reasons.push_back(fmt::format("Length differs: file {} min, {} {} min",
                                              MatchMeasure::roundedMinutes(*minutes), name, *episode.minutes));
        }
        // Two files guessed as episode 5 make claims[5] equal 2, so both keep their match but need
        // a look.
        if (claims[n] >= 2) reasons.push_back(fmt::format("Another file is also episode {}", n));
        // The absence of objections isn't enough: either the episode title or the length must have
        // confirmed the number.
        if (reasons.empty() && !confirmed) reasons.push_back("Only the file number to go on");

        Match match;
        match.tmdbID = StableHash::showPseudoID(show.source, show.id);
        match.kind = MediaKind::tv;
        match.title = show.title;
        if (show.year) match.year = *show.year;
        match.season = season;
        match.episode = n;
        match.episodeTitle = episode.title;
        if (episode.minutes) match.runtimeMinutes = *episode.minutes;
        match.posterPath = poster;
        match.manual = catalogueDetails(episode, info, season, source.id(), notes);
        result.match = std::move(match);
        // The match is kept even with a doubtful verdict, and resolveSeason then asks no further
        // catalogue about this file.
        result.verdict = reasons.empty() ? Verdict::certain() : Verdict::needsLook(std::move(reasons));
        results.push_back(std::move(result));
    }
    return results;
}

// Takes the first of up to three films that passes the year and length checks; the films aren't
// scored against each other, so their order decides.
ResolvedFile Matcher::resolveMovieExternal(ExternalSource& source, const ScannedFile& file, const Guess& guess) const {
    const std::string name(label(source.id()));
    const std::string& title = guess.title;
    ResolvedFile result{file, guess, std::nullopt, Verdict::needsLook({}), false};

    ResultList<ExtMovie> found;
    try {
        found = source.searchMovies(title);
    } catch (const CatalogueError&) {
        result.verdict = Verdict::needsLook({failureReason(std::current_exception(), name)});
        return result;
    }
    // Set before the checks, this verdict remains when none of the films passes them.
    result.verdict = Verdict::needsLook(
        {missingReason("No film called “" + title + "” on " + name, found.read, RowKind::film, name)});
    std::vector<ExtMovie> films;
    for (auto& film : found)
        if (TitleMatch::similarity(film.title, title) >= 0.9) films.push_back(std::move(film));
    // False when either year is unknown. A guess of 2010 accepts 2009 to 2011.
    const auto nearYear = [&](const ExtMovie& film) {
        return guess.year && film.year && *film.year >= *guess.year - 1 && *film.year <= *guess.year + 1;
    };
    // Only reorders, so films near the year come within the three looked up. Nothing is dropped
    // yet, because the year is tested again on the detailed film.
    if (guess.year) std::stable_partition(films.begin(), films.end(), nearYear);

    const auto minutes = MatchMeasure::fileMinutes(file);
    for (size_t i = 0; i < films.size() && i < 3; ++i) {
        std::vector<std::string> notes;
        const ExtMovie film = filmDetails(source, films[i], notes);
        const bool yearFits = !guess.year || nearYear(film);
        // Three states: fits, differs, or none when either length is unknown.
        std::optional<bool> lengthFits;
        if (minutes && film.minutes && *film.minutes >= 1)
            lengthFits = MatchMeasure::fits(*minutes, *film.minutes, 0.08, 5.0);
        // A differing length rules a film out, and an unknown one is accepted only with a guessed
        // year to lean on. A guess of 2010 with a 2011 film of unknown length passes; the same
        // film without a guessed year doesn't.
        if (!yearFits || !(lengthFits == true || (!lengthFits && guess.year))) continue;

        Match match;
        match.tmdbID = StableHash::moviePseudoID(film.source, film.id);
        match.kind = MediaKind::movie;
        match.title = film.title;
        if (film.year) match.year = *film.year;
        if (film.minutes) match.runtimeMinutes = *film.minutes;
        std::optional<std::string> poster = firstOf(film.tall);
        if (!poster) poster = film.poster;
        if (!poster) poster = firstOf(film.wide);
        if (poster) match.posterPath = MatcherDetail::thumbnail(*poster);
        match.manual = catalogueDetails(film, source.id(), std::move(notes));
        result.match = std::move(match);
        // A differing length was skipped above, so a value here means that the length fits.
        result.verdict = lengthFits ? Verdict::certain() : Verdict::needsLook({"Couldn't compare the length"});
        return result;
    }
    return result;
}

}  // namespace corvel
