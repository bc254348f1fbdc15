/*
 * Starts the built program as a child in a temporary home and collects how it ended and what it
 * wrote. start() numbers the run, sends both outputs to files of that number and remembers which
 * run the pid belongs to; finish() reaps the child and reads those files back. finishWithin() and
 * waitUntilCatching() watch a child without reaping it, so its status is still there for finish().
 */
#include "entry/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/paths.h"

namespace corvel::test {

namespace {
const std::string corvelProgram = CORVEL_BINARY_DIR "/bin/corvel";
}

ProgramHome::ProgramHome() {
    for (const char* sub : {"home/.config", "home/.local/share", "home/.cache", "home/.local/state", "tmp", "runtime"})
        fs::create_directories(dir_ / sub);
    // A session's runtime folder is the user's alone.
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
}

std::map<std::string, std::string> ProgramHome::environment() const {
    std::map<std::string, std::string> env{
        {"HOME", (dir_ / "home").string()},
        {"XDG_CONFIG_HOME", (dir_ / "home/.config").string()},
        {"XDG_DATA_HOME", (dir_ / "home/.local/share").string()},
        {"XDG_CACHE_HOME", (dir_ / "home/.cache").string()},
        {"XDG_STATE_HOME", (dir_ / "home/.local/state").string()},
        {"TMPDIR", (dir_ / "tmp").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
        {"QT_QPA_PLATFORM", "offscreen"},
    };
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    // The order decides who wins: `extra` replaces the defaults above, and `without` comes last,
    // so a name in both is absent.
    for (const auto& [name, value] : extra) env[name] = value;
    for (const auto& name : without) env.erase(name);
    return env;
}

fs::path ProgramHome::dataFolder() const { return dir_ / "home/.local/share" / Paths::folderName(); }

fs::path ProgramHome::settingsFile() const { return dir_ / "home/.config" / Paths::folderName() / "settings.json"; }

pid_t ProgramHome::start(const std::vector<std::string>& arguments, const fs::path& workingFolder) {
    const int run = ++runs_;
    std::vector<std::string> argv{corvelProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment()) envText.push_back(name + "=" + value);
    // These hold pointers into argv and envText. Both must be complete by now, since a string
    // added later could move the others and leave the pointers dangling.
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out = (dir_ / ("out-" + std::to_string(run))).string();
    const std::string err = (dir_ / ("err-" + std::to_string(run))).string();
    const std::string cwd = (workingFolder.empty() ? dir_.path() : workingFolder).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as its input a child that reads gets the end of file at once and can't wait
    // on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t child = -1;
    const int failed = posix_spawn(&child, corvelProgram.c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error itself. No child exists then, and finish() turns the -1 into a
    // result with status -1.
    if (failed != 0) return -1;
    runOf_[child] = run;
    return child;
}

ProgramRun ProgramHome::finish(pid_t child) {
    ProgramRun result;
    // waitpid takes 0 and negative numbers as a process group or any child, so the -1 of a failed
    // start must not reach it.
    if (child <= 0) return result;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // For example, a child ended by SIGTERM, signal 15, gives 128 + 15 = 143.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const int run = runOf_[child];
    result.out = readFile(dir_ / ("out-" + std::to_string(run)));
    result.err = readFile(dir_ / ("err-" + std::to_string(run)));
    return result;
}

ProgramRun ProgramHome::finishWithin(pid_t child, std::chrono::milliseconds limit) {
    const bool ended = eventually(
        [child] {
            siginfo_t info{};
            // WNOHANG returns at once and WNOWAIT leaves the ended child for finish() to reap. The
            // call also gives 0 when nothing has ended, so the zeroed si_pid is what tells the two
            // apart.
            return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == child;
        },
        limit);
    // The child is not reaped yet, so its pid can't belong to another process. If it ended just
    // after the limit, the signal changes nothing and its own status stands.
    if (!ended) ::kill(child, SIGKILL);
    return finish(child);
}

std::string ProgramHome::errorSoFar(pid_t child) const {
    const auto run = runOf_.find(child);
    return run == runOf_.end() ? std::string() : readFile(dir_ / ("err-" + std::to_string(run->second)));
}

bool waitUntilCatching(pid_t child, int signal, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const std::string status = "/proc/" + std::to_string(child) + "/status";
    while (std::chrono::steady_clock::now() < end) {
        // A child that already ended (a zombie) catches nothing any more.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
            return false;
        std::ifstream in(status);
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("SigCgt:")) continue;
            // The mask is hexadecimal, with signal N at bit N - 1: SIGTERM, 15, is bit 14, or 4000
            // in the mask.
            const uint64_t caught = std::stoull(line.substr(7), nullptr, 16);
            if (caught & (uint64_t{1} << (signal - 1))) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace corvel::test
