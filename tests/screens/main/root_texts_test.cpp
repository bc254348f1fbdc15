/*
 * Checks the words shown for each tab, which RootTexts works out from the model alone, with no
 * widget involved. The tests list files, queue jobs or run the queue through the fixture, then
 * compare badge, subtitle and title as plain strings. History differs from the other tabs: its
 * badge counts the model's entries, while its subtitle counts the rows the caller passes in.
 */
#include "screens/main/root_texts.h"

#include <gtest/gtest.h>

#include "main_model_fixture.h"
#include "screens/main/history_rows.h"

namespace corvel {
namespace {

using Tab = AppModel::Tab;

class RootTextsTest : public test::MainModelTest {
protected:
    // An absent badge becomes "(none)", so it can't be mistaken for a badge with empty text.
    std::string badge(Tab tab) { return RootTexts::badge(*model, tab).value_or("(none)").toStdString(); }
    // Leaves the model on the tab it was asked about. The row count matters to the History
    // subtitle.
    std::string subtitle(Tab tab, size_t historyRows = 0) {
        model->setTab(tab);
        return RootTexts::subtitle(*model, historyRows).toStdString();
    }
};

TEST_F(RootTextsTest, ReviewCountsFilesInTheBadgeWithGroupingAndInTheSubtitleWithout) {
    for (Tab tab : AppModel::allTabs) EXPECT_EQ(badge(tab), "(none)") << "no badge shows a zero";
    EXPECT_EQ(subtitle(Tab::review), "");
    struct Case {
        int files;
        bool ready;
        const char* badge;
        const char* subtitle;
    };
    const std::vector<Case> cases = {
        {1234, false, "1,234", "1234 files \u00B7 0 ready"},
        {1, true, "1", "1 file \u00B7 1 ready"},
        {2, false, "2", "2 files \u00B7 0 ready"},
    };
    for (const Case& c : cases) {
        listFiles(c.files, c.ready);
        EXPECT_EQ(badge(Tab::review), c.badge);
        EXPECT_EQ(subtitle(Tab::review), c.subtitle);
    }
    // Listed items whose files are all gone still are a list.
    model->setItems({LibraryItem{"x", MediaKind::movie, "X", {}, {}, {}, {}}});
    EXPECT_EQ(subtitle(Tab::review), "0 files \u00B7 0 ready");
}

TEST_F(RootTextsTest, QueueCountsWaitingAndRunningJobsAndSaysWhileItWorks) {
    queueJobs({"one", "fails", "three"});
    EXPECT_EQ(badge(Tab::queue), "3");
    EXPECT_EQ(subtitle(Tab::queue), "3 waiting");
    model->queue().start();
    // Draining the main queue without settling the workers catches the first job after it has
    // started and before it ends.
    main.drain();
    ASSERT_EQ(model->queue().jobs()[0].state, WriteQueue::Job::State::running);
    EXPECT_EQ(subtitle(Tab::queue), "Working\u2026");
    EXPECT_EQ(badge(Tab::queue), "3") << "the running job counts";
    runQueue();
    ASSERT_EQ(model->queue().jobs().size(), 3u);
    EXPECT_EQ(model->queue().jobs()[1].state, WriteQueue::Job::State::failed);
    EXPECT_FALSE(model->queue().active());
    EXPECT_EQ(badge(Tab::queue), "(none)") << "done and failed jobs are left out";
    EXPECT_EQ(subtitle(Tab::queue), "");
    // The failed job has an entry too, so three jobs give three entries.
    EXPECT_EQ(badge(Tab::history), "3");
}

TEST_F(RootTextsTest, HistoryCountsRowsThatPassInTheSubtitleAndEntriesInTheBadge) {
    queueJobs({"one", "two"});
    runQueue();
    const HistoryRows::Index index(model->history().entries());
    EXPECT_EQ(subtitle(Tab::history, index.count(0, "")), "2 items");
    EXPECT_EQ(subtitle(Tab::history, index.count(0, "one")), "1 item");
    // No matching row gives an empty subtitle rather than "0 items", though the badge still counts
    // both entries.
    EXPECT_EQ(subtitle(Tab::history, index.count(0, "nothing matches")), "");
    EXPECT_EQ(badge(Tab::history), "2");
    EXPECT_EQ(RootTexts::title(Tab::history).toStdString(), "History");
    EXPECT_EQ(RootTexts::title(Tab::review).toStdString(), "Review");
    EXPECT_EQ(RootTexts::title(Tab::queue).toStdString(), "Queue");
}

}  // namespace
}  // namespace corvel
