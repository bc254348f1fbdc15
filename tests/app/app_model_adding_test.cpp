// Adding files to the model: what is said about files already listed, the scan through the matcher
// and its merge into Review, a scan replaced by a newer one, and the toast's own timers.
#include <gtest/gtest.h>

#include <thread>

#include "app/model_fakes.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Phase = AppModel::Phase;

class AppModelAddingTest : public test::ModelWithFakes {
protected:
    // An empty file under the test's folder (the walker judges files by their names).
    fs::path file(const std::string& name) {
        const fs::path path = dir / name;
        fs::create_directories(path.parent_path());
        test::writeFile(path, "");
        return path;
    }
    std::vector<fs::path> stems(const std::vector<fs::path>& paths) {
        std::vector<fs::path> names;
        for (const fs::path& path : paths) names.push_back(path.filename());
        return names;
    }
};

TEST_F(AppModelAddingTest, WhatIsSaidAboutFilesAlreadyListed) {
    struct Case {
        const char* what;
        std::vector<std::string> listed;
        std::vector<std::string> given;
        std::optional<std::string> toast;
        std::vector<fs::path> scanned;
        // Files whose jobs wait in the queue.
        std::vector<std::string> waiting = {};
    };
    file("Films/sub/keep.txt");
    fs::create_directories(dir / "Empty");
    for (const char* name : {"Films/a.mkv", "Films/b.mp4", "Films/c.mkv", "Shows/Harbour.Lights.mkv"}) file(name);
    const std::vector<Case> cases = {
        {"nothing found", {}, {"Empty", "Films/sub"}, "No movies or episodes found there.", {}},
        {"two listed, one new",
         {"Films/a.mkv", "Films/b.mp4"},
         {"Films"},
         "2 of those were already in Review",
         {"c.mkv"}},
        {"one listed, one new",
         {"Films/a.mkv"},
         {"Films/a.mkv", "Films/c.mkv"},
         "1 of those was already in Review",
         {"c.mkv"}},
        {"one listed, none new", {"Shows/Harbour.Lights.mkv"}, {"Shows"}, "Harbour.Lights is already in Review", {}},
        {"several listed, none new",
         {"Films/a.mkv", "Films/b.mp4"},
         {"Films/a.mkv", "Films/b.mp4"},
         "These 2 files are already in Review",
         {}},
        {"all new", {}, {"Films/a.mkv", "Films/c.mkv"}, std::nullopt, {"a.mkv", "c.mkv"}},
        {"another spelling of a listed path",
         {"Films/a.mkv"},
         {"Films/sub/../a.mkv", "Films/./b.mp4"},
         "1 of those was already in Review",
         {"b.mp4"}},
        {"one waiting in the queue, none new",
         {},
         {"Films/a.mkv"},
         "a is already waiting in the queue",
         {},
         {"Films/a.mkv"}},
        {"one listed, one waiting, one new",
         {"Films/b.mp4"},
         {"Films"},
         "1 of those was already in Review\n1 of those was already waiting in the queue",
         {"c.mkv"},
         {"Films/a.mkv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::vector<ResolvedFile> listed;
        for (const auto& name : c.listed) listed.push_back(test::FakeMatcher::film(dir / name, name));
        list(listed);
        for (const auto& name : c.waiting) {
            WriteQueue::Job job;
            job.id = name;
            job.request.file = dir / name;
            model->queue().add({job});
        }
        model->setPhase(Phase::finished());
        std::vector<fs::path> given;
        for (const auto& name : c.given) given.push_back(dir / name);
        const size_t scansBefore = matcher.calls().size();

        model->add(given);
        EXPECT_EQ(model->toast(), c.toast);
        if (c.scanned.empty()) {
            EXPECT_EQ(workers.held(), 0u);
            EXPECT_EQ(model->phase(), Phase::finished());
            continue;
        }
        // The phase is set before add returns.
        EXPECT_EQ(model->phase(), Phase::working(0, 0, "Looking through your files"));
        settle();
        ASSERT_EQ(matcher.calls().size(), scansBefore + 1);
        EXPECT_EQ(stems(matcher.calls().back().roots), c.scanned);
        EXPECT_EQ(model->fileCount(), int(c.listed.size() + c.scanned.size()));
    }
}

TEST_F(AppModelAddingTest, AScanMergesItsFilesIntoReview) {
    ProcessEnv::setForTests({"corvel", "--ignore-tags"}, {});
    matcher.reports = {{0, 1, "Reading 1 files"}};
    const fs::path earlier = file("Films/earlier.mp4");
    list({test::FakeMatcher::film(earlier, "Earlier", false)});
    model->confirm(earlier);
    std::vector<Phase> phases;
    Subscription watching = model->observe([&](AppModelField field) {
        if (field == AppModelField::phase) phases.push_back(model->phase());
    });

    model->add({file("Films/new.mkv")});
    settle();
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::working(0, 0, "Looking through your files"),
                                          Phase::working(0, 1, "Reading 1 files"), Phase::finished()}));
    const auto calls = matcher.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    EXPECT_TRUE(call.options.ignoreTags);
    EXPECT_TRUE(call.options.useAI);
    EXPECT_FALSE(call.options.order);
    EXPECT_TRUE(call.options.externals.empty());
    EXPECT_EQ(call.exclude, (std::set<fs::path>{earlier}));

    // The earlier file keeps its entry and its confirmation; the new one is listed beside it.
    EXPECT_EQ(stems(reviewPaths()), (std::vector<fs::path>{"earlier.mp4", "new.mkv"}));
    EXPECT_FALSE(model->allFiles()[0].verdict.isCertain());
    EXPECT_TRUE(model->isConfirmed(model->allFiles()[0]));
    ASSERT_TRUE(model->task());
    EXPECT_TRUE(model->task()->hasEnded());
    // The Matroska file's analysis started (the fake does not know it, so it ended without a plan).
    EXPECT_TRUE(model->analysisTasks().contains(FileKey(dir / "Films/new.mkv")));
    EXPECT_TRUE(model->analysisProgress().empty());

    // A report that comes after the phase left working changes nothing.
    std::thread late([&] { call.options.progress(7, 9, "late"); });
    late.join();
    main.drain();
    EXPECT_EQ(model->phase(), Phase::finished());

    // The argument is read on every scan.
    ProcessEnv::setForTests({"corvel"}, {});
    model->add({file("Films/later.mkv")});
    settle();
    EXPECT_FALSE(matcher.calls().back().options.ignoreTags);
}

TEST_F(AppModelAddingTest, ASecondAddReplacesTheRunningScan) {
    model->add({file("Films/first.mkv")});
    const TaskHandle first = *model->task();
    ASSERT_EQ(matcher.calls().size(), 0u) << "the scans wait on their workers";
    model->add({file("Films/second.mkv")});
    EXPECT_TRUE(first.isCancelled());
    ASSERT_EQ(workers.held(), 2u);

    // The first scan ends first: its result is dropped and the phase stays with the second. Its
    // matcher is told so, and asks the catalogues nothing more.
    workers.release(0);
    main.drain();
    ASSERT_EQ(matcher.calls().size(), 1u);
    ASSERT_TRUE(matcher.calls()[0].options.isCancelled);
    EXPECT_TRUE(matcher.calls()[0].options.isCancelled());
    EXPECT_TRUE(model->items().empty());
    EXPECT_TRUE(model->phase().isWorking());
    settle();
    EXPECT_EQ(stems(reviewPaths()), std::vector<fs::path>{"second.mkv"});
    EXPECT_EQ(model->phase(), Phase::finished());
}

TEST_F(AppModelAddingTest, AFileBackFromTheQueueDuringAScanIsListedOnce) {
    const fs::path held = file("Films/held.mkv");
    list({test::FakeMatcher::film(held, "As held")});
    model->confirm(held);
    const std::vector<ResolvedFile> files = model->allFiles();
    model->moveToQueue(files);
    ASSERT_EQ(model->fileCount(), 0);

    // Dropped again while its job waits, so scanned; its job is then taken off the queue.
    model->add({held, file("Films/other.mkv")});
    model->returnToReview({held});
    settle();
    ASSERT_EQ(stems(reviewPaths()), (std::vector<fs::path>{"held.mkv", "other.mkv"}));
    const ResolvedFile listed = model->allFiles()[0];
    EXPECT_EQ(listed.match->title, "As held");
    EXPECT_TRUE(model->isConfirmed(listed));
}

TEST_F(AppModelAddingTest, TheToastGoesByItsOwnTimer) {
    model->say("Saved");
    clock.advance(2s);
    main.drain();
    // Said again: the first timer still clears it 3.5 s after the first say.
    model->say("Saved");
    clock.advance(1400ms);
    main.drain();
    EXPECT_EQ(model->toast(), "Saved");
    clock.advance(100ms);
    main.drain();
    EXPECT_EQ(model->toast(), std::nullopt);

    // A different text said in between is cleared by its own timer only.
    model->say("First");
    clock.advance(1s);
    model->say("Second");
    clock.advance(2500ms);
    main.drain();
    EXPECT_EQ(model->toast(), "Second");
    clock.advance(1s);
    main.drain();
    EXPECT_EQ(model->toast(), std::nullopt);
}

}  // namespace
}  // namespace corvel
