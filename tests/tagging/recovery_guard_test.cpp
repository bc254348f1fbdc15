/*
 * Exercises the checks made on a write that was cut short: whether its film and copy paths are
 * acceptable, whether the write is still going on, and what is said when its record points
 * elsewhere. Each test runs in a temporary home that holds a film and a work folder named by a
 * fresh UUID. Path checks set accepted pairs against refused ones, and the running-write check
 * follows the folder's claim and lock as they are taken and dropped.
 */
#include "tagging/recovery_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "foundation/paths.h"
#include "foundation/process_env.h"
#include "foundation/uuid.h"
#include "foundation/work_area.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

class RecoveryGuardTest : public testing::Test {
protected:
    void SetUp() override {
        // The environment must be set before Paths::workDir() is asked, so that the work folder
        // lands under the temporary home.
        ProcessEnv::setForTests({"corvel"}, {{"HOME", (home / "home").string()},
                                             {"XDG_DATA_HOME", (home / "data").string()},
                                             {"XDG_CACHE_HOME", (home / "cache").string()}});
        work = Paths::workDir() / Uuid::make();
        fs::create_directories(work);
        fs::create_directories(home / "media");
        test::writeFile(film, "movie");
    }
    void TearDown() override { ProcessEnv::reset(); }
    // Must stay declared before film, whose initializer reads it: members are built in declaration
    // order.
    test::TempDir home;
    fs::path work;
    fs::path film = home / "media/Film.mp4";
};

TEST_F(RecoveryGuardTest, OnlyACopyInAWorkFolderForAnMp4IsTrusted) {
    const fs::path temp = work / "verified.mp4";
    EXPECT_TRUE(RecoveryGuard::pointsIntoWorkRoot(film, temp));
    // Neither the copy nor its folder has to exist: this UUID is fresh and nothing is created for
    // it.
    EXPECT_TRUE(RecoveryGuard::pointsIntoWorkRoot(film, Paths::workDir() / Uuid::make() / "gone.mp4"));
    EXPECT_TRUE(RecoveryGuard::pointsIntoWorkRoot(home / "media/Missing.m4v", temp));
    test::writeFile(home / "media/UPPER.M4V", "movie");
    EXPECT_TRUE(RecoveryGuard::pointsIntoWorkRoot(home / "media/UPPER.M4V", temp));

    struct Case {
        fs::path file, temp;
        const char* why;
    };
    test::writeFile(home / "media/notes.txt", "text");
    fs::create_symlink(home / "media/notes.txt", home / "media/Link.mp4");
    fs::create_directories(home / "media/Folder.mp4");
    // The name is a valid UUID directly under the work root, so only its being a link can get it
    // refused.
    const fs::path linkedFolder = Paths::workDir() / Uuid::make();
    fs::create_directory_symlink(home / "media", linkedFolder);
    const Case cases[] = {
        {film, home / "media/verified.mp4", "copy outside the work root"},
        {film, Paths::workDir() / "not-a-uuid/verified.mp4", "folder not named by a UUID"},
        {film, Paths::workDir() / "verified.mp4", "copy directly in the work root"},
        {film, work / "deeper/verified.mp4", "copy one level too deep"},
        {film, work / "../../../../media/verified.mp4", "dot-dot out of the work root"},
        {film, linkedFolder / "verified.mp4", "work folder that is a link"},
        {film, "relative/verified.mp4", "relative copy path"},
        {home / "media/notes.txt", temp, "not a video"},
        {home / "media/Link.mp4", temp, "a link to something that is not a video"},
        {home / "media/Folder.mp4", temp, "a folder"},
    };
    for (const auto& c : cases) EXPECT_FALSE(RecoveryGuard::pointsIntoWorkRoot(c.file, c.temp)) << c.why;
}

TEST_F(RecoveryGuardTest, AClaimedOrLockedWorkFolderIsARunningWrite) {
    const fs::path temp = work / "verified.mp4";
    EXPECT_FALSE(RecoveryGuard::writeStillRunning(temp));
    Fd fd = WorkArea::claim(work);
    EXPECT_TRUE(RecoveryGuard::writeStillRunning(temp));
    WorkArea::release(work, std::move(fd), true);
    EXPECT_FALSE(RecoveryGuard::writeStillRunning(temp));

    // Another process's claim: the lock is held, the claim is not ours. A lock taken through a
    // descriptor of its own conflicts with this process's checks as another process's would.
    const int other = ::open((work / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    // LOCK_NB makes a lock still held after the release above fail here at once instead of hanging
    // the test.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    // isActive doesn't see a lock taken outside WorkArea::claim, so writeStillRunning can't rest
    // on it alone.
    EXPECT_FALSE(WorkArea::isActive(work));
    EXPECT_TRUE(RecoveryGuard::writeStillRunning(temp));
    ::close(other);
    // Closing the only descriptor drops the flock; a .lock file that nobody holds is not a running
    // write.
    EXPECT_FALSE(RecoveryGuard::writeStillRunning(temp));
}

TEST_F(RecoveryGuardTest, OutsideSentence) {
    EXPECT_EQ(RecoveryGuard::outsideSentence(film, "/d/pending-write.json"),
              "A previous write to Film.mp4 was interrupted, but its record does not point into Corvel's work "
              "folder; nothing was changed. The record is /d/pending-write.json.");
}

}  // namespace
}  // namespace corvel
