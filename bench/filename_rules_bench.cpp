// Names per second through the file-name rules, over 10,000 varied paths of every shape the rules
// know: episode markers, season folders, compact numbers, dotted release names and plain films.
// Before timing it prints a digest of every reading, so that a faster build can be shown to read
// every name exactly as before.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/sha256.h"
#include "identify/filename_rules.h"

namespace {

// Builds a fixed list of paths and reads it through FilenameRules::parse twice: once to hash the
// readings, then repeatedly against the clock. makePaths seeds its own generator on each call, so
// the digest and the timed loop see the same paths without sharing state. main prints the digest
// before the benchmark library starts. Changing a title, a pattern or the order of the random
// draws changes the digest, so figures from before and after such a change can't be compared.
std::vector<std::filesystem::path> makePaths(size_t count) {
    const std::vector<std::string> titles{"The Office", "Blade Runner", "Frasier", "Station", "Dark Blue Sea",
                                          "Café Society", "12 Angry Men", "Alpha Beta Gamma", "Dune", "Heat"};
    const std::vector<std::string> junk{"1080p.BluRay.x264-YIFY", "720p.WEB-DL.x264", "2160p.UHD.HDR.HEVC",
                                        "DVDRip.XviD", "1080p.WEB-DL.DDP5.1.Atmos.H.264", ""};
    std::mt19937 random(42);
    // Uses the remainder of the raw engine output: the standard fixes the numbers mt19937 yields,
    // but not how uniform_int_distribution maps them.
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
        // Drawn in separate statements because the evaluation order of function arguments is
        // unspecified. The cases below have at most one pick in an argument list, which keeps the
        // sequence of draws fixed.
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
            // Season and episode run together: season 3, episode 7 gives 307.
            case 6: path = fmt::format("/dl/{} {}{:02} Iron Sisters.mp4", title, season, episode); break;
            case 7: path = fmt::format("/dl/{}.{}.{}.mkv", dotted(title), year, pick(junk)); break;
            default: path = fmt::format("/lib/Movies/{} ({})/{} ({}).mkv", title, year, title, year); break;
        }
        paths.emplace_back(path);
    }
    return paths;
}

// Quotes a present value and writes a bare dash for an absent one, so an empty title and a missing
// title hash differently.
std::string optionalText(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "-"; }
std::string optionalNumber(const std::optional<int64_t>& value) { return value ? std::to_string(*value) : "-"; }

// SHA-256 over one line per name with every field of its reading.
std::string readingsDigest(const std::vector<std::filesystem::path>& paths) {
    corvel::Sha256 hash;
    for (const auto& path : paths) {
        const auto parse = corvel::FilenameRules::parse(path, {});
        // A path without a guess keeps just this part, so gaining or losing a guess changes the
        // digest too.
        std::string line = fmt::format("{} messy {} confident {}", path.string(), parse.messy, parse.confident);
        if (const auto& g = parse.guess)
            line += fmt::format(" {} {} {} {} {} {} {} {} {} {} {}", corvel::rawValue(g->kind), optionalText(g->title),
                                optionalNumber(g->year), optionalNumber(g->season), optionalNumber(g->episode),
                                optionalText(g->episodeTitle), corvel::rawValue(g->source), optionalText(g->conflict),
                                g->compact, optionalText(g->movieTitle), optionalNumber(g->movieYear));
        hash.update(line + "\n");
    }
    return corvel::toHex(hash.finish());
}

void parseNames(benchmark::State& state) {
    // Built outside the timed loop, so formatting the paths isn't counted.
    const auto paths = makePaths(10000);
    const corvel::ExistingTags none;
    for (auto _ : state) {
        for (const auto& path : paths) {
            auto result = corvel::FilenameRules::parse(path, none);
            benchmark::DoNotOptimize(result);
        }
    }
    // One iteration reads the whole list, so the rate comes out in names per second, not passes
    // per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(parseNames)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::printf("readings of 10,000 names: sha256 %s\n", readingsDigest(makePaths(10000)).c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
