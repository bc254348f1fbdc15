// The whole tag run on a model built from fakes: adding and waiting, the queue run with its lines,
// the round trip, the restores, and where the run ends.
#include <gtest/gtest.h>

#include "entry/automation/tag_run_fixture.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Takes whole tag runs through the fixture's runTag and checks what they leave behind: printed
// lines, pauses, quit requests, window arrangements, queued jobs and History entries. The run goes
// on the automation's thread while the test's thread plays the main thread, so the recorders are
// read only once runTag has returned. Model, history and recorders live as long as the test, so a
// second run in one test meets the files of the first, and the recorders it compares must be
// cleared before it.
class TagRunCourseTest : public test::TagRunFixture {
protected:
    // Keeps the printed order, so a test can compare one kind of line exactly and leave the others
    // out.
    std::vector<std::string> linesStartingWith(std::string_view opening) const {
        std::vector<std::string> lines;
        for (const std::string& line : out)
            if (line.starts_with(opening)) lines.push_back(line);
        return lines;
    }
    // Finds the exact duration anywhere in the record and says nothing about how often or when it
    // came.
    bool paused(std::chrono::milliseconds time) const {
        return std::find(pauses.begin(), pauses.end(), time) != pauses.end();
    }
};

TEST_F(TagRunCourseTest, AddsTheFilesQueuesReviewRunsTheQueueAndPrintsTheResults) {
    const fs::path heat = put("Heat.mp4");
    const fs::path ronin = put("Ronin.mp4");
    // The scan's work waits until the run has looked at the phase once and paused.
    holdWork = true;
    // Called on the automation's thread from its sleep function, which is why holdWork is atomic.
    // Until the 200 ms pause comes, run() drains only the main thread; a run that never made that
    // pause would leave the work held and fail at the fixture's 30 second deadline.
    onPause = [this](std::chrono::milliseconds time) {
        if (time == 200ms) holdWork = false;
    };
    runTag({heat, ronin, dir / "missing.mp4"}, {"--window", "1280x800"}, false, true);
    EXPECT_EQ(matcher.calls().size(), 1u) << "one adding with all files";
    // Compares the whole output, so order counts too: the unreadable path first, then matches,
    // counts, notice and results. The dashes stand for absent layouts, and the blank fields are
    // the message and the changes.
    EXPECT_EQ(out, (std::vector<std::string>{
                       "can't read " + (dir / "missing.mp4").string() + ": No such file or directory",
                       "matched: Heat.mp4 -> Heat [TMDB] S0E0 CERTAIN layout n/a",
                       "matched: Ronin.mp4 -> Ronin [TMDB] S0E0 CERTAIN layout n/a",
                       "AFTER ADD: review 0 file(s), queue waiting 2",
                       "NOTICE 2 added to the queue.",
                       "RESULT done: Heat |  | layout before - after - | ",
                       "RESULT done: Ronin |  | layout before - after - | ",
                   }));
    // The unreadable file is reported on out, not on err, and doesn't keep the run from ending
    // with an ordinary quit request.
    EXPECT_TRUE(err.empty());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(ends.empty());
    ASSERT_FALSE(pauses.empty());
    EXPECT_EQ(pauses.front(), 1s);
    EXPECT_TRUE(paused(200ms)) << "the scan was still working at the first look";
    EXPECT_TRUE(paused(1500ms));
    EXPECT_EQ(arranged, (std::vector<std::optional<Automation::WindowSize>>{Automation::WindowSize{1280, 800}}));
    const auto entries = history.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].batchID, entries[1].batchID);
}

TEST_F(TagRunCourseTest, EveryNoticeOfTheRunIsPrinted) {
    // What the launch said stays in the output when the queue's own notice takes its place.
    const std::string launch =
        "A previous write to film.mp4 was interrupted. It has been finished and checked byte for "
        "byte.";
    model->setNotice(launch);
    runTag({put("Heat.mp4")}, {}, false, true);
    EXPECT_EQ(linesStartingWith("NOTICE"),
              (std::vector<std::string>{"NOTICE " + launch, "NOTICE 1 added to the queue."}));
}

TEST_F(TagRunCourseTest, WithoutQuitTheRunReturnsAndTheApplicationStays) {
    // Three numbers make no window size, yet the windows are still arranged once, with no size
    // given. The option is accepted with an equals sign here and with a separate value in the
    // first test.
    runTag({put("Heat.mp4")}, {"--window=1280x800x600"});
    EXPECT_EQ(linesStartingWith("RESULT").size(), 1u);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(ends.empty());
    EXPECT_EQ(arranged, (std::vector<std::optional<Automation::WindowSize>>{std::nullopt}));
}

TEST_F(TagRunCourseTest, FilesThatCannotBeQueuedLeaveAnEmptyQueueAndTheWaitEnds) {
    // The false makes the fake answer with a match that needs a look, and such a file stays in
    // Review instead of being queued.
    matcher.resolve = [](const fs::path& path) { return test::FakeMatcher::film(path, "Heat", false); };
    runTag({put("Heat.mp4")}, {}, false, true);
    EXPECT_EQ(out, (std::vector<std::string>{"matched: Heat.mp4 -> Heat [TMDB] S0E0 LOOK: Check the film layout n/a",
                                             "AFTER ADD: review 1 file(s), queue waiting 0",
                                             "NOTICE 1 file still need a look and weren't added."}));
    EXPECT_EQ(quits, 1);

    // Nothing that exists: nothing matched, nothing queued.
    out.clear();
    // Neither path was ever created, so both are reported alike. Heat.mp4 is still in the model
    // from the first run, and since it can't be queued, all three round trip lines show the same
    // counts.
    runTag({dir / "missing.mp4", dir / "empty folder"}, {"--roundtrip"}, false, true);
    EXPECT_EQ(out,
              (std::vector<std::string>{"can't read " + (dir / "missing.mp4").string() + ": No such file or directory",
                                        "can't read " + (dir / "empty folder").string() + ": No such file or directory",
                                        "matched: Heat.mp4 -> Heat [TMDB] S0E0 LOOK: Check the film layout n/a",
                                        "AFTER ADD: review 1 file(s), queue waiting 0",
                                        "AFTER REMOVE ALL: review 1 file(s), queue waiting 0",
                                        "AFTER ADD AGAIN: review 1 file(s), queue waiting 0",
                                        "NOTICE 1 file still need a look and weren't added."}))
        << "the earlier file is still in Review";
}

TEST_F(TagRunCourseTest, TheRoundTripEmptiesTheQueueAndAddsReviewAgain) {
    runTag({put("Heat.mp4"), put("Ronin.mp4")}, {"--roundtrip"}, false, true);
    // The two files only change sides, from the queue to Review and back, so the counts add up to
    // two on each line.
    EXPECT_EQ(linesStartingWith("AFTER"), (std::vector<std::string>{
                                              "AFTER ADD: review 0 file(s), queue waiting 2",
                                              "AFTER REMOVE ALL: review 2 file(s), queue waiting 0",
                                              "AFTER ADD AGAIN: review 0 file(s), queue waiting 2",
                                          }));
    // Queued twice but written once: taking the jobs out before the start leaves no result and no
    // History entry.
    EXPECT_EQ(linesStartingWith("RESULT done: "),
              (std::vector<std::string>{"RESULT done: Heat |  | layout before - after - | ",
                                        "RESULT done: Ronin |  | layout before - after - | "}));
    EXPECT_EQ(history.entries().size(), 2u);

    out.clear();
    // Neither a value after the flag nor other capitals switch the round trip on. The waiting
    // count is 1 because the two jobs finished in the first run no longer wait.
    runTag({put("Sicario.mp4")}, {"--roundtrip=1", "--RoundTrip"}, false, true);
    EXPECT_EQ(linesStartingWith("AFTER"), (std::vector<std::string>{"AFTER ADD: review 0 file(s), queue waiting 1"}))
        << "only the exact flag counts";
}

TEST_F(TagRunCourseTest, RestoringQueuesEveryFileBeforeOneStartAndIgnoresTheRoundTrip) {
    const fs::path heat = put("Heat.mp4");
    const fs::path ronin = put("Ronin.mp4");
    // Ronin comes first and again last; the results keep the order given, with the repeat dropped.
    // The round trip flag has no effect on a restore, so no AFTER line appears.
    runTag({ronin, heat, ronin}, {"--roundtrip", "--confirm-all"}, true, true);
    EXPECT_TRUE(linesStartingWith("AFTER").empty());
    EXPECT_EQ(
        linesStartingWith("RESULT"),
        (std::vector<std::string>{"RESULT done: Restore original details · Ronin.mp4 |  | layout before - after - | ",
                                  "RESULT done: Restore original details · Heat.mp4 |  | layout before - after - | "}))
        << "a file given twice waits once";
    EXPECT_EQ(model->tab(), AppModel::Tab::queue);
    EXPECT_EQ(model->fileCount(), 2) << "Review is not queued";
    const auto entries = history.entries();
    ASSERT_EQ(entries.size(), 2u) << "both taken, so both were added before the start";
    // One shared batch ID ties both restores to the same queue run.
    EXPECT_EQ(entries[0].batchID, entries[1].batchID);
    EXPECT_EQ(quits, 1);
}

TEST_F(TagRunCourseTest, WhereTheRunEndsBeforeTheQueue) {
    struct Case {
        std::string what;
        std::vector<std::string> options;
        std::optional<std::string> shots;
        std::vector<std::string> lastOut;
        std::vector<std::string> err;
        int quits;
        std::vector<int> ends;
    };
    const std::string other = "matched: Heat.mp4 -> Heat [TMDB] S0E0 CERTAIN layout n/a";
    // The rows fix which option wins. The match-only option ends the run although the screenshot
    // option stands before it, the picker demo ends it before the empty shots, and the plan test
    // comes before any matching, so that row prints nothing even with the match-only option given.
    const Case cases[] = {
        {"--match-only before a screenshot option", {"--website-shots", "x", "--match-only"}, {}, {other}, {}, 1, {}},
        {"--picker-demo without its file",
         {"--picker-demo", "p", "--empty-shots=e"},
         {},
         {other, "picker-demo: no S37E16 file"},
         {},
         1,
         {}},
        {"--plan-test with --plan-only and no Matroska file",
         {"--plan-only", "--plan-test", "--match-only"},
         {},
         {},
         {},
         1,
         {}},
    };
    // The cases share one fixture, so the four recorders are reset each time while the model keeps
    // Heat.mp4 in Review; adding it again still prints a single match line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out.clear();
        err.clear();
        quits = 0;
        ends.clear();
        runTag({put("Heat.mp4")}, c.options, false, true, c.shots);
        EXPECT_EQ(out, c.lastOut);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(quits, c.quits);
        EXPECT_EQ(ends, c.ends);
        EXPECT_TRUE(model->queue().jobs().empty()) << "nothing queued";
    }
}

TEST_F(TagRunCourseTest, PlanOnlyWithoutThePlanTestDoesNothing) {
    // Without the plan test this option stops nothing: the file is queued, written and reported as
    // in a plain run.
    runTag({put("Heat.mp4")}, {"--plan-only"}, false, true);
    EXPECT_EQ(linesStartingWith("RESULT").size(), 1u);
    EXPECT_TRUE(linesStartingWith("PLAN").empty());
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace corvel
