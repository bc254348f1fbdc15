// Writes a verified copy over a film as the whole-file write does (every block through the film's
// writer, then the byte-for-byte compare) and reports the wall and processor time of each write, with
// the writer looking at the film's bytes before every block and, alternated with it, without that
// look, so that the ratio is what the look costs. The film is staged first, untimed, as a job does,
// which gives the writer what the film holds.
// Run by hand: corvel_bench_whole_write [folder on the disk to measure] [GiB] [pairs]
#include <fcntl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "foundation/block_digests.h"
#include "foundation/fd.h"
#include "foundation/file_identity.h"
#include "foundation/file_ops.h"
#include "foundation/run_control.h"
#include "tagging/film_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void writePattern(const fs::path& path, uint64_t bytes, int seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(16 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed)) % 251);
    for (uint64_t left = bytes; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = fs::absolute(argc > 1 ? argv[1] : "corvel-bench-whole-write");
    const double gib = argc > 2 ? std::stod(argv[2]) : 1.0;
    const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path film = root / "film.mp4";
    const fs::path staged = root / "staged.mp4";
    const fs::path copies[2] = {root / "copy-a.mp4", root / "copy-b.mp4"};
    const auto size = static_cast<uint64_t>(gib * (1ull << 30));
    writePattern(copies[0], size, 1);
    writePattern(copies[1], size, 2);
    fs::copy_file(copies[0], film);

    std::vector<double> walls[2];
    std::vector<double> processors[2];
    int next = 1;
    for (int pair = 0; pair < pairs; ++pair) {
        for (const bool looking : {true, false}) {
            corvel::RunControl control;
            fs::remove(staged);
            corvel::FileOps::BlockDigests states;
            corvel::FileOps::stage(film, staged, control, {}, {}, states);
            const corvel::Fd held = corvel::openForReading(film);
            corvel::FilmWriter writer(film, held.get(), *corvel::FileStamp::of(held.get()));
            if (looking) {
                writer.ownCopies({staged, copies[next]}, {1, 0});
                writer.expect(states.prints);
            }
            const double processor = processorSeconds();
            const auto start = Clock::now();
            writer.writeWhole(copies[next], std::nullopt);
            if (!corvel::FileOps::filesEqual(copies[next], film, control)) {
                std::printf("the written film doesn't match its copy\n");
                return 1;
            }
            walls[looking].push_back(std::chrono::duration<double>(Clock::now() - start).count());
            processors[looking].push_back(processorSeconds() - processor);
            std::printf("pair %d, %s: %.2f s, processor %.2f s\n", pair + 1, looking ? "looking" : "not looking",
                        walls[looking].back(), processors[looking].back());
            next = 1 - next;
        }
    }
    const double wall = corvel::bench::median(walls[1]) / corvel::bench::median(walls[0]);
    const double processor = corvel::bench::median(processors[1]) / corvel::bench::median(processors[0]);
    std::printf(
        "%.2f GiB over %d pairs: looking %.2f s (processor %.2f s), not looking %.2f s (%.2f s); ratio %.3f "
        "wall, %.3f processor\n",
        gib, pairs, corvel::bench::median(walls[1]), corvel::bench::median(processors[1]),
        corvel::bench::median(walls[0]), corvel::bench::median(processors[0]), wall, processor);
    fs::remove_all(root);
    return 0;
}
