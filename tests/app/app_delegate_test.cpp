// Opened files waiting for their receiver, and the quit guard with real threads around a critical
// section.
#include "app/app_delegate.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include "app/qt_executor.h"
#include "app/qt_test_app.h"
#include "foundation/run_control.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;

TEST(AppDelegateTest, OpenedFilesWaitUntilThereIsAReceiver) {
    AppDelegate::handler() = nullptr;
    AppDelegate::pending().clear();
    AppDelegate::open({"/a.mp4", "/b.mkv"});
    AppDelegate::open({"/c.mov"});
    EXPECT_EQ(AppDelegate::pending(), (AppDelegate::Files{"/a.mp4", "/b.mkv", "/c.mov"}));

    std::vector<AppDelegate::Files> received;
    AppDelegate::handler() = [&](const AppDelegate::Files& files) { received.push_back(files); };
    AppDelegate::open({"/d.mp4", "/d.mp4"});
    EXPECT_EQ(received, (std::vector<AppDelegate::Files>{{"/d.mp4", "/d.mp4"}})) << "nothing filtered here";

    // A later launch's hand-off is announced, with files or without, after they were opened; only
    // files are opened.
    std::vector<std::pair<AppDelegate::Files, size_t>> announced;
    AppDelegate::handedOff() = [&](const AppDelegate::Files& files) { announced.emplace_back(files, received.size()); };
    AppDelegate::handOff({});
    AppDelegate::handOff({"/e.mp4"});
    EXPECT_EQ(announced, (std::vector<std::pair<AppDelegate::Files, size_t>>{{{}, 1}, {{"/e.mp4"}, 2}}));
    EXPECT_EQ(received.size(), 2u);
    EXPECT_EQ(received.back(), AppDelegate::Files{"/e.mp4"});
    AppDelegate::handedOff() = nullptr;
    AppDelegate::handler() = nullptr;
    AppDelegate::pending().clear();
}

class QuitGuardTest : public testing::Test {
protected:
    QuitGuardTest() { test::qtApplication(); }
    QtExecutor main;
    int quits = 0;
};

TEST_F(QuitGuardTest, QuitsAtOnceOutsideACriticalSection) {
    QuitGuard guard(main, [this] { ++quits; });
    RunControl running;  // a job may run, as long as it is not in its critical section
    guard.request();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(guard.waiting());
    guard.request();
    EXPECT_EQ(quits, 1) << "a quit happens once";
}

// The guard reads the real count of critical sections through a check that counts its looks, so the
// test knows how far the wait has gone without timing it.
TEST_F(QuitGuardTest, WaitsForTheCriticalSectionToClose) {
    struct Looks {
        std::mutex mutex;
        int count = 0;
    };
    auto looks = std::make_shared<Looks>();
    const auto look = [looks] {
        std::lock_guard lock(looks->mutex);
        ++looks->count;
        return RunControl::criticalActive();
    };
    const auto looksSoFar = [looks] {
        std::lock_guard lock(looks->mutex);
        return looks->count;
    };
    const auto quit = [this] { ++quits; };
    QuitGuard guard(main, quit, look);
    auto control = std::make_unique<RunControl>();
    auto section = std::make_unique<CriticalSection>(*control);
    guard.request();
    EXPECT_TRUE(guard.waiting());
    EXPECT_EQ(quits, 0);
    // Until the section closes the event loop keeps running and further requests change nothing.
    ASSERT_TRUE(test::spinUntil([&] { return looksSoFar() >= 3; }, 60'000));
    guard.request();
    guard.request();
    ASSERT_TRUE(test::spinUntil([&] { return looksSoFar() >= 5; }, 60'000));
    QCoreApplication::sendPostedEvents();  // whatever the looks so far posted
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(guard.waiting());
    int looksBeforeClosing = 0;
    {
        std::lock_guard lock(looks->mutex);
        section.reset();
        looksBeforeClosing = looks->count;
    }
    EXPECT_TRUE(test::spinUntil([&] { return quits > 0; }, 60'000));
    EXPECT_EQ(looksSoFar(), looksBeforeClosing + 1) << "the quit follows the first look at the closed section";
    EXPECT_FALSE(test::spinUntil([&] { return quits > 1; }, 500));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(looksSoFar(), looksBeforeClosing + 1) << "and the looking ends with it";
    EXPECT_FALSE(guard.waiting());
}

TEST_F(QuitGuardTest, GoesThroughTheInstalledGuard) {
    AppDelegate::requestQuit();  // without a guard: nothing
    QuitGuard guard(main, [this] { ++quits; });
    AppDelegate::setQuitGuard(&guard);
    AppDelegate::requestQuit();
    AppDelegate::setQuitGuard(nullptr);
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace corvel
