// What the desktop asks of the application as a whole: files to open, and quitting. Opened files
// wait in `pending` until the launch task installs the receiver; a quit waits while a write to a
// user's file is inside its critical section, since breaking it off there would damage the file.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/executor.h"

namespace corvel {

// Answers every way of quitting the same way: at once when no write anywhere in the process is in
// its critical section, else as soon as the last one has closed, however long that takes.
class QuitGuard {
public:
    using Quit = std::function<void()>;
    using CriticalCheck = std::function<bool()>;

    // `quit` ends the run on the main thread. `critical` tells whether a critical section is open
    // (RunControl::criticalActive unless a test says otherwise); it is read every `every` while a
    // quit waits.
    QuitGuard(Executor& mainThread, Quit quit, CriticalCheck critical = {},
              std::chrono::milliseconds every = std::chrono::milliseconds(200));
    QuitGuard(const QuitGuard&) = delete;
    QuitGuard& operator=(const QuitGuard&) = delete;

    // Main thread. A request while a quit waits, or after it happened, changes nothing.
    void request();
    // A quit was asked for and has not happened yet.
    bool waiting() const { return state_ == State::waiting; }

private:
    enum class State { running, waiting, quit };
    void finish();

    Executor& mainThread_;
    Quit quit_;
    CriticalCheck critical_;
    std::chrono::milliseconds every_;
    State state_ = State::running;
    Lifetime lifetime_;
};

// The process-wide open-file receiver and quit request. Main thread only.
namespace AppDelegate {

using Files = std::vector<std::filesystem::path>;
using Handler = std::function<void(const Files&)>;

// Files asked to be opened before a receiver existed, in arrival order.
Files& pending();
// The receiver of opened files; the launch task sets it and nothing clears it.
Handler& handler();

// One open event: straight to the receiver when there is one, else kept in `pending`.
void open(const Files& files);

// Told of every hand-off from a later launch, one without files included, once its files were
// opened; the screens raise the window on it and say where the files went.
std::function<void(const Files&)>& handedOff();
// A later launch's files: opened as one event when there are any, then announced.
void handOff(const Files& files);

// The guard every quit goes through; the program installs its own at start.
void setQuitGuard(QuitGuard* guard);
// Asks to quit through the installed guard; nothing without one.
void requestQuit();

}  // namespace AppDelegate
}  // namespace corvel
