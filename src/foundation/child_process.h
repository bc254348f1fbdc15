// One child process started by fork and exec from an argument list (never a shell), with its
// standard output and standard error joined into one pipe that a reader thread drains, plus the
// polling loop that lets a RunControl pause, resume and cancel it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvel {

class RunControl;

class ChildProcess {
public:
    // Called on the reader thread with every batch of bytes read from the output pipe, in arrival
    // order. Never called with an empty batch.
    using OutputHandler = std::function<void(std::string_view)>;

    enum class Output {
        joined,           // standard output and standard error into one pipe, read by the handler
        stdoutOnly,       // standard output into the pipe, standard error to the null device
    };

    // Starts `program` with `arguments` (argv[0] is the program's path). Standard input is the null
    // device; every descriptor other than 0, 1 and 2 is closed in the child; the environment is
    // this process's without CORVEL_TMDB_TOKEN. The kernel kills the child when the thread that
    // made this object ends, so that thread keeps it until the child has ended (the destructor
    // sees to that), and no child outlives Corvel. Throws std::system_error with the system's
    // error when the program cannot be started (missing, not executable).
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 OutputHandler handler, Output output = Output::joined);
    // A child still running is killed and reaped; the reader thread is always joined.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // True until the child's exit has been collected.
    bool isRunning();
    void stop();    // SIGSTOP
    void resume();  // SIGCONT
    // Blocks until the child has exited, then until its output has been read to the end (or, when
    // something else still holds the pipe open, for at most a short while). Answers the exit status;
    // a child ended by a signal answers the signal's number.
    int wait();
    // SIGTERM together with SIGCONT, so a child stopped by a pause can act on it; SIGKILL when it has
    // not exited after `grace`. Returns once the child has exited.
    void terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    void readLoop();
    void readUntilEnd();
    bool reap(bool block);
    void finishReading();

    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    int readFd_ = -1;
    int stopFd_[2] = {-1, -1};  // wakes the reader when the pipe must be abandoned
    OutputHandler handler_;
    std::mutex readerMutex_;
    std::condition_variable readerCond_;
    bool readerDone_ = false;
    std::thread reader_;
};

// Runs the usual supervision of a tool's child process until it exits: every `interval` it looks
// at `control`'s cancelled flag first (cancelled: terminates the child and throws CancelError once
// it has exited; a critical section does not hold this off), then its paused flag, sending SIGSTOP
// or SIGCONT only when that flag differs from what the child was last told. Answers the exit status.
int superviseChild(ChildProcess& child, RunControl& control,
                   std::chrono::milliseconds interval = std::chrono::milliseconds(200));

// Waits for a quick question to a tool: cancelled, the child is ended and CancelError thrown;
// still running after `limit`, it is ended and none is answered. Pausing leaves it running.
std::optional<int> waitWithin(ChildProcess& child, RunControl& control, std::chrono::milliseconds limit);

}  // namespace corvel
