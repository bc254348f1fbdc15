// The library of the scan benchmarks: 2,000 empty files with realistic names in show, season and
// film folders, and a fake TMDB on 127.0.0.1 that knows every show and film of it.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "identify/ai_guesser.h"
#include "matching/matcher.h"
#include "sources/service_address.h"
#include "sources/tmdb_client.h"
#include "support/fake_server.h"

namespace corvel::bench {

namespace fs = std::filesystem;
using corvel::test::FakeReply;
using corvel::test::FakeRequest;
using nlohmann::json;

inline const std::vector<std::string> firstWords{"Amber",  "Silent", "Northern", "Broken", "Golden",
                                                 "Hidden", "Iron",   "Crimson",  "Paper",  "Winter"};
inline const std::vector<std::string> secondWords{"Harbor", "Station", "Orchard",  "Lantern", "Frontier",
                                                  "Garden", "Signal",  "Meridian", "Tide",    "Archive"};

inline int filmYear(size_t index) { return 1960 + static_cast<int>(index % 60); }

struct Library {
    std::vector<std::string> shows;
    std::vector<std::string> films;
    size_t files = 0;
};

inline void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file) std::fclose(file);
}

// 24 shows of 3 seasons of 20 episodes (1,440 files), then 560 films (76 titles on several shelves),
// a third of them with dotted release names. Every `mkvEvery`-th file is a .mkv, the others .mp4.
inline Library makeLibrary(const fs::path& root, size_t mkvEvery = 1) {
    auto extension = [&](size_t index) { return index % mkvEvery == 0 ? "mkv" : "mp4"; };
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
                      fmt::format("{} - S{:02}E{:02}.{}", show, season, episode, extension(library.files)));
    for (size_t i = 0; library.files < 2000; ++i, ++library.files) {
        const std::string& title = library.films[i % library.films.size()];
        const int year = filmYear(i % library.films.size());
        std::string name = fmt::format("{} ({}).{}", title, year, extension(library.files));
        if (i % 3 == 0) {
            name = fmt::format("{}.{}.1080p.BluRay.x264-GRP.{}", title, year, extension(library.files));
            for (char& c : name)
                if (c == ' ') c = '.';
        }
        // The same film on several shelves, as copies of a collection lie.
        touch(root / "Films" / fmt::format("Shelf {}", i / library.films.size() + 1) / name);
    }
    return library;
}

// An answer dated now, as TMDB dates its answers: undated lists count as stale and are asked again.
inline FakeReply dated(const json& body) {
    FakeReply reply = FakeReply::json(body.dump());
    reply.headers.emplace_back("Date", corvel::TMDBClient::formatHTTPDate(std::chrono::system_clock::now()));
    return reply;
}

// TMDB for the library: every show and film is found under its own title, every season holds 20
// episodes of 45 minutes, every film runs 110 minutes.
inline void serve(corvel::test::FakeServer& server, const Library& library) {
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
            results.push_back(
                {{"id", found->second}, {"name", query}, {"first_air_date", "2001-01-01"}, {"popularity", 5.0}});
        return dated(json{{"results", results}});
    });
    server.on("/3/search/movie", [filmIDs, releaseDate](const FakeRequest& request) {
        json results = json::array();
        const std::string query = request.param("query").value_or("");
        if (auto found = filmIDs.find(query); found != filmIDs.end())
            results.push_back({{"id", found->second},
                               {"title", query},
                               {"release_date", releaseDate(found->second)},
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
            return dated(
                json{{"id", id}, {"title", filmTitles.at(id)}, {"release_date", releaseDate(id)}, {"runtime", 110}});
        return FakeReply::withStatus(404);
    });
}

// A throw-away home for settings and caches, never the user's; the local model is off.
inline fs::path throwAwayHome(const std::string& name, int argc, char** argv) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    const fs::path root = mkdtemp(pattern.data());
    for (const auto& [variable, sub] :
         std::vector<std::pair<const char*, const char*>>{{"HOME", "home"},
                                                          {"XDG_CACHE_HOME", "home/.cache"},
                                                          {"XDG_CONFIG_HOME", "home/.config"},
                                                          {"XDG_DATA_HOME", "home/.local/share"}}) {
        fs::create_directories(root / sub);
        setenv(variable, (root / sub).c_str(), 1);
    }
    ProcessEnv::capture(argc, argv);
    AIGuesser::forceUnavailable = true;
    return root;
}

// The settings that send TMDB requests to the fake.
inline void useFakeTMDB(const test::FakeServer& server) {
    Settings::set(ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
    Settings::set(ServiceAddress::tmdbImagesKey, server.baseUrl() + "/t/p/");
    Settings::set("tmdbCacheKeyless", true);
}

// The real matcher on TMDB alone, with its cache in `cache` and a probe that makes up running times
// (the files are empty).
inline std::vector<LibraryItem> scanLibrary(const fs::path& cache, Matcher::Options options,
                                            const std::vector<fs::path>& roots, const std::set<fs::path>& exclude) {
    TMDBClient::Setup setup;
    setup.cacheFolder = cache;
    setup.wait = [](std::chrono::seconds) {};
    options.order = std::vector<SourceID>{SourceID::tmdb};
    Matcher matcher(TMDBClient::make(std::string("bench-token"), false, setup), std::move(options));
    ScanSteps steps = matcher.steps();
    steps.probe = [](const fs::path& url) {
        ScannedFile file;
        file.url = url;
        file.size = 1'000'000'000;
        file.duration = (url.string().find("/TV/") != std::string::npos ? 45 : 110) * 60.0;
        return file;
    };
    return ScanPipeline::run(steps, roots, exclude);
}

}  // namespace corvel::bench
