/*
 * Checks where external tools are looked for and how each one found is noted. A lookup takes a
 * custom location if given one, else the helpers folder and then the folders of PATH in order, and
 * a find is written once per path to a log file and to the system log. The fixture swaps the
 * environment, the helpers folder and the system log for its own before each test and puts them
 * back afterwards, since all of these are shared by the whole process.
 */
#include "foundation/tool_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/paths.h"
#include "foundation/process_env.h"
#include "foundation/tool_log.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// A newline at the end of the file adds no empty last line, so the size is the number of lines
// written.
std::vector<std::string> linesOf(const fs::path& path) {
    std::vector<std::string> lines;
    std::string text = test::readFile(path), line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void makeTool(const fs::path& path, mode_t mode) {
    fs::create_directories(path.parent_path());
    // The mode is set after writing by chmod, which the umask does not affect, so tests get
    // exactly the bits they ask for.
    test::writeFile(path, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), mode);
}

// Each test gets its own home, a fake helpers folder, a fresh set of noted paths and a captured
// system log.
class ToolLocationTest : public testing::Test {
protected:
    // Starts with an empty PATH, so a tool installed on the machine cannot slip into a result.
    void SetUp() override { usePath(""); }
    // Tests call this again once their folders exist. That also forgets the paths noted so far,
    // but leaves the lines already in systemLog.
    void usePath(const std::string& searchPath) {
        ProcessEnv::setForTests({"corvel"}, {{"HOME", (home / "home").string()}, {"PATH", searchPath}});
        ToolLocation::setHelpersDirForTests(home / "bin");
        ToolLog::resetForTests();
        ToolLog::setSystemLogForTests([this](const std::string& line) { systemLog.push_back(line); });
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture, so it has to be taken out before the fixture
        // is destroyed.
        ToolLog::setSystemLogForTests({});
        ToolLog::resetForTests();
        ToolLocation::setHelpersDirForTests(std::nullopt);
        ProcessEnv::reset();
    }
    test::TempDir home;
    std::vector<std::string> systemLog;
};

TEST_F(ToolLocationTest, NoteOnceWritesOneLinePerPath) {
    // The logs folder is not there until the first note makes it.
    EXPECT_FALSE(fs::exists(Paths::logsDir()));
    ToolLog::noteOnce("/opt/tools/corvel-remux");
    auto lines = linesOf(ToolLog::file());
    ASSERT_EQ(lines.size(), 1u);
    // "2026-01-31T18:04:05Z  runs /opt/tools/corvel-remux"
    EXPECT_EQ(lines[0].size(), 20 + 7 + std::string("/opt/tools/corvel-remux").size());
    EXPECT_EQ(lines[0][10], 'T');
    EXPECT_EQ(lines[0].substr(19), "Z  runs /opt/tools/corvel-remux");

    ToolLog::noteOnce("/opt/tools/corvel-remux");
    ToolLog::noteOnce("/opt/tools/CORVEL-REMUX");  // letter case makes another tool
    lines = linesOf(ToolLog::file());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(19), "Z  runs /opt/tools/CORVEL-REMUX");
    EXPECT_EQ(systemLog, (std::vector<std::string>{"Corvel media tool: /opt/tools/corvel-remux",
                                                   "Corvel media tool: /opt/tools/CORVEL-REMUX"}));
}

TEST_F(ToolLocationTest, ToolsBesideTheExecutableComeBeforePath) {
    makeTool(home / "bin/corvel-remux", 0755);
    makeTool(home / "path1/corvel-remux", 0755);
    usePath((home / "path1").string());
    // An empty custom location means none was given. Both calls find the same file, hence the
    // single log line.
    EXPECT_EQ(MP4BoxLocator::find(""), home / "bin/corvel-remux");
    EXPECT_EQ(MP4BoxLocator::find(), home / "bin/corvel-remux");
    EXPECT_EQ(linesOf(ToolLog::file()).size(), 1u);
    EXPECT_EQ(systemLog.size(), 1u);
}

TEST_F(ToolLocationTest, PathIsSearchedInOrderForExecutableFilesOnly) {
    makeTool(home / "bin/corvel-remux", 0644);  // not executable: passed over
    makeTool(home / "p1/corvel-remux", 0644);
    fs::create_directories(home / "p2/corvel-remux");  // a folder, not a file
    makeTool(home / "p3/corvel-remux", 0755);
    makeTool(home / "p4/corvel-remux", 0755);
    // Two empty entries and a relative one come first and must not stop the search. p1 fails for
    // its mode; p2 is a folder, which has execute bits too, so the mode alone is not enough. p3
    // then wins over p4 by order.
    usePath("::relative:" + (home / "p1").string() + ":" + (home / "p2").string() + ":" + (home / "p3").string() +
            ":" + (home / "p4").string());
    EXPECT_EQ(MP4BoxLocator::find(), home / "p3/corvel-remux");
}

TEST_F(ToolLocationTest, NothingFoundLogsNothing) {
    makeTool(home / "bin/corvel-remux", 0644);
    EXPECT_EQ(MP4BoxLocator::find(), std::nullopt);
    EXPECT_EQ(ToolLocation::ffmpeg(), std::nullopt);
    EXPECT_FALSE(fs::exists(ToolLog::file()));
    EXPECT_TRUE(systemLog.empty());
}

TEST_F(ToolLocationTest, FfmpegIsFoundOnItsOwnNotBesideCorvelRemux) {
    makeTool(home / "remux/corvel-remux", 0755);
    makeTool(home / "ff/ffmpeg", 0755);
    usePath((home / "remux").string() + ":" + (home / "ff").string());
    EXPECT_EQ(MP4BoxLocator::find(), home / "remux/corvel-remux");
    EXPECT_EQ(ToolLocation::ffmpeg(), home / "ff/ffmpeg");
    // Two different paths were found, so each has a line of its own.
    EXPECT_EQ(systemLog.size(), 2u);
}

TEST_F(ToolLocationTest, ACustomLocationIsTakenOnlyWhenExecutable) {
    makeTool(home / "custom/remux", 0755);
    makeTool(home / "custom/plain", 0644);
    EXPECT_EQ(MP4BoxLocator::find((home / "custom/remux").string()), home / "custom/remux");
    // A custom file that cannot be executed gives no result; here PATH is empty and the helpers
    // folder holds no tool.
    EXPECT_EQ(MP4BoxLocator::find((home / "custom/plain").string()), std::nullopt);
}

}  // namespace
}  // namespace corvel
