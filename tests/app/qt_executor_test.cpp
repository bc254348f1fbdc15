// The main thread as the Qt event loop, with real threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/qt_executor.h"
#include "app/qt_test_app.h"
#include "app/workers.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;

using test::spinUntil;

// Posts calls to the executor from the main thread and from others, then pumps the Qt event loop
// with spinUntil until their effects show. The calls run on the test's own thread, so plain
// variables can collect the results without a lock. SetUp runs before each test, but the
// application it asks for is a static local, made once and shared by them all.
class QtExecutorTest : public testing::Test {
protected:
    void SetUp() override { test::qtApplication(); }
};

TEST_F(QtExecutorTest, CallsPostedFromTwoThreadsAllArriveOnTheMainThreadInTheirOrder) {
    QtExecutor main;
    const auto mainId = std::this_thread::get_id();
    // Touched by the posted calls alone, which run on the main thread; notMainSeen is atomic
    // because the two threads raise it themselves.
    std::vector<std::pair<int, int>> arrived;  // thread, sequence number
    int offMain = 0;
    std::vector<std::thread> threads;
    std::atomic<int> notMainSeen{0};
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            if (!main.isMainThread()) ++notMainSeen;
            for (int i = 0; i < 200; ++i)
                main.post([&, t, i] {
                    if (std::this_thread::get_id() != mainId || !main.isMainThread()) ++offMain;
                    arrived.emplace_back(t, i);
                });
        });
    // The main thread waits here without running its event loop, so all 400 calls are queued
    // before the loop is pumped.
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(spinUntil([&] { return arrived.size() == 400; }));
    EXPECT_EQ(offMain, 0);
    EXPECT_EQ(notMainSeen, 2);
    EXPECT_TRUE(main.isMainThread());
    // Calls of the two threads may interleave, so order is checked per thread: arrivals (0,0),
    // (1,0), (0,1) are compared with 0, 0 and 1.
    int next[2] = {0, 0};
    for (const auto& [t, i] : arrived) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST_F(QtExecutorTest, DelayedCallsRunAfterTheirDelayFromAnyThreadButNotForAnOwnerThatIsGone) {
    QtExecutor main;
    auto owner = std::make_unique<Lifetime>();
    Lifetime stays;
    std::atomic<int> ranForGone{0};
    bool ranForStays = false, ranFromThread = false;
    QElapsedTimer sinceStart;
    sinceStart.start();
    qint64 threadCallAt = 0;

    main.postAfter(50ms, owner->token(), [&] { ++ranForGone; });
    main.postAfter(80ms, stays.token(), [&] { ranForStays = true; });
    std::thread([&] {
        main.postAfter(60ms, [&] {
            ranFromThread = main.isMainThread();
            threadCallAt = sinceStart.elapsed();
        });
    }).join();
    // Ends the owner before the event loop has run at all, so its 50 ms call cannot have slipped
    // through earlier.
    owner.reset();

    ASSERT_TRUE(spinUntil([&] { return ranForStays && ranFromThread; }));
    EXPECT_GE(threadCallAt, 55);  // timers may round to the millisecond
    // The gone owner's call was due before both of these.
    EXPECT_EQ(ranForGone, 0);
}

TEST_F(QtExecutorTest, WorkerResultsComeBackOnTheMainThread) {
    QtExecutor main;
    ThreadWorkers workers(main);
    std::vector<int> results;
    bool allOnMain = true;
    for (int i = 0; i < 4; ++i)
        workers.run([i] { return i * i; },
                    [&](int value) {
                        allOnMain = allOnMain && main.isMainThread();
                        results.push_back(value);
                    });
    ASSERT_TRUE(spinUntil([&] { return results.size() == 4; }));
    // The workers may finish in any order, so the squares are sorted before the comparison.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<int>{0, 1, 4, 9}));
    EXPECT_TRUE(allOnMain);
}

}  // namespace
}  // namespace corvel
