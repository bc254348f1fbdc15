/*
 * Steers a worker through three flags under one mutex; checkpoint() waits on them, and each call
 * that can end the wait notifies it. A separate process-wide count tracks open critical sections.
 */
#include "foundation/run_control.h"

#include <cstdint>

namespace corvel {
namespace {

std::mutex& criticalLock() {
    static std::mutex lock;
    return lock;
}

int64_t criticalCount = 0;  // guarded by criticalLock()

}  // namespace

bool RunControl::isPaused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

bool RunControl::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void RunControl::pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
}

void RunControl::resume() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    cond_.notify_all();
}

void RunControl::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    cond_.notify_all();
}

void RunControl::checkpoint() {
    std::unique_lock lock(mutex_);
    // Cancelling also ends a pause: the loop stops and the throw below follows.
    while (paused_ && !cancelled_) {
        if (critical_) return;
        cond_.wait(lock);
    }
    // A cancel during a critical section stays set and takes effect at the first checkpoint after
    // it.
    if (!cancelled_ || critical_) return;
    throw CancelError();
}

void RunControl::setCritical(bool on) {
    {
        std::lock_guard lock(mutex_);
        critical_ = on;
        cond_.notify_all();
    }
    // The run's own lock is released first, so the two locks are never held together.
    std::lock_guard lock(criticalLock());
    // Calls must come in pairs, since each one moves the count.
    criticalCount += on ? 1 : -1;
}

bool RunControl::criticalActive() {
    std::lock_guard lock(criticalLock());
    return criticalCount > 0;
}

}  // namespace corvel
