// The main thread of a benchmark over the application model: posted calls run one at a time on the
// thread that made it, each timed, so that a benchmark can report the longest stretch the window
// would have been unresponsive.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/executor.h"

namespace corvel::bench {

// The main thread of the benchmark: runs posted calls one at a time and times each.
class TimedMainThread final : public Executor {
public:
    using Steady = std::chrono::steady_clock;

    bool isMainThread() const override { return std::this_thread::get_id() == thread_; }

    // Runs calls until `finished` holds after one of them.
    void runUntil(const std::function<bool()>& finished) {
        while (!finished()) {
            Call call;
            {
                std::unique_lock lock(mutex_);
                for (;;) {
                    moveDue();
                    if (!ready_.empty()) break;
                    wake_.wait_for(lock, std::chrono::milliseconds(5));
                }
                call = std::move(ready_.front());
                ready_.pop_front();
            }
            const auto started = Steady::now();
            call();
            const double took = std::chrono::duration<double>(Steady::now() - started).count();
            busy += took;
            longest = std::max(longest, took);
            ++calls;
        }
    }

    double busy = 0;
    double longest = 0;
    size_t calls = 0;

protected:
    void enqueue(Call call) override {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(call));
        wake_.notify_one();
    }
    void enqueueAfter(Duration delay, Call call) override {
        std::lock_guard lock(mutex_);
        later_.push_back({Steady::now() + delay, std::move(call)});
    }

private:
    void moveDue() {
        const auto now = Steady::now();
        for (auto it = later_.begin(); it != later_.end();) {
            if (it->first > now) {
                ++it;
                continue;
            }
            ready_.push_back(std::move(it->second));
            it = later_.erase(it);
        }
    }

    std::thread::id thread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Call> ready_;
    std::vector<std::pair<Steady::time_point, Call>> later_;
};

}  // namespace corvel::bench
