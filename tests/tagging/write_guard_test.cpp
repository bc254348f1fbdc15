/*
 * Checks which paths the write guard refuses, and that write statuses survive conversion to text
 * and back. The guard tests pass a path through judge, which turns a thrown MFError into its text
 * so that one comparison covers both answers. Settings, environment and key store are shared
 * through static calls, so the fixture clears them after each guard test.
 */
#include "tagging/write_guard.h"

#include <gtest/gtest.h>

#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "foundation/run_control.h"
#include "foundation/settings.h"
#include "support/test_support.h"
#include "tagging/write_request.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// The literal breaks after \x9C because a hex escape takes every hex digit that follows, and the A
// of Allow would be read as one.
const std::string refusal =
    "This file is in your Media Library and \xE2\x80\x9C"
    "Allow changes to my Media Library\xE2\x80\x9D is off in "
    "Settings";

// The guard's answer: empty when the file may be changed, else the refusal's text.
std::string judge(const fs::path& file) {
    try {
        WriteGuard::check(file);
    } catch (const MFError& e) {
        return e.description();
    }
    return "";
}

class WriteGuardTest : public testing::Test {
protected:
    // Runs even after a failed ASSERT, so the library setting and the replaced environment don't
    // reach the next test.
    void TearDown() override {
        Settings::remove("allowLibraryWrites");
        ProcessEnv::reset();
        KeyStore::resetForTests();
    }
    test::TempDir dir;
};

TEST_F(WriteGuardTest, OnlyAWholeMediaLibraryComponentCounts) {
    fs::create_directories(dir / "Music" / "Media Library" / "Movies");
    fs::create_directories(dir / "Media Library Backup");
    fs::create_directories(dir / "media library");
    test::writeFile(dir / "Music" / "Media Library" / "Movies" / "film.mp4", "x");
    fs::create_symlink(dir / "Music" / "Media Library" / "Movies" / "film.mp4", dir / "link.mp4");
    fs::create_symlink(dir / "Music" / "Media Library", dir / "Library link");
    struct Case {
        fs::path file;
        bool refused;
    };
    // Links and dot-dot count by where they lead: Media Library/Movies/../../film.mp4 ends at
    // Music/film.mp4 and is allowed, while link.mp4 is refused. A path that doesn't exist yet is
    // judged too.
    const std::vector<Case> cases = {
        {dir / "Music" / "Media Library" / "Movies" / "film.mp4", true},
        {dir / "Media Library" / "not" / "made" / "yet.mp4", true},
        {dir / "Music" / "Media Library" / "Movies" / ".." / ".." / "film.mp4", false},
        {dir / "Media Library Backup" / "film.mp4", false},
        {dir / "media library" / "film.mp4", false},
        {dir / "link.mp4", true},
        {dir / "Library link" / "new" / "x", true},
        {dir / "elsewhere" / "film.mp4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(judge(c.file), c.refused ? refusal : "") << c.file;

    Settings::set("allowLibraryWrites", true);
    EXPECT_EQ(judge(dir / "link.mp4"), "");
    EXPECT_EQ(judge(dir / "Media Library" / "film.mp4"), "");
}

TEST_F(WriteGuardTest, AnAutomatedRunIsAlwaysRefused) {
    Settings::set("allowLibraryWrites", true);
    std::map<std::string, std::string> environment = {{"CORVEL_NO_KEYCHAIN", "1"}};
    // Copied only when set, so an unset variable stays absent instead of becoming empty.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        if (auto value = ProcessEnv::get(name)) environment[name] = *value;
    ProcessEnv::setForTests(ProcessEnv::arguments(), environment);
    KeyStore::resetForTests();
    // Stops here if the run doesn't count as automated, since the setting is on and the refusal
    // below would then prove nothing.
    ASSERT_TRUE(KeyStore::automated());
    EXPECT_EQ(judge(dir / "Media Library" / "film.mp4"), refusal);
    EXPECT_EQ(judge(dir / "Movies" / "film.mp4"), "");
}

TEST(WriteOutcomeTest, StatusesByExactRawValue) {
    using Status = WriteOutcome::Status;
    for (auto status : {Status::done, Status::failed, Status::skipped, Status::cancelled, Status::stopped})
        EXPECT_EQ(WriteOutcome::statusFrom(WriteOutcome::rawValue(status)), status);
    // The round trip would still pass if a status's text changed; this pins one spelling.
    EXPECT_EQ(WriteOutcome::statusFrom("stopped"), Status::stopped);
    EXPECT_FALSE(WriteOutcome::statusFrom("Done"));
    EXPECT_FALSE(WriteOutcome::statusFrom(""));
}

}  // namespace
}  // namespace corvel
