/*
 * These tests read media files from disk and compare the record that comes back: path, size,
 * duration, tracks, tags and the interleave measure. Ready-made fixtures show that real files are
 * read correctly, while small files built in memory reach edge cases such as odd durations and
 * conflicting tags. Files that are damaged, missing or really pipes must still return a record,
 * with the path filled in and the unread parts left empty. The last test covers the conversion of
 * four-character codes and Macintosh language numbers.
 */
#include "identify/probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "foundation/matroska_header.h"
#include "foundation/sound_layout.h"
#include "support/mp4_builder.h"
#include "support/pipe_wait.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace mp4 = test::mp4;
using Kind = TrackInfo::Kind;

// Language and name default to empty, which means the file states none; that differs from the
// explicit "und" expected for some tracks.
TrackInfo track(Kind kind, std::string codec, std::optional<std::string> language = {},
                std::optional<std::string> name = {}) {
    return TrackInfo{kind, std::move(codec), std::move(language), std::move(name)};
}

TEST(Probe, ReadsAnEpisodeWithITunesTags) {
    const auto path = test::fixture("episode.m4v");
    const ScannedFile file = Probe::read(path);
    EXPECT_EQ(file.url, path);
    EXPECT_EQ(file.size, static_cast<int64_t>(std::filesystem::file_size(path)));
    ASSERT_TRUE(file.duration);
    EXPECT_NEAR(*file.duration, 3.0, 0.1);
    EXPECT_EQ(file.tracks, (std::vector{track(Kind::video, "avc1", "und"), track(Kind::audio, "mp4a", "eng")}));
    // The values are positional: title, show, season, episode, year.
    EXPECT_EQ(file.tags, (ExistingTags{"Pilot", "Fixture Show", 1, 2, std::nullopt}));
    ASSERT_TRUE(file.interleave);
    // The probe must report exactly what a direct measurement of the same file gives.
    EXPECT_DOUBLE_EQ(*file.interleave, measureInterleave(path));
}

TEST(Probe, ReadsAFilmWithSubtitlesAndChapters) {
    const ScannedFile file = Probe::read(test::fixture("film.mp4"));
    ASSERT_TRUE(file.duration);
    EXPECT_NEAR(*file.duration, 3.0, 0.1);
    // ffmpeg stores the chapters as a QuickTime text track as well.
    const std::vector expected{track(Kind::video, "avc1", "und"), track(Kind::audio, "mp4a", "eng"),
                               track(Kind::audio, "ac-3", "fre"), track(Kind::subtitle, "tx3g", "eng"),
                               track(Kind::subtitle, "text", "eng")};
    EXPECT_EQ(file.tracks, expected);
    EXPECT_EQ(file.tags.title, "Fixture Film");
    EXPECT_EQ(file.tags.year, 2019);
    EXPECT_FALSE(file.tags.show);
    EXPECT_TRUE(file.interleave);
}

TEST(Probe, ReadsQuickTimeItemsAndMacintoshLanguagesOfAMovFile) {
    const ScannedFile file = Probe::read(test::fixture("timecode.mov"));
    ASSERT_TRUE(file.duration);
    EXPECT_NEAR(*file.duration, 3.0, 0.1);
    // The picture's language is QuickTime's "unspecified"; code 0 is English.
    EXPECT_EQ(file.tracks, (std::vector{track(Kind::video, "avc1"), track(Kind::audio, "mp4a", "eng"),
                                        track(Kind::other, "tmcd", "eng")}));
    EXPECT_EQ(file.tags.title, "Fixture Movie");
    EXPECT_EQ(file.tags.year, 2021);
    EXPECT_FALSE(file.interleave);  // only MP4 and M4V are measured
}

TEST(Probe, ReadsMatroskaFilesByTheirHeader) {
    for (const std::string name : {"ffmpeg.mkv", "mkvmerge.mkv"}) {
        SCOPED_TRACE(name);
        const auto path = test::fixture(name);
        const auto header = EBML::read(path);
        ASSERT_TRUE(header);
        const ScannedFile file = Probe::read(path);
        EXPECT_EQ(file.size, static_cast<int64_t>(std::filesystem::file_size(path)));
        // The length is the picture's and sound's; these files' subtitles end before them.
        ASSERT_TRUE(file.duration && header->duration);
        EXPECT_NEAR(*file.duration, *header->duration, 0.01);
        EXPECT_EQ(file.tracks, header->tracks);
        // Of the tags, only the title is filled from a Matroska header; show, season, episode and
        // year stay empty.
        EXPECT_EQ(file.tags, (ExistingTags{header->title, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
        EXPECT_FALSE(file.interleave);
    }
    EXPECT_EQ(Probe::read(test::fixture("mkvmerge.mkv")).tracks[1],
              track(Kind::audio, "A_AAC", std::nullopt, "Main Sound"));

    // The extension decides the reader, in any case.
    test::TempDir dir;
    std::filesystem::copy_file(test::fixture("mkvmerge.mkv"), dir / "Clip.MKV");
    EXPECT_EQ(Probe::read(dir / "Clip.MKV").tags.title, "Merged Fixture");
    std::filesystem::copy_file(test::fixture("mkvmerge.mkv"), dir / "Clip.mp4");
    // The same bytes under an .mp4 name go to the MP4 reader, which finds no tracks or title in
    // them. The content is not used to choose another reader.
    const ScannedFile asMp4 = Probe::read(dir / "Clip.mp4");
    EXPECT_TRUE(asMp4.tracks.empty());
    EXPECT_FALSE(asMp4.tags.title);
}

TEST(Probe, AFilmLastsAsLongAsItsPictureAndSound) {
    // Ten seconds of picture and sound with a subtitle line that runs on to 1,193 hours (30 minutes in
    // the MP4), which the segment's Duration and the movie header count.
    for (const std::string name : {"long_cue.mkv", "long_cue.mp4"}) {
        SCOPED_TRACE(name);
        const ScannedFile file = Probe::read(test::fixture(name));
        ASSERT_TRUE(file.duration);
        EXPECT_NEAR(*file.duration, 10.0, 0.1);
        ASSERT_EQ(file.tracks.size(), 3u);
        // The subtitle track is still listed even though its length doesn't count.
        EXPECT_EQ(file.tracks[2].kind, Kind::subtitle);
    }
}

// A Matroska file with one track and the given duration element data.
std::string matroskaWithDuration(const std::string& durationData) {
    // The literal is split before A1 because a hex escape takes in as many hex digits as follow,
    // and \x82A1 would be read as one oversized character.
    const std::string entry = "\xAE\x87\x83\x81\x02\x86\x82" "A1";
    const std::string tracks = "\x16\x54\xAE\x6B" + std::string(1, static_cast<char>(0x80 | entry.size())) + entry;
    // Each size is one byte with the top bit set, which limits a part to 126 bytes. With 8 bytes
    // of duration, the info part holds 8 + 3 = 11 bytes, the 3 being the element's two id bytes
    // and its size byte, so its size byte is 0x8B.
    const std::string info = "\x15\x49\xA9\x66" + std::string(1, static_cast<char>(0x80 | (durationData.size() + 3))) +
                             "\x44\x89" + std::string(1, static_cast<char>(0x80 | durationData.size())) + durationData;
    const std::string segment = info + tracks;
    return std::string("\x1A\x45\xDF\xA3\x80\x18\x53\x80\x67", 9) + std::string(1, static_cast<char>(0x80 | segment.size())) +
           segment;
}

std::string doubleBytes(double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    std::string out;
    // Matroska stores floating-point numbers with the highest byte first, so the shift starts at
    // 56. For 1500.0 the bits are 0x4097700000000000 and the first byte out is 0x40.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(bits >> shift));
    return out;
}

TEST(Probe, KeepsOnlyPlausibleDurations) {
    struct Case {
        double ticks;  // milliseconds
        std::optional<double> expected;
    };
    // A duration must be above zero and below 10^7 seconds, both ends excluded: 1e10 ms is exactly
    // 10^7 s and is dropped, while 9.99e9 ms gives 9.99e6 s. NaN needs its own row because every
    // ordered comparison with it is false.
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {0.0, std::nullopt},
        {-1000.0, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {1e10 + 1000, std::nullopt},  // just over 10^7 s
        {1e10, std::nullopt},
        {9.99e9, 9.99e6},
        {1500.0, 1.5},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        test::writeFile(dir / "d.mkv", matroskaWithDuration(doubleBytes(c.ticks)));
        const ScannedFile file = Probe::read(dir / "d.mkv");
        EXPECT_EQ(file.duration, c.expected);
        // An implausible duration costs only the duration; the track is still reported.
        EXPECT_EQ(file.tracks, std::vector{track(Kind::audio, "A1")});
    }
}

TEST(Probe, UnreadableFilesKeepTheStartingRecord) {
    test::TempDir dir;
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(5000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // Because the index comes at the end of this file, cutting the file in half removes it, and
    // none of the tracks can be described.
    const std::string film = test::readFile(test::fixture("film.mp4"));  // moov last
    const std::string mkv = test::readFile(test::fixture("ffmpeg.mkv"));
    const std::pair<std::string, std::string> files[] = {
        {"noise.mp4", noise}, {"noise.mkv", noise}, {"noise.mov", noise},
        {"cut.mp4", film.substr(0, film.size() / 2)}, {"cut.mkv", mkv.substr(0, 40)},
        {"empty.m4v", ""},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        test::writeFile(dir / name, bytes);
        const ScannedFile file = Probe::read(dir / name);
        EXPECT_EQ(file.url, dir / name);
        // The size comes from the file itself and is right even when its content can't be read.
        EXPECT_EQ(file.size, static_cast<int64_t>(bytes.size()));
        EXPECT_FALSE(file.duration);
        EXPECT_TRUE(file.tracks.empty());
        EXPECT_EQ(file.tags, ExistingTags{});
        EXPECT_FALSE(file.interleave);
    }
    // A path that doesn't exist gives a record with size 0 instead of an exception.
    const ScannedFile missing = Probe::read(dir / "missing.mp4");
    EXPECT_EQ(missing.size, 0);
    EXPECT_TRUE(missing.tracks.empty());
}

TEST(Probe, APipeNamedLikeAFilmIsNeverWaitedOn) {
    test::TempDir dir;
    // One name for each reader, MP4 and Matroska, since both must avoid the wait.
    for (const char* name : {"Heat (1995).m4v", "Ronin (1998).mkv"}) {
        SCOPED_TRACE(name);
        const auto pipe = dir / name;
        // Opening a pipe for reading normally blocks until someone opens it for writing, and
        // nobody does so here. An ordinary open in the probe would therefore hang.
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        ScannedFile file;
        EXPECT_TRUE(test::endsWithoutWaitingOn(pipe, [&] { file = Probe::read(pipe); }))
            << "the probe waited for someone to write into the pipe";
        EXPECT_EQ(file.url, pipe);
        EXPECT_EQ(file.size, 0);
        EXPECT_TRUE(file.tracks.empty());
    }
}

TEST(Probe, ReadsTagItemsByTheirRules) {
    mp4::SynthTrack sound;
    sound.sizes = {100, 100, 100};
    mp4::SynthTrack text;
    text.id = 2;
    // A track with this handler holds closed captions and is expected to be listed as a subtitle.
    text.handler = "clcp";
    text.codec = "c608";
    text.language = "fre";
    text.sizes = {10};
    struct Case {
        std::string what;
        std::vector<std::string> items;
        ExistingTags expected;
    };
    // Items apply in file order. A later title replaces an earlier one even when it has no text,
    // but a date that doesn't begin with a number leaves the earlier year standing. Years are read
    // from the leading digits, with a sign allowed and a space not. Numbers may have different
    // widths: four bytes give season 5, and the single byte 0x0C gives episode 12.
    const Case cases[] = {
        {"later title wins", {mp4::textItem("©nam", "First"), mp4::textItem("©nam", "Second")}, {.title = "Second"}},
        {"later title without text clears it", {mp4::textItem("©nam", "First"), mp4::box("©nam", "")}, {}},
        {"numbers", {mp4::dataItem("tvsn", 21, mp4::be32(5)), mp4::dataItem("tves", 21, std::string("\x0C", 1))},
         {.season = 5, .episode = 12}},
        {"full date", {mp4::textItem("©day", "2019-05-03T00:00:00Z")}, {.year = 2019}},
        {"short year", {mp4::textItem("©day", "19")}, {.year = 19}},
        {"month first keeps the earlier year",
         {mp4::textItem("©day", "1999"), mp4::textItem("©day", "May 2019"), mp4::textItem("©day", "")},
         {.year = 1999}},
        {"signed year", {mp4::textItem("©day", "-200 BC")}, {.year = -200}},
        {"space is not a number", {mp4::textItem("©day", " 2019")}, {}},
        {"show", {mp4::textItem("tvsh", "A Show"), mp4::textItem("©ART", "Someone")}, {.show = "A Show"}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mp4::SynthFile synth;
        synth.tracks = {sound, text};
        synth.items = c.items;
        mp4::write(dir / "t.mp4", synth);
        const ScannedFile file = Probe::read(dir / "t.mp4");
        EXPECT_EQ(file.tags, c.expected);
        EXPECT_EQ(file.tracks, (std::vector{track(Kind::audio, "mp4a", "eng"), track(Kind::subtitle, "c608", "fre")}));
        EXPECT_TRUE(file.interleave);
    }
}

TEST(Probe, FourCCAndMacintoshLanguages) {
    EXPECT_EQ(Probe::fourCC(0x61766331), "avc1");
    EXPECT_EQ(Probe::fourCC(0xA96E616D), "©nam");
    // A zero code keeps its four NUL characters and is not an empty string.
    EXPECT_EQ(Probe::fourCC(0), std::string(4, '\0'));
    // The known codes form two runs, 0 to 94 and 128 to 151. The cases test both ends of each run
    // and the codes just past them, 95 and 152, which have no language.
    EXPECT_EQ(Probe::macLanguage(0), "eng");
    EXPECT_EQ(Probe::macLanguage(2), "deu");
    EXPECT_EQ(Probe::macLanguage(94), "epo");
    EXPECT_EQ(Probe::macLanguage(128), "cym");
    EXPECT_EQ(Probe::macLanguage(151), "nno");
    EXPECT_FALSE(Probe::macLanguage(95));
    EXPECT_FALSE(Probe::macLanguage(152));
    EXPECT_FALSE(Probe::macLanguage(0x7FFF));
}

}  // namespace
}  // namespace corvel
