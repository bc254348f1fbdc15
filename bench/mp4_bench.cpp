// Times the probe's reading of a long file (the detailed summary plus the sound-layout measure)
// against `ffprobe -show_streams -show_format` of the same file, and prints the ratio.
// Run by hand: corvel_bench_mp4 [iterations]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/mp4_summary.h"
#include "foundation/sound_layout.h"
// The synthetic file writer of the tests, compiled in: the benchmark needs the same exact layouts.
#include "../tests/support/mp4_builder.cpp"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace corvel::test::mp4;

// A two-hour film: 25 fps picture and 48 kHz AAC-like sound in half-second chunks, interleaved.
SynthFile twoHourFilm() {
    SynthTrack video = pictureTrack();
    const uint32_t frames = 25 * 7200;
    video.sizes.resize(frames);
    for (uint32_t i = 0; i < frames; ++i) video.sizes[i] = 40 + (i * 13) % 60;
    video.ctts.resize(frames);
    for (uint32_t i = 0; i < frames; ++i) video.ctts[i] = static_cast<int32_t>((i % 3) * 2);
    for (uint32_t i = 1; i <= frames; i += 25) video.sync.push_back(i);
    video.chunkSamples.assign(frames / 12 + 1, 12);
    video.chunkSamples.back() = frames - 12 * (frames / 12);

    SynthTrack sound;
    sound.id = 2;
    const uint32_t packets = 48000 * 7200 / 1024;
    sound.sizes.resize(packets);
    for (uint32_t i = 0; i < packets; ++i) sound.sizes[i] = 10 + i % 7;
    const uint32_t perChunk = 23;  // about 0.49 s
    sound.chunkSamples.assign(packets / perChunk, perChunk);
    if (packets % perChunk) sound.chunkSamples.push_back(packets % perChunk);

    SynthFile f;
    f.tracks = {video, sound};
    return f;
}

double secondsOf(int iterations, const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / iterations;
}

void ffprobe(const fs::path& file) {
    corvel::bench::run({"ffprobe", "-v", "quiet", "-show_streams", "-show_format", "file:" + file.string()}, true);
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path dir = fs::temp_directory_path() / ("corvel-mp4-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "two_hours.mp4";
    write(file, twoHourFilm());

    size_t tracks = 0;
    double layout = 0;
    const double ours = secondsOf(iterations, [&] {
        const corvel::Bytes moov = corvel::loadMoov(file);
        tracks = corvel::parseSummary(moov, file, true).tracks.size();
        layout = corvel::measureInterleave(file);
    });
    const double theirs = secondsOf(iterations, [&] { ffprobe(file); });
    std::printf("file: %.1f MB, %zu tracks, sound layout %.2f s\n", fs::file_size(file) / 1e6, tracks, layout);
    std::printf("summary + measure: %.2f ms, ffprobe: %.2f ms, ratio %.1fx faster\n", ours * 1e3, theirs * 1e3,
                theirs / ours);
    fs::remove_all(dir);
    return 0;
}
