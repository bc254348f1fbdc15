// What the model's objects are given to reach the main thread, background threads and the time.
// The application makes one of each for the run (QtExecutor, ThreadWorkers, Clock::system());
// tests pass a ManualExecutor, ManualWorkers and a ManualClock.
#pragma once

#include "app/cancel_token.h"
#include "app/clock.h"
#include "app/executor.h"
#include "app/workers.h"

namespace corvel {

struct Runtime {
    Executor& mainThread;
    Workers& workers;
    const Clock& clock;

    // The application's own: the Qt event loop, a thread per background job and the system clock.
    // Made on first use, on the main thread after the QCoreApplication.
    static const Runtime& application();
};

}  // namespace corvel
