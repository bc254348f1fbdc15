/*
 * Checks how a video file's show, season, episode and title are worked out from its MP4 tags and
 * its folder names. The tests go from the pure rules to the disk: describe() gets a path and ready
 * tags, parseTags() gets the bytes of an index box built in memory, and scanFile() and readInfo()
 * get files. Nothing is shared between the tests.
 */
#include "foundation/file_tags.h"

#include <gtest/gtest.h>

#include "foundation/run_control.h"
#include "foundation/sound_layout.h"
#include "support/mp4_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace mp4 = test::mp4;
using namespace std::string_literals;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The payload of a synthetic index box.
Bytes moovPayload(const mp4::SynthFile& file) { return bytesOf(mp4::moovBox(file, 0).substr(8)); }

TEST(FileTags, DescribesFilesFromTagsAndFolders) {
    struct Case {
        std::string path;
        FileTags tags;
        FileInfo expected;
        std::string displayName;
    };
    // A tag beats the path field by field: with an episode tag of 9 the 03 of the file name is
    // dropped, while season 2 still comes from the folder, giving S02E09. A file with neither a
    // season folder nor a number counts as a movie, named by its title tag or else its folder. The
    // prefix needs both numbers, so an episode without a season shows only its title. A number too
    // long for 64 bits gives no episode instead of a wrapped one.
    const Case cases[] = {
        {"/m/Show Name/Season 2/03 - Pilot (1080p).mp4", {}, {0, "Show Name", false, 2, 3, "Pilot"}, "S02E03 Pilot"},
        {"/m/Show Name/Season 2/03 - Pilot (1080p).mp4",
         {.show = "Tagged Show", .episode = 9},
         {0, "Tagged Show", false, 2, 9, "Pilot"},
         "S02E09 Pilot"},
        {"/m/Films/Heat.mp4", {}, {0, "Films", true, std::nullopt, std::nullopt, "Movie"}, "Films"},
        {"/m/Films/Heat.mp4", {.title = "Heat"}, {0, "Heat", true, std::nullopt, std::nullopt, "Movie"}, "Heat"},
        {"/m/Show/Specials/01 Extra.mp4", {}, {0, "Show", false, std::nullopt, 1, "Extra"}, "Extra"},
        {"/m/Show/Specials/01 Extra.mp4", {.season = 0}, {0, "Show", false, 0, 1, "Extra"}, "S00E01 Extra"},
        {"/m/Show/series 10/Ep (720p x265).mp4", {}, {0, "Show", false, 10, std::nullopt, "Ep"}, "Ep"},
        {"/m/TV Shows/Loose/2.Two.mp4", {}, {0, "Loose", false, std::nullopt, 2, "Two"}, "Two"},
        {"/m/Seasonal/Thing.mp4", {}, {0, "Seasonal", true, std::nullopt, std::nullopt, "Movie"}, "Seasonal"},
        {"/m/Show/Season ²/Thing.mp4", {}, {0, "Show", false, std::nullopt, std::nullopt, "Thing"}, "Thing"},
        {"/m/Show/Season 1/99999999999999999999 x.mp4", {.title = "Named"},
         {0, "Show", false, 1, std::nullopt, "Named"}, "Named"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const FileInfo info = describe(c.path, c.tags);
        EXPECT_EQ(info, c.expected);
        EXPECT_EQ(info.displayName(), c.displayName);
    }
}

TEST(FileTags, ParsesTheFourItemsFromBothPlaces) {
    mp4::SynthTrack sound;
    sound.sizes = {100};
    mp4::SynthFile file;
    file.tracks = {sound};
    // The season's four bytes are read big-endian as 5, the empty episode item counts as 0 rather
    // than as absent, and the invalid byte 0xFF in the show turns into U+FFFD.
    file.items = {mp4::textItem("©nam", "In udta"), mp4::dataItem("tvsn", 21, "\x00\x00\x00\x05"s),
                  mp4::dataItem("tves", 21, ""), mp4::textItem("tvsh", "Bad \xFF byte")};
    EXPECT_EQ(parseTags(moovPayload(file)), (FileTags{"In udta", "Bad \xEF\xBF\xBD byte", 5, 0}));

    // The place directly in the index box is read last and wins.
    const std::string direct = mp4::udtaMetaIlst({mp4::textItem("©nam", "Direct"),
                                                  mp4::dataItem("tves", 0, "\x01\x02\x03\x04\x05\x06\x07\x08\x09"s)})
                                   .substr(8);
    file.moovExtra = {direct};
    const FileTags both = parseTags(moovPayload(file));
    EXPECT_EQ(both.title, "Direct");
    EXPECT_EQ(both.season, 5);
    EXPECT_EQ(both.episode, 0x0102030405060708);

    // Items without a data child, or with one shorter than 8 bytes, are passed over.
    file.items = {mp4::textItem("©nam", "Kept"), mp4::box("©nam", mp4::box("data", "1234")),
                  mp4::box("©nam", mp4::box("mean", "x"))};
    file.moovExtra.clear();
    EXPECT_EQ(parseTags(moovPayload(file)).title, "Kept");
    EXPECT_EQ(parseTags(Bytes{}), FileTags{});
}

TEST(FileTags, ScansFixtureFiles) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "Whatever");
    // The folder name says nothing useful, so the show has to come from the tags.
    const auto episode = test::scopedCopy("episode.m4v", dir / "Whatever");
    const FileInfo info = scanFile(episode);
    EXPECT_EQ(info.show, "Fixture Show");
    EXPECT_FALSE(info.isMovie);
    EXPECT_EQ(info.season, 1);
    EXPECT_EQ(info.episode, 2);
    EXPECT_EQ(info.title, "Pilot");
    EXPECT_EQ(info.displayName(), "S01E02 Pilot");
    EXPECT_DOUBLE_EQ(info.measure, measureInterleave(episode));

    const auto film = readInfo(test::fixture("film.mp4"));
    ASSERT_TRUE(film);
    EXPECT_TRUE(film->isMovie);
    EXPECT_EQ(film->show, "Fixture Film");

    test::writeFile(dir / "empty.mp4", std::string(64, '\0'));
    EXPECT_FALSE(readInfo(dir / "empty.mp4"));
    EXPECT_FALSE(readInfo(test::fixture("ffmpeg.mkv")));
    // Where readInfo() answers with an empty optional, scanFile() throws for the same file.
    try {
        scanFile(test::fixture("ffmpeg.mkv"));
        FAIL() << "no error";
    } catch (const MFError& error) {
        EXPECT_EQ(error.description(), notAnMP4);
    }
}

}  // namespace
}  // namespace corvel
