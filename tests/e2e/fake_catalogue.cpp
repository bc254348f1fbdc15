// A stand-in for the TMDB API and its image host on 127.0.0.1, for running the corvel program end to
// end without the internet. It answers from a catalogue file (shows with their seasons, films),
// serves the pictures found in a folder, answers 404 to anything else, prints its address on the
// first line of standard output and appends every request target to a log file. Given a settings
// file, it points Corvel's TMDB, TMDB image, iTunes and Apple TV addresses at itself there, keeping
// the file's other settings. It runs until SIGTERM or SIGINT.
//
//   corvel_fake_catalogue CATALOGUE.json IMAGE_FOLDER LOG_FILE [SETTINGS_FILE]
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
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

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::vector<std::string> pieces(const std::string& path) {
    std::vector<std::string> parts;
    std::stringstream stream(path);
    for (std::string part; std::getline(stream, part, '/');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

std::optional<int64_t> number(const std::string& text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
    return std::stoll(text);
}

class Catalogue {
public:
    Catalogue(json data, fs::path images) : data_(std::move(data)), images_(std::move(images)) {}

    FakeReply answer(const FakeRequest& request) const {
        const auto parts = pieces(request.path);
        if (parts.size() == 4 && parts[0] == "t" && parts[1] == "p") return image(parts[3]);
        if (parts.empty() || parts[0] != "3") return FakeReply::withStatus(404);
        if (parts.size() == 3 && parts[1] == "search") return search(parts[2], request.param("query").value_or(""));
        if (parts.size() >= 3 && parts[1] == "movie") return film(number(parts[2]), parts.size());
        if (parts.size() >= 3 && parts[1] == "tv") return show(parts, request.param("append_to_response").value_or(""));
        return FakeReply::withStatus(404);
    }

private:
    FakeReply search(const std::string& kind, const std::string& query) const {
        const bool shows = kind == "tv";
        if (!shows && kind != "movie") return FakeReply::withStatus(404);
        json results = json::array();
        const std::string wanted = lower(query);
        for (const json& entry : data_[shows ? "shows" : "films"]) {
            const std::string name = lower(entry[shows ? "name" : "title"].get<std::string>());
            if (wanted.empty() || (name.find(wanted) == std::string::npos && wanted.find(name) == std::string::npos))
                continue;
            json hit = {{"id", entry["id"]}, {"popularity", 10.0}};
            for (const char* key : {"name", "title", "first_air_date", "release_date", "poster_path", "overview"})
                if (entry.contains(key)) hit[key] = entry[key];
            results.push_back(hit);
        }
        return FakeReply::json(json{{"page", 1}, {"results", results}, {"total_results", results.size()}}.dump());
    }

    const json* find(const char* list, std::optional<int64_t> id) const {
        if (!id) return nullptr;
        for (const json& entry : data_[list])
            if (entry["id"] == *id) return &entry;
        return nullptr;
    }

    FakeReply film(std::optional<int64_t> id, size_t parts) const {
        const json* entry = find("films", id);
        if (!entry || parts != 3) return FakeReply::withStatus(404);
        return FakeReply::json(entry->dump());
    }

    // A show, with any "season/N" of the appended list; a season, its pictures, or an episode.
    FakeReply show(const std::vector<std::string>& parts, const std::string& append) const {
        const json* entry = find("shows", number(parts[2]));
        if (!entry) return FakeReply::withStatus(404);
        const json& seasons = (*entry)["seasons"];
        if (parts.size() == 3) {
            json answer = *entry;
            answer.erase("seasons");
            // A show may list fewer seasons than it says it has.
            answer["number_of_seasons"] = entry->value("number_of_seasons", seasons.size());
            std::stringstream list(append);
            for (std::string item; std::getline(list, item, ',');) {
                if (!item.starts_with("season/")) continue;
                if (seasons.contains(item.substr(7))) answer[item] = seasonOnly(seasons[item.substr(7)]);
            }
            return FakeReply::json(answer.dump());
        }
        if (parts[3] != "season" || parts.size() < 5 || !seasons.contains(parts[4])) return FakeReply::withStatus(404);
        const json& season = seasons[parts[4]];
        if (parts.size() == 5) return FakeReply::json(seasonOnly(season).dump());
        if (parts.size() == 6 && parts[5] == "images")
            return FakeReply::json(json{{"posters", season.value("posters", json::array())}}.dump());
        if (parts.size() == 7 && parts[5] == "episode") {
            for (const json& episode : season["episodes"]) {
                if (std::to_string(episode["episode_number"].get<int64_t>()) != parts[6]) continue;
                json answer = episode;
                answer["season_number"] = season["season_number"];
                answer["images"] = {
                    {"stills",
                     episode.contains("still_path")
                         ? json::array({{{"file_path", episode["still_path"]}, {"width", 1280}, {"height", 720}}})
                         : json::array()}};
                answer["credits"] = {{"cast", entry->value("cast", json::array())},
                                     {"crew", json::array()},
                                     {"guest_stars", json::array()}};
                return FakeReply::json(answer.dump());
            }
        }
        return FakeReply::withStatus(404);
    }

    static json seasonOnly(json season) {
        season.erase("posters");
        return season;
    }

    FakeReply image(const std::string& name) const {
        std::ifstream in(images_ / name, std::ios::binary);
        if (name.find("..") != std::string::npos || !in) return FakeReply::withStatus(404);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return FakeReply{.body = bytes.str(), .contentType = "image/jpeg"};
    }

    json data_;
    fs::path images_;
};

void pointSettingsAt(const fs::path& file, const std::string& address) {
    json settings = json::object();
    if (std::ifstream in(file); in) settings = json::parse(in, nullptr, false);
    if (!settings.is_object()) settings = json::object();
    settings["tmdbBaseURL"] = address + "/3";
    settings["tmdbImageBaseURL"] = address + "/t/p/";
    settings["itunesBaseURL"] = address;
    settings["appleTVBaseURL"] = address;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << settings.dump();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: corvel_fake_catalogue CATALOGUE.json IMAGE_FOLDER LOG_FILE [SETTINGS_FILE]\n");
        return 2;
    }
    std::ifstream file(argv[1]);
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
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    const Catalogue catalogue(data, argv[2]);
    std::ofstream log(argv[3], std::ios::app);
    std::mutex logMutex;
    corvel::test::FakeServer server;
    server.fallback([&](const FakeRequest& request) {
        {
            std::lock_guard lock(logMutex);
            log << request.target << '\n' << std::flush;
        }
        return catalogue.answer(request);
    });
    if (argc == 5) pointSettingsAt(argv[4], server.baseUrl());
    std::cout << server.baseUrl() << std::endl;

    int signal = 0;
    sigwait(&stop, &signal);
    server.stop();
    return 0;
}
