// The TMDB film resolver: searches with up to three forms of the guessed title, once more with the
// year, looks the leading hits up, tries shorter titles, then chooses one film and says how sure it is.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <set>

#include "identify/text_pieces.h"
#include "identify/title_match.h"
#include "matching/matcher.h"
#include "matching/matcher_detail.h"
#include "sources/lookup_failure.h"
#include "sources/tmdb_lookups.h"

namespace corvel {

namespace {

// Similarity raised to 0.85 when the reference's words lead the title's.
double closeness(std::string_view reference, std::string_view title) {
    const double sim = TitleMatch::similarity(reference, title);
    return TitleMatch::isPrefix(reference, title) ? std::max(sim, 0.85) : sim;
}

bool withinAYear(std::optional<int64_t> year, int64_t guessed) {
    return year && (*year >= guessed - 1 && *year <= guessed + 1);
}

std::optional<int64_t> filmYear(const TMDBMovie& movie) {
    if (auto year = movie.year()) return *year;
    return std::nullopt;
}

std::optional<bool> runtimeFits(const ScannedFile& file, const TMDBMovie& movie) {
    const auto minutes = MatchMeasure::fileMinutes(file);
    if (!minutes || !movie.runtime || *movie.runtime < 1) return std::nullopt;
    return MatchMeasure::fits(*minutes, static_cast<double>(*movie.runtime), 0.08, 5.0);
}

std::optional<int> searchYear(int64_t year) {
    return static_cast<int>(std::clamp<int64_t>(year, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

ResolvedFile failed(const ScannedFile& file, const Guess& guess, std::string reason) {
    return ResolvedFile{file, guess, std::nullopt, Verdict::needsLook({std::move(reason)}), false};
}

struct RankedHit {
    TMDBSearchHit hit;
    double rank;
};

// A looked-up film of the resolver.
struct Cand {
    TMDBMovie movie;
    double sim = 0;
    bool yearOK = false;
    std::optional<bool> runtimeOK;
    double score = 0;
    double popularity = 0;
};
// Chooses among the candidates (never empty) and builds the file's result.
ResolvedFile chooseFilm(const ScannedFile& file, const Guess& guess, const std::vector<Cand>& cands);

// What one film resolution asks the database about.
struct FilmQuestion {
    TMDBLookups& tmdb;
    const ScannedFile& file;
    const std::string& title;
    std::optional<int64_t> year;
    // The latest failed request, which names what went wrong when nothing could be looked up.
    std::exception_ptr& lastFailure;
    // How the lists of films searched were read, which says whether one missing from them may be listed.
    ListRead& read;
};

// The hits to look up, best first, and the query whose answer they came from.
struct FilmHits {
    std::vector<TMDBSearchHit> hits;
    std::string query;
};

// The title, the title with its colons as spaces, and the title with the year.
std::vector<std::string> titleQueries(const std::string& title, std::optional<int64_t> year) {
    std::vector<std::string> queries{title};
    if (std::string spaced = TextPieces::replacePlain(title, ":", " "); spaced != title)
        queries.push_back(std::move(spaced));
    if (year) queries.push_back(fmt::format("{} {}", title, *year));
    return queries;
}

// Asks each query in turn until one answers with close hits, ranked by closeness with a lift for a
// year within one of the guess; none when the database can't be reached.
std::optional<FilmHits> searchTitles(const FilmQuestion& question) {
    FilmHits found;
    for (const auto& query : titleQueries(question.title, question.year)) {
        found.query = query;
        ResultList<TMDBSearchHit> answer;
        try {
            answer = question.tmdb.searchMovie(query, std::nullopt);
        } catch (...) {
            question.lastFailure = std::current_exception();
            return std::nullopt;
        }
        question.read += answer.read;
        std::vector<RankedHit> close;
        for (auto& hit : answer) {
            const double score = closeness(query, hit.displayTitle());
            if (score < 0.75) continue;
            const auto hitYear = hit.year();
            const bool nearYear = question.year && hitYear && withinAYear(*hitYear, *question.year);
            close.push_back({std::move(hit), score + (nearYear ? 0.5 : 0.0)});
        }
        if (close.empty()) continue;
        std::stable_sort(close.begin(), close.end(), [](const RankedHit& a, const RankedHit& b) { return a.rank > b.rank; });
        for (auto& ranked : close) found.hits.push_back(std::move(ranked.hit));
        break;
    }
    return found;
}

// Without a near-exact hit, searches the title with the year and puts its new close hits first.
void addYearSearchHits(const FilmQuestion& question, FilmHits& found) {
    const bool anyExact = std::any_of(found.hits.begin(), found.hits.end(), [&](const TMDBSearchHit& hit) {
        return closeness(found.query, hit.displayTitle()) >= 0.9;
    });
    if (anyExact) return;
    try {
        std::vector<TMDBSearchHit> further;
        ResultList<TMDBSearchHit> answer = question.tmdb.searchMovie(question.title, searchYear(*question.year));
        question.read += answer.read;
        for (auto& hit : answer) {
            const bool listed = std::any_of(found.hits.begin(), found.hits.end(),
                                            [&](const TMDBSearchHit& known) { return known.id == hit.id; });
            if (!listed && closeness(question.title, hit.displayTitle()) >= 0.75) further.push_back(std::move(hit));
        }
        // The year search is the sharper question, so its hits are looked up first.
        if (!further.empty()) {
            further.insert(further.end(), found.hits.begin(), found.hits.end());
            found.hits = std::move(further);
            found.query = question.title;
        }
    } catch (...) {
        // A failed year search leaves the title searches' hits as they are.
        question.lastFailure = std::current_exception();
    }
}

// The leading hits looked up and scored; a hit whose lookup fails is passed over.
std::vector<Cand> lookUpLeadingHits(const FilmQuestion& question, const std::vector<TMDBSearchHit>& hits) {
    const std::optional<int64_t> year = question.year;
    std::vector<Cand> cands;
    const size_t limit = year ? 4 : 6;
    for (size_t i = 0; i < hits.size() && i < limit; ++i) {
        TMDBMovie movie;
        try {
            movie = question.tmdb.movie(hits[i].id);
        } catch (...) {
            question.lastFailure = std::current_exception();
            continue;
        }
        Cand cand;
        cand.sim = closeness(question.title, movie.title);
        cand.yearOK = !year || withinAYear(filmYear(movie), *year) ||
                      movie.title.find(fmt::format("{}", *year)) != std::string::npos;
        cand.runtimeOK = runtimeFits(question.file, movie);
        cand.score = cand.sim + (cand.yearOK ? 0.4 : 0.0) + (cand.runtimeOK == true ? 0.4 : 0.0) -
                     (cand.runtimeOK == false ? 0.2 : 0.0) - 0.01 * static_cast<double>(i);
        cand.popularity = hits[i].popularity.value_or(0.0);
        cand.movie = std::move(movie);
        cands.push_back(std::move(cand));
    }
    return cands;
}

bool anySimilar(const std::vector<Cand>& cands, double bound) {
    return std::any_of(cands.begin(), cands.end(), [&](const Cand& c) { return c.sim >= bound; });
}

// A title with extra words (‘Film Name Remastered Something’) may be a known film's title followed
// by words of the release: searches ever shorter leading words with the year until a film fits.
void tryShorterTitles(const FilmQuestion& question, std::vector<Cand>& cands) {
    const int64_t year = *question.year;
    const auto words = TextPieces::words(question.title);
    const auto titleWords = TextPieces::words(TitleMatch::normalise(question.title));
    std::set<int64_t> tried;
    for (const auto& cand : cands) tried.insert(cand.movie.id);
    for (size_t k = words.size() > 0 ? words.size() - 1 : 0; k >= 1; --k) {
        const std::string shorter = TextPieces::join({words.begin(), words.begin() + static_cast<ptrdiff_t>(k)}, " ");
        ResultList<TMDBSearchHit> answer;
        try {
            answer = question.tmdb.searchMovie(shorter, searchYear(year));
        } catch (...) {
            question.lastFailure = std::current_exception();
            break;
        }
        question.read += answer.read;
        for (size_t h = 0; h < answer.size() && h < 3; ++h) {
            const TMDBSearchHit& hit = answer[h];
            if (tried.count(hit.id)) continue;
            const auto hitWords = TextPieces::words(TitleMatch::normalise(hit.displayTitle()));
            if (hitWords.empty() || titleWords.size() < hitWords.size() ||
                !std::equal(hitWords.begin(), hitWords.end(), titleWords.begin()))
                continue;
            tried.insert(hit.id);
            TMDBMovie movie;
            try {
                movie = question.tmdb.movie(hit.id);
            } catch (...) {
                question.lastFailure = std::current_exception();
                continue;
            }
            Cand cand;
            cand.sim = 0.95;
            cand.yearOK = withinAYear(filmYear(movie), year);
            cand.runtimeOK = runtimeFits(question.file, movie);
            cand.score = (cand.yearOK ? 1.35 : 0.95) + (cand.runtimeOK == true ? 0.4 : 0.0);
            cand.popularity = 0;
            cand.movie = std::move(movie);
            cands.push_back(std::move(cand));
        }
        const bool settled = std::any_of(
            cands.begin(), cands.end(), [](const Cand& c) { return c.sim >= 0.95 && c.yearOK && c.runtimeOK == true; });
        if (settled) break;
    }
}

}  // namespace

ResolvedFile Matcher::resolveMovieTMDB(const ScannedFile& file, const Guess& guess) const {
    if (!tmdb_) return failed(file, guess, "Not checked against the database (no TMDB key)");
    std::exception_ptr lastFailure;
    ListRead read;
    const FilmQuestion question{*tmdb_, file, guess.title, guess.year, lastFailure, read};
    const auto notFound = [&] {
        return missingReason("No movie called “" + question.title + "” in the database", read, RowKind::film);
    };

    auto found = searchTitles(question);
    if (!found) return failed(file, guess, failureReason(lastFailure));
    if (!question.year && found->hits.empty()) return failed(file, guess, notFound());
    if (question.year) addYearSearchHits(question, *found);

    std::vector<Cand> cands = lookUpLeadingHits(question, found->hits);
    if (question.year && !anySimilar(cands, 0.9)) tryShorterTitles(question, cands);

    if (cands.empty()) return failed(file, guess, found->hits.empty() ? notFound() : failureReason(lastFailure));
    return chooseFilm(file, guess, cands);
}

namespace {

ResolvedFile chooseFilm(const ScannedFile& file, const Guess& guess, const std::vector<Cand>& cands) {
    const std::optional<int64_t> year = guess.year;
    size_t chosen = 0;
    for (size_t i = 1; i < cands.size(); ++i)
        if (cands[i].score > cands[chosen].score) chosen = i;

    bool ambiguous = false;
    std::vector<int64_t> years;
    if (!year) {
        std::vector<size_t> exact;
        for (size_t i = 0; i < cands.size(); ++i)
            if (cands[i].sim >= 0.9) exact.push_back(i);
        double topPopularity = 0;
        for (size_t i : exact) topPopularity = std::max(topPopularity, cands[i].popularity);
        std::vector<size_t> fitting;
        for (size_t i : exact)
            if (cands[i].runtimeOK == true) fitting.push_back(i);
        if (fitting.size() == 1 && cands[fitting[0]].popularity >= 0.2 * topPopularity) {
            chosen = fitting[0];
        } else if (exact.size() >= 2) {
            ambiguous = true;
            chosen = exact[0];
            for (size_t i : exact) {
                const bool fits = cands[i].runtimeOK == true;
                const bool chosenFits = cands[chosen].runtimeOK == true;
                if ((fits && !chosenFits) || (fits == chosenFits && cands[i].popularity > cands[chosen].popularity))
                    chosen = i;
            }
            for (size_t i : exact)
                if (auto filmYearValue = filmYear(cands[i].movie)) years.push_back(*filmYearValue);
            std::sort(years.begin(), years.end());
        }
    }

    const Cand& cand = cands[chosen];
    const TMDBMovie& movie = cand.movie;
    Match match;
    match.tmdbID = movie.id;
    match.kind = MediaKind::movie;
    match.title = movie.title;
    match.year = filmYear(movie);
    match.runtimeMinutes = movie.runtime;
    match.posterPath = movie.poster_path;

    const auto minutes = MatchMeasure::fileMinutes(file);
    if (cand.runtimeOK == false && cand.sim >= 0.95 && year && match.year == *year && movie.runtime && minutes) {
        const double runtime = static_cast<double>(*movie.runtime);
        // A longer edition of the same film explains the extra length.
        if (*minutes > runtime && *minutes < 1.5 * runtime)
            match.cut = Matcher::cutHint(file.url.filename().string()).value_or("Extended cut");
    }

    ResolvedFile result{file, guess, std::move(match), Verdict::needsLook({}), ambiguous};
    if (ambiguous) {
        std::vector<std::string> yearTexts;
        for (int64_t y : years) yearTexts.push_back(fmt::format("{}", y));
        result.verdict = Verdict::needsLook({"More than one film is called “" + movie.title + "” (" +
                                             TextPieces::join(yearTexts, ", ") + "). Check which one this is."});
        return result;
    }

    std::vector<std::string> reasons;
    const bool prefixExcused = year && TitleMatch::isPrefix(guess.title, movie.title) && cand.yearOK;
    if (cand.sim < 0.9 && !prefixExcused)
        reasons.push_back("Closest match is “" + movie.title + "”, which isn't an exact name match");
    if (!cand.yearOK)
        reasons.push_back(fmt::format("Year differs: file {}, database {}", year.value_or(0), filmYear(movie).value_or(0)));
    if (!cand.runtimeOK) {
        reasons.push_back("Couldn't compare the length");
    } else if (!*cand.runtimeOK && !result.match->cut) {
        reasons.push_back(fmt::format("Length differs: file {} min, database {} min",
                                      MatchMeasure::roundedMinutes(minutes.value_or(0)), movie.runtime.value_or(0)));
    }
    result.verdict = reasons.empty() ? Verdict::certain() : Verdict::needsLook(std::move(reasons));
    return result;
}

}  // namespace

}  // namespace corvel
