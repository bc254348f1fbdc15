#include "sources/itunes_source.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <future>

#include "foundation/http_client.h"
#include "foundation/text.h"
#include "sources/answer_json.h"
#include "sources/region.h"
#include "sources/service_address.h"
#include "sources/source_cache.h"

namespace corvel {

using Catalogue::description;
using Catalogue::line;
using Catalogue::member;
using Catalogue::text;
using Json = ITunesSource::Json;

namespace {

constexpr double itunesGap = 1.0;

std::optional<int64_t> integerMember(const Json& row, std::string_view name) {
    const Json& value = member(row, name);
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_unsigned() && value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
        return static_cast<int64_t>(value.get<uint64_t>());
    return std::nullopt;
}

std::optional<int> parseDecimal(std::string_view digits) {
    size_t start = (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) ? 1 : 0;
    if (start == digits.size()) return std::nullopt;
    int64_t value = 0;
    for (size_t i = start; i < digits.size(); ++i) {
        if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
        value = value * 10 + (digits[i] - '0');
        if (value > INT_MAX) return std::nullopt;
    }
    return static_cast<int>(digits[0] == '-' ? -value : value);
}

std::string overviewOf(const Json& row) {
    if (auto text = description(member(row, "longDescription"))) return *text;
    return description(member(row, "shortDescription")).value_or("");
}

std::string dateOf(const Json& row) {
    auto released = line(member(row, "releaseDate"));
    return released ? Text::graphemePrefix(*released, 10) : "";
}

std::optional<int> minutesOf(const Json& row, bool atLeastOne) {
    auto millis = integerMember(row, "trackTimeMillis");
    if (!millis) return std::nullopt;
    int64_t minutes = Catalogue::roundedMinutes(static_cast<double>(*millis) / 1000.0);
    if (atLeastOne) minutes = std::max<int64_t>(minutes, 1);
    return static_cast<int>(std::clamp<int64_t>(minutes, INT_MIN, INT_MAX));
}

}  // namespace

ITunesSource::ITunesSource() : ITunesSource(Options{}) {}

ITunesSource::ITunesSource(Options options)
    : baseUrl_(std::move(options.baseUrl)),
      session_(options.session ? std::move(options.session)
                               : std::shared_ptr<HttpSession>(&Http::shared(), [](HttpSession*) {})),
      polite_(itunesGap, options.now, options.sleep),
      now_(Catalogue::clockOr(std::move(options.now))) {}

ITunesSource::~ITunesSource() = default;

ITunesSource& ITunesSource::shared() {
    static ITunesSource instance;
    return instance;
}

void ITunesSource::forgetRemembered() {
    std::lock_guard guard(mutex_);
    seasonIDs_.clear();
}

std::string ITunesSource::cacheKey(const std::string& path, const Params& params) {
    return "itunes|" + path + "|" + Catalogue::keyQuery(params);
}

std::optional<Json> ITunesSource::fetch(const std::string& path, Params params, bool* cut) {
    params["country"] = Region::country();
    const std::string key = cacheKey(path, params);

    // A saved answer is used even during a back-off, and costs no turn.
    if (auto saved = SourceCache::read(key, now_()))
        if (auto object = Catalogue::parseObject(*saved, cut)) return object;
    Catalogue::refuseDuringBackOff(polite_);

    std::vector<std::pair<std::string, std::string>> items(params.begin(), params.end());
    const std::string base = baseUrl_ ? *baseUrl_ : ServiceAddress::itunes();
    const auto sent = Catalogue::send(*session_, polite_, base + "/" + path + "?" + Http::queryString(items));
    if (!sent) throw CatalogueError(CatalogueError::Kind::unreachable);
    const HttpResponse& response = *sent;
    if (response.status == 200) {
        auto object = Catalogue::parseObject(response.body, cut);
        if (!object) throw CatalogueError(CatalogueError::Kind::unreadable);
        polite_.succeeded();
        SourceCache::write(response.body, key);
        return object;
    }
    // The store says 403 when it wants fewer requests.
    const bool slowDown = response.status == 403 || response.status == 429 || response.status == 503;
    if (slowDown || response.status >= 500) polite_.failed(response.status != 500);
    if (response.status == 404) return std::nullopt;
    throw CatalogueError(slowDown ? CatalogueError::Kind::busy : CatalogueError::Kind::unreadable);
}

std::vector<Json> ITunesSource::results(std::optional<Json> answer) {
    if (!answer) return {};
    const auto found = answer->find("results");
    if (found == answer->end() || !found->is_array()) throw CatalogueError(CatalogueError::Kind::unreadable);
    // The rows are taken out of the answer, never copied. Rows past the first results are left
    // unread, their kind included.
    std::vector<Json> rows;
    const bool readable = AnswerJson::eachRow(found->get_ref<Json::array_t&>(), [&rows](Json& row) {
        rows.push_back(std::move(row));
        return true;
    });
    if (!readable) throw CatalogueError(CatalogueError::Kind::unreadable);
    return rows;
}

std::optional<int> ITunesSource::year(const Json& value) {
    auto released = text(value);
    if (!released || released->empty()) return std::nullopt;
    return parseDecimal(Text::graphemePrefix(*released, 4));
}

std::optional<std::string> ITunesSource::art(const Json& row, int size) {
    const Json& value = row.contains("artworkUrl100") ? member(row, "artworkUrl100") : member(row, "artworkUrl60");
    auto address = text(value);
    if (!address) return std::nullopt;
    static const Regex sizePart("\\d+x\\d+(bb|sr|ss)?\\.(jpg|png)");
    const std::string resized = std::to_string(size) + "x" + std::to_string(size) + "bb.jpg";
    return Catalogue::validUrl(sizePart.replaceAll(*address, resized));
}

std::optional<int> ITunesSource::seasonNumber(const std::string& name) {
    static const Regex season("Season (\\d+)\\s*$");
    auto match = season.firstMatch(name);
    if (!match) return std::nullopt;
    const std::string found = *match->group(0);
    // "Season " is seven ASCII characters.
    return parseDecimal(Text::trimSpaces(std::string_view(found).substr(7)));
}

std::vector<ExtShow> ITunesSource::showsFrom(const std::vector<Json>& rows) {
    std::vector<ExtShow> result;
    std::vector<int64_t> seen;
    for (const Json& row : rows) {
        auto artistId = integerMember(row, "artistId");
        auto artistName = line(member(row, "artistName"));
        if (!artistId || !artistName) continue;
        if (std::find(seen.begin(), seen.end(), *artistId) != seen.end()) continue;
        seen.push_back(*artistId);
        result.push_back(ExtShow{SourceID::itunes, std::to_string(*artistId), *artistName,
                                 year(member(row, "releaseDate")),
                                 description(member(row, "longDescription")).value_or(""), art(row, 300)});
    }
    return result;
}

std::vector<ExtEpisode> ITunesSource::episodesFrom(const std::vector<Json>& rows, int season) {
    std::vector<ExtEpisode> result;
    for (const Json& row : rows) {
        auto trackNumber = integerMember(row, "trackNumber");
        auto trackName = line(member(row, "trackName"));
        if (text(member(row, "wrapperType")) != "track" || !trackNumber || !trackName) continue;
        if (*trackNumber < INT_MIN || *trackNumber > INT_MAX) continue;
        result.push_back(ExtEpisode{season, static_cast<int>(*trackNumber), *trackName, overviewOf(row), dateOf(row),
                                    minutesOf(row, true)});
    }
    std::stable_sort(result.begin(), result.end(), [](const ExtEpisode& a, const ExtEpisode& b) { return a.number < b.number; });
    return result;
}

std::vector<ExtMovie> ITunesSource::moviesFrom(const std::vector<Json>& rows) {
    std::vector<ExtMovie> result;
    for (const Json& row : rows) {
        const bool accepted = text(member(row, "kind")) == "feature-movie" || text(member(row, "wrapperType")) == "track";
        auto trackId = integerMember(row, "trackId");
        auto trackName = line(member(row, "trackName"));
        if (!accepted || !trackId || !trackName) continue;
        ExtMovie movie;
        movie.source = SourceID::itunes;
        movie.id = std::to_string(*trackId);
        movie.title = *trackName;
        movie.year = year(member(row, "releaseDate"));
        movie.overview = overviewOf(row);
        movie.minutes = minutesOf(row, false);
        movie.poster = art(row, 300);
        if (auto large = art(row, 1600)) movie.tall = {*large};
        if (auto director = line(member(row, "artistName"))) movie.directors = {*director};
        movie.genre = line(member(row, "primaryGenreName")).value_or("");
        movie.rating = line(member(row, "contentAdvisoryRating")).value_or("");
        movie.date = dateOf(row);
        result.push_back(std::move(movie));
    }
    return result;
}

std::vector<ExtShow> ITunesSource::searchShows(const std::string& term) {
    // Both searches are under way together; pacing lets the second leave a second after the first.
    auto seasonsSearch = std::async(std::launch::async, [&] {
        return results(fetch("search", {{"term", term}, {"media", "tvShow"}, {"entity", "tvSeason"}, {"limit", "25"}}));
    });
    std::exception_ptr failure;
    const auto rowsOf = [&failure](const std::function<std::vector<Json>()>& search) {
        try {
            return search();
        } catch (const CatalogueError&) {
            failure = std::current_exception();
            return std::vector<Json>{};
        }
    };
    std::vector<Json> episodeRows = rowsOf([&] {
        return results(fetch("search", {{"term", term},
                                        {"media", "tvShow"},
                                        {"entity", "tvEpisode"},
                                        {"attribute", "showTerm"},
                                        {"limit", "25"}}));
    });
    std::vector<Json> rows = rowsOf([&] { return seasonsSearch.get(); });
    for (Json& row : episodeRows) rows.push_back(std::move(row));
    std::vector<ExtShow> shows = showsFrom(rows);
    // A show one search found stands; none found while the other search failed is no answer.
    if (shows.empty() && failure) std::rethrow_exception(failure);
    return shows;
}

std::map<int, std::string> ITunesSource::seasonCollections(const ExtShow& show) {
    {
        std::lock_guard guard(mutex_);
        if (auto it = seasonIDs_.find(show.id); it != seasonIDs_.end()) return it->second;
    }
    auto answer = fetch("lookup", {{"id", show.id}, {"entity", "tvSeason"}, {"limit", "200"}});
    if (!answer) return {};
    std::map<int, std::string> collections;
    for (const Json& row : results(std::move(answer))) {
        auto collectionId = integerMember(row, "collectionId");
        auto collectionName = text(member(row, "collectionName"));
        if (!collectionId || !collectionName) continue;
        if (auto number = seasonNumber(*collectionName)) collections[*number] = std::to_string(*collectionId);
    }
    if (!collections.empty()) {
        std::lock_guard guard(mutex_);
        seasonIDs_[show.id] = collections;
    }
    return collections;
}

std::map<int, int> ITunesSource::seasons(const ExtShow& show) {
    std::map<int, int> counts;
    for (const auto& [number, collection] : seasonCollections(show)) counts[number] = 0;
    return counts;
}

std::optional<ExtShowInfo> ITunesSource::showInfo(const ExtShow& show) {
    ExtShowInfo info;
    info.overview = show.overview;
    const auto collections = seasonCollections(show);
    if (collections.empty()) return info;
    const auto& [latest, collection] = *collections.rbegin();
    const auto rows = results(fetch("lookup", {{"id", collection}}, &info.cut));
    if (rows.empty()) return info;
    if (auto large = art(rows.front(), 1600)) {
        info.tall = {*large};
        info.seasonTall[latest] = {*large};
    }
    return info;
}

std::vector<ExtEpisode> ITunesSource::episodes(const ExtShow& show, int season) {
    const auto collections = seasonCollections(show);
    auto it = collections.find(season);
    if (it == collections.end()) return {};
    auto answer = fetch("lookup", {{"id", it->second}, {"entity", "tvEpisode"}});
    if (!answer) return {};
    return episodesFrom(results(std::move(answer)), season);
}

std::vector<ExtMovie> ITunesSource::searchMovies(const std::string& term) {
    bool cut = false;
    auto answer = fetch("search", {{"term", term}, {"media", "movie"}, {"entity", "movie"}, {"limit", "15"}}, &cut);
    if (!answer) return {};
    // A film's details are its search row, so an answer that held more than was read may lack some.
    std::vector<ExtMovie> films = moviesFrom(results(std::move(answer)));
    for (ExtMovie& film : films) film.cut = cut;
    return films;
}

}  // namespace corvel
