// How a mode runs: on its own thread, reaching the model on the main thread and ending the run
// through the main thread; and the stream that hands whole lines to a sink.
#include "entry/automation/automation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "app/app_model.h"
#include "app/qt_executor.h"
#include "app/qt_test_app.h"
#include "support/test_support.h"

namespace corvel {
namespace {

// A model on a real main-thread executor, as the program's modes drive it.
class AutomationTest : public ::testing::Test {
protected:
    // Members are built from top to bottom and destroyed in reverse, so the order matters: the
    // workers take the executor, the history lives in the temporary folder, and the model, which
    // is given all of these, comes last and goes first.
    QCoreApplication& app = test::qtApplication();
    test::TempDir dir;
    QtExecutor main;
    ThreadWorkers workers{main};
    HistoryStore history{dir / "history.json"};
    AppModel model{AppModel::Services{Runtime{main, workers, Clock::system()}, history}};

    // A run that asks for nothing but prints its lines into `out`.
    Automation::Setup printingTo(std::vector<std::string>& out) {
        // The sink keeps a reference to the caller's vector, so the vector has to outlive the
        // automation. No error sink or sleep is given here; a test that needs one adds it to the
        // setup.
        return {.mainThread = main,
                .model = model,
                .requestQuit = [] {},
                .endWith = [](int) {},
                .out = [&out](std::string_view line) { out.emplace_back(line); }};
    }
};

TEST_F(AutomationTest, AModeReadsTheModelOnTheMainThreadAndAsksToQuit) {
    // The callbacks below capture these locals by reference. Declared before the automation, they
    // are destroyed after it.
    std::vector<std::string> out, err;
    std::vector<std::chrono::milliseconds> pauses;
    int quits = 0;
    std::vector<int> ends;
    Automation automation({.mainThread = main,
                           .model = model,
                           .requestQuit = [&] { ++quits; },
                           .endWith = [&](int status) { ends.push_back(status); },
                           .out = [&](std::string_view line) { out.emplace_back(line); },
                           .err = [&](std::string_view line) { err.emplace_back(line); },
                           .sleep = [&](std::chrono::milliseconds time) { pauses.push_back(time); }});
    const auto modeThread = std::make_shared<std::thread::id>();
    automation.start([&](Automation& a) {
        *modeThread = std::this_thread::get_id();
        // The mode needs the lambda's answer to go on, so the call returns only after the main
        // thread has run it. The thread is asked inside the lambda, where the model is touched.
        const bool onMainThread = a.onMain([&](AppModel& m) {
            m.setTab(AppModel::Tab::history);
            return main.isMainThread();
        });
        // This goes to the injected sleep, which records the 300 ms instead of spending them.
        a.pause(std::chrono::milliseconds(300));
        // A second trip to the main thread sees the tab that the first one set, hence "History" in
        // the printed line.
        const auto tab = a.onMain([](AppModel& m) { return AppModel::text(m.tab()); });
        a.print(std::string(tab) + (onMainThread ? " on the main thread" : " elsewhere"));
        a.printError("done");
        a.quit();
    });
    // The test itself occupies the main thread, where the mode's onMain calls are answered. It has
    // to keep that thread serving while it waits; simply blocking would leave both sides waiting.
    // As quit is the mode's last call, the lines and pauses are complete once it has been counted.
    ASSERT_TRUE(test::spinUntil([&] { return quits > 0; }));
    EXPECT_NE(*modeThread, std::this_thread::get_id());
    EXPECT_EQ(out, std::vector<std::string>{"History on the main thread"});
    EXPECT_EQ(err, std::vector<std::string>{"done"});
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300)});
    EXPECT_TRUE(ends.empty());

    // The same automation can start another mode after the first. Ending with a status reaches
    // endWith alone: the count of quits stays at 1.
    automation.start([](Automation& a) { a.end(2); });
    ASSERT_TRUE(test::spinUntil([&] { return !ends.empty(); }));
    EXPECT_EQ(ends, std::vector<int>{2});
    EXPECT_EQ(quits, 1);
}

TEST_F(AutomationTest, ClosingLinesArePrintedOnceAndTheStatusSaysHowTheRunWent) {
    std::vector<std::string> out;
    Automation automation(printingTo(out));
    // The text depends on the model it is given; a fresh model stands on the Review tab, so the
    // line reads "RESULT of Review".
    const Automation::ClosingLines lines = [](AppModel& m) {
        return std::vector<std::string>{"RESULT of " + std::string(AppModel::text(m.tab()))};
    };
    // A quit before the mode's end prints them; the mode's own print then adds nothing.
    automation.setClosing(lines);
    automation.printClosingOnQuit();
    // Set on the mode's thread and read on this one, hence atomic. The second print leaves no
    // output to wait for, so the flag is what shows that the mode got past it.
    std::atomic<bool> printed{false};
    automation.start([&](Automation& a) {
        a.printClosing();
        printed = true;
    });
    ASSERT_TRUE(test::spinUntil([&] { return printed.load(); }));
    EXPECT_EQ(out, std::vector<std::string>{"RESULT of Review"});
    // The other way round.
    out.clear();
    // Left true from the first round, the flag would end the next wait before the mode had
    // printed.
    printed = false;
    // Setting the lines again makes them due again, though the first round has already printed its
    // own.
    automation.setClosing(lines);
    automation.start([&](Automation& a) {
        a.printClosing();
        printed = true;
    });
    ASSERT_TRUE(test::spinUntil([&] { return printed.load(); }));
    automation.printClosingOnQuit();
    EXPECT_EQ(out, std::vector<std::string>{"RESULT of Review"});

    // Without a signal or a failure the mode's own status passes through. A recorded failure turns
    // 0 into 1, and a signal outranks that with 128 plus its number: 128 + 15 = 143 for SIGTERM,
    // 128 + 2 = 130 for SIGINT.
    EXPECT_EQ(automation.exitStatus(0, std::nullopt), 0);
    EXPECT_EQ(automation.exitStatus(3, std::nullopt), 3);
    automation.fail();
    EXPECT_EQ(automation.exitStatus(0, std::nullopt), 1);
    EXPECT_EQ(automation.exitStatus(0, SIGTERM), 143);
    EXPECT_EQ(automation.exitStatus(0, SIGINT), 130);
}

TEST_F(AutomationTest, EachNoticeHasALineOfItsOwn) {
    std::vector<std::string> out;
    Automation automation(printingTo(out));
    model.setNotice("Finishing a write…");
    model.addNotice("The History was kept aside.");
    model.addNotice("The settings were kept aside.");
    automation.printNotices();
    EXPECT_EQ(out, (std::vector<std::string>{"NOTICE Finishing a write…", "NOTICE The History was kept aside.",
                                             "NOTICE The settings were kept aside."}));

    // The screen shows them together; a run's output never does.
    out.clear();
    // A replacement takes the old notice's place in the joined text but counts as new for the
    // output, so it is printed. Replacing with nullopt removes the notice, and the untouched
    // History notice is not printed a second time.
    model.replaceNotice("Finishing a write…", "The write was finished.");
    model.replaceNotice("The settings were kept aside.", std::nullopt);
    model.addNotice("1 added to the queue.");
    automation.printNotices();
    EXPECT_EQ(out, (std::vector<std::string>{"NOTICE The write was finished.", "NOTICE 1 added to the queue."}));
    EXPECT_EQ(model.notice(), "The write was finished. The History was kept aside. 1 added to the queue.");

    out.clear();
    // Setting a notice, unlike adding one, drops all those before it.
    model.setNotice("Nothing to restore.");
    automation.printNotices();
    EXPECT_EQ(out, std::vector<std::string>{"NOTICE Nothing to restore."});
    EXPECT_EQ(model.notice(), "Nothing to restore.");
}

TEST_F(AutomationTest, APrintedLineShowsWhatAControlCharacterInItWouldDo) {
    std::vector<std::string> out, err;
    Automation::Setup setup = printingTo(out);
    setup.err = [&err](std::string_view line) { err.emplace_back(line); };
    Automation automation(std::move(setup));
    automation.print("matched: Example\x1B[31mFilm (2001).mp4 -> Example\tFilm\xC2\x9B\xFF\u202E LOOK");
    automation.printError("headless: \x1B]0;title\x07");
    EXPECT_EQ(out, std::vector<std::string>{
                       "matched: Example\\x1b[31mFilm (2001).mp4 -> Example\tFilm\\u009b\\xff\\u202e LOOK"});
    EXPECT_EQ(err, std::vector<std::string>{"headless: \\x1b]0;title\\x07"});
}

TEST_F(AutomationTest, ALineStreamHandsOverWholeLines) {
    std::vector<std::string> lines;
    {
        // The inner scope matters: the stream's destruction at its end hands over the text that
        // never got a line feed.
        LineStream stream([&](std::string_view line) { lines.emplace_back(line); });
        // Two line feeds in a row give an empty line of its own, while "second" is held back until
        // a later write completes it.
        stream << "first " << 1 << "\n\nsecond";
        EXPECT_EQ(lines, (std::vector<std::string>{"first 1", ""})) << "nothing half-written";
        stream << " line\nlast without its line feed";
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"first 1", "", "second line", "last without its line feed"}));
}

}  // namespace
}  // namespace corvel
