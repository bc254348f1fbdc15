// The two conversion jobs against one ffmpeg run doing the nearest plain job, in one run each:
//  - a Matroska film of about ten minutes of 1080p H.264 with a DTS 5.1 track (made into AC3 and AAC),
//    an AAC stereo track (copied) and an SRT track, against one ffmpeg run writing the same streams;
//  - a .mov of the same picture and AAC sound, remuxed, against `ffmpeg -map 0 -c copy` and `sync`,
//    both from a cold cache.
// Prints each job's steps with their times, the ratio and the peak resident size of this process.
//
// "film MINUTES" makes a film of that length for a side-by-side timing of whole processes (1080p
// H.264, AC3 5.1 of noise and tone, SRT) and prints the one ffmpeg run doing the same work: the
// picture and the AC3 copied, AAC stereo made of the AC3. "job MINUTES" converts that film once,
// copying the AC3 and making the stereo, and prints its steps.
//
//   corvel_bench_converter [folder] [mkv|mov|both|film MINUTES|job MINUTES]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench_media.h"
#include "bench_support.h"
#include "convert/converter.h"
#include "foundation/file_ops.h"
#include "foundation/run_control.h"
#include "foundation/tool_location.h"

namespace fs = std::filesystem;
using namespace corvel;

namespace {

// Times each step text of a job's progress from its first report to the next step's.
struct StepClock {
    std::vector<std::pair<std::string, double>> steps;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point mark = start;

    void report(const std::string& step) {
        if (!steps.empty() && steps.back().first == step) return;
        const auto now = std::chrono::steady_clock::now();
        if (!steps.empty()) steps.back().second = std::chrono::duration<double>(now - mark).count();
        steps.emplace_back(step, 0.0);
        mark = now;
    }
    void print() {
        report("(end)");
        for (const auto& [step, secs] : steps) {
            if (step != "(end)") std::printf("    %-48s %8.2f s\n", step.c_str(), secs);
        }
    }
};

WriteOutcome timedJob(bool mov, const ConvertRequest& request, double& seconds) {
    RunControl control;
    StepClock clock;
    WriteOutcome outcome;
    bench::resetPeak();
    seconds = bench::seconds([&] {
        const auto progress = [&](double, const std::string& step) { clock.report(step); };
        outcome = mov ? Converter::runMOV(request, control, progress) : Converter::run(request, control, progress);
    });
    clock.print();
    std::printf("    outcome: %s; %s\n", WriteOutcome::rawValue(outcome.status).c_str(), outcome.message.c_str());
    std::printf("    peak resident size of the job's process: %.1f MiB\n",
                static_cast<double>(bench::statusKiB("VmHWM")) / 1024);
    return outcome;
}

void mkv(const fs::path& folder) {
    constexpr uint64_t target = 1'300'000'000ull;
    const auto film = bench::longFilm(folder, "corvel-bench-convert.mkv", target, [&](double seconds) {
        const fs::path dts = folder / "corvel-bench-dts.mka";
        const fs::path srt = folder / "corvel-bench-subs.srt";
        const std::string length = std::to_string(static_cast<int>(seconds));
        bench::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=330:sample_rate=48000:duration=" + length, "-af",
                    "pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "dca", "-strict", "-2", dts.string()});
        std::string cues;
        for (int i = 0; i + 2 < static_cast<int>(seconds); i += 4) {
            char line[160];
            std::snprintf(line, sizeof line, "%d\n%02d:%02d:%02d,000 --> %02d:%02d:%02d,500\nLine %d\n\n", i / 4 + 1,
                          i / 3600, i / 60 % 60, i % 60, (i + 2) / 3600, (i + 2) / 60 % 60, (i + 2) % 60, i / 4 + 1);
            cues += line;
        }
        std::FILE* f = std::fopen(srt.c_str(), "w");
        std::fputs(cues.c_str(), f);
        std::fclose(f);
        return std::vector<fs::path>{dts, srt};
    });
    // As the film was made: whole copies of the clip.
    const double duration =
        static_cast<double>(std::max<uint64_t>(1, target / fs::file_size(bench::filmClip(folder)))) *
        bench::clipSeconds;
    std::printf("MKV conversion: %s, %.2f GiB, %.0f s\n", film.c_str(),
                static_cast<double>(fs::file_size(film)) / (1 << 30), duration);

    // Tracks: 1 H.264, 2 AC3 5.1, 3 AAC stereo (the clip's), 4 DTS 5.1, 5 SRT.
    ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.videoCodec = "V_MPEG4/ISO/AVC";
    plan.duration = duration;
    plan.audio = {{.track = 4,
                   .language = "eng",
                   .name = "English",
                   .makeSurround = true,
                   .makeStereo = true,
                   .channels = 6,
                   .rate = 48000,
                   .isDefault = true},
                  {.track = 3, .language = "eng", .name = "Stereo", .copy = true, .channels = 2, .rate = 48000}};
    plan.subs = {{.id = "5", .track = 5, .kind = 0, .language = "eng", .name = "English"}};
    const fs::path out = folder / "out-mkv";
    fs::remove_all(out);
    double job = 0;
    timedJob(false, ConvertRequest{film, plan, {}, out}, job);

    const fs::path reference = folder / "corvel-bench-reference.m4v";
    const double plain = bench::seconds([&] {
        bench::run({"ffmpeg",      "-nostdin", "-loglevel", "error",  "-y",   "-i",
                    film.string(), "-map",     "0:0",       "-map",   "0:3",  "-map",
                    "0:3",         "-map",     "0:2",       "-map",   "0:4",  "-c:v",
                    "copy",        "-c:a:0",   "ac3",       "-b:a:0", "640k", "-c:a:1",
                    "aac",         "-ac:a:1",  "2",         "-b:a:1", "192k", "-c:a:2",
                    "copy",        "-c:s",     "mov_text",  "-f",     "mp4",  reference.string()});
    });
    std::printf("  job %.2f s, one ffmpeg run %.2f s, ratio %.2f\n", job, plain, job / plain);
    // The sound alone, as that run makes it.
    const double sound = bench::seconds([&] {
        bench::run({"ffmpeg", "-nostdin", "-loglevel", "error",  "-y",   "-i",     film.string(), "-map",
                    "0:3",    "-map",     "0:3",       "-c:a:0", "ac3",  "-b:a:0", "640k",        "-c:a:1",
                    "aac",    "-ac:a:1",  "2",         "-b:a:1", "192k", "-f",     "mp4",         reference.string()});
    });
    std::printf("  sound alone in one ffmpeg run %.2f s (compare with the job's \"Converting sound\" step)\n", sound);
    fs::remove(reference);
    fs::remove_all(out);
}

void mov(const fs::path& folder) {
    // The Matroska film with its DTS track (made by the MKV part first).
    const auto film = folder / "corvel-bench-convert.mkv";
    const fs::path source = folder / "corvel-bench-remux.mov";
    if (!fs::exists(source)) {
        // The sound is made afresh from the film's one continuous track: the appended clips' own AAC has a
        // short gap at every join, which a .mov can't hold, so copied it would drift from the picture by
        // seconds by the end.
        // The film played twice over and cut at 1,700 s makes a source of about 2 GiB.
        bench::run({"ffmpeg",      "-nostdin", "-loglevel", "error", "-y",  "-stream_loop", "1",    "-i",
                    film.string(), "-t",       "1700",      "-map",  "0:0", "-map",         "0:3",  "-c:v",
                    "copy",        "-c:a",     "aac",       "-ac",   "2",   "-b:a",         "160k", source.string()});
    }
    std::printf("MOV remux: %s, %.2f GiB\n", source.c_str(), static_cast<double>(fs::file_size(source)) / (1 << 30));
    const fs::path out = folder / "out-mov";
    fs::remove_all(out);
    bench::run({"sync"});
    bench::dropCache(source);
    double job = 0;
    timedJob(true, ConvertRequest{source, std::nullopt, {}, out}, job);

    const fs::path reference = folder / "corvel-bench-reference.m4v";
    bench::run({"sync"});
    bench::dropCache(source);
    const double plain = bench::seconds([&] {
        bench::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source.string(), "-map", "0", "-c", "copy",
                    reference.string()});
        bench::run({"sync"});
    });
    std::printf("  job %.2f s, ffmpeg -c copy and sync %.2f s, ratio %.2f\n", job, plain, job / plain);
    fs::remove(reference);
    fs::remove_all(out);
}

fs::path minutesFilm(const fs::path& folder, int minutes) {
    const fs::path film = folder / ("corvel-bench-film-" + std::to_string(minutes) + "min.mkv");
    if (fs::exists(film)) return film;
    const fs::path clip = bench::filmClip(folder);
    const int seconds = minutes * 60;
    const fs::path ac3 = folder / "corvel-bench-film.ac3";
    const fs::path srt = folder / "corvel-bench-film.srt";
    // Pink noise under a tone keeps the encoders as busy as a film's sound would.
    bench::run({"ffmpeg",
                "-nostdin",
                "-loglevel",
                "error",
                "-y",
                "-f",
                "lavfi",
                "-i",
                "anoisesrc=color=pink:amplitude=0.25:sample_rate=48000:duration=" + std::to_string(seconds),
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=330:sample_rate=48000:duration=" + std::to_string(seconds),
                "-filter_complex",
                "[0][1]amix=inputs=2,pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0",
                "-c:a",
                "ac3",
                "-b:a",
                "448k",
                ac3.string()});
    std::string cues;
    for (int i = 0; i + 2 < seconds; i += 4) {
        char line[160];
        std::snprintf(line, sizeof line, "%d\n%02d:%02d:%02d,000 --> %02d:%02d:%02d,500\nLine %d\n\n", i / 4 + 1,
                      i / 3600, i / 60 % 60, i % 60, (i + 2) / 3600, (i + 2) / 60 % 60, (i + 2) % 60, i / 4 + 1);
        cues += line;
    }
    std::FILE* f = std::fopen(srt.c_str(), "w");
    std::fputs(cues.c_str(), f);
    std::fclose(f);
    std::vector<std::string> args{"mkvmerge", "-q", "-o", film.string(), "-A", clip.string()};
    for (int i = 1; i * bench::clipSeconds < seconds; ++i) args.insert(args.end(), {"+", "-A", clip.string()});
    args.insert(args.end(), {ac3.string(), srt.string()});
    const bool muxed = bench::run(args);
    fs::remove(ac3);
    fs::remove(srt);
    if (!muxed) throw std::runtime_error("mkvmerge could not make " + film.string());
    return film;
}

void film(const fs::path& folder, int minutes) {
    const fs::path made = minutesFilm(folder, minutes);
    std::printf("%s\n", made.c_str());
    std::printf(
        "ffmpeg -nostdin -loglevel error -y -i %s -map 0:v -map 0:a -map 0:a -c:v copy -c:a:0 copy -c:a:1 aac "
        "-ac:a:1 2 -movflags +faststart %s\n",
        made.c_str(), (folder / "corvel-bench-same-work.m4v").c_str());
}

void job(const fs::path& folder, int minutes) {
    const fs::path made = minutesFilm(folder, minutes);
    // Tracks: 1 H.264, 2 AC3 5.1, 3 SRT.
    ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.videoCodec = "V_MPEG4/ISO/AVC";
    plan.duration = minutes * 60.0;
    plan.audio = {{.track = 2,
                   .language = "eng",
                   .name = "English",
                   .copy = true,
                   .makeStereo = true,
                   .channels = 6,
                   .rate = 48000,
                   .isDefault = true}};
    plan.subs = {{.id = "3", .track = 3, .kind = 0, .language = "eng", .name = "English"}};
    const fs::path out = folder / "out-film";
    fs::remove_all(out);
    double seconds = 0;
    const auto outcome = timedJob(false, ConvertRequest{made, plan, {}, out}, seconds);
    std::printf("  job %.2f s\n", seconds);
    fs::remove_all(out);
    if (outcome.status != WriteOutcome::Status::done) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "corvel-bench";
    const std::string which = argc > 2 ? argv[2] : "both";
    fs::create_directories(folder);
    // The jobs' work folders go into the bench folder's own cache.
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    ToolLocation::setHelpersDirForTests(self.parent_path().parent_path() / "tools" / "corvel-remux");
    if (which == "film" || which == "job") {
        const int minutes = argc > 3 ? std::atoi(argv[3]) : 4;
        if (which == "film")
            film(folder, minutes);
        else
            job(folder, minutes);
        return 0;
    }
    if (which != "mov") mkv(folder);
    if (which != "mkv") mov(folder);
    return 0;
}
