// A scan of 2,000 files through the application model: the matcher benchmark's library and fake
// TMDB, 500 of the files .mkv with conversion services that answer at once. Reports the matcher's
// own time beside the model's share on the main thread (the walk in add, progress posts, the merge
// and regrouping, starting and ending the analyses) and the longest single stretch of main-thread
// work.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/fake_server.cpp"
#include "app/app_model.h"
#include "app/clock.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "identify/ai_guesser.h"
#include "matching/matcher.h"
#include "scan_library.h"
#include "sources/service_address.h"
#include "sources/tmdb_client.h"
#include "timed_main_thread.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using Steady = std::chrono::steady_clock;

// Every .mkv has a picture, an English sound track and two English text subtitles, so that each
// analysis counts blocks; everything answers at once.
class InstantConversion final : public corvel::ConversionServices {
public:
    // The same four tracks stand behind every path, so no file is read and the empty files of the
    // library do not matter. What remains to measure is the application's own work around an
    // analysis.
    class InstantSource final : public Source {
    public:
        const std::vector<corvel::MKVTrack>& tracks() const override { return tracks_; }
        // Reports 0, 0.5 and 1 and stops reporting once the callback returns false; an empty
        // callback is allowed. The counts come back in full even after such a stop.
        corvel::PlanBuilder::TrackStats blockStats(const Progress& progress) const override {
            for (double p : {0.0, 0.5, 1.0})
                if (progress && !progress(p)) break;
            // The keys are the track numbers given in tracks_ below, 1 to 4, so the two lists have
            // to change together.
            return {{1, {100, 1000}}, {2, {100, 1000}}, {3, {40, 400}}, {4, {4, 40}}};
        }
        // Only the input is made up: the plan itself comes from the real PlanBuilder, so its cost
        // is part of the figures.
        corvel::ConvertPlan make(const Path& source, const std::vector<std::string>& keepLanguages,
                                 const std::vector<Path>& sidecars,
                                 const corvel::PlanBuilder::TrackStats& stats) const override {
            return corvel::PlanBuilder::make(source, corvel::PlanBuilder::Contents{6000.0, tracks_, {}}, keepLanguages,
                                             sidecars, stats);
        }
        // Nothing to add to the plan, as both subtitle tracks are text.
        void applyPGS(corvel::ConvertPlan&, const Progress&) const override {}

    private:
        // The types are Matroska's: 1 is video and gets a 1920 × 1080 picture, 2 is audio and gets
        // two channels, 17 is a subtitle and gets neither. No language is set, so each track keeps
        // the default of MKVTrack.
        static corvel::MKVTrack track(int64_t number, int64_t type, const char* codec) {
            corvel::MKVTrack t;
            t.number = number;
            t.type = type;
            t.codecID = codec;
            t.pixelWidth = type == 1 ? 1920 : 0;
            t.pixelHeight = type == 1 ? 1080 : 0;
            t.channels = type == 2 ? 2 : 0;
            return t;
        }
        std::vector<corvel::MKVTrack> tracks_{track(1, 1, "V_MPEG4/ISO/AVC"), track(2, 2, "A_AAC"),
                                              track(3, 17, "S_TEXT/UTF8"), track(4, 17, "S_TEXT/UTF8")};
    };

    // Each call gives the caller a source of its own, so analyses running side by side share no
    // state here.
    std::unique_ptr<Source> open(const Path&) const override { return std::make_unique<InstantSource>(); }
    std::vector<Path> findSidecars(const Path&) const override { return {}; }
    // The real merge, because the model's share is meant to include it.
    void merge(const corvel::ConvertPlan& touched, corvel::ConvertPlan& into) const override {
        corvel::PlanBuilder::merge(touched, into);
    }
    std::optional<corvel::ConvertPlanSnapshot> snapshot(const corvel::ConvertPlan& plan) const override {
        return plan.snapshot();
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Has to come before anything reads settings or caches: it points HOME and the XDG folders
    // into the new root.
    const fs::path root = corvel::bench::throwAwayHome("corvel-scan-bench", argc, argv);

    // Every fourth file is a .mkv: 500 of 2,000.
    const corvel::bench::Library library = corvel::bench::makeLibrary(root / "Library", 4);
    // Declared outside the rounds, so one server with the same answers serves all three. Its
    // address goes into the settings before the first model exists.
    corvel::test::FakeServer server;
    corvel::bench::serve(server, library);
    corvel::bench::useFakeTMDB(server);

    // Each round has its own model, history file and cache folder, so round 2 cannot take TMDB
    // answers from the cache that round 1 filled.
    for (int round = 1; round <= 3; ++round) {
        // The order of these locals matters: the workers, the model and the match function refer
        // to what is declared above them, and destruction runs in reverse, so the model goes
        // first.
        corvel::bench::TimedMainThread mainThread;
        corvel::ThreadWorkers workers(mainThread);
        corvel::HistoryStore history(root / fmt::format("history{}.json", round), corvel::Clock::system());
        // Atomic because match may write it on a worker while this thread reads it for the report.
        std::atomic<double> matcherSeconds{0};
        // The real matcher, timed, as the matcher benchmark runs it, with a fresh cache.
        corvel::ScanMatch match = [&](const corvel::Matcher::Options& given, const std::vector<fs::path>& roots,
                                      const std::set<fs::path>& exclude) {
            const auto started = Steady::now();
            auto items = corvel::bench::scanLibrary(root / fmt::format("cache{}", round), given, roots, exclude);
            matcherSeconds = Seconds(Steady::now() - started).count();
            return items;
        };
        // Everything has to be filled in before the move into the model below; services is not
        // used after that.
        corvel::AppModel::Services services{corvel::Runtime{mainThread, workers, corvel::Clock::system()}, history};
        services.match = match;
        services.conversion = std::make_shared<InstantConversion>();
        corvel::AppModel model(std::move(services));

        // Both wall times below count from here. The call to add runs directly on this thread and
        // not through mainThread, so it is timed by itself and added to the share later.
        const auto started = Steady::now();
        model.add({root / "Library"});
        const double adding = Seconds(Steady::now() - started).count();
        // Runs the work posted to this thread until the model reports the end of the scan.
        mainThread.runUntil([&] { return model.phase() == corvel::AppModel::Phase::finished(); });
        const double scanned = Seconds(Steady::now() - started).count();
        // The counters keep running through the second wait, so their state at the end of the scan
        // is kept here. With busy at 0.120 s now and 0.150 s at the end, the report shows 120 ms
        // and then 30 ms more. A maximum cannot be split that way, hence "longest so far".
        const double scanBusy = mainThread.busy;
        const double scanLongest = mainThread.longest;
        const size_t scanCalls = mainThread.calls;
        // Waits for both signs of rest: no progress left to show and every task ended. With no
        // tasks at all the second holds at once.
        mainThread.runUntil([&] {
            return model.analysisProgress().empty() &&
                   std::all_of(model.analysisTasks().begin(), model.analysisTasks().end(),
                               [](const auto& task) { return task.second.hasEnded(); });
        });
        const double analysed = Seconds(Steady::now() - started).count();
        const double analysisLongest = mainThread.longest;
        // The regrouping alone, as the end of the scan does it over the whole Review list.
        const auto grouping = Steady::now();
        // Timed after the analyses have ended, so they do not compete with it, and left out of the
        // share, where the scan's own regrouping is already counted. The time includes allFiles().
        const auto regrouped = corvel::Matcher::group(model.allFiles());
        const double groupSeconds = Seconds(Steady::now() - grouping).count();
        // An example: 0.020 s in add and 0.130 s busy make 0.150 s, which is 5 % of a matcher time
        // of 3 s.
        const double share = adding + mainThread.busy;
        std::printf(
            "%s\n",
            fmt::format("round {}: {} files, {} plans; matcher {:.3f} s; add (walk on the main thread) {:.1f} ms; "
                        "main thread during the scan {:.1f} ms in {} calls (longest {:.1f} ms); until all "
                        "analysed {:.1f} ms more in {} calls (longest so far {:.1f} ms); model's share {:.1f} ms = "
                        "{:.2f} % of the matcher; wall to done {:.3f} s, to analysed {:.3f} s; regrouping "
                        "{} items alone {:.1f} ms",
                        round, model.fileCount(), model.plans().size(), matcherSeconds.load(), adding * 1e3,
                        scanBusy * 1e3, scanCalls, scanLongest * 1e3, (mainThread.busy - scanBusy) * 1e3,
                        mainThread.calls - scanCalls, analysisLongest * 1e3, share * 1e3,
                        100 * share / matcherSeconds.load(), scanned, analysed, regrouped.size(), groupSeconds * 1e3)
                .c_str());
    }
    // With an error code remove_all does not throw on a file system error, so a failed clean-up
    // leaves the figures and the exit status as they are.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
