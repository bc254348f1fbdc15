/*
 * Checks the summary that parseSummary makes of a movie: its tracks, duration, end of video,
 * chapters and metadata items. Synthetic movies are written to a temporary file, loaded with
 * loadMoov and parsed, so each test covers the path from file to summary; fixtures take the same
 * path. The detail flag decides how much is kept: with it off, picture tracks are left out of the
 * list but still supply the end of the video.
 */
#include "foundation/mp4_summary.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/run_control.h"
#include "foundation/sha256.h"
#include "support/mp4_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using namespace test::mp4;

MP4Summary summarize(const SynthFile& file, bool detail = true) {
    test::TempDir dir;
    write(dir / "f.mp4", file);
    // The path is needed a second time because the summary also holds facts about the file itself,
    // such as its size, which the moov bytes do not contain.
    return parseSummary(loadMoov(dir / "f.mp4"), dir / "f.mp4", detail);
}

MP4Summary summarizeFixture(const std::string& name) {
    const auto path = test::fixture(name);
    return parseSummary(loadMoov(path), path, true);
}

SynthTrack picture(uint32_t id) {
    SynthTrack t;
    t.id = id;
    t.handler = "vide";
    t.codec = "avc1";
    t.timescale = 25;
    t.defaultDuration = 1;
    t.sizes.assign(50, 100);  // 2 s
    return t;
}

SynthTrack sound(uint32_t id) {
    SynthTrack t;
    t.id = id;
    t.sizes.assign(47, 10);  // 47 × 1024 / 48000 s
    return t;
}

TEST(Mp4Summary, WithoutDetailKeepsSoundTracksAndTheVideoEnd) {
    SynthFile f;
    f.tracks = {picture(1), sound(2), sound(3)};
    f.items = {textItem("©nam", "Title")};
    f.chpl = chplBox(0, {{0, "One"}});
    const auto s = summarize(f, false);
    ASSERT_EQ(s.tracks.size(), 2u);
    // The index is the track's place in the file, not in this list: the picture track left out
    // still counts as 0, so the sound tracks are 1 and 2.
    EXPECT_EQ(s.tracks[0].index, 1);
    EXPECT_EQ(s.tracks[1].index, 2);
    ASSERT_TRUE(s.videoEnd);
    EXPECT_DOUBLE_EQ(*s.videoEnd, 2.0);
    EXPECT_TRUE(s.ilst.empty());
    EXPECT_TRUE(s.tags.empty());
    EXPECT_TRUE(s.chpl.empty());
    // The sound tracks in the list last only 48128 / 48000 s, about 1.003 s, so the duration is
    // not worked out from them alone.
    EXPECT_DOUBLE_EQ(s.duration, 2.0);
    EXPECT_EQ(s.fileSize, build(f).size());
}

TEST(Mp4Summary, WithoutDetailADamagedPictureTrackDoesNotStopTheSound) {
    SynthFile f;
    f.tracks = {picture(1), sound(2)};
    // The table announces 1000 separate sizes and stores none. Only a parse with detail fails on
    // it.
    f.tracks[0].rawStbl = fullBox("stsz", 0, 0, be32(0) + be32(1000));
    const auto s = summarize(f, false);
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_THROW(summarize(f, true), MFError);
}

TEST(Mp4Summary, StillOrDisabledPicturesSetNoVideoEnd) {
    SynthTrack disabled = picture(1);
    // Bit 0 of the track header flags marks a track as enabled; the value 2 leaves it clear.
    disabled.tkhdFlags = 2;
    SynthTrack cover = picture(2);
    cover.codec = "jpeg";
    SynthFile f;
    f.tracks = {disabled, cover, sound(3)};
    EXPECT_FALSE(summarize(f, false).videoEnd);

    SynthTrack edited = picture(4);
    // An empty edit of 500 units and a media edit of 3000, at 1000 units per second, make 3.5 s,
    // while the 50 samples last only 2 s.
    edited.edits = std::vector<Edit>{{500, -1}, {3000, 0}};
    f.tracks.push_back(edited);
    const auto s = summarize(f, false);
    ASSERT_TRUE(s.videoEnd);
    EXPECT_DOUBLE_EQ(*s.videoEnd, 3.5);  // the edit list's length, not the media's
}

TEST(Mp4Summary, ReadsChapterLists) {
    struct Case {
        const char* what;
        std::string chpl;
        std::vector<Chapter> chapters;
    };
    // Start times are stored in units of 100 ns and reported in milliseconds, so 600,000,000
    // becomes 60,000 and 10,000 becomes 1. The count is an upper limit: 3 with two entries present
    // gives two chapters, and 0 gives none although an entry follows. A byte that is not valid
    // UTF-8 turns into U+FFFD, the bytes EF BF BD, and the rest of the title is kept.
    const std::vector<Case> cases = {
        {"version 1", chplBox(1, {{0, "Start"}, {600'000'000, "Minute"}}), {{0, "Start"}, {60'000, "Minute"}}},
        {"version 0", chplBox(0, {{15'000'000, "A"}}), {{1'500, "A"}}},
        {"count larger than the entries", chplBox(1, {{0, "a"}, {10'000, "b"}}, 3), {{0, "a"}, {1, "b"}}},
        {"invalid UTF-8 title", chplBox(0, {{0, "\xFFok"}}), {{0, "\xEF\xBF\xBDok"}}},
        {"count zero", chplBox(0, {{0, "x"}}, 0), {}},
    };
    for (const auto& c : cases) {
        SynthFile f;
        f.tracks = {sound(1)};
        f.chpl = c.chpl;
        EXPECT_EQ(summarize(f).chpl, c.chapters) << c.what;
    }
}

TEST(Mp4Summary, ReadsItemsFromBothMetaPlacesInOrder) {
    SynthFile f;
    f.tracks = {sound(1)};
    const std::string first = textItem("©nam", "Title");
    const std::string second = textItem("tvsh", "Show");
    const std::string third = freeformItem("com.apple.iTunes", "iTunEXTC", "mpaa|PG|200|");
    f.items = {first, second};
    const std::string hdlr = fullBox("hdlr", 0, 0, be32(0) + "mdir" + "appl" + std::string(9, '\0'));
    // This second item list sits in a meta box directly inside moov, apart from the one the
    // builder makes for f.items. Its item must come after the other two in tags.
    f.moovExtra = {fullBox("meta", 0, 0, hdlr + box("ilst", third))};
    const auto s = summarize(f);
    ASSERT_EQ(s.tags.size(), 3u);
    EXPECT_EQ(s.tags[0].key, "©nam");
    EXPECT_EQ(s.tags[1].key, "tvsh");
    EXPECT_EQ(s.tags[2].key, "----:com.apple.iTunes:iTunEXTC");
    // The raw bytes are the whole item box with its header, and the digests below cover the same
    // bytes.
    EXPECT_EQ(s.tags[2].raw, Bytes(third.begin(), third.end()));
    std::vector<std::string> digests = {sha256Hex(first), sha256Hex(second), sha256Hex(third)};
    // Tags keep file order, but ilst holds its digests sorted, so the expected list has to be
    // sorted as well.
    std::sort(digests.begin(), digests.end());
    EXPECT_EQ(s.ilst, digests);

    // A QuickTime "meta" has no version and flags before its children.
    SynthFile qt;
    qt.tracks = {sound(1)};
    qt.moovExtra = {box("meta", hdlr + box("ilst", first))};
    ASSERT_EQ(summarize(qt).tags.size(), 1u);
}

TEST(Mp4Summary, MissingFileFailsWithTheFileSystemError) {
    test::TempDir dir;
    // The bytes form one well-formed box, so the missing file is what makes the call fail.
    const Bytes moov = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
    EXPECT_THROW(parseSummary(moov, dir / "absent.mp4", true), std::filesystem::filesystem_error);
}

TEST(Mp4Summary, SummarizesFfmpegFiles) {
    const auto film = summarizeFixture("film.mp4");
    std::vector<std::string> kinds;
    for (const auto& t : film.tracks) kinds.push_back(t.handler + " " + t.codec);
    EXPECT_EQ(kinds, (std::vector<std::string>{"vide avc1", "soun mp4a", "soun ac-3", "sbtl tx3g", "text text"}));
    EXPECT_NEAR(film.duration, 3.0, 0.1);
    ASSERT_TRUE(film.videoEnd);
    EXPECT_NEAR(*film.videoEnd, 3.0, 0.1);
    EXPECT_EQ(film.chpl, (std::vector<Chapter>{{0, "Opening"}, {1500, "Ending"}}));
    // Every other track names the chapter text track.
    EXPECT_EQ(film.tracks[0].chapRefs, (std::vector<int64_t>{film.tracks[4].id}));
    EXPECT_EQ(film.tracks[1].language, "eng");
    EXPECT_EQ(film.tracks[2].language, "fre");
    // In an intact file the chunks together place each sample exactly once, and the durations
    // cover the same number of samples.
    for (const auto& t : film.tracks) {
        int64_t samples = 0;
        for (const auto& c : t.chunks) samples += c.count;
        EXPECT_EQ(static_cast<uint64_t>(samples), t.sizes.size()) << t.handler;
        EXPECT_EQ(t.durations.size(), t.sizes.size()) << t.handler;
    }
    EXPECT_FALSE(film.tracks[0].sync.empty());
    const bool hasTitle = std::any_of(film.tags.begin(), film.tags.end(), [](const TagItem& i) { return i.key == "©nam"; });
    EXPECT_TRUE(hasTitle);
    EXPECT_EQ(film.ilst.size(), film.tags.size());

    const auto episode = summarizeFixture("episode.m4v");
    std::vector<std::string> keys;
    for (const auto& i : episode.tags) keys.push_back(i.key);
    // Only presence is checked, so the order of the keys and further items in the fixture do not
    // matter.
    for (const char* key : {"©nam", "tvsh", "tvsn", "tves", "stik"}) {
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    }
    EXPECT_EQ(summarizeFixture("plain.mov").tracks.size(), 2u);
    EXPECT_EQ(summarizeFixture("timecode.mov").tracks.size(), 3u);
}

}  // namespace
}  // namespace corvel
