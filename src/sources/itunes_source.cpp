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

// Whether a row of a lookup is of the show or collection looked up by `id`: only a row whose `name`
// is the integer asked for. Any other row is another's, and is passed over as a row of another kind:
// a member that is missing, or of another type (a text, a fraction, a number too large), names none.
bool isOwn(const Json& row, std::string_view name, const std::string& id) {
    const auto named = integerMember(row, name);
    return named && std::to_string(*named) == id;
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

// How the rows of an answer read as the kind of a list: `read` takes each row and says whether it
// could read it, a row of another kind reading as none. A row that can't be read is left out; a list
// with rows none of which read is no answer.
template <typename Read>
ListRead readRows(const ResultList<Json>& rows, Read read) {
    ListRead how = rows.read;
    for (const Json& row : rows)
        if (!read(row)) ++how.leftOut;
    if (!how.isAnswer()) throw CatalogueError(CatalogueError::Kind::unreadable);
    return how;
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
    const HttpResponse response =
        Catalogue::send(*session_, polite_, base + "/" + path + "?" + Http::queryString(items));
    if (response.status == 200) {
        auto object = Catalogue::parseObject(response.body, cut);
        if (!object) throw CatalogueError(CatalogueError::Kind::unreadable);
        polite_.succeeded();
        SourceCache::write(response.body, key);
        return object;
    }
    // The store says 403 when it wants fewer requests.
    const bool slowDown = response.status == 403 || response.status == 429 || response.status == 503;
    if (slowDown || response.status >= 500)
        Catalogue::backOff(polite_, response.status != 500,
                           slowDown ? CatalogueError::Kind::busy : CatalogueError::Kind::unreadable);
    if (response.status == 404) return std::nullopt;
    throw CatalogueError(CatalogueError::Kind::unreadable);
}

ResultList<Json> ITunesSource::results(std::optional<Json> answer) {
    if (!answer) return {};
    const auto found = answer->find("results");
    if (found == answer->end() || !found->is_array()) throw CatalogueError(CatalogueError::Kind::unreadable);
    // The rows are taken out of the answer, never copied. Rows past the first results are left
    // unread, their kind included.
    ResultList<Json> rows;
    rows.read = AnswerJson::eachRow(found->get_ref<Json::array_t&>(), [&rows](Json& row) {
        rows.push_back(std::move(row));
        return true;
    });
    if (!rows.read.isAnswer()) throw CatalogueError(CatalogueError::Kind::unreadable);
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

ResultList<ExtShow> ITunesSource::showsFrom(const ResultList<Json>& rows) {
    ResultList<ExtShow> shows;
    std::vector<int64_t> seen;
    shows.read = readRows(rows, [&](const Json& row) {
        auto artistId = integerMember(row, "artistId");
        auto artistName = line(member(row, "artistName"));
        if (!artistId || !artistName) return false;
        if (std::find(seen.begin(), seen.end(), *artistId) != seen.end()) return true;
        seen.push_back(*artistId);
        shows.push_back(ExtShow{SourceID::itunes, std::to_string(*artistId), *artistName,
                                year(member(row, "releaseDate")),
                                description(member(row, "longDescription")).value_or(""), art(row, 300)});
        return true;
    });
    return shows;
}

ResultList<ExtEpisode> ITunesSource::episodesFrom(const ResultList<Json>& rows, int season,
                                                  const std::string& collection) {
    ResultList<ExtEpisode> episodes;
    bool ownSeen = false;
    // The season's own row comes first; a track of the collection reads by its number and name.
    episodes.read = readRows(rows, [&](const Json& row) {
        const bool own = isOwn(row, "collectionId", collection);
        ownSeen = ownSeen || own;
        auto wrapperType = text(member(row, "wrapperType"));
        if (!wrapperType) return false;
        if (*wrapperType != "track" || !own) return true;
        auto trackNumber = integerMember(row, "trackNumber");
        auto trackName = line(member(row, "trackName"));
        if (!trackNumber || !trackName || *trackNumber < INT_MIN || *trackNumber > INT_MAX) return false;
        episodes.push_back(ExtEpisode{season, static_cast<int>(*trackNumber), *trackName, overviewOf(row), dateOf(row),
                                      minutesOf(row, true)});
        return true;
    });
    // Rows of other collections alone are no answer about this one.
    if (!rows.empty() && !ownSeen) throw CatalogueError(CatalogueError::Kind::unreadable);
    std::stable_sort(episodes.begin(), episodes.end(),
                     [](const ExtEpisode& a, const ExtEpisode& b) { return a.number < b.number; });
    return episodes;
}

ResultList<ExtMovie> ITunesSource::moviesFrom(const ResultList<Json>& rows) {
    ResultList<ExtMovie> movies;
    movies.read = readRows(rows, [&movies](const Json& row) {
        const auto kind = text(member(row, "kind"));
        const auto wrapperType = text(member(row, "wrapperType"));
        if (!kind && !wrapperType) return false;
        if (kind != "feature-movie" && wrapperType != "track") return true;
        auto trackId = integerMember(row, "trackId");
        auto trackName = line(member(row, "trackName"));
        if (!trackId || !trackName) return false;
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
        movies.push_back(std::move(movie));
        return true;
    });
    return movies;
}

ResultList<Json> ITunesSource::rows(const std::string& path, Params params, bool* answerCut) {
    bool cut = false;
    auto answer = fetch(path, std::move(params), &cut);
    ResultList<Json> list = results(std::move(answer));
    list.read.cut = list.read.cut || cut;
    if (answerCut) *answerCut = cut;
    return list;
}

ResultList<ExtShow> ITunesSource::searchShows(const std::string& term) {
    // Both searches are under way together; pacing lets the second leave a second after the first.
    auto seasonsSearch = std::async(std::launch::async, [&] {
        return rows("search", {{"term", term}, {"media", "tvShow"}, {"entity", "tvSeason"}, {"limit", "25"}});
    });
    std::exception_ptr failure;
    const auto rowsOf = [&failure](const std::function<ResultList<Json>()>& search) {
        try {
            return search();
        } catch (const CatalogueError&) {
            failure = std::current_exception();
            return ResultList<Json>{};
        }
    };
    ResultList<Json> episodeRows = rowsOf([&] {
        return rows(
            "search",
            {{"term", term}, {"media", "tvShow"}, {"entity", "tvEpisode"}, {"attribute", "showTerm"}, {"limit", "25"}});
    });
    ResultList<Json> found = rowsOf([&] { return seasonsSearch.get(); });
    for (Json& row : episodeRows) found.push_back(std::move(row));
    found.read += episodeRows.read;
    ResultList<ExtShow> shows = showsFrom(found);
    // A show one search found stands; none found while the other search failed is no answer.
    if (shows.empty() && failure) std::rethrow_exception(failure);
    return shows;
}

ITunesSource::Collections ITunesSource::seasonCollections(const ExtShow& show) {
    {
        std::lock_guard guard(mutex_);
        if (auto it = seasonIDs_.find(show.id); it != seasonIDs_.end()) return it->second;
    }
    Collections collections;
    const ResultList<Json> found = rows("lookup", {{"id", show.id}, {"entity", "tvSeason"}, {"limit", "200"}});
    bool ownSeen = false;
    // The show's own row comes first; a collection's row of the show reads by its id and name.
    collections.read = readRows(found, [&collections, &show, &ownSeen](const Json& row) {
        const bool own = isOwn(row, "artistId", show.id);
        ownSeen = ownSeen || own;
        const Json& wrapperType = member(row, "wrapperType");
        if (!wrapperType.is_null() && !wrapperType.is_string()) return false;
        if (wrapperType.is_string() && wrapperType != "collection") return true;
        if (!own) return true;
        auto collectionId = integerMember(row, "collectionId");
        auto collectionName = text(member(row, "collectionName"));
        if (!collectionId || !collectionName) return false;
        if (auto number = seasonNumber(*collectionName)) collections.ids[*number] = std::to_string(*collectionId);
        return true;
    });
    // Rows of other shows alone are no answer about this one.
    if (!found.empty() && !ownSeen) throw CatalogueError(CatalogueError::Kind::unreadable);
    if (!collections.ids.empty()) {
        std::lock_guard guard(mutex_);
        seasonIDs_[show.id] = collections;
    }
    return collections;
}

std::map<int, int> ITunesSource::seasons(const ExtShow& show) {
    std::map<int, int> counts;
    for (const auto& [number, collection] : seasonCollections(show).ids) counts[number] = 0;
    return counts;
}

std::optional<ExtShowInfo> ITunesSource::showInfo(const ExtShow& show) {
    ExtShowInfo info;
    info.overview = show.overview;
    const auto collections = seasonCollections(show).ids;
    if (collections.empty()) return info;
    const auto& [latest, collection] = *collections.rbegin();
    const auto found = results(fetch("lookup", {{"id", collection}}, &info.cut));
    if (found.empty()) return info;
    const auto own = std::find_if(found.begin(), found.end(),
                                  [&](const Json& row) { return isOwn(row, "collectionId", collection); });
    // Rows of other collections alone are no answer about this one.
    if (own == found.end()) throw CatalogueError(CatalogueError::Kind::unreadable);
    if (auto large = art(*own, 1600)) {
        info.tall = {*large};
        info.seasonTall[latest] = {*large};
    }
    return info;
}

ResultList<ExtEpisode> ITunesSource::episodes(const ExtShow& show, int season) {
    const Collections collections = seasonCollections(show);
    auto it = collections.ids.find(season);
    if (it == collections.ids.end()) {
        // The season may be one of those the list left unread.
        if (collections.read.isPartial())
            throw CatalogueError(CatalogueError::PartList{RowKind::season, collections.read});
        return {};
    }
    return episodesFrom(rows("lookup", {{"id", it->second}, {"entity", "tvEpisode"}}), season, it->second);
}

ResultList<ExtMovie> ITunesSource::searchMovies(const std::string& term) {
    bool cut = false;
    ResultList<ExtMovie> films =
        moviesFrom(rows("search", {{"term", term}, {"media", "movie"}, {"entity", "movie"}, {"limit", "15"}}, &cut));
    // A film's details are its search row, so an answer that held more than was read may lack some.
    for (ExtMovie& film : films) film.cut = cut;
    return films;
}

}  // namespace corvel
