/*
 * Runs verifyRebuild on real remuxes, on remuxes damaged on purpose and on small synthetic files,
 * and checks the exact reasons and notes it reports. The damage tests share one path: remux a
 * fixture, find a box or chunk in the result, overwrite a few bytes without changing the file's
 * length, then verify against the source. As nothing else moves, the reported reason can be tied
 * to that one change. The last tests cover how chapters are compared and read from text tracks,
 * with the cap on their number.
 */
#include "tagging/verify_rebuild.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/sound_layout.h"
#include "support/mp4_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::runCommand;

const std::string kRemux = CORVEL_BINARY_DIR "/bin/corvel-remux";

fs::path remux(const fs::path& input, const fs::path& dir, std::vector<std::string> extra = {}) {
    // Numbered by the entries already in the folder, so repeated remuxes in one test don't
    // overwrite each other: an empty folder gives rebuilt-0.mp4, and the next call counts that
    // file too.
    const fs::path out = dir / ("rebuilt-" + std::to_string(std::distance(fs::directory_iterator(dir), fs::directory_iterator())) + ".mp4");
    std::vector<std::string> args = {kRemux, "-tmp", dir.string(), "-inter", "500", "-moovpad", "4096"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {input.string(), "-out", out.string()});
    const auto r = runCommand(args);
    // EXPECT, not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value. The path comes back even when the tool failed.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return out;
}

// No `keep` means all the source's tracks are expected; an empty list means none are. The two give
// different results in the tests below.
VerifyReport verify(const fs::path& a, const fs::path& b, std::optional<std::vector<int64_t>> keep = {},
                    bool allowTagChange = true, bool lenient = false, double maxAfter = 1.0) {
    RunControl control;
    return verifyRebuild(a, b, maxAfter, allowTagChange, lenient, keep, {}, control, nullptr);
}

MP4Summary summarize(const fs::path& p) { return parseSummary(loadMoov(p), p, true); }

// Where the index box's payload starts in the file.
int64_t moovPayloadOffset(const fs::path& p) {
    const std::string s = test::readFile(p);
    const Bytes file(s.begin(), s.end());
    for (const Box& b : children(file, 0, static_cast<int64_t>(file.size()))) {
        if (b.type == "moov") return b.start;
    }
    return -1;
}

void patch(const fs::path& p, int64_t offset, const std::string& bytes) {
    // Opening for both reading and writing keeps the existing contents; output alone would empty
    // the file.
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file offset of the box along `path` in track `trackIndex`.
Box trackBox(const fs::path& p, size_t trackIndex, std::initializer_list<std::string_view> path) {
    const Bytes moov = loadMoov(p);
    std::vector<Box> traks;
    for (const Box& b : children(moov, 0, static_cast<int64_t>(moov.size()))) {
        if (b.type == "trak") traks.push_back(b);
    }
    Box found = *find(moov, traks.at(trackIndex), path);
    // Positions found in the loaded index count from the start of its payload. Adding the
    // payload's place in the file makes them usable by patch: 100 in an index whose payload starts
    // at 48 becomes 148.
    const int64_t base = moovPayloadOffset(p);
    found.boxStart += base;
    found.start += base;
    found.end += base;
    return found;
}

TEST(VerifyRebuild, AcceptsEveryRemuxOfTheFixtures) {
    test::TempDir dir;
    for (const char* name : {"film.mp4", "episode.m4v", "plain.mp4", "flat.mp4"}) {
        const fs::path source = test::fixture(name);
        std::vector<double> progress;
        RunControl control;
        const auto report = verifyRebuild(source, remux(source, dir.path()), 1.0, true, false, std::nullopt, {}, control,
                                          [&](double f) { progress.push_back(f); });
        EXPECT_TRUE(report.ok()) << name << ": " << (report.reasons.empty() ? "" : report.reasons.front());
        EXPECT_TRUE(report.notes.empty()) << name;
        EXPECT_DOUBLE_EQ(report.before, measureInterleave(source)) << name;
        EXPECT_GT(report.after, 0.0) << name;
        EXPECT_LE(report.after, 0.5 + 0.03) << name;  // a slice's last sample may play on past its window
        ASSERT_FALSE(progress.empty());
        EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    }
    const fs::path mov = test::fixture("plain.mov");
    const fs::path built = dir / "built.mp4";
    const auto r = runCommand({kRemux, "-tmp", dir.path().string(), "-add", mov.string() + "#1", "-add", mov.string() + "#2",
                               "-inter", "500", "-moovpad", "4096", "-new", built.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Lenient, since the tracks come from a QuickTime file and their sample descriptions may be
    // rewritten for MP4.
    EXPECT_TRUE(verify(mov, built, std::nullopt, true, true).ok());
}

TEST(VerifyRebuild, NamesTheReasonForEachDamage) {
    test::TempDir dir;
    const fs::path source = test::fixture("film.mp4");

    const fs::path sample = remux(source, dir.path());
    const auto firstVideoChunk = summarize(sample).tracks[0].chunks[0].offset;
    // Ten bytes into the first video chunk, so the sample tables stay intact and only comparing
    // the media bytes can show the change.
    patch(sample, static_cast<int64_t>(firstVideoChunk) + 10, "\x55\xAA");
    EXPECT_EQ(verify(source, sample).reasons, std::vector<std::string>{"track 1 (vide avc1): sample data differs"});

    const fs::path description = remux(source, dir.path());
    const Box stsd = trackBox(description, 1, {"mdia", "minf", "stbl", "stsd"});
    // Skips version, flags and entry count (8), the entry's size and type (8), then its reserved
    // bytes and data reference index (8). The explicit length keeps the leading zero byte, which
    // would otherwise end the string.
    patch(description, stsd.start + 8 + 8 + 8, std::string("\x00\x07", 2));  // the sound entry's version
    const auto described = verify(source, description);
    ASSERT_FALSE(described.ok());
    EXPECT_EQ(described.reasons.front(), "track 2 (soun mp4a): codec configuration: mp4a sample entry header fields differ");
    EXPECT_EQ(described.after, 0.0);
    // The same difference is only a note when lenient.
    EXPECT_EQ(verify(source, description, std::nullopt, true, true).notes.front(),
              "track 2 (soun mp4a): sample description rewritten for MP4 (mp4a sample entry header fields differ)");

    const fs::path edits = remux(source, dir.path());
    const Box elst = trackBox(edits, 1, {"edts", "elst"});
    // Past version, flags and entry count (8 bytes) comes the first entry's segment duration.
    patch(edits, elst.start + 8, std::string("\x00\x00\x00\x01", 4));
    EXPECT_EQ(verify(source, edits).reasons, std::vector<std::string>{"track 2 (soun mp4a): edit list differs"});

    const fs::path language = remux(source, dir.path());
    const Box mdhd = trackBox(language, 1, {"mdia", "mdhd"});
    // The first payload byte is the box version. Version 1 has 64-bit dates and duration, three
    // fields of 4 more bytes each, which moves the language from 20 to 32.
    const bool isLong = test::readFile(language)[static_cast<size_t>(mdhd.start)] == 1;
    patch(language, mdhd.start + (isLong ? 32 : 20), std::string("\x1A\x45", 2));  // "fre"
    EXPECT_EQ(verify(source, language).reasons,
              std::vector<std::string>{"track 2 (soun mp4a): language differs (eng vs fre)"});

    const auto tracks = summarize(source).tracks;
    // The tool removes by track ID, while the keep lists below hold zero-based positions in the
    // source.
    const fs::path dropped = remux(source, dir.path(), {"-rem", std::to_string(tracks[2].id)});
    EXPECT_EQ(verify(source, dropped).reasons, std::vector<std::string>{"track count differs (5 vs 4)"});
    EXPECT_TRUE(verify(source, dropped, std::vector<int64_t>{0, 1, 3, 4}).ok());
    // Right count, wrong tracks: the source's position 2 (ac-3) is paired with the rebuilt file's
    // position 1, which is the mp4a track.
    const auto shifted = verify(source, dropped, std::vector<int64_t>{0, 2, 3, 4});
    ASSERT_FALSE(shifted.ok());
    EXPECT_EQ(shifted.reasons.front(), "track 2 (soun ac-3): codec differs (mp4a)");
    // Five tracks end at position 4, so 5 is the first that doesn't exist.
    EXPECT_EQ(verify(source, dropped, std::vector<int64_t>{5}).reasons,
              std::vector<std::string>{"a track to keep isn't in the file"});
    EXPECT_EQ(verify(source, dropped, std::vector<int64_t>{}).reasons, std::vector<std::string>{"track count differs (0 vs 4)"});
}

TEST(VerifyRebuild, ComparesItemsAndTheSoundLayoutLimit) {
    using namespace test::mp4;
    test::TempDir dir;
    SynthTrack sound;
    sound.sizes.assign(20, 10);
    SynthFile a;
    a.tracks = {sound};
    a.items = {textItem("©nam", "A")};
    SynthFile b = a;
    b.items = {textItem("©nam", "B")};
    write(dir / "a.mp4", a);
    write(dir / "b.mp4", b);
    EXPECT_TRUE(verify(dir / "a.mp4", dir / "b.mp4").ok());
    // The files differ only in their title, so this flag alone decides between passing and
    // failing.
    EXPECT_EQ(verify(dir / "a.mp4", dir / "b.mp4", std::nullopt, false).reasons,
              std::vector<std::string>{"title differs: \"A\" vs \"B\""});

    // One flat sound track measures its whole 0.43 s: at the limit passes, above it fails.
    EXPECT_TRUE(verify(dir / "a.mp4", dir / "a.mp4", std::nullopt, true, false, 0.43).ok());
    EXPECT_EQ(verify(dir / "a.mp4", dir / "a.mp4", std::nullopt, true, false, 0.4).reasons,
              std::vector<std::string>{"rebuilt file still measures 0.43 s (limit 0.4 s)"});
}

TEST(VerifyRebuild, ChapterListsAndTextTracks) {
    // Starts may differ by up to 10, while 11 is too far; titles must match exactly, including
    // case.
    EXPECT_TRUE(chaptersMatch({{0, "A"}, {10, "B"}}, {{0, "A"}, {0, "B"}}));
    EXPECT_FALSE(chaptersMatch({{0, "A"}}, {{11, "A"}}));
    EXPECT_FALSE(chaptersMatch({{0, "A"}}, {{0, "a"}}));
    EXPECT_FALSE(chaptersMatch({{0, "A"}}, {}));
    EXPECT_TRUE(chaptersMatch({}, {}));

    const fs::path film = test::fixture("film.mp4");
    const auto summary = summarize(film);
    EXPECT_EQ(textTrackChapters(film, summary.tracks[4]), (std::vector<Chapter>{{0, "Opening"}, {1500, "Ending"}}));

    using namespace test::mp4;
    test::TempDir dir;
    SynthTrack text;
    text.handler = "text";
    text.codec = "text";
    text.timescale = 1000;
    // A text sample is a 16-bit length and then the text. Here the length is 6: two bytes of byte
    // order mark, which selects UTF-16, and two characters of two bytes.
    const std::string utf16 = be16(6) + "\xFE\xFF" + std::string("\0H\0i", 4);
    // The other three are an empty text, a sample whose two bytes are all taken as the length and
    // leave no text, and one that claims 9 bytes but holds 5, which is cut to what is there.
    const std::vector<std::string> samples = {utf16, be16(0), "ab", be16(9) + "short"};
    SynthFile f;
    f.tracks = {text};
    f.tracks[0].sizes = {static_cast<uint32_t>(utf16.size()), 2, 2, 7};
    f.tracks[0].durations = {500, 500, 500, 500};
    write(dir / "t.mp4", f);
    // Put the chosen sample bytes where the builder placed the samples.
    const auto track = summarize(dir / "t.mp4").tracks[0];
    // Indexing chunks by sample works because the builder puts each sample of this track in a
    // chunk of its own.
    for (size_t i = 0; i < samples.size(); ++i) patch(dir / "t.mp4", static_cast<int64_t>(track.chunks[i].offset), samples[i]);
    EXPECT_EQ(textTrackChapters(dir / "t.mp4", track),
              (std::vector<Chapter>{{0, "Hi"}, {500, ""}, {1000, ""}, {1500, "short"}}));
}

// A film whose video track names a text track of `samples` one-byte chapters.
test::mp4::SynthFile chapterFilm(uint32_t samples) {
    using namespace test::mp4;
    SynthTrack video = pictureTrack();
    video.sizes.assign(10, 100);
    // Refers to the text track by its ID, set below, not by its position.
    video.chapRefs = {2};
    SynthTrack text;
    text.id = 2;
    text.handler = "text";
    text.codec = "text";
    text.timescale = 1000;
    text.defaultDuration = 1;
    // One byte is too short for a length prefix, yet each sample still counts as a chapter.
    text.sizes.assign(samples, 1);
    text.chunkSamples = {samples};
    SynthFile file;
    file.tracks = {video, text};
    return file;
}

TEST(VerifyRebuild, AChapterTrackOfMoreThanAFewThousandSamplesIsNotRead) {
    test::TempDir dir;
    // Both sides of the limit: exactly the maximum is read in full, one more throws.
    for (const uint32_t samples : {uint32_t{maxTextChapters}, uint32_t{maxTextChapters + 1}}) {
        const fs::path file = dir / ("chapters-" + std::to_string(samples) + ".mp4");
        test::mp4::write(file, chapterFilm(samples));
        const Track track = summarize(file).tracks[1];
        if (samples <= maxTextChapters) {
            EXPECT_EQ(textTrackChapters(file, track).size(), samples);
            continue;
        }
        try {
            textTrackChapters(file, track);
            ADD_FAILURE() << "read " << samples << " chapters";
        } catch (const MFError& e) {
            EXPECT_EQ(e.description(), "it holds more than 4096 chapters");
        }
    }

    // A million one-byte chapters: one reason, and no read or list entry per sample (read, they
    // were two lists of a million entries and two million reads).
    const fs::path many = dir / "million.mp4";
    test::mp4::write(many, chapterFilm(1000000));
    // Even a file compared with itself fails here, because chapters that can't be read can't be
    // shown to match.
    EXPECT_EQ(verify(many, many).reasons,
              std::vector<std::string>{"the chapters in track 2 can't be read (it holds more than 4096 chapters)"});
}

}  // namespace
}  // namespace corvel
