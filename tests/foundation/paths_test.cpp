/*
 * Checks where the program places its data, cache, work and desktop folders, and how the folder
 * name depends on the application identifier. Each test that needs an environment puts a fake one
 * into ProcessEnv before it asks Paths, so the results do not depend on the user's real folders.
 */
#include "foundation/paths.h"

#include <gtest/gtest.h>

#include "foundation/process_env.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

class PathsTest : public testing::Test {
protected:
    // The fake environment is shared by the whole process; resetting it after each test, failed
    // ones included, keeps it out of the next.
    void TearDown() override { ProcessEnv::reset(); }
};

TEST_F(PathsTest, FolderNameFollowsTheIdentifiersSuffix) {
    struct Case {
        const char* identifier;
        const char* expected;
    };
    // Only the last part of the identifier counts, and it must match exactly, including case: .Dev
    // and .development get the plain name, and x.fresh.dev is decided by .dev alone.
    const Case cases[] = {
        {"org.corvel.Corvel.dev", "Corvel Dev"},
        {"org.corvel.Corvel.fresh", "Corvel Fresh"},
        {"org.corvel.Corvel.Dev", "Corvel"},
        {"org.corvel.Corvel.development", "Corvel"},
        {"org.corvel.Corvel", "Corvel"},
        {"", "Corvel"},
        {".dev", "Corvel Dev"},
        {"x.fresh.dev", "Corvel Dev"},
        {"x.dev.fresh", "Corvel Fresh"},
    };
    for (const auto& c : cases) EXPECT_EQ(Paths::folderNameFor(c.identifier), c.expected) << c.identifier;
}

TEST_F(PathsTest, FoldersFollowTheXdgVariables) {
    ProcessEnv::setForTests({"corvel"}, {{"HOME", "/h/me"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}});
    // Taken from Paths instead of written out, so the test holds for whichever name this build
    // has.
    const std::string name = Paths::folderName();
    EXPECT_EQ(Paths::documentsDir(), fs::path("/d") / name);
    EXPECT_EQ(Paths::logsDir(), fs::path("/d") / name / "logs");
    EXPECT_EQ(Paths::journalFile(), fs::path("/d") / name / "pending-write.json");
    EXPECT_EQ(Paths::cachesDir(), fs::path("/c") / name);
    EXPECT_EQ(Paths::workDir(), fs::path("/c") / name / "work");
}

TEST_F(PathsTest, UnsetOrRelativeXdgVariablesFallBackToTheHomeFolder) {
    // An empty value and a relative path both count as not set.
    for (const char* value : {"", "relative/data"}) {
        ProcessEnv::setForTests({"corvel"},
                                {{"HOME", "/h/me"}, {"XDG_DATA_HOME", value}, {"XDG_CACHE_HOME", value}});
        EXPECT_EQ(Paths::documentsDir(), fs::path("/h/me/.local/share") / Paths::folderName());
        EXPECT_EQ(Paths::workDir(), fs::path("/h/me/.cache") / Paths::folderName() / "work");
    }
}

TEST_F(PathsTest, ReadingALocationCreatesNothing) {
    test::TempDir dir;
    // All the locations fall under this empty home folder, so a folder created by one of the calls
    // would show up in the check below.
    ProcessEnv::setForTests({"corvel"}, {{"HOME", dir.path().string()}});
    (void)Paths::documentsDir();
    (void)Paths::logsDir();
    (void)Paths::journalFile();
    (void)Paths::workDir();
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The steps build on each other with the environment unchanged: no settings, then a setting that
// names a missing folder, then that folder created. The last answer differs from the one before,
// so the location has to be worked out again on each call.
TEST_F(PathsTest, DesktopIsTheXdgDesktopFolderWhenItExists) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home / ".config");
    ProcessEnv::setForTests({"corvel"}, {{"HOME", home.string()}});
    EXPECT_EQ(Paths::desktopDir(), home);  // no Desktop folder at all

    test::writeFile(home / ".config/user-dirs.dirs", "# made by xdg-user-dirs\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(Paths::desktopDir(), home);  // named, but missing
    fs::create_directories(home / "Schreibtisch");
    EXPECT_EQ(Paths::desktopDir(), home / "Schreibtisch");
}

}  // namespace
}  // namespace corvel
