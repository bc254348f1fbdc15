#include "foundation/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "foundation/process_env.h"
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

// posix_spawn's attributes and file actions, destroyed on every path out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           OutputHandler handler, Output output)
    : handler_(std::move(handler)) {
    // posix_spawn reports a missing program only through the child's exit on some systems; check
    // first so that the caller gets the system's own error.
    if (::access(program.c_str(), X_OK) != 0) throwErrno(errno, program.string());
    struct stat info {};
    if (::stat(program.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) throwErrno(EACCES, program.string());

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throwErrno(errno, "pipe");
    if (::pipe2(stopFd_, O_CLOEXEC) != 0) {
        int code = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throwErrno(code, "pipe");
    }
    readFd_ = pipeFds[0];
    int writeFd = pipeFds[1];

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeFd, 1);
    if (output == Output::joined) {
        posix_spawn_file_actions_adddup2(&setup.actions, writeFd, 2);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Descriptors opened elsewhere in the process without O_CLOEXEC must not leak into the tool.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // The tool starts with default signal handling and nothing blocked, whatever this process set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argvText;
    argvText.push_back(program.string());
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);

    int rc = ::posix_spawn(&pid_, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    ::close(writeFd);
    if (rc != 0) {
        closeFd(readFd_);
        closeFd(stopFd_[0]);
        closeFd(stopFd_[1]);
        pid_ = -1;
        throwErrno(rc, program.string());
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

std::filesystem::path findOnPath(const std::string& name) {
    auto path = ProcessEnv::get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace corvel
