// A main thread for tests: posted calls wait in a list until the test drains it, and delayed calls
// wait until the test's clock has reached their time. Posting is safe from any thread; the thread
// that made the executor counts as the main thread and should be the one that drains.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "app/clock.h"
#include "app/executor.h"

namespace corvel {

class ManualExecutor final : public Executor {
public:
    explicit ManualExecutor(const Clock& clock) : clock_(clock), mainThread_(std::this_thread::get_id()) {}

    // Runs every call that is due, earliest time first and in posting order among equal times, on
    // the calling thread, including calls posted meanwhile once they are due. Answers how many ran.
    size_t drain();
    // Calls still waiting, due or not.
    size_t pending() const;

    bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

protected:
    void enqueue(Call call) override { add(clock_.now(), std::move(call)); }
    void enqueueAfter(Duration delay, Call call) override { add(clock_.now() + delay, std::move(call)); }

private:
    struct Waiting {
        Clock::TimePoint due;
        uint64_t order;
        Call call;
    };

    void add(Clock::TimePoint due, Call call);

    const Clock& clock_;
    std::thread::id mainThread_;
    mutable std::mutex mutex_;
    std::vector<Waiting> waiting_;
    uint64_t nextOrder_ = 0;
};

}  // namespace corvel
