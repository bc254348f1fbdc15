// Fills Review with 2,000 files (1,000 episodes in 50 seasons and 1,000 films, each with a reading,
// a match and reasons) and times the scan mode's plain report and its scored report, each run from
// an automation thread through its main-thread calls; the scored report's probe is faked. Prints
// the best of five runs of each. Aim: each under 1 s.
// Run by hand: corvel_bench_report [folder]
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app_model.h"
#include "automation_bench.h"
#include "entry/automation/scan_mode.h"
#include "foundation/process_env.h"
#include "matching/matcher.h"

namespace {

namespace fs = std::filesystem;
using namespace corvel;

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
    model.setItems(Matcher::group(bench::reviewFiles(root)));
    const int fileCount = model.fileCount();
    const size_t itemCount = model.items().size();

    Automation automation({.mainThread = main, .model = model, .requestQuit = [] {}, .endWith = [](int) {}});
    // The faked probe gives the tags a test-library file would carry.
    const Headless::TagReader tags = [](const fs::path& file) {
        const std::string name = file.stem().string();
        return ExistingTags{.title = name.substr(0, name.find(" (")), .year = 2000};
    };
    const auto timed = [&](const std::function<void(Automation&)>& mode) {
        return bench::bestOfFive(automation, main, mode);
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
