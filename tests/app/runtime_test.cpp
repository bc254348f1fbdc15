// The hand-drained main thread, the workers, the cancellation token and change notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cancel_token.h"
#include "app/manual_executor.h"
#include "app/observable.h"
#include "app/workers.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;

// Tests how work on other threads and the main thread meet. A ManualExecutor queues calls until
// drain() runs them on the test's thread, and a ManualClock decides which delayed ones are due.
// ManualWorkers runs a function at once or holds it until released; either way its result goes
// through the executor, so a callback needs a drain. ThreadWorkers and CancelToken are tried with
// real threads, while Observable tells its observers directly from the setter.
TEST(ManualExecutorTest, RunsNothingUntilDrainedThenEverythingInOrder) {
    ManualClock clock;
    ManualExecutor main(clock);
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i) main.post([&ran, i] { ran.push_back(i); });
    // A call that posts another: the new one runs in the same drain, after those already waiting.
    main.post([&] { main.post([&ran] { ran.push_back(9); }); });
    main.post([&ran] { ran.push_back(3); });
    EXPECT_TRUE(ran.empty());
    // Three calls from the loop, the one that will post another, and the last; the inner call is
    // not queued until the drain reaches its poster.
    EXPECT_EQ(main.pending(), 5u);

    // The count includes the call posted during the drain: five were waiting and one joined them,
    // which is why 9 comes after 3.
    EXPECT_EQ(main.drain(), 6u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 9}));
    EXPECT_EQ(main.pending(), 0u);
    EXPECT_EQ(main.drain(), 0u);
}

TEST(ManualExecutorTest, DelayedCallsWaitForTheClockAndRunByTheirTime) {
    ManualClock clock;
    ManualExecutor main(clock);
    std::vector<std::string> ran;
    main.postAfter(3500ms, [&] { ran.push_back("late"); });
    main.postAfter(1000ms, [&] { ran.push_back("early"); });
    main.post([&] { ran.push_back("now"); });

    main.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"now"}));
    // One millisecond short of the early call's time, so this drain must leave it waiting.
    clock.advance(999ms);
    main.drain();
    EXPECT_EQ(ran.size(), 1u);
    clock.advance(1ms);  // exactly at its time
    main.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "early"}));
    // Both passed at once: the one due first runs first, though it was posted later.
    main.postAfter(100ms, [&] { ran.push_back("short"); });
    // The short call was posted at 1000 ms and is due at 1100 ms, the late one at 3500 ms; the
    // clock now stands at 11000 ms, past both.
    clock.advance(10s);
    main.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "early", "short", "late"}));
}

TEST(ManualExecutorTest, CallsOfAnOwnerThatIsGoneNeverRun) {
    ManualClock clock;
    ManualExecutor main(clock);
    int ran = 0;
    auto owner = std::make_unique<Lifetime>();
    main.post(owner->token(), [&] { ++ran; });
    main.postAfter(1s, owner->token(), [&] { ++ran; });
    Lifetime stays;
    main.post(stays.token(), [&] { ran += 10; });
    owner.reset();
    clock.advance(2s);
    // Calls of a gone owner still leave the queue and are counted, though their functions are
    // skipped. Three are drained, but ran gets just the 10 from the owner that stays.
    EXPECT_EQ(main.drain(), 3u);
    EXPECT_EQ(ran, 10);
}

TEST(ManualExecutorTest, PostsFromOtherThreadsWaitForTheDrainingThread) {
    ManualClock clock;
    ManualExecutor main(clock);
    std::vector<std::thread::id> ranOn;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            EXPECT_FALSE(main.isMainThread());
            for (int i = 0; i < 50; ++i) main.post([&] { ranOn.push_back(std::this_thread::get_id()); });
        });
    // Once the threads are joined, all 4 x 50 calls are waiting. The drain below then fills ranOn
    // from a single thread, so the vector needs no lock.
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(main.isMainThread());
    EXPECT_EQ(main.drain(), 200u);
    EXPECT_EQ(ranOn, std::vector<std::thread::id>(200, std::this_thread::get_id()));
}

TEST(WorkersTest, ResultReachesItsCallbackOnlyWhenTheMainThreadDrains) {
    ManualClock clock;
    ManualExecutor main(clock);
    ManualWorkers workers(main);
    std::thread::id workedOn, doneOn;
    std::optional<int> result;
    workers.run(
        [&] {
            workedOn = std::this_thread::get_id();
            return 42;
        },
        [&](int value) {
            doneOn = std::this_thread::get_id();
            result = value;
        });
    EXPECT_EQ(workedOn, std::this_thread::get_id());  // run at once
    // The function has already returned 42, but its callback is still queued in the executor.
    EXPECT_FALSE(result);
    main.drain();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(doneOn, std::this_thread::get_id());
}

TEST(WorkersTest, HeldFunctionsRunInTheOrderTheTestReleasesThem) {
    ManualClock clock;
    ManualExecutor main(clock);
    ManualWorkers workers(main, ManualWorkers::Mode::hold);
    std::vector<std::string> log;
    // The name is captured by value because the held function runs after the loop variable has
    // gone.
    for (std::string name : {"scan", "draft", "analysis"})
        workers.run([&log, name] { log.push_back("work " + name); return name; },
                    [&log](std::string name) { log.push_back("done " + name); });
    EXPECT_EQ(workers.held(), 3u);
    EXPECT_TRUE(log.empty());

    // The index counts the functions still held. Releasing 2 takes the analysis out and leaves
    // scan and draft, so 0 then means the scan.
    workers.release(2);  // the analysis first
    workers.release(0);  // then the scan
    main.drain();
    workers.releaseAll();
    main.drain();
    // Both released functions log their work before the drain, as their callbacks wait for it. The
    // callbacks follow in the order of release, not the order in which the functions were handed
    // over.
    EXPECT_EQ(log, (std::vector<std::string>{"work analysis", "work scan", "done analysis", "done scan", "work draft",
                                             "done draft"}));
    // Nothing is held any more, so even index 0 is out of range and is reported by an exception.
    EXPECT_THROW(workers.release(0), std::out_of_range);
}

TEST(WorkersTest, SettlingRunsWorkThatFinishedWorkStartsUntilNoneIsLeft) {
    ManualClock clock;
    ManualExecutor main(clock);
    ManualWorkers workers(main, ManualWorkers::Mode::hold);
    std::vector<int> done;
    // A named std::function, so that the callback can call it again by reference. It must live
    // until settle() has returned, since the later steps are started from there.
    std::function<void(int)> chain = [&](int step) {
        workers.run([step] { return step; },
                    [&](int finished) {
                        done.push_back(finished);
                        // Steps 1 and 2 each start a successor and step 3 starts none, which is
                        // what lets settle() come to an end.
                        if (finished < 3) chain(finished + 1);  // the answer starts the next step
                    });
    };
    chain(1);
    int mainRuns = 0;
    // settle() is given the way to run the main thread, because the next step is not held until a
    // drain has delivered the previous answer.
    workers.settle([&] {
        ++mainRuns;
        main.drain();
    });
    EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(workers.held(), 0u);
    EXPECT_EQ(main.pending(), 0u);
    EXPECT_EQ(mainRuns, 4);  // once before each step and once more to find nothing held
}

TEST(WorkersTest, ThreadWorkersRunOffTheMainThreadAndReportThroughIt) {
    ManualClock clock;
    ManualExecutor main(clock);
    ThreadWorkers workers(main);
    std::atomic<int> finished{0};
    std::vector<int> results;
    std::vector<bool> workedOnMain;
    std::mutex mutex;
    for (int i = 0; i < 3; ++i)
        workers.run(
            [&, i] {
                {
                    // Three workers may append at the same moment, and a vector is not made for
                    // that. The lock covers just the append; the counter is atomic and needs none.
                    std::lock_guard lock(mutex);
                    workedOnMain.push_back(main.isMainThread());
                }
                ++finished;
                return std::make_unique<int>(i);  // a result that can only be moved
            },
            [&](std::unique_ptr<int> value) { results.push_back(*value); });
    while (finished < 3 || main.pending() < 3) std::this_thread::sleep_for(1ms);
    // The loop above has waited until all three callbacks are queued, so an empty vector shows
    // that they wait for the drain and did not run on the workers.
    EXPECT_TRUE(results.empty());
    main.drain();
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(workedOnMain, std::vector<bool>(3, false));
}

TEST(CancelTokenTest, CopiesShareOneFlagInBothForms) {
    CancelToken token;
    // Both functions are taken before the copy is made and before anything is cancelled, so they
    // must look at the shared flag at each call and not keep its value from now.
    const auto cancelled = token.cancelCheck();
    const auto goOn = token.goOn();
    CancelToken copy = token;
    EXPECT_FALSE(cancelled());
    EXPECT_TRUE(goOn());
    // The lambda's copy is const, so cancel() has to be callable on a const token. Cancelling the
    // copy from another thread must show in the original.
    std::thread([copy] { copy.cancel(); }).join();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_TRUE(cancelled());
    EXPECT_FALSE(goOn());
    // A token made on its own starts with a fresh flag, whatever happened to others.
    EXPECT_FALSE(CancelToken().isCancelled());
}

TEST(CancelTokenTest, CallsRegisteredForTheCancellationRunOnceOnTheCancellingThread) {
    CancelToken token;
    std::vector<std::thread::id> ran;
    token.whenCancelled([&] { ran.push_back(std::this_thread::get_id()); });
    EXPECT_TRUE(ran.empty());
    std::thread::id canceller;
    // The second cancel() must not run the registered call again, so ran holds one entry. The join
    // makes canceller and ran readable here without a lock.
    std::thread([&, copy = token] {
        canceller = std::this_thread::get_id();
        copy.cancel();
        copy.cancel();
    }).join();
    EXPECT_EQ(ran, std::vector<std::thread::id>{canceller});
    // Registered after the cancellation: runs at once, here.
    token.whenCancelled([&] { ran.push_back(std::this_thread::get_id()); });
    EXPECT_EQ(ran, (std::vector<std::thread::id>{canceller, std::this_thread::get_id()}));
}

enum class PlaceField { name, count, tags };

// A small observable object as the model's classes make them.
class Place : public Observable<PlaceField> {
public:
    // The setters hand set() the member, the new value and the field to report; set() stores the
    // value and tells the observers if it differs from the old one.
    void setName(std::string value) { set(name_, std::move(value), PlaceField::name); }
    void setCount(int value) { set(count_, value, PlaceField::count); }
    void setTags(std::vector<std::string> value) { set(tags_, std::move(value), PlaceField::tags); }

private:
    std::string name_;
    int count_ = 0;
    std::vector<std::string> tags_;
};

TEST(ObservableTest, OneNotificationPerChangeAndNoneForAnEqualValue) {
    Place place;
    std::map<PlaceField, int> told;
    Subscription watch = place.observe([&](PlaceField field) { ++told[field]; });

    place.setName("Film");
    place.setName("Film");
    place.setCount(0);  // its current value
    place.setCount(2);
    place.setTags({"a"});
    place.setTags({"a"});
    place.setTags({});
    // The second "Film" and the count of 0 equal what is stored and stay silent. The tags change
    // twice, to {"a"} and then back to empty, with the repeated {"a"} between them ignored.
    EXPECT_EQ(told, (std::map<PlaceField, int>{{PlaceField::name, 1}, {PlaceField::count, 1}, {PlaceField::tags, 2}}));
}

TEST(ObservableTest, AnEndedObservationHearsNothingEvenWhenEndedWhileBeingTold) {
    int first = 0, second = 0;
    // Declared outside the block so that they outlive the Place they observe; the last reset below
    // depends on that.
    Subscription a, b, outlives;
    {
        Place place;
        a = place.observe([&](PlaceField) {
            ++first;
            b.reset();  // the other observer leaves in the middle of a notification
        });
        b = place.observe([&](PlaceField) { ++second; });
        place.setCount(1);
        place.setCount(2);
        a.reset();
        place.setCount(3);
        outlives = place.observe([](PlaceField) {});
    }
    // The first observer hears counts 1 and 2 and has left before 3. It is told ahead of the
    // second and ends it there, so the second misses even the notification under way.
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
    outlives.reset();  // the object is gone: harmless
}

}  // namespace
}  // namespace corvel
