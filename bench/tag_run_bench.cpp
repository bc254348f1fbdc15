// Fills Review with 2,000 files (1,000 episodes in 50 seasons, the first show "Loki", and 1,000
// films) whose drafts are already loaded, each with four wide options, and times three stages of
// the tag run, each run from an automation thread through its main-thread calls: the match lines,
// "--confirm-all" (from nothing confirmed) and the artwork report with its shared-artwork check.
// Prints the best of five runs of each. Aim: each under 1 s.
// Run by hand: corvel_bench_tag_run [folder]
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app_model.h"
#include "automation_bench.h"
#include "entry/automation/tag_run.h"
#include "matching/matcher.h"

namespace {

namespace fs = std::filesystem;
using namespace corvel;

FileDraft draftOf(const ResolvedFile& file) {
    FileDraft draft;
    draft.details.title = file.match->title;
    draft.original = draft.details;
    if (file.match->kind == MediaKind::tv) draft.seasonKey = fmt::format("{}-S1", file.match->tmdbID);
    const std::string stem = file.file.url.stem().string();
    draft.wide = {ArtworkOption{.path = "/" + stem + "-still.jpg", .isStill = true},
                  ArtworkOption{.path = "/" + stem + "-titled.jpg", .language = "en"},
                  ArtworkOption{.path = "/" + stem + "-wide-1.jpg"}, ArtworkOption{.path = "/" + stem + "-wide-2.jpg"}};
    return draft;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder =
        (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / fmt::format("corvel-tag-run-bench-{}", ::getpid());
    fs::create_directories(folder);

    ManualClock clock;
    ManualExecutor main(clock);
    ManualWorkers workers(main);
    HistoryStore history(folder / "history.json", clock);
    AppModel model(AppModel::Services{Runtime{main, workers, clock}, history});
    const std::vector<ResolvedFile> files = bench::reviewFiles("/media/test-library/");
    model.setItems(Matcher::group(files));
    AppModel::PerFile<FileDraft> drafts;
    for (const ResolvedFile& file : files) drafts.emplace(FileKey(file.file.url), draftOf(file));
    model.setDrafts(drafts);

    size_t printed = 0;
    Automation automation({.mainThread = main,
                           .model = model,
                           .requestQuit = [] {},
                           .endWith = [](int) {},
                           .out = [&printed](std::string_view) { ++printed; }});
    const double matchLines = bench::bestOfFive(automation, main, [](Automation& a) { Headless::matchLines(a); });
    const size_t matchCount = printed / 5;
    const std::vector<std::string> arguments = {"corvel", "--confirm-all"};
    const double confirmAll = bench::bestOfFive(
        automation, main, [&](Automation& a) { Headless::confirmAndDrop(a, arguments); },
        [&] { model.setConfirmed({}); });
    printed = 0;
    // The drafts are loaded, so that the loading asks no catalogue: what is timed is the stage's own
    // round trips per item, its lines and the check.
    const double artReport = bench::bestOfFive(
        automation, main, [](Automation& a) { Headless::artReport(a); }, [&] { model.setDrafts(drafts); });

    std::printf("files, items                 %d, %zu\n", model.fileCount(), model.items().size());
    std::printf("match lines                  %.1f ms  (aim under 1000 ms), %zu lines\n", matchLines, matchCount);
    std::printf("--confirm-all                %.1f ms  (aim under 1000 ms), %zu confirmed\n", confirmAll,
                model.confirmed().size());
    std::printf("artwork lines and the check  %.1f ms  (aim under 1000 ms), %zu lines\n", artReport, printed / 5);
    fs::remove_all(folder);
    return 0;
}
