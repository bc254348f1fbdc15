// In-memory stand-ins for TMDB and the other catalogues: answers set by the test, every request
// logged, chosen requests failing.
#pragma once

#include <fmt/format.h>

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sources/external_source.h"
#include "sources/tmdb_client.h"
#include "sources/tmdb_lookups.h"

namespace corvel::test {

// Each override the resolvers use first passes its request line to note, which logs it and may
// throw, and only then looks for the answer. A search with no entry gives an empty list, as a
// catalogue that found nothing would, while a lookup by id with no entry throws. The remaining
// overrides throw std::logic_error instead of returning something empty, so a resolver that starts
// to call one does not get a plausible blank answer.
class FakeTMDB : public TMDBLookups {
public:
    // Keyed by "query" or "query|year".
    std::map<std::string, std::vector<TMDBSearchHit>> movieSearches;
    // Keyed by the name alone, since a show search carries no year.
    std::map<std::string, std::vector<TMDBSearchHit>> tvSearches;
    std::map<int64_t, TMDBMovie> movies;
    std::map<int64_t, TMDBShow> shows;
    // Keyed by show id, then season number.
    std::map<std::pair<int64_t, int64_t>, TMDBSeason> seasonAnswers;
    // An entry must equal the logged line character for character, such as "movie 9", "season
    // 100/2" or "movie? Twin|2004". It stays in the set after it has thrown, so a repeat of the
    // same request fails again.
    std::set<std::string> failing;  // request log lines that throw
    std::exception_ptr failingWith;  // what they throw; a plain error when none
    // Holds refused requests as well, in the order they were made. It grows over the whole test,
    // so a test that checks a later resolve clears it first.
    std::vector<std::string> log;

    ResultList<TMDBSearchHit> searchMovie(const std::string& title, std::optional<int> year) override {
        // The bar keeps a search filtered by year apart from one with the year typed into the
        // title: "Station" with 2014 becomes "Station|2014", while the plain query "Film 2000"
        // keeps its space.
        const std::string key = year ? fmt::format("{}|{}", title, *year) : title;
        note("movie? " + key);
        auto it = movieSearches.find(key);
        return it == movieSearches.end() ? std::vector<TMDBSearchHit>{} : it->second;
    }
    ResultList<TMDBSearchHit> searchTV(const std::string& name) override {
        note("tv? " + name);
        auto it = tvSearches.find(name);
        return it == tvSearches.end() ? std::vector<TMDBSearchHit>{} : it->second;
    }
    TMDBMovie movie(int64_t id) override {
        note(fmt::format("movie {}", id));
        auto it = movies.find(id);
        // A film listed in a search but not added to movies fails here, which is how a test makes
        // a lookup fail without naming it in failing.
        if (it == movies.end()) throw std::runtime_error("no such film");
        return it->second;
    }
    TMDBSeason season(int64_t show, int64_t season) override {
        note(fmt::format("season {}/{}", show, season));
        auto it = seasonAnswers.find({show, season});
        // TMDB's own answer for a season it does not have.
        if (it == seasonAnswers.end()) throw TMDBError::http(404);
        return it->second;
    }
    TMDBMovieFull movieFull(int64_t) override { throw std::logic_error("not used by the resolvers"); }
    TMDBShow show(int64_t id) override {
        note(fmt::format("show {}", id));
        auto it = shows.find(id);
        if (it == shows.end()) throw std::runtime_error("no such show");
        return it->second;
    }
    TMDBShowFull showFull(int64_t) override { throw std::logic_error("not used by the resolvers"); }
    std::map<int64_t, TMDBSeason> seasons(int64_t, const std::vector<int64_t>&) override {
        throw std::logic_error("not used by the resolvers");
    }
    TMDBEpisodeFull episodeFull(int64_t, int64_t, int64_t) override {
        throw std::logic_error("not used by the resolvers");
    }
    std::vector<TMDBImage> seasonPosters(int64_t, int64_t) override {
        throw std::logic_error("not used by the resolvers");
    }
    std::string imageData(const std::string&, const std::string&) override {
        throw std::logic_error("not used by the resolvers");
    }

private:
    // The line is logged before the check, so a test can see that a refused request was really
    // made. Callers must run this before they touch their answers, or a line in failing would not
    // stop them.
    void note(const std::string& line) {
        log.push_back(line);
        if (!failing.count(line)) return;
        if (failingWith) std::rethrow_exception(failingWith);
        throw std::runtime_error("refused: " + line);
    }
};

// Makes a search hit for a film. A date or popularity that is not given stays unset, as when the
// catalogue leaves the field out.
inline TMDBSearchHit hit(int64_t id, std::string title, std::optional<std::string> date = std::nullopt,
                         std::optional<double> popularity = std::nullopt) {
    TMDBSearchHit h;
    h.id = id;
    h.title = std::move(title);
    h.release_date = std::move(date);
    h.popularity = popularity;
    return h;
}

// Shows carry their name and first air date in other fields of the same hit type, so a hit made by
// hit() would have no show name to compare.
inline TMDBSearchHit showHit(int64_t id, std::string name, std::optional<std::string> firstAired = std::nullopt) {
    TMDBSearchHit h;
    h.id = id;
    h.name = std::move(name);
    h.first_air_date = std::move(firstAired);
    return h;
}

// Date and runtime have no defaults, so each test says outright when the database lacks one by
// passing std::nullopt.
inline TMDBMovie film(int64_t id, std::string title, std::optional<std::string> date, std::optional<int64_t> runtime) {
    TMDBMovie m;
    m.id = id;
    m.title = std::move(title);
    m.release_date = std::move(date);
    m.runtime = runtime;
    return m;
}

inline TMDBEpisode episode(int64_t number, std::string name, std::optional<int64_t> runtime) {
    TMDBEpisode e;
    e.episode_number = number;
    e.name = std::move(name);
    e.runtime = runtime;
    return e;
}

// Searches return the same list whatever the term is, so the log is the place to check what was
// asked. The source id is fixed at construction, which lets one class stand in for different
// catalogues.
class FakeExternal : public ExternalSource {
public:
    explicit FakeExternal(SourceID source) : source_(source) {}

    std::vector<ExtShow> shows;
    std::map<std::pair<std::string, int>, std::vector<ExtEpisode>> episodeLists;  // show id, season
    std::optional<ExtShowInfo> info;
    std::vector<ExtMovie> films;
    std::map<std::string, ExtMovie> details;  // by film id; the film unchanged when missing
    // Thrown by showInfo and movieDetails after they have logged the request. The searches and the
    // episode lists ignore it, so a test can have a search succeed and the details after it fail.
    std::optional<CatalogueError::Kind> detailsFailure;  // the show's and films' details fail so
    std::vector<std::string> log;
    // Counts the calls to forgetRemembered, which has no other effect here.
    int forgotten = 0;

    SourceID id() const override { return source_; }
    ResultList<ExtShow> searchShows(const std::string& term) override {
        log.push_back("shows? " + term);
        return shows;
    }
    std::optional<ExtShowInfo> showInfo(const ExtShow& show) override {
        log.push_back("info " + show.id);
        if (detailsFailure) throw CatalogueError(*detailsFailure);
        return info;
    }
    // Answers with no seasons and leaves no line in the log, unlike the other requests.
    std::map<int, int> seasons(const ExtShow&) override { return {}; }
    ResultList<ExtEpisode> episodes(const ExtShow& show, int season) override {
        log.push_back(fmt::format("episodes {}/{}", show.id, season));
        auto it = episodeLists.find({show.id, season});
        return it == episodeLists.end() ? std::vector<ExtEpisode>{} : it->second;
    }
    ResultList<ExtMovie> searchMovies(const std::string& term) override {
        log.push_back("films? " + term);
        return films;
    }
    ExtMovie movieDetails(const ExtMovie& movie) override {
        log.push_back("details " + movie.id);
        if (detailsFailure) throw CatalogueError(*detailsFailure);
        auto it = details.find(movie.id);
        return it == details.end() ? movie : it->second;
    }
    void forgetRemembered() override { ++forgotten; }

private:
    SourceID source_;
};

}  // namespace corvel::test
