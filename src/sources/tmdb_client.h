// The only road to TMDB (API version 3): lookups of films, shows, seasons, episodes and pictures
// over one request operation that adds the bearer token, the saved-answer rules (lists go stale
// after 6 hours, everything else is kept), the back-off on status 429 and strict decoding.
// Clients are cheap: each piece of work makes its own, all of them share one cache folder.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/http_client.h"
#include "sources/tmdb_cache.h"
#include "sources/tmdb_lookups.h"
#include "sources/tmdb_records.h"

namespace corvel {

// TMDB's own failures; transport failures (HttpError), CancelError and DecodingError pass unchanged.
// It carries no message meant for the user: callers decide what to show.
class TMDBError : public std::exception {
public:
    enum class Kind { http, noKey, badResponse };

    // `retryAfter`: how long the service asked to be left alone, when it said so.
    static TMDBError http(int status, std::optional<std::chrono::seconds> retryAfter = std::nullopt) {
        TMDBError error(Kind::http, status);
        error.retryAfter_ = retryAfter;
        return error;
    }
    static TMDBError badResponse() { return TMDBError(Kind::badResponse, 0); }

    Kind kind() const { return kind_; }
    // The HTTP status of an `http` failure.
    int status() const { return status_; }
    const std::optional<std::chrono::seconds>& retryAfter() const { return retryAfter_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    TMDBError(Kind kind, int status);
    Kind kind_;
    int status_;
    std::optional<std::chrono::seconds> retryAfter_;
    std::string what_;
};

// What a failed TMDB lookup means to the person waiting on it.
enum class TMDBFailure {
    unreachable,  // no answer came (or the lookup was given up)
    busy,         // TMDB said it was too busy: 429 after the retries, or 503
    unreadable,   // TMDB answered, but not with what was asked for: another status, or bytes that don't read
    notFound,     // TMDB said it has nothing there: 404
};
// The failure a lookup threw, read as one of the four (another catalogue's CatalogueError as well);
// anything unknown counts as no answer.
TMDBFailure failureOf(std::exception_ptr failure);

// What a caller may add to a TMDB client beyond its token: the cancellation of the work it serves,
// and, for tests, the retry wait, the folder of the shared cache and the picture language.
struct TMDBClientSetup {
    CancelCheck isCancelled{};
    // Waits between retries; the default sleeps and ends early with CancelError once cancelled.
    std::function<void(std::chrono::seconds)> wait{};
    std::optional<std::filesystem::path> cacheFolder{};
    // The language pictures are asked in first; the user's own when not given.
    std::function<std::string()> userLanguage{};
};

class TMDBClient : public TMDBLookups {
public:
    using Query = std::map<std::string, std::string>;

    using Setup = TMDBClientSetup;

    static constexpr double listMaxAge = 21'600;  // seconds

    // None when the token is absent or empty (a token of blanks makes a client). The first client
    // of an installation empties the cache once ("tmdbCacheKeyless").
    static std::shared_ptr<TMDBClient> make(const std::optional<std::string>& token, bool refresh,
                                            Setup setup = {});

    bool refresh() const { return refresh_; }

    ResultList<TMDBSearchHit> searchMovie(const std::string& title, std::optional<int> year) override;
    ResultList<TMDBSearchHit> searchTV(const std::string& name) override;
    TMDBMovie movie(int64_t id) override;
    TMDBMovieFull movieFull(int64_t id) override;
    TMDBShow show(int64_t id) override;
    TMDBShowFull showFull(int64_t id) override;
    TMDBSeason season(int64_t show, int64_t season) override;
    // Asks for at most 20 seasons per request, one request after the other; fails at the first
    // failing request. A season already read keeps its first answer.
    std::map<int64_t, TMDBSeason> seasons(int64_t show, const std::vector<int64_t>& seasons) override;
    TMDBEpisodeFull episodeFull(int64_t show, int64_t season, int64_t episode) override;
    std::vector<TMDBImage> seasonPosters(int64_t show, int64_t season) override;
    // The picture's bytes (PNG or JPEG only), saved in the same cache and reused at any age.
    std::string imageData(const std::string& path, const std::string& size) override;

    // Whether picture bytes begin with the full PNG signature (imageData's only other kind is JPEG).
    static bool isPNG(std::string_view bytes);

    // Searches, a show and a season are lists, answers that can grow.
    static bool isList(std::string_view path);
    // Stale: no answer, no readable HTTP "Date", or older than `maxAge` by that date.
    static bool isStale(const std::optional<SavedAnswer>& saved,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
                        double maxAge = listMaxAge);
    // The HTTP date form only ("Sun, 06 Nov 1994 08:49:37 GMT"), read in GMT with fixed English names.
    static std::optional<std::chrono::system_clock::time_point> parseHTTPDate(const std::string& text);
    // The HTTP date form of a time, as a server writes it.
    static std::string formatHTTPDate(std::chrono::system_clock::time_point time);
    // The "include_image_language" entry for a user language: it, "en", "null", repeats dropped.
    static Query imageLang(const std::string& userLanguage);

    // The full address of a request: base, path, and the query sorted by key.
    std::string address(const std::string& path, const Query& query) const;

    TMDBClient(std::string token, bool refresh, Setup setup);

private:
    // The answer at `path`, saved or asked for. An answer that does not read, or that `isAsked` says
    // is about something else than what was asked for, fails with DecodingError and is neither used
    // nor saved (a saved one is dropped).
    template <typename T>
    T get(const std::string& path, const Query& query, const std::function<bool(const T&)>& isAsked = {});
    Query withImageLang(Query query) const;

    std::string token_;
    bool refresh_;
    Setup setup_;
    std::string apiBase_;
    HttpSession session_{4};
    TMDBCache cache_;
};

}  // namespace corvel
