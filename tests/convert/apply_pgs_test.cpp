// Picture subtitles checked for forced lines: a walk of each picture track, on files written block by
// block so the counts are known, and on files mkvmerge made from ".sup" streams.
#include <gtest/gtest.h>

#include "convert/mkv_file.h"
#include "convert/plan_builder.h"
#include "support/ebml_builder.h"
#include "support/pgs_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
namespace pgs = test::pgs;
using namespace test::ebml;

// The pgs helper returns a string while the block builders take Bytes; the content is the same
// byte for byte.
Bytes frameOf(const pgs::DisplaySet& set) {
    const std::string frame = pgs::frame(set);
    return Bytes(frame.begin(), frame.end());
}

// Type 17 is Matroska's number for a subtitle track. No language is set, and the tests expect
// these tracks to be labelled English, so they rely on MKVTrack's default.
MKVTrack pictureTrack(int64_t number) {
    MKVTrack track;
    track.number = number;
    track.type = 17;
    track.codecID = "S_HDMV/PGS";
    track.isDefault = false;
    return track;
}

// Two picture tracks of 120 subtitles each: every one forced on track 1, every tenth on track 2.
std::unique_ptr<MKVFile> twoPictureTracks(const test::TempDir& dir) {
    const pgs::Picture picture = pgs::strokes(4, 1);
    Bytes clusters;
    for (int i = 0; i < 120; ++i) {
        // With the timestamp scale of 1,000,000 ns set below, times count in milliseconds, so
        // cluster i starts at i seconds. Each track gets one block that shows the picture and
        // another 500 ms later that clears it. `i % 10 == 0` holds for 12 of the 120 subtitles on
        // track 2.
        clusters = cat({clusters, cluster(static_cast<uint64_t>(i) * 1000,
                                          cat({simpleBlock(1, 0, {frameOf(pgs::showing(0, {{0, picture}}, true))}),
                                               simpleBlock(1, 500, {frameOf(pgs::clearing(0))}),
                                               simpleBlock(2, 0, {frameOf(pgs::showing(0, {{0, picture}}, i % 10 == 0))}),
                                               simpleBlock(2, 500, {frameOf(pgs::clearing(0))})}))});
    }
    const Bytes tracks = el(id::tracks, cat({trackEntry(1, 17, "S_HDMV/PGS"), trackEntry(2, 17, "S_HDMV/PGS")}));
    write(dir / "Film.mkv", file(cat({el(id::info, uintEl(id::timestampScale, 1'000'000)), tracks, clusters})));
    return MKVFile::open(dir / "Film.mkv");
}

// English sound is kept though only French subtitles are asked for, so forced English lines are kept.
ConvertPlan planFor(const fs::path& source) {
    // Neither this sound track nor Film.fr.srt is written to disk; they are only named to
    // PlanBuilder::make. The plan then has three subtitle choices: the two picture tracks, then
    // the side file.
    MKVTrack sound;
    sound.number = 3;
    sound.type = 2;
    sound.codecID = "A_AAC";
    sound.channels = 2;
    PlanBuilder::Contents contents{60.0, {pictureTrack(1), pictureTrack(2), sound}, {}};
    return PlanBuilder::make(source, contents, {"fre"}, {source.parent_path() / "Film.fr.srt"}, {});
}

TEST(ApplyPGSTest, WholeTracksAreMarkedAndForcedLinesGetTheirOwnChoice) {
    const test::TempDir dir;
    const auto mkv = twoPictureTracks(dir);
    ASSERT_TRUE(mkv);
    ConvertPlan plan = planFor(mkv->url());
    ASSERT_EQ(plan.subs.size(), 3u);
    ASSERT_FALSE(plan.subs[0].keep);
    // Copied before the walk because only 12 of track 2's 120 lines are forced, so its own choice
    // has to come out unchanged.
    const SubChoice before = plan.subs[1];

    PlanBuilder::applyPGS(plan, *mkv, {});
    ASSERT_EQ(plan.subs.size(), 4u);
    EXPECT_TRUE(plan.subs[0].isForced);
    EXPECT_EQ(plan.subs[0].label, "English · Foreign parts only");
    EXPECT_TRUE(plan.subs[0].keep);
    EXPECT_FALSE(plan.subs[0].splitForced);
    EXPECT_EQ(plan.subs[1], before);
    EXPECT_EQ(plan.subs[2].id, "side:Film.fr.srt");

    // The added choice is spelled out and compared as a whole. Its id ends in the number of the
    // track it is drawn from, and it goes to the end of the list, behind the side file.
    SubChoice split;
    split.id = "pgsforced2";
    split.track = before.track;
    split.kind = SubKind::picture;
    split.language = "eng";
    split.keep = true;
    split.isForced = true;
    split.label = "English · Foreign parts only";
    split.note = "Made from the forced lines of the picture subtitles (read as text)";
    split.splitForced = true;
    EXPECT_EQ(plan.subs[3], split);

    // A second run finds the label already marked and adds nothing twice to it.
    ConvertPlan again = plan;
    // Dropping the added choice leaves the plan as it was before the first run, except that track
    // 1 is already marked. The comparison fails if its label gets the suffix a second time.
    again.subs.pop_back();
    PlanBuilder::applyPGS(again, *mkv, {});
    EXPECT_EQ(again, plan);
}

TEST(ApplyPGSTest, ProgressOfEachTrackIsItsShareOfTheWhole) {
    const test::TempDir dir;
    const auto mkv = twoPictureTracks(dir);
    ASSERT_TRUE(mkv);
    ConvertPlan plan = planFor(mkv->url());
    std::vector<double> fractions;
    PlanBuilder::applyPGS(plan, *mkv, [&](double f) {
        fractions.push_back(f);
        return true;
    });
    ASSERT_FALSE(fractions.empty());
    // Both tracks hold the same number of blocks, so they are expected to report equally often,
    // and the list divides in the middle. The first half has to stay within 0 to 0.5 and the
    // second within 0.5 to 1; 0.5 itself may fall on either side.
    ASSERT_EQ(fractions.size() % 2, 0u);
    const size_t half = fractions.size() / 2;
    for (size_t i = 0; i < fractions.size(); ++i) {
        if (i > 0) {
            EXPECT_LE(fractions[i - 1], fractions[i]) << i;
        }
        EXPECT_GE(fractions[i], i < half ? 0.0 : 0.5) << i;
        EXPECT_LE(fractions[i], i < half ? 0.5 : 1.0) << i;
    }
    // A callback that keeps returning true must not change the outcome: the choice for track 2's
    // forced lines is still added.
    EXPECT_EQ(plan.subs.size(), 4u);
}

TEST(ApplyPGSTest, AStoppedWalkUsesTheCountsSoFar) {
    const test::TempDir dir;
    const auto mkv = twoPictureTracks(dir);
    ASSERT_TRUE(mkv);
    ConvertPlan plan = planFor(mkv->url());
    int calls = 0;
    // Stops half-way through the first track; the second is stopped at its start.
    PlanBuilder::applyPGS(plan, *mkv, [&](double f) {
        // Track 1's share ends at 0.5, so 0.25 is its middle. Track 2 reports from 0.5 upwards, so
        // its first call already gets false.
        ++calls;
        return f < 0.25;
    });
    EXPECT_GT(calls, 2);
    ASSERT_EQ(plan.subs.size(), 3u);  // the second track counted nothing, so nothing was added
    // About 60 lines were read before the stop and all were forced, which is enough to mark the
    // whole track.
    EXPECT_TRUE(plan.subs[0].isForced);
    EXPECT_FALSE(plan.subs[1].isForced);

    // Returning false on the first call leaves no counts for either track, and without counts the
    // plan has to stay exactly as it was.
    ConvertPlan stopped = planFor(mkv->url());
    const ConvertPlan untouched = stopped;
    PlanBuilder::applyPGS(stopped, *mkv, [](double) { return false; });
    EXPECT_EQ(stopped, untouched);
}

TEST(ApplyPGSTest, FilesMuxedByMkvmergeFromSupStreams) {
    const test::TempDir dir;
    const pgs::Picture picture = pgs::strokes(40, 8);
    // 120 subtitles each: every one forced in English, every tenth in French.
    for (const bool english : {true, false}) {
        std::vector<pgs::DisplaySet> sets;
        for (int i = 0; i < 120; ++i) {
            sets.push_back(pgs::showing(i * 1000, {{0, picture}}, english || i % 10 == 0));
            sets.push_back(pgs::clearing(i * 1000 + 500));
        }
        test::writeFile(dir / (english ? "eng.sup" : "fre.sup"), pgs::sup(sets));
    }
    // mkvmerge's own default, zlib, and frames stored as they are give the same plan.
    for (const bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "zlib" : "stored");
        const fs::path output = dir / (compressed ? "zlib" : "stored") / "Film.mkv";
        fs::create_directories(output.parent_path());
        std::vector<std::string> command = {"mkvmerge", "-q", "-o", output.string()};
        for (const std::string language : {"eng", "fre"}) {
            // mkvmerge applies these options to the input file that follows them, so they are
            // added before each ".sup" name. The 0 is the track's number inside that one input.
            if (!compressed) command.insert(command.end(), {"--compression", "0:none"});
            command.insert(command.end(), {"--language", "0:" + language, (dir / (language + ".sup")).string()});
        }
        const auto muxed = test::runCommand(command);
        ASSERT_EQ(muxed.exitCode, 0) << muxed.output;
        const auto mkv = MKVFile::open(output);
        ASSERT_TRUE(mkv);
        ASSERT_EQ(mkv->tracks().size(), 2u);
        // Shows that the two rounds really store their frames differently; otherwise both would
        // take the same reading path.
        EXPECT_EQ(mkv->tracks()[0].contentEncodings.size(), compressed ? 1u : 0u);

        // Tracks and languages come from the muxed file here, along with its block statistics,
        // instead of a hand-written list of contents.
        ConvertPlan plan = PlanBuilder::make(output, *mkv, {"fre"}, {}, mkv->blockStats());
        ASSERT_EQ(plan.subs.size(), 2u);
        EXPECT_EQ(plan.subs[0].label, "English");
        PlanBuilder::applyPGS(plan, *mkv, {});
        ASSERT_EQ(plan.subs.size(), 3u);
        EXPECT_TRUE(plan.subs[0].isForced);
        EXPECT_EQ(plan.subs[0].label, "English · Foreign parts only");
        EXPECT_FALSE(plan.subs[1].isForced);
        EXPECT_TRUE(plan.subs[1].keep);
        // The French stream was the second input and so became track 2, which gives the id its
        // ending.
        EXPECT_EQ(plan.subs[2].id, "pgsforced2");
        EXPECT_EQ(plan.subs[2].label, "French · Foreign parts only");
        EXPECT_FALSE(plan.subs[2].keep);  // the file has no French sound
        EXPECT_TRUE(plan.subs[2].splitForced);
    }
}

}  // namespace
}  // namespace corvel
