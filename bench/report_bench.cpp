// Fills Review with 2,000 files (1,000 episodes in 50 seasons and 1,000 films, each with a reading,
// a match and reasons) and times the scan mode's plain report and its scored report, each run from
// an automation thread through its main-thread calls; the scored report's probe is faked. Prints
// the best of five runs of each. Aim: each under 1 s.
// Run by hand: corvel_bench_report [folder]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app_model.h"
#include "app/manual_executor.h"
#include "entry/automation/automation.h"
#include "entry/automation/scan_mode.h"
#include "foundation/process_env.h"
#include "matching/matcher.h"

namespace {

namespace fs = std::filesystem;
using namespace corvel;
using Steady = std::chrono::steady_clock;

std::vector<ResolvedFile> makeFiles(const std::string& root) {
    std::vector<ResolvedFile> files;
    for (int show = 0; show < 50; ++show) {
        for (int episode = 1; episode <= 20; ++episode) {
            ResolvedFile f;
            const std::string name = fmt::format("Example Show {:02}", show);
            f.file.url = fmt::format("{}TV Shows/{}/Season 1/{} - S01E{:02} - Episode {}.mkv", root, name, name,
                                     episode, episode);
            f.file.duration = 2580.5 + episode;
            f.guess = Guess{.kind = MediaKind::tv, .title = name, .season = 1, .episode = episode};
            f.guess->episodeTitle = fmt::format("Episode {}", episode);
            f.match = Match{.tmdbID = 1000 + show, .kind = MediaKind::tv, .title = name, .year = 2010, .season = 1};
            f.match->episode = episode;
            f.match->episodeTitle = fmt::format("Episode {}", episode);
            f.match->runtimeMinutes = 43;
            f.verdict = episode % 4 == 0 ? Verdict::needsLook({"Length differs from TMDB", "Check the episode"})
                                         : Verdict::certain();
            files.push_back(std::move(f));
        }
    }
    for (int film = 0; film < 1000; ++film) {
        ResolvedFile f;
        const std::string title = fmt::format("Example Film Number {}", film);
        f.file.url =
            fmt::format("{}Movies/{} ({})/{} ({}).mp4", root, title, 1950 + film % 70, title, 1950 + film % 70);
        f.file.duration = 6000.0 + film;
        f.guess = Guess{.title = title, .year = 1950 + film % 70};
        f.match = Match{.tmdbID = 5000 + film, .title = title, .year = 1950 + film % 70, .runtimeMinutes = 101};
        f.verdict = film % 3 == 0 ? Verdict::needsLook({"Several films fit"}) : Verdict::certain();
        files.push_back(std::move(f));
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder =
        (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / fmt::format("corvel-report-bench-{}", ::getpid());
    fs::create_directories(folder);
    const std::string root = "/media/test-library/";
    ProcessEnv::setForTests({"corvel"}, {{"CORVEL_TEST_LIBRARY", root}});

    ManualClock clock;
    ManualExecutor main(clock);
    ManualWorkers workers(main);
    HistoryStore history(folder / "history.json", clock);
    AppModel model(AppModel::Services{Runtime{main, workers, clock}, history});
    model.setItems(Matcher::group(makeFiles(root)));
    const int fileCount = model.fileCount();
    const size_t itemCount = model.items().size();

    Automation automation({.mainThread = main, .model = model, .requestQuit = [] {}, .endWith = [](int) {}});
    // The faked probe gives the tags a test-library file would carry.
    const Headless::TagReader tags = [](const fs::path& file) {
        const std::string name = file.stem().string();
        return ExistingTags{.title = name.substr(0, name.find(" (")), .year = 2000};
    };
    // Runs `mode` on the automation's thread while this thread serves its main-thread calls.
    const auto timed = [&](const std::function<void(Automation&)>& mode) {
        double fastest = 1e9;
        for (int run = 0; run < 5; ++run) {
            std::atomic<bool> done = false;
            const auto start = Steady::now();
            automation.start([&](Automation& a) {
                mode(a);
                done = true;
            });
            while (!done) {
                if (main.drain() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            fastest = std::min(fastest, std::chrono::duration<double, std::milli>(Steady::now() - start).count());
        }
        return fastest;
    };
    const double plain = timed([&](Automation& a) { Headless::writeReport(a, (folder / "report.tsv").string()); });
    const double scored =
        timed([&](Automation& a) { Headless::writeScoredReport(a, (folder / "scored.tsv").string(), tags); });

    std::printf("files, items                %d, %zu\n", fileCount, itemCount);
    std::printf("plain report                %.1f ms  (aim under 1000 ms), %ju bytes\n", plain,
                static_cast<uintmax_t>(fs::file_size(folder / "report.tsv")));
    std::printf("scored report, faked probe  %.1f ms  (aim under 1000 ms), %ju bytes\n", scored,
                static_cast<uintmax_t>(fs::file_size(folder / "scored.tsv")));
    fs::remove_all(folder);
    return 0;
}
