// The TMDB season resolver: finds the show of a season group, picks the best of up to three
// candidate shows by how well their season fits the files, and judges every file against its episode.
#include <fmt/format.h>

#include "identify/title_match.h"
#include "matching/matcher.h"
#include "matching/matcher_detail.h"
#include "sources/lookup_failure.h"
#include "sources/tmdb_client.h"
#include "sources/tmdb_lookups.h"

namespace corvel {

namespace {

// Pairs `files[i]` with `guesses[i]`, so both lists must have the same length. It still gives one
// result per file, in order, when the whole group fails for one reason.
std::vector<ResolvedFile> allFail(const std::vector<ScannedFile>& files, const std::vector<Guess>& guesses,
                                  const std::string& reason) {
    std::vector<ResolvedFile> results;
    results.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        results.push_back(ResolvedFile{files[i], guesses[i], std::nullopt, Verdict::needsLook({reason}), false});
    return results;
}

// Keyed by episode number because a list position says nothing once a season has gaps. `emplace`
// keeps the first entry when a number occurs twice.
std::map<int64_t, TMDBEpisode> episodeTable(const TMDBSeason& season) {
    std::map<int64_t, TMDBEpisode> table;
    for (const auto& episode : season.episodes) table.emplace(episode.episode_number, episode);
    return table;
}

// Episode runtime in minutes when it can be compared: known and at least one minute.
std::optional<double> runtimeOf(const TMDBEpisode& episode) {
    if (!episode.runtime || *episode.runtime < 1) return std::nullopt;
    return static_cast<double>(*episode.runtime);
}

// Used both to score candidate shows and to judge the chosen one, so a length that counted for a
// show there also confirms the file later.
bool lengthFits(double minutes, double runtime) { return MatchMeasure::fits(minutes, runtime, 0.15, 4.0); }

// TMDB answers 404 for a season it does not have; every other failure leaves it unknown.
bool saysNotThere(std::exception_ptr failure) {
    // Rethrowing is how the type inside an `exception_ptr` is reached. Anything that is not a
    // `TMDBError` counts as unknown, not as a missing season.
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const TMDBError& error) {
        return error.kind() == TMDBError::Kind::http && error.status() == 404;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Weighs evidence in two ways: `reasons` gathers doubts, and `confirmed` records that the title or
// the length agreed. The verdict is certain only with no doubt and at least one confirmation,
// except for a double episode, which returns early with its own verdict.
ResolvedFile MatcherDetail::episodeVerdict(const ScannedFile& file, const Guess& guess, const SeasonPick& pick) {
    ResolvedFile result{file, guess, std::nullopt, Verdict::needsLook({}), false};
    const int64_t n = guess.episode.value_or(0);
    // A guess without an episode number skips the lookup. Otherwise the default 0 in `n` could
    // match an episode that is really numbered 0.
    const auto found = guess.episode ? pick.episodes.find(n) : pick.episodes.end();
    if (found == pick.episodes.end()) {
        result.verdict = Verdict::needsLook(
            {Matcher::missingReason(fmt::format("Episode {} isn't in season {} in the database", n, pick.seasonNumber),
                                    pick.episodesRead, RowKind::episode)});
        return result;
    }
    const TMDBEpisode& episode = found->second;

    Match match;
    match.tmdbID = pick.hit.id;
    match.kind = MediaKind::tv;
    match.title = pick.hit.displayTitle();
    if (auto year = pick.hit.year()) match.year = *year;
    match.season = pick.seasonNumber;
    match.episode = n;
    match.episodeTitle = episode.name;
    match.runtimeMinutes = episode.runtime;
    match.posterPath = pick.seasonPoster ? pick.seasonPoster : pick.hit.poster_path;

    // `pick` is const, so a number nobody claims is answered with 0 here instead of being inserted
    // by `operator[]`.
    auto claimsOf = [&](int64_t number) {
        auto it = pick.claims.find(number);
        return it == pick.claims.end() ? int64_t{0} : it->second;
    };

    std::vector<std::string> reasons;
    bool confirmed = MatchMeasure::titleAgrees(guess.episodeTitle, episode.name, "database", reasons);

    const auto minutes = MatchMeasure::fileMinutes(file);
    const auto runtime = runtimeOf(episode);
    // When either length is unknown, the comparison counts neither for nor against the file.
    if (minutes && runtime) {
        if (lengthFits(*minutes, *runtime)) {
            confirmed = true;
        } else {
            reasons.push_back(fmt::format("Length differs: file {} min, database {} min",
                                          MatchMeasure::roundedMinutes(*minutes), *episode.runtime));
            // A file twice as long may hold both halves of a two-part story.
            const auto next = n < std::numeric_limits<int64_t>::max() ? pick.episodes.find(n + 1) : pick.episodes.end();
            // The pair is considered only if this file alone claims `n` and no file claims `n +
            // 1`. With a separate file for the second part, this one can't be holding both.
            if (next != pick.episodes.end() && claimsOf(n + 1) == 0 && claimsOf(n) == 1 && !pick.claims.empty()) {
                const TMDBEpisode& second = next->second;
                // A second part without a runtime is taken to be as long as the first: 45 minutes
                // and unknown make 90.
                const double combined =
                    static_cast<double>(*episode.runtime) + static_cast<double>(second.runtime.value_or(*episode.runtime));
                const auto firstStem = Matcher::partStem(episode.name);
                const auto secondStem = Matcher::partStem(second.name);
                // Length alone isn't enough: both database titles must share the same stem and be
                // numbered part 1 and part 2, in that order.
                bool isDouble = combined >= 1 && MatchMeasure::fits(*minutes, combined, 0.12, 6.0) && firstStem &&
                                secondStem && firstStem->first == secondStem->first && firstStem->second == 1 &&
                                secondStem->second == 2;
                // A title read from the file must also resemble the shared stem. If it has no part
                // number of its own, it is compared whole.
                if (isDouble && guess.episodeTitle) {
                    const auto guessedStem = Matcher::partStem(*guess.episodeTitle);
                    const std::string stem = guessedStem ? guessedStem->first : *guess.episodeTitle;
                    isDouble = TitleMatch::similarity(stem, firstStem->first) >= 0.8;
                }
                if (isDouble) {
                    match.episodeEnd = n + 1;
                    match.episodeTitle = Matcher::displayStem(episode.name).value_or(episode.name) + " (Parts 1 & 2)";
                    match.runtimeMinutes = static_cast<int64_t>(combined);
                    result.match = std::move(match);
                    // Returning here drops the length doubt pushed above, which the double episode
                    // explains. Without a title from the file, only number and length speak for
                    // the pair, so the user is still asked to look.
                    result.verdict = guess.episodeTitle ? Verdict::certain()
                                                        : Verdict::needsLook({"Only the file number to go on"});
                    return result;
                }
            }
        }
    }

    // The count includes this file, so 2 means one other file has the same number. Each of them
    // gets this doubt.
    if (claimsOf(n) >= 2) reasons.push_back(fmt::format("Another file is also episode {}", n));
    // Reached without doubts when, for example, the file gives no title and the runtime is
    // unknown. A bare number is never enough for certainty.
    if (reasons.empty() && !confirmed) reasons.emplace_back("Only the file number to go on");
    result.match = std::move(match);
    result.verdict = reasons.empty() ? Verdict::certain() : Verdict::needsLook(std::move(reasons));
    return result;
}

// Takes one group at a time: the first guess supplies title, season and year for all files, and
// `guesses` runs parallel to `files`. Every way out returns one result per file, in the order
// given.
std::vector<ResolvedFile> Matcher::resolveSeasonTMDB(const std::vector<ScannedFile>& files,
                                                     const std::vector<Guess>& guesses) const {
    // Must come before `guesses.front()`, which is undefined on an empty list.
    if (files.empty()) return {};
    if (!tmdb_) return allFail(files, guesses, "Not checked against the database (no TMDB key)");
    const Guess& first = guesses.front();
    const std::string& title = first.title;
    const int64_t seasonNumber = first.season.value_or(1);

    ResultList<TMDBSearchHit> hits;
    try {
        hits = tmdb_->searchTV(title);
    } catch (...) {
        return allFail(files, guesses, failureReason(std::current_exception()));
    }
    std::vector<TMDBSearchHit> kept;
    for (auto& hit : hits)
        if (TitleMatch::similarity(hit.displayTitle(), title) >= 0.8) kept.push_back(std::move(hit));
    // The year narrows the list only when some hit has it. A year that matches no hit is ignored,
    // so it can't empty the list.
    if (first.year) {
        std::vector<TMDBSearchHit> sameYear;
        for (const auto& hit : kept)
            if (hit.year() && *hit.year() == *first.year) sameYear.push_back(hit);
        if (!sameYear.empty()) kept = std::move(sameYear);
    }
    if (kept.empty())
        return allFail(files, guesses,
                       missingReason("No show called “" + title + "” in the database", hits.read, RowKind::show));

    struct Candidate {
        // Points into `kept`, which must not change or be reordered while candidates are in use.
        const TMDBSearchHit* hit;
        std::optional<TMDBSeason> season;
        double score;
    };
    std::optional<Candidate> best;
    std::exception_ptr seasonFailure;
    for (size_t i = 0; i < kept.size() && i < 3; ++i) {
        Candidate candidate{&kept[i], std::nullopt, 0};
        double seasonScore = 0;
        try {
            candidate.season = tmdb_->season(kept[i].id, seasonNumber);
        } catch (...) {
            // A 404 is a real answer and is not remembered. Other failures are kept so that the
            // message below can tell "could not ask" from "not there".
            if (!saysNotThere(std::current_exception())) seasonFailure = std::current_exception();
        }
        if (candidate.season) {
            const auto table = episodeTable(*candidate.season);
            // Each file whose number is in the season adds 1, plus the similarity of its title if
            // it has one, plus 0.5 if its length fits. Ten untitled files that all fit in number
            // and length give 15.
            for (size_t f = 0; f < files.size(); ++f) {
                const Guess& guess = guesses[f];
                if (!guess.episode) continue;
                auto it = table.find(*guess.episode);
                if (it == table.end()) continue;
                seasonScore += 1.0;
                if (guess.episodeTitle) seasonScore += TitleMatch::similarity(*guess.episodeTitle, it->second.name);
                const auto minutes = MatchMeasure::fileMinutes(files[f]);
                const auto runtime = runtimeOf(it->second);
                if (minutes && runtime && lengthFits(*minutes, *runtime)) seasonScore += 0.5;
            }
        }
        // The small terms mainly settle near ties: with equal season fit and equal names, the
        // second hit trails the first by 0.01.
        candidate.score =
            seasonScore + 0.1 * TitleMatch::similarity(kept[i].displayTitle(), title) - 0.01 * static_cast<double>(i);
        // A candidate without a season competes too, so `best` is set after the first pass and can
        // be dereferenced below. On an equal score the earlier one stays.
        if (!best || candidate.score > best->score) best = std::move(candidate);
    }
    // A season that could not be had is not said to be missing.
    if (!best->season)
        return allFail(files, guesses,
                       seasonFailure ? failureReason(seasonFailure)
                                     : fmt::format("Season {} isn't in the database for “{}”", seasonNumber, title));

    MatcherDetail::SeasonPick pick;
    pick.hit = *best->hit;
    pick.seasonNumber = best->season->season_number;
    pick.seasonPoster = best->season->poster_path;
    pick.episodes = episodeTable(*best->season);
    pick.episodesRead = best->season->episodes.read;
    // Counted over the whole group before the first verdict, since each verdict asks how many
    // files claim its own number and the next. Files numbered 1, 2 and 2 give one claim on 1 and
    // two on 2.
    for (const auto& guess : guesses)
        if (guess.episode) ++pick.claims[*guess.episode];

    std::vector<ResolvedFile> results;
    results.reserve(files.size());
    for (size_t f = 0; f < files.size(); ++f)
        results.push_back(MatcherDetail::episodeVerdict(files[f], guesses[f], pick));
    return results;
}

}  // namespace corvel
