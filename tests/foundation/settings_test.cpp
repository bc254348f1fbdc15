/*
 * Checks the process-wide Settings store against real files in a temporary folder. Most cases
 * write through Settings or put a file in place, call reloadForTests() to drop what is in memory,
 * and then read back, so that the answer comes from disk. Files that can't be read have to be
 * moved aside with a single notice. Changes that can't be saved have to stay in effect in memory
 * and reach the onUnsaved listener once. The state is static, so the fixture sets the environment
 * before each case and restores it afterwards.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "foundation/bounded_json.h"
#include "foundation/process_env.h"
#include "support/pipe_wait.h"
#include "support/test_support.h"

namespace corvel {
namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables point into the temporary folder, so a test never touches the settings of
        // the user who runs it. The environment has to be set before the reload, because the
        // file's path is derived from it.
        ProcessEnv::setForTests({"corvel"}, {{"HOME", dir.path().string()}, {"XDG_CONFIG_HOME", (dir / "config").string()}});
        Settings::reloadForTests();
    }
    void TearDown() override {
        // Listeners in these tests capture locals of the test body by reference. Those are gone by
        // now, so the listener is dropped before anything else can report to it.
        Settings::onUnsaved(nullptr);
        ProcessEnv::reset();
        Settings::reloadForTests();
    }
    test::TempDir dir;
};

TEST_F(SettingsTest, FileFollowsTheEnvironment) {
    EXPECT_EQ(Settings::file(), dir / "config" / "Corvel" / "settings.json");
    // Without XDG_CONFIG_HOME the folder falls back to .config under HOME. The path is worked out
    // anew on each call, with no reload in between.
    ProcessEnv::setForTests({"corvel"}, {{"HOME", dir.path().string()}});
    EXPECT_EQ(Settings::file(), dir / ".config" / "Corvel" / "settings.json");
}

TEST_F(SettingsTest, RoundTripKeepsTypes) {
    EXPECT_FALSE(Settings::value("sourceOrder"));
    EXPECT_TRUE(Settings::boolValue("sourceOn.appleTV", true));

    Settings::set("sourceOn.appleTV", false);
    Settings::set("sourceOrder", std::vector<std::string>{"tmdb", "itunes"});
    Settings::set("sliceSeconds", 0.5);
    Settings::set("language", "fr");
    Settings::reloadForTests();

    EXPECT_FALSE(Settings::boolValue("sourceOn.appleTV", true));
    EXPECT_EQ(Settings::stringList("sourceOrder"), (std::vector<std::string>{"tmdb", "itunes"}));
    EXPECT_EQ(Settings::number("sliceSeconds"), 0.5);
    EXPECT_EQ(Settings::string("language"), "fr");
    // A value of another type is not silently converted.
    EXPECT_FALSE(Settings::string("sourceOn.appleTV"));
    // The stored value is the string "fr", so the caller's default comes back. The default is true
    // here to tell it from a plain false.
    EXPECT_TRUE(Settings::boolValue("language", true));
    EXPECT_FALSE(Settings::stringList("language"));

    auto onDisk = nlohmann::json::parse(test::readFile(Settings::file()));
    EXPECT_TRUE(onDisk["sourceOn.appleTV"].is_boolean());
    EXPECT_TRUE(onDisk["sourceOrder"].is_array());
    EXPECT_TRUE(onDisk["sliceSeconds"].is_number());

    Settings::remove("language");
    Settings::reloadForTests();
    EXPECT_FALSE(Settings::string("language"));
    EXPECT_FALSE(Settings::boolValue("sourceOn.appleTV", true));
    // Only the file remains: no temporary file is left beside it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Settings::file().parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsTest, DamagedFileMeansDefaults) {
    std::filesystem::create_directories(Settings::file().parent_path());
    test::writeFile(Settings::file(), "{ not json");
    EXPECT_TRUE(Settings::boolValue("x", true));
    // A damaged file must not block later saves: this change writes a new, readable file in its
    // place.
    Settings::set("x", false);
    Settings::reloadForTests();
    EXPECT_FALSE(Settings::boolValue("x", true));
}

TEST_F(SettingsTest, AFileNestedTooDeepIsKeptAsideAndChangesStillSave) {
    namespace fs = std::filesystem;
    struct Case {
        // Nesting depth of the whole file. The outer object is one level, so levels - 1 arrays go
        // inside it: 64 means the object and 63 brackets.
        size_t levels;
        bool read;
    };
    // The limit lies between 64, which is still read, and 65, which is refused. The last two show
    // that much deeper files are refused in the same way.
    const Case cases[] = {{63, true}, {64, true}, {65, false}, {1000, false}, {150000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        fs::remove_all(Settings::file().parent_path());
        fs::create_directories(Settings::file().parent_path());
        // A value Corvel doesn't know, beside one it does, that takes the file `levels` deep.
        const std::string file =
            R"({"language": "fr", "other": )" + std::string(c.levels - 1, '[') + std::string(c.levels - 1, ']') + "}";
        test::writeFile(Settings::file(), file);
        Settings::reloadForTests();
        EXPECT_EQ(Settings::string("language"), c.read ? std::optional<std::string>("fr") : std::nullopt);
        // Taking the notice also clears it, so one round can't pass its notice on to the next.
        EXPECT_EQ(Settings::takeNotice().has_value(), !c.read);
        // A change copies what was read and writes it out.
        EXPECT_TRUE(Settings::set("x", false));
        Settings::reloadForTests();
        EXPECT_FALSE(Settings::boolValue("x", true));
        // A file that was read keeps a key Corvel doesn't know when another key is changed. After
        // a refused file the store starts empty, so "other" is gone from the new file.
        EXPECT_EQ(Settings::value("other").has_value(), c.read);
    }
}

TEST_F(SettingsTest, AnUnreadableFileIsKeptAsideAndSaidOnce) {
    namespace fs = std::filesystem;
    fs::create_directories(Settings::file().parent_path());
    // The comma before the closing brace makes this invalid JSON, though the values before it are
    // well formed. None of them may be used.
    const std::string damaged = R"({"outputFolder": "/films", "sourceOrder": ["tmdb"],})";
    test::writeFile(Settings::file(), damaged);
    EXPECT_FALSE(Settings::string("outputFolder"));
    const auto notice = Settings::takeNotice();
    ASSERT_TRUE(notice);
    const std::string start =
        "Corvel couldn't read its settings file, so every setting is back to its default. The old file was kept as ";
    ASSERT_EQ(notice->rfind(start, 0), 0u) << *notice;
    // The notice is the fixed start, the path and one closing character. Taking size -
    // start.size() - 1 characters leaves the path alone.
    const fs::path aside = notice->substr(start.size(), notice->size() - start.size() - 1);
    EXPECT_EQ(aside.parent_path(), Settings::file().parent_path());
    EXPECT_EQ(aside.filename().string().rfind("settings.json.unreadable-", 0), 0u);
    EXPECT_EQ(test::readFile(aside), damaged);
    EXPECT_EQ(Settings::takeNotice(), std::nullopt);

    Settings::set("x", false);
    // The new settings file is written under the usual name, so the copy kept aside has to stay
    // unchanged.
    EXPECT_EQ(test::readFile(aside), damaged);
    Settings::reloadForTests();
    EXPECT_FALSE(Settings::boolValue("x", true));
    EXPECT_EQ(Settings::takeNotice(), std::nullopt);
}

TEST_F(SettingsTest, AFileFarLargerThanTheBoundIsKeptAsideUnread) {
    namespace fs = std::filesystem;
    test::writeHole(Settings::file(), 4 * BoundedJson::maxBytes);
    const uint64_t bytesRead = test::bytesReadBy([] {
        // The reload and the first read both sit inside the measured call, so whichever of them
        // opens the file is counted.
        Settings::reloadForTests();
        EXPECT_FALSE(Settings::string("outputFolder"));
    });
    // Nothing of it is read: its size tells it is no settings file.
    EXPECT_LT(bytesRead, 1024 * 1024u);
    const auto notice = Settings::takeNotice();
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find("The old file was kept as "), std::string::npos) << *notice;
    EXPECT_FALSE(fs::exists(Settings::file()));
}

TEST_F(SettingsTest, APipeWhereTheFileShouldBeIsKeptAsideUnread) {
    namespace fs = std::filesystem;
    fs::create_directories(Settings::file().parent_path());
    // Opening a pipe for reading normally waits until someone opens it for writing. The read
    // therefore runs under a helper that notices such a wait, instead of hanging the whole test
    // run.
    ASSERT_EQ(::mkfifo(Settings::file().c_str(), 0600), 0);
    std::optional<std::string> notice;
    EXPECT_TRUE(test::endsWithoutWaitingOn(Settings::file(), [&notice] {
        EXPECT_TRUE(Settings::boolValue("x", true));
        notice = Settings::takeNotice();
    })) << "the read waited for someone to write into the pipe";
    ASSERT_TRUE(notice);
    const std::string start =
        "Corvel couldn't read its settings file, so every setting is back to its default. The old file was kept as ";
    ASSERT_EQ(notice->rfind(start, 0), 0u) << *notice;
    // What was kept is still a pipe, so it was renamed as it stood and not read and copied.
    EXPECT_TRUE(fs::is_fifo(notice->substr(start.size(), notice->size() - start.size() - 1)));
    EXPECT_FALSE(fs::exists(Settings::file()));
}

TEST_F(SettingsTest, WritesFromManyThreadsAllLand) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The 4 threads write 10 keys each, 40 different keys in all. If one thread saved a
            // copy taken before another's change, that other key would be missing after the
            // reload.
            for (int i = 0; i < 10; ++i) Settings::set("key" + std::to_string(t) + "." + std::to_string(i), i);
        });
    for (auto& th : threads) th.join();
    Settings::reloadForTests();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(Settings::number("key" + std::to_string(t) + "." + std::to_string(i)), i);
}

TEST_F(SettingsTest, EveryChangeRaisesTheChangeCount) {
    uint64_t seen = Settings::changeCount();
    // Tells whether the count rose since the last call and moves the mark forward, so each check
    // covers only the step just before it.
    auto changed = [&] {
        const uint64_t now = Settings::changeCount();
        const bool raised = now > seen;
        seen = now;
        return raised;
    };
    Settings::boolValue("fixForAppleTV", true);  // the first read of this file
    // The first read may raise the count by itself. The result is ignored and only the mark moves.
    changed();
    Settings::set("fixForAppleTV", false);
    EXPECT_TRUE(changed());
    Settings::boolValue("fixForAppleTV", true);
    EXPECT_FALSE(changed());
    Settings::remove("fixForAppleTV");
    EXPECT_TRUE(changed());
    Settings::remove("fixForAppleTV");  // nothing to remove
    EXPECT_FALSE(changed());
    ProcessEnv::setForTests({"corvel"}, {{"HOME", dir.path().string()}});
    Settings::boolValue("fixForAppleTV", true);  // another file
    // Dropping XDG_CONFIG_HOME makes Settings follow a different file, so a mere read has to raise
    // the count: values seen earlier may no longer hold.
    EXPECT_TRUE(changed());
}

TEST_F(SettingsTest, AValueThatCannotBeWrittenLastsForTheRunAndIsReportedOnce) {
    // A file where the folder should be: no write can succeed.
    std::filesystem::create_directories(dir / "config");
    test::writeFile(dir / "config" / "Corvel", "not a folder");
    ASSERT_FALSE(Settings::set("fixForAppleTV", false));
    // The change counts for this run although set() returned false. The default is true, so false
    // can only come from the value kept in memory.
    EXPECT_FALSE(Settings::boolValue("fixForAppleTV", true));

    std::vector<std::string> reports;
    // The failure before anyone listened is told at once, and only once.
    Settings::onUnsaved([&reports](const std::string& sentence) { reports.push_back(sentence); });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].starts_with("Corvel couldn't save its settings (cannot write ")) << reports[0];
    EXPECT_TRUE(reports[0].ends_with(": Not a directory); they last until Corvel quits")) << reports[0];

    EXPECT_FALSE(Settings::set("outputSameFolder", false));
    EXPECT_FALSE(Settings::remove("fixForAppleTV"));
    // The removal failed to reach the disk too, yet it holds in memory, and the default is back.
    EXPECT_TRUE(Settings::boolValue("fixForAppleTV", true));
    EXPECT_FALSE(Settings::boolValue("outputSameFolder", true));
    EXPECT_EQ(reports.size(), 1u);

    // Once the folder can be made again, the next change stores every value kept meanwhile.
    std::filesystem::remove(dir / "config" / "Corvel");
    // Only "language" is set here, but the save writes the whole store, so "outputSameFolder" from
    // the failed save lands in the file as well.
    EXPECT_TRUE(Settings::set("language", "fr"));
    Settings::reloadForTests();
    EXPECT_FALSE(Settings::boolValue("outputSameFolder", true));
    EXPECT_EQ(Settings::string("language"), "fr");
}

TEST_F(SettingsTest, APathIsStoredByteForByte) {
    // A folder of a share mounted with a Latin-1 character set.
    const std::string folder = "/media/Sorti\xE9";
    EXPECT_TRUE(Settings::setPath("outputFolder", folder));
    Settings::reloadForTests();
    // The byte E9 alone is not valid UTF-8, so the text form holds the replacement character EF BF
    // BD in its place. path() still returns the exact bytes, which string() can't.
    EXPECT_EQ(Settings::path("outputFolder"), folder);
    EXPECT_EQ(Settings::string("outputFolder"), "/media/Sorti\xEF\xBF\xBD");
    // A plain path has no byte form, and replaces the one before.
    EXPECT_TRUE(Settings::setPath("outputFolder", "/media/New"));
    Settings::reloadForTests();
    EXPECT_EQ(Settings::path("outputFolder"), "/media/New");
    // If the old byte form stayed, the file would hold two forms naming different folders.
    EXPECT_FALSE(Settings::value("outputFolderBytes"));
}

TEST_F(SettingsTest, AFailureWithAListenerIsToldOnTheSpot) {
    std::filesystem::create_directories(dir / "config");
    test::writeFile(dir / "config" / "Corvel", "not a folder");
    int reports = 0;
    Settings::onUnsaved([&reports](const std::string&) { ++reports; });
    EXPECT_FALSE(Settings::set("fixForAppleTV", false));
    EXPECT_EQ(reports, 1);
    // This save fails as well, but the listener has already been told, so the count stays at 1.
    EXPECT_FALSE(Settings::set("fixForAppleTV", true));
    EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace corvel
