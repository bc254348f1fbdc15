#include "sources/politeness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace corvel {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when told to, and a sleeper that moves it.
struct FakeTime {
    Politeness::TimePoint now = Politeness::TimePoint{} + std::chrono::hours(24 * 365 * 50);
    std::vector<Politeness::Duration> sleeps;

    Politeness make(double gap) {
        return Politeness(gap, [this] { return now; },
                          [this](Politeness::Duration d, const std::function<bool()>&) {
                              sleeps.push_back(d);
                              now += std::chrono::duration_cast<Politeness::Clock::duration>(d);
                          });
    }
};

TEST(PolitenessTest, BackOffTable) {
    struct Row {
        int failures;
        int soft;
        int hard;
    };
    const Row rows[] = {{1, 15, 60}, {2, 30, 120}, {3, 60, 240}, {4, 120, 480}, {5, 240, 600}, {6, 480, 600}, {7, 480, 600}};
    for (bool hard : {false, true}) {
        FakeTime time;
        Politeness polite = time.make(1.0);
        for (const auto& row : rows) {
            polite.failed(hard);
            EXPECT_EQ(polite.failures(), row.failures);
            EXPECT_EQ(polite.blockedUntil() - time.now, std::chrono::seconds(hard ? row.hard : row.soft))
                << (hard ? "hard " : "soft ") << row.failures;
        }
    }
}

TEST(PolitenessTest, SuccessResetsTheCountButNotTheBlock) {
    FakeTime time;
    Politeness polite = time.make(1.0);
    for (int i = 0; i < 3; ++i) polite.failed(false);
    EXPECT_EQ(polite.blockedUntil() - time.now, 60s);
    polite.succeeded();
    EXPECT_EQ(polite.failures(), 0);
    EXPECT_FALSE(polite.mayCall());
    time.now += 59s;
    EXPECT_FALSE(polite.mayCall());
    time.now += 1s;
    EXPECT_TRUE(polite.mayCall());  // the very moment the block ends
    polite.failed(false);
    EXPECT_EQ(polite.blockedUntil() - time.now, 15s);
}

TEST(PolitenessTest, SlotsAreOneGapApart) {
    FakeTime time;
    Politeness polite = time.make(1.0);
    EXPECT_TRUE(polite.mayCall());
    polite.wait();
    EXPECT_TRUE(time.sleeps.empty());  // the first wait returns at once
    polite.wait();
    ASSERT_EQ(time.sleeps.size(), 1u);
    EXPECT_EQ(time.sleeps[0], 1s);
    time.now += 5s;
    polite.wait();  // long after the last slot: no wait
    EXPECT_EQ(time.sleeps.size(), 1u);
}

// The clock stands still, so the slots the callers take depend only on the order they come in.
TEST(PolitenessTest, CallersArrivingTogetherGetSlotsOneGapApart) {
    const Politeness::TimePoint now = Politeness::TimePoint{} + std::chrono::hours(24 * 365 * 50);
    std::mutex mutex;
    std::vector<Politeness::Duration> sleeps;
    const auto standStill = [now] { return now; };
    const auto note = [&](Politeness::Duration d, const std::function<bool()>&) {
        std::lock_guard lock(mutex);
        sleeps.push_back(d);
    };
    Politeness polite(2.0, standStill, note);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { polite.wait(); });
    for (auto& t : threads) t.join();
    std::sort(sleeps.begin(), sleeps.end());
    EXPECT_EQ(sleeps, (std::vector<Politeness::Duration>{2s, 4s})) << "the first caller does not wait";
}

// The real clock and sleeper: a wait lasts at least until its slot, however busy the machine.
TEST(PolitenessTest, CallersArrivingTogetherOnTheRealClock) {
    Politeness polite(0.3);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::duration> released(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            polite.wait();
            released[i] = std::chrono::steady_clock::now() - start;
        });
    for (auto& t : threads) t.join();
    std::sort(released.begin(), released.end());
    EXPECT_GE(released[1], 280ms);
    EXPECT_GE(released[2], 580ms);
}

// The wait is far longer than the limit, which only catches a wait that does not end on a cancel.
TEST(PolitenessTest, CancelledWaitReturnsEarly) {
    Politeness polite(120.0);
    polite.wait();
    const auto start = std::chrono::steady_clock::now();
    polite.wait([] { return true; });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

}  // namespace
}  // namespace corvel
