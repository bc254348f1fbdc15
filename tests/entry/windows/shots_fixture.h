// The application's windows with an automation over them: its pauses and polls are recorded and
// return once the event loop has run (a change of look is drawn then), its lines are collected, the screen lock is a
// flag, and a stage runs on the automation's thread while this thread drains the model's calls and the Qt events.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "entry/automation/automation.h"
#include "entry/automation/screenshots.h"
#include "foundation/process_env.h"
#include "screens/kit/theme.h"
#include "windows_fixture.h"

namespace corvel::test {

class ShotsTest : public WindowsTest {
protected:
    using Time = std::chrono::milliseconds;

    void SetUp() override {
        WindowsTest::SetUp();
        Headless::settingsShots = false;
        ProcessEnv::setForTests({"corvel"}, {});
        automation = std::make_unique<Automation>(Automation::Setup{
            .mainThread = main,
            .model = *model,
            .requestQuit = [this] { ++quitRequests; },
            .endWith = [](int) {},
            .out = [this](std::string_view line) { record(out, std::string(line)); },
            .err = [this](std::string_view line) { record(err, std::string(line)); },
            .sleep =
                [this](Time time) {
                    record(pauses, time);
                    if (onPause) onPause(time);
                    letEventsRun();
                },
            .poll =
                [this](Time time) {
                    record(polls, time);
                    if (onPoll) onPoll(time);
                },
            .arrangeWindows = {},
            .windows = [this] { return windows  ? windows()
                                       : scenes ? scenes->windows()
                                                : std::vector<QWidget*>{}; },
            .screenLocked = [this] { return locked.load(); }});
    }
    void TearDown() override {
        ProcessEnv::reset();
        Headless::settingsShots = false;
        Theme::applyLook(Look::light);
        WindowsTest::TearDown();
    }

    // Runs `stage` on the automation's thread until it returns, this thread being the main thread.
    void run(const std::function<void(Automation&)>& stage) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        automation->start([stage, ended](Automation& a) {
            stage(a);
            *ended = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!*ended) {
            drain(&main);
            ++rounds;
            if (std::chrono::steady_clock::now() > deadline) FAIL() << "the stage did not end";
        }
        drain(&main);
    }

    // Returns once this thread has drained the events twice more.
    void letEventsRun() const {
        const int from = rounds;
        while (rounds < from + 2) std::this_thread::yield();
    }

    std::string shot(const std::string& name) const { return (dir.path() / name).string(); }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }

    template <class T>
    void record(std::vector<T>& list, T value) {
        std::lock_guard lock(mutex);
        list.push_back(std::move(value));
    }

    std::unique_ptr<Automation> automation;
    // The windows the automation sees; the scenes' windows when not set.
    std::function<std::vector<QWidget*>()> windows;
    std::atomic<bool> locked = false;
    std::atomic<int> rounds = 0;
    // Called on the automation's thread.
    std::function<void(Time)> onPause, onPoll;
    std::mutex mutex;
    std::vector<Time> pauses, polls;
    std::vector<std::string> out, err;
};

// The mean luminance of a picture, 0 (black) to 255 (white).
inline double meanLuminance(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    return image.isNull() ? 0 : sum / (double(image.width()) * image.height());
}

}  // namespace corvel::test
