// Times a remux of a 2 GiB file against `cp --reflink=never` of the same file followed by `sync`
// of the copy, in turn, several times, and prints the median of the per-pair ratios with their
// range. Two sources: one already interleaved in half-second slices (the remux copies long runs)
// and one that lays its sound out in one long stretch after the picture (the remux does its full
// work of re-interleaving), and a third made by ffmpeg as films are, one chunk per frame or sound
// packet with the tracks taking turns, so that no run of consecutive source bytes is longer than one
// frame. The source leaves the page cache before each contender, and each ends with its bytes on the
// device, so both read and write the disk.
// Run by hand: corvel_bench_remux [folder on the disk to measure] [pairs] [which: interleaved,
//              sequential, ffmpeg; all when absent]
// The ffmpeg-made film (about 2 GB, 2 hours) stays in the folder for later runs.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/sound_layout.h"
#include "corvel-remux/remux.h"
// The synthetic index writer of the tests, compiled in; the media bytes are written here in blocks.
#include "../tests/support/mp4_builder.cpp"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace corvel::test::mp4;
using corvel::bench::run;

// Two hours of 25 fps picture (a key frame each second) and 48 kHz AAC-sized sound packets: about
// 2 GiB of samples in about 520,000 samples, in chunks of about half a second.
SynthFile twoGigabyteFilm(Layout layout) {
    SynthTrack video = pictureTrack();
    const uint32_t frames = 25 * 7200;
    video.sizes.resize(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        video.sizes[i] = i % 25 == 0 ? 60000 : 7400 + (i * 37) % 2000;
        if (i % 25 == 0) video.sync.push_back(i + 1);
    }
    // 13 and 12 frames in turn: a chunk every half second.
    for (uint32_t i = 0; i < frames / 25; ++i) video.chunkSamples.insert(video.chunkSamples.end(), {13, 12});

    SynthTrack sound;
    sound.id = 2;
    const uint32_t packets = 48000 * 7200 / 1024;
    sound.sizes.assign(packets, 768);
    sound.chunkSamples.assign(packets / 23, 23);
    if (packets % 23) sound.chunkSamples.push_back(packets % 23);

    SynthFile f;
    f.tracks = {video, sound};
    f.layout = layout;
    return f;
}

// ftyp, a 64-bit mdat of pattern bytes written in blocks, then the index.
bool writeSource(const fs::path& path, const SynthFile& f) {
    const std::string ftyp = box("ftyp", std::string("isom") + be32(0x200) + "isommp41");
    uint64_t media = 0;
    for (const auto& t : f.tracks) {
        for (uint32_t s : t.sizes) media += s;
    }
    const std::string moov = moovBox(f, ftyp.size() + 16);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const std::string head = ftyp + be32(1) + "mdat" + be64(16 + media);
    bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    std::string block(8 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (uint64_t left = media; ok && left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        ok = std::fwrite(block.data(), 1, n, out) == n;
        left -= n;
    }
    ok = ok && std::fwrite(moov.data(), 1, moov.size(), out) == moov.size();
    return std::fclose(out) == 0 && ok;
}

// Two hours of 720p picture at 24 fps (about 2 Mbit/s, a key frame every 2 seconds) and AAC stereo,
// as ffmpeg lays them out: a minute's clip encoded once, then repeated by ffmpeg without re-encoding.
fs::path ffmpegFilm(const fs::path& folder) {
    const fs::path film = folder / "corvel-bench-remux-ffmpeg.mp4";
    if (fs::exists(film) && fs::file_size(film) > (1800ull << 20)) return film;
    const fs::path clip = folder / "corvel-bench-remux-clip.mp4";
    const std::string picture = "testsrc2=size=1280x720:rate=24";
    const std::string sound = "sine=frequency=440:sample_rate=48000";
    const std::vector<std::string> encoding = {
        "-c:v", "libx264", "-preset",  "ultrafast", "-b:v", "2M",  "-maxrate", "2M",   "-bufsize", "4M",
        "-g",   "48",      "-pix_fmt", "yuv420p",   "-c:a", "aac", "-b:a",     "160k", "-ac",      "2"};
    std::vector<std::string> encode = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (const std::string& input : {picture, sound}) encode.insert(encode.end(), {"-f", "lavfi", "-i", input});
    encode.insert(encode.end(), {"-t", "60", "-vf", "noise=alls=12:allf=t"});
    encode.insert(encode.end(), encoding.begin(), encoding.end());
    encode.push_back(clip.string());
    bool made = run(encode);
    made = made && run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "119", "-i", clip.string(), "-map",
                        "0", "-c", "copy", film.string()});
    fs::remove(clip);
    return made ? film : fs::path();
}

// Written back and out of the page cache, so the next reader reads the device.
void dropCache(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path("corvel-bench-remux"));
    const fs::path dir = folder / ("run-" + std::to_string(getpid()));
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    fs::create_directories(dir);
    const std::pair<const char*, Layout> synthetic[] = {{"interleaved", Layout::Interleaved},
                                                        {"sequential", Layout::Sequential}};
    std::vector<std::string> names = {"interleaved", "sequential", "ffmpeg"};
    if (!only.empty()) names = {only};
    for (const std::string& name : names) {
        fs::path source = dir / "source.mp4";
        bool made = false;
        if (name == "ffmpeg") {
            source = ffmpegFilm(folder);
            made = !source.empty();
        }
        for (const auto& [kind, layout] : synthetic) {
            if (name == kind) made = writeSource(source, twoGigabyteFilm(layout));
        }
        if (!made) {
            std::fprintf(stderr, "cannot make the %s source\n", name.c_str());
            fs::remove_all(dir);
            return 1;
        }
        dropCache(source);
        const double gib = static_cast<double>(fs::file_size(source)) / (1 << 30);
        std::printf("%s source: %.2f GiB, sound layout %.2f s\n", name.c_str(), gib, corvel::measureInterleave(source));

        corvel::Remux::Arguments args;
        args.tmpDir = dir;
        args.interMs = 500;
        args.moovPad = 8192;
        args.inputs.push_back({source, std::nullopt});
        args.output = dir / "remuxed.mp4";
        const fs::path copy = dir / "copy.mp4";
        bool copied = true;
        double layoutAfter = -1;
        const auto times = corvel::bench::alternate(
            pairs,
            [&] {
                fs::remove(copy);
                fs::remove(args.output);
                dropCache(source);
            },
            [&] {
                corvel::Remux::writePlan(corvel::Remux::makePlan(args), args, nullptr);
                if (layoutAfter < 0) layoutAfter = corvel::measureInterleave(args.output);
            },
            [&] {
                copied = run({"cp", "--reflink=never", source.string(), copy.string()}) &&
                         run({"sync", copy.string()}) && copied;
            });
        std::printf("remuxed sound layout %.2f s%s\n", layoutAfter, copied ? "" : " (cp or sync failed)");
        const auto ratio = corvel::bench::spread(times.ratios);
        std::printf(
            "%s: remux %.2f s (%.0f MiB/s), cp + sync %.2f s (%.0f MiB/s), ratio %.2f (%.2f-%.2f) over %d pairs\n",
            name.c_str(), corvel::bench::median(times.ours), gib * 1024 / corvel::bench::median(times.ours),
            corvel::bench::median(times.theirs), gib * 1024 / corvel::bench::median(times.theirs), ratio.median,
            ratio.low, ratio.high, pairs);
        fs::remove(copy);
        fs::remove(args.output);
        if (name != "ffmpeg") fs::remove(source);
    }
    fs::remove_all(dir);
    return 0;
}
