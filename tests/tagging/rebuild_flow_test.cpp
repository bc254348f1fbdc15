// The write flow's whole-file rebuild path on fixture files: the sound-layout fix, details that
// need room, tracks left out into a new file, failing rebuild tools and failing overwrites.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "foundation/mp4_box.h"
#include "foundation/mp4_summary.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "foundation/sha256.h"
#include "foundation/sound_layout.h"
#include "foundation/text.h"
#include "support/test_support.h"
#include "tagging/ilst_editor.h"
#include "tagging/restore_points.h"
#include "tagging/tag_writer.h"
#include "tagging/write_journal.h"
#include "tagging/write_test_helpers.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Status = WriteOutcome::Status;
using test::details;
using test::titleOf;
using test::workRootEmpty;

const fs::path remuxTool = CORVEL_BINARY_DIR "/bin/corvel-remux";
bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

class RebuildFlowTest : public testing::Test {
protected:
    void SetUp() override {
        hooks = {};
        hooks.openForWriting = [](const fs::path&) { return std::vector<std::string>{}; };
        useTool(remuxTool);
        WriteJournal::remove();
    }

    void useTool(std::optional<fs::path> tool) {
        hooks.remuxTool = [tool] { return tool; };
    }

    // A stand-in for the remux tool, named as the real one, running `body` under bash; "$in" and
    // "$out" hold the input and output paths and "$inter" the slice length.
    fs::path fakeTool(const std::string& body) {
        const fs::path folder = dir / ("tool" + std::to_string(++tools));
        fs::create_directories(folder);
        const fs::path tool = folder / "corvel-remux";
        test::writeFile(tool,
                        "#!/bin/bash\n"
                        "args=(\"$@\")\n"
                        "while [ $# -gt 0 ]; do case $1 in -out) out=$2; shift;; -inter) inter=$2; shift;;\n"
                        "  -tmp|-moovpad|-rem) shift;; *) in=$1;; esac; shift; done\n" +
                            body + "\n");
        fs::permissions(tool, fs::perms::owner_all);
        return tool;
    }

    WriteOutcome run(const WriteRequest& request) {
        RunControl control;
        texts.clear();
        return TagWriter(hooks).write(request, control, [this](double, const std::string& text) {
            if (texts.empty() || texts.back() != text) texts.push_back(text);
        });
    }

    TagWriter::TestHooks hooks;  // the seams of this test's writers
    test::TempDir dir;
    std::vector<std::string> texts;
    int tools = 0;
};

TEST_F(RebuildFlowTest, FixForAppleTVRebuildsAFlatFileAndRestoreGivesTheItemsBack) {
    auto file = test::scopedCopy("flat.mp4", dir.path());
    const auto originalItems = IlstEditor::currentIlst(file);
    const double before = measureInterleave(file);
    ASSERT_GT(before, 1.0);

    auto request = details(file, "Rebuilt Title");
    request.fixLayout = true;
    auto outcome = run(request);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    const double after = measureInterleave(file);
    EXPECT_LE(after, 1.0);
    EXPECT_EQ(outcome.message, "Details written; sound layout fixed (" + Text::fixed(before, 2) + " s to " +
                                   Text::fixed(after, 2) + " s)");
    EXPECT_TRUE(outcome.rebuilt);
    EXPECT_EQ(outcome.output, file);
    EXPECT_EQ(outcome.before, before);
    EXPECT_EQ(outcome.after, after);
    EXPECT_EQ(titleOf(file), "Rebuilt Title");
    EXPECT_EQ(texts, (std::vector<std::string>{"Reading the file", "Checking the copy", "Rebuilding for Apple TV",
                                               "Verifying", "Checked", "Checking the copy", "Writing the rebuilt file",
                                               "Comparing the result", "Done"}));
    for (const auto& line : outcome.changes) EXPECT_EQ(line.find("interleaved"), std::string::npos) << line;
    EXPECT_FALSE(WriteJournal::pending());
    EXPECT_TRUE(workRootEmpty());
    // ffmpeg reads every frame of the written file.
    EXPECT_EQ(test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + file.string(), "-f", "null", "-"})
                  .output,
              "");

    outcome = run(WriteRequest{file, WriteRequest::RestoreOriginal{}, false, std::nullopt, std::nullopt, {}});
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(outcome.message, "Original details restored");
    EXPECT_EQ(IlstEditor::currentIlst(file), originalItems);
}

TEST_F(RebuildFlowTest, AFileThatNeedsFinerSlicesSaysSo) {
    // The first run is made coarse on purpose, so only the 250 ms run gets under the limit.
    auto tool =
        fakeTool("if [ \"$inter\" = 500 ]; then args[3]=5000; fi\nexec " + remuxTool.string() + " \"${args[@]}\"");
    useTool(tool);
    auto file = test::scopedCopy("flat.mp4", dir.path());
    auto request = details(file, "Finer");
    request.fixLayout = true;
    auto outcome = run(request);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    ASSERT_FALSE(outcome.changes.empty());
    EXPECT_EQ(outcome.changes.back(), "sound interleaved in 250 ms slices to stay under the limit");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Rebuilding with finer sound slices (250 ms)"), texts.end());
    // The last sample of a slice may play on past its window.
    EXPECT_LE(measureInterleave(file), 0.25 + 0.03);
}

TEST_F(RebuildFlowTest, DetailsWithoutRoomAreRebuiltWhenAllowed) {
    auto file = test::scopedCopy("episode.m4v", dir.path());
    const std::string original = test::readFile(file);
    const std::string longTitle(4000, 'x');

    auto plain = run(details(file, longTitle));
    EXPECT_EQ(plain.status, Status::failed);
    EXPECT_TRUE(startsWith(plain.message, "There's no room for the new details in this file (")) << plain.message;
    EXPECT_EQ(test::readFile(file), original);

    auto copy = details(file, longTitle);
    copy.copyTo = dir / "copies";
    // The rebuilt file takes the place of the copy made for the details in place.
    std::vector<std::string> workFiles;
    hooks.step = [&](std::string_view step) {
        if (step != "remuxed") return;
        for (const auto& entry : fs::recursive_directory_iterator(Paths::workDir()))
            if (entry.is_regular_file()) workFiles.push_back(entry.path().filename().string());
    };
    auto outcome = run(copy);
    hooks.step = {};
    EXPECT_EQ(std::count_if(workFiles.begin(), workFiles.end(),
                            [](const std::string& name) { return name.starts_with("candidate-"); }),
              0);
    EXPECT_EQ(std::count(workFiles.begin(), workFiles.end(), "episode.m4v"), 1);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(outcome.message, "Saved a copy next to the original");
    EXPECT_TRUE(outcome.rebuilt);
    EXPECT_EQ(titleOf(dir / "copies" / "episode (Corvel).m4v"), longTitle);
    EXPECT_EQ(test::readFile(file), original);

    auto fix = details(file, longTitle);
    fix.fixLayout = true;
    outcome = run(fix);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_TRUE(startsWith(outcome.message, "Details written; sound layout fixed (")) << outcome.message;
    EXPECT_EQ(titleOf(file), longTitle);
    EXPECT_TRUE(workRootEmpty());
}

TEST_F(RebuildFlowTest, LeavingTracksOutMakesANewFile) {
    // film.mp4: 1 picture, 2 sound (eng, group 1, enabled), 3 sound (fre, group 1), 4 subtitle
    // (eng), 5 the chapters' text track.
    auto file = test::scopedCopy("film.mp4", dir.path());
    const std::string original = test::readFile(file);
    const auto source = parseSummary(loadMoov(file), file, true);
    ASSERT_EQ(source.tracks.size(), 5u);
    const fs::path output = dir / "out";

    auto request = details(file, "Fewer Tracks");
    request.outputDir = output;
    request.dropTracks = {3, 4, 3};
    auto outcome = run(request);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(outcome.message, "New file film.m4v \xC2\xB7 2 tracks left out, the original is untouched");
    ASSERT_GE(outcome.changes.size(), 2u);
    EXPECT_EQ(outcome.changes[0], "New file film.m4v");
    EXPECT_EQ(outcome.changes[1], "left out 2 tracks (sound fre, subtitle eng)");
    EXPECT_EQ(outcome.output, output / "film.m4v");
    EXPECT_EQ(test::readFile(file), original);
    const auto made = parseSummary(loadMoov(output / "film.m4v"), output / "film.m4v", true);
    std::vector<int64_t> ids;
    for (const auto& track : made.tracks) ids.push_back(track.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 5}));
    EXPECT_EQ(titleOf(output / "film.m4v"), "Fewer Tracks");
    EXPECT_TRUE(workRootEmpty());

    // Leaving out the group's only enabled sound track enables the next one in the new file.
    ASSERT_TRUE(source.tracks[1].isEnabled());
    ASSERT_FALSE(source.tracks[2].isEnabled());
    ASSERT_EQ(source.tracks[1].altGroup, source.tracks[2].altGroup);
    request.dropTracks = {2};
    outcome = run(request);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(outcome.output, output / "film 2.m4v");
    EXPECT_EQ(outcome.changes[1], "left out 1 track (sound eng)");
    const auto second = parseSummary(loadMoov(output / "film 2.m4v"), output / "film 2.m4v", true);
    ASSERT_EQ(second.tracks.size(), 4u);
    EXPECT_EQ(second.tracks[1].id, 3);
    EXPECT_TRUE(second.tracks[1].isEnabled());
    EXPECT_EQ(test::readFile(file), original);
}

TEST_F(RebuildFlowTest, TracksThatCannotBeLeftOut) {
    auto file = test::scopedCopy("film.mp4", dir.path());
    const std::string original = test::readFile(file);
    struct Case {
        std::vector<int> drop;
        bool restore;
        std::optional<fs::path> tool;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{1}, false, remuxTool, "track 1 is not a sound or subtitle track; nothing was changed"},
        {{5}, false, remuxTool, "track 5 is not a sound or subtitle track; nothing was changed"},
        {{3, 9}, false, remuxTool, "a track to remove isn't in this file any more; nothing was changed"},
        {{3}, true, remuxTool, "tracks can only be left out together with a details write"},
        {{3},
         false,
         std::nullopt,
         "the media tool (corvel-remux) is missing from this copy of Corvel, so tracks can't be removed"},
    };
    for (const auto& c : cases) {
        useTool(c.tool);
        auto request = details(file, "X");
        if (c.restore) request.mode = WriteRequest::RestoreOriginal{};
        request.outputDir = dir / "out";
        request.dropTracks = c.drop;
        auto outcome = run(request);
        EXPECT_EQ(outcome.status, Status::failed) << c.message;
        EXPECT_EQ(outcome.message, c.message);
    }
    useTool(remuxTool);
    hooks.freeSpace = [&](const fs::path& folder) { return folder == dir / "out" ? int64_t(1000) : int64_t(1) << 40; };
    auto request = details(file, "X");
    request.outputDir = dir / "out";
    request.dropTracks = {3};
    auto outcome = run(request);
    EXPECT_EQ(outcome.status, Status::stopped);
    EXPECT_EQ(outcome.message, "Not enough free space in the output folder.");
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_TRUE(workRootEmpty());
}

TEST_F(RebuildFlowTest, FailingRebuildsLeaveTheFileUntouched) {
    auto file = test::scopedCopy("flat.mp4", dir.path());
    const std::string original = test::readFile(file);
    const std::string flat = Text::fixed(measureInterleave(file), 2);
    const fs::path runs = dir / "runs.log";
    struct Case {
        std::optional<fs::path> tool;
        std::string message;
    };
    const std::vector<Case> cases = {
        {fakeTool("echo 'Error: cannot read the input' >&2; exit 3"),
         "corvel-remux failed (exit 3): Error: cannot read the input"},
        {fakeTool(": > \"$out\""), "corvel-remux produced no output"},
        {fakeTool("true"), "corvel-remux produced no output"},
        {fakeTool("echo run >> " + runs.string() + "; cp \"$in\" \"$out\""),
         "Corvel could not make this file Apple TV-safe: even with the sound stored in 0.5, 0.25 and 0.1 s slices the "
         "longest stretch with sound stored together is still " +
             flat +
             " s (the limit is 1.0 s). This usually means the file's sound and picture are not timed together in the "
             "usual way. The original was left untouched."},
        {std::nullopt,
         "the media tool (corvel-remux) is missing from this copy of Corvel, so the Apple TV fix can't run"},
    };
    for (const auto& c : cases) {
        useTool(c.tool);
        auto request = details(file, "Never Written");
        request.fixLayout = true;
        auto outcome = run(request);
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_FALSE(outcome.rebuilt);
        EXPECT_EQ(test::readFile(file), original);
        EXPECT_TRUE(workRootEmpty());
    }
    EXPECT_EQ(test::readFile(runs), "run\nrun\nrun\n") << "the remux runs at most three times";

    // A rebuilt file whose flush fails is a failed rebuild.
    useTool(remuxTool);
    hooks.flush = test::failingFlush([](const fs::path& p) { return p.filename() == "flat.rebuilt.mp4"; });
    auto unflushed = details(file, "Never Written");
    unflushed.fixLayout = true;
    auto failed = run(unflushed);
    EXPECT_EQ(failed.status, Status::failed);
    EXPECT_EQ(failed.message, "cannot flush flat.rebuilt.mp4 to the disk: Input/output error");
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_FALSE(WriteJournal::pending());
    EXPECT_TRUE(workRootEmpty());
    hooks.flush = {};

    // A cancel while the tool runs ends it and the job.
    useTool(fakeTool("exec sleep 20"));
    auto request = details(file, "Never Written");
    request.fixLayout = true;
    RunControl control;
    const auto started = std::chrono::steady_clock::now();
    auto outcome = TagWriter(hooks).write(request, control, [&](double, const std::string& text) {
        if (text == "Rebuilding for Apple TV") control.cancel();
    });
    EXPECT_EQ(outcome.status, Status::cancelled);
    EXPECT_EQ(outcome.message, "cancelled; the file was left untouched");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_TRUE(workRootEmpty());
}

TEST_F(RebuildFlowTest, FailingOverwritesAreRetriedThenPutBackOrLeftForRecovery) {
    auto file = test::scopedCopy("flat.mp4", dir.path());
    const std::string original = test::readFile(file);
    auto request = details(file, "Overwritten");
    request.fixLayout = true;

    // Two failed attempts, then one that works: as if the first had worked.
    int attempts = 0;
    hooks.step = [&](std::string_view step) {
        if (step == "overwrite" && ++attempts <= 2) throw MFError("write failed: No space left on device");
    };
    auto outcome = run(request);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(titleOf(file), "Overwritten");
    EXPECT_FALSE(WriteJournal::pending());
    const std::string result = test::readFile(file);

    // A result that reads back otherwise than written is taken for another program's change, which
    // is never written over: the film stays as that program left it, and both copies are kept.
    test::writeFile(file, original);
    std::string changed;
    hooks.step = [&](std::string_view step) {
        if (step != "overwritten") return;
        changed = test::readFile(file);
        changed.back() ^= 1;
        test::writeFile(file, changed);
    };
    outcome = run(request);
    EXPECT_EQ(outcome.status, Status::stopped);
    auto aside = test::foldersSetAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(outcome.message,
              "another program changed this file while Corvel was writing to it, so the write was stopped and Corvel "
              "can't finish it later. The verified copy is kept at " +
                  (aside[0] / "flat.rebuilt.mp4").string() + ", and the file as it was before at " +
                  (aside[0] / "flat.mp4").string() + ".");
    EXPECT_EQ(test::readFile(file), changed);
    EXPECT_EQ(test::readFile(aside[0] / "flat.mp4"), original);
    EXPECT_FALSE(WriteJournal::pending());
    fs::remove_all(aside[0]);

    // Three failures: the former bytes go back.
    test::writeFile(file, original);
    hooks.step = [&](std::string_view step) {
        if (step == "overwrite") throw MFError("write failed: No space left on device");
    };
    outcome = run(request);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "writing failed (write failed: No space left on device); the original was put back");
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_FALSE(WriteJournal::pending());
    EXPECT_TRUE(workRootEmpty());

    // The putting back fails too: the verified copy and its journal stay for the next launch.
    hooks.step = [&](std::string_view step) {
        if (step == "overwrite" || step == "put-back") throw MFError("write failed: No space left on device");
    };
    outcome = run(request);
    EXPECT_EQ(outcome.status, Status::stopped);
    auto journal = WriteJournal::pending();
    ASSERT_TRUE(journal);
    EXPECT_EQ(outcome.message, "writing failed (write failed: No space left on device). The verified copy is kept at " +
                                   journal->temp + ", and the file as it was before at " + *journal->other +
                                   "; Corvel finishes it the next time it opens");
    EXPECT_TRUE(fs::exists(journal->temp));
    // What lets the next launch check that it writes the verified copy, and over this file.
    EXPECT_EQ(journal->sha256, sha256Hex(test::readFile(journal->temp)));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(journal->ino, static_cast<uint64_t>(info.st_ino));
    EXPECT_EQ(journal->dev, static_cast<uint64_t>(info.st_dev));
    EXPECT_EQ(run(request).status, Status::stopped) << "no job starts while a write is pending";
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
              "A previous write to flat.mp4 was interrupted. It has been finished and checked byte for byte.");
    EXPECT_EQ(test::readFile(file), result);
    EXPECT_TRUE(workRootEmpty());
}

// The whole-file write, as the region write, goes only into the film as it was staged: another file
// put at its path (a copy renamed over it) or bytes added to it stop the write before its first byte.
TEST_F(RebuildFlowTest, TheOverwriteGoesOnlyIntoTheFilmAsStaged) {
    const fs::path other = dir / "other.mp4";
    struct Case {
        std::function<void(const fs::path& file)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[&](const fs::path& file) {
             fs::copy_file(file, other);
             fs::last_write_time(other, fs::last_write_time(file));
             fs::rename(other, file);
         },
         "the file was replaced while Corvel was working on it; left untouched"},
        {[](const fs::path& file) {
             std::ofstream(file, std::ios::app | std::ios::binary) << std::string(1 << 20, 'a');
         },
         "the file changed while it was being processed; left untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fs::remove(dir / "flat.mp4");
        const fs::path file = test::scopedCopy("flat.mp4", dir.path());
        std::string changed;
        hooks.step = [&](std::string_view step) {
            if (step != "journal") return;
            c.change(file);
            changed = test::readFile(file);
        };
        auto request = details(file, "Overwritten");
        request.fixLayout = true;
        const auto outcome = run(request);
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(test::readFile(file), changed);
        EXPECT_FALSE(WriteJournal::pending());
        EXPECT_TRUE(workRootEmpty());
    }
}

// Bytes another program adds to the film while the rebuilt file is written over it are never cut,
// on the first try, on a retry or while the former bytes go back: the former bytes go back over the
// film's own part, the added bytes stay after it, and the job says so.
TEST_F(RebuildFlowTest, BytesAddedDuringTheWholeFileWriteAreKept) {
    const fs::path file = dir / "flat.mp4";
    std::string added(1 << 20, '\0');
    for (size_t i = 0; i < added.size(); ++i) added[i] = static_cast<char>(i * 7);
    const auto append = [&] { std::ofstream(file, std::ios::app | std::ios::binary) << added; };
    auto request = details(file, "Overwritten");
    request.fixLayout = true;
    // The length of the rebuilt file, from the same write with nothing added.
    fs::copy_file(test::fixture("flat.mp4"), file);
    const std::string original = test::readFile(file);
    ASSERT_EQ(run(request).status, Status::done);
    const uint64_t rebuilt = fs::file_size(file);

    struct Case {
        std::string name;
        int failedTries;    // tries that fail before writing a byte
        std::string at;     // the step the bytes are added at; "copy" while the rebuilt bytes go in
        bool afterRebuilt;  // the rebuilt bytes reached the file, so it is at least as long as both
    };
    const std::vector<Case> cases = {
        {"in the copy", 0, "copy", true},
        {"at overwritten", 0, "overwritten", true},
        {"in the retry's copy", 1, "copy", true},
        {"as the former bytes go back", 3, "put-back", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        fs::remove_all(RestorePoints::folder(file));
        fs::copy_file(test::fixture("flat.mp4"), file);
        int tries = 0;
        bool done = false;
        hooks.step = [&](std::string_view step) {
            if (step == "overwrite" && ++tries <= c.failedTries) throw MFError("write failed: Input/output error");
            if (step == c.at && !done) {
                done = true;
                append();
            }
        };
        RunControl control;
        const auto outcome = TagWriter(hooks).write(request, control, [&](double f, const std::string& text) {
            // After a block of the rebuilt file, before its length is set.
            if (c.at == "copy" && text == "Writing the rebuilt file" && f > 0.7 && !done) {
                done = true;
                append();
            }
        });
        hooks.step = {};
        ASSERT_TRUE(done);
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_EQ(outcome.message,
                  "another program added to this file while Corvel was writing to it; the original was put back and "
                  "the added bytes kept");
        const std::string after = test::readFile(file);
        EXPECT_TRUE(after.starts_with(original));
        EXPECT_TRUE(after.ends_with(added));
        EXPECT_EQ(after.size(),
                  (c.afterRebuilt ? std::max<uint64_t>(original.size(), rebuilt) : original.size()) + added.size());
        EXPECT_FALSE(WriteJournal::pending());
        EXPECT_TRUE(workRootEmpty());
    }
}

// Another file put at the film's path once the rebuilt file is in the film: the write can neither go
// on nor put the former bytes back, and no launch could finish it; the job says so and where the
// copies are kept, set aside for good.
TEST_F(RebuildFlowTest, AFilmSwappedAwayAfterTheWholeFileWriteKeepsItsCopies) {
    const fs::path file = test::scopedCopy("flat.mp4", dir.path());
    const std::string original = test::readFile(file);
    hooks.step = [&](std::string_view step) {
        if (step != "overwritten") return;
        test::writeFile(dir / "other.mp4", "another file");
        fs::rename(dir / "other.mp4", file);
    };
    auto request = details(file, "Overwritten");
    request.fixLayout = true;
    const auto outcome = run(request);
    EXPECT_EQ(outcome.status, Status::stopped);
    const auto aside = test::foldersSetAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(outcome.message, std::string("the file was replaced while Corvel was working on it, so the write was "
                                           "stopped and Corvel can't finish it later. The verified copy is kept at ") +
                                   (aside[0] / "flat.rebuilt.mp4").string() + ", and the file as it was before at " +
                                   (aside[0] / "flat.mp4").string() + ".");
    EXPECT_EQ(titleOf(aside[0] / "flat.rebuilt.mp4"), "Overwritten");
    EXPECT_EQ(test::readFile(aside[0] / "flat.mp4"), original);
    EXPECT_EQ(test::readFile(file), "another file");
    EXPECT_FALSE(WriteJournal::pending());
    fs::remove_all(aside[0]);
    EXPECT_TRUE(workRootEmpty());
}

// A written film that measures over the limit because another program rewrote it after the
// comparison is not put back over that program's bytes: both copies are kept for good instead.
TEST_F(RebuildFlowTest, AWrittenFileOverTheLimitIsNeverPutBackOverAnotherProgramsBytes) {
    auto file = test::scopedCopy("flat.mp4", dir.path());
    const std::string original = test::readFile(file);
    auto request = details(file, "Measured Again");
    request.fixLayout = true;
    // Something rewrites the file between the comparison and the measure.
    hooks.step = [&](std::string_view step) {
        if (step == "compared") test::writeFile(file, original);
    };
    auto outcome = run(request);
    EXPECT_EQ(outcome.status, Status::stopped);
    const auto aside = test::foldersSetAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(
        outcome.message.ends_with(", so the write was stopped and Corvel can't finish it later. The verified "
                                  "copy is kept at " +
                                  (aside[0] / "flat.rebuilt.mp4").string() + ", and the file as it was before at " +
                                  (aside[0] / "flat.mp4").string() + "."))
        << outcome.message;
    EXPECT_TRUE(outcome.message.starts_with("another program ")) << outcome.message;
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_EQ(titleOf(aside[0] / "flat.rebuilt.mp4"), "Measured Again");
    EXPECT_FALSE(WriteJournal::pending());
    fs::remove_all(aside[0]);
    EXPECT_TRUE(workRootEmpty());
}

}  // namespace
}  // namespace corvel
