// What the editor writes must read back right in programs that no one here wrote: ffprobe and
// AtomicParsley, on files made by ffmpeg.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "tagging/ilst_editor.h"
#include "tagging/tag_builder.h"
#include "tagging/top_level.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Inputs made once per test program: a JPEG cover and an MP4 whose index box comes first with
// room reserved after it.
struct Inputs {
    // Owns the folder both files live in, so they last as long as this object.
    TempDir dir;
    fs::path cover;
    fs::path paddedFront;
    // Throws with the tool's own output when ffmpeg fails, so a test stops there instead of
    // running on a file that was never made.
    Inputs() {
        cover = dir / "cover.jpg";
        paddedFront = dir / "padded_front.mp4";
        auto made = test::runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "color=c=red:s=64x96", "-frames:v", "1", cover.string()});
        if (made.exitCode != 0) throw std::runtime_error(made.output);
        // The two -map options fix the stream order, picture then sound, which the stream listing
        // of the index-first test relies on. -moov_size reserves 20000 bytes for the index at the
        // front, and what the index leaves unused is the room the details go into.
        made = test::runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
                                 test::fixture("video.h264.mp4").string(), "-i", test::fixture("sound.aac.m4a").string(),
                                 "-map", "0:v", "-map", "1:a", "-c", "copy", "-moov_size", "20000", paddedFront.string()});
        if (made.exitCode != 0) throw std::runtime_error(made.output);
    }
};

// Built on the first call, so tests that never ask for it don't run ffmpeg. If the constructor
// throws, the next call tries again.
const Inputs& inputs() {
    static const Inputs made;
    return made;
}

// The & and <T> are there on purpose: the cast goes into an XML property list and must come back
// unescaped. The other values are matched literally in checkWrittenEpisode, so a change here needs
// one there.
Details episodeDetails() {
    Details d;
    d.kind = MediaKind::tv;
    d.title = "Pilot & Co";
    d.directors = {"Ann Director", "Bo Director"};
    d.writers = {"Wri Ter"};
    d.genre = "Drama";
    d.releaseDate = "1999-03-31";
    d.description = "A short description.";
    d.longDescription = "A longer description of the episode.";
    d.rating = "TV-PG";
    d.show = "Example Show";
    d.season = 2;
    d.episode = 7;
    d.cast = {"Tom <T> & Jerry"};
    return d;
}

struct Span {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Keeps file order and takes every mdat box, since a file may hold more than one.
std::vector<Span> mediaData(const fs::path& file) {
    std::vector<Span> spans;
    for (const auto& top : TagRestore::topLevel(file))
        if (top.type == "mdat") spans.push_back({top.offset, top.size});
    return spans;
}

// A failed probe is recorded without ending the test. Parsing then goes on, and output that isn't
// JSON or has no tags throws.
nlohmann::json formatTags(const fs::path& file) {
    auto probe = test::runCommand({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", file.string()});
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    return nlohmann::json::parse(probe.output).at("format").at("tags");
}

// Takes the same path as a real write: the present items are read first and merged with the new
// ones, so items outside the new set survive, and the plan for the merged list is then applied.
// NoRoom passes through to the caller.
void writeEpisode(const fs::path& file) {
    const std::string jpeg = test::readFile(inputs().cover);
    const auto atoms = TagBuilder::atoms(episodeDetails(), IlstEditor::CoverImage{Bytes(jpeg.begin(), jpeg.end()), false});
    const auto merged = TagBuilder::merge(IlstEditor::currentIlst(file), atoms);
    IlstEditor::apply(IlstEditor::plan(file, IlstEditor::ilstBox(merged)), file);
}

// The ASSERT lines leave only this helper, so a caller goes on with its own checks after one
// fails.
void checkWrittenEpisode(const fs::path& file, const TempDir& dir) {
    const auto tags = formatTags(file);
    EXPECT_EQ(tags.value("title", ""), "Pilot & Co");
    EXPECT_EQ(tags.value("show", ""), "Example Show");
    EXPECT_EQ(tags.value("season_number", ""), "2");
    EXPECT_EQ(tags.value("episode_sort", ""), "7");
    EXPECT_EQ(tags.value("media_type", ""), "10");

    const auto listed = test::runCommand({"AtomicParsley", file.string(), "-t"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    // Several lines derive from one detail: the show also fills aART and, with season 2, the album
    // "Example Show, Season 2"; episode 7 fills both tves and trkn; the two directors are joined
    // by a comma; the date gains a noon UTC time. Each is searched as a substring, so the property
    // list needs only its opening here and is parsed further down.
    const std::string expected[] = {
        "Atom \"\u00A9nam\" contains: Pilot & Co",
        "Atom \"\u00A9ART\" contains: Ann Director, Bo Director",
        "Atom \"\u00A9wrt\" contains: Wri Ter",
        "Atom \"\u00A9gen\" contains: Drama",
        "Atom \"\u00A9day\" contains: 1999-03-31T12:00:00Z",
        "Atom \"desc\" contains: A short description.",
        "Atom \"ldes\" contains: A longer description of the episode.",
        "Atom \"stik\" contains: TV Show",
        "Atom \"tvsh\" contains: Example Show",
        "Atom \"aART\" contains: Example Show",
        "Atom \"tvsn\" contains: 2",
        "Atom \"\u00A9alb\" contains: Example Show, Season 2",
        "Atom \"tves\" contains: 7",
        "Atom \"trkn\" contains: 7",
        "Atom \"----\" [com.apple.iTunes;iTunEXTC] contains: us-tv|TV-PG|400|",
        "Atom \"----\" [com.apple.iTunes;iTunMOVI] contains: <?xml",
        "Atom \"covr\" contains: 1 piece of artwork",
    };
    for (const auto& line : expected) EXPECT_NE(listed.output.find(line), std::string::npos) << line;

    // The cover comes back byte for byte.
    const auto extracted = test::runCommand({"AtomicParsley", file.string(), "-e", (dir / "art").string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
    EXPECT_EQ(test::readFile(dir / "art_artwork_1.jpg"), test::readFile(inputs().cover));

    // The cast and crew property list parses.
    std::optional<std::string> movi;
    for (const auto& atom : IlstEditor::currentIlst(file))
        if (TagBuilder::freeformName(atom) == "iTunMOVI") movi = IlstEditor::textValue(atom);
    ASSERT_TRUE(movi);
    // Stays null when the XML doesn't parse, which the assertion after the call relies on.
    plist_t root = nullptr;
    plist_from_xml(movi->data(), static_cast<uint32_t>(movi->size()), &root);
    ASSERT_TRUE(root);
    plist_t cast = plist_dict_get_item(root, "cast");
    ASSERT_TRUE(cast);
    // libplist hands out an allocated copy of the string, which the caller frees. The nodes
    // fetched on the way belong to root and go with it.
    char* name = nullptr;
    plist_get_string_val(plist_dict_get_item(plist_array_get_item(cast, 0), "name"), &name);
    EXPECT_STREQ(name, "Tom <T> & Jerry");
    free(name);
    plist_free(root);
}

TEST(OutsideReaders, ReadWhatWasWrittenIntoAFileWithItsIndexLast) {
    TempDir dir;
    const auto file = test::scopedCopy("film.mp4", dir.path());
    const std::string before = test::readFile(file);
    // Guards the premise: with another layout the test would pass or fail for the wrong reason.
    ASSERT_EQ(IlstEditor::layout(file).kind, IlstEditor::Layout::Kind::last);
    writeEpisode(file);
    checkWrittenEpisode(file, dir);

    const std::string after = test::readFile(file);
    // The index lies behind the media, so it can grow without moving it. The spans come from the
    // written file, yet must hold the same bytes at the same offsets in the old one.
    for (const auto& span : mediaData(file)) EXPECT_EQ(after.substr(span.offset, span.size), before.substr(span.offset, span.size));
    // The file's own items that Corvel doesn't manage stay.
    EXPECT_EQ(formatTags(file).value("encoder", ""), "Lavf59.27.100");
}

TEST(OutsideReaders, ReadWhatWasWrittenIntoAFileWithItsIndexFirst) {
    TempDir dir;
    const auto file = dir / "front.mp4";
    // The padded file is shared by the whole program, so the test writes to a copy.
    fs::copy_file(inputs().paddedFront, file);
    const std::string before = test::readFile(file);
    const auto spansBefore = mediaData(file);
    ASSERT_EQ(IlstEditor::layout(file).kind, IlstEditor::Layout::Kind::front);
    writeEpisode(file);
    checkWrittenEpisode(file, dir);

    const std::string after = test::readFile(file);
    // The new details use up reserved room instead of lengthening the file, so the media after it
    // keeps its place and the chunk offsets stay valid.
    EXPECT_EQ(after.size(), before.size());
    ASSERT_EQ(mediaData(file).size(), spansBefore.size());
    for (const auto& span : spansBefore) EXPECT_EQ(after.substr(span.offset, span.size), before.substr(span.offset, span.size));
    const auto streams = test::runCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file.string()});
    // The cover shows as an attached picture.
    EXPECT_EQ(streams.output, "h264\naac\nmjpeg\n");
}

// The index comes first with too little room behind it, so growing it in place would run into the
// media. The write must throw before changing a byte.
TEST(OutsideReaders, AFastStartFileWithoutRoomIsLeftAlone) {
    TempDir dir;
    const auto file = test::scopedCopy("episode.m4v", dir.path());
    const std::string before = test::readFile(file);
    EXPECT_THROW(writeEpisode(file), IlstEditor::NoRoom);
    EXPECT_EQ(test::readFile(file), before);
}

}  // namespace
}  // namespace corvel
