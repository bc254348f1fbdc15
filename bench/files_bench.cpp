// Times the file primitives on a 2 GiB file against the system tools doing the same work, with the
// page cache dropped for the files before every run, Corvel and the tool in turn several times; the
// figure is the median of the per-pair ratios with their range. Run by hand:
//   corvel_bench_files [folder] [size in MiB] [pairs]
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "foundation/file_ops.h"
#include "foundation/sha256.h"

namespace fs = std::filesystem;
using namespace corvel;

namespace {

// Each file written back and out of the page cache; no machine-wide sync, which would time the
// other users of the disk too.
void dropCache(const std::vector<fs::path>& files) {
    for (const auto& file : files) {
        int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0) continue;
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void makeFile(const fs::path& path, uint64_t bytes) {
    std::vector<uint64_t> block(FileOps::blockSize / 8);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (uint64_t done = 0; done < bytes; done += FileOps::blockSize) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        FileOps::writeAll(fd, block.data(), static_cast<int64_t>(std::min<uint64_t>(FileOps::blockSize, bytes - done)),
                          static_cast<int64_t>(done));
    }
    fsync(fd);
    ::close(fd);
}

double seconds(const timespec& start, const timespec& end) {
    return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

// SHA-256 of `bytes` bytes from memory on this thread: the hashing alone, without the read it
// overlaps with in `hashFile`, as the processor time it took and as the time it took on the clock,
// which on a busy machine is longer by the share of a processor the thread was given.
struct Hashing {
    double processor = 0;
    double wall = 0;
};

Hashing hashingAlone(uint64_t bytes) {
    const std::vector<uint8_t> block(FileOps::blockSize, 0x5a);
    timespec start{}, end{}, wallStart{}, wallEnd{};
    clock_gettime(CLOCK_MONOTONIC, &wallStart);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    Sha256 hash;
    for (uint64_t done = 0; done < bytes; done += block.size())
        hash.update(std::span(block.data(), static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - done))));
    hash.finish();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    clock_gettime(CLOCK_MONOTONIC, &wallEnd);
    return {seconds(start, end), seconds(wallStart, wallEnd)};
}

void line(const char* what, const bench::Pairs& pairs, const char* baselineName, uint64_t bytes) {
    const double mb = static_cast<double>(bytes) / 1e6;
    const bench::Spread ours = bench::spread(pairs.ours);
    const bench::Spread theirs = bench::spread(pairs.theirs);
    const bench::Spread ratio = bench::spread(pairs.ratios);
    fmt::print("{:<11} {:6.2f} s {:5.0f} MB/s | {:<40} {:6.2f} s {:5.0f} MB/s | ratio {:.2f} ({:.2f}–{:.2f})\n", what,
               ours.median, mb / ours.median, baselineName, theirs.median, mb / theirs.median, ratio.median, ratio.low,
               ratio.high);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    const uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 2048;
    const int pairs = argc > 3 ? std::max(1, std::stoi(argv[3])) : 5;
    const uint64_t bytes = mib * 1024 * 1024;
    const fs::path src = folder / "corvel-bench-src.bin";
    const fs::path ours = folder / "corvel-bench-ours.bin";
    const fs::path theirs = folder / "corvel-bench-theirs.bin";
    const fs::path staged = folder / "corvel-bench-staged.bin";
    const std::vector<fs::path> all{src, ours, theirs, staged};
    RunControl control;
    auto removeCopies = [&] {
        for (const auto& file : {ours, theirs, staged}) fs::remove(file);
    };
    auto cold = [&] { dropCache(all); };
    auto fresh = [&] {
        removeCopies();
        cold();
    };
    auto cpAndSync = [&] {
        bench::run({"cp", "--reflink=never", src.string(), theirs.string()});
        bench::run({"sync", theirs.string()});
    };
    auto directRead = [](const fs::path& file) {
        bench::run({"dd", "if=" + file.string(), "of=/dev/null", "bs=16M", "iflag=direct"}, true);
    };

    fmt::print("making {} MiB in {}; {} pairs, the source out of the page cache before every run\n", mib,
               folder.string(), pairs);
    makeFile(src, bytes);

    const auto copy = bench::alternate(
        pairs, fresh, [&] { FileOps::copy(src, ours, control); }, cpAndSync);
    line("copy", copy, "cp --reflink=never + sync FILE", bytes);

    std::string digest;
    const auto hash = bench::alternate(
        pairs, cold, [&] { digest = FileOps::hashFile(src, true, control); }, [&] { directRead(src); });
    line("hashFile", hash, "dd iflag=direct (the read alone)", bytes);
    // The bound of a hash that overlaps its read: the read or the hashing, whichever takes longer.
    std::vector<double> processor, wall;
    for (int i = 0; i < pairs; ++i) {
        const Hashing alone = hashingAlone(bytes);
        processor.push_back(alone.processor);
        wall.push_back(alone.wall);
    }
    for (const auto& [hashing, what] :
         {std::pair{bench::median(processor), "of processor time"}, std::pair{bench::median(wall), "on the clock"}}) {
        std::vector<double> againstBound;
        for (size_t i = 0; i < hash.ours.size(); ++i)
            againstBound.push_back(hash.ours[i] / std::max(hash.theirs[i], hashing));
        const bench::Spread bound = bench::spread(againstBound);
        fmt::print(
            "hashFile against the larger of the read and the hashing alone ({:.2f} s {}): ratio {:.2f} "
            "({:.2f}–{:.2f})\n",
            hashing, what, bound.median, bound.low, bound.high);
    }

    FileOps::copy(src, ours, control);
    bool equal = false;
    const auto compare = bench::alternate(
        pairs, cold, [&] { equal = FileOps::filesEqual(src, ours, control); },
        [&] {
            directRead(src);
            directRead(ours);
        });
    line("filesEqual", compare, "dd iflag=direct of both (reads only)", 2 * bytes);

    FileOps::Staged result;
    const auto stage = bench::alternate(
        pairs, fresh, [&] { result = FileOps::stage(src, staged, control); }, cpAndSync);
    line("stage", stage, "cp --reflink=never + sync FILE", bytes);

    fmt::print("checks: digest {} equal {} staged digest matches {}\n", digest.substr(0, 16), equal,
               result.digest == digest);
    for (const auto& file : all) fs::remove(file);
    return 0;
}
