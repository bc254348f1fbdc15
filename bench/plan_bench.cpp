// Times what the background analysis of a Matroska file does for its conversion plan, on a film of
// about 2 GiB (bench_media.h) with three picture-subtitle tracks muxed in by mkvmerge, compressed with
// zlib as mkvmerge does by default: `blockStats`, `findSidecars`, `make` and `applyPGS`, and each
// picture track's `forcedStats` walk against one `blockStats` walk; then `make`, `refresh` and
// `merge` of a plan of 40 tracks. The peak resident size of the walks is measured on the big film and
// on a small one made the same way, to show that it does not grow with the file. Run by hand:
//   corvel_bench_plan [folder] [size in MiB] [rounds]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "convert/mkv_file.h"
#include "convert/pgs_parser.h"
#include "convert/plan_builder.h"

#include "bench_media.h"
#include "bench_pictures.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace corvel;
using bench::median;
using bench::seconds;

// A plan's worth of tracks of every kind: a picture, 24 sound tracks and 15 subtitles.
PlanBuilder::Contents fortyTracks() {
    PlanBuilder::Contents contents;
    contents.duration = 7200.0;
    MKVTrack video;
    video.number = 1;
    video.type = 1;
    video.codecID = "V_MPEG4/ISO/AVC";
    contents.tracks.push_back(video);
    const std::vector<std::string> languages = {"eng", "fre", "ger", "spa", "ita", "jpn"};
    const std::vector<std::pair<std::string, int64_t>> sounds = {
        {"A_TRUEHD", 8}, {"A_AC3", 6}, {"A_AAC", 2}, {"A_DTS", 6}};
    for (int i = 0; i < 24; ++i) {
        MKVTrack sound;
        sound.number = 2 + i;
        sound.type = 2;
        sound.language = languages[static_cast<size_t>(i) % languages.size()];
        sound.codecID = sounds[static_cast<size_t>(i / 6) % sounds.size()].first;
        sound.channels = sounds[static_cast<size_t>(i / 6) % sounds.size()].second;
        sound.sampleRate = 48000;
        sound.isDefault = i == 0;
        if (i % 7 == 3) sound.name = "Commentary";
        contents.tracks.push_back(sound);
    }
    for (int i = 0; i < 15; ++i) {
        MKVTrack sub;
        sub.number = 26 + i;
        sub.type = 17;
        sub.language = languages[static_cast<size_t>(i) % languages.size()];
        sub.codecID = i % 3 == 0 ? "S_HDMV/PGS" : "S_TEXT/UTF8";
        sub.isDefault = false;
        if (i % 5 == 1) sub.name = "Forced";
        contents.tracks.push_back(sub);
    }
    return contents;
}

// Mean seconds of `work` over `count` calls.
double mean(int count, const std::function<void()>& work) {
    return seconds([&] {
               for (int i = 0; i < count; ++i) work();
           }) /
           count;
}

// The walks of the analysis on one film, warm; answers false when the film can't be read.
bool analyse(const fs::path& film, int rounds) {
    const auto mkv = MKVFile::open(film);
    if (!mkv) return false;
    std::vector<MKVTrack> pictures;
    for (const auto& track : mkv->tracks())
        if (track.codecID == "S_HDMV/PGS") pictures.push_back(track);
    fmt::print("\n{}: {:.0f} MiB, {:.0f} s, {} tracks, {} picture-subtitle tracks ({})\n", film.filename().string(),
               static_cast<double>(mkv->size()) / (1 << 20), mkv->durationSeconds().value_or(0),
               mkv->tracks().size(), pictures.size(),
               pictures.empty() || pictures[0].contentEncodings.empty() ? "stored" : "zlib");
    bench::warmCache(film);
    const long before = bench::statusKiB("VmRSS");
    bench::resetPeak();

    PlanBuilder::TrackStats stats;
    std::vector<fs::path> sidecars;
    ConvertPlan plan;
    std::vector<double> statsTimes, sidecarTimes, makeTimes, applyTimes;
    std::vector<std::vector<double>> forcedTimes(pictures.size());
    std::vector<PGSParser::ForcedStats> forced(pictures.size());
    for (int round = 0; round < rounds; ++round) {
        statsTimes.push_back(seconds([&] { stats = mkv->blockStats(); }));
        sidecarTimes.push_back(seconds([&] { sidecars = PlanBuilder::findSidecars(film); }));
        makeTimes.push_back(seconds([&] { plan = PlanBuilder::make(film, *mkv, {"eng"}, sidecars, stats); }));
        for (size_t k = 0; k < pictures.size(); ++k)
            forcedTimes[k].push_back(seconds([&] { forced[k] = PGSParser::forcedStats(*mkv, pictures[k]); }));
        applyTimes.push_back(seconds([&] { PlanBuilder::applyPGS(plan, *mkv, {}); }));
    }
    const long peak = bench::statusKiB("VmHWM");
    const double walk = median(statsTimes);
    fmt::print("blockStats    {:8.3f} s\n", walk);
    fmt::print("findSidecars  {:8.3f} ms ({} files)\n", median(sidecarTimes) * 1e3, sidecars.size());
    fmt::print("make          {:8.3f} ms\n", median(makeTimes) * 1e3);
    for (size_t k = 0; k < pictures.size(); ++k) {
        fmt::print("forcedStats of track {}: {:8.3f} s, {:.2f} of a blockStats walk ({} shown, {} forced)\n",
                   pictures[k].number, median(forcedTimes[k]), median(forcedTimes[k]) / walk, forced[k].events,
                   forced[k].forced);
    }
    fmt::print("applyPGS      {:8.3f} s for {} walks; {} subtitle choices after it\n", median(applyTimes),
               pictures.size(), plan.subs.size());
    fmt::print("resident {} KiB before the walks, peak {} KiB during them (+{} KiB); medians of {}\n", before, peak,
               peak - before, rounds);

    bench::dropCache(film);
    const double coldStats = seconds([&] { stats = mkv->blockStats(); });
    bench::dropCache(film);
    const double coldApply = seconds([&] { PlanBuilder::applyPGS(plan, *mkv, {}); });
    fmt::print("cold cache: blockStats {:.3f} s, applyPGS {:.3f} s\n", coldStats, coldApply);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "corvel-bench-films";
    const uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 2048;
    const int rounds = argc > 3 ? std::max(1, std::stoi(argv[3])) : 3;
    fs::create_directories(folder);
    // Sidecar files, as findSidecars sees them beside a film.
    for (const auto* name : {"corvel-bench-film.en.srt", "corvel-bench-film.fr.forced.srt", "corvel-bench-small.srt"})
        std::ofstream(folder / name) << "1\n00:00:01,000 --> 00:00:02,000\nHello\n";

    fmt::print("making the films in {}\n", folder.string());
    const fs::path small = bench::longFilm(folder, "corvel-bench-small.mkv", 64ull << 20, bench::pictureTracks(folder));
    const fs::path film = bench::longFilm(folder, "corvel-bench-film.mkv", mib << 20, bench::pictureTracks(folder));
    if (!analyse(small, rounds) || !analyse(film, rounds)) {
        std::fprintf(stderr, "a made film can't be read\n");
        return 1;
    }

    const PlanBuilder::Contents contents = fortyTracks();
    const std::vector<std::string> keep = {"eng", "fre"};
    const fs::path source = folder / "forty.mkv";
    const ConvertPlan made = PlanBuilder::make(source, contents, keep, {}, {});
    ConvertPlan touched = made;
    touched.audio[5].keep = !touched.audio[5].keep;
    touched.audio[5].touched = true;
    const int count = 2000;
    const double makeSeconds = mean(count, [&] { PlanBuilder::make(source, contents, keep, {}, {}); });
    const double refreshSeconds = mean(count, [&] {
        ConvertPlan plan = made;
        PlanBuilder::refresh(plan);
    });
    const double mergeSeconds = mean(count, [&] {
        ConvertPlan into = made;
        PlanBuilder::merge(touched, into);
    });
    const double copySeconds = mean(count, [&] { ConvertPlan plan = made; });
    fmt::print("\n40 tracks ({} sound, {} subtitle choices): make {:.1f} µs, refresh {:.1f} µs, merge {:.1f} µs, "
               "together {:.1f} µs (copies of the plan, {:.1f} µs each, taken out)\n",
               made.audio.size(), made.subs.size(), makeSeconds * 1e6, (refreshSeconds - copySeconds) * 1e6,
               (mergeSeconds - copySeconds) * 1e6, (makeSeconds + refreshSeconds + mergeSeconds - 2 * copySeconds) * 1e6,
               copySeconds * 1e6);
    fmt::print("the films stay for further runs in {}\n", folder.string());
    return 0;
}
