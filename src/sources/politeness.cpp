/*
 * Spaces out requests and holds them back after failures. wait books a slot under the mutex and
 * sleeps outside it; failed sets the block that mayCall reads, its length growing with the count
 * that succeeded clears. wait doesn't look at the block, so a caller has to ask mayCall itself.
 */
#include "sources/politeness.h"

#include <algorithm>
#include <thread>

namespace corvel {
namespace {

// Slices of at most 50 ms let a cancel be noticed soon, and the steady clock keeps a change of
// system time from stretching the sleep.
void sleepInSlices(Politeness::Duration duration, const std::function<bool()>& isCancelled) {
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (isCancelled && isCancelled()) return;
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= Politeness::Duration::zero()) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

}  // namespace

Politeness::Politeness(double gapSeconds, NowFunction now, SleepFunction sleep)
    : gap_(gapSeconds), now_(now ? std::move(now) : [] { return Clock::now(); }),
      sleep_(sleep ? std::move(sleep) : sleepInSlices) {}

bool Politeness::mayCall() const {
    const TimePoint current = now();
    std::lock_guard guard(mutex_);
    return current >= blockedUntil_;
}

void Politeness::wait(const std::function<bool()>& isCancelled) {
    Duration delay{0};
    {
        std::lock_guard guard(mutex_);
        const TimePoint current = now();
        const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap_));
        TimePoint target = last_ == TimePoint::min() ? current : last_ + gap;
        if (current >= target) target = current;
        // With a gap of 1 s and the last slot at 10.0, two callers at 10.2 get 11.0 and 12.0. A
        // cancelled wait doesn't give its slot back.
        last_ = target;
        delay = std::chrono::duration_cast<Duration>(target - current);
    }
    if (delay > Duration::zero()) sleep_(delay, isCancelled);
}

void Politeness::succeeded() {
    std::lock_guard guard(mutex_);
    // A back-off already running still lasts to its end.
    failures_ = 0;
}

void Politeness::failed(bool hard, CatalogueError::Kind why) {
    const TimePoint current = now();
    std::lock_guard guard(mutex_);
    ++failures_;
    lastFailure_ = why;
    blockedUntil_ = current + backOff(hard, failures_);
}

std::chrono::seconds Politeness::backOff(bool hard, int failures) {
    // Soft failures give 15, 30, 60, 120, 240 and 480 s; hard ones 60, 120, 240 and 480, then 600
    // in place of 960.
    const int n = std::clamp(failures, 1, 6);
    const int base = hard ? 60 : 15;
    return std::min(std::chrono::seconds(base * (1 << (n - 1))), longestBackOff);
}

Politeness::TimePoint Politeness::last() const {
    std::lock_guard guard(mutex_);
    return last_;
}

Politeness::TimePoint Politeness::blockedUntil() const {
    std::lock_guard guard(mutex_);
    return blockedUntil_;
}

CatalogueError::Kind Politeness::lastFailure() const {
    std::lock_guard guard(mutex_);
    return lastFailure_;
}

int Politeness::failures() const {
    std::lock_guard guard(mutex_);
    return failures_;
}

}  // namespace corvel
