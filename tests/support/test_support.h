// Helpers shared by every test program: scoped temporary folders, the generated fixture media,
// and running outside programs (ffprobe, AtomicParsley, mkvmerge) to judge what Corvel wrote.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/file_ops.h"

namespace corvel::test {

namespace fs = std::filesystem;

// A fresh folder under the test run's temporary root, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// A small tmpfs mounted on a fresh folder for the object's life, for full-disk cases. Mounting needs
// root; `mounted()` is false when the system refused it, and the test then skips.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& size = "40m");
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const fs::path& path() const { return dir_.path(); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    // Fills the disk with a hidden file until `leave` bytes (whole pages) are free.
    void fill(uint64_t leave = 0);

private:
    TempDir dir_;
    bool mounted_ = false;
};

// The temporary root that HOME and the XDG folders point into for this test program.
const fs::path& testRoot();

// The generated fixture file `name` (made once, on first use, by tests/fixtures/make_fixtures.sh).
fs::path fixture(const std::string& name);
// A private copy of a fixture in `dir`, for tests that change files.
fs::path scopedCopy(const std::string& name, const fs::path& dir);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};
// Runs a program from PATH with arguments, no shell.
CommandResult runCommand(const std::vector<std::string>& argv);

// The sentence of the MFError that `call` throws, or "no error" when it returns.
std::string errorOf(const std::function<void()>& call);

// ffprobe's list of a file's streams (an empty list when it lists none or fails).
nlohmann::json probeStreams(const fs::path& file);
// The samples ffmpeg decodes from a file's first sound stream, interleaved, as 16-bit values.
std::vector<int16_t> decodedSamples(const fs::path& file);

// Switches LC_NUMERIC to the German form (a decimal comma), building that locale into `dir` when
// the system has not generated it. False when neither works.
bool useCommaLocale(const TempDir& dir);

std::string readFile(const fs::path& path);
// A bash script with `body` at `path`, executable; answers the path.
fs::path writeScript(const fs::path& path, const std::string& body);
// The state letter of /proc/PID/stat ("S", "R", "T", …), empty once the process is gone.
std::string processState(pid_t pid);
// The process number a fake tool wrote into `file`, waiting up to a minute for it (a bound on a hang,
// not on a busy machine); 0 when none came.
pid_t waitForPid(const fs::path& file);
// Whether `condition` holds within `limit`, looking every 10 ms. The default limit only bounds a hang.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60));
void writeFile(const fs::path& path, const std::string& bytes);
// A file of `size` zero bytes that takes no room on the disk (a hole).
void writeHole(const fs::path& path, uint64_t size);
// How many bytes `work` read through read(2) and its kin on the calling thread, and the few hundred
// that reading the count takes.
uint64_t bytesReadBy(const std::function<void()>& work);

// Runs `work` on a thread of its own and answers whether it ended within `limit`, which only bounds
// a hang. Past the limit `unstick` is called every 0.1 s until `work` ends, to let go of what it
// waits on, so that a test that finds such a wait fails instead of hanging. What `work` throws
// passes on.
bool endsWithin(const std::function<void()>& work, std::chrono::milliseconds limit,
                const std::function<void()>& unstick);

// An exclusive lock (flock) on `path`, made when missing, held as another program would hold it until
// it is let go.
class HeldLock {
public:
    explicit HeldLock(const fs::path& path);
    ~HeldLock() { letGo(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return fd_ >= 0; }
    void letGo();
    // Whether `work`, run on a thread of its own, ends within `limit` while the lock is held. Past
    // the limit the lock is let go, so that work which waits for it without bound ends and the test
    // fails instead of hanging; the limit only bounds such a hang.
    bool endsWhileHeld(const std::function<void()>& work, std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    int fd_ = -1;
};

// The threads of this process started after it was made. A test that must show that nothing more
// happens waits until all of them are asleep and none has run between two looks: then the work they
// were given has gone as far as it can, however slow the machine, and whatever did not happen by
// then will not happen until the test lets it.
class NewThreads {
public:
    NewThreads();
    // False when that does not come within `limit`, which only bounds a hang.
    bool waitUntilAllAsleep(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

private:
    std::vector<pid_t> before_;
};

// A flush that fails with EIO ("Input/output error") for each file whose path `fails` accepts, and
// is fsync for the rest; with no `fails` it fails for every file.
FileOps::Flush failingFlush(std::function<bool(const fs::path&)> fails = {});

}  // namespace corvel::test
