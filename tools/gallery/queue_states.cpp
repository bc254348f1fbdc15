// The Queue screen's states in the main window: empty, waiting, a run locked by a write, a paused
// run, a finished run with failures, and jobs' technical details opened. The queue runs fake
// writers that answer each job's staged outcome at once.
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <map>
#include <memory>

#include "app/app_model.h"
#include "app/manual_executor.h"
#include "app/workers.h"
#include "foundation/run_control.h"
#include "foundation/uuid.h"
#include "gallery_state.h"
#include "screens/kit/app_windows.h"
#include "screens/main/job_list.h"
#include "screens/main/queue_view.h"
#include "screens/main/root_view.h"

namespace corvel::gallery {
namespace {

// The constructor splits each entry in two: label, how and summary go on the queue's job, while
// status, message and output shape the outcome its writer returns. An entry with only the three
// strings therefore ends as done, with no message and no output file.
struct StagedJob {
    const char* label;
    const char* how;
    const char* summary;
    WriteOutcome::Status status = WriteOutcome::Status::done;
    const char* message = "";
    bool output = false;
};

// The main window on its Queue tab, over a model of its own. Its queue runs the staged jobs with
// writers that answer each job's staged outcome: `ended` jobs run to their end, the next one is left
// running; with every job ended the run is finished.
class QueueState : public QWidget {
public:
    // An empty `ended` leaves the queue unstarted, which differs from 0: that would start the run
    // and leave the first job in progress.
    QueueState(const std::vector<StagedJob>& staged, std::optional<size_t> ended) {
        // Shared because the tag writer is built before the map is filled and is then copied into
        // the model. The lambda's copy of the pointer sees entries added later and keeps the map
        // alive after this constructor returns.
        auto outcomes = std::make_shared<std::map<std::string, WriteOutcome>>();
        WriteQueue::Writers writers;
        writers.tag = [outcomes](const WriteRequest& request, RunControl&, const WriteQueue::Writers::Progress&) {
            // The key is the file's stem, so /media/Videos/job0.mp4 finds "job0". A file that was
            // not staged makes at() throw.
            return outcomes->at(request.file.stem().string());
        };
        writers.convert = writers.convertMOV = [](const ConvertRequest&, RunControl&,
                                                  const WriteQueue::Writers::Progress&) { return WriteOutcome{}; };
        history_ = std::make_unique<HistoryStore>(std::filesystem::path(folder_.path().toStdString()) / "history.json");
        model_ = std::make_unique<AppModel>(AppModel::Services{Runtime{main_, workers_, clock_}, *history_, writers});

        std::vector<WriteQueue::Job> jobs;
        for (const StagedJob& s : staged) {
            WriteQueue::Job job;
            job.id = Uuid::make();
            // Taken before the push, so the first job is "job0". Numbering keeps the keys unique
            // even if two labels match.
            const std::string stem = "job" + std::to_string(jobs.size());
            job.request.file = std::filesystem::path("/media/Videos") / (stem + ".mp4");
            job.request.mode = WriteRequest::Details{};
            job.label = s.label;
            job.how = s.how;
            job.summary = s.summary;
            job.size = 1'400'000'000;
            WriteOutcome outcome;
            outcome.status = s.status;
            outcome.message = s.message;
            // Other statuses keep the default figures and an empty change list, leaving just their
            // status and message.
            if (s.status == WriteOutcome::Status::done) {
                outcome.before = 2.35;
                outcome.after = 0.5;
                outcome.changes = {"Title changed", "Cover art added", "Sound interleaved in 500 ms slices"};
            }
            // For "The Quiet Field" this gives /home/me/Desktop/The Quiet Field.m4v. Only the path
            // is set; no file is created here.
            if (s.output) outcome.output = std::filesystem::path("/home/me/Desktop") / (std::string(s.label) + ".m4v");
            (*outcomes)[stem] = outcome;
            jobs.push_back(std::move(job));
        }
        WriteQueue& queue = model_->queue();
        queue.add(jobs);
        if (ended) {
            queue.start();
            main_.drain();
            // Workers hold their work until released, so each pass ends the job in progress and
            // the drain lets the next one start. With `ended` at 1, job0 ends and job1 stays held.
            // The held() test stops the loop early when no work is left.
            for (size_t i = 0; i < *ended && workers_.held() > 0; ++i) {
                workers_.releaseAll();
                main_.drain();
            }
            // A run that began a minute ago, so that its speed shows.
            clock_.advance(std::chrono::seconds(64));
            // A finished run has no current job, so progress is set only when one was left
            // running.
            if (const auto current = queue.current()) {
                queue.setJobFraction(current->id, 0.62);
                queue.setJobStep(current->id, "Writing the details");
            }
        }
        model_->setTab(AppModel::Tab::queue);
        AppModel::setOutputOverride(std::filesystem::path("/home/me/Desktop"));

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The view works on model_ and windows_, so both must outlive it.
        view_ = new RootView(*model_, {windows_, {}, {}}, this);
        queueView_ = view_->findChild<QueueView*>();
        layout->addWidget(view_);
    }
    // The view is deleted by hand because Qt would delete it as a child only in the QWidget
    // destructor, after the members it refers to are gone. Deleting it here also takes it off the
    // parent's child list, so it is not deleted twice.
    ~QueueState() override {
        delete view_;
        if (locked_) control_.setCritical(false);
    }

    QueueView& queueView() { return *queueView_; }
    AppModel& model() { return *model_; }
    // A write inside its critical section for as long as the state is shown.
    void lock() {
        // Remembered so that the destructor ends the critical section only if this state began it.
        locked_ = true;
        control_.setCritical(true);
        // control_ is not handed to the model or the view, so the summary is refreshed by hand.
        queueView_->refreshSummary();
    }

private:
    // Members are destroyed in reverse order, so the model goes before the history, workers,
    // executor and clock it was built on, and the folder goes last.
    QTemporaryDir folder_;
    ManualClock clock_;
    ManualExecutor main_{clock_};
    ManualWorkers workers_{main_, ManualWorkers::Mode::hold};
    FakeAppWindows windows_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<AppModel> model_;
    // Owned through its Qt parent until the destructor deletes it; queueView_ points to a child
    // inside it.
    RootView* view_ = nullptr;
    QueueView* queueView_ = nullptr;
    RunControl control_;
    bool locked_ = false;
};

const QSize windowSize(960, 700);

using Status = WriteOutcome::Status;

// Order matters, since `ended` counts from the top: 1 leaves the second job running and 2 the
// third. A staged failure, skip or cancel shows only once its job has been released.
const std::vector<StagedJob> jobs = {
    {"Harbour Lights S02E01 \u00B7 The Lantern", "Changed in place", "details and cover art"},
    {"The Quiet Field", "New .m4v", "details, cover art and sound fixed for Apple TV", Status::done, "", true},
    {"Harbour Lights S02E02 \u00B7 Low Water", "Changed in place", "details and cover art", Status::failed,
     "file is open for writing by another program (transmission-gtk)"},
    {"Harbour Lights S02E03 \u00B7 A Very Long Episode Title That Goes On And On Past The Edge Of The Row",
     "Changed in place", "details and cover art", Status::skipped,
     "no room for the new details: the metadata block has 1,204 bytes and needs 18,330"},
    {"Harbour Lights S02E04 \u00B7 Night Crossing", "New .m4v", "AC3 5.1 and AAC stereo sound, 2 subtitles",
     Status::cancelled, "cancelled"},
};

// Pausing comes after the constructor has started the run, so the job in progress keeps its 62%
// and its step text.
std::unique_ptr<QWidget> state(std::optional<size_t> ended, bool paused = false, bool locked = false) {
    auto made = std::make_unique<QueueState>(jobs, ended);
    if (paused) made->model().queue().pause();
    if (locked) made->lock();
    return made;
}

const Registration empty({"queue-empty", "the Queue tab with nothing queued", windowSize,
                          [](Fakes&) { return std::make_unique<QueueState>(std::vector<StagedJob>{}, std::nullopt); }});
const Registration waiting({"queue-waiting", "queued files before Start", windowSize,
                            [](Fakes&) { return state(std::nullopt); }});
const Registration runningLocked({"queue-running-locked", "a run while a file is inside its critical write", windowSize,
                                  [](Fakes&) { return state(1, false, true); }});
const Registration paused({"queue-paused", "a paused run", windowSize, [](Fakes&) { return state(2, true); }});
const Registration finishedFailed({"queue-finished-failed", "a finished run with a failure, a skip and a cancel",
                                   windowSize, [](Fakes&) { return state(jobs.size()); }});
// Builds QueueState directly because state() returns a plain QWidget, which does not give access
// to the list or the model.
const Registration technical({"queue-job-technical", "jobs' technical details opened", windowSize, [](Fakes&) {
                                  auto made = std::make_unique<QueueState>(jobs, jobs.size());
                                  JobList& list = made->queueView().list();
                                  // With the staged jobs this opens the first three rows; the
                                  // skipped and cancelled ones stay closed.
                                  for (const auto& job : made->model().queue().jobs())
                                      if (job.state == WriteQueue::Job::State::failed ||
                                          job.state == WriteQueue::Job::State::done)
                                          list.setOpen(QString::fromStdString(job.id), true);
                                  return made;
                              }});

}  // namespace
}  // namespace corvel::gallery
