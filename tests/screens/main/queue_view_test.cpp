/*
 * Drives the queue screen with a real model and queue, a scripted writer, a fake desktop, and a
 * clock and workers that the case controls. A typical case lists files with queue, sets how they
 * end with script, calls show, starts the run and then uses settle or runToEnd. The workers hold a
 * started job until they are released, which keeps a running or paused state in place long enough
 * to look at; settle then delivers to the screen what the model has to say. Buttons and labels are
 * found by object name, while rows are drawn by the list and read through its layouts.
 */
#include "screens/main/queue_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <future>
#include <map>
#include <thread>

#include "../review/harness.h"
#include "../review/look_contrast.h"
#include "foundation/settings.h"
#include "main_model_fixture.h"
#include "screens/kit/desktop.h"
#include "screens/kit/page_states.h"
#include "screens/kit/screen_settings.h"
#include "screens/main/job_list.h"
#include "screens/main/push_buttons.h"

namespace corvel {
namespace {

using State = WriteQueue::Job::State;
using Status = WriteOutcome::Status;
using Area = JobRow::Area;
using test::byName;

// How the writer ends one file's job: its outcome, after some progress reports, and only once the
// test lets it when it is held.
struct Script {
    // Handed back as the job's result after the reports have been sent and the gate has opened.
    WriteOutcome outcome;
    // Report i carries the fraction i / 1000, so 100 reports end at 0.1.
    int reports = 0;
    // Left at its default it is not valid, and the writer goes on without waiting; waiting on such
    // a future would be undefined.
    std::shared_future<void> gate;
};

// The union of what a widget was asked to paint while this lives.
struct PaintedRegion : QObject {
    // The destructor takes the filter off the same widget, so the widget has to outlive this
    // object.
    explicit PaintedRegion(QWidget* widget) : widget(widget) { widget->installEventFilter(this); }
    ~PaintedRegion() override { widget->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
        // False lets the event go on to the widget, which therefore still paints as usual.
        return false;
    }
    QWidget* widget;
    QRegion region;
};

// The base class brings main, workers, clock, history, dir and model. This one puts in a model
// whose writers follow the scripts, and takes back what it changed outside itself when the case
// ends.
class QueueViewTest : public test::MainModelTest {
protected:
    QueueViewTest() {
        WriteQueue::Writers writers;
        // The writer shares ownership of the scripts, so they last as long as it does. Sharing the
        // map rather than copying it also means that an entry set or changed later, even between
        // two runs, counts for the next job. The member is already set here, as default member
        // initialisers run before the constructor's body.
        writers.tag = [scripts = scripts](const WriteRequest& request, RunControl&,
                                          const WriteQueue::Writers::Progress& progress) {
            // Jobs are found by the file's name without its extension, which is the name given to
            // queue. A file without an entry ends as done with no message and no new file.
            auto found = scripts->find(request.file.stem().string());
            if (found == scripts->end()) {
                WriteOutcome done;
                done.status = Status::done;
                return done;
            }
            // The reports go out before the wait at the gate, so a held job has its progress on
            // the way while it is still running.
            for (int i = 1; i <= found->second.reports; ++i) progress(i / 1000.0, "Writing the details");
            if (found->second.gate.valid()) found->second.gate.wait();
            return found->second.outcome;
        };
        writers.convert = writers.convertMOV = [](const ConvertRequest&, RunControl&,
                                                  const WriteQueue::Writers::Progress&) { return WriteOutcome{}; };
        model = std::make_unique<AppModel>(AppModel::Services{Runtime{main, workers, clock}, history, writers});
        // Shared by plain pointer, so the destructor has to take it back before the member desktop
        // is gone.
        Desktop::setShared(&desktop);
    }
    ~QueueViewTest() override {
        // The view goes first, so no widget is left that could ask for the shared desktop once
        // that is null. The two settings are removed because they live outside the fixture and
        // would carry over into the next case.
        view.reset();
        Desktop::setShared(nullptr);
        Settings::remove("outputSameFolder");
        Settings::remove("outputFolder");
    }

    // Files listed in Review, then taken into the queue as waiting jobs, as adding them does.
    std::vector<std::string> queue(const std::vector<std::string>& names) {
        LibraryItem item{"films", MediaKind::movie, "Films", {}, {}, {}, {}};
        std::vector<WriteQueue::Job> jobs;
        for (const std::string& name : names) {
            ResolvedFile file;
            // The name serves as file stem, title and label at once; the stem is what the writer
            // looks up and what cases compare when a file is back in Review.
            file.file.url = dir.path() / (name + ".mp4");
            file.match = Match{};
            file.match->title = name;
            file.verdict = Verdict::certain();
            item.files.push_back(file);
            WriteQueue::Job job;
            job.id = Uuid::make();
            job.request.file = file.file.url;
            job.request.mode = WriteRequest::Details{};
            job.label = name;
            job.title = name;
            job.how = "Changed in place";
            job.summary = "details and cover art";
            jobs.push_back(job);
        }
        model->setItems({item});
        // Taking the files out of Review first lets a case recognise their return: allFiles is
        // empty until something comes back.
        model->moveToQueue(item.files);
        std::vector<std::string> ids;
        // The ids follow the order of the names, so ids[i] belongs to names[i] throughout the
        // cases.
        for (const WriteQueue::Job& job : model->queue().add(jobs)) ids.push_back(job.id);
        return ids;
    }
    // Changes an entry in place or makes a new one. Reports and gate set earlier stay as they are.
    // It has to be called before the job reaches the writer.
    void script(const std::string& name, Status status, std::string message = {},
                std::optional<std::filesystem::path> output = {}) {
        Script& s = (*scripts)[name];
        s.outcome.status = status;
        s.outcome.message = std::move(message);
        s.outcome.output = std::move(output);
    }

    // Replaces any earlier view and settles, so that the rows have their layouts before the case
    // reads them.
    QueueView& show() {
        view = std::make_unique<QueueView>(*model);
        view->resize(800, 600);
        view->show();
        settle();
        return *view;
    }
    // The model's calls, the view's refresh and the list's layout.
    void settle() { test::drain(&main); }
    void runToEnd() {
        // The workers are given settle to call as they go, because a run of several jobs needs
        // both sides: the next job starts only after the main side has taken in the end of the one
        // before.
        workers.settle([&] { settle(); });
    }

    template <class T = QWidget>
    T* child(const char* name) {
        return byName<T>(view.get(), name);
    }
    // Asks whether the widget would be visible if the view were, so a window that is itself hidden
    // does not change the answer.
    bool shown(const char* name) { return child(name)->isVisibleTo(view.get()); }
    QString text(const char* name) { return child<QLabel>(name)->text(); }
    JobList& list() { return view->list(); }
    const JobRow::Layout& row(const std::string& id) {
        const JobRow::Layout* layout = list().layoutOf(QString::fromStdString(id));
        EXPECT_NE(layout, nullptr);
        // An unknown id fails the case here, yet the reading goes on with an empty layout instead
        // of a null pointer. It is static because a reference to it is returned.
        static const JobRow::Layout none;
        return layout ? *layout : none;
    }
    // A text broken over several lines comes back with line breaks between them; "(none)" means
    // that the row has no text of that name.
    QString rowText(const std::string& id, const char* name) {
        const JobRow::Text* found = row(id).text(name);
        return found ? found->lines.join('\n') : QString("(none)");
    }
    void clickArea(const std::string& id, Area area) {
        const QRect rect = list().areaRect(QString::fromStdString(id), area);
        // An ASSERT leaves this helper only, not the case that called it, so the case goes on
        // without the click.
        ASSERT_FALSE(rect.isEmpty());
        test::click(list().viewport(), rect.center());
        settle();
    }

    std::shared_ptr<std::map<std::string, Script>> scripts = std::make_shared<std::map<std::string, Script>>();
    FakeDesktop desktop;
    std::unique_ptr<QueueView> view;
};

TEST_F(QueueViewTest, AnEmptyQueueShowsOnlyThePlaceholderWhateverItsFlags) {
    show();
    EXPECT_TRUE(shown("emptyQueue"));
    EXPECT_FALSE(shown("queueContent"));
    // An active queue without jobs is the awkward mix: a view that went by the flag alone would
    // show a run and start ticking.
    model->queue().setActive(true);
    settle();
    EXPECT_TRUE(shown("emptyQueue"));
    EXPECT_FALSE(shown("queueContent"));
    EXPECT_FALSE(view->isTicking());
    auto* placard = child<Placard>("emptyQueue");
    EXPECT_EQ(byName<QLabel>(placard, "placardTitle")->text(), "Nothing in the queue");
    EXPECT_EQ(byName<QLabel>(placard, "placardDescription")->text(),
              "Review your files in Review, then add them to the queue.");
}

TEST_F(QueueViewTest, FollowsTheQueueThroughWaitingRunningPausedAndFinished) {
    const auto ids = queue({"one", "two"});
    show();
    // Waiting.
    EXPECT_FALSE(shown("emptyQueue"));
    EXPECT_FALSE(shown("summary"));
    EXPECT_TRUE(shown("bottomBar"));
    EXPECT_TRUE(child("start")->isEnabled());
    EXPECT_TRUE(list().canRemove());
    for (const std::string& id : ids) EXPECT_TRUE(row(id).remove.has_value());
    EXPECT_FALSE(view->isTicking());

    // Running: the first job runs, the second waits; no row can be removed.
    test::click(child("start"));
    // The worker still holds the first job, so the run stays in this state through the pausing and
    // resuming below.
    settle();
    ASSERT_TRUE(model->queue().active());
    EXPECT_TRUE(shown("summary"));
    EXPECT_TRUE(shown("running"));
    EXPECT_FALSE(shown("finishedPanel"));
    EXPECT_FALSE(shown("bottomBar"));
    EXPECT_EQ(text("runTitle"), "Making files Apple TV ready");
    EXPECT_EQ(child<QPushButton>("pauseResume")->text(), "Pause");
    EXPECT_TRUE(child("pauseResume")->isEnabled());
    EXPECT_TRUE(child("cancel")->isEnabled());
    EXPECT_EQ(text("countText"), "0 of 2 files");
    EXPECT_FALSE(shown("lockNotice"));
    EXPECT_TRUE(view->isTicking());
    EXPECT_EQ(model->queue().jobs()[0].state, State::running);
    EXPECT_EQ(model->queue().jobs()[1].state, State::waiting);
    for (const std::string& id : ids) EXPECT_FALSE(row(id).remove.has_value());

    // Paused and resumed, each by the state at the click.
    test::click(child("pauseResume"));
    settle();
    EXPECT_TRUE(model->queue().paused());
    EXPECT_EQ(text("runTitle"), "Paused");
    EXPECT_EQ(child<QPushButton>("pauseResume")->text(), "Resume");
    test::click(child("pauseResume"));
    settle();
    EXPECT_FALSE(model->queue().paused());
    EXPECT_EQ(text("runTitle"), "Making files Apple TV ready");

    // Cancelled: the held second job never starts.
    test::click(child("cancel"));
    // Now the held work is released. The first job comes to its end, the second is not begun, and
    // the run counts as finished all the same.
    runToEnd();
    ASSERT_TRUE(model->queue().finished());
    EXPECT_TRUE(shown("finishedPanel"));
    EXPECT_FALSE(shown("running"));
    EXPECT_FALSE(shown("bottomBar"));
    EXPECT_TRUE(view->isTicking());
    view->hide();
    EXPECT_FALSE(view->isTicking()) << "the summary is read only while the screen is shown";
}

TEST_F(QueueViewTest, StartIsDisabledWhileNothingWaits) {
    const auto ids = queue({"one"});
    show();
    // Setting the state directly ends the job without a run, so the bottom bar is still there but
    // nothing waits.
    model->queue().setJobState(ids[0], State::done);
    settle();
    EXPECT_TRUE(shown("bottomBar"));
    EXPECT_FALSE(child("start")->isEnabled());
    // Besides looking disabled, the button must not start a run when clicked.
    test::click(child("start"));
    settle();
    EXPECT_FALSE(model->queue().active());
}

TEST_F(QueueViewTest, OutputLineReadsTheSettingsAtEachDraw) {
    queue({"one"});
    // The folder ends in a slash on purpose; the line must still name it "New".
    Settings::set("outputFolder", "/media/New/");
    show();
    EXPECT_EQ(text("outputLine"), "New files go to New");
    // A change made while the view is open has to reach the line without a new view. The folder
    // itself is left alone, so switching this off again brings "New" back.
    ScreenSettings::set("outputSameFolder", true);
    settle();
    EXPECT_EQ(text("outputLine"), "New files go to the folder of the original");
    ScreenSettings::set("outputSameFolder", false);
    settle();
    EXPECT_EQ(text("outputLine"), "New files go to New");
}

TEST_F(QueueViewTest, SpeedAndTimeLeftShowOnlyAfterTheFirstTwoSeconds) {
    const auto ids = queue({"one", "two"});
    // With equal sizes the sums are simple: half of one file is 150 MB of 600 MB in all, hence the
    // progress of 0.25 below.
    for (const std::string& id : ids) model->queue().setJobSize(id, 300'000'000);
    show();
    model->queue().start();
    settle();
    model->queue().setJobFraction(ids[0], 0.5);
    settle();
    EXPECT_EQ(text("countText"), "0 of 2 files");
    EXPECT_DOUBLE_EQ(child<ProgressLine>("progress")->value(), 0.25);
    EXPECT_FALSE(shown("speedText"));
    EXPECT_FALSE(shown("timeLeftText"));
    // The limit is exclusive, so at exactly 2 s there is still no text. Calling refreshSummary
    // does by hand what the view's tick does, now that the clock has moved.
    clock.advance(std::chrono::seconds(2));
    view->refreshSummary();
    EXPECT_FALSE(shown("speedText")) << "still within the first 2.0 s";
    EXPECT_FALSE(shown("timeLeftText"));
    clock.advance(std::chrono::seconds(1));
    view->refreshSummary();
    EXPECT_TRUE(shown("speedText"));
    // 150 MB in 3 s make 50 MB/s, and the 450 MB that are left take 9 s at that speed.
    EXPECT_EQ(text("speedText"), "50 MB/s");
    EXPECT_TRUE(shown("timeLeftText"));
    EXPECT_EQ(text("timeLeftText"), "about 9 s left");
    // A fraction past the job's end still shows a full bar, never more.
    model->queue().setJobFraction(ids[0], 5.0);
    settle();
    // Five times 300 MB is 1500 MB done of 600 MB, a share of 2.5, which the bar has to cap at 1.
    EXPECT_DOUBLE_EQ(child<ProgressLine>("progress")->value(), 1.0);
    EXPECT_FALSE(shown("timeLeftText")) << "done bytes past the total give no negative time";
}

TEST_F(QueueViewTest, SpeedAndTimeLeftWaitUntilAFewPercentAreDone) {
    const auto ids = queue({"film"});
    model->queue().setJobSize(ids[0], 937'000'000);
    show();
    model->queue().start();
    settle();
    // This is 93,700 bytes of 937 MB, or 0.01 %. The 2 s are over by the next refresh, so what
    // holds the texts back is the small share, not the time.
    model->queue().setJobFraction(ids[0], 0.0001);
    clock.advance(std::chrono::seconds(3));
    settle();
    view->refreshSummary();
    EXPECT_FALSE(shown("speedText")) << text("speedText").toStdString();
    EXPECT_FALSE(shown("timeLeftText")) << text("timeLeftText").toStdString();
    // 5 % is 46.85 MB, in 3 s that makes 15.6 MB/s; the other 95 % take 19 times as long, 57 s.
    model->queue().setJobFraction(ids[0], 0.05);
    settle();
    view->refreshSummary();
    EXPECT_EQ(text("speedText"), "15.6 MB/s");
    EXPECT_EQ(text("timeLeftText"), "about 57 s left");
}

TEST_F(QueueViewTest, ACriticalWriteLocksPauseAndCancelUntilTheTickAfterItCloses) {
    queue({"one"});
    show();
    model->queue().start();
    settle();
    // Pausing first shows that the lock also covers the button while it reads Resume.
    test::click(child("pauseResume"));
    settle();
    ASSERT_TRUE(model->queue().paused());

    // This control has nothing to do with the queue's own run. The view goes by a count of
    // critical writes that is not tied to one job, and it reads that count when its summary is
    // refreshed.
    RunControl write;
    write.setCritical(true);
    view->refreshSummary();
    EXPECT_EQ(child<QPushButton>("pauseResume")->text(), "Resume");
    EXPECT_FALSE(child("pauseResume")->isEnabled());
    EXPECT_FALSE(child("cancel")->isEnabled());
    EXPECT_TRUE(shown("lockNotice"));
    test::click(child("cancel"));
    settle();
    EXPECT_TRUE(model->queue().active()) << "a disabled Cancel does nothing";

    write.setCritical(false);
    EXPECT_TRUE(shown("lockNotice")) << "the count is not observed";
    view->refreshSummary();
    EXPECT_TRUE(child("pauseResume")->isEnabled());
    // Both buttons come back with the same refresh that takes the notice away, so the user does
    // not meet a notice without a lock or the other way round.
    EXPECT_TRUE(child("cancel")->isEnabled());
    EXPECT_FALSE(shown("lockNotice"));
}

TEST_F(QueueViewTest, ARunWithACancelledJobOffersRetryAndShowsNoFilesWithoutOutputs) {
    queue({"one", "two", "three"});
    script("three", Status::cancelled, "cancelled");
    show();
    model->queue().start();
    runToEnd();
    auto* icon = child<StatusSymbol>("finishedIcon");
    EXPECT_EQ(icon->symbol(), "xmark.circle.fill");
    EXPECT_EQ(icon->tone(), Tone::red);
    EXPECT_EQ(text("headline"), "Finished, 1 failed");
    // A cancelled job counts among the failed in the headline, the tally and the offer to retry
    // alike. The two done jobs wrote no new file, so there is nothing to reveal.
    EXPECT_EQ(text("tally"), "2 done \u00B7 1 failed (the originals are untouched)");
    EXPECT_TRUE(shown("retryFailed"));
    EXPECT_FALSE(shown("showAll"));

    // Retry puts the cancelled job back and runs it; this time it is done.
    scripts->erase("three");
    // With its script erased "three" ends as done. The other two keep their results, which makes 3
    // done and not 1.
    test::click(child("retryFailed"));
    runToEnd();
    EXPECT_EQ(model->queue().jobs()[2].state, State::done);
    EXPECT_EQ(child<StatusSymbol>("finishedIcon")->symbol(), "checkmark.circle.fill");
    EXPECT_EQ(child<StatusSymbol>("finishedIcon")->tone(), Tone::green);
    EXPECT_EQ(text("headline"), "All done");
    EXPECT_EQ(text("tally"), "3 done");
    EXPECT_FALSE(shown("retryFailed"));
}

TEST_F(QueueViewTest, ShowAllInFilesRevealsEveryOutputInOneCall) {
    queue({"one", "two", "three"});
    script("one", Status::done, "", "/out/one.m4v");
    // The skipped job in the middle has no output, so the paths collected below have to pass over
    // it.
    script("two", Status::skipped, "no room for the new details");
    script("three", Status::done, "", "/out/three.m4v");
    show();
    model->queue().start();
    runToEnd();
    EXPECT_EQ(text("tally"), "2 done \u00B7 1 skipped");
    ASSERT_TRUE(shown("showAll"));
    test::click(child("showAll"));
    // One call carries both files, in the order of the jobs, rather than one call for each file.
    ASSERT_EQ(desktop.calls.size(), 1u);
    EXPECT_EQ(desktop.calls[0].what, "revealFiles");
    EXPECT_EQ(desktop.calls[0].paths, (std::vector<std::filesystem::path>{"/out/one.m4v", "/out/three.m4v"}));
}

TEST_F(QueueViewTest, RemoveAllSendsWaitingFilesBackToReviewAndStaysOnQueue) {
    queue({"one", "two"});
    model->setTab(AppModel::Tab::queue);
    show();
    // The files left Review when they were queued, so the two found after the click have really
    // come back.
    EXPECT_TRUE(model->allFiles().empty());
    test::click(child("removeAll"));
    settle();
    EXPECT_TRUE(model->queue().jobs().empty());
    EXPECT_EQ(model->allFiles().size(), 2u);
    // Removing waiting files keeps the user on the queue, although it is now empty; clearing the
    // results of a run moves to Review instead.
    EXPECT_EQ(model->tab(), AppModel::Tab::queue);
    EXPECT_TRUE(shown("emptyQueue"));
}

TEST_F(QueueViewTest, ClearResultsEmptiesTheListAndSelectsReviewOnlyWhenItIsNotSelected) {
    queue({"one", "fails"});
    script("fails", Status::failed, "verification failed");
    model->setTab(AppModel::Tab::queue);
    show();
    model->queue().start();
    runToEnd();
    test::click(child("clearResults"));
    settle();
    EXPECT_TRUE(model->queue().jobs().empty());
    EXPECT_EQ(model->tab(), AppModel::Tab::review);
    // The done file does not return, as there is nothing left to do for it.
    EXPECT_EQ(model->allFiles().size(), 1u) << "the failed file is back in Review";

    // In the second round Review is selected already, and clearing must not select it once more.
    queue({"again"});
    model->queue().start();
    runToEnd();
    std::vector<AppModel::Field> told;
    // Observing begins after the run, so the list holds what the click brings about and nothing
    // from the run itself.
    Subscription watch = model->observe([&](AppModel::Field field) { told.push_back(field); });
    test::click(child("clearResults"));
    settle();
    EXPECT_EQ(std::count(told.begin(), told.end(), AppModel::Field::tab), 0) << "no change notice";
    EXPECT_EQ(model->tab(), AppModel::Tab::review);
}

TEST_F(QueueViewTest, RowsShowEachStateWithItsIconAndTexts) {
    const auto ids = queue({"one", "fails", "skips", "stops", "bare", "empty"});
    // This message is one that the row texts recognise: further down it appears as an explanation
    // in plain words with a piece of advice, not in the writer's wording.
    script("fails", Status::failed, "file is open for writing by another program");
    script("skips", Status::skipped, "no room for the new details");
    script("stops", Status::cancelled, "cancelled");
    script("one", Status::done, "", "/out/one.m4v");
    show();
    // Staged before the run: a job that ended without an outcome, and one with no plan.
    model->queue().setJobState(ids[4], State::skipped);
    // From here on the local name hides the fixture's function queue, so the files have to be
    // listed before this line.
    WriteQueue& queue = model->queue();
    queue.start();
    runToEnd();

    struct Case {
        size_t job;
        const char* symbol;
        Tone tone;
    };
    // The numbers are positions in ids: done, failed, skipped and cancelled, each with its own
    // symbol. Red is left for the failure; a skipped or a cancelled job stays in the quiet tone.
    const Case icons[] = {{0, "checkmark.circle.fill", Tone::green},
                          {1, "xmark.circle.fill", Tone::red},
                          {2, "minus.circle", Tone::secondary},
                          {3, "stop.circle", Tone::secondary}};
    for (const Case& c : icons) {
        EXPECT_EQ(row(ids[c.job]).icon.symbol, c.symbol) << c.job;
        EXPECT_EQ(row(ids[c.job]).icon.tone, c.tone) << c.job;
    }
    // Done: the plan line and the section, and the button of its new file.
    EXPECT_EQ(rowText(ids[0], "plan"), "Changed in place \u00B7 details and cover art");
    // The section is there for a done job too, and the button to reveal appears because the script
    // gave this job an output.
    EXPECT_TRUE(row(ids[0]).disclosure.has_value());
    EXPECT_TRUE(row(ids[0]).reveal.has_value());
    EXPECT_EQ(rowText(ids[0], "explanation"), "(none)");
    // Failed: red explanation, secondary advice; skipped and cancelled: secondary.
    EXPECT_EQ(rowText(ids[1], "explanation"),
              "Another app is still using this file (a download that hasn't finished?).");
    EXPECT_EQ(row(ids[1]).text("explanation")->tone, Tone::red);
    EXPECT_EQ(rowText(ids[1], "advice"), "Wait until it has finished, then press Retry.");
    EXPECT_EQ(row(ids[1]).text("advice")->tone, Tone::secondary);
    EXPECT_EQ(row(ids[2]).text("explanation")->tone, Tone::secondary);
    EXPECT_EQ(rowText(ids[3], "explanation"), "Cancelled.");
    EXPECT_EQ(row(ids[3]).text("explanation")->tone, Tone::secondary);
    // These have an outcome with a message, hence a section, but no output, hence no button to
    // reveal.
    for (size_t job : {1, 2, 3}) {
        EXPECT_TRUE(row(ids[job]).disclosure.has_value());
        EXPECT_FALSE(row(ids[job]).reveal.has_value()) << "only done jobs with a new file";
    }
    // Ended without an outcome: icon and label only.
    EXPECT_EQ(row(ids[4]).icon.symbol, "minus.circle");
    // Counting the texts makes sure that neither plan, explanation nor advice is drawn when there
    // is no outcome to take them from.
    ASSERT_EQ(row(ids[4]).texts.size(), 1u);
    EXPECT_EQ(rowText(ids[4], "label"), "bare");
    EXPECT_FALSE(row(ids[4]).disclosure.has_value());
    // Done without a new file: no button.
    EXPECT_FALSE(row(ids[5]).reveal.has_value());

    test::click(list().viewport(), list().areaRect(QString::fromStdString(ids[0]), Area::reveal).center());
    ASSERT_EQ(desktop.calls.size(), 1u);
    EXPECT_EQ(desktop.calls[0].paths, (std::vector<std::filesystem::path>{"/out/one.m4v"}));
}

TEST_F(QueueViewTest, WaitingAndRunningRowsShowPlanOrProgressAndStep) {
    const auto ids = queue({"one", "two", "three"});
    WriteQueue& queue = model->queue();
    show();
    EXPECT_EQ(row(ids[0]).icon.symbol, "circle");
    EXPECT_EQ(row(ids[0]).icon.tone, Tone::secondary);
    EXPECT_EQ(rowText(ids[0], "plan"), "Changed in place \u00B7 details and cover art");
    EXPECT_FALSE(row(ids[0]).bar.has_value());

    // Two jobs running at once (the automation stages two), each drawn with its own fraction.
    queue.setActive(true);
    // States and fractions are set by hand without start, so no writer runs and they stay as set
    // until the picture is taken.
    queue.setJobState(ids[0], State::running);
    queue.setJobFraction(ids[0], 0.25);
    queue.setJobStep(ids[0], "Checking the copy");
    queue.setJobState(ids[1], State::running);
    queue.setJobFraction(ids[1], 0.75);
    settle();
    for (size_t job : {0, 1}) {
        EXPECT_TRUE(row(ids[job]).icon.spinner);
        ASSERT_TRUE(row(ids[job]).bar.has_value());
        EXPECT_EQ(rowText(ids[job], "plan"), "(none)");
    }
    EXPECT_EQ(rowText(ids[0], "step"), "Checking the copy");
    // The bars are checked by their pixels, as the fraction is seen in what is drawn and not in
    // the layout's rectangle.
    const QImage picture = list().viewport()->grab().toImage();
    const QColor accent = Theme::color(Tone::accent);
    auto filledAt = [&](const std::string& id, double share) {
        // A layout's rectangles count from the top left of their row. The row's place in the
        // viewport has to be added before they point at a pixel of the picture.
        const QRect bar = row(id).bar->translated(
            list().visualRect(list().rows().index(*list().rows().rowOf(QString::fromStdString(id)))).topLeft());
        const QPoint at(bar.left() + static_cast<int>(bar.width() * share), bar.center().y());
        return picture.pixelColor(at) == accent;
    };
    // The samples lie on both sides of each fraction: 0.2 and 0.5 around 0.25, then 0.7 and 0.9
    // around 0.75. The middle is empty in one bar and filled in the other within the same picture,
    // so the two rows cannot have shared one fraction.
    EXPECT_TRUE(filledAt(ids[0], 0.2));
    EXPECT_FALSE(filledAt(ids[0], 0.5));
    EXPECT_TRUE(filledAt(ids[1], 0.5));
    EXPECT_TRUE(filledAt(ids[1], 0.7));
    EXPECT_FALSE(filledAt(ids[1], 0.9));
    EXPECT_EQ(rowText(ids[2], "plan"), "Changed in place \u00B7 details and cover art");
    EXPECT_FALSE(row(ids[2]).remove.has_value()) << "no removing while a run is active";
}

TEST_F(QueueViewTest, AProgressReportRepaintsOnlyItsOwnRow) {
    const auto ids = queue({"one", "two", "three"});
    show();
    model->queue().setActive(true);
    model->queue().setJobState(ids[1], State::running);
    settle();
    // The spies and the paint filter come after settling, so the building of the list and its
    // first drawing are not counted.
    QSignalSpy reset(&list().rows(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&list().rows(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list().rows(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&list().rows(), &QAbstractItemModel::dataChanged);
    PaintedRegion painted(list().viewport());
    // No settling between the reports, so all ten are waiting when the view gets its turn and must
    // end in one refresh.
    for (int i = 1; i <= 10; ++i) model->queue().setJobFraction(ids[1], i / 10.0);
    settle();
    EXPECT_EQ(reset.count() + inserted.count() + removed.count(), 0);
    ASSERT_EQ(changed.count(), 1) << "ten reports in one turn, one refresh";
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
    const QRect own = list().visualRect(list().rows().index(1));
    EXPECT_FALSE(painted.region.isEmpty()) << "the row is drawn again";
    EXPECT_TRUE(QRegion(own).contains(painted.region.boundingRect()))
        << "painted " << painted.region.boundingRect().y() << "+" << painted.region.boundingRect().height()
        << ", the row is " << own.y() << "+" << own.height();
}

TEST_F(QueueViewTest, AnOpenSectionFurtherDownStaysInItsRowThroughProgressReports) {
    const auto ids = queue({"done", "failed", "running"});
    show();
    model->queue().setActive(true);
    WriteOutcome outcome;
    outcome.message = "the file is locked";
    model->queue().setJobState(ids[0], State::done);
    model->queue().setJobOutcome(ids[0], outcome);
    model->queue().setJobState(ids[1], State::failed);
    model->queue().setJobOutcome(ids[1], outcome);
    model->queue().setJobState(ids[2], State::running);
    settle();
    // The open section belongs to the second of three rows, while the reports concern the third.
    list().setOpen(QString::fromStdString(ids[1]), true);
    settle();
    QTextEdit* text = list().technicalText(QString::fromStdString(ids[1]));
    ASSERT_NE(text, nullptr);
    // The layout gives the text's place within its row. The text is a widget in the list, so its
    // geometry must be that place moved by the top left of the row.
    const QRect place = row(ids[1]).technical->translated(list().visualRect(list().rows().index(1)).topLeft());
    // In the first row the offset is near 0, and a text placed without its row's offset would
    // hardly show; further down the mistake cannot hide.
    ASSERT_GT(place.top(), row(ids[0]).height) << "below the first row";
    EXPECT_EQ(text->geometry(), place);

    PaintedRegion painted(list().viewport());
    for (int i = 1; i <= 5; ++i) {
        // Settling after each report gives each its own refresh, so a text that moves and comes
        // back later would be noticed.
        model->queue().setJobFraction(ids[2], i / 10.0);
        settle();
        EXPECT_EQ(text->geometry(), place) << "after report " << i;
    }
    const QRect running = list().visualRect(list().rows().index(2));
    EXPECT_TRUE(QRegion(running).contains(painted.region.boundingRect())) << "only the running row is drawn again";
}

TEST_F(QueueViewTest, OpenTechnicalDetailsStayOpenThroughProgressAndRedraws) {
    const auto ids = queue({"fails", "slow"});
    script("fails", Status::failed, "verification failed at sample 12\nof track 2");
    // The gate holds the slow job in its writer until release is set, which has to happen before
    // the worker thread is joined.
    std::promise<void> release;
    (*scripts)["slow"].gate = release.get_future().share();
    (*scripts)["slow"].reports = 100;
    (*scripts)["slow"].outcome.status = Status::done;
    show();
    model->queue().start();
    settle();
    // This release lets "fails" run to its end. Settling then starts "slow", whose work the
    // workers hold until they are released again.
    workers.releaseAll();
    settle();
    ASSERT_EQ(model->queue().jobs()[0].state, State::failed);
    ASSERT_EQ(model->queue().jobs()[1].state, State::running);

    const QString failed = QString::fromStdString(ids[0]);
    EXPECT_FALSE(list().isOpen(failed)) << "closed at first";
    EXPECT_EQ(list().technicalText(failed), nullptr);
    clickArea(ids[0], Area::disclosure);
    ASSERT_TRUE(list().isOpen(failed));
    QTextEdit* text = list().technicalText(failed);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), "verification failed at sample 12\nof track 2");
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(text->isReadOnly());
    ASSERT_TRUE(row(ids[0]).technical.has_value());
    // The row reserves exactly the height the text takes, so the text neither covers what is below
    // nor leaves a gap.
    EXPECT_EQ(text->geometry().height(), row(ids[0]).technical->height());

    // The slow job reports 100 times from its thread, then waits.
    std::thread worker([this] { workers.releaseAll(); });
    // The second release runs on a thread of its own, since the writer blocks there at its gate;
    // on this thread it would not return to open it. Waiting for 100 pending calls makes sure that
    // the reports have arrived before they are drained in one go.
    ASSERT_TRUE(test::waitUntil([&] { return main.pending() >= 100; }));
    settle();
    view->refreshSummary();
    view->refreshSummary();
    // The last report was 100 / 1000.
    EXPECT_DOUBLE_EQ(model->queue().jobs()[1].fraction, 0.1);
    EXPECT_TRUE(list().isOpen(failed));
    EXPECT_EQ(list().technicalText(failed), text) << "the same text, never made again";
    EXPECT_EQ(text->geometry(), row(ids[0]).technical->translated(list().visualRect(list().rows().index(0)).topLeft()))
        << "still in its row";
    // The gate opens first and the join follows. The other way round the join would wait for a
    // writer that waits for the gate.
    release.set_value();
    worker.join();
    runToEnd();

    // Retried, the job waits without an outcome: the section is gone but stays open for its id.
    (*scripts)["fails"].outcome.message = "verification failed again";
    test::click(child("retryFailed"));
    settle();
    EXPECT_EQ(list().technicalText(failed), nullptr);
    EXPECT_FALSE(row(ids[0]).disclosure.has_value());
    runToEnd();
    ASSERT_EQ(model->queue().jobs()[0].state, State::failed);
    // Nothing was clicked since the retry: the section is open again because the list kept the id
    // as open while the row had no section to show.
    ASSERT_NE(list().technicalText(failed), nullptr);
    EXPECT_EQ(list().technicalText(failed)->toPlainText(), "verification failed again");

    // A click closes it; a job that leaves the list is forgotten.
    clickArea(ids[0], Area::disclosure);
    EXPECT_FALSE(list().isOpen(failed));
    EXPECT_EQ(list().technicalText(failed), nullptr);
    // Opened once more so that dismissing has something to forget; otherwise the last check would
    // hold without it.
    clickArea(ids[0], Area::disclosure);
    model->queue().dismiss();
    settle();
    EXPECT_FALSE(list().isOpen(failed));
}

TEST_F(QueueViewTest, OpenTechnicalDetailsTakeTheNewLooksColoursAtOnce) {
    const auto ids = queue({"done"});
    script("done", Status::done, "wrote 12 atoms");
    show();
    model->queue().start();
    runToEnd();
    ASSERT_EQ(model->queue().jobs()[0].state, State::done);
    clickArea(ids[0], Area::disclosure);
    QTextEdit* text = list().technicalText(QString::fromStdString(ids[0]));
    ASSERT_NE(text, nullptr);
    // Both looks come round twice, so a colour fixed when the text was made, or changed only the
    // first time, would be caught.
    for (const Look look : {Look::dark, Look::light, Look::dark, Look::light}) {
        SCOPED_TRACE(look == Look::dark ? "dark" : "light");
        Theme::applyLook(look);
        settle();
        EXPECT_EQ(text->palette().color(QPalette::Text), Theme::color(Tone::secondary, look));
        EXPECT_GE(test::textContrast(*text), 4.5);
        EXPECT_EQ(test::textsInAnotherLook(*view), std::vector<std::string>{});
    }
    // A window given a look of its own takes it the same way.
    Theme::applyLook(*view, Look::dark);
    // The program's look is light at this point, so the dark colours can come only from the look
    // given to this view.
    settle();
    EXPECT_EQ(text->palette().color(QPalette::Text), Theme::color(Tone::secondary, Look::dark));
    EXPECT_GE(test::textContrast(*text), 4.5);
    // Leaves the shared look light for the cases that follow.
    Theme::applyLook(Look::light);
}

TEST_F(QueueViewTest, RemoveButtonsGoWhenARunStartsAndAClickReturnsTheFileToReview) {
    const auto ids = queue({"one", "two", "three"});
    show();
    EXPECT_EQ(JobRow::help(Area::remove), "Remove from the queue");
    // The middle row is taken, so the rows before and after it must both survive the removal.
    clickArea(ids[1], Area::remove);
    ASSERT_EQ(model->queue().jobs().size(), 2u);
    EXPECT_EQ(model->allFiles().size(), 1u);
    EXPECT_EQ(model->allFiles()[0].file.url.stem(), "two");
    EXPECT_EQ(list().rows().rowCount(), 2);
    EXPECT_EQ(list().layoutOf(QString::fromStdString(ids[1])), nullptr);

    model->queue().start();
    settle();
    for (const std::string& id : {ids[0], ids[2]}) {
        EXPECT_FALSE(row(id).remove.has_value());
        // A row without the button also has no area to click, so a press at its old place cannot
        // reach it.
        EXPECT_TRUE(list().areaRect(QString::fromStdString(id), Area::remove).isEmpty());
    }
    // A removal the queue refuses changes nothing.
    model->queue().remove(ids[2]);
    // The queue is active, so it keeps the job, and the list has to stay in step with the queue
    // and not with the request.
    settle();
    EXPECT_EQ(list().rows().rowCount(), 2);
}

TEST_F(QueueViewTest, TabReachesEachWaitingRowsRemoveButtonAndSpaceOrReturnPressesIt) {
    const auto ids = queue({"one", "two", "three"});
    show();
    view->activateWindow();
    settle();
    const auto focusedOn = [&](const std::string& id) { return list().focusedArea(QString::fromStdString(id)); };
    // From the screen's own buttons the keys go round until they reach the list.
    child("removeAll")->setFocus(Qt::TabFocusReason);
    // The number of presses is limited, so if the keys never reach the list the loop ends and the
    // assertion after it fails, instead of running forever.
    for (int presses = 0; presses < 20 && !list().hasFocus(); ++presses)
        test::press(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(list().hasFocus());
    EXPECT_EQ(focusedOn(ids[0]), Area::remove);
    // The list is one widget, yet Tab moves from row to row inside it before it leaves; exactly
    // one row holds the focus at a time.
    test::press(&list(), Qt::Key_Tab);
    EXPECT_EQ(focusedOn(ids[0]), Area::none);
    EXPECT_EQ(focusedOn(ids[1]), Area::remove);

    // This removes "two", and "three" moves up to its position, so the same place among the
    // buttons now belongs to another job.
    test::press(&list(), Qt::Key_Space);
    settle();
    ASSERT_EQ(model->queue().jobs().size(), 2u);
    EXPECT_EQ(model->allFiles().front().file.url.stem(), "two") << "back in Review";
    EXPECT_EQ(focusedOn(ids[2]), Area::remove) << "the keys stay at their place among the buttons";
    test::press(&list(), Qt::Key_Return);
    settle();
    ASSERT_EQ(model->queue().jobs().size(), 1u);
    // The removed row was the last one, so there is no button at its place any more and the focus
    // falls back to the one before it.
    EXPECT_EQ(focusedOn(ids[0]), Area::remove);

    test::press(&list(), Qt::Key_Backtab);
    EXPECT_FALSE(list().hasFocus()) << "before the first button the keys leave the list";
    EXPECT_EQ(focusedOn(ids[0]), Area::none);
}

TEST_F(QueueViewTest, TabGoesThroughFinishedRowsInReadingOrderAndShiftTabRetracesIt) {
    const auto ids = queue({"one", "two", "three"});
    for (const char* name : {"one", "two"})
        script(name, Status::done, "", std::filesystem::path("/out") / (std::string(name) + ".m4v"));
    // The mix of results brings up every stop of the walks below: the failure gives retryFailed,
    // the outputs give showAll and the reveal buttons, and the failed row has just its chevron.
    script("three", Status::failed, "verification failed");
    // The screen in a window after a button of its own, as the sidebar's gear is.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* gear = new QPushButton("Settings", &window);
    gear->setObjectName("gear");
    layout->addWidget(gear);
    view = std::make_unique<QueueView>(*model);
    layout->addWidget(view.get());
    window.resize(800, 600);
    window.show();
    window.activateWindow();
    // Widgets get the keyboard focus only in an active window, so the walk has to wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    model->queue().start();
    runToEnd();
    ASSERT_TRUE(model->queue().finished());

    // Puts a name to the place that has the focus. An open text is a widget of its own and is
    // recognised first; chevrons and reveal buttons are areas that the list keeps track of itself,
    // so the list is asked for them; anything else goes by its object name.
    const auto where = [&]() -> std::string {
        for (size_t row = 0; row < ids.size(); ++row)
            if (QApplication::focusWidget() == list().technicalText(QString::fromStdString(ids[row])))
                return "text " + std::to_string(row + 1);
        if (!list().hasFocus()) return QApplication::focusWidget()->objectName().toStdString();
        for (size_t row = 0; row < ids.size(); ++row) {
            const Area area = list().focusedArea(QString::fromStdString(ids[row]));
            if (area == Area::reveal) return "reveal " + std::to_string(row + 1);
            if (area == Area::disclosure) return "chevron " + std::to_string(row + 1);
        }
        return "list";
    };
    // Starts at the gear, presses Tab once less than there are names, then goes back with as many
    // Shift+Tab presses. The expected order therefore has to begin with "gear" and name the stops
    // without a gap, and the way back must be its exact reverse.
    const auto walk = [&](const std::vector<std::string>& order) {
        gear->setFocus(Qt::TabFocusReason);
        std::vector<std::string> forward{where()};
        for (size_t step = 1; step < order.size(); ++step) {
            test::press(QApplication::focusWidget(), Qt::Key_Tab);
            forward.push_back(where());
        }
        EXPECT_EQ(forward, order);
        std::vector<std::string> back{where()};
        for (size_t step = 1; step < order.size(); ++step) {
            test::press(QApplication::focusWidget(), Qt::Key_Backtab);
            back.push_back(where());
        }
        EXPECT_EQ(back, std::vector<std::string>(order.rbegin(), order.rend()));
    };
    // As the screen is read: the summary's buttons above the rows first.
    walk({"gear", "retryFailed", "showAll", "clearResults", "chevron 1", "reveal 1", "chevron 2", "reveal 2",
          "chevron 3"});
    // An open section's text, which the user may select, is reached in its row's place.
    list().setOpen(QString::fromStdString(ids[1]), true);
    settle();
    walk({"gear", "retryFailed", "showAll", "clearResults", "chevron 1", "reveal 1", "chevron 2", "text 2", "reveal 2",
          "chevron 3"});
    list().setOpen(QString::fromStdString(ids[2]), true);
    settle();
    // The last row's open text is its last stop.
    walk({"gear", "retryFailed", "showAll", "clearResults", "chevron 1", "reveal 1", "chevron 2", "text 2", "reveal 2",
          "chevron 3", "text 3"});
    // The layout made the window this view's parent, and a parent deletes its children when it
    // goes. Resetting here, while the window still exists, deletes the view once through its owner
    // and takes it off the window's list.
    view.reset();
}

TEST_F(QueueViewTest, ALabelWithLineBreaksIsOneLineAndTheMessageKeepsThem) {
    const auto ids = queue({"odd"});
    show();
    // A copy is changed, so the queue and the list on screen do not take part; what follows works
    // on the row's data and layout directly.
    WriteQueue::Job job = model->queue().jobs()[0];
    job.label = "First line\nsecond line";
    JobRowData data = JobRowData::from(job);
    EXPECT_EQ(data.labelLine, "First line\u2026");
    job.state = State::failed;
    WriteOutcome outcome;
    outcome.message = "line one\r\nline two";
    job.outcome = outcome;
    data = JobRowData::from(job);
    // The Windows line end is turned into a single line break, so no stray carriage return reaches
    // the text.
    EXPECT_EQ(data.technical, "line one\nline two");
    // The callback is asked for the height of the technical text. A fixed 30 lets the layout be
    // checked without a text widget and comes back below as the section's height.
    const JobRow::Layout layout = JobRow::layout(data, 600, true, true, [](const QString&, int) { return 30; });
    ASSERT_NE(layout.text("label"), nullptr);
    EXPECT_EQ(layout.text("label")->lines, QStringList{"First line\u2026"});
    // The same message keeps its two lines here, whereas the label was cut at its break and given
    // an ellipsis.
    EXPECT_EQ(layout.text("explanation")->lines, (QStringList{"line one", "line two"}));
    ASSERT_TRUE(layout.technical.has_value());
    EXPECT_EQ(layout.technical->height(), 30);
    // A label longer than the row is cut to its one line.
    job.label = std::string(400, 'w');
    // The section is not open in this layout, so no height is needed and an empty callback will
    // do.
    const JobRow::Layout narrow = JobRow::layout(JobRowData::from(job), 300, true, false, {});
    ASSERT_EQ(narrow.text("label")->lines.size(), 1);
    EXPECT_TRUE(narrow.text("label")->lines[0].endsWith(QChar(0x2026)));
    // The measured line includes the ellipsis, so a cut that forgot to leave room for it would
    // come out wider than the label's rectangle.
    EXPECT_LE(
        QFontMetrics(Theme::font(TextStyle::body, QFont::Medium)).horizontalAdvance(narrow.text("label")->lines[0]),
        narrow.text("label")->rect.width());
}

TEST_F(QueueViewTest, ADoneRowsPlanLineTakesAtMostTwoLines) {
    WriteQueue::Job job;
    job.id = "A";
    job.label = "Film";
    job.how = "New .m4v";
    // Three words of 60 letters need more than two lines at a width of 300, so the limit has
    // something to cut.
    job.summary = std::string(60, 'x') + " " + std::string(60, 'y') + " " + std::string(60, 'z');
    job.state = State::done;
    job.outcome = WriteOutcome{};
    const JobRow::Layout done = JobRow::layout(JobRowData::from(job), 300, true, false, {});
    ASSERT_NE(done.text("plan"), nullptr);
    EXPECT_EQ(done.text("plan")->lines.size(), 2);
    EXPECT_TRUE(done.text("plan")->lines[1].endsWith(QChar(0x2026)));
    // The same job is turned back into a waiting one; its outcome has to go as well, since a
    // waiting job has none yet.
    job.state = State::waiting;
    job.outcome.reset();
    const JobRow::Layout waiting = JobRow::layout(JobRowData::from(job), 300, true, false, {});
    EXPECT_GT(waiting.text("plan")->lines.size(), 2) << "no line limit while waiting";
    // The plan line is joined from these two, so both have to be empty for it to vanish.
    job.how.clear();
    job.summary.clear();
    EXPECT_EQ(JobRow::layout(JobRowData::from(job), 300, true, false, {}).text("plan"), nullptr)
        << "an empty plan line takes no room";
}

}  // namespace
}  // namespace corvel
