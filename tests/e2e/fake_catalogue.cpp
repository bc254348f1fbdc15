// A stand-in for the TMDB API and its image host on 127.0.0.1, for running the corvel program end to
// end without the internet. It answers from a catalogue file (shows with their seasons, films),
// serves the pictures found in a folder, answers 404 to anything else, prints its address on the
// first line of standard output and appends every request target to a log file. A show that carries
// an "itunesId" or an "appleTVId" is also listed by the iTunes Store's search and lookup and by the
// Apple TV search and episode list, with the seasons and episodes of its TMDB entry; their film
// searches find nothing. Given a settings
// file, it points Corvel's TMDB, TMDB image, iTunes and Apple TV addresses at itself there, keeping
// the file's other settings. It runs until SIGTERM or SIGINT.
//
// While the file CORVEL_FAKE_FAILING names exists, each of its lines "STATUS PATH" has a details
// request for PATH (a TMDB request with "append_to_response") answered with STATUS, so that a walk
// through the window can see a load fail and, once the line is gone, succeed.
//
//   corvel_fake_catalogue CATALOGUE.json IMAGE_FOLDER LOG_FILE [SETTINGS_FILE]
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "support/fake_server.h"

namespace {

using corvel::test::FakeReply;
using corvel::test::FakeRequest;
using nlohmann::json;
namespace fs = std::filesystem;

// Works byte by byte, so it folds plain ASCII letters. Both sides of a name comparison in search()
// and listed() pass through it.
std::string lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char holding a UTF-8 byte can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Empty pieces are dropped, so leading, doubled and trailing slashes don't matter: "/3/tv/7/"
// gives "3", "tv", "7". The routing in answer() therefore goes by the number of pieces, and no
// piece it reads is ever empty.
std::vector<std::string> pieces(const std::string& path) {
    std::vector<std::string> parts;
    std::stringstream stream(path);
    for (std::string part; std::getline(stream, part, '/');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// Accepts digits alone: an empty text, a sign or a space gives nullopt. Callers turn that into a
// 404, an empty result or a 400, so an id that isn't a number needs no check of its own.
std::optional<int64_t> number(const std::string& text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
    return std::stoll(text);
}

// "YYYY-MM-DD" as milliseconds since 1970 (UTC), as Apple TV gives its dates.
std::optional<int64_t> millis(const std::string& date) {
    int y = 0;
    unsigned m = 0, d = 0;
    // All three numbers must be read. An empty text, which callers pass for a missing date, fails
    // here, and they then leave "releaseDate" out of the item.
    if (std::sscanf(date.c_str(), "%d-%u-%u", &y, &m, &d) != 3) return std::nullopt;
    // sys_days counts whole days from 1970-01-01, so "1970-01-02" is one day and comes out as
    // 86400000.
    const std::chrono::sys_days day{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
    return std::chrono::duration_cast<std::chrono::milliseconds>(day.time_since_epoch()).count();
}

// Request handlers share one Catalogue without a lock. That holds because answer() and all it
// calls are const or static, and the members are set before the address is made known. A method
// that changed data_ while requests run would need a mutex.
class Catalogue {
public:
    // The parentheses around the moved json matter: with braces, nlohmann::json may take the value
    // as a one-element list and wrap the catalogue in an array.
    Catalogue(json data, fs::path images) : data_(std::move(data)), images_(std::move(images)) {}

    // The fake's own address, for the picture addresses in the iTunes and Apple TV answers; set
    // before the address is printed, so before any request.
    void at(std::string address) { address_ = std::move(address); }

    // Routes on the number of pieces first and their text second, so no index goes past the end.
    // The order of the tests also separates the services: iTunes has the bare "/search" and
    // "/lookup", Apple TV has "/uts/v3", and what remains must start with "3" to be a TMDB
    // request.
    FakeReply answer(const FakeRequest& request) const {
        const auto parts = pieces(request.path);
        // In "/t/p/w500/a.jpg" the third piece is the picture's size. It is ignored, so any size
        // gets the same file.
        if (parts.size() == 4 && parts[0] == "t" && parts[1] == "p") return image(parts[3]);
        if (parts.size() == 1 && parts[0] == "search") return itunesSearch(request);
        if (parts.size() == 1 && parts[0] == "lookup") return itunesLookup(request);
        if (parts.size() >= 3 && parts[0] == "uts" && parts[1] == "v3") return appleTV(parts, request);
        // The empty test must come first, since "/" has no parts[0] to look at.
        if (parts.empty() || parts[0] != "3") return FakeReply::withStatus(404);
        if (parts.size() == 3 && parts[1] == "search") return search(parts[2], request.param("query").value_or(""));
        // An id that isn't a number goes on as nullopt, which find() answers with null and film()
        // with 404.
        if (parts.size() >= 3 && parts[1] == "movie") return film(number(parts[2]), parts.size());
        if (parts.size() >= 3 && parts[1] == "tv") return show(parts, request.param("append_to_response").value_or(""));
        return FakeReply::withStatus(404);
    }

private:
    FakeReply search(const std::string& kind, const std::string& query) const {
        const bool shows = kind == "tv";
        // An unknown kind is a 404, while a known kind without hits is a normal answer with an
        // empty list.
        if (!shows && kind != "movie") return FakeReply::withStatus(404);
        json results = json::array();
        const std::string wanted = lower(query);
        // data_ is const here, and operator[] on a const json requires the key to exist. The
        // catalogue must therefore have "shows" and "films", even if empty; optional keys are read
        // with contains() or value() instead.
        for (const json& entry : data_[shows ? "shows" : "films"]) {
            const std::string name = lower(entry[shows ? "name" : "title"].get<std::string>());
            // A match may go either way: "example" finds "Example Show", and so does "example show
            // 2010", because it holds the name. The empty query is refused first, since every name
            // contains the empty text and the whole list would match.
            if (wanted.empty() || (name.find(wanted) == std::string::npos && wanted.find(name) == std::string::npos))
                continue;
            // Popularity is the same for all hits, so it can't rank them; they stay in catalogue
            // order.
            json hit = {{"id", entry["id"]}, {"popularity", 10.0}};
            // Shows use "name" and "first_air_date", films "title" and "release_date". Copying
            // just the keys that are present serves both kinds and keeps seasons and cast out of
            // the search results.
            for (const char* key : {"name", "title", "first_air_date", "release_date", "poster_path", "overview"})
                if (entry.contains(key)) hit[key] = entry[key];
            results.push_back(hit);
        }
        return FakeReply::json(json{{"page", 1}, {"results", results}, {"total_results", results.size()}}.dump());
    }

    // The pointer leads into data_, so it stays good as long as the Catalogue does. Null means no
    // id or no such entry; if two entries share an id, the first one wins.
    const json* find(const char* list, std::optional<int64_t> id) const {
        if (!id) return nullptr;
        for (const json& entry : data_[list])
            if (entry["id"] == *id) return &entry;
        return nullptr;
    }

    FakeReply film(std::optional<int64_t> id, size_t parts) const {
        const json* entry = find("films", id);
        // The count covers "3", "movie" and the id, so a longer path such as "/3/movie/5/images"
        // is a 404 even for a known film.
        if (!entry || parts != 3) return FakeReply::withStatus(404);
        return FakeReply::json(entry->dump());
    }

    // A show, with any "season/N" of the appended list; a season, its pictures, or an episode.
    FakeReply show(const std::vector<std::string>& parts, const std::string& append) const {
        const json* entry = find("shows", number(parts[2]));
        if (!entry) return FakeReply::withStatus(404);
        // The seasons are an object keyed by the season's number as text, such as "1", which lets
        // a piece of the path serve directly as the key.
        const json& seasons = (*entry)["seasons"];
        if (parts.size() == 3) {
            // A copy, because the answer is altered below and the catalogue entry is shared by all
            // requests.
            json answer = *entry;
            // The details answer carries no full season list; the seasons asked for come back
            // under their own "season/N" keys.
            answer.erase("seasons");
            // A show may list fewer seasons than it says it has.
            answer["number_of_seasons"] = entry->value("number_of_seasons", seasons.size());
            // With "credits,season/1,season/9" the first item is skipped, "season/1" is added if
            // the catalogue has it, and an unknown season 9 adds no key at all, not even a null
            // one.
            std::stringstream list(append);
            for (std::string item; std::getline(list, item, ',');) {
                if (!item.starts_with("season/")) continue;
                // substr(7) cuts off "season/" and leaves the key. contains() has to come before
                // the lookup, because seasons is const and a missing key may not be read.
                if (seasons.contains(item.substr(7))) answer[item] = seasonOnly(seasons[item.substr(7)]);
            }
            return FakeReply::json(answer.dump());
        }
        // At least four pieces are certain here, so parts[3] may be read; the size test must stand
        // before parts[4].
        if (parts[3] != "season" || parts.size() < 5 || !seasons.contains(parts[4])) return FakeReply::withStatus(404);
        const json& season = seasons[parts[4]];
        if (parts.size() == 5) return FakeReply::json(seasonOnly(season).dump());
        if (parts.size() == 6 && parts[5] == "images")
            return FakeReply::json(json{{"posters", season.value("posters", json::array())}}.dump());
        if (parts.size() == 7 && parts[5] == "episode") {
            for (const json& episode : season["episodes"]) {
                // The numbers are compared as text, so "5" finds episode 5 and "05" doesn't.
                if (std::to_string(episode["episode_number"].get<int64_t>()) != parts[6]) continue;
                json answer = episode;
                // Episodes in the catalogue needn't repeat their season's number; it is filled in
                // here from the season.
                answer["season_number"] = season["season_number"];
                // An episode with a "still_path" gets exactly one still, and one without gets an
                // empty list. The explicit json::array keeps a single element from being read as
                // an object.
                answer["images"] = {
                    {"stills",
                     episode.contains("still_path")
                         ? json::array({{{"file_path", episode["still_path"]}, {"width", 1280}, {"height", 720}}})
                         : json::array()}};
                // The cast is the show's, so all its episodes have the same one.
                answer["credits"] = {{"cast", entry->value("cast", json::array())},
                                     {"crew", json::array()},
                                     {"guest_stars", json::array()}};
                return FakeReply::json(answer.dump());
            }
        }
        return FakeReply::withStatus(404);
    }

    // The shows carrying `key` whose name holds the query or is held by it.
    std::vector<const json*> listed(const char* key, const std::string& query) const {
        // Holds pointers into data_ instead of copies, since an entry includes all its seasons and
        // episodes.
        std::vector<const json*> found;
        const std::string wanted = lower(query);
        for (const json& entry : data_["shows"]) {
            const std::string name = lower(entry["name"].get<std::string>());
            // Carrying the key is what puts a show on a service, so a show with just an "itunesId"
            // can't be found through Apple TV. The name rule is the one in search().
            if (!entry.contains(key) || wanted.empty() ||
                (name.find(wanted) == std::string::npos && wanted.find(name) == std::string::npos))
                continue;
            found.push_back(&entry);
        }
        return found;
    }

    // The address leads back to this server, where answer() hands it to image(). A "poster_path"
    // needs its leading slash, as nothing is put between it and the size. A show without one gets
    // "/none.jpg", a 404 unless the folder holds that name.
    std::string poster(const json& entry) const {
        return address_ + "/t/p/w500" + entry.value("poster_path", std::string("/none.jpg"));
    }

    // The rows must be a json array even when there are none. Callers start from json::array(),
    // because a default json is null and would be written as such.
    static FakeReply itunesRows(const json& rows) {
        return FakeReply::json(json{{"resultCount", rows.size()}, {"results", rows}}.dump());
    }

    // A season's collection number: the show's number, then the season's in three digits.
    static int64_t collectionId(const json& show, int64_t season) {
        // For "itunesId" 42, season 3 is 42003. Season numbers must stay below 1000, or they would
        // run into the numbers of the next show. itunesLookup() finds a season again by computing
        // the same number.
        return show["itunesId"].get<int64_t>() * 1000 + season;
    }

    // Also the base of an episode's row, so a key added here turns up in episodes too unless
    // itunesEpisode() overwrites or erases it.
    json itunesSeason(const json& show, const json& season) const {
        const int64_t number = season["season_number"].get<int64_t>();
        return {{"wrapperType", "collection"},
                {"collectionType", "TV Season"},
                {"artistId", show["itunesId"]},
                {"artistName", show["name"]},
                {"collectionId", collectionId(show, number)},
                {"collectionName", show["name"].get<std::string>() + ", Season " + std::to_string(number)},
                {"releaseDate", show.value("first_air_date", std::string()) + "T08:00:00Z"},
                {"longDescription", show.value("overview", std::string())},
                {"artworkUrl100", poster(show)}};
    }

    json itunesEpisode(const json& show, const json& season, const json& episode) const {
        // Starts from the season's row to inherit the show and collection keys, then replaces what
        // differs for an episode.
        json row = itunesSeason(show, season);
        row["wrapperType"] = "track";
        row["kind"] = "tv-episode";
        // Just the season rows have a collection type; left in, it would mark the episode as a
        // season too.
        row.erase("collectionType");
        // Built on the season's number, still in the row: episode 5 of collection 42003 is
        // 42003005. Episode numbers must stay below 1000 for the same reason as the seasons'.
        row["trackId"] = row["collectionId"].get<int64_t>() * 1000 + episode["episode_number"].get<int64_t>();
        row["trackNumber"] = episode["episode_number"];
        row["trackName"] = episode["name"];
        row["releaseDate"] = episode.value("air_date", std::string()) + "T07:00:00Z";
        row["longDescription"] = episode.value("overview", std::string());
        // "runtime" is in minutes and the answer in milliseconds, so 45 becomes 2700000. A missing
        // runtime gives 0.
        row["trackTimeMillis"] = episode.value("runtime", 0) * 60'000;
        return row;
    }

    FakeReply itunesSearch(const FakeRequest& request) const {
        const std::string entity = request.param("entity").value_or("");
        json rows = json::array();
        // Any other entity, such as one for films, gets a valid answer with no rows and not an
        // error.
        if (entity != "tvSeason" && entity != "tvEpisode") return itunesRows(rows);
        // items() walks the season keys in text order, so season "10" comes before "2". The rows
        // here and in itunesLookup() aren't sorted by number.
        for (const json* show : listed("itunesId", request.param("term").value_or("")))
            for (const auto& [name, season] : (*show)["seasons"].items()) {
                if (entity == "tvSeason")
                    rows.push_back(itunesSeason(*show, season));
                else
                    for (const json& episode : season["episodes"])
                        rows.push_back(itunesEpisode(*show, season, episode));
            }
        return itunesRows(rows);
    }

    // A show's id with "tvSeason": the show and its seasons; a season's id: the season, with its
    // episodes for "tvEpisode".
    FakeReply itunesLookup(const FakeRequest& request) const {
        const auto id = number(request.param("id").value_or(""));
        const std::string entity = request.param("entity").value_or("");
        json rows = json::array();
        // An id may name a show or one of its seasons, and nothing in the request says which, so
        // all shows are searched for both.
        for (const json& show : data_["shows"]) {
            // This also skips everything when the id isn't a number, which is what allows *id to
            // be read below; the answer then has no rows.
            if (!show.contains("itunesId") || !id) continue;
            if (show["itunesId"] == *id) {
                // The artist row comes first, ahead of the seasons. Without "tvSeason" it is the
                // only row for the show.
                rows.push_back({{"wrapperType", "artist"},
                                {"artistType", "TV Show"},
                                {"artistId", *id},
                                {"artistName", show["name"]}});
                if (entity == "tvSeason")
                    for (const auto& [name, season] : show["seasons"].items())
                        rows.push_back(itunesSeason(show, season));
            }
            for (const auto& [name, season] : show["seasons"].items()) {
                // Recomputes the number given out by itunesSeason(), so 42003 leads back to season
                // 3 of show 42.
                if (collectionId(show, season["season_number"].get<int64_t>()) != *id) continue;
                // The season's own row precedes its episodes, and it is the whole result unless
                // "tvEpisode" was asked for.
                rows.push_back(itunesSeason(show, season));
                if (entity == "tvEpisode")
                    for (const json& episode : season["episodes"]) rows.push_back(itunesEpisode(show, season, episode));
            }
        }
        return itunesRows(rows);
    }

    FakeReply appleTV(const std::vector<std::string>& parts, const FakeRequest& request) const {
        // The key and platform are given out here, but no request is checked for carrying them.
        if (parts.size() == 3 && parts[2] == "configurations")
            return FakeReply::json(
                json{{"data",
                      {{"applicationProps", {{"requiredParamsMap", {{"Default", {{"utsk", "made-up-e2e-key"}}}}}}},
                       {"userProps", {{"platform", json::array({{{"pfm", "appletv"}}})}}}}}}
                    .dump());
        if (parts.size() == 3 && parts[2] == "search") {
            json items = json::array();
            for (const json* show : listed("appleTVId", request.param("searchTerm").value_or(""))) {
                json item = {{"id", (*show)["appleTVId"]},
                             {"type", "Show"},
                             {"title", (*show)["name"]},
                             {"images", {{"posterArt", {{"url", poster(*show)}, {"width", 500}, {"height", 750}}}}}};
                // A show with no readable first air date is still listed, just without the key.
                if (auto released = millis(show->value("first_air_date", std::string())))
                    item["releaseDate"] = *released;
                items.push_back(item);
            }
            // All hits go on a single shelf, which is there with an empty list when nothing
            // matches.
            return FakeReply::json(json{
                {"data", {{"canvas", {{"shelves", json::array({{{"id", "uts.col.search.SH"}, {"items", items}}})}}}}}}
                                       .dump());
        }
        // The comparison reads a missing "appleTVId" as empty text. That can't match, because
        // pieces() never yields an empty piece. An unknown show falls through to the 404.
        if (parts.size() == 5 && parts[2] == "shows" && parts[4] == "episodes")
            for (const json& show : data_["shows"])
                if (show.value("appleTVId", std::string()) == parts[3]) return appleTVEpisodes(show, request);
        return FakeReply::withStatus(404);
    }

    // Every episode of every season in season order, read as "START:COUNT"; the season counts
    // with "includeSeasonSummary".
    static FakeReply appleTVEpisodes(const json& show, const FakeRequest& request) {
        std::vector<const json*> seasons;
        for (const auto& [name, season] : show["seasons"].items()) seasons.push_back(&season);
        // Needed because the keys come in text order, "10" before "2". The positions in the token
        // count through this order, so it has to follow the season numbers.
        std::sort(seasons.begin(), seasons.end(),
                  [](const json* a, const json* b) { return (*a)["season_number"] < (*b)["season_number"]; });
        // The parameter is optional, and a missing one is unequal to "true". A request for the
        // summary is answered before the token is read, so it needs none.
        if (request.param("includeSeasonSummary") == "true") {
            json summaries = json::array();
            for (const json* season : seasons)
                summaries.push_back(
                    {{"seasonNumber", (*season)["season_number"]}, {"episodeCount", (*season)["episodes"].size()}});
            return FakeReply::json(json{{"data", {{"seasonSummaries", summaries}}}}.dump());
        }
        // One flat list across the seasons: if season 1 has ten episodes, "10:5" starts at the
        // first episode of season 2.
        json all = json::array();
        for (const json* season : seasons)
            for (const json& episode : (*season)["episodes"]) {
                // The duration is in seconds here, not milliseconds as for iTunes: 45 minutes
                // become 2700.
                json item = {{"seasonNumber", (*season)["season_number"]},
                             {"episodeNumber", episode["episode_number"]},
                             {"title", episode["name"]},
                             {"description", episode.value("overview", std::string())},
                             {"duration", episode.value("runtime", 0) * 60}};
                if (auto released = millis(episode.value("air_date", std::string()))) item["releaseDate"] = *released;
                all.push_back(item);
            }
        const std::string token = request.param("nextToken").value_or("");
        const auto colon = token.find(':');
        const auto start = number(token.substr(0, colon));
        // A token without a colon has no count, even if its text is a number, and a missing token
        // has no start either. Both end in the 400 below.
        const auto count = colon == std::string::npos ? std::nullopt : number(token.substr(colon + 1));
        if (!start || !count) return FakeReply::withStatus(400);
        json page = json::array();
        // The end of the list cuts a page short: with twelve episodes "10:5" gives the last two,
        // and a start past the end gives an empty page, not an error.
        for (int64_t i = *start; i < *start + *count && i < static_cast<int64_t>(all.size()); ++i)
            page.push_back(all[i]);
        return FakeReply::json(json{{"data", {{"episodes", page}}}}.dump());
    }

    // Takes the season by value, so the erase works on a copy and leaves the posters in the
    // catalogue for the "images" request. Erasing a missing key does nothing.
    static json seasonOnly(json season) {
        season.erase("posters");
        return season;
    }

    FakeReply image(const std::string& name) const {
        // Binary mode keeps the picture's bytes unchanged on any platform.
        std::ifstream in(images_ / name, std::ios::binary);
        if (name.find("..") != std::string::npos || !in) return FakeReply::withStatus(404);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // The type is fixed and doesn't follow the file's extension.
        return FakeReply{.body = bytes.str(), .contentType = "image/jpeg"};
    }

    json data_;
    fs::path images_;
    // Empty until at() is called. poster() would then give addresses without a host.
    std::string address_;
};

void pointSettingsAt(const fs::path& file, const std::string& address) {
    json settings = json::object();
    // With exceptions turned off, a file that isn't valid JSON gives a discarded value. That is no
    // object, so the next line starts afresh, as it does for a missing file.
    if (std::ifstream in(file); in) settings = json::parse(in, nullptr, false);
    if (!settings.is_object()) settings = json::object();
    // The paths must agree with the routing in answer(): "/3" for TMDB and "/t/p/" for its
    // pictures, while iTunes and Apple TV get the bare address.
    settings["tmdbBaseURL"] = address + "/3";
    settings["tmdbImageBaseURL"] = address + "/t/p/";
    settings["itunesBaseURL"] = address;
    settings["appleTVBaseURL"] = address;
    fs::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is fully written
    // when the function returns.
    std::ofstream(file) << settings.dump();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: corvel_fake_catalogue CATALOGUE.json IMAGE_FOLDER LOG_FILE [SETTINGS_FILE]\n");
        return 2;
    }
    std::ifstream file(argv[1]);
    // A file that can't be opened reads as empty input, which is also discarded, so the one check
    // below covers both a missing and a broken catalogue.
    const json data = json::parse(file, nullptr, false);
    if (data.is_discarded()) {
        std::fprintf(stderr, "corvel_fake_catalogue: cannot read %s\n", argv[1]);
        return 2;
    }
    // The signals are taken by sigwait below, never by the server's threads.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Has to come before the server is made: a new thread inherits the signal mask of the thread
    // that starts it. Otherwise a signal could reach a server thread and end the process without
    // the orderly stop.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    Catalogue catalogue(data, argv[2]);
    // Appending keeps the lines of earlier runs, so a caller that wants only this run's requests
    // must start with a fresh file.
    std::ofstream log(argv[3], std::ios::app);
    std::mutex logMutex;
    // Declared after the catalogue, the log and the mutex because the handler refers to them:
    // locals are destroyed in reverse order, so the server goes first.
    corvel::test::FakeServer server;
    const char* failing = std::getenv("CORVEL_FAKE_FAILING");
    server.fallback([&](const FakeRequest& request) {
        {
            // The inner block frees the lock before the answer is built. The line is flushed
            // before the reply, so a client that has its answer will find the request in the log.
            std::lock_guard lock(logMutex);
            log << request.target << '\n' << std::flush;
        }
        if (failing && request.param("append_to_response")) {
            // Opened anew for each such request, which is how lines added or removed while the
            // program runs take effect. The variable itself is read once, at the start.
            std::ifstream lines(failing);
            int status = 0;
            // Reading stops at the first line that doesn't begin with a number. The path is
            // compared without its query, so "503 /3/tv/7" fails the details of show 7 whatever
            // else is appended. The first matching line decides.
            for (std::string path; lines >> status >> path;)
                if (path == request.path) return FakeReply::withStatus(status);
        }
        return catalogue.answer(request);
    });
    catalogue.at(server.baseUrl());
    // Written before the address is printed, so a script that waits for that line can start Corvel
    // at once with the new settings.
    if (argc == 5) pointSettingsAt(argv[4], server.baseUrl());
    // endl flushes, which matters when the output is a pipe and the reader is waiting for this
    // line.
    std::cout << server.baseUrl() << std::endl;

    int signal = 0;
    // The main thread sleeps here while the server answers. sigwait takes a pending signal from
    // the blocked set, so one that arrived during the start isn't lost.
    sigwait(&stop, &signal);
    server.stop();
    return 0;
}
