// Subtitle tracks read from Matroska files: picture subtitles muxed by mkvmerge from the test writer's
// ".sup" streams or written straight into blocks, and text tracks of ffmpeg's and of hand-made files.
#include <gtest/gtest.h>

#include "convert/mkv_file.h"
#include "convert/pgs_parser.h"
#include "convert/subtitle_text.h"
#include "support/ebml_builder.h"
#include "support/pgs_builder.h"
#include "support/test_support.h"
#include "support/utf8_text.h"

namespace corvel {
namespace {

namespace pgs = test::pgs;
using namespace test::ebml;
using Cues = std::vector<Cue>;

// The length comes from the string object, so a zero byte inside a std::string is kept, while a
// literal passed straight in ends at its first zero byte.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A Matroska file of two subtitle tracks, 1 and 2, both with `codec`, and the given clusters.
std::unique_ptr<MKVFile> subtitleFile(const test::TempDir& dir, const std::string& codec, const Bytes& clusters,
                                      uint64_t timestampScale = 1'000'000) {
    // The scale is the number of nanoseconds in one timestamp unit. The default of 1'000'000 makes
    // cluster and block times milliseconds; 1000 makes them microseconds.
    const Bytes info = el(id::info, uintEl(id::timestampScale, timestampScale));
    // Both tracks are declared even when a test writes blocks for just one of them, so tracks()[0]
    // is track 1 and tracks()[1] is track 2 in the tests that use this helper.
    const Bytes tracks = el(id::tracks, cat({trackEntry(1, 17, codec), trackEntry(2, 17, codec)}));
    // The name is fixed, so a test that loops over cases has one such file at a time in its
    // directory, and each pass writes it anew before opening it.
    write(dir / "subs.mkv", file(cat({info, tracks, clusters})));
    // The callers check the pointer with ASSERT_TRUE before they use it, because a null here would
    // crash the test instead of failing it.
    return MKVFile::open(dir / "subs.mkv");
}

// UTF-16 code units of `text` in the order asked, without a mark.
Bytes units(const std::u16string& text, bool bigEndian) {
    Bytes out;
    for (char16_t u : text) {
        // U+2019 gives the bytes 20 19 in big-endian order and 19 20 in little-endian. A character
        // beyond U+FFFF is already two units in the string, and they keep their order whichever
        // way their bytes are turned.
        const auto hi = static_cast<uint8_t>(u >> 8), lo = static_cast<uint8_t>(u & 0xFF);
        out.insert(out.end(),
                   bigEndian ? std::initializer_list<uint8_t>{hi, lo} : std::initializer_list<uint8_t>{lo, hi});
    }
    return out;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// The time inside the display set has no say once it is a block's payload: the tests below pass 0
// and expect the times of the blocks.
Bytes frameOf(const pgs::DisplaySet& set) { return bytes(pgs::frame(set)); }

// The part of an event that most timing checks need, without bitmaps and palettes. A value written
// as {-1, 2} leaves `forced` false, so the expected lists name the flag only where it matters or
// for clarity.
struct Span {
    int64_t start;
    int64_t end;
    bool forced;
    bool operator==(const Span&) const = default;
};
// Keeps the order of the events, so comparing two lists of spans checks the order and the number
// of events as well as their times.
std::vector<Span> spans(const std::vector<PGSParser::Event>& events) {
    std::vector<Span> out;
    for (const auto& e : events) out.push_back({e.startMs, e.endMs, e.forced});
    return out;
}

TEST(PGSTrackTest, SupMuxedByMkvmergeGivesItsEventsAndCounts) {
    const test::TempDir dir;
    const pgs::Picture a = pgs::strokes(120, 30, 1);
    const pgs::Picture b = pgs::strokes(300, 60, 2);
    const pgs::Picture c = pgs::strokes(90, 20, 3);
    pgs::DisplaySet shownB = pgs::showing(4000, {{0, b}}, true);
    // B's object is cut into three pieces here, yet its indexes must come back whole below, so the
    // parser has to join the pieces before it decodes the bitmap.
    shownB.objects[0].fragments = 3;
    // C replaces B directly, with the same object id and another palette.
    pgs::DisplaySet shownC = pgs::showing(6000, {{0, c}});
    // Without a new epoch the parser still holds B under object id 0 when C arrives. It has to
    // replace that stored object and also end B's event at 6000, although no clearing set came
    // between them.
    shownC.epochStart = false;
    shownC.palette = {pgs::black(1)};
    // Two objects, the first cropped, the second forced; still shown when the track ends.
    pgs::DisplaySet twoObjects = pgs::showing(9000, {{0, a}, {1, c}});
    // One forced object is enough for the whole display set to count as forced in the statistics
    // below, even though the other object is not.
    twoObjects.shown = {{0, 10, 10, false, true}, {1, 20, 900, true}};
    const std::vector<pgs::DisplaySet> sets = {pgs::showing(1000, {{0, a}}), pgs::clearing(3000), shownB, shownC,
                                               pgs::clearing(8000),          twoObjects};

    test::writeFile(dir / "subs.sup", pgs::sup(sets));
    // mkvmerge compresses PGS with zlib unless told not to; the reader hands the frames on inflated.
    for (const bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "zlib" : "stored");
        std::vector<std::string> command = {"mkvmerge", "-q", "-o", (dir / "subs.mkv").string()};
        // mkvmerge applies such an option to the input file that follows it, so it has to go in
        // before the path of the ".sup" file. The 0 is the track's ID within that input.
        if (!compressed) command.insert(command.end(), {"--compression", "0:none"});
        command.push_back((dir / "subs.sup").string());
        const auto muxed = test::runCommand(command);
        // mkvmerge exits with 1 when it has only warnings, so a warning stops the test here too,
        // with its output shown.
        ASSERT_EQ(muxed.exitCode, 0) << muxed.output;
        const auto file = MKVFile::open(dir / "subs.mkv");
        ASSERT_TRUE(file);
        ASSERT_EQ(file->tracks().size(), 1u);
        const MKVTrack track = file->tracks()[0];
        EXPECT_EQ(track.codecID, "S_HDMV/PGS");
        // One encoding with default values describes the zlib track; a stored track has no
        // encoding entry at all.
        EXPECT_EQ(track.contentEncodings,
                  compressed ? std::vector<MKVContentEncoding>{{}} : std::vector<MKVContentEncoding>{});

        // One block per display set, at its time, whose frame begins with the composition.
        std::vector<int64_t> times;
        // The frames are read through data(), which undoes the compression, so the same checks
        // hold for both passes of the loop. Returning true lets the walk go on to the next block.
        file->forEachBlock({}, {}, [&](const MKVBlock& block) {
            const auto frames = file->data(block);
            EXPECT_EQ(frames.size(), 1u);
            // The size checks come first so that an empty result fails the expectation instead of
            // reading past the end.
            EXPECT_TRUE(!frames.empty() && !frames[0].empty() && frames[0][0] == 0x16);
            times.push_back(block.timeNs / 1'000'000);
            return true;
        });
        EXPECT_EQ(times, (std::vector<int64_t>{1000, 3000, 4000, 6000, 8000, 9000}));

        RunControl control;
        const auto events = PGSParser::events(*file, track, control);
        // B ends at 6000 because C takes its place, and C ends at the clearing set at 8000. The
        // set at 9000 has nothing after it to give it an end, so it makes no event.
        EXPECT_EQ(spans(events), (std::vector<Span>{{1000, 3000, false}, {4000, 6000, true}, {6000, 8000, false}}));
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].bitmaps.at(0)->idx, a.idx);
        EXPECT_EQ(events[1].bitmaps.at(0)->idx, b.idx);
        // Entry 1 is white for B and must be black for C. If the palette were carried over from
        // one event to the next, the check on events[2] would find white again.
        EXPECT_EQ(events[1].palette[1], 0xFFFFFFFFu);
        EXPECT_EQ(events[2].bitmaps.at(0)->idx, c.idx);
        EXPECT_EQ(events[2].palette[1], 0xFF000000u);
        EXPECT_EQ(events[2].objects, (std::vector<PGSParser::Obj>{{0, 0, 20, false}}));

        // Four display sets show something (the one at the end too); two of them a forced object.
        EXPECT_EQ(PGSParser::forcedStats(*file, track), (PGSParser::ForcedStats{4, 2}));
    }
}

// The two tracks are interleaved in one cluster, so a parser that mixed them would clear one
// track's picture with the other's display set. A block's time is its cluster's time plus its own
// offset, cut towards zero to whole milliseconds: 3000 + 500 microseconds gives 3 ms, and 7000 +
// 999 gives 7 ms.
TEST(PGSTrackTest, ReadsOneTrackAtMillisecondTimesFromEveryFrame) {
    const test::TempDir dir;
    const pgs::Picture p = pgs::strokes(10, 2);
    // Timestamps in microseconds: -1.5 ms is -1 ms, 2.999 ms is 2 ms.
    const Bytes clusters = cat({
        cluster(0, cat({simpleBlock(1, -1500, {frameOf(pgs::showing(0, {{0, p}}))}),
                        simpleBlock(2, 0, {frameOf(pgs::showing(0, {{0, p}}, true))}),
                        simpleBlock(1, 2999, {frameOf(pgs::clearing(0))}),
                        simpleBlock(2, 1000, {frameOf(pgs::clearing(0))})})),
        // Both frames of a laced block: one clears at 3 ms, the next shows again at once.
        cluster(3000, simpleBlock(1, 500, {frameOf(pgs::clearing(0)), frameOf(pgs::showing(0, {{0, p}}, true))}, true,
                                  Lacing::xiph)),
        cluster(7000, simpleBlock(1, 999, {frameOf(pgs::clearing(0))})),
    });
    // A scale of 1000 makes all times in the clusters above microseconds, which is what lets them
    // fall between two milliseconds.
    const auto file = subtitleFile(dir, "S_HDMV/PGS", clusters, 1000);
    ASSERT_TRUE(file);
    RunControl control;
    // The second span exists only if both laced frames are read. Its first frame clears a screen
    // that is already empty, its second shows the forced picture at the same 3 ms, and the block
    // at 7 ms ends it.
    EXPECT_EQ(spans(PGSParser::events(*file, file->tracks()[0], control)), (std::vector<Span>{{-1, 2}, {3, 7, true}}));
    EXPECT_EQ(spans(PGSParser::events(*file, file->tracks()[1], control)), (std::vector<Span>{{0, 1, true}}));
    // Clearing sets are not counted: track 1 has two sets that show something, one of them forced,
    // and track 2 has one, which is forced.
    EXPECT_EQ(PGSParser::forcedStats(*file, file->tracks()[0]), (PGSParser::ForcedStats{2, 1}));
    EXPECT_EQ(PGSParser::forcedStats(*file, file->tracks()[1]), (PGSParser::ForcedStats{1, 1}));
}

TEST(PGSTrackTest, CancelIsSeenAtEvery200thBlock) {
    const test::TempDir dir;
    const Bytes showFrame = frameOf(pgs::showing(0, {{0, pgs::strokes(4, 1)}}));
    const Bytes clearFrame = frameOf(pgs::clearing(0));
    // These two counts sit on either side of the checkpoint: a walk of 199 blocks ends before it
    // is reached, one of 200 reaches it.
    for (const int blocks : {199, 200}) {
        Bytes clusters;
        for (int i = 0; i < blocks; ++i) {
            // Each block gets its own cluster because a block's offset within its cluster is a
            // signed 16-bit number. At one second apart, offsets would overflow after 32 blocks.
            clusters = cat({clusters, cluster(static_cast<uint64_t>(i) * 1000,
                                              simpleBlock(1, 0, {i % 2 == 0 ? showFrame : clearFrame}))});
        }
        const auto file = subtitleFile(dir, "S_HDMV/PGS", clusters);
        ASSERT_TRUE(file);
        RunControl control;
        // Cancelled before the walk begins, so the first checkpoint that is reached has to throw.
        control.cancel();
        if (blocks < 200) {
            // Of 199 blocks the even ones, 100 in all, show a picture and 99 clear it. The last
            // block shows one that nothing ends, which leaves 99 events.
            EXPECT_EQ(PGSParser::events(*file, file->tracks()[0], control).size(), 99u);
        } else {
            EXPECT_THROW(PGSParser::events(*file, file->tracks()[0], control), CancelError);
        }
        // The count has no checkpoint of its own.
        EXPECT_EQ(PGSParser::forcedStats(*file, file->tracks()[0]).events, (blocks + 1) / 2);
    }
}

TEST(PGSTrackTest, ForcedStatsHandsTheProgressFunctionToTheWalk) {
    const test::TempDir dir;
    const Bytes clusters =
        cat({cluster(0, simpleBlock(1, 0, {frameOf(pgs::showing(0, {{0, pgs::strokes(4, 1)}}, true))})),
             cluster(1000, simpleBlock(1, 0, {frameOf(pgs::clearing(0))}))});
    const auto file = subtitleFile(dir, "S_HDMV/PGS", clusters);
    ASSERT_TRUE(file);
    int calls = 0;
    // Returning false stops the walk before the first forced picture is counted, so the result is
    // two zeros and not a partial count, and the function is not called again.
    EXPECT_EQ(PGSParser::forcedStats(*file, file->tracks()[0],
                                     [&](double) {
                                         ++calls;
                                         return false;
                                     }),
              (PGSParser::ForcedStats{0, 0}));
    EXPECT_EQ(calls, 1);
    std::vector<double> fractions;
    // When the function returns true the count is complete. This file of two clusters with one
    // block each leads to two calls.
    EXPECT_EQ(PGSParser::forcedStats(*file, file->tracks()[0],
                                     [&](double f) {
                                         fractions.push_back(f);
                                         return true;
                                     }),
              (PGSParser::ForcedStats{1, 1}));
    EXPECT_EQ(fractions.size(), 2u);
}

TEST(TextTrackTest, FixtureASSAndPlainTracks) {
    const auto file = MKVFile::open(test::fixture("text_subs.mkv"));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->tracks().size(), 3u);
    const MKVTrack& ass = file->tracks()[1];
    const MKVTrack& plain = file->tracks()[2];
    EXPECT_EQ(ass.codecID, "S_TEXT/ASS");
    EXPECT_EQ(plain.codecID, "S_TEXT/UTF8");
    // Both tracks hold the same two cues, but only the ASS one loses its markup: its line break
    // comes back as a bare line feed, while the plain track below keeps its italic tags.
    EXPECT_EQ(SubtitleText::cues(*file, ass), (Cues{{500, 1500, "Hello there"}, {1800, 2800, "General\nKenobi"}}));
    // ffmpeg stores the plain track's line breaks as CR LF; inner text is kept as stored.
    EXPECT_EQ(SubtitleText::cues(*file, plain),
              (Cues{{500, 1500, "<i>Hello</i> there"}, {1800, 2800, "General\r\nKenobi"}}));
}

TEST(TextTrackTest, TimesDurationsTextAndOrder) {
    const test::TempDir dir;
    // The blocks are out of time order on purpose, with one before zero, one of the other track,
    // one of white space alone and one with a byte that is not valid UTF-8. Durations are stated
    // before the block in one group and after it in another, so the reader cannot count on their
    // place.
    const Bytes clusters = cat({
        cluster(0, cat({
                       simpleBlock(1, 5000, {bytes("  no duration \r\n")}),
                       blockGroup(1, 1000, {bytes("short")}, 50, DurationPlace::before),
                       blockGroup(1, 2000, {bytes("two seconds")}, 2000, DurationPlace::after),
                       simpleBlock(1, 3000, {bytes("first at 3")}),
                       simpleBlock(2, 3000, {bytes("other track")}),
                       simpleBlock(1, 3000, {bytes("second at 3")}),
                       simpleBlock(1, 4000, {bytes(" \n\t ")}),
                       simpleBlock(1, 4500, {bytes("bad \x81 byte")}),
                       simpleBlock(1, -500, {bytes("early")}),
                   })),
        cluster(6000, simpleBlock(1, 0, {bytes("one"), bytes("two")}, true, Lacing::xiph)),
    });
    const auto file = subtitleFile(dir, "S_TEXT/UTF8", clusters);
    ASSERT_TRUE(file);
    // Cues are sorted by start, and those that start together keep file order. Without a duration
    // a cue ends at the next later start, so both at 3000 end at 4500: the blank block at 4000 is
    // dropped and ends nothing. The last start has nothing after it and gets 3000 ms, to 9000. A
    // stated 50 ms grows to 100. Outer white space is trimmed, the invalid byte becomes U+FFFD,
    // and each laced frame is a cue of its own.
    EXPECT_EQ(SubtitleText::cues(*file, file->tracks()[0]), (Cues{
                                                                {-500, 1000, "early"},
                                                                {1000, 1100, "short"},
                                                                {2000, 4000, "two seconds"},
                                                                {3000, 4500, "first at 3"},
                                                                {3000, 4500, "second at 3"},
                                                                {4500, 5000, "bad \xEF\xBF\xBD byte"},
                                                                {5000, 6000, "no duration"},
                                                                {6000, 9000, "one"},
                                                                {6000, 9000, "two"},
                                                            }));
}

// Text muxed by ffmpeg from SRT files as they were: one in Windows-1252, one in UTF-8.
TEST(TextTrackTest, TextThatIsNotUTF8IsReadAsASidecarFileWouldBe) {
    const test::TempDir dir;
    test::writeFile(dir / "latin.srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\xE9 cr\xE8me\r\n");
    test::writeFile(dir / "utf8.srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\xC3\xA9 cr\xC3\xA8me\r\n");
    // Copying the subtitle streams keeps the bytes of each file as they are, so the first track
    // really holds Windows-1252. The order of the maps puts latin.srt first.
    ASSERT_EQ(test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", (dir / "latin.srt").string(), "-i",
                                (dir / "utf8.srt").string(), "-map", "0", "-map", "1", "-c:s", "copy",
                                (dir / "subs.mkv").string()})
                  .exitCode,
              0);
    const auto file = MKVFile::open(dir / "subs.mkv");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->tracks().size(), 2u);
    for (const MKVTrack& track : file->tracks()) {
        SCOPED_TRACE(track.number);
        // The accented letters are single bytes, E9 and E8, in one track and two-byte sequences in
        // the other; both must come out as the same UTF-8.
        EXPECT_EQ(SubtitleText::cues(*file, track), (Cues{{1000, 2000, "Caf\xC3\xA9 cr\xC3\xA8me"}}));
    }
}

// Text muxed in UTF-16 without a mark or UTF-32 with one: its bytes are judged over the whole track, so
// a cue made only of characters beyond Latin-1 reads as the others do. A mark is never part of a cue.
TEST(TextTrackTest, TextInUtf16WithoutAMarkOrUtf32IsReadBeyondLatin1) {
    auto utf32BigEndian = [](const std::u32string& text) {
        // The mark 00 00 FE FF opens the payload, and each character follows as four bytes,
        // highest first: U+1F600 becomes 00 01 F6 00.
        Bytes out{0, 0, 0xFE, 0xFF};
        for (char32_t c : text)
            out.insert(out.end(), {static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
                                   static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
        return out;
    };
    const test::TempDir dir;
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        // In big-endian order the second cue is 20 19 20 26, which has no zero byte to hint at
        // UTF-16. The letters of its neighbours do, such as 00 57 for "W", which is why the track
        // has to be judged as one. Track 2 holds a UTF-32 and a UTF-8 cue, each under its own
        // mark.
        const Bytes clusters = cluster(0, cat({
                                              simpleBlock(1, 1000, {units(u"don’t", bigEndian)}),
                                              simpleBlock(1, 2000, {units(u"’…", bigEndian)}),
                                              simpleBlock(1, 3000, {units(u"Wait… what?", bigEndian)}),
                                              simpleBlock(2, 1000, {utf32BigEndian(U"Ça va… 😀")}),
                                              simpleBlock(2, 2000, {bytes("\xEF\xBB\xBFMarked")}),
                                          }));
        const auto file = subtitleFile(dir, "S_TEXT/UTF8", clusters);
        ASSERT_TRUE(file);
        // None of these blocks states a duration, so a cue runs to the next start and the last one
        // of each track for 3000 ms.
        EXPECT_EQ(SubtitleText::cues(*file, file->tracks()[0]),
                  (Cues{{1000, 2000, "don\u2019t"}, {2000, 3000, "\u2019\u2026"}, {3000, 6000, "Wait\u2026 what?"}}));
        EXPECT_EQ(SubtitleText::cues(*file, file->tracks()[1]),
                  (Cues{{1000, 2000, "\u00C7a va\u2026 \U0001F600"}, {2000, 5000, "Marked"}}));
    }
}

// A cue shorter than 100 ms is stretched to 100 ms only as far as the next cue's start, so that it
// never shows stacked with it; what a block states is kept, overlap and all.
TEST(TextTrackTest, AShortCueIsStretchedOnlyIntoFreeTime) {
    // `at` is a signed 16-bit number, as a block's offset in its cluster is; the single cluster
    // below starts at 0, so it is also the cue's start in milliseconds.
    struct Block {
        int16_t at;
        uint64_t duration;
        const char* text;
    };
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        Cues cues;
    };
    // In the first case A would grow from 1040 to 1100 but stops at B's start, 1050, while C has
    // nothing after it and reaches 1200. In the second, B starts before A's stated end, so A stays
    // at 1040 and is not cut to 1020. In the last, A and B do not limit each other: both grow to
    // the next later start, 1060.
    const Case cases[] = {
        {"three 40 ms cues 10 ms apart",
         {{1000, 40, "A"}, {1050, 40, "B"}, {1100, 40, "C"}},
         {{1000, 1050, "A"}, {1050, 1100, "B"}, {1100, 1200, "C"}}},
        {"the next begins inside the cue's own time",
         {{1000, 40, "A"}, {1020, 40, "B"}},
         {{1000, 1040, "A"}, {1020, 1120, "B"}}},
        {"inside a long cue",
         {{0, 5000, "Long"}, {1000, 40, "A"}, {1500, 40, "B"}},
         {{0, 5000, "Long"}, {1000, 1100, "A"}, {1500, 1600, "B"}}},
        {"starting together",
         {{1000, 40, "A"}, {1000, 20, "B"}, {1060, 200, "C"}},
         {{1000, 1060, "A"}, {1000, 1060, "B"}, {1060, 1260, "C"}}},
    };
    const test::TempDir dir;
    for (const Case& c : cases) {
        Bytes groups;
        for (const Block& b : c.blocks)
            append(groups, blockGroup(1, b.at, {bytes(b.text)}, b.duration, DurationPlace::after));
        const auto file = subtitleFile(dir, "S_TEXT/UTF8", cluster(0, groups));
        ASSERT_TRUE(file);
        EXPECT_EQ(SubtitleText::cues(*file, file->tracks()[0]), c.cues) << c.name;
    }
}

// In-track SRT and WebVTT in UTF-16 without a mark, in each script and byte order, read as the text it is.
TEST(TextTrackTest, UnmarkedUtf16TracksOfEveryScriptAreRead) {
    struct Case {
        const char* script;
        std::vector<std::u16string> cues;
    };
    // Few of these characters have a zero byte to give the order away: the high byte is 04 for the
    // Russian letters, 03 for the Greek and 06 for the Arabic, and it varies from one Chinese
    // character to the next.
    const Case cases[] = {
        {"Russian", {u"Привет, как дела?", u"Хорошо", u"Пойдём домой.\nУже поздно."}},
        {"Greek", {u"Καλημέρα", u"Τι κάνεις;", u"Ευχαριστώ πολύ"}},
        {"Chinese", {u"你好，世界。", u"我们明天见！\n好的。"}},
        {"Arabic", {u"مرحبا", u"كيف حالك؟", u"شكرا جزيلا"}},
    };
    const test::TempDir dir;
    for (const Case& c : cases) {
        for (const char* codec : {"S_TEXT/UTF8", "S_TEXT/WEBVTT"}) {
            for (const bool bigEndian : {false, true}) {
                Bytes groups;
                Cues wanted;
                for (size_t i = 0; i < c.cues.size(); ++i) {
                    const auto at = static_cast<int16_t>(1000 * (i + 1));
                    // Cues of 500 ms that start a second apart are neither stretched nor limited
                    // by a neighbour, so a failure here points at the decoding of the text.
                    append(groups, blockGroup(1, at, {units(c.cues[i], bigEndian)}, 500, DurationPlace::after));
                    // Widening one unit to one character is right only for text without surrogate
                    // pairs, which holds for the cases above. A case with an emoji would need a
                    // real conversion.
                    wanted.push_back({at, at + 500, test::utf8(std::u32string(c.cues[i].begin(), c.cues[i].end()))});
                }
                const auto file = subtitleFile(dir, codec, cluster(0, groups));
                ASSERT_TRUE(file);
                EXPECT_EQ(SubtitleText::cues(*file, file->tracks()[0]), wanted)
                    << c.script << " " << codec << (bigEndian ? " big-endian" : " little-endian");
            }
        }
    }
}

// Tracks in UTF-16 without a mark that repeat a few lines of Chinese or Hangul without spaces, as
// refrains and signs do, read as written in either order: the places of their bytes show the order
// however few characters they hold. So does one cue of two short Hangul lines.
TEST(TextTrackTest, RepeatedChineseOrHangulLinesInUtf16AreRead) {
    // `count` cues are written by going through `lines` again and again, so a track can be long
    // and still hold very few different characters.
    struct Case {
        std::vector<std::u16string> lines;
        size_t count;
    };
    const std::vector<std::u16string> chinese{u"我爱你", u"谢谢你", u"再见了朋友", u"生日快乐"};
    const std::vector<std::u16string> hangul{u"사랑해", u"고마워요", u"안녕히가세요", u"생일축하해"};
    std::vector<Case> cases{{{u"알겠어요\n고마워요"}, 1}, {{u"잘 지냈어?\n응 잘 지냈어"}, 1}};
    // Four prefixes of each list, from one line to all four, at two lengths give 16 cases besides
    // the two single cues above. Both byte orders are tried for each.
    for (const auto* lines : {&chinese, &hangul}) {
        for (size_t distinct = 1; distinct <= lines->size(); ++distinct) {
            for (const size_t count : {20, 500})
                cases.push_back({std::vector<std::u16string>(lines->begin(), lines->begin() + distinct), count});
        }
    }
    const test::TempDir dir;
    for (const Case& c : cases) {
        for (const bool bigEndian : {false, true}) {
            Bytes blocks;
            std::vector<std::string> wanted;
            for (size_t i = 0; i < c.count; ++i) {
                const std::u16string& line = c.lines[i % c.lines.size()];
                // At 60 ms apart the last of 500 blocks starts at 29940, which still fits the
                // signed 16-bit offset; more than 547 blocks in this one cluster would not.
                append(blocks, simpleBlock(1, static_cast<int16_t>(i * 60), {units(line, bigEndian)}));
                wanted.push_back(test::utf8(std::u32string(line.begin(), line.end())));
            }
            const auto file = subtitleFile(dir, "S_TEXT/UTF8", cluster(0, blocks));
            ASSERT_TRUE(file);
            // Only the texts are compared, since the blocks state no durations. A cue that is
            // lost, added or out of place still makes the lists differ.
            std::vector<std::string> texts;
            for (const Cue& cue : SubtitleText::cues(*file, file->tracks()[0])) texts.push_back(cue.text);
            EXPECT_EQ(texts, wanted) << wanted.front() << ", " << c.lines.size() << " lines, " << c.count << " cues"
                                     << (bigEndian ? ", big-endian" : ", little-endian");
        }
    }
}

TEST(TextTrackTest, ASSAndSSAByTheirCodecID) {
    const test::TempDir dir;
    // In Matroska an ASS block holds the fields of a dialogue line without its times, and the text
    // begins after the eighth comma. The second block holds a vector drawing, turned on by \p1,
    // and no words.
    const Bytes clusters = cluster(
        0, cat({blockGroup(1, 0, {bytes("0,0,Default,,0,0,0,,{\\i1}Hi\\Nthere")}, 1000, DurationPlace::before),
                blockGroup(1, 10, {bytes("1,0,Default,,0,0,0,,{\\p1}m 0 0 l 100 0")}, 1000, DurationPlace::before)}));
    struct Case {
        std::string codec;
        Cues expected;
    };
    // Read as ASS, the fields and the \i1 tag go, \N becomes a line break and the drawing gives no
    // cue. Read as plain text, both blocks come back whole, commas and tags included.
    const Case cases[] = {
        {"S_TEXT/ASS", {{0, 1000, "Hi\nthere"}}},
        {"S_TEXT/SSA", {{0, 1000, "Hi\nthere"}}},
        // The codec ID is matched with its case: this is read as plain text.
        {"S_TEXT/ass",
         {{0, 1000, "0,0,Default,,0,0,0,,{\\i1}Hi\\Nthere"}, {10, 1010, "1,0,Default,,0,0,0,,{\\p1}m 0 0 l 100 0"}}},
    };
    for (const auto& c : cases) {
        const auto file = subtitleFile(dir, c.codec, clusters);
        ASSERT_TRUE(file);
        EXPECT_EQ(SubtitleText::cues(*file, file->tracks()[0]), c.expected) << c.codec;
    }
}

}  // namespace
}  // namespace corvel
