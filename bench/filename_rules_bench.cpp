// Names per second through the file-name rules, over 10,000 varied paths of every shape the rules
// know: episode markers, season folders, compact numbers, dotted release names and plain films.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "identify/filename_rules.h"

namespace {

std::vector<std::filesystem::path> makePaths(size_t count) {
    const std::vector<std::string> titles{"The Office", "Blade Runner", "Frasier", "Station", "Dark Blue Sea",
                                          "Café Society", "12 Angry Men", "Alpha Beta Gamma", "Dune", "Heat"};
    const std::vector<std::string> junk{"1080p.BluRay.x264-YIFY", "720p.WEB-DL.x264", "2160p.UHD.HDR.HEVC",
                                        "DVDRip.XviD", "1080p.WEB-DL.DDP5.1.Atmos.H.264", ""};
    std::mt19937 random(42);
    auto pick = [&](const auto& list) { return list[random() % list.size()]; };
    auto dotted = [](std::string text) {
        for (char& c : text)
            if (c == ' ') c = '.';
        return text;
    };
    std::vector<std::filesystem::path> paths;
    paths.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const std::string title = pick(titles);
        const int season = 1 + static_cast<int>(random() % 9);
        const int episode = 1 + static_cast<int>(random() % 24);
        const int year = 1950 + static_cast<int>(random() % 75);
        std::string path;
        switch (i % 9) {
            case 0: path = fmt::format("/dl/{}.S{:02}E{:02}.{}.mkv", dotted(title), season, episode, pick(junk)); break;
            case 1: path = fmt::format("/dl/{} {}x{:02} Episode Title.mp4", title, season, episode); break;
            case 2: path = fmt::format("/lib/TV/{}/Season {}/{}-{:02} The Client.mp4", title, season, season, episode); break;
            case 3: path = fmt::format("/lib/TV/{}/Season {}/{:02} Pilot Title (1080p HD).m4v", title, season, episode); break;
            case 4: path = fmt::format("/lib/TV/{}/Season {}/{} ep{} final.mp4", title, season, title, episode); break;
            case 5: path = fmt::format("/lib/TV/{}/Season {}/{} - {:02} - The Good Son.m4v", title, season, title, episode); break;
            case 6: path = fmt::format("/dl/{} {}{:02} Iron Sisters.mp4", title, season, episode); break;
            case 7: path = fmt::format("/dl/{}.{}.{}.mkv", dotted(title), year, pick(junk)); break;
            default: path = fmt::format("/lib/Movies/{} ({})/{} ({}).mkv", title, year, title, year); break;
        }
        paths.emplace_back(path);
    }
    return paths;
}

void parseNames(benchmark::State& state) {
    const auto paths = makePaths(10000);
    const corvel::ExistingTags none;
    for (auto _ : state) {
        for (const auto& path : paths) {
            auto result = corvel::FilenameRules::parse(path, none);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(parseNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
