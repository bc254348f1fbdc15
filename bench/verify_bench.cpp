// Times the check of a Matroska conversion (`ConvertVerify::run`) on a film of about 2 GiB
// (bench_media.h, with the picture tracks of bench_pictures.h) whose picture and two sound tracks
// ffmpeg copied into an MP4 (`-c copy`), against ffmpeg reading and digesting every frame of both
// files (`-f framemd5`), pair by pair with the page cache warm and then dropped before each side, and
// reports the check's peak resident size. Run by hand:
//   corvel_bench_verify [folder] [size in MiB] [rounds]
//   corvel_bench_verify --once SOURCE BUILT   (one check, to time the whole process from outside)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "convert/convert_verify.h"
#include "convert/mkv_file.h"
#include "foundation/run_control.h"
#include "tagging/convert_request.h"

#include "bench_media.h"
#include "bench_pictures.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace corvel;
using bench::median;
using bench::seconds;

// The check of a conversion that copied the picture (track 1) and both sound tracks (2 and 3).
ConvertVerify::Report verify(const MKVFile& mkv, const fs::path& built) {
    ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.videoCodec = mkv.tracks().at(0).codecID;
    plan.duration = mkv.durationSeconds();
    const std::vector<ConvertVerify::Expected> expected = {
        {ConvertVerify::Expected::Video{1}, std::nullopt},
        {ConvertVerify::Expected::AudioCopy{2}, std::nullopt},
        {ConvertVerify::Expected::AudioCopy{3}, std::nullopt},
    };
    RunControl control;
    return ConvertVerify::run(mkv, plan, built, expected, control, {});
}

bool framemd5(const fs::path& file) {
    return bench::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0", "-c", "copy", "-f",
                       "framemd5", "-"},
                      true);
}

void print(const ConvertVerify::Report& report) {
    for (const auto& note : report.notes) fmt::print("  note: {}\n", note);
    for (const auto& reason : report.reasons) fmt::print("  REASON: {}\n", reason);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--once") {
        const auto mkv = MKVFile::open(argv[2]);
        if (!mkv) return 1;
        const auto report = verify(*mkv, argv[3]);
        print(report);
        return report.reasons.empty() ? 0 : 1;
    }
    const fs::path folder =
        fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "corvel-bench-films";
    const uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 2048;
    const int rounds = argc > 3 ? std::max(1, std::stoi(argv[3])) : 3;
    fs::create_directories(folder);

    fmt::print("making the film in {}\n", folder.string());
    const fs::path film = bench::longFilm(folder, "corvel-bench-film.mkv", mib << 20, bench::pictureTracks(folder));
    const fs::path built = folder / "corvel-bench-film.mp4";
    if (!fs::exists(built) &&
        !bench::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", film.string(), "-map", "0:v", "-map", "0:a",
                     "-c", "copy", built.string()})) {
        std::fprintf(stderr, "ffmpeg could not copy the film\n");
        return 1;
    }
    const auto mkv = MKVFile::open(film);
    if (!mkv) {
        std::fprintf(stderr, "the made film can't be read\n");
        return 1;
    }
    const auto stats = mkv->blockStats();
    int64_t frames = 0;
    for (const int64_t track : {1, 2, 3}) frames += stats.count(track) ? stats.at(track).count : 0;
    fmt::print("film {:.0f} MiB, copy {:.0f} MiB, {} frames in the three copied tracks\n",
               static_cast<double>(fs::file_size(film)) / (1 << 20), static_cast<double>(fs::file_size(built)) / (1 << 20),
               frames);

    ConvertVerify::Report report;
    long peakGrowth = 0;
    for (const bool cold : {false, true}) {
        std::vector<double> ours, theirs, ratios;
        for (int round = 0; round < rounds; ++round) {
            for (const auto& file : {film, built}) cold ? bench::dropCache(file) : bench::warmCache(file);
            const long before = bench::statusKiB("VmRSS");
            bench::resetPeak();
            ours.push_back(seconds([&] { report = verify(*mkv, built); }));
            peakGrowth = std::max(peakGrowth, bench::statusKiB("VmHWM") - before);
            if (cold)
                for (const auto& file : {film, built}) bench::dropCache(file);
            bool digested = true;
            theirs.push_back(seconds([&] { digested = framemd5(film) && framemd5(built); }));
            if (!digested) std::fprintf(stderr, "ffmpeg -f framemd5 failed\n");
            ratios.push_back(ours.back() / theirs.back());
        }
        fmt::print("{:<5} ConvertVerify::run {:7.3f} s | ffmpeg framemd5 of both {:7.3f} s | ratio {:.3f} (median of {})\n",
                   cold ? "cold" : "warm", median(ours), median(theirs), median(ratios), rounds);
    }
    print(report);
    // Per compared track: 16 bytes per Matroska frame and 24 per sample, and one buffer of 1 MiB or
    // the largest sample.
    fmt::print("peak resident growth during a check: {} KiB; the bound for {} frames: {} KiB plus the buffer\n",
               peakGrowth, frames, frames * 40 / 1024);
    fmt::print("the films stay for further runs in {}\n", folder.string());
    return report.reasons.empty() ? 0 : 1;
}
