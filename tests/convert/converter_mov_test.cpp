// The MOV remux job on ffmpeg-made .mov files with the real corvel-remux: what it accepts and saves,
// what it refuses before any folder exists, its space checks, and a remux tool that fails, writes
// nothing, lays the sound out badly or is cancelled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "convert/converter.h"
#include "convert/job_helpers.h"
#include "convert/mov_names.h"
#include "foundation/mp4_box.h"
#include "foundation/mp4_summary.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "foundation/work_area.h"
#include "support/small_volume.h"
#include "tagging/ilst_editor.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Status = WriteOutcome::Status;
using testing::StartsWith;

const std::vector<IlstEditor::Atom> atoms{IlstEditor::text("\xC2\xA9nam", "The Movie"),
                                          IlstEditor::integer("stik", 9, 1)};
const fs::path realRemux = CORVEL_BINARY_DIR "/bin/corvel-remux";

// The lines of ffmpeg's frame digests of a file's picture and sound, without its comment lines.
std::vector<std::string> frameDigests(const fs::path& file) {
    // Stream copy makes ffmpeg digest the stored packets without decoding them, so equal lines
    // mean the same compressed samples. The lines also carry timestamps and sizes, so a shift in
    // timing shows up too. The two maps leave chapter text and data tracks out.
    const auto ran = test::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v", "-map", "0:a", "-c",
                                       "copy", "-f", "framemd5", "-"});
    std::vector<std::string> lines;
    std::istringstream in(ran.output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

nlohmann::json probe(const fs::path& file) {
    const auto ran =
        test::runCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_tag_string,duration",
                          "-show_chapters", "-of", "json", file.string()});
    // With exceptions turned off, output that isn't JSON comes back as a discarded value instead
    // of throwing here.
    return nlohmann::json::parse(ran.output, nullptr, false);
}

// Each test gets its own source folder, tool folder and output path. The job looks for
// corvel-remux in the tool folder, so a test changes the tool by swapping one directory entry.
class MOVJobTest : public testing::Test {
protected:
    test::TempDir dir;
    test::ResetSeams seams;
    test::TempDir tools;
    // Declared after dir because its initializer reads it. run() looks at this field on each call,
    // so a test can send a job elsewhere by assigning it.
    fs::path out = dir / "out";
    // Names of the steps the job reported, in order, filled by the hook set in SetUp. run() clears
    // it first, so it describes the latest job alone.
    std::vector<std::string> steps;

    void SetUp() override {
        // Work folders left by an earlier run would make the checks for an empty
        // WorkArea::folders() fail.
        fs::remove_all(Paths::workDir());
        fs::create_symlink(realRemux, tools / "corvel-remux");
        ToolLocation::setHelpersDirForTests(tools.path());
        Converter::testHooks.step = [this](std::string_view step) { steps.emplace_back(step); };
    }

    // A fake remux tool in place of the real one; an empty body puts the real one back.
    void fakeRemux(const std::string& body) {
        // The entry has to go first: creating a symlink over an existing name fails, and writing a
        // script through the old link would land in the real tool's binary.
        fs::remove(tools / "corvel-remux");
        if (body.empty()) {
            fs::create_symlink(realRemux, tools / "corvel-remux");
        } else {
            test::writeScript(tools / "corvel-remux", body);
        }
    }

    // Runs one job to its end on the calling thread. A test that wants to cancel must therefore do
    // so through control from another thread.
    WriteOutcome run(const fs::path& source, RunControl& control) {
        steps.clear();
        return Converter::runMOV(ConvertRequest{source, std::nullopt, atoms, out}, control, {});
    }
    WriteOutcome run(const fs::path& source) {
        RunControl control;
        return run(source, control);
    }
};

TEST_F(MOVJobTest, AnOutputFolderThatCantBeWrittenIsRefusedBeforeTheRemux) {
    const test::SmallVolume volume;
    if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs was refused";
    // The folder has to be made while the volume is still writable, so that the refusal is about
    // writing to it and not about a missing folder.
    fs::create_directories(volume.path() / "Movies");
    ASSERT_TRUE(volume.makeReadOnly());
    const fs::path source = test::scopedCopy("mov_chapters.mov", dir.path());
    steps.clear();
    RunControl control;
    const auto outcome =
        Converter::runMOV(ConvertRequest{source, std::nullopt, atoms, volume.path() / "Movies"}, control, {});
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "the output folder " + (volume.path() / "Movies").string() +
                                   " can't be written (Read-only file system); nothing was converted");
    // The job reports "linked" once it has started on its work folder, so the step's absence shows
    // the refusal came earlier.
    EXPECT_THAT(steps, testing::Not(testing::Contains("linked")));
    EXPECT_THAT(WorkArea::folders(), testing::IsEmpty());
}

TEST_F(MOVJobTest, AcceptedFilesAreSavedWithEveryTrackAndRefusedOnesNeverGetAFolder) {
    const std::string timecode = "this .mov has extra tracks (timecode or similar); they can't be carried over yet";
    const std::string prores =
        "the picture is apco, not H.264 or HEVC: Apple TV can't play it, and Corvel never re-encodes video";
    const std::string pcm = "the sound is uncompressed PCM: only AAC, AC3 and E-AC3 are copied from a .mov";
    struct Case {
        std::string fixture;
        Status status;
        std::string message;
        std::vector<std::string> handlers;  // of the saved file, in order
    };
    const std::vector<Case> cases{
        {"mov_chapters.mov",
         Status::done,
         "New file mov_chapters.m4v \xC2\xB7 every sample checked against the .mov",
         {"vide", "soun", "text"}},
        {"mov_eac3.mov",
         Status::done,
         "New file mov_eac3.m4v \xC2\xB7 every sample checked against the .mov",
         {"vide", "soun"}},
        {"timecode.mov", Status::skipped, timecode, {}},
        {"mov_prores.mov", Status::skipped, prores, {}},
        {"mov_pcm.mov", Status::skipped, pcm, {}},
        {"mov_pcm_first.mov", Status::skipped, pcm, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const fs::path source = test::scopedCopy(c.fixture, dir.path());
        // The bytes are kept for comparison after the job. The comparison below goes through
        // EXPECT_TRUE so that a mismatch doesn't print two whole movies.
        const std::string original = test::readFile(source);
        const auto outcome = run(source);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.size, fs::file_size(source));
        EXPECT_FALSE(outcome.rebuilt);
        EXPECT_TRUE(test::readFile(source) == original) << "the source changed";
        EXPECT_THAT(WorkArea::folders(), testing::IsEmpty());
        // Refused and saved files alike must end with this step.
        EXPECT_EQ(steps.back(), "released");
        if (c.status != Status::done) {
            EXPECT_THAT(steps, testing::Not(testing::Contains("claimed")));
            EXPECT_FALSE(outcome.before || outcome.after || outcome.output);
            EXPECT_THAT(outcome.changes, testing::IsEmpty());
            continue;
        }
        const fs::path saved = out / (source.stem().string() + ".m4v");
        // An assertion that stops the test, since everything below opens this file. For
        // mov_chapters.mov the path is mov_chapters.m4v in the output folder.
        ASSERT_EQ(outcome.output, saved);
        EXPECT_EQ(outcome.changes, std::vector<std::string>{"converted to " + saved.filename().string()});
        ASSERT_TRUE(outcome.before && outcome.after);
        EXPECT_LE(*outcome.after, 1.0);
        // An MP4 file opens with a box: four bytes of size, then the type ftyp, then the major
        // brand. Skipping the size leaves these eight characters, the brand padded with a space.
        EXPECT_EQ(test::readFile(saved).substr(4, 8), "ftypM4V ");
        EXPECT_EQ(IlstEditor::currentIlst(saved), atoms);

        // Track by track the .mov's headers: kinds, dates and languages, these as ISO 639-2 codes
        // where the .mov has a Macintosh code.
        const auto before = parseSummary(loadMoov(source), source, true);
        const auto after = parseSummary(loadMoov(saved), saved, true);
        std::vector<std::string> handlers;
        for (const auto& t : after.tracks) handlers.push_back(t.handler);
        EXPECT_EQ(handlers, c.handlers);
        // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
        ASSERT_EQ(before.tracks.size(), after.tracks.size());
        for (size_t i = 0; i < before.tracks.size(); ++i) {
            const auto& a = before.tracks[i];
            const auto& b = after.tracks[i];
            EXPECT_EQ(std::tie(a.tkhdCreated, a.tkhdModified, a.mdhdCreated, a.mdhdModified),
                      std::tie(b.tkhdCreated, b.tkhdModified, b.mdhdCreated, b.mdhdModified))
                << "track " << i;
            // A packed ISO code holds three letters of five bits, each from 1 up, so it is never
            // below 0x400: eng is 5, 14, 7, or 0x15C7. Smaller values are Macintosh codes, and
            // 0x7FFF is QuickTime's mark for an unspecified language.
            const bool macCode = a.langRaw < 0x400 || a.langRaw == 0x7FFF;
            EXPECT_EQ(b.language, macCode ? MovNames::isoLanguage(static_cast<uint16_t>(a.langRaw)) : a.language)
                << "track " << i;
        }
        // Handler names read as plain text, without QuickTime's length byte in front.
        auto handlerNames = [](const fs::path& file) {
            std::vector<std::string> names;
            for (const auto& stream : test::probeStreams(file))
                names.push_back(stream.value("tags", nlohmann::json::object()).value("handler_name", ""));
            return names;
        };
        const auto names = handlerNames(saved);
        EXPECT_EQ(names, handlerNames(source));
        for (const std::string& name : names) {
            EXPECT_FALSE(name.empty());
            // A length byte in front of a short name is a control character: 12 for a name of 12
            // letters. The cast matters where char is signed, since bytes of UTF-8 text would
            // otherwise be negative and fail.
            EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char ch) {
                return static_cast<unsigned char>(ch) >= 0x20;
            })) << name;
        }
        // Outside programs read the same streams, lengths and chapters, and the same frames.
        const auto probedSource = probe(source);
        const auto probedSaved = probe(saved);
        EXPECT_EQ(probedSaved["streams"], probedSource["streams"]);
        // Only the number of chapters is compared here; a title is checked after the loop.
        EXPECT_EQ(probedSaved["chapters"].size(), probedSource["chapters"].size());
        // The null output makes ffmpeg decode the picture and sound and throw the result away,
        // which goes further than the packet digests below.
        EXPECT_EQ(test::runCommand({"ffmpeg", "-v", "error", "-i", saved.string(), "-f", "null", "-"}).output, "");
        const auto digests = frameDigests(source);
        // Without this, two ffmpeg runs that both printed nothing would compare as equal and pass.
        EXPECT_FALSE(digests.empty());
        EXPECT_EQ(frameDigests(saved), digests);
    }
    const auto chapters = probe(out / "mov_chapters.m4v")["chapters"];
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[1]["tags"].value("title", ""), "Ending");
}

TEST_F(MOVJobTest, SpaceIsCheckedOnBothVolumesWithTruncatedProducts) {
    EXPECT_EQ(Converter::scaledSize(1'000'000, 1.15), 1'150'000);
    EXPECT_EQ(Converter::scaledSize(1'000'000, 1.1), 1'100'000);
    // These two show the truncation: the exact products are 141,975,307.35 and 135,802,467.9, and
    // rounding would turn the second into 135,802,468.
    EXPECT_EQ(Converter::scaledSize(123'456'789, 1.15), 141'975'307);
    EXPECT_EQ(Converter::scaledSize(123'456'789, 1.1), 135'802'467);

    const fs::path source = test::scopedCopy("mov_chapters.mov", dir.path());
    const uint64_t size = fs::file_size(source);
    const int64_t work = Converter::scaledSize(size, 1.15);
    const int64_t output = Converter::scaledSize(size, 1.1);
    struct Case {
        int64_t workFree;
        int64_t outputFree;
        Status status;
        std::string message;
    };
    // The first two rows are one byte short on one volume and sufficient on the other, so each
    // message belongs to a single check. The last row has exactly the needed space on both, which
    // must be accepted.
    const std::vector<Case> cases{
        {work - 1, output, Status::stopped, "Not enough free space on the internal disk for the temporary files."},
        {work, output - 1, Status::stopped, "Not enough free space in the output folder."},
        {work, output, Status::done, "New file mov_chapters.m4v \xC2\xB7 every sample checked against the .mov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Clears the previous round's output so that the check for an empty folder speaks of this
        // round only.
        fs::remove_all(out);
        // The flag tells the two questions apart: true is answered with the work volume's space,
        // false with the output's. The lambda refers to this round's c and is replaced in the next
        // round before the job runs.
        Converter::testHooks.freeSpace = [&](const fs::path&, bool important) {
            return important ? c.workFree : c.outputFree;
        };
        const auto outcome = run(source);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.message, c.message);
        if (c.status == Status::stopped) {
            EXPECT_THAT(test::namesIn(out), testing::IsEmpty());
        }
        EXPECT_THAT(WorkArea::folders(), testing::IsEmpty());
    }
}

TEST_F(MOVJobTest, ARemuxThatFailsOrMisbehavesSavesNothing) {
    const fs::path source = test::scopedCopy("mov_chapters.mov", dir.path());
    const std::string original = test::readFile(source);
    // Made beforehand: the same MOV with its sound stored in 5 s stretches.
    const fs::path flat = dir / "flat.mp4";
    fs::create_directories(dir / "tmp");
    // Takes tracks 1 to 3 of the source and interleaves them in stretches of 5000 ms. The "bad
    // layout" fake hands this file over as its own result, so the samples are real and only their
    // placement is wrong.
    const auto made =
        test::runCommand({realRemux.string(), "-tmp", (dir / "tmp").string(), "-add", source.string() + "#1", "-add",
                          source.string() + "#2", "-add", source.string() + "#3", "-inter", "5000", "-moovpad", "8192",
                          "-new", flat.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    struct Case {
        std::string label;
        std::string remux;  // the fake's body; empty: the real tool
        std::function<void()> afterVerifying;
        std::string message;
        bool measured;  // before and after are set
    };
    // In the fake's script "${@: -1}" is bash for the last argument, which is where the job names
    // its output file. The space before -1 is needed; without it bash reads a default value
    // instead.
    const std::vector<Case> cases{
        {"no output", "exit 0\n", {}, "corvel-remux produced no output", false},
        {"a failing exit",
         "echo 'broken input' >&2\nexit 3\n",
         {},
         "corvel-remux failed (exit 3): broken input",
         false},
        {"a bad layout",
         "cp '" + flat.string() + "' \"${@: -1}\"\n",
         {},
         "verification failed: rebuilt file still measures ",
         false},
        {"the source touched before the save", "",
         [&] { fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5)); },
         "the original changed while it was being converted; nothing was saved", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(out);
        fakeRemux(c.remux);
        // Replaces the hook from SetUp, so steps stays empty in this test. The second condition is
        // needed because calling an empty std::function throws.
        Converter::testHooks.step = [&](std::string_view step) {
            if (step == "verified" && c.afterVerifying) c.afterVerifying();
        };
        const auto outcome = run(source);
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_THAT(outcome.message, StartsWith(c.message));
        // Only the last case gets through verification, so only there are the two measurements
        // present despite the failure.
        EXPECT_EQ(outcome.before.has_value(), c.measured);
        EXPECT_EQ(outcome.after.has_value(), c.measured);
        EXPECT_FALSE(outcome.output);
        EXPECT_THAT(test::namesIn(out), testing::IsEmpty());
        EXPECT_THAT(WorkArea::folders(), testing::IsEmpty());
        // Holds for the touched source too, as that case moves the modification time by 5 s and
        // leaves the bytes alone.
        EXPECT_TRUE(test::readFile(source) == original);
    }
}

TEST_F(MOVJobTest, RefusalsOfTheToolAndTheOutputFolder) {
    const fs::path source = test::scopedCopy("mov_chapters.mov", dir.path());
    {
        fs::remove(tools / "corvel-remux");
        // PATH is narrowed to the now empty tool folder, so that a corvel-remux installed
        // elsewhere on the machine can't be found instead.
        test::JobEnvironment environment(test::EnvironmentChanges{{"PATH", tools.path().string()}});
        const auto outcome = run(source);
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_EQ(outcome.message, "the media tool (corvel-remux) is missing from this copy of Corvel");
        fs::create_symlink(realRemux, tools / "corvel-remux");
    }
    {
        test::JobEnvironment environment(test::EnvironmentChanges{{"CORVEL_NO_KEYCHAIN", "1"}});
        // This folder is never created: the refusal has to come without it on disk, and the job
        // must not make it either.
        const fs::path library = dir / "Media Library" / "Films";
        out = library;
        const auto outcome = run(source);
        out = dir / "out";
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_THAT(outcome.message, StartsWith("This file is in your Media Library"));
        EXPECT_FALSE(fs::exists(library));
    }
    EXPECT_THAT(WorkArea::folders(), testing::IsEmpty());
}

TEST_F(MOVJobTest, CancellingTheRemuxRemovesTheWorkFolder) {
    const fs::path source = test::scopedCopy("mov_chapters.mov", dir.path());
    // The shell writes its process id before it sleeps, so the file's appearance means the tool is
    // running. The sleep is long enough for the cancel to arrive in the middle of it.
    fakeRemux("echo $$ > '" + (dir / "pid").string() + "'\nsleep 30\n");
    RunControl control;
    std::thread canceller([&] {
        test::waitForPid(dir / "pid");
        control.cancel();
    });
    const auto outcome = run(source, control);
    // The thread uses control by reference and must be joined before either goes out of scope;
    // destroying a joinable std::thread ends the program.
    canceller.join();
    EXPECT_EQ(outcome.status, Status::cancelled);
    EXPECT_EQ(outcome.message, "cancelled; the original was not touched");
    EXPECT_THAT(WorkArea::folders(), testing::IsEmpty());
    // The fake's sleep is a process of its own, so stopping the shell alone could leave it behind.
    EXPECT_THAT(test::processesUsing(Paths::workDir()), testing::IsEmpty());
}

TEST_F(MOVJobTest, KeepWorkLeavesTheLinkAndTheBuiltFile) {
    const fs::path source = test::scopedCopy("mov_eac3.mov", dir.path());
    // With this variable in the environment the job leaves its work folder in place, where the
    // other tests expect none.
    test::JobEnvironment environment(test::EnvironmentChanges{{"CORVEL_KEEP_WORK", ""}});
    const auto outcome = run(source);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    const auto folders = WorkArea::folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(fs::is_symlink(folders[0] / "source.mov"));
    EXPECT_TRUE(fs::exists(folders[0] / "built.mp4"));
    // The kept folder must not stay locked once the job is over.
    EXPECT_FALSE(WorkArea::lockedElsewhere(folders[0]));
    // The job won't remove a kept folder, so the test does it.
    fs::remove_all(folders[0]);
}

}  // namespace
}  // namespace corvel
