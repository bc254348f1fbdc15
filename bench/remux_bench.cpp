// Times a remux of a 2 GiB file against `cp --reflink=never` of the same file followed by `sync`,
// in the same run, and prints the ratio. The source lays its sound out in one long stretch after the
// picture, so the remux does its full work of re-interleaving. The source leaves the page cache
// before each contender, and each ends with its bytes on the device, so both read and write the disk.
// Run by hand: corvel_bench_remux [folder on the disk to measure] [rounds]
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
using corvel::bench::seconds;

// Two hours of 25 fps picture (a key frame each second) and 48 kHz AAC-sized sound packets: about
// 2 GiB of samples in about 520,000 samples.
SynthFile twoGigabyteFilm() {
    SynthTrack video = pictureTrack();
    const uint32_t frames = 25 * 7200;
    video.sizes.resize(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        video.sizes[i] = i % 25 == 0 ? 60000 : 7400 + (i * 37) % 2000;
        if (i % 25 == 0) video.sync.push_back(i + 1);
    }
    video.chunkSamples.assign(frames / 25, 25);

    SynthTrack sound;
    sound.id = 2;
    const uint32_t packets = 48000 * 7200 / 1024;
    sound.sizes.assign(packets, 768);
    sound.chunkSamples.assign(packets / 45, 45);
    if (packets % 45) sound.chunkSamples.push_back(packets % 45);

    SynthFile f;
    f.tracks = {video, sound};
    f.layout = Layout::Sequential;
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
    const fs::path dir = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path("corvel-bench-remux")) /
                         ("run-" + std::to_string(getpid()));
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    fs::create_directories(dir);
    const fs::path source = dir / "source.mp4";
    if (!writeSource(source, twoGigabyteFilm())) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        fs::remove_all(dir);
        return 1;
    }
    run({"sync"});
    const double gib = static_cast<double>(fs::file_size(source)) / (1 << 30);
    std::printf("source: %.2f GiB, sound layout %.2f s\n", gib, corvel::measureInterleave(source));

    corvel::Remux::Arguments args;
    args.tmpDir = dir;
    args.interMs = 500;
    args.moovPad = 8192;
    args.inputs.push_back({source, std::nullopt});
    args.output = dir / "remuxed.mp4";
    const fs::path copy = dir / "copy.mp4";

    double copyTotal = 0;
    double remuxTotal = 0;
    for (int round = 1; round <= rounds; ++round) {
        dropCache(source);
        bool copied = false;
        const double copyTime = seconds([&] {
            copied = run({"cp", "--reflink=never", source.string(), copy.string()}) && run({"sync"});
        });
        fs::remove(copy);
        run({"sync"});
        dropCache(source);
        double planTime = 0;
        const double remuxTime = seconds([&] {
            const auto start = std::chrono::steady_clock::now();
            const auto plan = corvel::Remux::makePlan(args);
            planTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            corvel::Remux::writePlan(plan, args, nullptr);
        });
        if (!copied) std::printf("round %d: cp or sync failed\n", round);
        if (round == 1) std::printf("remuxed sound layout %.2f s\n", corvel::measureInterleave(args.output));
        fs::remove(args.output);
        run({"sync"});
        std::printf("round %d: remux %.2f s (index %.2f s, %.0f MiB/s), cp + sync %.2f s (%.0f MiB/s), ratio %.2f\n",
                    round, remuxTime, planTime, gib * 1024 / remuxTime, copyTime, gib * 1024 / copyTime,
                    remuxTime / copyTime);
        copyTotal += copyTime;
        remuxTotal += remuxTime;
    }
    std::printf("all rounds: remux %.2f s, cp + sync %.2f s, ratio %.2f\n", remuxTotal, copyTotal,
                remuxTotal / copyTotal);
    fs::remove_all(dir);
    return 0;
}
