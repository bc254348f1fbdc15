// A model built from fakes for the tag run's stages: the fake matcher and conversion, a catalogue
// that answers every details load from a table or with a plain draft, a track reader by file name,
// writers that end at once, and an automation whose pauses return at once. The test's thread is the
// main thread: it drains the posted calls and releases the held work until the stage has ended.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/model_catalogue_fixture.h"
#include "app/model_fakes.h"
#include "app/quick_writers.h"
#include "entry/automation/automation.h"
#include "entry/automation/tag_run.h"
#include "foundation/file_extension.h"

namespace corvel::test {

class TagRunFixture : public testing::Test {
protected:
    using Path = std::filesystem::path;

    void SetUp() override {
        Settings::remove("keepLanguages");
        Settings::remove("artworkStyle");
        AppModel::Services services{Runtime{main, workers, clock}, history, quickWriters()};
        services.match = matcher.function();
        services.conversion = conversion;
        services.catalogues.tmdb = [this](bool, TMDBClientSetup) -> std::shared_ptr<TMDBLookups> { return tmdb; };
        services.catalogues.loadDetails = [this](const Match& match, const ScannedFile& file,
                                                 TMDBLookups&) -> DetailsLoader::Loaded {
            std::lock_guard lock(mutex);
            ++detailsLoads;
            const auto listed = loaderDrafts.find(file.url.filename().string());
            if (listed != loaderDrafts.end()) return {listed->second, {}};
            if (onlyListedDrafts)
                return {std::nullopt, "Couldn't reach the database, so its details couldn't be loaded"};
            return {draftOf(match), {}};
        };
        services.readTracks = [this](const Path& file) {
            std::lock_guard lock(mutex);
            trackReads.push_back(file.filename().string());
            // The in-place tracks are an MP4's only.
            if (lowerExtension(file) != "mp4") return std::vector<InPlaceTrack>{};
            return fileTracks;
        };
        model = std::make_unique<AppModel>(std::move(services));
        automation = std::make_unique<Automation>(Automation::Setup{
            .mainThread = main,
            .model = *model,
            .requestQuit = [this] { ++quits; },
            .endWith = [this](int status) { ends.push_back(status); },
            .out = [this](std::string_view line) { out.emplace_back(line); },
            .err = [this](std::string_view line) { err.emplace_back(line); },
            .sleep =
                [this](std::chrono::milliseconds time) {
                    pauses.push_back(time);
                    if (onPause) onPause(time);
                },
            .arrangeWindows = [this](const std::optional<Automation::WindowSize>& size) { arranged.push_back(size); }});
    }
    void TearDown() override {
        Settings::remove("keepLanguages");
        Settings::remove("artworkStyle");
    }

    // Runs `stage` on the automation's thread until it returns, with this thread as the main
    // thread, then lets the model settle.
    void run(std::function<void(Automation&)> stage) {
        const auto ended = std::make_shared<std::atomic<bool>>(false);
        automation->start([stage = std::move(stage), ended](Automation& a) {
            stage(a);
            *ended = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!*ended) {
            main.drain();
            if (!holdWork) workers.releaseAll();
            if (std::chrono::steady_clock::now() > deadline) {
                // The stage would outlive the fixture: nothing sensible is left to check.
                FAIL() << "the stage did not end";
            }
            std::this_thread::yield();
        }
        settle();
    }
    // The whole run with these options after the program path.
    void runTag(const std::vector<Path>& files, std::vector<std::string> options, bool restore = false,
                bool quit = false, std::optional<std::string> shots = {}) {
        options.insert(options.begin(), "corvel");
        const Headless::TagRequest request{.files = files,
                                           .shots = std::move(shots),
                                           .reviewName = {},
                                           .restore = restore,
                                           .quit = quit,
                                           .arguments = std::move(options)};
        run([request](Automation& a) { Headless::runTagTest(a, request); });
    }

    void settle() {
        workers.settle([&] { main.drain(); });
    }
    // Puts the files into Review as a finished scan would.
    void list(const std::vector<ResolvedFile>& files) { model->setItems(Matcher::group(files)); }
    // A file on disk, so that adding finds it.
    Path put(const std::string& name) {
        const Path file = FileKey(dir / name).path();
        std::filesystem::create_directories(file.parent_path());
        writeFile(file, "");
        return file;
    }
    static ResolvedFile certain(ResolvedFile file) {
        file.verdict = Verdict::certain();
        return file;
    }

    TempDir dir;
    ManualClock clock;
    ManualExecutor main{clock};
    ManualWorkers workers{main, ManualWorkers::Mode::hold};
    HistoryStore history{dir / "data" / "history.json", clock};
    FakeMatcher matcher;
    std::shared_ptr<FakeConversion> conversion = std::make_shared<FakeConversion>();
    std::shared_ptr<FakeTMDB> tmdb = std::make_shared<FakeTMDB>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<Automation> automation;

    std::mutex mutex;
    std::map<std::string, FileDraft> loaderDrafts;
    // When set, the loader gives no draft for a file it does not list.
    bool onlyListedDrafts = false;
    int detailsLoads = 0;
    std::vector<InPlaceTrack> fileTracks;
    std::vector<std::string> trackReads;

    // Written on the automation's thread, read once the stage has ended.
    std::vector<std::string> out, err;
    std::vector<std::chrono::milliseconds> pauses;
    std::function<void(std::chrono::milliseconds)> onPause;
    // While set, the run drains the main thread but keeps the workers' functions held.
    std::atomic<bool> holdWork = false;
    std::vector<std::optional<Automation::WindowSize>> arranged;
    // Written on this thread.
    int quits = 0;
    std::vector<int> ends;
};

}  // namespace corvel::test
