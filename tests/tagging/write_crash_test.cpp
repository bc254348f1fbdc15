// Kills a details write with SIGKILL at each of its steps in turn, runs the launch recovery, and
// checks that the file is byte for byte either the original or the fully written result.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "foundation/child_process.h"
#include "foundation/paths.h"
#include "foundation/process_env.h"
#include "foundation/run_control.h"
#include "support/test_support.h"
#include "tagging/ilst_editor.h"
#include "tagging/tag_writer.h"
#include "tagging/write_journal.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

const std::string newTitle = "Written Before The Crash";

WriteRequest request(const fs::path& file) {
    return WriteRequest{file, WriteRequest::Details{{IlstEditor::text("\xC2\xA9nam", newTitle)}}, false, std::nullopt,
                        std::nullopt, {}};
}

std::optional<std::string> argument(const std::string& key) {
    for (const auto& arg : ProcessEnv::arguments())
        if (arg.rfind(key + "=", 0) == 0) return arg.substr(key.size() + 1);
    return std::nullopt;
}

// The write as the crash test's child process runs it: the parent names the file, the step to die
// at and its own data and cache folders, so the journal lands where the parent's recovery looks.
TEST(WriteCrashChild, Run) {
    auto file = argument("crash-file");
    if (!file) GTEST_SKIP() << "runs only as the crash test's child process";
    ProcessEnv::setForTests(ProcessEnv::arguments(), {{"HOME", *argument("crash-home")},
                                                      {"XDG_DATA_HOME", *argument("crash-data")},
                                                      {"XDG_CACHE_HOME", *argument("crash-cache")}});
    const std::string dieAt = argument("crash-step").value_or("");
    TagWriter::testHooks.openForWriting = [](const fs::path&) { return std::vector<std::string>{}; };
    TagWriter::testHooks.step = [dieAt](std::string_view step) {
        if (step == dieAt) ::kill(::getpid(), SIGKILL);
    };
    RunControl control;
    auto outcome = TagWriter().write(request(*file), control, {});
    EXPECT_EQ(outcome.status, WriteOutcome::Status::done) << outcome.message;
}

TEST(WriteCrashTest, EveryKillPointEndsAsOriginalOrResult) {
    test::TempDir dir;
    TagWriter::testHooks = {};
    TagWriter::testHooks.openForWriting = [](const fs::path&) { return std::vector<std::string>{}; };
    WriteJournal::remove();

    // The fully written result, made in this process on a copy of its own.
    fs::create_directories(dir / "reference");
    auto reference = test::scopedCopy("film.mp4", dir / "reference");
    const std::string original = test::readFile(reference);
    RunControl control;
    ASSERT_EQ(TagWriter().write(request(reference), control, {}).status, WriteOutcome::Status::done);
    const std::string result = test::readFile(reference);
    ASSERT_NE(result, original);

    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::vector<std::string> killPoints = {"staged",   "proven",  "restore-point", "verified", "critical",
                                                 "journal",  "applied", "compared",      "done"};
    int recovered = 0;
    for (const auto& point : killPoints) {
        SCOPED_TRACE(point);
        fs::remove(dir / "film.mp4");
        auto file = test::scopedCopy("film.mp4", dir.path());
        std::string output;
        ChildProcess child(self,
                           {"--gtest_filter=WriteCrashChild.Run", "crash-file=" + file.string(), "crash-step=" + point,
                            "crash-home=" + Paths::homeDir().string(), "crash-data=" + Paths::dataHome().string(),
                            "crash-cache=" + Paths::cacheHome().string()},
                           [&](std::string_view bytes) { output.append(bytes); });
        EXPECT_EQ(child.wait(), SIGKILL) << output;

        if (TagWriter::recoverInterruptedWrite()) ++recovered;
        EXPECT_FALSE(WriteJournal::pending());
        const std::string now = test::readFile(file);
        EXPECT_TRUE(now == original || now == result) << "neither the original nor the result";
        // Up to the journal the file is untouched; from the journal on it is the result.
        bool journaled = point == "journal" || point == "applied" || point == "compared" || point == "done";
        EXPECT_EQ(now == result, journaled);
    }
    // The journal was left behind exactly when the process died between writing and removing it.
    EXPECT_EQ(recovered, 2);
}

}  // namespace
}  // namespace corvel
