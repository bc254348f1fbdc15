/*
 * Checks what a worker meets at RunControl::checkpoint() while the control is paused, cancelled or
 * inside a critical section. The blocking cases run checkpoint() on a second thread, steer the
 * same control from the test thread and read the outcome from a future. Such a case has to release
 * its worker before it ends, because the destructor of a future from std::async waits for the
 * thread.
 */
#include "foundation/run_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace corvel {
namespace {

using namespace std::chrono_literals;

// Starts checkpoint() on a worker thread; the future says whether it threw CancelError.
std::future<bool> checkpointOnWorker(RunControl& control) {
    // The async policy forces a thread of its own. A deferred call would run only inside get(),
    // and wait_for() would then report deferred instead of timeout, so nothing would look blocked.
    return std::async(std::launch::async, [&control] {
        try {
            control.checkpoint();
            return false;
        } catch (const CancelError&) {
            return true;
        }
    });
}

bool stillBlocked(std::future<bool>& f) { return f.wait_for(100ms) == std::future_status::timeout; }

TEST(RunControl, CancelBeforeAnyWorkThrowsAtFirstCheckpoint) {
    RunControl control;
    control.cancel();
    EXPECT_TRUE(control.isCancelled());
    EXPECT_THROW(control.checkpoint(), CancelError);
}

TEST(RunControl, PauseBlocksUntilResume) {
    RunControl control;
    control.pause();
    auto worker = checkpointOnWorker(control);
    EXPECT_TRUE(stillBlocked(worker));
    control.resume();
    EXPECT_FALSE(worker.get());
    EXPECT_FALSE(control.isPaused());
}

TEST(RunControl, CancelWhilePausedWakesAndThrows) {
    RunControl control;
    control.pause();
    auto worker = checkpointOnWorker(control);
    EXPECT_TRUE(stillBlocked(worker));
    control.cancel();
    EXPECT_TRUE(worker.get());
}

TEST(RunControl, OpeningCriticalSectionReleasesPausedWorker) {
    RunControl control;
    control.pause();
    auto worker = checkpointOnWorker(control);
    EXPECT_TRUE(stillBlocked(worker));
    control.setCritical(true);
    EXPECT_FALSE(worker.get());
    control.setCritical(false);
    // Still paused: the next checkpoint outside the section blocks again.
    auto again = checkpointOnWorker(control);
    EXPECT_TRUE(stillBlocked(again));
    control.resume();
    EXPECT_FALSE(again.get());
}

TEST(RunControl, CancelInsideCriticalSectionTakesEffectAfterIt) {
    RunControl control;
    {
        CriticalSection section(control);
        control.cancel();
        control.pause();
        // With both a cancel and a pause pending, checkpoint() neither throws nor blocks here.
        // After the section the cancel wins over the pause: the call throws instead of waiting for
        // a resume.
        EXPECT_NO_THROW(control.checkpoint());
        EXPECT_NO_THROW(control.checkpoint());
    }
    EXPECT_THROW(control.checkpoint(), CancelError);
}

TEST(RunControl, ProcessWideCountSpansObjects) {
    EXPECT_FALSE(RunControl::criticalActive());
    RunControl a;
    RunControl b;
    // Each object is marked from its own thread, so a count kept per thread or per object would
    // fail here.
    std::thread ta([&] { a.setCritical(true); });
    std::thread tb([&] { b.setCritical(true); });
    ta.join();
    tb.join();
    EXPECT_TRUE(RunControl::criticalActive());
    a.setCritical(false);
    EXPECT_TRUE(RunControl::criticalActive());
    b.setCritical(false);
    EXPECT_FALSE(RunControl::criticalActive());
}

TEST(Errors, TextIsTheSentenceAlone) {
    EXPECT_STREQ(MFError("the saved file didn't match").what(), "the saved file didn't match");
    EXPECT_EQ(MFError("x").description(), "x");
    EXPECT_STREQ(CancelError().what(), "cancelled");
}

}  // namespace
}  // namespace corvel
