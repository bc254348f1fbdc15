// Fakes for the application model's scans and analyses: a matcher that answers canned items for
// the files it is given (sending its progress from a thread of its own), and conversion services
// over scripted Matroska tracks that report progress in small steps and honour the answer to stop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_model.h"
#include "app/conversion_services.h"
#include "app/manual_executor.h"
#include "convert/plan_builder.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "matching/matcher.h"
#include "support/test_support.h"

namespace corvel::test {

// Each scanned file becomes a certain film named after it, matched, unless `resolve` says otherwise.
class FakeMatcher {
public:
    struct Call {
        Matcher::Options options;
        std::vector<std::filesystem::path> roots;
        std::set<std::filesystem::path> exclude;
    };
    struct Report {
        int done;
        int total;
        std::string message;
    };

    // The returned function keeps a pointer to this object, so the matcher must outlive the model
    // that holds the function. It reads `reports` and `resolve` at each call, so a test can still
    // set them after the model is built.
    ScanMatch function() {
        return [this](const Matcher::Options& options, const std::vector<std::filesystem::path>& roots,
                      const std::set<std::filesystem::path>& exclude) {
            {
                // The lock covers only the recording. It is released before progress is reported,
                // so a progress callback may call `calls()` without deadlocking.
                std::lock_guard guard(mutex_);
                calls_.push_back({options, roots, exclude});
            }
            if (options.progress) {
                // The real matcher reports from its scanning threads.
                std::thread reporter([&] {
                    for (const Report& report : reports) options.progress(report.done, report.total, report.message);
                });
                // The thread borrows `options` by reference, so it must end before this call
                // returns. Joining here also means every report arrives before the first file is
                // resolved.
                reporter.join();
            }
            std::vector<ResolvedFile> files;
            // A root stands for one file and no folder is walked. `exclude` is recorded in the
            // call but filters nothing here.
            for (const auto& root : roots) files.push_back(resolve(root));
            return Matcher::group(files);
        };
    }

    // Every film gets the same `tmdbID`, whatever its title. With `certain` false the match stays
    // set and only the verdict changes.
    static ResolvedFile film(const std::filesystem::path& path, const std::string& title, bool certain = true) {
        ResolvedFile file;
        file.file.url = path;
        file.guess = Guess{};
        file.guess->title = title;
        file.match = Match{};
        file.match->tmdbID = 200;
        file.match->kind = MediaKind::movie;
        file.match->title = title;
        file.verdict = certain ? Verdict::certain() : Verdict::needsLook({"Check the film"});
        return file;
    }

    // Returns a copy taken under the lock, since a scan on another thread may be appending.
    std::vector<Call> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

    // Read without the lock while a scan runs, so fill it before the scan starts.
    std::vector<Report> reports;
    std::function<ResolvedFile(const std::filesystem::path&)> resolve = [](const std::filesystem::path& path) {
        return film(path, path.stem().string());
    };

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Matroska files by path, each a list of tracks; a path it does not know is not Matroska.
class FakeConversion final : public ConversionServices {
public:
    // A walk that is never stopped reports 1001 times, because both 0 and `steps` are included.
    static constexpr int steps = 1000;

    struct Made {
        std::filesystem::path file;
        std::vector<std::string> keepLanguages;
        PlanBuilder::TrackStats stats;
    };

    // Only type 1 (video) gets a picture size and only type 2 (audio) gets channels and a sample
    // rate. Other types, such as the subtitles' 17, get neither.
    static MKVTrack track(int64_t number, int64_t type, std::string codec, std::string language) {
        MKVTrack t;
        t.number = number;
        t.type = type;
        t.codecID = std::move(codec);
        t.language = std::move(language);
        if (type == 1) {
            t.pixelWidth = 1920;
            t.pixelHeight = 1080;
        }
        if (type == 2) {
            t.channels = 2;
            t.sampleRate = 48000;
        }
        return t;
    }
    // A picture and two English sound tracks, then the given subtitles (numbered from 4).
    static std::vector<MKVTrack> withSubtitles(const std::vector<std::pair<std::string, std::string>>& subtitles) {
        std::vector<MKVTrack> tracks = {track(1, 1, "V_MPEG4/ISO/AVC", "und"), track(2, 2, "A_AAC", "eng"),
                                        track(3, 2, "A_AC3", "eng")};
        int64_t number = 4;
        // Each pair is codec first, then language. Two subtitles become tracks 4 and 5, after the
        // three fixed ones.
        for (const auto& [codec, language] : subtitles) tracks.push_back(track(number++, 17, codec, language));
        return tracks;
    }

    // Adding a path again replaces its tracks. A source that is already open keeps the copy it was
    // given.
    void add(const std::filesystem::path& file, std::vector<MKVTrack> tracks) {
        std::lock_guard guard(mutex_);
        files_[file] = std::move(tracks);
    }

    std::unique_ptr<Source> open(const Path& file) const override;
    std::vector<Path> findSidecars(const Path&) const override { return {}; }
    // Merging and snapshots go through the real plan code; only the reading of files is faked.
    void merge(const ConvertPlan& touched, ConvertPlan& into) const override { PlanBuilder::merge(touched, into); }
    std::optional<ConvertPlanSnapshot> snapshot(const ConvertPlan& plan) const override { return plan.snapshot(); }

    // What happened, in order.
    std::vector<std::filesystem::path> opened() const {
        std::lock_guard guard(mutex_);
        return opened_;
    }
    std::vector<Made> made() const {
        std::lock_guard guard(mutex_);
        return made_;
    }
    int blockWalks() const { return blockWalks_; }
    int pictureReads() const { return pictureReads_; }
    // A high-water mark: closing a source lowers `open_` but never this.
    int mostOpenAtOnce() const { return mostOpen_; }

    // Called after every progress report with what the reading is doing ("blocks", "pictures").
    std::function<void(const std::string& phase)> afterReport;
    // Called when a block walk starts, on the worker.
    std::function<void()> onBlockWalk;

private:
    class FakeSource;
    // Mutable, like the records and counters below, because the service's methods are const yet
    // must note each call.
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, std::vector<MKVTrack>> files_;
    mutable std::vector<std::filesystem::path> opened_;
    mutable std::vector<Made> made_;
    mutable std::atomic<int> blockWalks_{0};
    mutable std::atomic<int> pictureReads_{0};
    mutable std::atomic<int> open_{0};
    mutable std::atomic<int> mostOpen_{0};
};

// Holds its owner by reference and counts itself out of `open_` when destroyed, so the
// `FakeConversion` must outlive every source it opened.
class FakeConversion::FakeSource final : public ConversionServices::Source {
public:
    FakeSource(const FakeConversion& owner, std::filesystem::path file, std::vector<MKVTrack> tracks)
        : owner_(owner), file_(std::move(file)), tracks_(std::move(tracks)) {
        const int now = ++owner_.open_;
        int most = owner_.mostOpen_.load();
        // A failed exchange reloads `most`. With `now` 3 and `most` 1, if another thread stores 2
        // first, the loop retries and stores 3; if that thread stores 4, the loop ends and 4
        // stays.
        while (now > most && !owner_.mostOpen_.compare_exchange_weak(most, now)) {
        }
    }
    ~FakeSource() override { --owner_.open_; }

    const std::vector<MKVTrack>& tracks() const override { return tracks_; }

    PlanBuilder::TrackStats blockStats(const Progress& progress) const override {
        // Counted before the hook runs, so `onBlockWalk` already sees this walk in `blockWalks()`.
        ++owner_.blockWalks_;
        if (owner_.onBlockWalk) owner_.onBlockWalk();
        walk(progress, "blocks");
        PlanBuilder::TrackStats stats;
        // The figures derive from the track number so that tracks can be told apart: track 2 gets
        // 200 and 2000. They are filled in even when the walk was stopped early.
        for (const MKVTrack& t : tracks_) stats[t.number] = MKVTrackStats{100 * t.number, 1000u * uint64_t(t.number)};
        return stats;
    }
    // Records its arguments, then lets the real `PlanBuilder` plan the scripted tracks. The
    // duration is 3600.0 without stats and 3601.0 with them; a file with no tracks yields empty
    // stats, so its plan keeps 3600.0 even after a block walk.
    ConvertPlan make(const Path& source, const std::vector<std::string>& keepLanguages,
                     const std::vector<Path>& sidecars, const PlanBuilder::TrackStats& stats) const override {
        {
            std::lock_guard guard(owner_.mutex_);
            owner_.made_.push_back({source, keepLanguages, stats});
        }
        ConvertPlan plan =
            PlanBuilder::make(source, PlanBuilder::Contents{3600.0, tracks_, {}}, keepLanguages, sidecars, stats);
        // Marks which plans were built from counted blocks.
        plan.duration = stats.empty() ? 3600.0 : 3601.0;
        return plan;
    }
    // Leaves the plan untouched. The call is counted even when no track is PGS, but progress is
    // reported only when one is.
    void applyPGS(ConvertPlan&, const Progress& progress) const override {
        ++owner_.pictureReads_;
        const bool pictures =
            std::any_of(tracks_.begin(), tracks_.end(), [](const MKVTrack& t) { return t.codecID == "S_HDMV/PGS"; });
        if (pictures) walk(progress, "pictures");
    }

private:
    void walk(const Progress& progress, const std::string& phase) const {
        for (int i = 0; i <= steps; ++i) {
            const bool goOn = progress(double(i) / steps);
            // Runs before the answer is acted on, so it also follows the report that was told to
            // stop. A stop requested from inside this hook can take effect at the next report at
            // the earliest.
            if (owner_.afterReport) owner_.afterReport(phase);
            if (!goOn) return;
        }
    }

    const FakeConversion& owner_;
    std::filesystem::path file_;
    std::vector<MKVTrack> tracks_;
};

inline std::unique_ptr<ConversionServices::Source> FakeConversion::open(const Path& file) const {
    std::vector<MKVTrack> tracks;
    {
        std::lock_guard guard(mutex_);
        // Noted before the lookup, so `opened()` also lists paths that turn out to be unknown.
        opened_.push_back(file);
        auto it = files_.find(file);
        if (it == files_.end()) return nullptr;
        tracks = it->second;
    }
    return std::make_unique<FakeSource>(*this, file, std::move(tracks));
}

}  // namespace corvel::test

namespace corvel::test {

// A model on the test's main thread, with held workers, the fake matcher and the fake conversion.
class ModelWithFakes : public testing::Test {
protected:
    void SetUp() override {
        // The setting outlives a single test, so it is cleared before the model is built as well
        // as in `TearDown`.
        Settings::remove("keepLanguages");
        AppModel::Services services{Runtime{main, workers, clock}, history};
        services.match = matcher.function();
        // Shared with the model, so files a test adds later are found by later opens.
        services.conversion = conversion;
        model = std::make_unique<AppModel>(std::move(services));
    }
    void TearDown() override {
        Settings::remove("keepLanguages");
        ProcessEnv::reset();
    }

    // Runs every held worker and every posted call until nothing is left.
    void settle() {
        // Workers are held until this runs, and the main queue is drained along with them because
        // finished work may post calls there.
        workers.settle([&] { main.drain(); });
    }
    std::vector<std::filesystem::path> reviewPaths() const {
        std::vector<std::filesystem::path> paths;
        for (const ResolvedFile& file : model->allFiles()) paths.push_back(file.file.url);
        return paths;
    }
    // Groups the files just as the fake scan does, giving the model its items without scanning.
    void list(const std::vector<ResolvedFile>& files) { model->setItems(Matcher::group(files)); }

    TempDir dir;
    ManualClock clock;
    ManualExecutor main{clock};
    ManualWorkers workers{main, ManualWorkers::Mode::hold};
    HistoryStore history{dir / "data" / "history.json", clock};
    FakeMatcher matcher;
    std::shared_ptr<FakeConversion> conversion = std::make_shared<FakeConversion>();
    // Declared last so it is destroyed first, while the executors, clock, history and matcher it
    // was built with still exist.
    std::unique_ptr<AppModel> model;
};

}  // namespace corvel::test
