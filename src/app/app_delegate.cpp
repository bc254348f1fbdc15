/*
 * Holds a quit back until no critical section is open, and routes files to a receiver that may be
 * installed later than they arrive. A quit request either finishes at once or starts one polling
 * thread, which posts the finish back to the main thread. The receiver, the kept files and the
 * installed guard are process-wide state.
 */
#include "app/app_delegate.h"

#include <cassert>
#include <thread>

#include "foundation/run_control.h"

namespace corvel {

QuitGuard::QuitGuard(Executor& mainThread, Quit quit, CriticalCheck critical, std::chrono::milliseconds every)
    : mainThread_(mainThread),
      quit_(std::move(quit)),
      critical_(critical ? std::move(critical) : CriticalCheck(&RunControl::criticalActive)),
      every_(every) {}

void QuitGuard::request() {
    assert(mainThread_.isMainThread());
    if (state_ != State::running) return;
    if (!critical_()) {
        finish();
        return;
    }
    state_ = State::waiting;
    // The wait only reads the count of critical sections; it never touches the model, and the
    // quit itself happens on the main thread.
    std::thread([&mainThread = mainThread_, critical = critical_, every = every_, alive = lifetime_.token(), this] {
        while (critical()) std::this_thread::sleep_for(every);
        // The thread polls with its own copies of the check and interval; `this` is used only
        // inside the posted task. The executor is held by reference, so it must outlive the
        // detached thread.
        mainThread.post(alive, [this] { finish(); });
    }).detach();
}

void QuitGuard::finish() {
    // Set before the call, so a request made from inside quit_ returns at once.
    state_ = State::quit;
    quit_();
}

namespace AppDelegate {

namespace {
QuitGuard* installedGuard = nullptr;
}

Files& pending() {
    static Files files;
    return files;
}

Handler& handler() {
    static Handler receiver;
    return receiver;
}

void open(const Files& files) {
    if (handler()) {
        handler()(files);
        return;
    }
    pending().insert(pending().end(), files.begin(), files.end());
}

std::function<void(const Files&)>& handedOff() {
    static std::function<void(const Files&)> announce;
    return announce;
}

void handOff(const Files& files) {
    if (!files.empty()) open(files);
    if (handedOff()) handedOff()(files);
}

void setQuitGuard(QuitGuard* guard) { installedGuard = guard; }

void requestQuit() {
    if (installedGuard) installedGuard->request();
}

}  // namespace AppDelegate
}  // namespace corvel
