/*
 * Runs WorkArea against a throwaway directory tree and checks which work folders a clean-up takes,
 * which it keeps and what reason it gives. The fixture points the process environment at a
 * temporary directory, so every path the tests use resolves inside it. Most tests build folders
 * with makeFolder, put them in a state through claim, release, a lock file, a journal or set-back
 * times, then compare the report of cleanUp with the disk. Where a lock of another process
 * matters, ForeignLock holds it from a forked child.
 */
#include "foundation/work_area.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "foundation/byte_format.h"
#include "foundation/paths.h"
#include "foundation/process_env.h"
#include "foundation/uuid.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Sets the modification time of a folder and everything in it.
void age(const fs::path& folder, Clock::time_point when) {
    // Nanoseconds are written as zero, so the stored time is a whole second and a test can place
    // "now" at an exact distance from it.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // AT_SYMLINK_NOFOLLOW stamps a link itself, leaving the time of whatever it points to alone.
    // The iterator yields only what is inside the folder, so the folder needs its own call
    // afterwards.
    for (const auto& item : fs::recursive_directory_iterator(folder))
        utimensat(AT_FDCWD, item.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    utimensat(AT_FDCWD, folder.c_str(), times, 0);
}

std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::istringstream in(test::readFile(Paths::documentsDir() / "cleanup.log"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Holds a folder's ".lock" from a child process until destroyed.
class ForeignLock {
public:
    explicit ForeignLock(const fs::path& folder) {
        // One pipe carries "the lock is taken" from child to parent, the other tells the child
        // when to let go.
        int ready[2], done[2];
        if (pipe(ready) != 0 || pipe(done) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // Dropping the child's own copy of done[1] matters: while it stayed open, the read
            // below could never see end of file and the child would never exit.
            close(ready[0]);
            close(done[1]);
            // The file is opened after the fork because a flock belongs to the open file
            // description. A descriptor inherited from the parent would share the lock with it
            // instead of standing for another process.
            int fd = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT, 0644);
            flock(fd, LOCK_EX);
            char c = 1;
            (void)!write(ready[1], &c, 1);
            (void)!read(done[0], &c, 1);
            // _exit skips static destructors and exit handlers, so the child doesn't run the test
            // program's own shutdown a second time.
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        // Blocks until the child has passed its flock call, so the constructor doesn't return
        // while the child is still on its way to the lock.
        char c;
        (void)!read(ready[0], &c, 1);
        close(ready[0]);
        release_ = done[1];
    }
    ~ForeignLock() {
        // Closing the write end gives the child end of file, which ends its read and then the
        // process, and the kernel drops the lock with it. waitpid then reaps the child, so the
        // lock is gone once the destructor returns.
        close(release_);
        int status;
        waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

class WorkAreaTest : public testing::Test {
protected:
    void SetUp() override {
        ProcessEnv::setForTests({"corvel"}, {{"HOME", (home / "home").string()},
                                             {"XDG_DATA_HOME", (home / "data").string()},
                                             {"XDG_CACHE_HOME", (home / "cache").string()}});
    }
    void TearDown() override { ProcessEnv::reset(); }
    // The default argument is evaluated at each call, so every makeFolder() without a name gets a
    // fresh UUID. The payload gives the folder a size that usage and freed can report.
    fs::path makeFolder(const std::string& name = Uuid::make()) {
        fs::path folder = Paths::workDir() / name;
        fs::create_directories(folder);
        test::writeFile(folder / "payload", std::string(10000, 'x'));
        return folder;
    }
    // Joins name and reason into one string, so a single comparison checks which folders are
    // listed, why, and in what order.
    static std::vector<std::string> names(const std::vector<WorkArea::Entry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.name + ": " + e.reason);
        return out;
    }
    test::TempDir home;
};

TEST_F(WorkAreaTest, AnEmptyOrMissingWorkRootGivesAnEmptyReport) {
    // The work root doesn't exist yet at this point; the second round repeats the check with the
    // root present but empty.
    auto report = WorkArea::cleanUp(false);
    EXPECT_TRUE(report.removable.empty() && report.kept.empty());
    fs::create_directories(Paths::workDir());
    report = WorkArea::cleanUp(false);
    EXPECT_TRUE(report.removable.empty() && report.kept.empty());
    EXPECT_FALSE(fs::exists(Paths::documentsDir() / "cleanup.log"));
    EXPECT_EQ(WorkArea::usage().folders, 0);
}

TEST_F(WorkAreaTest, OnlyRealFoldersNamedByUuidsAreWorkFolders) {
    const fs::path root = Paths::workDir();
    makeFolder("tmp");
    test::writeFile(root / "notes", "mine");
    test::writeFile(root / Uuid::make(), "a file named like a UUID");
    fs::create_directories(home / "elsewhere");
    // The link has a valid UUID name and leads to a real directory, so only a check that doesn't
    // follow links can tell it from a work folder. "elsewhere" must survive the clean-up below.
    fs::create_directory_symlink(home / "elsewhere", root / Uuid::make());
    const fs::path lower = makeFolder("0f8c51b2-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
    // Without a lock file the folder is judged by age, and a new one would be kept as changed
    // recently. Two hours is well past that limit.
    age(lower, Clock::now() - std::chrono::hours(2));

    EXPECT_EQ(WorkArea::folders(), std::vector<fs::path>{lower});
    const auto report = WorkArea::cleanUp(false);
    EXPECT_EQ(report.removable.size(), 1u);
    EXPECT_TRUE(report.kept.empty());
    EXPECT_TRUE(fs::exists(root / "tmp") && fs::exists(root / "notes") && fs::exists(home / "elsewhere"));
    EXPECT_FALSE(fs::exists(lower));
}

TEST_F(WorkAreaTest, ClaimLocksAndReleaseRemoves) {
    const fs::path folder = makeFolder();
    Fd fd = WorkArea::claim(folder);
    ASSERT_TRUE(fd.valid());
    EXPECT_TRUE(WorkArea::isActive(folder));
    EXPECT_TRUE(fs::exists(folder / ".lock"));
    // The claim locks the file under the name ".lock.new" first; by the time it returns, only
    // ".lock" may remain.
    EXPECT_FALSE(fs::exists(folder / ".lock.new"));
    // A second open description of the file sees the lock, as another process would.
    EXPECT_TRUE(WorkArea::lockedElsewhere(folder));
    // The reason tells a claim of this process from a lock held by another one, which reads "in
    // use by another running job".
    EXPECT_EQ(names(WorkArea::cleanUp(false).kept),
              std::vector<std::string>{folder.filename().string() + ": in use by a running job"});

    WorkArea::release(folder, std::move(fd), false);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(WorkArea::isActive(folder));

    const fs::path kept = makeFolder();
    Fd keptLock = WorkArea::claim(kept);
    // The number is noted before the move empties keptLock, so the test can later ask the kernel
    // whether that descriptor is still open.
    const int keptFd = keptLock.get();
    // With true as the last argument, release gives up the lock and the claim but leaves the
    // folder and its contents in place.
    WorkArea::release(kept, std::move(keptLock), true);
    EXPECT_TRUE(fs::exists(kept / "payload"));
    EXPECT_FALSE(WorkArea::lockedElsewhere(kept));
    EXPECT_EQ(fcntl(keptFd, F_GETFD), -1);  // closed
}

TEST_F(WorkAreaTest, AClaimThatCannotLockIsAnErrorAndClaimsNothing) {
    const fs::path folder = makeFolder();
    // Another open file holds the name a claim locks under, so the claim's lock cannot be had.
    const Fd held(::open((folder / ".lock.new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    // Two separate opens of one file conflict under flock even within a single process, so no
    // child is needed here.
    ASSERT_EQ(flock(held.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(test::errorOf([&] { WorkArea::claim(folder); }),
              "cannot take the work folder's lock: Resource temporarily unavailable");
    // A failed claim must leave no trace: no entry among the active folders and no ".lock", which
    // a later clean-up would read as a job that has ended.
    EXPECT_FALSE(WorkArea::isActive(folder));
    EXPECT_FALSE(fs::exists(folder / ".lock"));

    EXPECT_EQ(test::errorOf([&] { WorkArea::claim(folder / "missing"); }),
              "cannot create the work folder's lock: No such file or directory");
    EXPECT_FALSE(WorkArea::isActive(folder / "missing"));
}

// The order in which a removal takes the entries of a folder, read from the kernel's notices. A kill
// inside a removal stops it at one of these.
TEST_F(WorkAreaTest, ReleaseAndCleanUpRemoveTheLockFileLast) {
    // Enough entries that the directory's own order puts ".lock" last only by rare chance.
    auto fill = [](const fs::path& folder) {
        for (int i = 0; i < 30; ++i) test::writeFile(folder / ("part-" + std::to_string(i)), "x");
        fs::create_directories(folder / "nested");
        test::writeFile(folder / "nested" / "file", "x");
    };
    auto removals = [](int watch) {
        std::vector<std::string> order;
        // The buffer is read as a run of inotify_event records, hence the alignment. It is large
        // enough to take all notices of one removal in a single read.
        alignas(inotify_event) char buffer[65536];
        ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Removing the watched folder itself also ends the watch, and that notice carries no
            // entry name; the test on mask and length passes over it.
            if ((event->mask & IN_DELETE) && event->len > 0) order.emplace_back(event->name);
            // Records vary in size: len counts the name with its padding, so the next record
            // starts after the header plus len.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        ::close(watch);
        return order;
    };
    for (const bool byCleanUp : {false, true}) {
        SCOPED_TRACE(byCleanUp ? "clean-up" : "release");
        const fs::path folder = makeFolder();
        Fd fd = WorkArea::claim(folder);
        ASSERT_TRUE(fd.valid());
        fill(folder);
        // The watch starts after the claim and the filling, so only the removal is recorded.
        // Non-blocking mode makes the read return at once with an error if nothing was removed,
        // leaving the list empty instead of hanging the test.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_DELETE), 0);
        if (byCleanUp) {
            // A job of another process ended without releasing its folder.
            WorkArea::release(folder, std::move(fd), true);
            ASSERT_EQ(WorkArea::cleanUp(false).removable.size(), 1u);
        } else {
            WorkArea::release(folder, std::move(fd), false);
        }
        EXPECT_FALSE(fs::exists(folder));
        const auto order = removals(watch);
        // 30 parts, "nested", "payload" and ".lock" make 33. The watch isn't recursive, so the
        // file inside "nested" isn't counted.
        ASSERT_EQ(order.size(), 33u);
        EXPECT_EQ(order.back(), ".lock");
    }
}

TEST_F(WorkAreaTest, LocksDecideBeforeAges) {
    // Both folders are brand new, so by age alone both would be kept. The unlocked ".lock" is what
    // makes the second one removable at once, while the held one keeps the first.
    const fs::path foreign = makeFolder();
    const fs::path ended = makeFolder();
    test::writeFile(ended / ".lock", "");
    ForeignLock held(foreign);
    const auto report = WorkArea::cleanUp(false);
    EXPECT_EQ(names(report.kept), std::vector<std::string>{foreign.filename().string() + ": in use by another running job"});
    EXPECT_EQ(names(report.removable),
              std::vector<std::string>{ended.filename().string() + ": its job has ended (lock released), no recovery pending"});
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_FALSE(fs::exists(ended));
}

TEST_F(WorkAreaTest, FoldersWithoutALockFileAreJudgedByTheirNewestChange) {
    struct Case {
        int seconds;
        std::string reason;
    };
    // The boundary is exercised at whole seconds: 1800 s is still recent, 1860 s is not. Minutes
    // are rounded down, so 1919 s, just short of 32 minutes, still reads as 31.
    const Case cases[] = {
        {1800, "changed recently"},
        {1860, "abandoned by an older run (untouched for 31 min), no recovery pending"},
        {1919, "abandoned by an older run (untouched for 31 min), no recovery pending"},
    };
    const auto then = Clock::now() - std::chrono::hours(1);
    // Cut to whole seconds to match what age() can store; a leftover fraction would shift the
    // exact distances in the table.
    const auto base = Clock::time_point(std::chrono::duration_cast<std::chrono::seconds>(then.time_since_epoch()));
    for (const auto& c : cases) {
        const fs::path folder = makeFolder();
        fs::create_directories(folder / "deeper");
        // The order counts. Everything is set back five hours first, then the hidden file is
        // written, which also touches "deeper", and finally both get the base time. The top folder
        // keeps its old time, so looking at it alone would give the wrong age.
        age(folder, base - std::chrono::hours(5));
        test::writeFile(folder / "deeper/.hidden", "newest");
        age(folder / "deeper", base);  // the hidden file deep inside is the newest change
        // A dry run with a chosen "now" judges the folder without removing it, so the test needs
        // no waiting.
        auto report = WorkArea::cleanUp(true, base + std::chrono::seconds(c.seconds));
        const auto& entries = report.kept.empty() ? report.removable : report.kept;
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].reason, c.reason) << c.seconds;
        fs::remove_all(folder);
    }
}

// A job's folder set aside holds copies the user was told of: no clean-up ever takes it, however old.
TEST_F(WorkAreaTest, AFolderSetAsideIsNeverRemoved) {
    const fs::path folder = makeFolder();
    test::writeFile(folder / "verified.mp4", "the only copy");
    Fd fd = WorkArea::claim(folder);
    // The folder is renamed while its claim is still held, and release is then given the old path.
    // It must cope with that path no longer existing and leave the renamed folder alone.
    const auto aside = WorkArea::setAside(folder);
    WorkArea::release(folder, std::move(fd), true);
    ASSERT_TRUE(aside);
    EXPECT_EQ(*aside, Paths::workDir() / ("kept-" + folder.filename().string()));
    EXPECT_FALSE(fs::exists(folder));
    age(*aside, Clock::now() - std::chrono::hours(48));
    const auto report = WorkArea::cleanUp(false, Clock::now() + std::chrono::hours(24));
    // The "kept-" prefix means the name is no longer a UUID, so the folder appears in neither
    // list, even when judged as three days old.
    EXPECT_TRUE(report.removable.empty() && report.kept.empty());
    EXPECT_EQ(test::readFile(*aside / "verified.mp4"), "the only copy");
    // A name already taken is never replaced.
    const fs::path second = makeFolder(aside->filename().string().substr(5));
    EXPECT_EQ(WorkArea::setAside(second), std::nullopt);
    EXPECT_TRUE(fs::exists(second));
}

TEST_F(WorkAreaTest, TheJournalsFolderIsKept) {
    const fs::path pending = makeFolder();
    test::writeFile(pending / ".lock", "");
    fs::create_directories(Paths::documentsDir());
    // The journal names a file inside the folder, not the folder itself, and the protected folder
    // follows from that path. The file is never created here, so its absence doesn't lift the
    // protection.
    const std::string journal = nlohmann::json{{"file", "/x/Film.mp4"}, {"temp", (pending / "verified.mp4").string()},
                                               {"size", 1}}.dump();
    test::writeFile(Paths::journalFile(), journal);
    Fd fd = WorkArea::claim(pending);  // the journal outranks a claim too
    EXPECT_EQ(names(WorkArea::cleanUp(false).kept),
              std::vector<std::string>{pending.filename().string() + ": needed by a pending recovery"});
    WorkArea::release(pending, std::move(fd), true);

    // Text that isn't JSON, a missing "temp" and a "temp" of the wrong type must each yield no
    // folder rather than an exception.
    for (const char* broken : {"{not json", "{\"file\": \"/x/Film.mp4\"}", "{\"temp\": 5}"}) {
        test::writeFile(Paths::journalFile(), broken);
        EXPECT_EQ(WorkArea::journalFolder(), std::nullopt) << broken;
    }
    // The journal left over from the loop names no folder and the claim was released, so the
    // unlocked ".lock" now makes the folder removable.
    EXPECT_EQ(WorkArea::cleanUp(false).removable.size(), 1u);
}

TEST_F(WorkAreaTest, EveryRemovalIsLoggedOnceAndADryRunChangesNothing) {
    const fs::path first = makeFolder();
    const fs::path second = makeFolder();
    test::writeFile(first / ".lock", "");
    test::writeFile(second / ".lock", "");
    const auto dry = WorkArea::cleanUp(true);
    EXPECT_EQ(dry.removable.size(), 2u);
    EXPECT_GT(dry.freed(), 0);
    EXPECT_TRUE(fs::exists(first) && fs::exists(second));
    EXPECT_FALSE(fs::exists(Paths::documentsDir() / "cleanup.log"));
    EXPECT_EQ(WorkArea::usage().folders, 2);
    // usage and the dry run must measure size the same way, so what is shown as used matches what
    // a clean-up promises to free.
    EXPECT_EQ(WorkArea::usage().bytes, dry.freed());

    const auto real = WorkArea::cleanUp(false);
    // Compares order as well as content; the log check below also relies on it by pairing line i
    // with entry i.
    EXPECT_EQ(names(real.removable), names(dry.removable));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& entry = real.removable[i];
        // A line starts with 19 characters of date and time, such as "2000-01-02 03:04:05", then
        // two spaces and the text. The length check comes first because substr(19) throws on a
        // shorter line.
        ASSERT_GT(lines[i].size(), 21u);
        EXPECT_EQ(lines[i][4], '-');
        EXPECT_EQ(lines[i][13], ':');
        EXPECT_EQ(lines[i].substr(19), "  removed work folder " + entry.name + " (" + formatBytes(entry.bytes) + "): " +
                                           "its job has ended (lock released), no recovery pending");
    }
    EXPECT_FALSE(fs::exists(first) || fs::exists(second));
}

}  // namespace
}  // namespace corvel
