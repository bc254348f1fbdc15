// Times the whole sound path of a conversion on one 5.1 DTS track of a generated Matroska file
// (extraction, decoding to WAV, 5.1 FLAC, AC3 at 640 kb/s, AAC stereo at 192 kb/s with its peak
// pass) against one ffmpeg run that makes the same AC3 and AAC stereo from the same track, as a
// ratio in one run, with each step's time and the peak resident size. A short track goes through the
// same path first, so that memory that grows with the track's length shows as a difference.
// Run by hand:
//   corvel_bench_sound [folder] [minutes]
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "bench_support.h"
#include "convert/audio_convert.h"
#include "convert/mkv_file.h"
#include "convert/mkv_writer.h"
#include "foundation/file_ops.h"
#include "foundation/run_control.h"

namespace fs = std::filesystem;
using namespace corvel;
using corvel::bench::seconds;

namespace {

long peakKiB(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// A Matroska file holding `minutes` of 5.1 DTS made of pink noise at different levels per channel.
fs::path makeTrack(const fs::path& folder, int minutes) {
    const fs::path file = folder / fmt::format("corvel-bench-dts-{}min.mkv", minutes);
    if (fs::exists(file)) return file;
    const std::string duration = std::to_string(minutes * 60);
    const bool made = bench::run(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "anoisesrc=color=pink:sample_rate=48000:amplitude=0.4:duration=" + duration, "-filter_complex",
         "[0:a]pan=5.1|FL=c0|FR=0.8*c0|FC=0.6*c0|LFE=0.3*c0|BL=0.5*c0|BR=0.4*c0[s]", "-map", "[s]", "-c:a", "dca",
         "-strict", "-2", "-b:a", "1509k", file.string()});
    if (!made) throw std::runtime_error("making the DTS track failed");
    return file;
}

struct Steps {
    double extract = 0, decode = 0, flac = 0, ac3 = 0, aac = 0;
    double total() const { return extract + decode + flac + ac3 + aac; }
};

Steps corvelPath(const fs::path& source, const fs::path& work) {
    Steps steps;
    RunControl control;
    const auto mkv = MKVFile::open(source);
    if (!mkv) throw std::runtime_error("the made file is not readable");
    const MKVTrack track = mkv->tracks().at(0);
    steps.extract = seconds([&] { MKVWriter::extractAudio(*mkv, track, work / "single.mkv", control); });
    steps.decode = seconds([&] { AudioConvert::decodeToWAV(work / "single.mkv", track.sampleRate, work / "sound.wav", control); });
    steps.flac = seconds([&] { AudioConvert::surround51FLAC(work / "sound.wav", work / "sound.flac", control); });
    steps.ac3 = seconds([&] { AudioConvert::ac3(work / "sound.flac", work / "sound.ac3", control); });
    AudioConvert::AACResult aac;
    steps.aac = seconds([&] { aac = AudioConvert::aacStereo(work / "sound.wav", work / "sound.m4a", control); });
    fmt::print("  sizes: wav {} MB, flac {} MB, ac3 {} MB, aac {} MB; aac gain {}\n",
               FileOps::size(work / "sound.wav") / 1'000'000, FileOps::size(work / "sound.flac") / 1'000'000,
               FileOps::size(work / "sound.ac3") / 1'000'000, FileOps::size(work / "sound.m4a") / 1'000'000,
               aac.peakGain);
    for (const char* name : {"single.mkv", "sound.wav", "sound.flac", "sound.ac3", "sound.m4a"}) fs::remove(work / name);
    return steps;
}

double ffmpegBaseline(const fs::path& source, const fs::path& work) {
    const double took = seconds([&] {
        bench::run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", "file:" + source.string(),
                    "-map", "0:a:0", "-c:a", "ac3", "-b:a", "640k", "file:" + (work / "base.ac3").string(), "-map",
                    "0:a:0", "-ac", "2", "-c:a", "aac", "-b:a", "192k", "file:" + (work / "base.m4a").string()});
    });
    fs::remove(work / "base.ac3");
    fs::remove(work / "base.m4a");
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    const int minutes = argc > 2 ? std::stoi(argv[2]) : 10;
    const fs::path work = folder / "corvel-bench-sound-work";
    fs::create_directories(work);

    long previousPeak = 0;
    for (const int length : {2, minutes}) {
        const fs::path source = makeTrack(folder, length);
        fmt::print("{} minutes of 5.1 DTS ({} MB)\n", length, fs::file_size(source) / 1'000'000);
        const Steps steps = corvelPath(source, work);
        const double baseline = ffmpegBaseline(source, work);
        const long peak = peakKiB(RUSAGE_SELF);
        fmt::print("  extract {:.2f} s, decode {:.2f} s, flac {:.2f} s, ac3 {:.2f} s, aac {:.2f} s: total {:.2f} s\n",
                   steps.extract, steps.decode, steps.flac, steps.ac3, steps.aac, steps.total());
        fmt::print("  one ffmpeg run for AC3 and AAC: {:.2f} s; ratio {:.2f}\n", baseline, steps.total() / baseline);
        fmt::print("  peak resident: this process {} KiB (after the shorter track {} KiB), children {} KiB\n", peak,
                   previousPeak, peakKiB(RUSAGE_CHILDREN));
        previousPeak = peak;
    }
    fs::remove_all(work);
    fmt::print("the made tracks stay for further runs in {}\n", folder.string());
    return 0;
}
