#include "foundation/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "foundation/run_control.h"

extern char** environ;

namespace corvel {
namespace {

// How long the reader may keep draining after the child's exit: a grandchild that inherited the
// pipe could hold it open forever.
constexpr auto drainLimit = std::chrono::seconds(2);

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

[[noreturn]] void throwErrno(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

// The environment every child gets: this process's own, without the catalogue token, which no
// tool has any use for.
std::vector<std::string> childEnvironment() {
    static constexpr std::string_view withheld = "CORVEL_TMDB_TOKEN=";
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with(withheld)) entries.emplace_back(text);
    }
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Sends errno to the parent through `reportFd` and ends the child.
[[noreturn]] void failChild(int reportFd) {
    int code = errno;
    [[maybe_unused]] auto ignored = ::write(reportFd, &code, sizeof code);
    ::_exit(127);
}

// Runs in the child between fork and exec: only async-signal-safe calls, nothing allocated.
// Reports the failing call's errno through `reportFd` (closed on exec) and ends.
[[noreturn]] void startChild(const char* program, char* const* argv, char* const* envp, pid_t parent, int writeFd,
                             ChildProcess::Output output, int reportFd) {
    // The kernel kills the child when the thread that started it ends, Corvel's death included; a
    // parent that died before the request was made is caught by the check that follows it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(reportFd);
    if (::getppid() != parent) ::_exit(127);

    // The tool starts with default signal handling and nothing blocked, whatever this process set.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0) failChild(reportFd);
    if (::dup2(writeFd, 1) < 0) failChild(reportFd);
    if (output == ChildProcess::Output::joined) {
        if (::dup2(writeFd, 2) < 0) failChild(reportFd);
    } else {
        int sink = ::open("/dev/null", O_WRONLY);
        if (sink < 0 || ::dup2(sink, 2) < 0) failChild(reportFd);
    }
    // Descriptors opened elsewhere in the process without O_CLOEXEC must not leak into the tool;
    // marking them keeps the report pipe open until the exec itself.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < reportFd; ++fd) ::close(fd);
        ::close_range(static_cast<unsigned>(reportFd) + 1, ~0U, 0);
    }
    ::execve(program, argv, envp);
    failChild(reportFd);
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           OutputHandler handler, Output output)
    : handler_(std::move(handler)) {
    // Checked first so that the caller gets the system's own error for the usual mistakes.
    if (::access(program.c_str(), X_OK) != 0) throwErrno(errno, program.string());
    struct stat info {};
    if (::stat(program.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) throwErrno(EACCES, program.string());

    // Everything the child needs is made before the fork: it may not allocate.
    std::vector<std::string> argvText;
    argvText.push_back(program.string());
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointersTo(argvText);
    std::vector<std::string> envText = childEnvironment();
    std::vector<char*> envp = pointersTo(envText);

    int pipeFds[2];
    int reportFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throwErrno(errno, "pipe");
    if (::pipe2(stopFd_, O_CLOEXEC) != 0 || ::pipe2(reportFds, O_CLOEXEC) != 0) {
        int code = errno;
        for (int fd : {pipeFds[0], pipeFds[1], stopFd_[0], stopFd_[1]}) if (fd >= 0) ::close(fd);
        throwErrno(code, "pipe");
    }
    readFd_ = pipeFds[0];
    const int writeFd = pipeFds[1];
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ == 0) startChild(program.c_str(), argv.data(), envp.data(), parent, writeFd, output, reportFds[1]);
    int code = pid_ < 0 ? errno : 0;
    ::close(writeFd);
    ::close(reportFds[1]);
    // The report pipe closes on a successful exec; before that, the child's errno arrives through it.
    if (pid_ > 0) {
        ssize_t got = 0;
        do {
            got = ::read(reportFds[0], &code, sizeof code);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof code)) code = 0;
        if (code != 0) reap(true);
    }
    ::close(reportFds[0]);
    if (code != 0) {
        closeFd(readFd_);
        closeFd(stopFd_[0]);
        closeFd(stopFd_[1]);
        pid_ = -1;
        throwErrno(code, program.string());
    }
    reader_ = std::thread([this] { readLoop(); });
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::kill(pid_, SIGCONT);
        reap(true);
    }
    finishReading();
    closeFd(readFd_);
    closeFd(stopFd_[0]);
    closeFd(stopFd_[1]);
}

void ChildProcess::readLoop() {
    readUntilEnd();
    std::lock_guard lock(readerMutex_);
    readerDone_ = true;
    readerCond_.notify_all();
}

void ChildProcess::readUntilEnd() {
    std::string buffer(64 * 1024, '\0');
    pollfd fds[2] = {{readFd_, POLLIN, 0}, {stopFd_[0], POLLIN, 0}};
    for (;;) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        ssize_t n = ::read(readFd_, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        if (n == 0) return;
        if (handler_) handler_(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
}

bool ChildProcess::reap(bool block) {
    if (exited_) return true;
    for (;;) {
        int status = 0;
        pid_t rc = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) return false;
        exited_ = true;
        if (rc < 0) {
            status_ = -1;
        } else if (WIFEXITED(status)) {
            status_ = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            status_ = WTERMSIG(status);
        }
        return true;
    }
}

void ChildProcess::finishReading() {
    if (!reader_.joinable()) return;
    // Give the reader a bounded time to reach the end of the pipe, then wake it for good.
    {
        std::unique_lock lock(readerMutex_);
        readerCond_.wait_for(lock, drainLimit, [this] { return readerDone_; });
    }
    char byte = 1;
    [[maybe_unused]] auto ignored = ::write(stopFd_[1], &byte, 1);
    reader_.join();
}

bool ChildProcess::isRunning() { return !reap(false); }

void ChildProcess::stop() {
    if (!exited_) ::kill(pid_, SIGSTOP);
}

void ChildProcess::resume() {
    if (!exited_) ::kill(pid_, SIGCONT);
}

int ChildProcess::wait() {
    reap(true);
    finishReading();
    return status_;
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (reap(false)) {
        finishReading();
        return;
    }
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            reap(true);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    finishReading();
}

int superviseChild(ChildProcess& child, RunControl& control, std::chrono::milliseconds interval) {
    bool sentStop = false;
    while (child.isRunning()) {
        if (control.isCancelled()) {
            child.terminate();
            throw CancelError();
        }
        if (control.isPaused() != sentStop) {
            sentStop = control.isPaused();
            if (sentStop) {
                child.stop();
            } else {
                child.resume();
            }
        }
        // Sleep in small steps so a child that exits quickly is not held up by a whole interval.
        auto until = std::chrono::steady_clock::now() + interval;
        while (std::chrono::steady_clock::now() < until && child.isRunning()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return child.wait();
}

std::optional<int> waitWithin(ChildProcess& child, RunControl& control, std::chrono::milliseconds limit) {
    // A question is not worth the usual grace: a tool that ignores SIGTERM is killed soon after.
    constexpr auto grace = std::chrono::seconds(1);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (child.isRunning()) {
        if (control.isCancelled()) {
            child.terminate(grace);
            throw CancelError();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            child.terminate(grace);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return child.wait();
}

}  // namespace corvel
