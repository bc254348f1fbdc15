// Blocking background work: each function runs on a thread of its own (a scan, draft loads,
// analyses and a write job may all block at once, so there is no bounded pool) and its result
// reaches a callback on the main thread.
//
// The function must own what it uses (values or shared ownership, never a reference into the
// model): nothing is cancelled when the model goes away, and the process may end while it runs.
// It must not throw; a failure is part of its result.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/executor.h"

namespace corvel {

class Workers {
public:
    using Job = std::function<void()>;

    explicit Workers(Executor& mainThread) : mainThread_(mainThread) {}
    virtual ~Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Runs `work` in the background and hands what it returns to `done` on the main thread
    // (`done` takes no argument when `work` returns nothing).
    template <class Work, class Done>
    void run(Work work, Done done);

protected:
    virtual void start(Job job) = 0;

private:
    Executor& mainThread_;
};

// One detached thread per function.
class ThreadWorkers final : public Workers {
public:
    using Workers::Workers;

    // Waits until every function started so far has ended and handed its result to the main
    // thread, at most `limit`; true when they have. For owners that go away before the process
    // ends (tests), so that no thread posts to a main thread that is gone.
    bool waitIdle(std::chrono::milliseconds limit);

protected:
    void start(Job job) override;

private:
    // Shared with the threads, which may outlive this object.
    struct Running {
        std::mutex mutex;
        std::condition_variable ended;
        int count = 0;
    };
    std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

// For tests: functions run at once on the calling thread, or are held until the test releases
// them, one by one in the order it chooses. Results still go through the main-thread executor.
class ManualWorkers final : public Workers {
public:
    enum class Mode { runAtOnce, hold };

    explicit ManualWorkers(Executor& mainThread, Mode mode = Mode::runAtOnce) : Workers(mainThread), mode_(mode) {}

    // Functions held so far and not yet released.
    size_t held() const;
    // Runs the held function at `index` (in the order they were started) on the calling thread.
    void release(size_t index = 0);
    void releaseAll();
    // Runs `runMain` (the main thread's waiting calls), then what is held, round after round,
    // until a round finds nothing held.
    void settle(const std::function<void()>& runMain);

protected:
    void start(Job job) override;

private:
    Mode mode_;
    mutable std::mutex mutex_;
    std::vector<Job> held_;
};

template <class Work, class Done>
void Workers::run(Work work, Done done) {
    using Result = std::invoke_result_t<Work&>;
    start([work = std::move(work), done = std::move(done), &mainThread = mainThread_]() mutable {
        if constexpr (std::is_void_v<Result>) {
            work();
            mainThread.post(std::move(done));
        } else {
            // Shared, so that a result that can only be moved still fits a copyable call.
            auto result = std::make_shared<Result>(work());
            mainThread.post([result, done = std::move(done)]() mutable { done(std::move(*result)); });
        }
    });
}

}  // namespace corvel
