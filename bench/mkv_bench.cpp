// Times the Matroska reader's frame count per track (`blockStats`) on a file of about 2 GiB against
// ffprobe counting the same frames (it splits laces, as blockStats counts them), with the page cache
// warm and with it dropped for the file before each run, and reports the reader's peak memory.
// The file is a 1080p clip with sound appended to itself (bench_media.h). Run by hand:
//   corvel_bench_mkv [folder] [size in MiB] [rounds]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "convert/mkv_file.h"
#include "foundation/child_process.h"
#include "bench_media.h"
#include "bench_support.h"

namespace fs = std::filesystem;
using namespace corvel;
using corvel::bench::dropCache;
using corvel::bench::median;
using corvel::bench::seconds;
using corvel::bench::warmCache;

namespace {

// Runs a program (its path first, then its arguments); answers its standard output, or throws when
// it fails.
std::string run(const std::vector<std::string>& argv) {
    std::string output;
    ChildProcess child(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()),
                       [&](std::string_view bytes) { output.append(bytes); }, ChildProcess::Output::stdoutOnly);
    if (const int status = child.wait(); status != 0)
        throw std::runtime_error(fmt::format("{} failed with status {}", argv[0], status));
    return output;
}

std::string which(const std::string& program) {
    for (const auto dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (fs::exists(fs::path(dir) / program)) return (fs::path(dir) / program).string();
    throw std::runtime_error(program + " not found");
}

long peakKiB(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

std::map<int64_t, int64_t> ffprobeCounts(const fs::path& file, const MKVFile& mkv) {
    const auto json = nlohmann::json::parse(run({which("ffprobe"), "-v", "error", "-count_packets", "-show_entries",
                                                 "stream=index,nb_read_packets", "-of", "json", file.string()}));
    std::map<int64_t, int64_t> counts;
    const auto& streams = json["streams"];
    for (size_t i = 0; i < streams.size() && i < mkv.tracks().size(); ++i)
        counts[mkv.tracks()[i].number] = std::stoll(streams[i]["nb_read_packets"].get<std::string>());
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    const uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 2048;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;

    fmt::print("making about {} MiB in {}\n", mib, folder.string());
    const long before = peakKiB(RUSAGE_SELF);
    const fs::path file = bench::longFilm(folder, "corvel-bench-big.mkv", mib * 1024 * 1024);
    const auto mkv = MKVFile::open(file);
    if (!mkv) {
        fmt::print("the made file is not readable\n");
        return 1;
    }
    fmt::print("file: {:.0f} MiB, {} tracks\n", static_cast<double>(mkv->size()) / (1 << 20), mkv->tracks().size());

    std::map<int64_t, MKVTrackStats> stats;
    std::map<int64_t, int64_t> probed;
    for (const bool cold : {false, true}) {
        std::vector<double> ours, theirs, ratios;
        for (int round = 0; round < rounds; ++round) {
            if (cold) {
                dropCache(file);
            } else {
                warmCache(file);
            }
            ours.push_back(seconds([&] { stats = mkv->blockStats(); }));
            if (cold) {
                dropCache(file);
            }
            theirs.push_back(seconds([&] { probed = ffprobeCounts(file, *mkv); }));
            ratios.push_back(ours.back() / theirs.back());
        }
        fmt::print("{:<5} blockStats {:7.3f} s | ffprobe -count_packets {:7.3f} s | ratio {:.3f} (median of {})\n",
                   cold ? "cold" : "warm", median(ours), median(theirs), median(ratios), rounds);
    }

    int64_t frames = 0;
    bool agree = true;
    for (const auto& [track, counted] : stats) {
        frames += counted.count;
        agree = agree && probed[track] == counted.count;
        fmt::print("track {}: {} frames, {} bytes; ffprobe {} packets\n", track, counted.count, counted.bytes,
                   probed[track]);
    }
    fmt::print("frames {} counts agree {}\n", frames, agree);
    fmt::print("peak resident: this process {} KiB (before the file was made {} KiB), ffprobe {} KiB\n",
               peakKiB(RUSAGE_SELF), before, peakKiB(RUSAGE_CHILDREN));
    fmt::print("the file stays for further runs: {}\n", file.string());
    return agree ? 0 : 1;
}
