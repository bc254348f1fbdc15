// The write queue with fake writers on the hand-drained main thread: the list operations and their
// guards, the derived values, and runs with their outcomes, History entries, progress, pause and
// cancel.
#include "app/write_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/manual_executor.h"
#include "foundation/uuid.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Job = WriteQueue::Job;
using State = Job::State;
using Status = WriteOutcome::Status;
using Progress = WriteQueue::Writers::Progress;

// The other fields keep their defaults, so a script that needs an output path, changes or sizes
// sets them on the result.
WriteOutcome outcome(Status status, std::string message = {}) {
    WriteOutcome o;
    o.status = status;
    o.message = std::move(message);
    return o;
}

// Writers that record which of them was asked about which file and answer by a script the test
// sets. The script runs on whatever thread releases the job.
struct FakeWriters {
    using Script = std::function<WriteOutcome(const fs::path&, RunControl&, const Progress&)>;

    // The three callbacks share one recorder and differ only in the name they note and the field
    // they read the file from. They hold a pointer to this object, so it must outlive the queue
    // that uses them.
    WriteQueue::Writers writers() {
        auto record = [this](const char* writer, const fs::path& file, RunControl& control, const Progress& progress) {
            Script current;
            {
                // The lock covers only the note and the copy of the script. The script runs after
                // it is released, because it may wait on a latch for as long as the test likes.
                std::lock_guard lock(mutex);
                calls.emplace_back(writer, file.filename().string());
                // Looked up at each call, so a test can replace the script after the queue was
                // built, and even between two jobs of one run.
                current = script;
            }
            return current(file, control, progress);
        };
        return {
            [record](const WriteRequest& r, RunControl& c, const Progress& p) { return record("tag", r.file, c, p); },
            [record](const ConvertRequest& r, RunControl& c, const Progress& p) {
                return record("convert", r.source, c, p);
            },
            [record](const ConvertRequest& r, RunControl& c, const Progress& p) {
                return record("convertMOV", r.source, c, p);
            },
        };
    }

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls;  // writer, file name
    Script script = [](const fs::path&, RunControl&, const Progress&) { return outcome(Status::done, "ok"); };
};

// A writer that waits at checkpoints, as real ones do between blocks, until the test lets it end.
WriteOutcome checkpointUntil(std::latch& end, RunControl& control) {
    try {
        // Opening the latch ends the job as done. A cancel makes the checkpoint throw CancelError,
        // which becomes the cancelled outcome below.
        while (!end.try_wait()) {
            control.checkpoint();
            std::this_thread::sleep_for(1ms);
        }
        // A cancel that arrives together with the opening of the latch still counts, since the
        // loop may end without a further checkpoint.
        control.checkpoint();
        return outcome(Status::done);
    } catch (const CancelError&) {
        return outcome(Status::cancelled, "cancelled; the file was left untouched");
    }
}

// Nothing here moves by itself. After start(), a drain of the main thread hands the first job to
// the workers, which hold it; a release runs its writer; the next drain stores the outcome and
// hands over the next job. Tests stop between these steps to look at the queue or to act on it.
class WriteQueueTest : public testing::Test {
protected:
    void SetUp() override {
        // Both callbacks check that they run on the main thread, also in tests where the writer
        // runs on a thread of its own.
        queue.onDone = [this](const fs::path& file) {
            EXPECT_TRUE(main.isMainThread());
            doneFiles.push_back(file.filename().string());
        };
        queue.onRemoved = [this](const std::vector<fs::path>& files) {
            EXPECT_TRUE(main.isMainThread());
            std::vector<std::string> names;
            for (const auto& f : files) names.push_back(f.filename().string());
            removed.push_back(names);
        };
    }

    // The path is only a name inside the temporary folder: no file is made, as the fake writers
    // never open one.
    Job job(const std::string& name, WriteRequest::Mode mode = WriteRequest::Details{}, uint64_t size = 100) {
        Job j;
        j.id = Uuid::make();
        j.request = WriteRequest{dir / name, std::move(mode), false, std::nullopt, std::nullopt, {}};
        j.label = name;
        j.title = "Title of " + name;
        j.size = size;
        j.how = "Changed in place";
        j.summary = "details and cover art";
        return j;
    }
    Job restore(const std::string& name) { return job(name, WriteRequest::RestoreOriginal{}); }
    // The source is repeated inside the conversion because the fake convert writers record that
    // one, not the request's file.
    Job convert(const std::string& name) { return job(name, ConvertRequest{dir / name, std::nullopt, {}, dir.path()}); }

    // Drains the main thread and runs every job the workers hold, until nothing is left to do.
    void runAll() {
        for (;;) {
            // The drain comes first because the next job reaches the workers only through the main
            // thread. No held job after a drain therefore means that the run is over.
            main.drain();
            if (workers.held() == 0) break;
            workers.release();
        }
    }
    // Lets the next `count` jobs of the run end, one after the other.
    void endJobs(int count) {
        // This first drain brings the run's first job to the workers; without it there would be
        // nothing to release. The drain after each release also hands over the next job, so
        // endJobs(2) on four jobs leaves the third one running with its writer not yet called.
        main.drain();
        for (int i = 0; i < count; ++i) {
            workers.release();
            main.drain();
        }
    }
    // Releases the running job on a thread of its own, as the application does.
    std::thread releaseOnThread() {
        // The caller must join the thread before it goes out of scope, or the program terminates.
        // It also has to see to it that the script can end, or the join waits forever.
        return std::thread([this] { workers.release(); });
    }
    // Starts a run of a.mp4 then b.mp4 and releases the first job on a thread of its own.
    std::thread startTwoOnThread() {
        // The script has to be set before this call, as the first job's writer may begin at once.
        queue.add({job("a.mp4"), job("b.mp4")});
        queue.start();
        main.drain();
        return releaseOnThread();
    }

    // The index is the place in the list, not an identity: it shifts when a job before it is
    // removed, and at() throws when the place is empty.
    const Job& at(size_t index) const { return queue.jobs().at(index); }
    std::vector<State> states() const {
        std::vector<State> s;
        for (const auto& j : queue.jobs()) s.push_back(j.state);
        return s;
    }
    std::vector<std::string> names(const std::vector<Job>& jobs) const {
        std::vector<std::string> n;
        for (const auto& j : jobs) n.push_back(j.request.file.filename().string());
        return n;
    }
    const std::vector<HistoryEntry>& entries() const { return history.entries(); }

    // Each member is built from those above it, and destruction runs the other way round, so the
    // queue goes first. The clock is shared by the executor, the queue and the history, which lets
    // one advance() move them all.
    test::TempDir dir;
    ManualClock clock;
    ManualExecutor main{clock};
    ManualWorkers workers{main, ManualWorkers::Mode::hold};
    HistoryStore history{dir / "data" / "history.json", clock};
    FakeWriters fake;
    WriteQueue queue{Runtime{main, workers, clock}, history, fake.writers()};
    std::vector<std::string> doneFiles;
    std::vector<std::vector<std::string>> removed;
};

TEST_F(WriteQueueTest, AddSkipsFilesThatWaitAndAnswersWhatItTook) {
    EXPECT_FALSE(queue.active());
    EXPECT_FALSE(queue.finished());
    // Before any run the start time is simply the present time.
    EXPECT_EQ(queue.startedAt(), clock.now());
    int told = 0;
    Subscription watch = queue.observe([&](WriteQueue::Field field) { told += field == WriteQueue::Field::jobs; });

    Job spelledApart = job("a.mp4");
    // The same file by another route. The queue must compare cleaned-up paths, and do so although
    // the folder "sub" does not exist.
    spelledApart.request.file = dir / "sub" / ".." / "a.mp4";
    // Of five jobs three are taken: the third repeats a.mp4 under its other spelling and the
    // fourth repeats b.mkv. Duplicates are thus also found within one call, and the first of them
    // wins.
    const auto taken = queue.add({job("a.mp4"), job("b.mkv"), spelledApart, job("b.mkv"), job("c.mov")});
    EXPECT_EQ(names(taken), (std::vector<std::string>{"a.mp4", "b.mkv", "c.mov"}));
    EXPECT_EQ(names(queue.jobs()), names(taken));
    EXPECT_EQ(taken[1].id, at(1).id);
    // One call gives one notification however many jobs it adds, and the call below that takes
    // nothing gives none.
    EXPECT_EQ(told, 1);
    // Adding does not start a run.
    EXPECT_FALSE(queue.active());
    EXPECT_EQ(main.pending(), 0u);

    EXPECT_TRUE(queue.add({job("a.mp4")}).empty());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(queue.waitingCount(), 3);

    // A file whose earlier job is running is no duplicate, but nothing is taken during a run.
    queue.start();
    main.drain();
    EXPECT_EQ(at(0).state, State::running);
    // The file d.mp4 is new to the list, so only the run can be the reason for the refusal.
    EXPECT_TRUE(queue.add({job("d.mp4")}).empty());
    EXPECT_EQ(queue.jobs().size(), 3u);
    runAll();
    EXPECT_TRUE(queue.finished());
    // The end of a run leaves the list alone; files are reported as removed only when jobs are
    // taken off it.
    EXPECT_TRUE(removed.empty());
}

TEST_F(WriteQueueTest, AddToAFinishedListDismissesItFirst) {
    fake.script = [](const fs::path& file, RunControl&, const Progress&) {
        const std::map<std::string, Status> ends = {
            {"failed.mp4", Status::failed}, {"skipped.mkv", Status::skipped}, {"restore-failed.mp4", Status::failed}};
        auto it = ends.find(file.filename().string());
        return outcome(it == ends.end() ? Status::done : it->second);
    };
    queue.add(
        {job("done.mp4"), job("failed.mp4"), job("skipped.mkv"), restore("restore-failed.mp4"), job("cancelled.mp4")});
    queue.start();
    // Three jobs end and the fourth, the restore, is left running with its writer not yet called.
    // The cancel then ends only cancelled.mp4 before its start: the script ignores the cancel and
    // still answers failed for the restore.
    endJobs(3);
    queue.cancel();
    runAll();
    ASSERT_TRUE(queue.finished());
    EXPECT_EQ(states(),
              (std::vector<State>{State::done, State::failed, State::skipped, State::failed, State::cancelled}));
    EXPECT_EQ(doneFiles, (std::vector<std::string>{"done.mp4"}));

    // A file whose earlier job has ended is not a duplicate.
    std::vector<size_t> listedWhenRemoved;
    // Replaces the fixture's callback to note also how long the list is at the moment of the call.
    queue.onRemoved = [&](const std::vector<fs::path>& files) {
        listedWhenRemoved.push_back(queue.jobs().size());
        std::vector<std::string> n;
        for (const auto& f : files) n.push_back(f.filename().string());
        removed.push_back(n);
    };
    const auto taken = queue.add({job("failed.mp4"), job("new.mp4")});
    // The done file is left out because its work is finished, and restore-failed.mp4 because it
    // was a restore.
    EXPECT_EQ(removed, (std::vector<std::vector<std::string>>{{"failed.mp4", "skipped.mkv", "cancelled.mp4"}}));
    // Zero means that the old list was already empty and the new jobs were not yet in it, so a
    // callback that looks at the queue sees neither.
    EXPECT_EQ(listedWhenRemoved, (std::vector<size_t>{0}));
    EXPECT_EQ(names(taken), (std::vector<std::string>{"failed.mp4", "new.mp4"}));
    EXPECT_EQ(names(queue.jobs()), names(taken));
    EXPECT_FALSE(queue.finished());
}

TEST_F(WriteQueueTest, RemoveTakesOnlyAWaitingJobOutsideARun) {
    fake.script = [](const fs::path& file, RunControl&, const Progress&) {
        return outcome(file.filename() == "failed.mp4" ? Status::failed : Status::done);
    };
    queue.add({job("done.mp4"), job("failed.mp4"), job("running.mp4"), job("waiting.mp4")});
    queue.start();
    // Two jobs end, the third is handed to the workers and held there, and the fourth waits. That
    // puts one job in each of the four states.
    endJobs(2);
    ASSERT_EQ(states(), (std::vector<State>{State::done, State::failed, State::running, State::waiting}));

    // During a run nothing is removed, not even the waiting job.
    for (size_t i = 0; i < 4; ++i) queue.remove(at(i).id);
    EXPECT_EQ(queue.jobs().size(), 4u);

    // Outside a run (the state staged as the screenshots do), only a waiting job goes.
    queue.setActive(false);
    // The three jobs that must stay are tried first, while all four places still hold. None of
    // them goes, so the waiting job is still at index 3 afterwards.
    for (size_t i = 0; i < 3; ++i) queue.remove(at(i).id);
    queue.remove("no such id");
    EXPECT_EQ(queue.jobs().size(), 4u);
    EXPECT_TRUE(removed.empty());
    queue.remove(at(3).id);
    EXPECT_EQ(names(queue.jobs()), (std::vector<std::string>{"done.mp4", "failed.mp4", "running.mp4"}));
    EXPECT_EQ(removed, (std::vector<std::vector<std::string>>{{"waiting.mp4"}}));
}

TEST_F(WriteQueueTest, DismissAndClearReturnOnlyUnfinishedFilesThatAreNotRestores) {
    queue.add({job("a.mp4"), restore("b.mp4"), restore("c.mp4")});
    queue.start();
    runAll();
    ASSERT_EQ(queue.doneCount(), 3);
    queue.dismiss();
    EXPECT_TRUE(queue.jobs().empty());
    EXPECT_FALSE(queue.finished());
    // All three jobs ended done, so not even a.mp4, which is no restore, is reported.
    EXPECT_TRUE(removed.empty());

    // clear() refuses during a run; dismiss() of waiting jobs returns their files.
    queue.add({job("x.mp4"), restore("y.mp4"), job("z.mkv")});
    // Only the flag is set and no job is started, which is enough to make clear() refuse.
    queue.setActive(true);
    queue.clear();
    EXPECT_EQ(queue.jobs().size(), 3u);
    queue.setActive(false);
    queue.clear();
    EXPECT_TRUE(queue.jobs().empty());
    // The refused call reported nothing. The later one reports x.mp4 and z.mkv together and leaves
    // out y.mp4 as a restore.
    EXPECT_EQ(removed, (std::vector<std::vector<std::string>>{{"x.mp4", "z.mkv"}}));
}

TEST_F(WriteQueueTest, DerivedValues) {
    // An empty list has a total of 1.0, not 0, so a share worked out from it does not divide by
    // zero.
    EXPECT_EQ(queue.totalBytes(), 1.0);
    EXPECT_EQ(queue.doneBytes(), 0.0);
    EXPECT_EQ(queue.speed(), 0.0);
    EXPECT_FALSE(queue.current());

    fake.script = [this](const fs::path& file, RunControl&, const Progress&) {
        WriteOutcome o = outcome(file.filename() == "failed.mp4" ? Status::failed : Status::done);
        if (file.extension() == ".mkv") o.output = dir / "new" / "converted.m4v";
        return o;
    };
    queue.add({job("inplace.mp4", WriteRequest::Details{}, 1000), convert("film.mkv"),
               job("failed.mp4", WriteRequest::Details{}, 400), job("last.mp4", WriteRequest::Details{}, 4000)});
    // The helper gave the conversion a size of 100. With 2000 in its place the total is 1000 +
    // 2000 + 400 + 4000 = 7400.
    queue.setJobSize(at(1).id, 2000);
    EXPECT_EQ(queue.totalBytes(), 7400.0);
    queue.start();
    endJobs(3);
    // Three ended, the last one running at a quarter.
    queue.setJobFraction(at(3).id, 0.25);
    EXPECT_EQ(queue.current()->request.file.filename(), "last.mp4");
    // An ended job counts with its full size, also the failed one with 400, and the running one
    // with its share: 0.25 of 4000 is 1000. Together that is 4400.
    EXPECT_EQ(queue.doneBytes(), 1000.0 + 2000.0 + 400.0 + 1000.0);
    clock.advance(2s);
    // At exactly 2.0 seconds the speed is still 0; it needs more than that. At 4 seconds it is
    // 4400 / 4 = 1100 bytes a second.
    EXPECT_EQ(queue.speed(), 0.0);
    clock.advance(2s);
    EXPECT_DOUBLE_EQ(queue.speed(), 4400.0 / 4.0);
    runAll();
    EXPECT_EQ(queue.doneCount(), 3);
    EXPECT_EQ(queue.skippedCount(), 0);
    EXPECT_EQ(names(queue.failedJobs()), (std::vector<std::string>{"failed.mp4"}));
    // Only a job whose outcome names an output is listed, so the files changed in place are
    // missing here.
    EXPECT_EQ(queue.outputs(), (std::vector<fs::path>{dir / "new" / "converted.m4v"}));

    // Just after a retry the jobs that ended before it count, but the speed waits 2.0 s again.
    queue.retryFailed();
    EXPECT_EQ(queue.startedAt(), clock.now());
    // The failed job waits again and its 400 bytes drop out: 7400 - 400 = 7000. The start time was
    // set anew, so after 2.5 seconds the speed is 7000 / 2.5 = 2800, with the bytes of the earlier
    // run included.
    EXPECT_EQ(queue.doneBytes(), 7000.0);
    clock.advance(2500ms);
    EXPECT_DOUBLE_EQ(queue.speed(), 7000.0 / 2.5);
}

TEST_F(WriteQueueTest, RetryFailedPutsFailedAndCancelledJobsBack) {
    // Nothing to retry: no run, but the list is no longer finished.
    fake.script = [](const fs::path& file, RunControl&, const Progress&) {
        return outcome(file.extension() == ".mkv" ? Status::skipped : Status::done);
    };
    queue.add({job("a.mp4"), job("b.mkv")});
    queue.start();
    runAll();
    ASSERT_TRUE(queue.finished());
    // Done and skipped jobs are not put back, so nothing waits and no run begins.
    queue.retryFailed();
    EXPECT_FALSE(queue.finished());
    EXPECT_FALSE(queue.active());
    EXPECT_EQ(states(), (std::vector<State>{State::done, State::skipped}));
    queue.dismiss();

    fake.script = [](const fs::path& file, RunControl& control, const Progress& progress) {
        // Reported before the answer, so each job has a step left over that the retry must clear.
        progress(0.5, "Writing");
        if (control.isCancelled()) return outcome(Status::cancelled, "cancelled; the file was left untouched");
        if (file.filename() == "failed.mp4") return outcome(Status::failed, "no room");
        if (file.extension() == ".mkv") return outcome(Status::skipped, "not Matroska");
        return outcome(Status::done);
    };
    queue.add({job("failed.mp4"), job("skipped.mkv"), job("cancelled.mp4")});
    queue.start();
    endJobs(2);
    // The third job is already with the workers, so its own writer sees the cancel and answers it.
    queue.cancel();
    runAll();
    ASSERT_EQ(states(), (std::vector<State>{State::failed, State::skipped, State::cancelled}));
    EXPECT_EQ(at(0).step, "Writing");
    // The cancelled job added no entry; the count covers the two of the first run and the failed
    // and skipped ones of the second.
    const size_t entriesBefore = entries().size();

    queue.retryFailed();
    // A retry that finds jobs starts the run itself, without a call to start().
    EXPECT_TRUE(queue.active());
    EXPECT_EQ(states(), (std::vector<State>{State::waiting, State::skipped, State::waiting}));
    for (size_t i : {0u, 2u}) {
        EXPECT_EQ(at(i).step, "");
        EXPECT_EQ(at(i).fraction, 0.0);
        EXPECT_FALSE(at(i).outcome);
    }
    EXPECT_EQ(at(1).outcome->message, "not Matroska");
    // In time for the retry although its run is active: no writer has been called yet, and the
    // script is looked up only then.
    fake.script = [](const fs::path&, RunControl&, const Progress&) { return outcome(Status::done); };
    runAll();
    EXPECT_EQ(states(), (std::vector<State>{State::done, State::skipped, State::done}));
    EXPECT_EQ(entries().size(), entriesBefore + 2);
    // Newest first, the retry's two entries are at 0 and 1, and index 2 is the skipped job of the
    // run before. Each run has a batch ID of its own, also when it retries the same list.
    EXPECT_NE(entries()[0].batchID, entries()[2].batchID);
}

TEST_F(WriteQueueTest, StartDoesNothingWithoutAWaitingJobOrDuringARun) {
    queue.start();
    EXPECT_FALSE(queue.active());
    // Not even a task is left on the main thread, so a later drain cannot begin a run.
    EXPECT_EQ(main.pending(), 0u);

    queue.add({job("a.mp4"), job("b.mp4")});
    clock.advance(5s);
    queue.start();
    const auto started = queue.startedAt();
    main.drain();
    clock.advance(5s);
    queue.start();
    // The clock has moved on by 5 seconds, so a second start that took effect would show here.
    EXPECT_EQ(queue.startedAt(), started);
    runAll();
    ASSERT_EQ(entries().size(), 2u);
    EXPECT_EQ(entries()[0].batchID, entries()[1].batchID);
    EXPECT_EQ(workers.held(), 0u);
    // Two calls for two jobs: the second start handed out neither of them again.
    EXPECT_EQ(fake.calls.size(), 2u);
}

TEST_F(WriteQueueTest, CancelRightAfterStartEndsEveryJobBeforeItStarted) {
    queue.add({job("a.mp4"), job("b.mp4")});
    queue.start();
    // There is no drain between start and cancel, so no job has reached the workers and no writer
    // may be called.
    queue.cancel();
    runAll();
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(queue.active());
    EXPECT_TRUE(queue.finished());
    for (const auto& j : queue.jobs()) {
        EXPECT_EQ(j.state, State::cancelled);
        EXPECT_EQ(j.outcome->status, Status::cancelled);
        EXPECT_EQ(j.outcome->message, "cancelled before it started");
        // A job that never started stays at 0, while one that its writer ended as cancelled is at
        // 1.0.
        EXPECT_EQ(j.fraction, 0.0);
        EXPECT_EQ(j.step, "");
    }
}

TEST_F(WriteQueueTest, CancelDuringAJobEndsItThroughItsWriterAndTheRestBeforeTheyStart) {
    // Counted down only after everything has ended, so the cancel is the only thing that can end
    // this writer.
    std::latch never(1);
    fake.script = [&](const fs::path&, RunControl& control, const Progress& progress) {
        progress(0.3, "Copying");
        return checkpointUntil(never, control);
    };
    queue.add({job("a.mp4"), job("b.mp4"), job("c.mp4")});
    queue.start();
    main.drain();
    std::thread worker = releaseOnThread();
    // The writer may or may not have begun by now. Both are fine, as its next checkpoint throws
    // either way.
    queue.cancel();
    worker.join();
    runAll();
    never.count_down();
    EXPECT_EQ(states(), (std::vector<State>{State::cancelled, State::cancelled, State::cancelled}));
    EXPECT_EQ(at(0).outcome->message, "cancelled; the file was left untouched");
    EXPECT_EQ(at(0).fraction, 1.0);
    EXPECT_EQ(at(1).outcome->message, "cancelled before it started");
    EXPECT_EQ(at(2).outcome->message, "cancelled before it started");
    EXPECT_EQ(fake.calls.size(), 1u);
    // A cancel by the user leaves no entry in the history, not even for the job that was already
    // running. A quit is different and records that job.
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(doneFiles.empty());

    queue.retryFailed();
    EXPECT_EQ(states(), (std::vector<State>{State::waiting, State::waiting, State::waiting}));
}

TEST_F(WriteQueueTest, PauseAndCancelAreIgnoredWhileAWriteIsInsideItsCriticalSection) {
    // The first latch tells the test that the writer is in the section, the second keeps it there
    // until pause and cancel have been called.
    std::latch inside(1), leave(1);
    // Both start as true, so the test fails if the script never gets to set them.
    bool pausedInside = true, cancelledInside = true;
    fake.script = [&](const fs::path&, RunControl& control, const Progress&) {
        {
            CriticalSection critical(control);
            inside.count_down();
            leave.wait();
            pausedInside = control.isPaused();
            cancelledInside = control.isCancelled();
        }
        // Shows that the requests were dropped, not put off: a stored cancel would throw here and
        // a stored pause would hold the thread, and the join below would never return.
        control.checkpoint();
        return outcome(Status::done);
    };
    std::thread worker = startTwoOnThread();
    inside.wait();
    queue.pause();
    queue.cancel();
    EXPECT_FALSE(queue.paused());
    leave.count_down();
    worker.join();
    EXPECT_FALSE(pausedInside);
    EXPECT_FALSE(cancelledInside);

    // Needed before b.mp4 runs, as the first script would count down a latch that is already at
    // zero, which std::latch does not allow.
    fake.script = [](const fs::path&, RunControl&, const Progress&) { return outcome(Status::done); };
    runAll();
    EXPECT_EQ(states(), (std::vector<State>{State::done, State::done}));
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(WriteQueueTest, AQuitEndsTheRunningJobAsCancelledAndRecordsItBeforeSayingSo) {
    std::latch never(1);
    fake.script = [&](const fs::path&, RunControl& control, const Progress&) {
        return checkpointUntil(never, control);
    };
    std::thread worker = startTwoOnThread();
    std::vector<size_t> entriesWhenStopped;
    // The call returns without waiting for the job, and the callback comes later from the main
    // thread. It notes the number of entries at that moment, which must already include the
    // running job.
    queue.stopForQuit([&] { entriesWhenStopped.push_back(entries().size()); });
    worker.join();
    runAll();
    never.count_down();
    EXPECT_EQ(states(), (std::vector<State>{State::cancelled, State::cancelled}));
    EXPECT_EQ(at(1).outcome->message, "cancelled before it started");
    // Only the job that was running is recorded; b.mp4 never started and leaves no entry.
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].result, "cancelled");
    EXPECT_EQ(entries()[0].message, "cancelled; the file was left untouched");
    EXPECT_EQ(entriesWhenStopped, std::vector<size_t>{1});
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_TRUE(queue.finished());
}

TEST_F(WriteQueueTest, AQuitLetsAWriteInsideItsCriticalSectionFinishAndRecordsIt) {
    std::latch inside(1), leave(1);
    fake.script = [&](const fs::path&, RunControl& control, const Progress&) {
        // The section lasts until the script returns, so the checkpoint inside it must not throw
        // although a quit has been asked for.
        CriticalSection critical(control);
        inside.count_down();
        leave.wait();
        control.checkpoint();
        return outcome(Status::done, "Details written");
    };
    std::thread worker = startTwoOnThread();
    inside.wait();
    int stopped = 0;
    queue.stopForQuit([&] { ++stopped; });
    EXPECT_EQ(stopped, 0);
    leave.count_down();
    worker.join();
    runAll();
    EXPECT_EQ(stopped, 1);
    // The write that could not be broken off keeps its done, but the quit still prevents the next
    // job from starting.
    EXPECT_EQ(states(), (std::vector<State>{State::done, State::cancelled}));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].result, "done");
    EXPECT_EQ(doneFiles, std::vector<std::string>{"a.mp4"});
}

// The limit of a quit's wait, shortened: the test's clock moves it on, nothing sleeps.
constexpr std::chrono::milliseconds quitLimit = 5s;

TEST_F(WriteQueueTest, AQuitStopsWaitingForAJobThatDoesNotHonourItsCancel) {
    // Stuck where no checkpoint comes, as on a hung disk.
    std::latch end(1);
    // The script never looks at its control, so neither the cancel nor a checkpoint can end it.
    fake.script = [&](const fs::path&, RunControl&, const Progress&) {
        end.wait();
        return outcome(Status::cancelled, "cancelled; the file was left untouched");
    };
    std::thread worker = startTwoOnThread();
    int stopped = 0;
    queue.stopForQuit([&] { ++stopped; }, quitLimit);
    // One millisecond short of the limit. The callback comes with the next one, at exactly 5
    // seconds.
    clock.advance(quitLimit - 1ms);
    main.drain();
    EXPECT_EQ(stopped, 0) << "the job has its time to end";
    clock.advance(1ms);
    main.drain();
    EXPECT_EQ(stopped, 1);
    queue.stopForQuit([&] { ++stopped; }, quitLimit);
    // The job is still stuck, yet this call is answered at once and gets no new wait.
    EXPECT_EQ(stopped, 2) << "a later way of quitting is not held either";

    // The writer has to end before the join. Its late outcome is still stored but calls neither
    // callback again.
    end.count_down();
    worker.join();
    runAll();
    EXPECT_EQ(stopped, 2);
    EXPECT_EQ(states(), (std::vector<State>{State::cancelled, State::cancelled}));
}

TEST_F(WriteQueueTest, AQuitWaitsOutACriticalSectionAndThenGivesTheJobItsLimitAgain) {
    // In order: the writer is in its section, the test lets it leave, it has left, and the test
    // lets the job end.
    std::latch inside(1), leave(1), left(1), end(1);
    fake.script = [&](const fs::path&, RunControl& control, const Progress&) {
        {
            CriticalSection critical(control);
            inside.count_down();
            leave.wait();
        }
        // Counted down after the block has closed, so when the test's wait returns the section is
        // certain to be over.
        left.count_down();
        // Out of the section it still reaches no checkpoint.
        end.wait();
        return outcome(Status::done, "Details written");
    };
    std::thread worker = startTwoOnThread();
    inside.wait();
    int stopped = 0;
    queue.stopForQuit([&] { ++stopped; }, quitLimit);
    // A second way of quitting meanwhile joins the wait that runs.
    queue.stopForQuit([&] { stopped += 10; }, quitLimit);
    clock.advance(quitLimit);
    main.drain();
    EXPECT_EQ(stopped, 0) << "a write inside its critical section is waited for";
    clock.advance(100 * quitLimit);
    main.drain();
    EXPECT_EQ(stopped, 0) << "however long it lasts";

    leave.count_down();
    left.wait();
    // The queue notices the end of the section only at its next look, one such interval later, and
    // the new limit counts from there. The clock must therefore pass this interval and a further 5
    // seconds before the callbacks come.
    clock.advance(WriteQueue::criticalRecheck);
    main.drain();
    clock.advance(quitLimit - 1ms);
    main.drain();
    EXPECT_EQ(stopped, 0) << "out of its section the job has the whole limit to end";
    clock.advance(1ms);
    main.drain();
    EXPECT_EQ(stopped, 11) << "both ways of quitting are told, once";

    end.count_down();
    worker.join();
    runAll();
    EXPECT_EQ(stopped, 11);
    // The quit gave up waiting, but the writer's own answer still decides the state.
    EXPECT_EQ(states(), (std::vector<State>{State::done, State::cancelled}));
}

TEST_F(WriteQueueTest, AQuitWithNoJobRunningSaysSoAtOnce) {
    int stopped = 0;
    queue.stopForQuit([&] { ++stopped; });
    // Called before stopForQuit returns: nothing has drained the main thread in between. The same
    // holds below, after a run that has ended.
    EXPECT_EQ(stopped, 1);
    queue.add({job("a.mp4")});
    queue.start();
    runAll();
    queue.stopForQuit([&] { ++stopped; });
    EXPECT_EQ(stopped, 2);
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(WriteQueueTest, CancelWhilePausedEndsTheJobWithoutResume) {
    std::latch never(1);
    std::latch reached(1);
    // Written on the job's thread and read by the test while that thread is still running, hence
    // atomic.
    std::atomic<pid_t> jobThread{0};
    fake.script = [&](const fs::path&, RunControl& control, const Progress&) {
        jobThread = ::gettid();
        reached.count_down();
        return checkpointUntil(never, control);
    };
    queue.add({job("a.mp4"), job("b.mp4")});
    queue.start();
    main.drain();
    // The job counts as running once it is handed to the workers, so it can be paused before its
    // writer begins.
    queue.pause();
    EXPECT_TRUE(queue.paused());
    std::thread worker = releaseOnThread();
    // Nothing between the latch and the paused checkpoint sleeps, so a sleeping job waits there.
    reached.wait();
    // The state "S" is a sleeping thread. Waiting for it makes sure that the cancel meets a job
    // that is already held by the pause, not one on its way there.
    EXPECT_TRUE(test::eventually([&] { return test::processState(jobThread) == "S"; }, 60s));
    queue.cancel();
    worker.join();
    never.count_down();
    // The writer has returned, but the queue learns of it only when the main thread runs, and
    // until then it still says paused.
    EXPECT_TRUE(queue.paused());
    EXPECT_EQ(at(0).state, State::running);  // its outcome is not stored yet
    runAll();
    EXPECT_EQ(at(0).state, State::cancelled);
    EXPECT_EQ(at(0).outcome->message, "cancelled; the file was left untouched");
    EXPECT_EQ(at(1).outcome->message, "cancelled before it started");
    EXPECT_FALSE(queue.paused());
    EXPECT_TRUE(queue.finished());
}

TEST_F(WriteQueueTest, APauseHoldsOnlyTheJobRunningWhenItIsGiven) {
    std::vector<bool> pausedAtStart;
    fake.script = [&](const fs::path&, RunControl& control, const Progress&) {
        // Only asks and does not stop at a checkpoint: runAll() releases the job on the test's own
        // thread, which would then wait for a resume that nobody can give.
        pausedAtStart.push_back(control.isPaused());
        return outcome(Status::done);
    };
    queue.add({job("a.mp4"), job("b.mp4")});
    queue.start();
    main.drain();
    queue.pause();
    runAll();
    // The pause ends together with a.mp4 and is not carried over to b.mp4.
    EXPECT_EQ(pausedAtStart, (std::vector<bool>{true, false}));
    EXPECT_FALSE(queue.paused());

    queue.add({job("c.mp4")});
    queue.start();
    main.drain();
    queue.pause();
    queue.resume();
    EXPECT_FALSE(queue.paused());
    runAll();
    EXPECT_EQ(pausedAtStart.back(), false);
}

TEST_F(WriteQueueTest, EachOutcomeGivesItsStateHistoryResultAndCallback) {
    struct Case {
        Status status;
        bool isRestore;
        State state;
        std::optional<std::string> result;  // none: no History entry
        bool calledDone;
        bool restCancelled;
        // The entry's summary names only what the job wrote: nothing, unless it ended done.
        std::string summary;
    };
    // Two rows stand out. A restore that ends done keeps its summary but does not call onDone, and
    // a stopped job is the only one that takes the rest of the list with it.
    const std::vector<Case> cases = {
        {Status::done, false, State::done, "done", true, false, "details and cover art"},
        {Status::done, true, State::done, "done", false, false, "details and cover art"},
        {Status::failed, false, State::failed, "failed", false, false, ""},
        {Status::skipped, false, State::skipped, "skipped", false, false, ""},
        {Status::stopped, false, State::stopped, "stopped", false, true, ""},
        {Status::cancelled, false, State::cancelled, std::nullopt, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WriteOutcome::rawValue(c.status) + (c.isRestore ? " restore" : ""));
        // Takes the jobs of the case before off the list. The history is not emptied, so entries
        // are counted from where they stood.
        queue.dismiss();
        doneFiles.clear();
        const size_t entriesBefore = entries().size();
        fake.script = [&](const fs::path& file, RunControl&, const Progress&) {
            return file.filename() == "first.mp4" ? outcome(c.status, "said") : outcome(Status::done);
        };
        queue.add({c.isRestore ? restore("first.mp4") : job("first.mp4"), job("second.mp4")});
        queue.start();
        runAll();
        EXPECT_EQ(at(0).state, c.state);
        EXPECT_EQ(at(0).outcome->message, "said");
        EXPECT_EQ(at(0).fraction, 1.0);
        const size_t firstEntries = c.result ? 1 : 0;
        const size_t secondEntries = c.restCancelled ? 0 : 1;
        ASSERT_EQ(entries().size(), entriesBefore + firstEntries + secondEntries);
        if (c.result) {
            // The newest entry comes first, so the first job's entry is behind that of the second,
            // if there is one: at index 1 after a failed job, but at 0 after a stopped one, whose
            // follower never ran.
            const HistoryEntry& e = entries()[secondEntries];
            EXPECT_EQ(e.result, *c.result);
            EXPECT_EQ(e.isRestore, c.isRestore);
            EXPECT_EQ(e.message, "said");
            EXPECT_EQ(e.summary, c.summary);
        }
        if (c.restCancelled) {
            EXPECT_EQ(at(1).state, State::cancelled);
            EXPECT_EQ(at(1).outcome->message, "cancelled before it started");
        } else {
            EXPECT_EQ(at(1).state, State::done);
        }
        std::vector<std::string> expectDone;
        if (c.calledDone) expectDone.push_back("first.mp4");
        if (!c.restCancelled) expectDone.push_back("second.mp4");
        EXPECT_EQ(doneFiles, expectDone);
        EXPECT_TRUE(queue.finished());
        EXPECT_FALSE(queue.active());
    }
}

TEST_F(WriteQueueTest, EachRequestGoesToItsWriter) {
    queue.add({job("details.mp4"), restore("restore.m4v"), convert("X.MOV"), convert("y.mov"), convert("film.mkv"),
               convert("clip.avi"), convert("noextension")});
    queue.start();
    runAll();
    // Details and restores share one writer. Conversions are divided by extension: .mov goes to a
    // writer of its own in upper or lower case, and anything else, even a name without an
    // extension, goes to the general one. The calls come in list order.
    EXPECT_EQ(fake.calls, (std::vector<std::pair<std::string, std::string>>{{"tag", "details.mp4"},
                                                                            {"tag", "restore.m4v"},
                                                                            {"convertMOV", "X.MOV"},
                                                                            {"convertMOV", "y.mov"},
                                                                            {"convert", "film.mkv"},
                                                                            {"convert", "clip.avi"},
                                                                            {"convert", "noextension"}}));
}

TEST_F(WriteQueueTest, TheHistoryEntryOfAnEndedJob) {
    fake.script = [this](const fs::path& file, RunControl&, const Progress&) {
        WriteOutcome o = outcome(Status::done, "written");
        o.before = 2.5;
        o.after = 0.5;
        o.changes = {"Title", "Artwork"};
        o.size = 123456;
        // Only the conversion names a new file; the film is changed where it is.
        if (file.extension() == ".mkv") o.output = dir / "out" / "Show S01E02.m4v";
        return o;
    };
    Job episode = convert("episode.mkv");
    episode.title = "Night Shift";
    episode.show = "Harbour Lights";
    episode.season = 1;
    episode.episode = 2;
    episode.posterPath = "/poster.jpg";
    episode.how = "New .m4v";
    episode.summary = "a new .m4v";
    Job film = job("film.mp4");
    film.isMovie = true;
    film.year = 1995;
    queue.add({episode, film});
    // An hour between adding and starting, so an entry dated from the moment of adding would not
    // match.
    clock.advance(1h);
    queue.start();
    runAll();
    ASSERT_EQ(entries().size(), 2u);
    // The film ended last and is at index 0, so the episode is at 1.
    const HistoryEntry& e = entries()[1];
    EXPECT_TRUE(Uuid::isValid(e.id));
    EXPECT_EQ(e.date, clock.now());
    // The entry points to the new file, not to episode.mkv. Without an output it is the job's own
    // file, as for the film below.
    EXPECT_EQ(e.path, (dir / "out" / "Show S01E02.m4v").string());
    EXPECT_EQ(e.title, "Night Shift");
    EXPECT_EQ(e.show, "Harbour Lights");
    EXPECT_EQ(e.season, 1);
    EXPECT_EQ(e.episode, 2);
    EXPECT_FALSE(e.isMovie);
    EXPECT_EQ(e.result, "done");
    EXPECT_EQ(e.before, 2.5);
    EXPECT_EQ(e.after, 0.5);
    EXPECT_EQ(e.changes, (std::vector<std::string>{"Title", "Artwork"}));
    EXPECT_EQ(e.message, "written");
    EXPECT_EQ(e.size, 123456u);
    EXPECT_TRUE(e.batchID && Uuid::isValid(*e.batchID));
    EXPECT_EQ(e.isRestore, false);
    EXPECT_EQ(e.posterPath, "/poster.jpg");
    EXPECT_EQ(e.how, "New .m4v");
    EXPECT_EQ(e.summary, "a new .m4v");
    // The episode was given no year, and the entry leaves it unset instead of filling in a value.
    EXPECT_FALSE(e.year);

    const HistoryEntry& f = entries()[0];
    EXPECT_EQ(f.path, (dir / "film.mp4").string());
    EXPECT_TRUE(f.isMovie);
    EXPECT_EQ(f.year, 1995);
    EXPECT_NE(f.id, e.id);
    EXPECT_EQ(f.batchID, e.batchID);
    // The file on disk holds both, once the store's saves are done.
    history.finishSaves();
    // A second store on the same path reads the file back, so the comparison covers what was
    // written and how it is read again. Without finishSaves() it might find an older state.
    EXPECT_EQ(HistoryStore(history.file(), clock).entries(), entries());
}

TEST_F(WriteQueueTest, AJobsNotesFollowTheChangesOfAnOutcomeThatEndsDone) {
    fake.script = [](const fs::path& file, RunControl&, const Progress&) {
        WriteOutcome o = outcome(file.stem() == "fails" ? Status::failed : Status::done);
        // Both outcomes report the same change, so any difference below comes from the job's
        // notes.
        o.changes = {"title: A \u2192 B"};
        return o;
    };
    Job written = job("written.mp4");
    written.notes = {"a note"};
    Job failing = job("fails.mp4");
    failing.notes = {"a note"};
    queue.add({written, failing});
    queue.start();
    runAll();
    // The notes are added to the stored outcome itself, behind the writer's changes, and the
    // history entry takes them from there. The failed job's note is dropped.
    EXPECT_EQ(at(0).outcome->changes, (std::vector<std::string>{"title: A \u2192 B", "a note"}));
    EXPECT_EQ(at(1).outcome->changes, std::vector<std::string>{"title: A \u2192 B"});
    ASSERT_EQ(entries().size(), 2u);
    EXPECT_EQ(entries()[1].changes, at(0).outcome->changes);
    EXPECT_EQ(entries()[0].changes, at(1).outcome->changes);
}

TEST_F(WriteQueueTest, ProgressFromTheJobsThreadAndReportsThatArriveAfterTheOutcome) {
    std::latch reported(1), end(1);
    Progress kept;
    fake.script = [&](const fs::path&, RunControl&, const Progress& progress) {
        progress(0.25, "Reading");
        progress(0.5, "Writing");
        // The copy outlives the job, so the test can send a report after the outcome.
        kept = progress;
        reported.count_down();
        end.wait();
        progress(0.9, "Checking");
        return outcome(Status::done);
    };
    queue.add({job("a.mp4")});
    queue.start();
    main.drain();
    std::thread worker = releaseOnThread();
    reported.wait();
    EXPECT_EQ(at(0).fraction, 0.0);  // nothing is stored until the main thread runs
    // Each report is its own call, in order, neither merged nor dropped.
    std::vector<std::pair<double, std::string>> seen;
    // Subscribed after the reports were sent but before the main thread has run them, so it sees
    // both being stored.
    Subscription watch = queue.observe([&](WriteQueue::Field field) {
        if (field == WriteQueue::Field::jobs) seen.emplace_back(at(0).fraction, at(0).step);
    });
    main.drain();
    EXPECT_EQ(seen, (std::vector<std::pair<double, std::string>>{{0.25, "Reading"}, {0.5, "Writing"}}));
    end.count_down();
    worker.join();
    main.drain();
    EXPECT_EQ(at(0).state, State::done);
    // The last report said 0.9; the outcome sets the fraction to 1.0 and leaves the step as
    // reported.
    EXPECT_EQ(at(0).fraction, 1.0);
    EXPECT_EQ(at(0).step, "Checking");

    // Neither value changes, so a report that is late cannot turn back a job that has ended.
    kept(0.4, "Late");
    main.drain();
    EXPECT_EQ(at(0).fraction, 1.0);
    EXPECT_EQ(at(0).step, "Checking");
}

TEST_F(WriteQueueTest, DismissDuringARunTouchesNoOtherJobAndStillRecordsTheRunningOne) {
    queue.add({job("a.mp4"), job("b.mp4")});
    queue.start();
    main.drain();
    ASSERT_EQ(workers.held(), 1u);
    // Works during a run, where clear() refuses, and reports the running file as well as the
    // waiting one.
    queue.dismiss();
    EXPECT_EQ(removed, (std::vector<std::vector<std::string>>{{"a.mp4", "b.mp4"}}));
    runAll();
    EXPECT_TRUE(queue.jobs().empty());
    // The job that the workers already held is still carried out. The other one is gone from the
    // list before its turn and never starts.
    EXPECT_EQ(fake.calls.size(), 1u);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].path, (dir / "a.mp4").string());
    // The write is recorded, but its job is no longer listed, so onDone is not called for it.
    EXPECT_TRUE(doneFiles.empty());
    EXPECT_FALSE(queue.active());
    EXPECT_TRUE(queue.finished());
}

TEST_F(WriteQueueTest, AWriterThatThrowsGivesAFailedJob) {
    // The return type must be written out: no path returns a value, so it would be deduced as void
    // and the lambda would not fit the script's type.
    fake.script = [](const fs::path& file, RunControl&, const Progress&) -> WriteOutcome {
        if (file.filename() == "a.mp4") throw std::runtime_error("disk on fire");
        // Not a std::exception, so there is no text to take over and the job gets a fixed message.
        throw 42;
    };
    queue.add({job("a.mp4"), job("b.mp4")});
    queue.start();
    runAll();
    EXPECT_EQ(states(), (std::vector<State>{State::failed, State::failed}));
    EXPECT_EQ(at(0).outcome->message, "disk on fire");
    EXPECT_EQ(at(1).outcome->message, "the job ended on an unexpected error");
    // Each failure is recorded and the run goes on to the next job.
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(WriteQueueTest, StagingForScreenshotsChangesJobsInPlaceAndStartsNothing) {
    queue.add({job("a.mp4")});
    std::vector<WriteQueue::Field> told;
    Subscription watch = queue.observe([&](WriteQueue::Field field) { told.push_back(field); });
    queue.setActive(true);
    queue.setJobSize(at(0).id, 5);
    queue.setJobState(at(0).id, State::running);
    queue.setJobFraction(at(0).id, 0.6);
    queue.setJobStep(at(0).id, "Writing the details");
    queue.setJobStep("unknown", "x");
    WriteOutcome outcome;
    outcome.message = "staged";
    queue.setJobOutcome(at(0).id, outcome);
    queue.setJobOutcome("unknown", outcome);
    // Eight calls but six notifications: the two with an unknown id change nothing and tell
    // nobody.
    EXPECT_EQ(told, (std::vector<WriteQueue::Field>{WriteQueue::Field::active, WriteQueue::Field::jobs,
                                                    WriteQueue::Field::jobs, WriteQueue::Field::jobs,
                                                    WriteQueue::Field::jobs, WriteQueue::Field::jobs}));
    ASSERT_TRUE(at(0).outcome);
    EXPECT_EQ(at(0).outcome->message, "staged");
    EXPECT_EQ(main.pending(), 0u);
    EXPECT_EQ(workers.held(), 0u);
    EXPECT_EQ(at(0).size, 5u);
    // The size of 5 at a fraction of 0.6 gives 3 bytes. It counts because the job was set to
    // running, which also makes it the current one.
    EXPECT_EQ(queue.doneBytes(), 3.0);
    EXPECT_EQ(queue.current()->step, "Writing the details");
}

TEST_F(WriteQueueTest, TheRealWritersRunBothConversions) {
    // Each answer is the job's own refusal, so the job was reached.
    test::writeFile(dir / "film.mkv", "not a film\n");
    // Without the writers argument the queue uses the real ones. It shares the fixture's executor
    // and workers, so runAll() drives it too.
    WriteQueue real{Runtime{main, workers, clock}, history};
    real.add({convert("film.mkv"), convert("clip.mov")});
    real.start();
    runAll();
    ASSERT_EQ(real.jobs().size(), 2u);
    EXPECT_EQ(real.jobs()[0].state, State::skipped);
    EXPECT_EQ(real.jobs()[0].outcome->message, "this file isn't a Matroska file Corvel can read yet");
    EXPECT_EQ(real.jobs()[1].state, State::failed);
    EXPECT_EQ(real.jobs()[1].outcome->message, "the media tool (corvel-remux) is missing from this copy of Corvel");
}

TEST_F(WriteQueueTest, AQueueThatIsGoneIgnoresItsJobsEnd) {
    // Held by a pointer so that it can be destroyed in the middle of its run, while the executor,
    // workers and history live on.
    auto doomed = std::make_unique<WriteQueue>(Runtime{main, workers, clock}, history, fake.writers());
    Job a = job("a.mp4");
    doomed->add({a});
    doomed->start();
    main.drain();
    ASSERT_EQ(workers.held(), 1u);
    doomed.reset();
    // The workers still hold the job, and its end reaches the main thread after the queue is gone.
    // It must neither touch the destroyed queue nor add an entry.
    runAll();
    EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace corvel
