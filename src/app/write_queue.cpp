#include "app/write_queue.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <unordered_set>
#include <utility>

#include "convert/converter.h"
#include "foundation/file_extension.h"
#include "foundation/file_key.h"
#include "foundation/uuid.h"
#include "tagging/tag_writer.h"

namespace corvel {

namespace {

using State = WriteQueue::Job::State;
using Status = WriteOutcome::Status;

WriteOutcome failedWith(std::string message) {
    WriteOutcome outcome;
    outcome.status = Status::failed;
    outcome.message = std::move(message);
    return outcome;
}

WriteOutcome cancelledBeforeItStarted() {
    WriteOutcome outcome;
    outcome.status = Status::cancelled;
    outcome.message = "cancelled before it started";
    return outcome;
}

State stateFor(Status status) {
    switch (status) {
        case Status::done:
            return State::done;
        case Status::skipped:
            return State::skipped;
        case Status::cancelled:
            return State::cancelled;
        case Status::failed:
            return State::failed;
        case Status::stopped:
            return State::stopped;
    }
    return State::failed;
}

bool isMOV(const std::filesystem::path& source) {
    return lowerExtension(source) == "mov";
}

// Runs on the job's thread. The writers never throw by contract; should one do so anyway, the job
// fails with the exception's text instead of ending the process.
WriteOutcome carryOut(const WriteQueue::Writers& writers, const WriteRequest& request, RunControl& control,
                      const WriteQueue::Writers::Progress& progress) noexcept {
    try {
        if (const auto* convert = std::get_if<ConvertRequest>(&request.mode))
            return isMOV(convert->source) ? writers.convertMOV(*convert, control, progress)
                                          : writers.convert(*convert, control, progress);
        return writers.tag(request, control, progress);
    } catch (const std::exception& error) {
        return failedWith(error.what());
    } catch (...) {
        return failedWith("the job ended on an unexpected error");
    }
}

}  // namespace

WriteQueue::Writers WriteQueue::Writers::real() {
    Writers writers;
    writers.tag = [](const WriteRequest& request, RunControl& control, const Progress& progress) {
        return TagWriter().write(request, control, progress);
    };
    writers.convert = [](const ConvertRequest& request, RunControl& control, const Progress& progress) {
        return Converter::run(request, control, progress);
    };
    writers.convertMOV = [](const ConvertRequest& request, RunControl& control, const Progress& progress) {
        return Converter::runMOV(request, control, progress);
    };
    return writers;
}

WriteQueue::WriteQueue(Runtime runtime, HistoryStore& history, Writers writers)
    : runtime_(runtime),
      history_(history),
      writers_(std::move(writers)),
      startedAt_(runtime.clock.now()),
      batch_(Uuid::make()) {}

void WriteQueue::checkMainThread() const {
    assert(runtime_.mainThread.isMainThread());
}

WriteQueue::Job* WriteQueue::find(const std::string& id) {
    const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.id == id; });
    return it == jobs_.end() ? nullptr : &*it;
}

template <class Change>
void WriteQueue::changeJob(const std::string& id, Change change) {
    checkMainThread();
    if (Job* job = find(id)) {
        change(*job);
        notify(Field::jobs);
    }
}

std::vector<WriteQueue::Job> WriteQueue::add(std::vector<Job> jobs) {
    checkMainThread();
    if (active_) return {};
    // Restores keep a finished run's rows in sight until the user clears them; other jobs start a
    // new list.
    const bool restores =
        !jobs.empty() && std::all_of(jobs.begin(), jobs.end(), [](const Job& job) { return job.isRestore(); });
    if (finished_ && restores)
        set(finished_, false, Field::finished);
    else if (finished_)
        dismiss();
    // The keys of the files that wait, worked out once: comparing each new job with every listed one
    // made adding a thousand files take most of a second.
    std::unordered_set<FileKey> waiting;
    for (const Job& listed : jobs_)
        if (listed.state == State::waiting) waiting.insert(FileKey(listed.request.file));
    std::vector<Job> taken;
    for (Job& job : jobs) {
        if (!waiting.insert(FileKey(job.request.file)).second) continue;
        jobs_.push_back(job);
        taken.push_back(std::move(job));
    }
    if (!taken.empty()) notify(Field::jobs);
    return taken;
}

void WriteQueue::remove(const std::string& id) {
    checkMainThread();
    if (active_) return;
    const Job* job = find(id);
    if (!job || job->state != State::waiting) return;
    const std::filesystem::path file = job->request.file;
    std::erase_if(jobs_, [&](const Job& listed) { return listed.id == id; });
    notify(Field::jobs);
    if (onRemoved) onRemoved({file});
}

void WriteQueue::dismiss() {
    checkMainThread();
    std::vector<std::filesystem::path> unfinished;
    for (const Job& job : jobs_)
        if (job.state != State::done && !job.isRestore()) unfinished.push_back(job.request.file);
    if (!jobs_.empty()) {
        jobs_.clear();
        notify(Field::jobs);
    }
    set(finished_, false, Field::finished);
    if (!unfinished.empty() && onRemoved) onRemoved(unfinished);
}

void WriteQueue::clear() {
    checkMainThread();
    if (!active_) dismiss();
}

void WriteQueue::retryFailed() {
    checkMainThread();
    if (active_) return;
    bool changed = false;
    for (Job& job : jobs_) {
        if (job.state != State::failed && job.state != State::cancelled && job.state != State::stopped) continue;
        job.state = State::waiting;
        job.step.clear();
        job.fraction = 0.0;
        job.outcome.reset();
        changed = true;
    }
    if (changed) notify(Field::jobs);
    set(finished_, false, Field::finished);
    start();
}

void WriteQueue::start() {
    checkMainThread();
    if (active_ || waitingCount() == 0) return;
    batch_ = Uuid::make();
    set(active_, true, Field::active);
    set(paused_, false, Field::paused);
    set(finished_, false, Field::finished);
    cancelled_ = false;
    set(startedAt_, runtime_.clock.now(), Field::startedAt);
    runtime_.mainThread.post(lifetime_.token(), [this] { runLoop(); });
}

void WriteQueue::runLoop() {
    // Jobs are followed by id, not by position, so that a list changed under a run (the staging of
    // the screenshots, a dismiss) never points the loop at another job.
    runIds_.clear();
    for (const Job& job : jobs_)
        if (job.state == State::waiting) runIds_.push_back(job.id);
    runNext_ = 0;
    runNext();
}

void WriteQueue::runNext() {
    while (runNext_ < runIds_.size()) {
        Job* job = find(runIds_[runNext_++]);
        if (!job) continue;
        if (cancelled_) {
            job->state = State::cancelled;
            job->outcome = cancelledBeforeItStarted();
            notify(Field::jobs);
            continue;
        }
        job->state = State::running;
        notify(Field::jobs);
        control_ = std::make_shared<RunControl>();

        Job ran = *job;
        auto progress = [&mainThread = runtime_.mainThread, token = lifetime_.token(), this, id = ran.id](
                            double fraction, const std::string& step) {
            mainThread.post(token, [this, id, fraction, step] { relayProgress(id, fraction, step); });
        };
        auto work = [writers = writers_, request = ran.request, control = control_, progress = std::move(progress)] {
            return carryOut(writers, request, *control, progress);
        };
        auto done = [this, token = lifetime_.token(), ran = std::move(ran)](WriteOutcome outcome) {
            if (!token.expired()) jobEnded(ran, std::move(outcome));
        };
        runtime_.workers.run(std::move(work), std::move(done));
        return;
    }
    runIds_.clear();
    set(active_, false, Field::active);
    set(paused_, false, Field::paused);
    set(finished_, true, Field::finished);
}

void WriteQueue::relayProgress(const std::string& id, double fraction, const std::string& step) {
    Job* job = find(id);
    if (!job || job->state != State::running) return;
    job->fraction = fraction;
    job->step = step;
    notify(Field::jobs);
}

void WriteQueue::jobEnded(const Job& ran, WriteOutcome outcome) {
    control_.reset();
    if (outcome.status == Status::done)
        outcome.changes.insert(outcome.changes.end(), ran.notes.begin(), ran.notes.end());
    bool listed = false;
    if (Job* job = find(ran.id)) {
        listed = true;
        job->outcome = outcome;
        job->fraction = 1.0;
        job->state = stateFor(outcome.status);
        notify(Field::jobs);
    }
    // A job taken off the list while it ran still ran: its History entry is written from the copy.
    // A job the user cancelled leaves no trace; one that a quit broke off is recorded, so that the
    // History says what became of it.
    if (outcome.status != Status::cancelled || quitting_) history_.append(historyEntry(ran, outcome));
    if (outcome.status == Status::stopped) cancelled_ = true;
    if (onNotice)
        for (const auto& notice : outcome.notices) onNotice(notice);
    if (listed && outcome.status == Status::done && !ran.isRestore() && onDone) onDone(ran.request.file);
    runNext();
    if (quitStopped_) std::exchange(quitStopped_, nullptr)();
}

HistoryEntry WriteQueue::historyEntry(const Job& ran, const WriteOutcome& outcome) const {
    HistoryEntry entry;
    entry.id = Uuid::make();
    entry.date = runtime_.clock.now();
    entry.path = outcome.output ? outcome.output->string() : ran.request.file.string();
    entry.title = ran.title;
    entry.show = ran.show;
    entry.season = ran.season;
    entry.episode = ran.episode;
    entry.isMovie = ran.isMovie;
    entry.result = WriteOutcome::rawValue(outcome.status);
    entry.before = outcome.before;
    entry.after = outcome.after;
    entry.changes = outcome.changes;
    entry.message = outcome.message;
    entry.size = outcome.size;
    entry.batchID = batch_;
    entry.isRestore = ran.isRestore();
    entry.posterPath = ran.posterPath;
    entry.year = ran.year;
    entry.how = ran.how;
    // The job's summary is what it set out to write; one that ended any other way than done wrote
    // nothing of it.
    entry.summary = outcome.status == WriteOutcome::Status::done ? ran.summary : std::string();
    return entry;
}

void WriteQueue::pause() {
    checkMainThread();
    if (RunControl::criticalActive()) return;
    set(paused_, true, Field::paused);
    if (control_) control_->pause();
}

void WriteQueue::resume() {
    checkMainThread();
    set(paused_, false, Field::paused);
    if (control_) control_->resume();
}

void WriteQueue::cancel() {
    checkMainThread();
    if (RunControl::criticalActive()) return;
    cancelled_ = true;
    if (control_) {
        control_->cancel();
        // A paused job wakes, and its next checkpoint ends it.
        control_->resume();
    }
}

void WriteQueue::stopForQuit(std::function<void()> stopped, std::chrono::milliseconds limit) {
    checkMainThread();
    quitting_ = true;
    cancelled_ = true;
    if (!control_ || quitGaveUp_) {
        stopped();
        return;
    }
    if (quitStopped_) {
        // The window's quit and a signal may both come: the wait that runs tells both.
        quitStopped_ = [first = std::move(quitStopped_), then = std::move(stopped)] {
            first();
            then();
        };
        return;
    }
    quitStopped_ = std::move(stopped);
    // Inside a critical section the job's checkpoints let the write go on; it is broken off at the
    // first one after it.
    control_->cancel();
    control_->resume();
    quitLimitFrom(control_, limit);
}

void WriteQueue::quitLimitFrom(const std::shared_ptr<RunControl>& control, std::chrono::milliseconds limit) {
    runtime_.mainThread.postAfter(limit, lifetime_.token(),
                                  [this, control, limit] { quitLimitPassed(control, limit); });
}

void WriteQueue::quitLimitPassed(const std::shared_ptr<RunControl>& control, std::chrono::milliseconds limit) {
    // The job ended meanwhile, and told the quit itself.
    if (control_ != control || !quitStopped_) return;
    // Only the running job writes, so a critical section open in the process is its own.
    if (RunControl::criticalActive()) {
        // Breaking a write off there would damage the file. Once out of it, the job has the whole
        // limit again: what follows its critical section is what records it.
        runtime_.mainThread.postAfter(criticalRecheck, lifetime_.token(), [this, control, limit] {
            if (control_ != control || !quitStopped_) return;
            if (RunControl::criticalActive())
                quitLimitPassed(control, limit);
            else
                quitLimitFrom(control, limit);
        });
        return;
    }
    // A job stuck where it never reaches a checkpoint (a hung disk, a tool that ignores its end)
    // no longer holds the quit.
    quitGaveUp_ = true;
    std::exchange(quitStopped_, nullptr)();
}

int WriteQueue::waitingCount() const {
    return static_cast<int>(
        std::count_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.state == State::waiting; }));
}

double WriteQueue::totalBytes() const {
    double total = 0.0;
    for (const Job& job : jobs_) total += static_cast<double>(job.size);
    return std::max(total, 1.0);
}

double WriteQueue::doneBytes() const {
    double done = 0.0;
    for (const Job& job : jobs_) {
        if (job.state == State::waiting) continue;
        const double size = static_cast<double>(job.size);
        done += job.state == State::running ? job.fraction * size : size;
    }
    return done;
}

double WriteQueue::speed() const {
    const double elapsed = std::chrono::duration<double>(runtime_.clock.now() - startedAt_).count();
    if (elapsed <= 2.0) return 0.0;
    return doneBytes() / elapsed;
}

std::optional<WriteQueue::Job> WriteQueue::current() const {
    for (const Job& job : jobs_)
        if (job.state == State::running) return job;
    return std::nullopt;
}

std::vector<WriteQueue::Job> WriteQueue::failedJobs() const {
    std::vector<Job> failed;
    for (const Job& job : jobs_)
        if (job.state == State::failed || job.state == State::cancelled || job.state == State::stopped)
            failed.push_back(job);
    return failed;
}

int WriteQueue::doneCount() const {
    return static_cast<int>(
        std::count_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.state == State::done; }));
}

int WriteQueue::skippedCount() const {
    return static_cast<int>(
        std::count_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.state == State::skipped; }));
}

std::vector<std::filesystem::path> WriteQueue::outputs() const {
    std::vector<std::filesystem::path> files;
    for (const Job& job : jobs_)
        if (job.state == State::done && job.outcome && job.outcome->output) files.push_back(*job.outcome->output);
    return files;
}

void WriteQueue::setActive(bool active) {
    checkMainThread();
    set(active_, active, Field::active);
}

void WriteQueue::setJobSize(const std::string& id, uint64_t size) {
    changeJob(id, [&](Job& job) { job.size = size; });
}

void WriteQueue::setJobState(const std::string& id, Job::State state) {
    changeJob(id, [&](Job& job) { job.state = state; });
}

void WriteQueue::setJobFraction(const std::string& id, double fraction) {
    changeJob(id, [&](Job& job) { job.fraction = fraction; });
}

void WriteQueue::setJobStep(const std::string& id, const std::string& step) {
    changeJob(id, [&](Job& job) { job.step = step; });
}

void WriteQueue::setJobOutcome(const std::string& id, std::optional<WriteOutcome> outcome) {
    changeJob(id, [&](Job& job) { job.outcome = std::move(outcome); });
}

}  // namespace corvel
