// Times reading a picture-subtitle track into events against `ffprobe -show_frames`, which decodes the
// same display sets, in one run, and prints the ratio beside the time of the quick forced count. The
// track is made here: 2,000 display sets of 1080p compositions, half of them showing an object of
// 1,000 × 80 pixels and half clearing it, muxed by mkvmerge. Also prints the peak resident size while
// the events are read against the sum of the pictures they hold.
// Run by hand: corvel_bench_subtitles [folder] [rounds]
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "convert/mkv_file.h"
#include "convert/pgs_parser.h"
#include "foundation/run_control.h"
// The display-set writer of the tests, compiled in.
#include "bench_pictures.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
namespace pgs = corvel::test::pgs;
using corvel::bench::resetPeak;
using corvel::bench::run;
using corvel::bench::seconds;
using corvel::bench::statusKiB;

constexpr int displaySets = 2000;

std::vector<pgs::DisplaySet> track() {
    return corvel::bench::subtitleSets(
        displaySets / 2, [](int i) { return pgs::strokes(1000, 80, static_cast<uint8_t>(i)); },
        [](int i) { return i % 10 == 0; });
}

// First touching as much new memory as the pictures take: the floor under any reader that keeps every
// picture, which ffprobe does not (it drops each subtitle once printed).
double freshMemorySeconds(size_t bytes) {
    return seconds([&] {
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        std::memset(memory, 1, bytes);
        munmap(memory, bytes);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) /
                         ("corvel-bench-subtitles-" + std::to_string(getpid()));
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    fs::create_directories(dir);
    const fs::path sup = dir / "track.sup";
    const fs::path mkv = dir / "track.mkv";
    {
        const std::string stream = pgs::sup(track());
        std::ofstream(sup, std::ios::binary).write(stream.data(), static_cast<std::streamsize>(stream.size()));
    }
    // Stored as the stream gives it, so the figures are the parser's and not also zlib's.
    if (!run({"mkvmerge", "-q", "-o", mkv.string(), "--compression", "0:none", sup.string()}, true)) {
        std::fprintf(stderr, "mkvmerge failed\n");
        fs::remove_all(dir);
        return 1;
    }
    malloc_trim(0);
    const auto file = corvel::MKVFile::open(mkv);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", mkv.c_str());
        fs::remove_all(dir);
        return 1;
    }
    const corvel::MKVTrack subtitles = file->tracks().front();
    std::printf("track: %d display sets, %.1f MiB\n", displaySets, static_cast<double>(fs::file_size(mkv)) / (1 << 20));

    // Memory first, in a fresh state: the peak while the events are read, against what they hold.
    const long before = statusKiB("VmRSS");
    resetPeak();
    size_t pictureBytes = 0;
    size_t eventCount = 0;
    {
        corvel::RunControl control;
        const auto events = corvel::PGSParser::events(*file, subtitles, control);
        std::set<const corvel::PGSParser::Picture*> seen;
        for (const auto& e : events) {
            for (const auto& [id, picture] : e.bitmaps)
                if (seen.insert(picture.get()).second) pictureBytes += picture->idx.size();
        }
        eventCount = events.size();
    }
    const long peak = statusKiB("VmHWM");
    std::printf("events: %zu, pictures %.1f MiB; peak resident %.1f MiB, %.1f MiB above the %.1f MiB before\n",
                eventCount, static_cast<double>(pictureBytes) / (1 << 20), peak / 1024.0, (peak - before) / 1024.0,
                before / 1024.0);

    double eventsTotal = 0;
    double probeTotal = 0;
    double statsTotal = 0;
    for (int round = 1; round <= rounds; ++round) {
        corvel::RunControl control;
        const double eventsTime = seconds([&] { corvel::PGSParser::events(*file, subtitles, control); });
        bool probed = false;
        const double probeTime = seconds([&] {
            probed = run({"ffprobe", "-v", "error", "-select_streams", "s:0", "-show_frames", mkv.string()}, true);
        });
        const double floorTime = freshMemorySeconds(pictureBytes);
        corvel::PGSParser::ForcedStats stats;
        const double statsTime = seconds([&] { stats = corvel::PGSParser::forcedStats(*file, subtitles, {}); });
        if (!probed) std::printf("round %d: ffprobe failed\n", round);
        std::printf(
            "round %d: events %.3f s, ffprobe %.3f s, ratio %.2f; forcedStats %.4f s (%lld shown, %lld forced); "
            "first touch of the pictures' memory %.3f s\n",
            round, eventsTime, probeTime, eventsTime / probeTime, statsTime, static_cast<long long>(stats.events),
            static_cast<long long>(stats.forced), floorTime);
        eventsTotal += eventsTime;
        probeTotal += probeTime;
        statsTotal += statsTime;
    }
    std::printf("all rounds: events %.3f s, ffprobe %.3f s, ratio %.2f; forcedStats %.4f s\n", eventsTotal, probeTotal,
                eventsTotal / probeTotal, statsTotal);
    fs::remove_all(dir);
    return 0;
}
