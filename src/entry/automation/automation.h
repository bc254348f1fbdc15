// How an automation mode runs: on a thread of its own, so that the main thread and the model keep
// working while it waits. It reads and changes the model only through calls posted to the main
// thread and waited for, pauses by sleeping, writes whole lines, and ends the run by asking the
// application to quit like a user would.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/executor.h"
#include "app/observable.h"
#include "foundation/text.h"

class QWidget;

namespace corvel {

class AppModel;

class Automation {
public:
    // Takes one whole line, without its line feed.
    using Sink = std::function<void(std::string_view)>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    // A window's content size.
    struct WindowSize {
        double width = 0;
        double height = 0;
        bool operator==(const WindowSize&) const = default;
    };
    // Main thread: gives the main window that content size, centred, when a size is given, then
    // brings the application's windows forward. Without windows it has nothing to do.
    using WindowArranger = std::function<void(const std::optional<WindowSize>&)>;

    struct Setup {
        Executor& mainThread;
        AppModel& model;
        // Main thread: asks the application to quit (through the quit guard), or ends the run at
        // once with a status.
        std::function<void()> requestQuit;
        std::function<void(int)> endWith;
        Sink out = standardOutput();
        Sink err = standardError();
        // A pause cut short counts as a full one.
        Sleeper sleep = realPause();
        // The pause between two looks at something that changes on its own (the scan's phase, the
        // queue); the plain pause when not given.
        Sleeper poll = {};
        WindowArranger arrangeWindows = {};
        // Main thread: the application's windows in the order they were made; none without windows.
        std::function<std::vector<QWidget*>()> windows = {};
        // Any thread: whether the screen is locked; never without it.
        std::function<bool()> screenLocked = {};
    };

    // Made on the main thread: from then on it keeps every notice the model shows.
    explicit Automation(Setup setup);
    Automation(const Automation&) = delete;
    Automation& operator=(const Automation&) = delete;

    // Runs `mode` on a new thread; the automation must outlive it.
    void start(std::function<void(Automation&)> mode);

    // Runs `call` with the model on the main thread and answers what it gives; one call per read or
    // change, or per group of reads that must agree. Never from the main thread itself.
    template <class Call>
    auto onMain(Call call) -> std::invoke_result_t<Call&, AppModel&>;
    // Starts `call` with the model and a completion on the main thread, and waits until the model
    // has called the completion; answers what it was given. For the model's operations that end
    // later, such as `loadDrafts` or `addToQueueNow`.
    template <class Result = void, class Call>
    Result untilDone(Call call);

    // Sizes and brings forward the application's windows (main thread), when there are any.
    void arrangeWindows(const std::optional<WindowSize>& size) {
        onMain([&](AppModel&) {
            if (setup_.arrangeWindows) setup_.arrangeWindows(size);
        });
    }

    // A line for a terminal: what a control character in it would do is shown instead ("\x1b").
    void print(std::string_view line) const { setup_.out(Text::escapedControls(line)); }
    // Every notice the model showed since the automation was made, in order, each once and on a
    // "NOTICE" line of its own: a later notice replaces an earlier one on the screen, or joins it
    // there, never in a run's output.
    void printNotices();
    void printError(std::string_view line) const { setup_.err(Text::escapedControls(line)); }
    void pause(std::chrono::milliseconds time) const { setup_.sleep(time); }
    void poll(std::chrono::milliseconds time) const { (setup_.poll ? setup_.poll : setup_.sleep)(time); }
    // Main thread: the application's windows, in the order they were made.
    std::vector<QWidget*> windows() const { return setup_.windows ? setup_.windows() : std::vector<QWidget*>{}; }
    bool screenLocked() const { return setup_.screenLocked && setup_.screenLocked(); }
    // Asks the application to terminate.
    void quit() { setup_.mainThread.post(setup_.requestQuit); }
    // Ends the run with `status` without asking (a mode that cannot run).
    void end(int status) {
        setup_.mainThread.post([end = setup_.endWith, status] { end(status); });
    }

    // Any thread: something the run was asked for was not done (a file refused, a job that failed,
    // a check that answered a failure), so the run ends with status 1.
    void fail() { failed_ = true; }
    bool failed() const { return failed_; }
    // The process's exit status once the event loop has ended with `loopStatus`: 128 + the signal
    // that ended the run, else the loop's own status, else 1 after a failure, else 0.
    int exitStatus(int loopStatus, std::optional<int> signal) const;

    // The closing lines a mode owes its reader, such as one result line per job: `lines` makes them
    // from the model. Whichever comes first prints them, once: the mode at its end (`printClosing`,
    // on its thread) or a quit that ends the run under it (`printClosingOnQuit`, on the main thread,
    // once the queue has stopped).
    using ClosingLines = std::function<std::vector<std::string>(AppModel&)>;
    void setClosing(ClosingLines lines);
    void printClosing();
    void printClosingOnQuit();

    // Each line written whole and flushed, also when several threads write.
    static Sink standardOutput();
    static Sink standardError();

    // The pauses as the modes ask for them: the thread sleeps.
    static Sleeper realPause();
    // Pauses cut short, for quick end-to-end runs: each lets the main thread's event loop run once
    // (a call posted there and waited for), so that a change made before it is drawn before the
    // next call.
    static Sleeper cutPause(Executor& mainThread);
    // Polls cut short: a short sleep, so that a loop that waits for the model does not spin.
    static Sleeper cutPoll();
    // The pauses and polls that CORVEL_TEST_PAUSES asks for: cut when it is "0", else the real ones.
    static void choosePauses(Setup& setup, const std::optional<std::string>& testPauses);

private:
    void printClosingOnce(const std::vector<std::string>& lines);

    Setup setup_;
    std::atomic<bool> failed_{false};
    std::mutex closingLock_;
    ClosingLines closing_;  // guarded by closingLock_
    bool closed_ = false;   // guarded by closingLock_
    std::mutex noticeLock_;
    std::vector<std::string> notices_;
    size_t noticesPrinted_ = 0;
    Subscription noticeWatch_;
};

// An output stream that hands each finished line to a sink, for modes written against a stream; a
// last line without its line feed is handed over when the stream goes.
class LineStream : public std::ostream {
public:
    explicit LineStream(Automation::Sink sink) : std::ostream(&buffer_), buffer_(std::move(sink)) {}
    ~LineStream() override { buffer_.finish(); }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(Automation::Sink sink) : sink_(std::move(sink)) {}
        void finish();

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;

    private:
        Automation::Sink sink_;
        std::string line_;
    };
    Buffer buffer_;
};

template <class Call>
auto Automation::onMain(Call call) -> std::invoke_result_t<Call&, AppModel&> {
    using Result = std::invoke_result_t<Call&, AppModel&>;
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    setup_.mainThread.post([promise, call = std::move(call), &model = setup_.model]() mutable {
        if constexpr (std::is_void_v<Result>) {
            call(model);
            promise->set_value();
        } else {
            promise->set_value(call(model));
        }
    });
    return answer.get();
}

template <class Result, class Call>
Result Automation::untilDone(Call call) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    setup_.mainThread.post([promise, call = std::move(call), &model = setup_.model]() mutable {
        if constexpr (std::is_void_v<Result>)
            call(model, [promise] { promise->set_value(); });
        else
            call(model, [promise](Result result) { promise->set_value(std::move(result)); });
    });
    return answer.get();
}

}  // namespace corvel
