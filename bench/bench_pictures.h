// Picture-subtitle tracks for the benchmarks' long films: ".sup" streams written with the tests' PGS
// writer, which mkvmerge then muxes (compressing them with zlib, its default).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// The PGS writer builds its segments with the MP4 writer's byte helpers.
#include "../tests/support/mp4_builder.cpp"
#include "../tests/support/pgs_builder.cpp"
#include "bench_media.h"

namespace corvel::bench {

namespace pgs = corvel::test::pgs;

// `count` subtitles, one every 3 s from 1 s on, each shown for 2 s near the bottom of a 1080p picture:
// picture `picture(i)`, forced when `forced(i)`.
inline std::vector<pgs::DisplaySet> subtitleSets(int count, const std::function<pgs::Picture(int)>& picture,
                                                 const std::function<bool(int)>& forced) {
    std::vector<pgs::DisplaySet> sets;
    for (int i = 0; i < count; ++i) {
        pgs::DisplaySet show;
        show.timeMs = 1000 + i * 3000LL;
        show.number = static_cast<uint16_t>(2 * i);
        show.palette = {pgs::black(0), pgs::white(1)};
        show.palette[0].alpha = 0;
        show.objects = {{0, picture(i), 1}};
        show.shown = {{0, 460, 960, forced(i)}};
        sets.push_back(show);
        pgs::DisplaySet clear;
        clear.timeMs = show.timeMs + 2000;
        clear.number = static_cast<uint16_t>(2 * i + 1);
        clear.epochStart = false;
        sets.push_back(clear);
    }
    return sets;
}

// A ".sup" stream of subtitles over a film of `filmSeconds`, eight 1000 × 80 pictures in turn.
inline void writeSup(const std::filesystem::path& path, double filmSeconds, const std::function<bool(int)>& forced) {
    std::vector<pgs::Picture> pictures;
    for (uint8_t k = 0; k < 8; ++k) pictures.push_back(pgs::strokes(1000, 80, k));
    const int count = std::max(0, static_cast<int>((filmSeconds - 3.0) / 3.0));
    const std::string stream =
        pgs::sup(subtitleSets(count, [&](int i) { return pictures[static_cast<size_t>(i) % pictures.size()]; }, forced));
    std::ofstream(path, std::ios::binary).write(stream.data(), static_cast<std::streamsize>(stream.size()));
}

// Three picture tracks: every subtitle forced, every tenth, none.
inline FilmExtras pictureTracks(const std::filesystem::path& folder) {
    return [folder](double filmSeconds) {
        std::vector<std::filesystem::path> paths = {folder / "corvel-bench-all.sup", folder / "corvel-bench-tenth.sup",
                                       folder / "corvel-bench-none.sup"};
        writeSup(paths[0], filmSeconds, [](int) { return true; });
        writeSup(paths[1], filmSeconds, [](int i) { return i % 10 == 0; });
        writeSup(paths[2], filmSeconds, [](int) { return false; });
        return paths;
    };
}

}  // namespace corvel::bench
