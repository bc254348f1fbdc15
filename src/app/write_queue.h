// The write queue: everything the user has sent to be written (details writes, conversions and
// restores), run one job at a time in the background, each ended job recorded in the History.
// Main thread only; the writers run on worker threads and reach the list only through calls posted
// to the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/history_store.h"
#include "app/observable.h"
#include "app/runtime.h"
#include "foundation/run_control.h"
#include "tagging/write_request.h"

namespace corvel {

enum class WriteQueueField { jobs, active, paused, finished, startedAt };

class WriteQueue : public Observable<WriteQueueField> {
public:
    using Field = WriteQueueField;

    struct Job {
        // `stopped`: ended short for a reason the user can deal with (another program writing the
        // file, too little free space), as the History records it.
        enum class State { waiting, running, done, failed, skipped, cancelled, stopped };

        std::string id;  // upper-case UUID text, fixed when the job is made
        WriteRequest request;
        std::string label;
        std::string title;
        std::optional<std::string> show;
        std::optional<int> season;
        std::optional<int> episode;
        bool isMovie = false;
        uint64_t size = 0;  // the job's weight in the byte totals
        std::string how;
        std::optional<std::string> posterPath;
        std::optional<int> year;
        std::string summary;
        // Sentences on how the job was made (a catalogue picture left out), added to the changes of
        // an outcome that ends done.
        std::vector<std::string> notes;
        State state = State::waiting;
        std::string step;
        double fraction = 0.0;
        std::optional<WriteOutcome> outcome;

        bool isRestore() const { return std::holds_alternative<WriteRequest::RestoreOriginal>(request.mode); }
    };

    // The three ways a job is carried out. Each blocks its thread until the job has ended, reports
    // progress from that thread and answers every failure and cancellation as an outcome.
    struct Writers {
        using Progress = std::function<void(double, const std::string&)>;
        using Tag = std::function<WriteOutcome(const WriteRequest&, RunControl&, const Progress&)>;
        using Convert = std::function<WriteOutcome(const ConvertRequest&, RunControl&, const Progress&)>;

        Tag tag;             // details writes and restores
        Convert convert;     // conversions of every source but a MOV
        Convert convertMOV;  // conversions of a MOV

        // The application's own: a new tag writer for each job, and the converters.
        static Writers real();
    };

    using FileCallback = std::function<void(const std::filesystem::path&)>;
    using FilesCallback = std::function<void(const std::vector<std::filesystem::path>&)>;

    WriteQueue(Runtime runtime, HistoryStore& history, Writers writers = Writers::real());
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    const std::vector<Job>& jobs() const { return jobs_; }
    bool active() const { return active_; }
    bool paused() const { return paused_; }
    bool finished() const { return finished_; }
    Clock::TimePoint startedAt() const { return startedAt_; }

    // Told the file of each job that ends done, restores excepted.
    FileCallback onDone;
    // Told the files of unfinished jobs taken off the list.
    FilesCallback onRemoved;
    // Told each sentence a job ended with for the user to see, whatever its ending.
    std::function<void(const std::string&)> onNotice;

    // Appends the jobs, which must be waiting with an empty step, no progress and no outcome, and
    // answers those it took, in order. Nothing is taken during a run; a job whose file already
    // waits is left out; a finished list is dismissed first, unless every job is a restore: its rows
    // then stay until the user clears them.
    std::vector<Job> add(std::vector<Job> jobs);
    // Takes one waiting job off the list, outside a run.
    void remove(const std::string& id);
    // Empties the list. Files of jobs that did not end done go back through onRemoved.
    void dismiss();
    // Empties the list unless a run is in progress.
    void clear();
    // Puts failed and cancelled jobs back to waiting and starts a run.
    void retryFailed();

    // Begins a run when the queue is idle and a job waits; returns at once.
    void start();
    // Ignored, without a word, while a write anywhere in the process is inside its critical section.
    void pause();
    void resume();
    // Ignored like pause. The running job ends through its writer; every later job of the run ends
    // without starting.
    void cancel();

    // How long a quit waits for the running job to honour its cancel outside a critical section,
    // and how often it looks whether a job inside one has left it.
    static constexpr std::chrono::milliseconds quitLimit{30'000};
    static constexpr std::chrono::milliseconds criticalRecheck{200};

    // The application quits: the running job is cancelled (its tools end and its work folder goes)
    // and recorded in the History, "cancelled" unless it ended otherwise first, and the rest of the
    // run ends without starting; then `stopped` runs on the main thread. A job inside its critical
    // section finishes its write first, however long it takes. A job that has not ended `limit`
    // after the cancel, or after it left its critical section, is no longer waited for: `stopped`
    // runs without its History entry, and the next launch clears its work folder. With no job
    // running, or once one was given up, `stopped` runs at once; a quit that waits already is told
    // too when that wait ends.
    void stopForQuit(std::function<void()> stopped, std::chrono::milliseconds limit = quitLimit);

    int waitingCount() const;
    double totalBytes() const;  // at least 1.0, so that it can divide
    double doneBytes() const;
    double speed() const;  // bytes per second, 0 for the first 2.0 s of a run
    std::optional<Job> current() const;
    std::vector<Job> failedJobs() const;
    int doneCount() const;
    int skippedCount() const;
    std::vector<std::filesystem::path> outputs() const;

    // Staging a queue for screenshots: `active` set without starting anything, and a job's fields
    // changed in place. Each change notifies; an unknown id changes nothing.
    void setActive(bool active);
    void setJobSize(const std::string& id, uint64_t size);
    void setJobState(const std::string& id, Job::State state);
    void setJobFraction(const std::string& id, double fraction);
    void setJobStep(const std::string& id, const std::string& step);
    void setJobOutcome(const std::string& id, std::optional<WriteOutcome> outcome);

private:
    Job* find(const std::string& id);
    template <class Change>
    void changeJob(const std::string& id, Change change);
    void checkMainThread() const;

    void runLoop();
    void runNext();
    void jobEnded(const Job& ran, WriteOutcome outcome);
    void relayProgress(const std::string& id, double fraction, const std::string& step);
    void quitLimitFrom(const std::shared_ptr<RunControl>& control, std::chrono::milliseconds limit);
    void quitLimitPassed(const std::shared_ptr<RunControl>& control, std::chrono::milliseconds limit);
    HistoryEntry historyEntry(const Job& ran, const WriteOutcome& outcome) const;

    Runtime runtime_;
    HistoryStore& history_;
    Writers writers_;

    std::vector<Job> jobs_;
    bool active_ = false;
    bool paused_ = false;
    bool finished_ = false;
    Clock::TimePoint startedAt_;
    // Shared with the running job's thread, which may outlive the queue.
    std::shared_ptr<RunControl> control_;
    bool cancelled_ = false;
    // Set by stopForQuit: told once the running job has ended and been recorded.
    std::function<void()> quitStopped_;
    bool quitting_ = false;
    // A quit stopped waiting for the running job, which may still be going.
    bool quitGaveUp_ = false;
    std::string batch_;

    // The run in progress: the ids of the jobs that waited when it began, and the next to take.
    std::vector<std::string> runIds_;
    size_t runNext_ = 0;

    Lifetime lifetime_;
};

}  // namespace corvel
