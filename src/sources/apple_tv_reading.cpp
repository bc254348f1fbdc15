// Reading the Apple TV catalogue's answers into the catalogue records.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <set>
#include <string_view>

#include "sources/answer_json.h"
#include "sources/apple_tv_source.h"

namespace corvel {

using Catalogue::description;
using Catalogue::line;
using Catalogue::member;
using Catalogue::text;
using Json = AppleTVSource::Json;

namespace {

// The value at `path` in an answer, each step a member of the one before: null when a step is
// missing. An answer with a step that is there but no object can't be read.
const Json& listAt(const Json& answer, std::initializer_list<std::string_view> path) {
    const Json* at = &answer;
    for (std::string_view name : path) {
        if (!at->is_object()) throw CatalogueError(CatalogueError::Kind::unreadable);
        at = &member(*at, name);
        if (at->is_null()) break;
    }
    return *at;
}

// Reads a list of results row by row (AnswerJson::eachRow), `read` saying whether it read a row, and
// says how it was read. A missing list holds no rows; one of another kind, or one none of whose rows
// read, is no answer to go by.
template <typename Read>
ListRead eachRow(const Json& list, Read read) {
    if (list.is_null()) return {};
    if (!list.is_array()) throw CatalogueError(CatalogueError::Kind::unreadable);
    const ListRead how = AnswerJson::eachRow(list, read);
    if (!how.isAnswer()) throw CatalogueError(CatalogueError::Kind::unreadable);
    return how;
}

// A row's title: none when it has one that is no text, and so can't be read.
std::optional<std::string> titleOf(const Json& row) {
    const Json& title = member(row, "title");
    if (title.is_null()) return std::string();
    return line(title);
}

// Names, each as the details take it; an element that is no text is left out, as a missing name is.
std::vector<std::string> lines(const Json& value) {
    std::vector<std::string> texts;
    if (!value.is_array()) return texts;
    for (const Json& element : value)
        if (auto name = line(element)) texts.push_back(std::move(*name));
    return texts;
}

// Whether details read from `content` are of the film or show asked for: one that names another is
// not, and would be written into the file as this one's.
bool isAsked(const Json& content, const std::string& id) {
    const auto named = text(member(content, "id"));
    return !named || *named == id;
}

std::optional<int> smallInteger(const Json& value) {
    auto number = AppleTVSource::integer(value);
    if (!number || *number < INT_MIN || *number > INT_MAX) return std::nullopt;
    return static_cast<int>(*number);
}

// The first genre with a name; an element without one is left out.
std::string firstGenre(const Json& content) {
    const Json& genres = member(content, "genres");
    if (!genres.is_array()) return "";
    for (const Json& genre : genres)
        if (auto name = line(member(genre, "name"))) return *name;
    return "";
}

std::string ratingName(const Json& content) {
    return line(member(member(content, "rating"), "displayName")).value_or("");
}

void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

std::optional<std::string> fill(std::string address, int width, int height) {
    replaceAll(address, "{w}", std::to_string(width));
    replaceAll(address, "{h}", std::to_string(height));
    replaceAll(address, "{c}", "");
    replaceAll(address, "{f}", "jpg");
    return Catalogue::validUrl(std::move(address));
}

bool isWide(double ratio) { return ratio >= 1.6 && ratio <= 2.05; }
bool isTall(double ratio) { return ratio >= 0.5 && ratio <= 0.8; }

// Milliseconds since 1970 as a UTC calendar day; none for a value no calendar can hold.
std::optional<std::chrono::year_month_day> utcDay(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double ms = value.get<double>();
    // About 9,500 years either side of 1970: far beyond any release date, well inside the calendar.
    if (!std::isfinite(ms) || std::fabs(ms) > 3e14) return std::nullopt;
    const auto seconds = std::chrono::seconds(static_cast<int64_t>(std::floor(ms / 1000.0)));
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(seconds))};
}

}  // namespace

std::optional<int64_t> AppleTVSource::integer(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // 2^63 itself does not fit; -2^63 does.
        if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0)
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (!value.is_string()) return std::nullopt;
    const std::string& digits = value.get_ref<const std::string&>();
    size_t start = (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) ? 1 : 0;
    if (start == digits.size()) return std::nullopt;
    for (size_t i = start; i < digits.size(); ++i)
        if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(digits.c_str(), &end, 10);
    if (errno == ERANGE || end != digits.c_str() + digits.size()) return std::nullopt;
    return static_cast<int64_t>(parsed);
}

std::optional<int> AppleTVSource::year(const Json& value) {
    auto day = utcDay(value);
    if (!day) return std::nullopt;
    return static_cast<int>(day->year());
}

std::string AppleTVSource::isoDate(const Json& value) {
    auto day = utcDay(value);
    if (!day) return "";
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day->year()), static_cast<unsigned>(day->month()),
                       static_cast<unsigned>(day->day()));
}

std::optional<std::string> AppleTVSource::listPicture(const Json& set) {
    if (!set.is_object()) return std::nullopt;
    std::optional<std::tuple<int, std::string, std::string>> best;  // rank, member name, template
    for (const auto& [name, entry] : set.items()) {
        auto address = text(member(entry, "url"));
        if (!address) continue;
        const auto width = integer(member(entry, "width"));
        const auto height = integer(member(entry, "height"));
        int rank = 1;
        if (width && height && *width >= 1 && *height >= 1) {
            const double ratio = static_cast<double>(*width) / static_cast<double>(*height);
            rank = isWide(ratio) ? 2 : (isTall(ratio) ? 0 : 1);
        }
        std::tuple<int, std::string, std::string> candidate{rank, name, *address};
        if (!best || std::tie(std::get<0>(candidate), std::get<1>(candidate)) < std::tie(std::get<0>(*best), std::get<1>(*best)))
            best = std::move(candidate);
    }
    if (!best) return std::nullopt;
    return fill(std::get<2>(*best), 300, 450);
}

AppleTVSource::Pictures AppleTVSource::pictures(const Json& set) {
    Pictures result;
    if (!set.is_object()) return result;
    std::map<std::string, const Json*> ordered;
    for (const auto& [name, entry] : set.items()) ordered.emplace(name, &entry);
    for (const auto& [name, entry] : ordered) {
        auto address = text(member(*entry, "url"));
        const auto width = integer(member(*entry, "width"));
        const auto height = integer(member(*entry, "height"));
        if (!address || !width || !height || *width < 1 || *height < 1) continue;
        const double ratio = static_cast<double>(*width) / static_cast<double>(*height);
        if (isWide(ratio)) {
            if (auto url = fill(*address, 1920, 1080)) result.wide.push_back(*url);
        } else if (isTall(ratio)) {
            if (auto url = fill(*address, 1600, 2400)) result.tall.push_back(*url);
        }
    }
    return result;
}

AppleTVSource::SearchResult AppleTVSource::parseSearch(const Json& answer) {
    SearchResult result;
    std::set<std::string> seen;
    // An item is read when it says what it is and its title is a text.
    const auto readItem = [&](const Json& item) {
        auto itemId = text(member(item, "id"));
        auto type = text(member(item, "type"));
        auto title = titleOf(item);
        if (!itemId || !type || !title) return false;
        if (!seen.insert(*type + *itemId).second) return true;
        const auto poster = listPicture(member(item, "images"));
        const auto released = year(member(item, "releaseDate"));
        if (*type == "Show") {
            result.shows.push_back(ExtShow{SourceID::appleTV, *itemId, *title, released, "", poster});
        } else if (*type == "Movie") {
            ExtMovie movie;
            movie.source = SourceID::appleTV;
            movie.id = *itemId;
            movie.title = *title;
            movie.year = released;
            movie.poster = poster;
            result.movies.push_back(std::move(movie));
        }
        return true;
    };
    // However the results are shelved, an answer gives its first results only. A shelf without
    // items holds none; one whose items are no list, or none of whose items read, is left out.
    ListRead items;
    const ListRead shelves = eachRow(listAt(answer, {"data", "canvas", "shelves"}), [&](const Json& shelf) {
        const Json& list = member(shelf, "items");
        if (list.is_null()) return true;
        if (!list.is_array()) return false;
        if (items.rows == AnswerJson::maxResults) {
            items.cut = items.cut || !list.empty();
            return true;
        }
        const ListRead shelfItems = AnswerJson::eachRow(list, readItem, AnswerJson::maxResults - items.rows);
        items += shelfItems;
        return shelfItems.isAnswer();
    });
    // The items of a shelf left out are missing from the list as well.
    items += ListRead{shelves.leftOut, shelves.leftOut, shelves.cut};
    result.shows.read = items;
    result.movies.read = items;
    return result;
}

std::optional<ExtShowInfo> AppleTVSource::parseShowInfo(const Json& answer, const std::string& id) {
    const Json& data = member(answer, "data");
    const Json& content = member(data, "content");
    if (!content.is_object() || !isAsked(content, id)) return std::nullopt;
    ExtShowInfo info;
    info.overview = description(member(content, "description")).value_or("");
    info.genre = firstGenre(content);
    info.rating = ratingName(content);
    info.date = isoDate(member(content, "releaseDate"));
    info.cast = lines(member(member(content, "rolesSummary"), "cast"));
    auto [wide, tall] = pictures(member(content, "images"));
    info.wide = std::move(wide);
    info.tall = std::move(tall);
    const Json& seasons = member(data, "seasons");
    if (seasons.is_object()) {
        for (const auto& [name, season] : seasons.items()) {
            if (!season.is_object()) continue;
            auto number = smallInteger(member(season, "seasonNumber"));
            if (!number) continue;
            auto seasonTall = pictures(member(season, "images")).tall;
            if (!seasonTall.empty()) info.seasonTall[*number] = std::move(seasonTall);
        }
    }
    return info;
}

AppleTVSource::Seasons AppleTVSource::parseSeasonSummaries(const Json& answer) {
    Seasons seasons;
    seasons.read = eachRow(listAt(answer, {"data", "seasonSummaries"}), [&seasons](const Json& summary) {
        auto number = smallInteger(member(summary, "seasonNumber"));
        auto count = smallInteger(member(summary, "episodeCount"));
        if (!number || !count) return false;
        seasons.counts[*number] = *count;
        return true;
    });
    return seasons;
}

ResultList<ExtEpisode> AppleTVSource::parseEpisodes(const Json& answer) {
    ResultList<ExtEpisode> episodes;
    episodes.read = eachRow(listAt(answer, {"data", "episodes"}), [&episodes](const Json& element) {
        auto season = smallInteger(member(element, "seasonNumber"));
        auto number = smallInteger(member(element, "episodeNumber"));
        auto title = titleOf(element);
        if (!season || !number || !title) return false;
        ExtEpisode episode;
        episode.season = *season;
        episode.number = *number;
        episode.title = std::move(*title);
        episode.overview = description(member(element, "description")).value_or("");
        episode.date = isoDate(member(element, "releaseDate"));
        if (auto seconds = integer(member(element, "duration")))
            episode.minutes = static_cast<int>(std::clamp<int64_t>(Catalogue::roundedMinutes(static_cast<double>(*seconds)), 1, INT_MAX));
        episodes.push_back(std::move(episode));
        return true;
    });
    return episodes;
}

std::optional<ExtMovie> AppleTVSource::parseMovie(const Json& answer, const std::string& movieId) {
    const Json& content = member(member(answer, "data"), "content");
    if (!content.is_object() || !isAsked(content, movieId)) return std::nullopt;
    ExtMovie movie;
    movie.source = SourceID::appleTV;
    movie.id = movieId;
    movie.title = line(member(content, "title")).value_or("");
    movie.year = year(member(content, "releaseDate"));
    movie.overview = description(member(content, "description")).value_or("");
    if (auto seconds = integer(member(content, "duration")))
        movie.minutes = static_cast<int>(std::clamp<int64_t>(Catalogue::roundedMinutes(static_cast<double>(*seconds)), INT_MIN, INT_MAX));
    auto [wide, tall] = pictures(member(content, "images"));
    if (!tall.empty()) movie.poster = tall.front();
    movie.wide = std::move(wide);
    movie.tall = std::move(tall);
    const Json& roles = member(content, "rolesSummary");
    movie.cast = lines(member(roles, "cast"));
    movie.directors = lines(member(roles, "directors"));
    movie.genre = firstGenre(content);
    movie.rating = ratingName(content);
    movie.date = isoDate(member(content, "releaseDate"));
    return movie;
}

namespace {

// Deeper than any real configuration answer; keeps a hostile answer from exhausting the stack.
constexpr int maxSearchDepth = 64;

std::optional<std::string> findAt(const Json& value, const std::string& name, int depth) {
    if (depth > maxSearchDepth) return std::nullopt;
    if (value.is_object()) {
        auto it = value.find(name);
        if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
        for (const auto& [childName, child] : value.items())
            if (auto found = findAt(child, name, depth + 1)) return found;
        return std::nullopt;
    }
    if (value.is_array())
        for (const Json& element : value)
            if (auto found = findAt(element, name, depth + 1)) return found;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> AppleTVSource::find(const Json& value, const std::string& name) {
    return findAt(value, name, 0);
}

int AppleTVSource::offset(int season, const std::map<int, int>& counts) {
    int64_t sum = 0;
    for (const auto& [number, count] : counts)
        if (number < season) sum += count;
    return static_cast<int>(std::clamp<int64_t>(sum, INT_MIN, INT_MAX));
}

}  // namespace corvel
