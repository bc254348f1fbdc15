// Times the subtitles step of a conversion on one sidecar file beside a film of 1,000 s, and the most
// memory the process took: the sidecar is read, its cues laid out as the new file shows them and
// written as the SRT file the build takes. The tracks are long or crowded ones:
//   sidecar   100,000 cues of 460 bytes, none overlapping (50 MB)
//   on4000    4,000 cues "Cue NNNN", one begun every 250 ms, all on to the end
//   on8000    the same with 8,000, one every 125 ms: more at once by the end than a sample holds
//   on20000   the same with 20,000, one every 50 ms
//   dense     10,000 cues of 100 bytes, one every 100 ms, each on for 2 s: 20 on at a time
//   staggered 2,000 cues of 100 bytes, one every 500 ms, each on for 325 s: 650 on at a time
//   crowded   100,000 cues of 600 bytes, one every 10 ms, each on for 2 s: 200 on at a time (64 MB)
// The last two make far more text than a track holds, and stop where it would pass its bound.
// The film and the sidecar are made in `folder` on the first run and kept. Each run times one track,
// so that the memory figure is that track's alone.
// Run by hand: corvel_bench_cue_layout TRACK [folder]
#include <fmt/format.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_support.h"
#include "convert/conversion_tracks.h"
#include "convert/subtitle_text.h"
#include "foundation/run_control.h"

namespace {

namespace fs = std::filesystem;
using corvel::Cue;

struct Track {
    int count;
    int64_t stepMs;
    int64_t lastsMs;  // 0: on to the film's end
    size_t bytes;     // of each cue, at least its number
};

const std::map<std::string, Track> tracks{
    {"sidecar", {100'000, 10, 10, 460}},   {"on4000", {4000, 250, 0, 8}},
    {"on8000", {8000, 125, 0, 8}},         {"on20000", {20'000, 50, 0, 9}},
    {"dense", {10'000, 100, 2000, 100}},   {"staggered", {2000, 500, 325'000, 100}},
    {"crowded", {100'000, 10, 2000, 600}},
};

std::string sidecar(const Track& track) {
    std::vector<Cue> cues;
    for (int i = 0; i < track.count; ++i) {
        const int64_t start = int64_t{i} * track.stepMs;
        std::string text = fmt::format("Cue {:04}", i);
        text.resize(std::max(text.size(), track.bytes), '.');
        cues.push_back({start, track.lastsMs > 0 ? start + track.lastsMs : 1'000'000, text});
    }
    return corvel::SubtitleText::writeSRT(cues);
}

}  // namespace

int main(int argc, char** argv) {
    const auto track = argc > 1 ? tracks.find(argv[1]) : tracks.end();
    if (track == tracks.end()) {
        std::fprintf(stderr,
                     "usage: corvel_bench_cue_layout sidecar|on4000|on8000|on20000|dense|staggered|crowded [folder]\n");
        return 2;
    }
    const fs::path dir = fs::absolute(argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "corvel-bench-cues");
    fs::create_directories(dir);
    const fs::path film = dir / "film.mkv";
    if (!fs::exists(film) && !corvel::bench::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                  "color=c=black:s=32x32:r=1:d=1000", "-c:v", "libx264", "-preset",
                                                  "ultrafast", film.string()})) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    const fs::path srt = dir / (track->first + ".srt");
    if (!fs::exists(srt)) std::ofstream(srt, std::ios::binary) << sidecar(track->second);
    const auto mkv = corvel::MKVFile::open(film);
    if (!mkv) {
        std::fprintf(stderr, "cannot open %s\n", film.c_str());
        return 1;
    }
    corvel::ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.subs = {{.id = "side", .sidecar = srt, .kind = 2, .language = "eng", .name = "Sidecar"}};
    const fs::path work = dir / "work";
    fs::remove_all(work);
    corvel::RunControl control;
    corvel::ConversionTracks made;
    const double seconds = corvel::bench::seconds([&] {
        corvel::Converter::prepareSubtitles(
            *mkv, plan, work, control, [](double, const std::string&) {},
            [](const corvel::MKVFile&, const corvel::MKVTrack&, std::string_view, bool, corvel::RunControl&) {
                return std::vector<Cue>{};
            },
            made);
    });
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto written = fs::exists(work / "s1.srt") ? fs::file_size(work / "s1.srt") : 0;
    std::printf("%s: sidecar %.1f MB, laid out and written in %.2f s, %lld samples, SRT %.1f MB, peak memory %.0f MB\n",
                track->first.c_str(), static_cast<double>(fs::file_size(srt)) / 1e6, seconds,
                made.subtitles.empty() ? 0LL : static_cast<long long>(made.subtitles[0].cueCount),
                static_cast<double>(written) / 1e6, static_cast<double>(usage.ru_maxrss) / 1024);
    for (const std::string& note : made.notes) std::printf("  %s\n", note.c_str());
    return 0;
}
