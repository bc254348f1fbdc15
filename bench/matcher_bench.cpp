// Files per second through a whole scan: 2,000 empty files with realistic names in show, season
// and film folders, walked, read, resolved against a fake TMDB on 127.0.0.1 and grouped. The probe
// answers with made-up running times (the files are empty); everything else is the real matcher.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "identify/ai_guesser.h"
#include "matching/matcher.h"
#include "sources/service_address.h"
#include "sources/tmdb_client.h"

#include "../tests/support/fake_server.cpp"

namespace {

namespace fs = std::filesystem;
using corvel::test::FakeReply;
using corvel::test::FakeRequest;
using nlohmann::json;

const std::vector<std::string> firstWords{"Amber", "Silent", "Northern", "Broken", "Golden", "Hidden", "Iron", "Crimson",
                                          "Paper", "Winter"};
const std::vector<std::string> secondWords{"Harbor", "Station", "Orchard", "Lantern", "Frontier", "Garden", "Signal",
                                           "Meridian", "Tide", "Archive"};

int filmYear(size_t index) { return 1960 + static_cast<int>(index % 60); }

struct Library {
    std::vector<std::string> shows;
    std::vector<std::string> films;
    size_t files = 0;
};

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file) std::fclose(file);
}

// 24 shows of 3 seasons of 20 episodes (1,440 files), then 560 films (76 titles on several shelves),
// a third of them with dotted release names.
Library makeLibrary(const fs::path& root) {
    Library library;
    for (const auto& first : firstWords)
        for (const auto& second : secondWords) {
            const std::string title = first + " " + second;
            if (library.shows.size() < 24)
                library.shows.push_back(title);
            else
                library.films.push_back(title);
        }
    for (const auto& show : library.shows)
        for (int season = 1; season <= 3; ++season)
            for (int episode = 1; episode <= 20; ++episode, ++library.files)
                touch(root / "TV" / show / fmt::format("Season {}", season) /
                      fmt::format("{} - S{:02}E{:02}.mkv", show, season, episode));
    for (size_t i = 0; library.files < 2000; ++i, ++library.files) {
        const std::string& title = library.films[i % library.films.size()];
        const int year = filmYear(i % library.films.size());
        std::string name = fmt::format("{} ({}).mkv", title, year);
        if (i % 3 == 0) {
            name = fmt::format("{}.{}.1080p.BluRay.x264-GRP.mkv", title, year);
            for (char& c : name)
                if (c == ' ') c = '.';
        }
        // The same film on several shelves, as copies of a collection lie.
        touch(root / "Films" / fmt::format("Shelf {}", i / library.films.size() + 1) / name);
    }
    return library;
}

// An answer dated now, as TMDB dates its answers: undated lists count as stale and are asked again.
FakeReply dated(const json& body) {
    FakeReply reply = FakeReply::json(body.dump());
    reply.headers.emplace_back("Date", corvel::TMDBClient::formatHTTPDate(std::chrono::system_clock::now()));
    return reply;
}

// TMDB for the library: every show and film is found under its own title, every season holds 20
// episodes of 45 minutes, every film runs 110 minutes.
void serve(corvel::test::FakeServer& server, const Library& library) {
    std::map<std::string, int64_t> showIDs, filmIDs;
    for (size_t i = 0; i < library.shows.size(); ++i) showIDs[library.shows[i]] = 1000 + static_cast<int64_t>(i);
    for (size_t i = 0; i < library.films.size(); ++i) filmIDs[library.films[i]] = 5000 + static_cast<int64_t>(i);
    std::map<int64_t, std::string> filmTitles;
    for (const auto& [title, id] : filmIDs) filmTitles[id] = title;
    auto releaseDate = [](int64_t id) { return fmt::format("{}-06-01", filmYear(static_cast<size_t>(id - 5000))); };

    server.on("/3/search/tv", [showIDs](const FakeRequest& request) {
        json results = json::array();
        const std::string query = request.param("query").value_or("");
        if (auto found = showIDs.find(query); found != showIDs.end())
            results.push_back({{"id", found->second}, {"name", query}, {"first_air_date", "2001-01-01"},
                               {"popularity", 5.0}});
        return dated(json{{"results", results}});
    });
    server.on("/3/search/movie", [filmIDs, releaseDate](const FakeRequest& request) {
        json results = json::array();
        const std::string query = request.param("query").value_or("");
        if (auto found = filmIDs.find(query); found != filmIDs.end())
            results.push_back({{"id", found->second}, {"title", query}, {"release_date", releaseDate(found->second)},
                               {"popularity", 9.0}});
        return dated(json{{"results", results}});
    });
    server.fallback([filmTitles, releaseDate](const FakeRequest& request) {
        long long id = 0;
        int season = 0;
        if (std::sscanf(request.path.c_str(), "/3/tv/%lld/season/%d", &id, &season) == 2) {
            json episodes = json::array();
            for (int n = 1; n <= 20; ++n)
                episodes.push_back({{"episode_number", n}, {"name", fmt::format("Chapter {}", n)}, {"runtime", 45}});
            return dated(json{{"season_number", season}, {"episodes", episodes}});
        }
        if (std::sscanf(request.path.c_str(), "/3/movie/%lld", &id) == 1 && filmTitles.count(id))
            return dated(json{{"id", id}, {"title", filmTitles.at(id)}, {"release_date", releaseDate(id)}, {"runtime", 110}});
        return FakeReply::withStatus(404);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Settings and caches go to a throw-away home, never the user's.
    char pattern[] = "/tmp/corvel-matcher-bench-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    for (const auto& [name, sub] : std::vector<std::pair<const char*, const char*>>{
             {"HOME", "home"}, {"XDG_CACHE_HOME", "home/.cache"}, {"XDG_CONFIG_HOME", "home/.config"},
             {"XDG_DATA_HOME", "home/.local/share"}}) {
        fs::create_directories(root / sub);
        setenv(name, (root / sub).c_str(), 1);
    }
    corvel::ProcessEnv::capture(argc, argv);
    corvel::AIGuesser::forceUnavailable = true;

    const Library library = makeLibrary(root / "Library");
    corvel::test::FakeServer server;
    serve(server, library);
    corvel::Settings::set(corvel::ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
    corvel::Settings::set(corvel::ServiceAddress::tmdbImagesKey, server.baseUrl() + "/t/p/");
    corvel::Settings::set("tmdbCacheKeyless", true);

    for (int round = 1; round <= 3; ++round) {
        // A fresh cache each round, so every round asks TMDB as a first scan would.
        corvel::TMDBClient::Setup setup;
        setup.cacheFolder = root / fmt::format("cache{}", round);
        setup.wait = [](std::chrono::seconds) {};
        corvel::Matcher::Options options;
        options.order = std::vector<corvel::SourceID>{corvel::SourceID::tmdb};
        corvel::Matcher matcher(corvel::TMDBClient::make(std::string("bench-token"), false, setup), options);
        corvel::ScanSteps steps = matcher.steps();
        steps.probe = [](const fs::path& url) {
            corvel::ScannedFile file;
            file.url = url;
            file.size = 1'000'000'000;
            file.duration = (url.string().find("/TV/") != std::string::npos ? 45 : 110) * 60.0;
            return file;
        };
        server.clearLog();
        const auto started = std::chrono::steady_clock::now();
        const auto items = corvel::ScanPipeline::run(steps, {root / "Library"}, {});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        size_t files = 0, matched = 0;
        for (const auto& item : items)
            for (const auto& file : item.files) {
                ++files;
                if (file.match) ++matched;
            }
        std::map<std::string, int> kinds;
        for (const auto& request : server.requests()) {
            const std::string& path = request.path;
            ++kinds[path.rfind("/3/search/", 0) == 0 ? path : path.find("/season/") != std::string::npos ? "seasons"
                                                                                                        : "films"];
        }
        std::string breakdown;
        for (const auto& [kind, count] : kinds) breakdown += fmt::format("{}{} {}", breakdown.empty() ? "" : ", ", kind, count);
        std::printf("%s\n", fmt::format("round {}: {} files ({} matched) into {} items in {:.2f} s: {:.0f} files/s, "
                                        "{} requests to TMDB ({})",
                                        round, files, matched, items.size(), seconds, files / seconds,
                                        server.requestCount(), breakdown)
                                .c_str());
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
