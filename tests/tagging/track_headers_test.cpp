/*
 * Checks that TrackHeaders::restore carries track dates and language codes from an original MP4
 * over to a rebuilt one. The fixture has ffmpeg make an original and then a copy with other dates
 * and one language dropped; the tests restore the copy and read both files back through tracksOf
 * to compare them. They also check the cases in which the file must stay as it is: track counts
 * that don't pair up, and a second restore. The langName test needs no files.
 */
#include "tagging/track_headers.h"

#include <gtest/gtest.h>

#include "foundation/mp4_box.h"
#include "foundation/mp4_summary.h"
#include "foundation/run_control.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

void ffmpeg(std::vector<std::string> arguments) {
    // Prepended so callers pass only inputs and outputs. A failed run ends this helper but not
    // SetUp; gtest then skips the test body.
    arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
    auto result = test::runCommand(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

std::vector<Track> tracksOf(const fs::path& file) { return parseSummary(loadMoov(file), file, true).tracks; }

class TrackHeadersTest : public testing::Test {
protected:
    void SetUp() override {
        // The original has its own dates; the copy ffmpeg makes of it gets others, and one
        // language the copy drops.
        ffmpeg({"-i", test::fixture("film.mp4").string(), "-map", "0:v", "-map", "0:a", "-map", "0:s", "-c", "copy", "-metadata",
                "creation_time=2020-01-02T03:04:05Z", "-metadata:s:a:1", "language=fre", original.string()});
        ffmpeg({"-i", original.string(), "-map", "0:v", "-map", "0:a", "-map", "0:s", "-c", "copy", "-map_chapters", "0", "-metadata",
                "creation_time=2024-05-06T07:08:09Z", "-metadata:s:a:1", "language=und", rebuilt.string()});
    }
    // Must stay the first member: both paths below are built from it, and members are initialised
    // in the order they are declared.
    test::TempDir dir;
    fs::path original = dir / "original.mp4";
    fs::path rebuilt = dir / "rebuilt.mp4";
};

TEST_F(TrackHeadersTest, DatesAndLanguagesOfAnFfmpegCopyAreRestored) {
    const auto before = tracksOf(rebuilt);
    const std::string bytesBefore = test::readFile(rebuilt);
    // Position 2 is the second sound track, "fre" in the original and "und" in the copy. If they
    // agreed, there would be no language to restore.
    ASSERT_NE(before[2].langRaw, tracksOf(original)[2].langRaw);

    // A flush that fails is a failed restore, never a note.
    const fs::path unflushed = dir / "unflushed.mp4";
    // A separate copy takes the failing restore, so `rebuilt` still holds ffmpeg's values for the
    // restore below.
    fs::copy_file(rebuilt, unflushed);
    try {
        TrackHeaders::restore(original, unflushed, std::nullopt, test::failingFlush());
        ADD_FAILURE() << "a failed flush passed";
    } catch (const MFError& e) {
        EXPECT_EQ(e.description(), "cannot flush unflushed.mp4 to the disk: Input/output error");
    }

    const auto notes = TrackHeaders::restore(original, rebuilt, std::nullopt);
    EXPECT_EQ(notes, std::vector<std::string>{
                         "restored language (fre, corvel-remux wrote und), media dates, track modification date"});

    const auto want = tracksOf(original);
    const auto got = tracksOf(rebuilt);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].tkhdCreated, want[i].tkhdCreated) << i;
        EXPECT_EQ(got[i].tkhdModified, want[i].tkhdModified) << i;
        EXPECT_EQ(got[i].mdhdCreated, want[i].mdhdCreated) << i;
        EXPECT_EQ(got[i].mdhdModified, want[i].mdhdModified) << i;
        EXPECT_EQ(got[i].langRaw, want[i].langRaw) << i;
        // Sample sizes are compared with the copy's own earlier ones, as the restore may touch
        // header fields only.
        EXPECT_EQ(got[i].sizes, before[i].sizes) << i;
    }
    EXPECT_EQ(test::readFile(rebuilt).size(), bytesBefore.size());
    // Restored once, the file now matches: nothing more to do, nothing written.
    const auto mtime = fs::last_write_time(rebuilt);
    EXPECT_TRUE(TrackHeaders::restore(original, rebuilt, std::nullopt).empty());
    EXPECT_EQ(fs::last_write_time(rebuilt), mtime);
    EXPECT_EQ(test::runCommand({"ffprobe", "-v", "error", rebuilt.string()}).exitCode, 0);
}

TEST_F(TrackHeadersTest, KeptTracksArePairedInOrderAndOtherCountsAreLeftAlone) {
    // Video and the second sound track (positions 0 and 2) kept, no chapters.
    const fs::path two = dir / "two.mp4";
    ffmpeg({"-i", original.string(), "-map", "0:0", "-map", "0:2", "-c", "copy", "-map_chapters", "-1", "-metadata",
            "creation_time=2024-05-06T07:08:09Z", "-metadata:s:a:0", "language=und", two.string()});
    const std::string untouched = test::readFile(two);
    // The original's positions to keep must be as many as the file's tracks. Three positions, or
    // no list and so the whole original, don't fit two tracks, and nothing is written.
    EXPECT_TRUE(TrackHeaders::restore(original, two, std::vector<int64_t>{0, 1, 2}).empty());
    EXPECT_TRUE(TrackHeaders::restore(original, two, std::nullopt).empty());
    EXPECT_EQ(test::readFile(two), untouched);

    // Position 9 doesn't count, which leaves 0 and 2 for the two tracks: the file's second track
    // pairs with the original's third.
    const auto notes = TrackHeaders::restore(original, two, std::vector<int64_t>{0, 2, 9});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("language (fre, corvel-remux wrote und)"), std::string::npos) << notes[0];
    EXPECT_EQ(tracksOf(two)[1].langRaw, tracksOf(original)[2].langRaw);
}

TEST(LangNameTest, PackedCodes) {
    EXPECT_EQ(langName(0), "unset");
    // Three 5-bit letters, each stored less 0x60: 0x15C7 splits into 5, 14, 7, which gives e, n,
    // g. A zero group becomes a backtick, as in the last case, but a code of 0 reads as unset.
    EXPECT_EQ(langName(0x15C7), "eng");
    EXPECT_EQ(langName(0x55C4), "und");
    EXPECT_EQ(langName(0x0001), "``a");
}

}  // namespace
}  // namespace corvel
