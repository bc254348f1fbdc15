// Times reading a long film's index against `ffprobe -show_streams -show_format` of the same file,
// both as fresh processes, in turn, several times; prints the median of the per-pair ratios with
// their range and each side's peak memory. The films are made by ffmpeg (two and four hours of tiny
// picture and AAC sound, about 518,000 and 1,035,000 samples), so ffprobe reads them as it reads
// any film. Ours reads what the probe reads (index box, tracks, tags, sound layout) or, with
// "summary", every track's full tables as the writers and the verifier do.
// Run by hand: corvel_bench_mp4 [folder] [pairs]
//              corvel_bench_mp4 --read probe|summary FILE   (one reading, used by the timing)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "foundation/mp4_summary.h"
#include "foundation/sound_layout.h"
#include "identify/probe.h"

namespace {

namespace fs = std::filesystem;

struct Child {
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

// Runs a program as a fresh process with its output thrown away: its wall time and peak memory.
Child timed(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Child child;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return child;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    child.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    child.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;
    child.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return child;
}

int readOnce(const std::string& what, const fs::path& file) {
    if (what == "summary") {
        const corvel::Bytes moov = corvel::loadMoov(file);
        const auto summary = corvel::parseSummary(moov, file, true);
        std::printf("%zu tracks, sound layout %.2f s\n", summary.tracks.size(), corvel::measure(summary));
    } else {
        const auto scanned = corvel::Probe::read(file);
        std::printf("%zu tracks, sound layout %.2f s\n", scanned.tracks.size(), scanned.interleave.value_or(-1));
    }
    return 0;
}

// A minute of 64x36 picture at 25 fps and 48 kHz AAC, repeated `minutes` times without re-encoding.
bool makeFilm(const fs::path& clip, const fs::path& film, int minutes) {
    if (!fs::exists(clip) &&
        !corvel::bench::run({"ffmpeg",    "-v",         "error", "-y",
                             "-f",        "lavfi",      "-i",    "testsrc=size=64x36:rate=25",
                             "-f",        "lavfi",      "-i",    "sine=frequency=440:sample_rate=48000",
                             "-t",        "60",         "-c:v",  "libx264",
                             "-preset",   "ultrafast",  "-g",    "25",
                             "-c:a",      "aac",        "-b:a",  "32k",
                             "-shortest", clip.string()}))
        return false;
    return corvel::bench::run({"ffmpeg", "-v", "error", "-y", "-stream_loop", std::to_string(minutes - 1), "-i",
                               clip.string(), "-c", "copy", "-movflags", "+faststart", film.string()});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0) return readOnce(argv[2], argv[3]);
    const fs::path dir = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) /
                         ("corvel-mp4-bench-" + std::to_string(getpid()));
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    fs::create_directories(dir);
    const std::string self = fs::canonical("/proc/self/exe").string();
    for (const int hours : {2, 4}) {
        const fs::path film = dir / (std::to_string(hours) + "h.mp4");
        if (!makeFilm(dir / "clip.mp4", film, hours * 60)) {
            std::fprintf(stderr, "ffmpeg could not make the film\n");
            fs::remove_all(dir);
            return 1;
        }
        for (const char* what : {"probe", "summary"}) {
            std::vector<double> ratios, ours, theirs, ourPeak, theirPeak;
            bool ok = true;
            for (int i = 0; i <= pairs; ++i) {
                const Child a = timed({self, "--read", what, film.string()});
                const Child b = timed({"ffprobe", "-v", "quiet", "-show_streams", "-show_format", film.string()});
                ok = ok && a.ok && b.ok;
                if (i == 0) continue;  // a warm-up pair
                ours.push_back(a.seconds);
                theirs.push_back(b.seconds);
                ratios.push_back(a.seconds / b.seconds);
                ourPeak.push_back(a.peakMiB);
                theirPeak.push_back(b.peakMiB);
            }
            const auto ratio = corvel::bench::spread(ratios);
            std::printf(
                "%dh film, %-7s: %.3f s (peak %.1f MiB) vs ffprobe %.3f s (peak %.1f MiB), ratio %.2f "
                "(%.2f-%.2f) over %d pairs%s\n",
                hours, what, corvel::bench::median(ours), corvel::bench::median(ourPeak), corvel::bench::median(theirs),
                corvel::bench::median(theirPeak), ratio.median, ratio.low, ratio.high, pairs,
                ok ? "" : " (A RUN FAILED)");
        }
    }
    fs::remove_all(dir);
    return 0;
}
