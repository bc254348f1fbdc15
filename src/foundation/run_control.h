// Steering of one long operation: pause, resume, cancel and critical sections, plus the two error
// types every part of Corvel throws.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

namespace corvel {

// A failure described by one sentence that the user may read.
class MFError : public std::exception {
public:
    explicit MFError(std::string description) : description_(std::move(description)) {}
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

// The user cancelled the run.
class CancelError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// Shared between the side that asks to pause or cancel and the worker that calls checkpoint()
// between blocks. Inside a critical section checkpoints neither block nor throw, so a write to a
// user's file is never broken off half-way.
class RunControl {
public:
    RunControl() = default;
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    bool isPaused() const;
    bool isCancelled() const;
    void pause();
    void resume();
    void cancel();
    void checkpoint();
    void setCritical(bool on);

    // True while any RunControl of the process has an open critical section.
    static bool criticalActive();

private:
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    bool paused_ = false;
    bool cancelled_ = false;
    bool critical_ = false;
};

// Pairs setCritical(true) with setCritical(false) on every path out of a scope.
class CriticalSection {
public:
    explicit CriticalSection(RunControl& control) : control_(control) { control_.setCritical(true); }
    ~CriticalSection() { control_.setCritical(false); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    RunControl& control_;
};

}  // namespace corvel
