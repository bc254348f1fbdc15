/*
 * Gives tests their surroundings and their means of looking at the result: folders, fixtures,
 * outside programs, locks, waits and failing flushes. Temporary folders lie under one root per
 * process, and `SmallDisk` mounts over such a folder. Fixtures are built on first use by a script
 * run through `runCommand`, which also carries the ffprobe, ffmpeg and localedef calls and joins
 * both output streams in one string. The waiting helpers poll against a steady clock, and those
 * that watch processes and threads read /proc, so they need Linux. The locale and the environment
 * belong to the whole process, so a change to them reaches every later test in it.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "foundation/run_control.h"

// `posix_spawnp` takes the environment as an argument, so passing this on is what lets a child see
// variables set with `setenv`, such as the temporary HOME.
extern char** environ;

namespace corvel::test {
namespace {

// `mkdtemp` replaces the six X's in place, so it needs a writable string, and that same string
// then holds the real path.
fs::path makeRoot() {
    std::string templ = (fs::temp_directory_path() / "corvel-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make the test root");
    return templ;
}

}  // namespace

// The folder is made on the first call and the same path is answered from then on; the test
// program's main removes it after the last test.
const fs::path& testRoot() {
    static const fs::path root = makeRoot();
    return root;
}

// The process number and an atomic counter keep names apart between programs and threads: process
// 4321 makes t4321-0, then t4321-1.
TempDir::TempDir() {
    static std::atomic<int> counter{0};
    path_ = testRoot() / "tmp" / ("t" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // A destructor must not throw, so a failed removal is dropped here.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// The tmpfs covers the folder `dir_` has already made. When the mount is refused the folder stays
// a plain one on the ordinary disk, so check `mounted()` before calling `fill`.
SmallDisk::SmallDisk(const std::string& size) {
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // Detaching works even while a file on the volume is still open, where a plain unmount would
    // fail as busy. It must come before `dir_` removes the folder, which member order ensures:
    // members go after this body.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

// Writes until the disk takes no more, then cuts the filler's end off to free `leave` bytes. A
// filler ending at 41943040 with `leave` 8192 is cut to 41934848. Appending lets a later call top
// up the same filler.
void SmallDisk::fill(uint64_t leave) {
    const fs::path filler = dir_ / ".filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the filler");
    const std::string block(1 << 16, '\0');
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        // A short write is no reason to stop: the next one either fills what is left or fails, and
        // the failure ends the loop.
        if (n <= 0) break;
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // A `leave` larger than the filler empties it, since a negative length would be refused.
    if (::ftruncate(fd, std::max<off_t>(0, end - static_cast<off_t>(leave))) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot shorten the filler");
    }
    ::close(fd);
}

namespace {

// The fixtures are made again when a fixture script changed after they were made, so a new extra
// set reaches build trees that already hold the older files.
bool fixturesCurrent(const fs::path& dir) {
    std::error_code ec;
    const auto made = fs::last_write_time(dir / ".complete", ec);
    // Without the marker the fixtures count as not made.
    if (ec) return false;
    const fs::path scripts = fs::path(CORVEL_FIXTURE_SCRIPT).parent_path();
    std::vector<fs::path> all = {CORVEL_FIXTURE_SCRIPT};
    // If the folder of extra scripts can't be opened, the loop has no entries and the main script
    // alone decides.
    for (const auto& entry : fs::directory_iterator(scripts / "extra", ec)) all.push_back(entry.path());
    for (const auto& script : all) {
        const auto changed = fs::last_write_time(script, ec);
        // Only a strictly newer script makes the fixtures stale; one whose time can't be read is
        // passed over.
        if (!ec && changed > made) return false;
    }
    return true;
}

}  // namespace

fs::path fixture(const std::string& name) {
    static std::once_flag once;
    const fs::path dir = CORVEL_FIXTURE_DIR;
    // If the making throws, the flag stays unset and the next call tries again.
    std::call_once(once, [&] {
        if (fixturesCurrent(dir)) return;
        fs::create_directories(dir.parent_path());
        // Several test processes may start at once: one makes the files, the others wait.
        const std::string lockPath = dir.string() + ".lock";
        // The lock file lies beside the fixture folder, so it can exist before that folder does.
        // Close-on-exec keeps the script and its children from holding the lock.
        int fd = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot open the fixture lock");
        flock(fd, LOCK_EX);
        // Another process may have made the files while this one waited for the lock, so look
        // again before running the script.
        if (!fixturesCurrent(dir)) {
            auto result = runCommand({"bash", CORVEL_FIXTURE_SCRIPT, dir.string()});
            if (result.exitCode != 0) {
                close(fd);
                throw std::runtime_error("making the fixtures failed:\n" + result.output);
            }
        }
        close(fd);
    });
    fs::path path = dir / name;
    if (!fs::exists(path)) throw std::runtime_error("no fixture named " + name);
    return path;
}

// Only the last part of the name is kept: sub/a.mp4 lands at a.mp4 in `dir`, replacing a file
// already there.
fs::path scopedCopy(const std::string& name, const fs::path& dir) {
    fs::path target = dir / fs::path(name).filename();
    fs::copy_file(fixture(name), target, fs::copy_options::overwrite_existing);
    return target;
}

// `argv` needs at least the program's name. An `exitCode` of -1 means the program never started.
CommandResult runCommand(const std::vector<std::string>& argv) {
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of children; the copies made as 1 and 2
    // below don't carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this end stays open the read below would never see the end of the output.
    close(fds[1]);
    CommandResult result;
    if (rc != 0) {
        close(fds[0]);
        result.output = "cannot run " + argv[0];
        return result;
    }
    char buffer[65536];
    ssize_t n;
    // Output is drained before waiting, since a child that fills the pipe would otherwise block
    // and never exit. The loop ends when the last holder of the write end closes it, a background
    // child included.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) result.output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // As in a shell, a death by signal becomes 128 plus its number: signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool useCommaLocale(const TempDir& dir) {
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
    // The folder must bear the exact name `setlocale` is asked for below, as that is what it looks
    // up under LOCPATH.
    const std::string built = (dir.path() / "de_DE.UTF-8").string();
    if (runCommand({"localedef", "-i", "de_DE", "-f", "UTF-8", built}).exitCode != 0) return false;
    setenv("LOCPATH", dir.path().c_str(), 1);
    const bool found = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // The locale is loaded by now and stays in force without the variable. Nothing here sets the
    // old one back.
    unsetenv("LOCPATH");
    return found;
}

// A file that can't be opened reads as empty, just like an empty one.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeHole(const fs::path& path, uint64_t size) {
    fs::create_directories(path.parent_path());
    // Emptying the file first drops older bytes, so the resize leaves nothing but the hole.
    writeFile(path, "");
    fs::resize_file(path, size);
}

namespace {

// The thread's count of bytes read so far, from the kernel's "rchar".
uint64_t threadBytesRead() {
    std::ifstream io("/proc/thread-self/io");
    std::string name;
    uint64_t value = 0;
    while (io >> name >> value)
        if (name == "rchar:") return value;
    throw std::runtime_error("no rchar in /proc/thread-self/io");
}

}  // namespace

// The kernel counts bytes handed over by read calls even when they come from its cache, so a warm
// cache doesn't lower the result.
uint64_t bytesReadBy(const std::function<void()>& work) {
    const uint64_t before = threadBytesRead();
    work();
    return threadBytesRead() - before;
}

// Other exceptions pass through to the test.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const MFError& error) {
        return error.description();
    }
    return "no error";
}

nlohmann::json probeStreams(const fs::path& file) {
    const auto run = runCommand({"ffprobe", "-v", "error", "-show_streams", "-of", "json", "file:" + file.string()});
    // Parsing without exceptions yields a discarded value for bad text, which fails the
    // `is_object` check below. The "file:" prefix above keeps a colon in a name from being read as
    // a protocol.
    const auto json = nlohmann::json::parse(run.output, nullptr, false);
    if (run.exitCode != 0 || !json.is_object() || !json.contains("streams")) return nlohmann::json::array();
    return json["streams"];
}

std::vector<int16_t> decodedSamples(const fs::path& file) {
    // The samples share one string with standard error, so the log level keeps ffmpeg's usual
    // messages out of them.
    const auto run = runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + file.string(), "-map", "0:a:0",
                                 "-c:a", "pcm_s16le", "-f", "s16le", "-"});
    if (run.exitCode != 0) throw std::runtime_error("ffmpeg could not decode " + file.string() + ": " + run.output);
    // Whole samples only: 5 bytes give 2 samples and the last byte is dropped.
    std::vector<int16_t> samples(run.output.size() / 2);
    std::memcpy(samples.data(), run.output.data(), samples.size() * 2);
    return samples;
}

fs::path writeScript(const fs::path& path, const std::string& body) {
    // The file is closed again on return, which matters because Linux won't run a file still open
    // for writing.
    writeFile(path, "#!/bin/bash\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

std::string processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program's name stands in parentheses and may itself hold spaces or a bracket, so the
    // last one counts: "42 (a) b) S 1" gives "S". A process that ended but wasn't waited for still
    // shows "Z".
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return {};
    return text.substr(close + 2, 1);
}

pid_t waitForPid(const fs::path& file) {
    pid_t pid = 0;
    eventually([&] {
        // Opened afresh at each look, since the file may not exist yet.
        std::ifstream in(file);
        return in >> pid && pid > 0;
    });
    return pid;
}

// An flock belongs to the open file, so it also shuts out code in this same process that opens the
// path itself. If someone else has the lock, this doesn't wait and `held()` is false.
HeldLock::HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) letGo();
}

// Closing the descriptor drops the lock; the -1 makes repeated calls do nothing.
void HeldLock::letGo() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool HeldLock::endsWhileHeld(const std::function<void()>& work, std::chrono::milliseconds limit) {
    // When the work ends in time, the lock is still held afterwards.
    return endsWithin(work, limit, [this] { letGo(); });
}

bool endsWithin(const std::function<void()>& work, std::chrono::milliseconds limit,
                const std::function<void()>& unstick) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread runner([&work, &done] {
        try {
            work();
            done.set_value();
        } catch (...) {
            // An exception leaving the thread would end the program, so it travels through the
            // future instead.
            done.set_exception(std::current_exception());
        }
    });
    // Fixed before any unsticking, so work that ends only with help still counts as late.
    const bool inTime = ended.wait_for(limit) == std::future_status::ready;
    while (ended.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) unstick();
    // Join before `get`, which may rethrow: destroying a thread not yet joined ends the program.
    // The join also keeps `work` and `done` alive as long as the thread uses them.
    runner.join();
    ended.get();
    return inTime;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, so a condition met during the final sleep counts and a zero limit still
    // checks once.
    return condition();
}

namespace {

std::vector<pid_t> threadsOfThisProcess() {
    std::vector<pid_t> threads;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
        const std::string name = entry.path().filename().string();
        threads.push_back(static_cast<pid_t>(std::stol(name)));
    }
    // `lookAt` searches this list by halves, which needs it sorted.
    std::sort(threads.begin(), threads.end());
    return threads;
}

// Per thread its state letter and how often it has been switched out; a thread that ran at all
// between two looks was switched out at least once more.
std::map<pid_t, std::pair<std::string, long>> lookAt(const std::vector<pid_t>& skip) {
    std::map<pid_t, std::pair<std::string, long>> seen;
    for (const pid_t thread : threadsOfThisProcess()) {
        // The calling thread is running while it looks, so it could never count as asleep.
        if (thread == ::gettid() || std::binary_search(skip.begin(), skip.end(), thread)) continue;
        std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
        std::string state = "?";
        long switches = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("State:")) {
                const size_t letter = line.find_first_not_of(" \t", 6);
                if (letter != std::string::npos) state = line.substr(letter, 1);
            } else if (line.starts_with("voluntary_ctxt_switches:") ||
                       line.starts_with("nonvoluntary_ctxt_switches:")) {
                // Both kinds are added up: 5 voluntary and 2 forced switches give 7.
                switches += std::stol(line.substr(line.find(':') + 1));
            }
        }
        // A thread that ended between the listing and the look counts as asleep for good.
        if (state != "?") seen[thread] = {state, switches};
    }
    return seen;
}

}  // namespace

// Make this before starting the threads to watch, as those already running are ignored from then
// on.
NewThreads::NewThreads() : before_(threadsOfThisProcess()) {}

// Compares two looks 20 ms apart; a changed set of threads, state or switch count starts another
// round. With no new thread both looks are empty and the answer is true. A thread in
// uninterruptible wait ("D") doesn't count as asleep.
bool NewThreads::waitUntilAllAsleep(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto previous = lookAt(before_);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto now = lookAt(before_);
        const bool allAsleep = std::all_of(now.begin(), now.end(), [](const auto& t) { return t.second.first == "S"; });
        if (allAsleep && now == previous) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        previous = std::move(now);
    }
}

FileOps::Flush failingFlush(std::function<bool(const fs::path&)> fails) {
    return [fails = std::move(fails)](int fd) {
        std::error_code ec;
        // A flush is given only a descriptor, so the path comes from its link in /proc.
        const fs::path file = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        // An empty `fails` must be tested first, because calling it would throw.
        if (fails && !fails(file)) return ::fsync(fd);
        // Set last, so that no earlier call can overwrite what the caller reads.
        errno = EIO;
        return -1;
    };
}

}  // namespace corvel::test
