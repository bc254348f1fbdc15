// The write queue on the Qt event loop with real worker threads and the real tag writer.
#include <gtest/gtest.h>

#include "app/qt_executor.h"
#include "app/qt_test_app.h"
#include "app/write_queue.h"
#include "foundation/uuid.h"
#include "support/test_support.h"
#include "tagging/ilst_editor.h"
#include "tagging/write_test_helpers.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using State = WriteQueue::Job::State;

// The request and the label come from each test, the rest is fixed. The size of 1000 is a made-up
// figure, not the fixture's length, so byte totals mean nothing in these tests.
WriteQueue::Job job(WriteRequest request, std::string label) {
    WriteQueue::Job j;
    j.id = Uuid::make();
    j.request = std::move(request);
    j.label = std::move(label);
    j.title = "Fixture Film";
    j.isMovie = true;
    j.size = 1000;
    j.how = "Changed in place";
    j.summary = "details";
    return j;
}

TEST(WriteQueueQtTest, ADetailsWriteAndItsRestoreRunThroughTheRealWriter) {
    test::qtApplication();
    test::TempDir dir;
    const fs::path file = test::scopedCopy("film.mp4", dir.path());
    // Read before any job is queued, since the last check compares the file after the restore with
    // this value.
    const auto original = IlstEditor::currentIlst(file);

    // Destruction runs in reverse order of declaration, so the queue goes before the history, the
    // workers and the executor it was built on. Keep this order when adding to the setup.
    QtExecutor main;
    ThreadWorkers workers(main);
    HistoryStore history(dir / "data" / "history.json");
    // No writers are passed, which is what gives the queue its real ones.
    WriteQueue queue(Runtime{main, workers, Clock::system()}, history);
    std::vector<fs::path> doneFiles;
    queue.onDone = [&](const fs::path& f) { doneFiles.push_back(f); };

    // The restore waits until the details write has ended: a second job for a file that waits is
    // not taken.
    auto run = [&](WriteQueue::Job job) {
        // One job taken out of one given shows that the file's earlier job, which has ended by the
        // second call, does not make it a duplicate.
        EXPECT_EQ(queue.add({std::move(job)}).size(), 1u);
        queue.start();
        EXPECT_TRUE(queue.active());
        // The job ends on another thread but its outcome is stored on the main one, so the test
        // keeps the event loop turning for up to 60 seconds instead of blocking.
        return test::spinUntil([&] { return queue.finished(); }, 60'000);
    };
    ASSERT_TRUE(run(job(test::details(file, "A Different Title"), "details")));
    EXPECT_EQ(test::titleOf(file), "A Different Title");
    EXPECT_EQ(queue.jobs()[0].state, State::done) << queue.jobs()[0].outcome->message;
    ASSERT_TRUE(run(job(WriteRequest{file, WriteRequest::RestoreOriginal{}, false, std::nullopt, std::nullopt, {}},
                        "Restore original details \xC2\xB7 film.mp4")));
    // The finished write's row stays above the restore's until the user clears the list.
    ASSERT_EQ(queue.jobs().size(), 2u);
    EXPECT_EQ(queue.jobs()[0].state, State::done);
    const auto& restored = queue.jobs()[1];
    EXPECT_EQ(restored.state, State::done) << restored.outcome->message;
    EXPECT_EQ(restored.fraction, 1.0);
    // Entries are newest first: index 0 is the restore, index 1 the details write.
    ASSERT_EQ(history.entries().size(), 2u);
    EXPECT_EQ(history.entries()[0].isRestore, true);
    EXPECT_EQ(history.entries()[1].isRestore, false);
    EXPECT_EQ(history.entries()[1].path, file.string());
    // Two jobs ended done but the file is listed once, because a restore does not call onDone.
    EXPECT_EQ(doneFiles, std::vector<fs::path>{file});
    EXPECT_EQ(IlstEditor::currentIlst(file), original);
}

TEST(WriteQueueQtTest, AMatroskaConversionRunsThroughTheRealConverter) {
    test::qtApplication();
    test::TempDir dir;
    const fs::path source = test::scopedCopy("conversion_job.mkv", dir.path());
    ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.videoCodec = "V_MPEG4/ISO/AVC";
    plan.duration = 3.0;
    plan.audio = {{.track = 2,
                   .language = "eng",
                   .name = "English",
                   .copy = true,
                   .channels = 6,
                   .rate = 48000,
                   .isDefault = true}};

    QtExecutor main;
    ThreadWorkers workers(main);
    HistoryStore history(dir / "data" / "history.json");
    WriteQueue queue(Runtime{main, workers, Clock::system()}, history);
    // The source is given twice: as the file of the request, and again inside the conversion that
    // the writer gets.
    WriteQueue::Job conversion =
        job(WriteRequest{source, ConvertRequest{source, plan, {}, dir / "out"}, false, std::nullopt, std::nullopt, {}},
            "convert");
    ASSERT_EQ(queue.add({conversion}).size(), 1u);
    queue.start();
    ASSERT_TRUE(test::spinUntil([&] { return queue.finished(); }, 60'000));
    const auto& ended = queue.jobs()[0];
    ASSERT_EQ(ended.state, State::done) << ended.outcome->message;
    EXPECT_EQ(ended.outcome->message,
              "New file conversion_job.m4v \xC2\xB7 video: 75 frames identical to the original; English: 94 frames "
              "identical to the original");
    EXPECT_EQ(ended.fraction, 1.0);
    // The test never makes the "out" folder, so the file's presence shows that the conversion made
    // both.
    EXPECT_TRUE(fs::exists(dir / "out" / "conversion_job.m4v"));
    ASSERT_EQ(history.entries().size(), 1u);
}

}  // namespace
}  // namespace corvel
