// Builds a model over 2,000 files in 200 items, their folders reached through a symbolic link, half of
// them confirmed, and prints the time of the three Review counts read together (first
// after a change, when the lock's answers are worked out again, and then again unchanged), of
// fileCount with readyCount, and of a regrouping (removing one file from Review).
// Run by hand: corvel_bench_app_model [folder]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "app/manual_executor.h"
#include "matching/matcher.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using corvel::ResolvedFile;

double millis(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// The fastest of `runs` timings, the least disturbed by other work on the machine.
template <class Work>
double best(int runs, Work work) {
    double fastest = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Steady::now();
        work();
        fastest = std::min(fastest, millis(start));
    }
    return fastest;
}

std::vector<ResolvedFile> makeFiles(const fs::path& through) {
    std::vector<ResolvedFile> files;
    for (int show = 0; show < 200; ++show) {
        for (int episode = 1; episode <= 10; ++episode) {
            ResolvedFile f;
            f.file.url = through / fmt::format("Show {:03}", show) / "Season 01" /
                         fmt::format("Show {:03} S01E{:02}.{}", show, episode, episode % 3 == 0 ? "mkv" : "mp4");
            f.guess = corvel::Guess{};
            f.guess->kind = corvel::MediaKind::tv;
            f.guess->title = fmt::format("Show {:03}", show);
            f.guess->season = 1;
            f.guess->episode = episode;
            f.match = corvel::Match{};
            f.match->tmdbID = 1000 + show;
            f.match->kind = corvel::MediaKind::tv;
            f.match->title = f.guess->title;
            f.verdict = corvel::Verdict::needsLook({"Check the episode"});
            files.push_back(std::move(f));
        }
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root =
        (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / fmt::format("corvel-model-bench-{}", ::getpid());
    fs::create_directories(root / "real");
    fs::create_symlink(root / "real", root / "link");
    const std::vector<ResolvedFile> files = makeFiles(root / "link");
    for (const auto& f : files)
        fs::create_directories(root / "real" / f.file.url.parent_path().lexically_relative(root / "link"));

    corvel::ManualClock clock;
    corvel::ManualExecutor main(clock);
    corvel::ManualWorkers workers(main);
    corvel::HistoryStore history(root / "history.json", clock);
    corvel::AppModel model(corvel::AppModel::Services{corvel::Runtime{main, workers, clock}, history});
    model.setItems(corvel::Matcher::group(files));
    corvel::AppModel::FileSet confirmed;
    for (size_t i = 0; i < files.size(); i += 2) confirmed.insert(corvel::FileKey(files[i].file.url));
    model.setConfirmed(confirmed);

    int sink = 0;
    auto counts = [&] { sink += model.needsCheckingCount() + model.readyItemCount() + model.lockedCount(); };
    // After a change the lock's answers are worked out again: each read follows a change.
    const double coldCounts = best(5, [&] {
        model.setConfirmed({});
        model.setConfirmed(confirmed);
        counts();
    });
    const double warmCounts = best(20, counts);
    const double fileCounts = best(20, [&] { sink += model.fileCount() + model.readyCount(); });
    const int fileCount = model.fileCount();
    const size_t itemCount = model.items().size();
    size_t next = 0;
    const double regroup = best(5, [&] { model.removeFromReview({files[next++ * 37].file.url}); });

    std::printf("files, items                     %d, %zu\n", fileCount, itemCount);
    std::printf("three counts after a change      %.2f ms  (aim under 16 ms)\n", coldCounts);
    std::printf("three counts again, unchanged    %.2f ms\n", warmCounts);
    std::printf("fileCount and readyCount         %.3f ms\n", fileCounts);
    std::printf("regrouping (remove one file)     %.2f ms  (aim under 100 ms)\n", regroup);
    std::printf("(%d)\n", sink);
    fs::remove_all(root);
    return 0;
}
