#include "tagging/in_place_tracks.h"

#include <gtest/gtest.h>

#include "foundation/run_control.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Kind = InPlaceTrack::Kind;

// film.mp4's ingredients with named handlers: video, AAC stereo, AC3 5.1 named "English Commentary",
// a tx3g subtitle named "Forced", and the chapter text track ffmpeg adds at the end.
const fs::path& namedTracksFile() {
    static const fs::path path = [] {
        static test::TempDir dir;
        fs::path file = dir / "tracks.mp4";
        auto result = test::runCommand(
            {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", test::fixture("video.h264.mp4").string(), "-i",
             test::fixture("sound.aac.m4a").string(), "-i", test::fixture("sound.ac3").string(), "-i",
             test::fixture("subs.srt").string(), "-i", test::fixture("chapters.txt").string(), "-map", "0:v", "-map",
             "1:a", "-map", "2:a", "-map", "3:s", "-map_chapters", "4", "-c:v", "copy", "-c:a", "copy", "-c:s",
             "mov_text", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fre", "-metadata:s:a:1",
             "handler_name=English Commentary", "-metadata:s:s:0", "language=eng", "-metadata:s:s:0",
             "handler_name=Forced", file.string()});
        if (result.exitCode != 0) throw std::runtime_error(result.output);
        return file;
    }();
    return path;
}

TEST(InPlaceTracksTest, ReadListsSoundAndSubtitlesWithoutTheChapterTrack) {
    const auto tracks = InPlaceTracks::read(namedTracksFile());
    ASSERT_EQ(tracks.size(), 3u);

    EXPECT_EQ(tracks[0].index, 1);
    EXPECT_EQ(tracks[0].id, 2);
    EXPECT_EQ(tracks[0].kind, Kind::audio);
    EXPECT_EQ(tracks[0].codec, "mp4a");
    EXPECT_EQ(tracks[0].channels, 2);
    EXPECT_EQ(tracks[0].language, "eng");
    EXPECT_EQ(tracks[0].name, "");  // "SoundHandler" is a generic name
    EXPECT_TRUE(tracks[0].enabled);
    EXPECT_TRUE(tracks[0].keep);
    EXPECT_EQ(tracks[0].label(), "English · Stereo");

    EXPECT_EQ(tracks[1].index, 2);
    EXPECT_EQ(tracks[1].codec, "ac-3");
    EXPECT_EQ(tracks[1].channels, 6);
    EXPECT_EQ(tracks[1].name, "English Commentary");
    EXPECT_EQ(tracks[1].altGroup, tracks[0].altGroup);
    EXPECT_EQ(tracks[1].label(), "French · Surround 5.1 · Commentary");

    EXPECT_EQ(tracks[2].index, 3);
    EXPECT_EQ(tracks[2].kind, Kind::subtitle);
    EXPECT_EQ(tracks[2].codec, "tx3g");
    EXPECT_EQ(tracks[2].channels, 0);
    EXPECT_EQ(tracks[2].name, "Forced");
    EXPECT_EQ(tracks[2].label(), "English · Foreign parts only");
}

TEST(InPlaceTracksTest, UnreadableFilesGiveNoTracks) {
    test::TempDir dir;
    test::writeFile(dir / "junk.mp4", "not an mp4 at all");
    EXPECT_TRUE(InPlaceTracks::read(dir / "junk.mp4").empty());
    EXPECT_TRUE(InPlaceTracks::read(dir / "missing.mp4").empty());
    EXPECT_FALSE(InPlaceTracks::load(dir / "junk.mp4").has_value());
    EXPECT_FALSE(InPlaceTracks::load(dir / "missing.mp4").has_value());
}

TEST(InPlaceTracksTest, LayoutsAndLabels) {
    const std::pair<int, const char*> layouts[] = {{-1, "Stereo"}, {0, "Stereo"}, {1, "Mono"}, {2, "Stereo"},
                                                   {3, "3 channels"}, {5, "5 channels"}, {6, "Surround 5.1"},
                                                   {7, "Surround 5.1"}, {8, "Surround 7.1"}, {12, "Surround 7.1"}};
    for (const auto& [channels, text] : layouts) {
        InPlaceTrack track;
        track.channels = channels;
        EXPECT_EQ(track.layout(), text) << channels;
    }
    struct Case {
        Kind kind;
        std::string language, name;
        int channels;
        std::string expected;
    };
    const Case cases[] = {
        {Kind::audio, "eng", "", 2, "English · Stereo"},
        {Kind::audio, "fra", "Commentary", 1, "French · Mono · Commentary"},
        {Kind::audio, "eng", "Director's Cut", 6, "English · Surround 5.1"},  // not a commentary
        {Kind::subtitle, "eng", "Foreign parts", 0, "English · Foreign parts only"},
        {Kind::subtitle, "xyz", "", 0, "XYZ"},
        {Kind::subtitle, "und", "", 0, "Unknown"},
    };
    for (const auto& c : cases) {
        InPlaceTrack track;
        track.kind = c.kind;
        track.language = c.language;
        track.name = c.name;
        track.channels = c.channels;
        EXPECT_EQ(track.label(), c.expected) << c.name;
    }
}

TEST(InPlaceTracksTest, SummaryCountsKeptTracksAndRemovedOnes) {
    auto track = [](Kind kind, bool keep) {
        InPlaceTrack t;
        t.kind = kind;
        t.keep = keep;
        return t;
    };
    EXPECT_EQ(InPlaceTracks::summary({}), "0 sound · 0 subtitles");
    EXPECT_EQ(InPlaceTracks::summary({track(Kind::subtitle, true)}), "0 sound · 1 subtitle");
    EXPECT_EQ(InPlaceTracks::summary({track(Kind::audio, true), track(Kind::audio, true), track(Kind::subtitle, true)}),
              "2 sound · 1 subtitle");
    EXPECT_EQ(InPlaceTracks::summary({track(Kind::audio, true), track(Kind::audio, false), track(Kind::subtitle, false)}),
              "1 sound · 0 subtitles · 2 removed");
}

TEST(InPlaceTracksTest, EnableSetsOnlyTheFlagsAsked) {
    test::TempDir dir;
    const fs::path file = dir / "tracks.mp4";
    fs::copy_file(namedTracksFile(), file);
    const std::string before = test::readFile(file);
    ASSERT_FALSE(InPlaceTracks::read(file)[1].enabled);

    InPlaceTracks::enable(file, {});  // nothing asked: the file is not even opened
    InPlaceTracks::enable(file, {2, 1});  // track 1 is enabled already: written again unchanged
    auto tracks = InPlaceTracks::read(file);
    EXPECT_TRUE(tracks[0].enabled);
    EXPECT_TRUE(tracks[1].enabled);
    const std::string after = test::readFile(file);
    ASSERT_EQ(after.size(), before.size());
    size_t differing = 0;
    for (size_t i = 0; i < after.size(); ++i) differing += after[i] != before[i];
    EXPECT_EQ(differing, 1u);

    const fs::path second = dir / "second.mp4";
    fs::copy_file(namedTracksFile(), second);
    // A track without a header stops the call before the track that has one is written.
    try {
        InPlaceTracks::enable(second, {2, 5});
        ADD_FAILURE() << "no error";
    } catch (const MFError& error) {
        EXPECT_EQ(error.description(), "track 6 has no header");
    }
    EXPECT_EQ(test::readFile(second), before);
    try {
        InPlaceTracks::enable(second, {2}, test::failingFlush());
        ADD_FAILURE() << "a failed flush passed";
    } catch (const MFError& error) {
        EXPECT_EQ(error.description(), "cannot flush second.mp4 to the disk: Input/output error");
    }
}

}  // namespace
}  // namespace corvel
