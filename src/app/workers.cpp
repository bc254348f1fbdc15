/*
 * Starts background jobs on detached threads, or holds them for tests to run in a chosen order.
 * The threads share a counter that tells a waiting owner when the last has ended.
 */
#include "app/workers.h"

#include <stdexcept>
#include <thread>

namespace corvel {

void ThreadWorkers::start(Job job) {
    {
        std::lock_guard lock(running_->mutex);
        // Counted before the thread exists, so a wait begun right after this call cannot miss the
        // job.
        ++running_->count;
    }
    std::thread([job = std::move(job), running = running_] {
        job();
        std::lock_guard lock(running->mutex);
        --running->count;
        running->ended.notify_all();
    }).detach();
}

bool ThreadWorkers::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(running_->mutex);
    return running_->ended.wait_for(lock, limit, [this] { return running_->count == 0; });
}

void ManualWorkers::start(Job job) {
    if (mode_ == Mode::runAtOnce) {
        job();
        return;
    }
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(job));
}

size_t ManualWorkers::held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

void ManualWorkers::release(size_t index) {
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (index >= held_.size()) throw std::out_of_range("no held worker at that position");
        job = std::move(held_[index]);
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    // Run outside the lock, as the job may start another, which takes the same mutex.
    job();
}

void ManualWorkers::releaseAll() {
    while (held() > 0) release(0);
}

void ManualWorkers::settle(const std::function<void()>& runMain) {
    for (;;) {
        runMain();
        // Checked after the main thread's calls, since those may start further jobs.
        if (held() == 0) return;
        releaseAll();
    }
}

}  // namespace corvel
