/*
 * Asks TMDB for searches, details, seasons and pictures, and answers from the cache where it may.
 * The methods that give records build a path and a query and go through get(), which forms the
 * address, chooses between a saved answer and a request, decodes the body, checks it where the
 * caller gave a check, and only then saves a fresh one. imageData() takes a similar path of its
 * own, with a look at the first bytes in place of decoding. Failures leave as exceptions, which
 * failureOf() sorts into a few kinds.
 */
#include "sources/tmdb_client.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <span>
#include <thread>

#include "foundation/details_text.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "sources/external_source.h"
#include "sources/image_ref.h"
#include "sources/service_address.h"

namespace corvel {

namespace {

// The setting that records that the constructor has emptied the saved answers once.
constexpr const char* keylessDefault = "tmdbCacheKeyless";
// TMDB takes at most 20 appended parts in one request.
constexpr size_t seasonsPerRequest = 20;
// The longest pause the client itself takes before asking again after a 429.
constexpr std::chrono::seconds longestRetryPause{3};

// The wait a "Retry-After" header asks for in seconds; none for a date or anything else.
std::optional<std::chrono::seconds> retryAfter(const HttpResponse& response) {
    const std::optional<std::string> value = response.header("Retry-After");
    if (!value) return std::nullopt;
    const std::string digits = Text::trim(*value);
    // Ten or more digits are refused, so stoll can't overflow. "120" gives 120 seconds, while
    // "-1", "1.5" and a date give none.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::chrono::seconds(std::stoll(digits));
}

// ICU formatters are not safe to share between threads; each thread keeps its own.
icu::SimpleDateFormat* httpDateFormat() {
    // Built at the thread's first use and kept until the thread ends. It is null when ICU can't
    // build the format, which both users of it check.
    thread_local std::unique_ptr<icu::SimpleDateFormat> format = [] {
        UErrorCode status = U_ZERO_ERROR;
        // HTTP dates carry English day and month names whatever the user's language, so the locale
        // is fixed.
        auto made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("EEE, dd MMM yyyy HH:mm:ss zzz"),
                                                            icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) return std::unique_ptr<icu::SimpleDateFormat>();
        // adoptTimeZone takes ownership of the zone, so it must not be deleted here.
        made->adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
        // Lenient parsing would roll 32 January over into February instead of refusing it.
        made->setLenient(false);
        return made;
    }();
    return format.get();
}

// The length is compared first, so that a short body isn't read past its end. The cast is needed
// because char may be signed: the byte 0xFF would then read as -1 and never equal the signature's
// 255.
bool startsWith(std::string_view bytes, std::span<const unsigned char> signature) {
    return bytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin(),
                      [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

bool isPicture(const std::string& bytes) {
    static constexpr unsigned char jpeg[] = {0xFF, 0xD8, 0xFF};
    return TMDBClient::isPNG(bytes) || startsWith(bytes, jpeg);
}

// Whether an answer is the film's or show's asked for: TMDB never answers with another, and details
// of another would be written into the file as this one's.
template <typename T>
std::function<bool(const T&)> hasID(int64_t id) {
    return [id](const T& answer) { return answer.id == id; };
}

// Sleeps in steps of 20 ms, so that a cancel is noticed after about that long and not after the
// whole pause. The steady clock keeps the length right when the system time is changed.
void sleepUnlessCancelled(std::chrono::seconds duration, const CancelCheck& isCancelled) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        if (isCancelled && isCancelled()) throw CancelError();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

TMDBError::TMDBError(Kind kind, int status) : kind_(kind), status_(status) {
    switch (kind) {
        case Kind::http: what_ = fmt::format("TMDB answered with status {}", status); break;
        case Kind::noKey: what_ = "no TMDB key"; break;
        case Kind::badResponse: what_ = "TMDB gave no usable answer"; break;
    }
}

// An exception_ptr can't be looked into directly, so the exception is thrown again and sorted by
// type. Kinds that no branch returns for, a missing key among them, fall out of the handlers and
// end as unreachable, as a null pointer does.
TMDBFailure failureOf(std::exception_ptr failure) {
    if (!failure) return TMDBFailure::unreachable;
    try {
        std::rethrow_exception(failure);
    } catch (const TMDBError& error) {
        if (error.kind() == TMDBError::Kind::http) {
            if (error.status() == 404) return TMDBFailure::notFound;
            // 429 and 503 mean that a later try may work. The other statuses, 401 and 500 among
            // them, count as unreadable.
            return error.status() == 429 || error.status() == 503 ? TMDBFailure::busy : TMDBFailure::unreadable;
        }
        if (error.kind() == TMDBError::Kind::badResponse) return TMDBFailure::unreadable;
    } catch (const DecodingError&) {
        return TMDBFailure::unreadable;
    } catch (const CatalogueError& error) {
        if (error.kind() == CatalogueError::Kind::busy) return TMDBFailure::busy;
        if (error.kind() == CatalogueError::Kind::unreadable) return TMDBFailure::unreadable;
        if (error.kind() == CatalogueError::Kind::notFound) return TMDBFailure::notFound;
    } catch (const HttpError& error) {
        // An answer broken off for its size did come; it just can't be taken in.
        if (error.kind() == HttpError::Kind::tooLarge) return TMDBFailure::unreadable;
    } catch (...) {
    }
    return TMDBFailure::unreachable;
}

// Gives null without a token, so callers must check the pointer before use.
std::shared_ptr<TMDBClient> TMDBClient::make(const std::optional<std::string>& token, bool refresh, Setup setup) {
    if (!token || token->empty()) return nullptr;
    return std::make_shared<TMDBClient>(*token, refresh, std::move(setup));
}

// The API address is read once here, so a later change of the setting reaches only clients made
// after it. cache_ reads the member setup_, because the parameter has been moved from by then;
// setup_ must therefore be declared before cache_ in the class.
TMDBClient::TMDBClient(std::string token, bool refresh, Setup setup)
    : token_(std::move(token)),
      refresh_(refresh),
      setup_(std::move(setup)),
      apiBase_(ServiceAddress::tmdbAPI()),
      cache_(setup_.cacheFolder.value_or(TMDBCache::defaultFolder())) {
    // Answers saved by earlier versions may hold the token: they go once per installation.
    if (!Settings::boolValue(keylessDefault, false)) {
        cache_.removeAll();
        // Set after the removal, so that a run that ends in between empties the cache again next
        // time.
        Settings::set(keylessDefault, true);
    }
}

bool TMDBClient::isPNG(std::string_view bytes) {
    static constexpr unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return startsWith(bytes, png);
}

// Tells get() which saved answers to check for age. "/tv/5" and "/tv/5/season/2" match; "/movie/5"
// and "/tv/5/season/2/episode/1" don't, so their saved answers serve at any age. The query isn't
// looked at, so show(), showFull() and seasons() are treated alike.
bool TMDBClient::isList(std::string_view path) {
    if (path.starts_with("/search/")) return true;
    static const Regex showOrSeason(R"(^/tv/\d+(/season/\d+)?$)");
    return showOrSeason.search(path);
}

std::optional<std::chrono::system_clock::time_point> TMDBClient::parseHTTPDate(const std::string& text) {
    icu::SimpleDateFormat* format = httpDateFormat();
    if (!format) return std::nullopt;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    icu::ParsePosition position(0);
    // UDate counts milliseconds since 1970 as a double, so times pass through a duration of that
    // type in both directions.
    const UDate date = format->parse(input, position);
    // The whole text must be the date; a date followed by anything else is another form.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double, std::milli>(date)));
}

std::string TMDBClient::formatHTTPDate(std::chrono::system_clock::time_point time) {
    icu::SimpleDateFormat* format = httpDateFormat();
    if (!format) return "";
    const UDate date = std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(date, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// An answer whose age can't be told, for want of a readable Date header, counts as stale, so that
// it is asked for again and not kept for ever. A Date later than now gives a negative age and
// counts as fresh, and so does an age of exactly maxAge.
bool TMDBClient::isStale(const std::optional<SavedAnswer>& saved, std::chrono::system_clock::time_point now,
                         double maxAge) {
    if (!saved) return true;
    auto header = findHeader(saved->headers, "Date");
    if (!header) return true;
    auto date = parseHTTPDate(*header);
    if (!date) return true;
    const double age = std::chrono::duration<double>(now - *date).count();
    return age > maxAge;
}

// Names each language once, the user's first: "de" gives "de,en,null" and "en" gives "en,null".
// The word null asks TMDB for pictures without a language.
TMDBClient::Query TMDBClient::imageLang(const std::string& userLanguage) {
    std::vector<std::string> languages;
    for (const std::string& language : {userLanguage, std::string("en"), std::string("null")})
        if (std::find(languages.begin(), languages.end(), language) == languages.end()) languages.push_back(language);
    std::string value;
    for (const auto& language : languages) value += (value.empty() ? "" : ",") + language;
    return {{"include_image_language", value}};
}

TMDBClient::Query TMDBClient::withImageLang(Query query) const {
    // merge() leaves a value that the query already has for the key as it is.
    query.merge(imageLang(setup_.userLanguage ? setup_.userLanguage() : DetailsLoader::userLanguage()));
    return query;
}

std::string TMDBClient::address(const std::string& path, const Query& query) const {
    // The map is ordered by key, so the same lookup always forms the same address and meets the
    // same saved answer.
    std::string url = apiBase_ + path;
    if (!query.empty()) url += "?" + Http::queryString({query.begin(), query.end()});
    return url;
}

// isAsked may be empty, and then whatever decodes is accepted.
template <typename T>
T TMDBClient::get(const std::string& path, const Query& query, const std::function<bool(const T&)>& isAsked) {
    // Saved and fresh bodies are read in the same way, so an answer about another id is refused
    // from either.
    const auto read = [&isAsked](std::string_view body) {
        T value = TMDBRecords::decode<T>(body);
        if (isAsked && !isAsked(value)) throw DecodingError("the answer is about another one than was asked for");
        return value;
    };
    const std::string url = address(path, query);
    // A refreshing client skips the lookup but not the saving: its answers replace the saved ones
    // for later clients.
    bool reload = refresh_;
    if (!reload) {
        std::optional<SavedAnswer> saved = cache_.lookup(url);
        // The stale copy stays in the cache while the list is asked for again. When that request
        // fails, the failure is thrown and the old copy isn't used in its place.
        if (isList(path) && isStale(saved)) reload = true;
        if (!reload && saved) {
            try {
                return read(saved->body);
            } catch (const DecodingError&) {
                // A saved answer that cannot be read would fail every later call: drop it.
                cache_.remove(url);
                // This call still fails; the next one finds no saved answer and goes to the
                // service.
                throw;
            }
        }
    }

    HttpRequest request;
    request.url = url;
    // The token goes into a header and not into the address, because the address is saved with the
    // answer.
    request.headers = {{"Authorization", "Bearer " + token_}, {"accept", "application/json"}};
    request.timeout = std::chrono::seconds(60);
    request.maxBytes = HttpLimits::json;
    request.isCancelled = setup_.isCancelled;

    HttpResponse response = session_.send(request);
    // At most three repeats, so four requests in all. Without a Retry-After the pauses are 1, 2
    // and 3 seconds. A header that asks for 3 seconds is waited out; one that asks for 4 ends the
    // loop at once, with the 429 still in response.
    for (int attempt = 0; response.status == 429 && attempt != 3; ++attempt) {
        // A wait the service asks for is kept; one longer than the client's own pauses is left to
        // the caller, who learns it with the failure.
        const std::chrono::seconds pause = retryAfter(response).value_or(std::chrono::seconds(attempt + 1));
        if (pause > longestRetryPause) break;
        if (setup_.wait)
            setup_.wait(pause);
        else
            sleepUnlessCancelled(pause, setup_.isCancelled);
        // A wait supplied by the setup may return without looking for a cancel, so it is checked
        // before the next request.
        if (setup_.isCancelled && setup_.isCancelled()) throw CancelError();
        response = session_.send(request);
    }
    if (response.status != 200) throw TMDBError::http(response.status, retryAfter(response));
    // Read before it is saved: a body that doesn't decode or fails the check throws here and never
    // reaches the cache.
    T value = read(response.body);
    cache_.store({url, response.status, response.headers, response.body});
    return value;
}

ResultList<TMDBSearchHit> TMDBClient::searchMovie(const std::string& title, std::optional<int> year) {
    Query query{{"query", title}, {"include_adult", "false"}};
    // Without a year the parameter is left out, which makes another address and so a separate
    // saved answer.
    if (year) query["year"] = std::to_string(*year);
    return get<SearchResponse>("/search/movie", query).results;
}

ResultList<TMDBSearchHit> TMDBClient::searchTV(const std::string& name) {
    return get<SearchResponse>("/search/tv", {{"query", name}}).results;
}

TMDBMovie TMDBClient::movie(int64_t id) {
    return get<TMDBMovie>("/movie/" + std::to_string(id), {}, hasID<TMDBMovie>(id));
}

// Credits, release dates and pictures come in one request through append_to_response. The path is
// the one movie() uses, but the query makes the address a different one, so the two are cached
// apart.
TMDBMovieFull TMDBClient::movieFull(int64_t id) {
    return get<TMDBMovieFull>(
        "/movie/" + std::to_string(id),
        withImageLang({{"append_to_response", "credits,release_dates,images"}, {"language", "en-US"}}),
        hasID<TMDBMovieFull>(id));
}

TMDBShow TMDBClient::show(int64_t id) { return get<TMDBShow>("/tv/" + std::to_string(id), {}, hasID<TMDBShow>(id)); }

TMDBShowFull TMDBClient::showFull(int64_t id) {
    return get<TMDBShowFull>("/tv/" + std::to_string(id),
                             withImageLang({{"append_to_response", "content_ratings,images"}, {"language", "en-US"}}),
                             hasID<TMDBShowFull>(id));
}

// The answer is checked by the season's number, which the caller gave, and not by an id of the
// season's own.
TMDBSeason TMDBClient::season(int64_t show, int64_t season) {
    return get<TMDBSeason>(fmt::format("/tv/{}/season/{}", show, season), {},
                           [season](const TMDBSeason& answer) { return answer.season_number == season; });
}

// Fetches seasons as parts appended to the show: 45 numbers take three requests, of 20, 20 and 5,
// and an empty list takes none. The map holds what the answers held, so look a number up before
// relying on it. A failed request throws, and the seasons gathered before it are not returned,
// though their answers are already saved.
std::map<int64_t, TMDBSeason> TMDBClient::seasons(int64_t show, const std::vector<int64_t>& numbers) {
    std::map<int64_t, TMDBSeason> result;
    for (size_t start = 0; start < numbers.size(); start += seasonsPerRequest) {
        const size_t end = std::min(numbers.size(), start + seasonsPerRequest);
        std::string append;
        // No comma comes before the first part of each group: "season/1,season/2".
        for (size_t i = start; i < end; ++i) append += fmt::format("{}season/{}", i == start ? "" : ",", numbers[i]);
        auto bundle = get<TMDBSeasonBundle>("/tv/" + std::to_string(show), {{"append_to_response", append}});
        // An earlier answer wins over a later one for the same season.
        result.merge(bundle.seasons);
    }
    return result;
}

TMDBEpisodeFull TMDBClient::episodeFull(int64_t show, int64_t season, int64_t episode) {
    return get<TMDBEpisodeFull>(fmt::format("/tv/{}/season/{}/episode/{}", show, season, episode),
                                withImageLang({{"append_to_response", "credits,images"}, {"language", "en-US"}}),
                                [season, episode](const TMDBEpisodeFull& answer) {
                                    // The episode number must match. An answer without a season
                                    // number passes that half of the check, since value_or puts
                                    // the asked season in its place.
                                    return answer.episode_number == episode &&
                                           answer.season_number.value_or(season) == season;
                                });
}

std::vector<TMDBImage> TMDBClient::seasonPosters(int64_t show, int64_t season) {
    auto images = get<TMDBSeasonImages>(fmt::format("/tv/{}/season/{}/images", show, season), withImageLang({}));
    // A missing list of posters becomes an empty one, so callers can't tell the two apart.
    return images.posters.value_or(std::vector<TMDBImage>{});
}

// Gives the picture's bytes. A saved picture serves at any age, also in a refreshing client, since
// neither refresh_ nor the Date header is looked at here. The request carries no token.
std::string TMDBClient::imageData(const std::string& path, const std::string& size) {
    auto url = ImageRef::url(path, size);
    // No address could be formed from this path and size, so nothing is sent and the failure is
    // the same as for an unusable answer.
    if (!url) throw TMDBError::badResponse();
    if (auto saved = cache_.lookup(*url)) {
        if (isPicture(saved->body)) return saved->body;
        // Unlike get(), which throws on an unreadable saved answer, this drops it and goes on to
        // download the picture.
        cache_.remove(*url);
    }
    HttpRequest request;
    request.url = *url;
    request.maxBytes = HttpLimits::picture;
    request.isCancelled = setup_.isCancelled;
    HttpResponse response = session_.send(request);
    // A 429 fails at once like other statuses: the pauses and repeats of get() are not made for
    // pictures.
    if (response.status != 200) throw TMDBError::http(response.status);
    // Only a real PNG or JPEG counts as a picture; anything else is a failed download.
    if (!isPicture(response.body)) throw TMDBError::badResponse();
    cache_.store({*url, response.status, response.headers, response.body});
    // The cache has been given the body by now, so it can be moved out. A member of a local object
    // isn't moved on return by itself, and without std::move the whole picture would be copied.
    return std::move(response.body);
}

}  // namespace corvel
