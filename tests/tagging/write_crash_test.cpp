// Kills a details write with SIGKILL at each of its steps in turn (in a child program of its own),
// runs the launch recovery, and checks that the file is byte for byte either the original or the
// fully written result.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>

#include "foundation/child_process.h"
#include "foundation/file_ops.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "foundation/uuid.h"
#include "foundation/work_area.h"
#include "support/test_support.h"
#include "tagging/ilst_editor.h"
#include "tagging/restore_points.h"
#include "tagging/tag_writer.h"
#include "tagging/write_journal.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

const std::string newTitle = "Written Before The Crash";

// `rebuild`: the file is flat.mp4 and "Fix for Apple TV" is on, so the job rebuilds it and writes
// the whole file; otherwise the details go into the file in place.
WriteRequest request(const fs::path& file, bool rebuild) {
    return WriteRequest{file,         WriteRequest::Details{{IlstEditor::text("\xC2\xA9nam", newTitle)}},
                        rebuild,      std::nullopt,
                        std::nullopt, {}};
}

TagWriter::TestHooks testTools() {
    TagWriter::TestHooks hooks;
    hooks.openForWriting = [](const fs::path&) { return std::vector<std::string>{}; };
    hooks.remuxTool = [] { return std::optional<fs::path>(CORVEL_BINARY_DIR "/bin/corvel-remux"); };
    return hooks;
}

// Runs the crash test's child program in `mode` with `arguments`, in this process's data and cache
// folders, and answers how it ended.
int runChild(const std::string& mode, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {mode, "home=" + Paths::homeDir().string(),
                                         "data=" + Paths::dataHome().string(), "cache=" + Paths::cacheHome().string()});
    std::string output;
    ChildProcess child(CORVEL_WRITE_CRASH_CHILD, arguments, [&](std::string_view bytes) { output.append(bytes); });
    int status = child.wait();
    if (status != SIGKILL) ADD_FAILURE() << output;
    return status;
}

TEST(WriteCrashTest, EveryKillPointEndsAsOriginalOrResult) {
    struct Case {
        std::string fixture;
        bool rebuild;
        std::vector<std::string> killPoints;
        std::set<std::string> journaled;  // points from which on the file ends up as the result
    };
    const std::vector<Case> cases = {
        {"film.mp4",
         false,
         {"staged", "proven", "restore-point-built", "restore-point", "verified", "critical", "journal",
          "region-written", "applied", "compared", "done"},
         {"journal", "region-written", "applied", "compared", "done"}},
        // A rebuild is costly: its steps before the journal are the in-place write's own.
        {"flat.mp4",
         true,
         {"remuxed", "verified", "journal", "overwritten", "compared", "done"},
         {"journal", "overwritten", "compared", "done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        test::TempDir dir;
        WriteJournal::remove();

        // The fully written result, made in this process on a copy of its own.
        fs::create_directories(dir / "reference");
        auto reference = test::scopedCopy(c.fixture, dir / "reference");
        const std::string original = test::readFile(reference);
        const auto originalItems = IlstEditor::currentIlst(reference);
        RunControl control;
        auto outcome = TagWriter(testTools()).write(request(reference, c.rebuild), control, {});
        ASSERT_EQ(outcome.status, WriteOutcome::Status::done) << outcome.message;
        ASSERT_EQ(outcome.rebuilt, c.rebuild);
        const std::string result = test::readFile(reference);
        ASSERT_NE(result, original);

        int recovered = 0;
        for (const auto& point : c.killPoints) {
            SCOPED_TRACE(point);
            fs::remove(dir / c.fixture);
            auto file = test::scopedCopy(c.fixture, dir.path());
            std::vector<std::string> arguments = {"file=" + file.string(), "step=" + point, "title=" + newTitle};
            if (c.rebuild) arguments.push_back("rebuild=1");
            runChild("run", arguments);

            if (TagWriter::recoverInterruptedWrite()) ++recovered;
            EXPECT_FALSE(WriteJournal::pending());
            const std::string now = test::readFile(file);
            EXPECT_TRUE(now == original || now == result) << "neither the original nor the result";
            // Up to the journal the file is untouched; from the journal on it is the result.
            EXPECT_EQ(now == result, c.journaled.count(point) == 1);
            // A restore point is whole or absent.
            if (point == "restore-point-built") {
                EXPECT_FALSE(fs::exists(RestorePoints::folder(file)));
            }
        }
        // The writes after a save cut short made a whole point and cleared what that save left.
        EXPECT_EQ(RestorePoints::originalAtoms(dir / c.fixture, IlstEditor::currentIlst(dir / c.fixture)),
                  originalItems);
        for (const auto& entry : fs::directory_iterator(RestorePoints::root()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        // The journal was left behind exactly when the process died between writing and removing it.
        EXPECT_EQ(recovered, std::count_if(c.journaled.begin(), c.journaled.end(), [](const std::string& point) {
                      return point != "compared" && point != "done";
                  }));
        // The killed writes never released their work folders; the launch clean-up's job, not this test's.
        fs::remove_all(Paths::workDir());
    }
}

// A copy or a new file killed while it is saved leaves a temporary in the user's folder, which the
// launch clean-up removes, and nothing else there.
TEST(WriteCrashTest, ACopyOrNewFileKilledWhileSavedIsClearedAtTheNextLaunch) {
    struct Case {
        std::string what;
        std::vector<std::string> arguments;
        std::string text;
    };
    test::TempDir dir;
    const fs::path folder = dir / "saved";
    const std::vector<Case> cases = {
        {"a copy", {"copyTo=" + folder.string()}, "Saving a copy"},
        {"a new file without a track", {"outputDir=" + folder.string(), "drop=3"}, "Checking the new file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteJournal::remove();
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::remove(dir / "film.mp4");
        auto file = test::scopedCopy("film.mp4", dir.path());
        const std::string original = test::readFile(file);
        std::vector<std::string> arguments = {"file=" + file.string(), "text=" + c.text, "title=" + newTitle};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        runChild("run", arguments);
        ASSERT_FALSE(fs::is_empty(folder)) << "killed before the save began";
        WorkArea::cleanUp(false);
        EXPECT_TRUE(fs::is_empty(folder)) << fs::directory_iterator(folder)->path();
        EXPECT_EQ(test::readFile(file), original);
        EXPECT_TRUE(WorkArea::folders().empty());
    }
}

TEST(WriteCrashTest, AWholeFileOverwriteKilledHalfWayIsFinishedAtTheNextLaunch) {
    test::TempDir dir;
    WriteJournal::remove();
    // The kill comes after the first of two blocks, so it leaves a file that is neither.
    const std::string newBytes(FileOps::blockSize + 4096, 'n');
    const std::string oldBytes(FileOps::blockSize + 8192, 'o');
    struct Case {
        std::optional<std::string> kind;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "A previous write to film.mp4 was interrupted. It has been finished and checked byte for byte."},
        {"original",
         "A previous write to film.mp4 was interrupted. Its original was put back and checked byte for byte."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.value_or("rebuilt"));
        const fs::path work = Paths::workDir() / Uuid::make();
        fs::create_directories(work);
        // The copy going in, and the job's other copy, whose bytes the film holds before it.
        const fs::path temp = work / (c.kind ? "film.mp4" : "film.rebuilt.mp4");
        const fs::path other = work / (c.kind ? "film.rebuilt.mp4" : "film.mp4");
        const fs::path file = dir / "film.mp4";
        test::writeFile(temp, newBytes);
        test::writeFile(other, oldBytes);
        test::writeFile(file, oldBytes);
        std::vector<std::string> arguments = {"file=" + file.string(), "temp=" + temp.string(),
                                              "other=" + other.string()};
        if (c.kind) arguments.push_back("kind=" + *c.kind);
        ASSERT_EQ(runChild("overwrite", arguments), SIGKILL);
        const std::string halfWay = test::readFile(file);
        ASSERT_TRUE(halfWay != oldBytes && halfWay != newBytes) << "the kill came before or after the overwrite";
        ASSERT_TRUE(WriteJournal::pending());

        EXPECT_EQ(TagWriter::recoverInterruptedWrite(), c.sentence);
        EXPECT_TRUE(test::readFile(file) == newBytes) << "not the verified copy's bytes";
        EXPECT_FALSE(WriteJournal::pending());
        EXPECT_FALSE(fs::exists(work));
        EXPECT_FALSE(TagWriter::recoverInterruptedWrite()) << "nothing left to do at the launch after";
    }
}

}  // namespace
}  // namespace corvel
