// Kills a Matroska conversion with SIGKILL at named points (in a child program of its own) and
// checks what it leaves: the source unchanged, no .m4v in the output folder but the complete one,
// no media tool of the job still running, and nothing of the job after the next launch's clean-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "convert/job_helpers.h"
#include "foundation/child_process.h"
#include "foundation/converter_delivery.h"
#include "foundation/paths.h"
#include "foundation/sound_layout.h"
#include "foundation/uuid.h"
#include "foundation/work_area.h"
#include "tagging/ilst_editor.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Runs the child with `arguments` in this process's data and cache folders; answers how it ended.
int runChild(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"home=" + Paths::homeDir().string(), "data=" + Paths::dataHome().string(),
                                       "cache=" + Paths::cacheHome().string()});
    std::string output;
    ChildProcess child(CORVEL_CONVERT_CRASH_CHILD, arguments, [&](std::string_view bytes) { output.append(bytes); });
    const int status = child.wait();
    if (status != SIGKILL) ADD_FAILURE() << output;
    return status;
}

// One kill point of a job and what it leaves in the output folder.
struct KillPoint {
    std::string point;
    std::string leftover;  // the delivery's temporary file, by its ending; empty: none
    bool saved;
};

// Every job below is killed at each of these; the ones the two jobs share.
const std::vector<KillPoint> sharedPoints{
    {"claimed", "", false},
    {"linked", "", false},
    {"built", "", false},
    {"verified", "", false},
    {"copying", ".part.partial", false},
    {"comparing", ".part", false},
    {"delivered", "", true},
};

// Runs the job on `fixture` in a child killed at each point, with `extra` arguments for the child,
// and checks what is left: the source unchanged, no tool process 1 s later, no saved file but the
// complete one, the work folder for the next launch's clean-up, and after that clean-up nothing but
// the saved file in the output folder.
void killAtEachPoint(const std::string& fixture, const std::vector<KillPoint>& points,
                     const std::function<std::vector<std::string>(const KillPoint&)>& extra) {
    const test::TempDir dir;
    const fs::path source = test::scopedCopy(fixture, dir.path());
    const std::string original = test::readFile(source);
    const std::string name = source.stem().string() + ".m4v";
    fs::remove_all(Paths::workDir());
    for (const auto& c : points) {
        SCOPED_TRACE(c.point);
        const fs::path out = dir / ("out-" + c.point);
        std::vector<std::string> arguments{"file=" + source.string(), "out=" + out.string(), "point=" + c.point};
        const auto more = extra(c);
        arguments.insert(arguments.end(), more.begin(), more.end());
        runChild(arguments);

        EXPECT_TRUE(test::readFile(source) == original) << "the source changed";
        // The kernel ends the job's tools with it.
        EXPECT_TRUE(test::eventually([] { return test::processesUsing(Paths::workDir()).empty(); },
                                     std::chrono::milliseconds(1000)));
        for (const pid_t pid : test::processesUsing(Paths::workDir())) ::kill(pid, SIGKILL);

        const auto left = test::namesIn(out);
        std::vector<std::string> hidden;
        for (const auto& entry : left) {
            if (Converter::isTemporaryName(entry)) hidden.push_back(entry);
        }
        if (c.leftover.empty()) {
            EXPECT_THAT(hidden, testing::IsEmpty());
        } else {
            ASSERT_EQ(hidden.size(), 1u);
            EXPECT_TRUE(hidden[0].ends_with(c.leftover)) << hidden[0];
        }
        if (c.saved) {
            // Only the complete, compared file ever carries the name.
            ASSERT_THAT(left, testing::Contains(name));
            const fs::path saved = out / name;
            EXPECT_LE(measureInterleave(saved), 1.0);
            EXPECT_EQ(IlstEditor::currentIlst(saved),
                      std::vector<IlstEditor::Atom>{IlstEditor::text("\xC2\xA9nam", "The Film")});
            EXPECT_EQ(test::runCommand({"ffmpeg", "-v", "error", "-i", saved.string(), "-f", "null", "-"}).output, "");
        } else {
            EXPECT_THAT(left, testing::Not(testing::Contains(name)));
        }
        EXPECT_EQ(WorkArea::folders().size(), 1u);

        // The next launch's clean-up takes the work folder and what the delivery left.
        WorkArea::cleanUp(false);
        EXPECT_THAT(WorkArea::folders(), testing::IsEmpty());
        const std::vector<std::string> after = c.saved ? std::vector<std::string>{name} : std::vector<std::string>{};
        EXPECT_EQ(test::namesIn(out), after);
    }
}

TEST(ConvertCrashTest, AKilledConversionLeavesTheSourceAndNoUnfinishedFile) {
    // An ffmpeg that reads the source at its playing speed, so that a kill during the build finds it
    // running.
    const test::TempDir slow;
    test::writeScript(slow / "ffmpeg", "exec '" + ToolLocation::find("ffmpeg")->string() + "' -re \"$@\"\n");
    auto points = sharedPoints;
    points.insert(points.begin() + 2, {"building", "", false});
    killAtEachPoint("conversion_job.mkv", points, [&](const KillPoint& c) {
        return c.point == "building" ? std::vector<std::string>{"tools=" + slow.path().string()}
                                     : std::vector<std::string>{};
    });
}

TEST(ConvertCrashTest, AKilledRemuxLeavesTheSourceAndNoUnfinishedFile) {
    // The job reads the first progress figure of each batch of the tool's output; a quick remux
    // can say all it has to say in one batch whose first figure is 0. A figure said before the
    // real tool starts has the child killed while the tool runs, however busy the machine.
    const test::TempDir tools;
    test::writeScript(tools / "corvel-remux",
                      "echo 'Writing (50/100)' >&2\nexec '" CORVEL_BINARY_DIR "/bin/corvel-remux' \"$@\"\n");
    auto points = sharedPoints;
    points.insert(points.begin() + 2, {"remuxing", "", false});
    killAtEachPoint("mov_chapters.mov", points, [&](const KillPoint&) {
        return std::vector<std::string>{"kind=mov", "tools=" + tools.path().string()};
    });
}

// The clean-up removes only the delivery's own temporary names, directly inside the folder its note
// names, and only regular files.
TEST(ConvertCrashTest, TheCleanUpRemovesOnlyWhatTheDeliveryNoted) {
    const test::TempDir dir;
    fs::remove_all(Paths::workDir());
    const fs::path out = dir / "out";
    fs::create_directories(out / "sub");
    struct Case {
        std::string label;
        std::string name;     // as noted
        std::string present;  // the file in the output folder
        bool isLink;
        bool removed;
    };
    const std::vector<Case> cases{
        {"the copy's file", ".corvel-0A1B2C3D.part", ".corvel-0A1B2C3D.part.partial", false, true},
        {"the compared file", ".corvel-0A1B2C3D.part", ".corvel-0A1B2C3D.part", false, true},
        {"a user's file of another name", "conversion_job.m4v", "conversion_job.m4v", false, false},
        {"lower-case digits", ".corvel-0a1b2c3d.part", ".corvel-0a1b2c3d.part", false, false},
        {"a path out of the folder", "../.corvel-0A1B2C3D.part", ".corvel-0A1B2C3D.part", false, false},
        {"a link by that name", ".corvel-0A1B2C3D.part", ".corvel-0A1B2C3D.part", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A work folder whose job has ended: its lock is free.
        const fs::path work = Paths::workDir() / Uuid::make();
        fs::create_directories(work);
        test::writeFile(work / ".lock", "");
        WorkArea::noteDelivery(work, out, c.name);
        const fs::path present = out / c.present;
        if (c.isLink) {
            test::writeFile(dir / "target", "x");
            fs::create_symlink(dir / "target", present);
        } else {
            test::writeFile(present, "partial bytes");
        }
        WorkArea::cleanUp(false);
        EXPECT_FALSE(fs::exists(work));
        EXPECT_EQ(!fs::exists(fs::symlink_status(present)), c.removed);
        fs::remove(present);
    }

    // An output folder named with byte 0xE9 (a share mounted with a Latin-1 character set).
    const fs::path latin = dir / "Sorti\xE9";
    fs::create_directories(latin);
    const fs::path work = Paths::workDir() / Uuid::make();
    fs::create_directories(work);
    test::writeFile(work / ".lock", "");
    WorkArea::noteDelivery(work, latin, ".corvel-0A1B2C3D.part");
    test::writeFile(latin / ".corvel-0A1B2C3D.part.partial", "partial bytes");
    WorkArea::cleanUp(false);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(latin / ".corvel-0A1B2C3D.part.partial"));
}

}  // namespace
}  // namespace corvel
