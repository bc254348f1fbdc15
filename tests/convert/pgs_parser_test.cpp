#include "convert/pgs_parser.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "support/mp4_builder.h"
#include "support/pgs_builder.h"

namespace corvel {
namespace {

using namespace PGSParser;
namespace pgs = test::pgs;
using test::mp4::be16;

ByteView bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
std::vector<uint8_t> indexes(std::initializer_list<int> list) {
    return {list.begin(), list.end()};
}

pgs::Picture picture(int w, int h, std::initializer_list<int> idx) {
    return {w, h, indexes(idx)};
}

std::vector<Event> parse(const std::vector<pgs::DisplaySet>& sets) {
    Parser parser;
    for (const auto& set : sets) parser.frame(set.timeMs, bytesOf(pgs::frame(set)));
    return std::move(parser).finish();
}

struct Span {
    int64_t start;
    int64_t end;
    bool operator==(const Span&) const = default;
};
std::vector<Span> spans(const std::vector<Event>& events) {
    std::vector<Span> out;
    for (const auto& e : events) out.push_back({e.startMs, e.endMs});
    return out;
}

TEST(PGSDecodeRLETest, DecodesEveryCodeAndStopsWhereTheDataOrRowsEnd) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int w;
        int h;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"single pixels and a short coloured run", indexes({0x05, 0x00, 0x83, 0x07, 0x00, 0x00}), 4, 2,
         indexes({5, 7, 7, 7, 0, 0, 0, 0})},
        {"picture A", indexes({0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00}), 3, 2,
         indexes({1, 1, 2, 0, 0, 0})},
        {"picture B", indexes({0x00, 0x82, 0x05, 0x00, 0x00}), 2, 1, indexes({5, 5})},
        {"short run of colour 0", indexes({0x00, 0x02, 0x04}), 3, 1, indexes({0, 0, 4})},
        // 0x41 0x02: 258 pixels of colour 0, and the 4 after them lies past the row's end.
        {"long run of colour 0 runs past the row", indexes({0x00, 0x41, 0x02, 0x04}), 3, 1, indexes({0, 0, 0})},
        {"long coloured run", indexes({0x00, 0xC0, 0x03, 0x09, 0x00, 0x00, 0x02}), 2, 2, indexes({9, 9, 2, 0})},
        {"pixels past the row's end are dropped", indexes({1, 2, 3, 4, 0, 0, 5}), 2, 2, indexes({1, 2, 5, 0})},
        {"decoding stops after the last row", indexes({1, 0, 0, 2, 0, 0, 3}), 1, 2, indexes({1, 2})},
        {"a code cut off ends decoding", indexes({1, 0x00, 0xC0, 0x03}), 3, 1, indexes({1, 0, 0})},
        {"a lone zero at the end ends decoding", indexes({1, 0x00}), 2, 1, indexes({1, 0})},
        {"no data gives zeros", {}, 2, 2, indexes({0, 0, 0, 0})},
        {"no width gives nothing", indexes({1}), 0, 4, {}},
        {"a negative height gives nothing", indexes({1}), 4, -1, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeRLE(c.data, c.w, c.h), c.expected) << c.name;
}

TEST(PGSDecodeRLETest, DecodesWhatTheTestWriterCodes) {
    for (const auto& p : {pgs::strokes(1000, 80), pgs::strokes(3, 1), pgs::strokes(20000, 2, 7)}) {
        pgs::Picture solid{p.w, p.h, std::vector<uint8_t>(p.idx.size(), 3)};
        for (const auto& q : {p, solid}) {
            const std::string code = pgs::rle(q);
            EXPECT_EQ(decodeRLE(bytesOf(code), q.w, q.h), q.idx) << q.w << " x " << q.h;
        }
    }
}

TEST(PGSParserTest, EachSubtitleLastsFromItsDisplaySetToTheOneThatClearsIt) {
    const pgs::Object a{0, picture(2, 1, {1, 1})};
    const auto events =
        parse({pgs::showing(1000, {a}), pgs::clearing(2500), pgs::showing(4000, {a}), pgs::clearing(6000)});
    EXPECT_EQ(spans(events), (std::vector<Span>{{1000, 2500}, {4000, 6000}}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].objects, (std::vector<Obj>{{0, 0, 20, false}}));
    ASSERT_TRUE(events[0].bitmaps.contains(0));
    EXPECT_EQ(events[0].bitmaps.at(0)->idx, indexes({1, 1}));
    EXPECT_FALSE(events[0].forced);
}

TEST(PGSParserTest, DisplaySetEdgeCases) {
    const pgs::Object a{0, picture(1, 1, {1})};
    pgs::DisplaySet withoutEnd = pgs::showing(3000, {a});
    withoutEnd.end = false;
    const std::string endAlone = pgs::endSegment();

    // A subtitle still shown when the track ends gives nothing.
    EXPECT_TRUE(parse({pgs::showing(1000, {a})}).empty());
    // Two display sets at one time: the first closes at its own start, which gives no event.
    EXPECT_EQ(spans(parse({pgs::showing(1000, {a}), pgs::showing(1000, {a}), pgs::clearing(2000)})),
              (std::vector<Span>{{1000, 2000}}));
    // A clearing set with no subtitle on screen gives nothing either.
    EXPECT_TRUE(parse({pgs::clearing(500), pgs::clearing(900)}).empty());

    // An end segment in a frame of its own (without a composition) neither closes nor opens an event.
    Parser parser;
    parser.frame(1000, bytesOf(pgs::frame(pgs::showing(1000, {a}))));
    parser.frame(2000, bytesOf(pgs::frame(withoutEnd)));
    parser.frame(2100, bytesOf(endAlone));
    parser.frame(3000, bytesOf(pgs::frame(pgs::clearing(3000))));
    EXPECT_EQ(spans(std::move(parser).finish()), (std::vector<Span>{{1000, 3000}}));
}

TEST(PGSParserTest, ObjectInThreeFragmentsIsDecodedFromTheJoinedData) {
    const pgs::Picture p = pgs::strokes(300, 40);
    const pgs::Object object{7, p, 3};
    const auto segments = pgs::objectSegments(object);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(static_cast<uint8_t>(segments[0][6]), 0x80);  // first
    EXPECT_EQ(static_cast<uint8_t>(segments[1][6]), 0x00);  // middle
    EXPECT_EQ(static_cast<uint8_t>(segments[2][6]), 0x40);  // last

    const auto events = parse({pgs::showing(0, {object}), pgs::clearing(1000)});
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].bitmaps.contains(7));
    EXPECT_EQ(events[0].bitmaps.at(7)->w, 300);
    EXPECT_EQ(events[0].bitmaps.at(7)->h, 40);
    EXPECT_EQ(events[0].bitmaps.at(7)->idx, p.idx);
}

TEST(PGSParserTest, CroppedObjectTakesSixteenBytesAndForcedMarksTheEvent) {
    pgs::DisplaySet set = pgs::showing(0, {{1, picture(1, 1, {1})}, {2, picture(1, 1, {1})}});
    set.shown = {{1, 5, 6, false, true}, {2, 300, 400, true, false}};
    const auto events = parse({set, pgs::clearing(100)});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].objects, (std::vector<Obj>{{1, 5, 6, false}, {2, 300, 400, true}}));
    EXPECT_TRUE(events[0].forced);
    EXPECT_EQ(events[0].bitmaps.size(), 2u);
}

TEST(PGSParserTest, PaletteIsConvertedFromLimitedRangeBT709) {
    struct Case {
        pgs::Colour colour;
        uint32_t rgba;
    };
    const Case cases[] = {
        {pgs::white(1), 0xFFFFFFFF},
        {{2, 235, 128, 128, 0x80}, 0x80FFFFFF},  // white keeps its own alpha
        {pgs::black(3), 0xFF000000},
        {{4, 16, 128, 128, 0}, 0x00000000},
        // R = 75.66 + 200.8 clamps to 255, G = 75.66 + 8.09 - 59.70 = 24.06, B = 75.66 - 80.26 clamps to 0.
        {{5, 81, 240, 90, 255}, 0xFF0018FF},
        // Y 126: 128.04 in every channel.
        {{6, 126, 128, 128, 255}, 0xFF808080},
    };
    std::vector<pgs::Colour> palette;
    for (const auto& c : cases) palette.push_back(c.colour);
    pgs::DisplaySet set = pgs::showing(0, {{0, picture(1, 1, {1})}});
    set.palette = palette;
    const auto events = parse({set, pgs::clearing(10)});
    ASSERT_EQ(events.size(), 1u);
    for (const auto& c : cases) EXPECT_EQ(events[0].palette[c.colour.index], c.rgba) << int(c.colour.index);
    EXPECT_EQ(events[0].palette[0], 0u);  // never defined
}

// A subtitle directly replaced by another that uses the same object id with another picture and
// palette: each event draws with what it was shown with.
TEST(PGSParserTest, ReplacedSubtitleKeepsItsOwnPictureAndPalette) {
    const pgs::Object a{0, picture(2, 1, {1, 1})};
    const pgs::Object b{0, picture(3, 1, {2, 2, 2})};
    pgs::DisplaySet second = pgs::showing(2000, {b});
    second.palette = {pgs::black(1), pgs::white(2)};
    second.epochStart = false;
    const auto events = parse({pgs::showing(1000, {a}), second, pgs::clearing(3000)});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bitmaps.at(0)->idx, indexes({1, 1}));
    EXPECT_EQ(events[0].palette[1], 0xFFFFFFFFu);
    EXPECT_EQ(events[1].bitmaps.at(0)->idx, indexes({2, 2, 2}));
    EXPECT_EQ(events[1].palette[1], 0xFF000000u);
    EXPECT_EQ(events[1].palette[2], 0xFFFFFFFFu);
    // A subtitle shown again unchanged shares the picture rather than copying it.
    pgs::DisplaySet again = pgs::showing(3000, {});
    again.epochStart = false;
    again.palette = {};
    again.shown = {{0, 0, 20}};
    const auto shared = parse({pgs::showing(1000, {a}), again, pgs::clearing(4000)});
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0].bitmaps.at(0), shared[1].bitmaps.at(0));
}

TEST(PGSParserTest, EpochStartClearsPalettePicturesAndDataButNotSizes) {
    // An epoch start drops the earlier picture: the new epoch shows object 0 without defining it.
    pgs::DisplaySet bare = pgs::showing(2000, {});
    bare.palette = {};
    bare.shown = {{0, 0, 0}};
    auto events = parse({pgs::showing(1000, {{0, picture(1, 1, {1})}}), bare, pgs::clearing(3000)});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[1].bitmaps.empty());
    EXPECT_EQ(events[1].palette[1], 0u);

    // The size survives: a later fragment without the first-fragment flag decodes with it.
    const std::string code = pgs::rle(picture(2, 1, {1, 1}));
    const std::string lastOnly = pgs::segment(0x15, std::string("\x00\x00\x00\x40", 4) + code);
    bare.epochStart = true;
    Parser parser;
    parser.frame(0, bytesOf(pgs::frame(pgs::showing(0, {{0, picture(2, 1, {3, 3})}}))));
    parser.frame(1000, bytesOf(pgs::compositionSegment(bare) + lastOnly + pgs::endSegment()));
    parser.frame(2000, bytesOf(pgs::frame(pgs::clearing(2000))));
    events = std::move(parser).finish();
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(events[1].bitmaps.contains(0));
    EXPECT_EQ(events[1].bitmaps.at(0)->idx, indexes({1, 1}));
}

TEST(PGSParserTest, MalformedSegmentsAreSkipped) {
    const pgs::Object a{0, picture(1, 1, {1})};
    const std::string good = pgs::frame(pgs::showing(1000, {a}));
    const std::string clear = pgs::frame(pgs::clearing(2000));
    struct Case {
        const char* name;
        std::string frame;  // at 1000, between `good` at 0 and `clear`
        std::vector<Span> expected;
    };
    const Case cases[] = {
        // A palette of 6 bytes and an object of 10 bytes (a first fragment needs 11) change nothing.
        {"short palette and object",
         pgs::segment(0x14, std::string(6, '\x01')) +
             pgs::segment(0x15, std::string("\x00\x00\x00\xC0\x00\x00\x00\x00\x09\x00", 10)),
         {{0, 2000}}},
        // A composition shorter than 11 bytes is no composition, so the end segment does nothing.
        {"short composition", pgs::segment(0x16, std::string(10, '\0')) + pgs::endSegment(), {{0, 2000}}},
        // A size that runs past the frame ends it: the end segment after it is never read.
        {"overrunning segment",
         pgs::compositionSegment(pgs::clearing(0)) + std::string("\x14\x00\x09\x00", 4) + pgs::endSegment(),
         {{0, 2000}}},
        {"fewer than 3 bytes", std::string("\x80\x00", 2), {{0, 2000}}},
        {"unknown segment types",
         pgs::segment(0x17, "xyz") + pgs::segment(0x42, "") + pgs::compositionSegment(pgs::clearing(0)) +
             pgs::endSegment(),
         {{0, 1000}}},
        // Composition entries that do not fit are passed over: the set shows nothing and so clears.
        {"entries past the payload",
         pgs::segment(0x16, std::string(10, '\0') + "\x02" + std::string(7, '\0')) + pgs::endSegment(),
         {{0, 1000}}},
    };
    for (const auto& c : cases) {
        Parser parser;
        parser.frame(0, bytesOf(good));
        parser.frame(1000, bytesOf(c.frame));
        parser.frame(2000, bytesOf(clear));
        EXPECT_EQ(spans(std::move(parser).finish()), c.expected) << c.name;
    }
}

// Current address-space size of this process, in bytes.
rlim_t addressSpace() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Parses `frame` and a clearing display set with the address space capped at half a gigabyte above
// what the process has, so that a picture of gigabytes fails to allocate and ends the process
// abnormally; exits 0 when the one event came out without a picture.
[[noreturn]] void parseWithCappedMemory(const std::string& frame) {
    const rlim_t cap = addressSpace() + (rlim_t{512} << 20);
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    Parser parser;
    parser.frame(0, bytesOf(frame));
    parser.frame(1000, bytesOf(pgs::frame(pgs::clearing(1000))));
    const auto events = std::move(parser).finish();
    std::_Exit(events.size() == 1 && events[0].bitmaps.empty() ? 0 : 1);
}

TEST(PGSParserTest, ObjectsTooLargeToBeSubtitlesAreNotDecoded) {
    // 14 bytes that declare 65,535 × 65,535 pixels: decoding would take 4 GiB.
    const std::string huge = pgs::segment(
        0x15, std::string("\x00\x00\x00\xC0\x00\x00\x07\xFF\xFF\xFF\xFF", 11) + std::string("\x01\x00\x00", 3));
    pgs::DisplaySet set = pgs::showing(0, {});
    set.shown = {{0, 0, 0}};
    const std::string frame =
        pgs::compositionSegment(set) + pgs::paletteSegment({pgs::white(1)}) + huge + pgs::endSegment();
    EXPECT_EXIT(parseWithCappedMemory(frame), testing::ExitedWithCode(0), "");

    // Sizes of 0 and just above 4,096 are refused too; 4,096 itself is a picture.
    struct Size {
        uint16_t w;
        uint16_t h;
        bool decoded;
    };
    for (const auto [w, h, decoded] : {Size{0, 10, false}, Size{10, 0, false}, Size{4097, 1, false},
                                       Size{1, 4097, false}, Size{4096, 1, true}, Size{1, 4096, true}}) {
        const std::string object =
            pgs::segment(0x15, std::string("\x00\x00\x00\xC0\x00\x00\x07", 7) + be16(w) + be16(h) + "\x01");
        Parser parser;
        parser.frame(0, bytesOf(pgs::compositionSegment(set) + object + pgs::endSegment()));
        parser.frame(1000, bytesOf(pgs::frame(pgs::clearing(1000))));
        const auto events = std::move(parser).finish();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].bitmaps.contains(0), decoded) << w << " x " << h;
    }
}

TEST(PGSParserTest, FragmentsBeyondTheBoundAreDropped) {
    pgs::DisplaySet set = pgs::showing(0, {});
    set.shown = {{0, 0, 0}};
    set.epochStart = false;
    const std::string first =
        pgs::segment(0x15, std::string("\x00\x00\x00\x80\x00\x00\x07\x00\x02\x00\x01", 11) + "\x01");
    const std::string middle = pgs::segment(0x15, std::string("\x00\x00\x00\x00", 4) + std::string(0xFFFB, '\x01'));
    const std::string last = pgs::segment(0x15, std::string("\x00\x00\x00\x40", 4) + "\x02");

    // Just within the bound the picture is decoded from all of it.
    auto run = [&](size_t middles) {
        Parser parser;
        parser.frame(0, bytesOf(first));
        for (size_t i = 0; i < middles; ++i) parser.frame(0, bytesOf(middle));
        parser.frame(0, bytesOf(pgs::compositionSegment(set) + last + pgs::endSegment()));
        parser.frame(1000, bytesOf(pgs::frame(pgs::clearing(1000))));
        return std::move(parser).finish();
    };
    const size_t fitting = (Parser::maxObjectData - 2) / 0xFFFB;
    auto events = run(fitting);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].bitmaps.contains(0));
    EXPECT_EQ(events[0].bitmaps.at(0)->idx, indexes({1, 1}));

    // One fragment more and the data is dropped, the last fragment included: no picture.
    events = run(fitting + 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].bitmaps.contains(0));

    // A new first fragment starts the object afresh.
    Parser parser;
    parser.frame(0, bytesOf(first));
    for (size_t i = 0; i <= fitting; ++i) parser.frame(0, bytesOf(middle));
    parser.frame(0,
                 bytesOf(pgs::compositionSegment(set) +
                         pgs::segment(0x15, std::string("\x00\x00\x00\xC0\x00\x00\x07\x00\x02\x00\x01", 11) + "\x03") +
                         pgs::endSegment()));
    parser.frame(1000, bytesOf(pgs::frame(pgs::clearing(1000))));
    events = std::move(parser).finish();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].bitmaps.contains(0));
    EXPECT_EQ(events[0].bitmaps.at(0)->idx, indexes({3, 0}));
}

TEST(PGSShownFrameTest, CountsFramesThatBeginWithACompositionShowingObjects) {
    pgs::DisplaySet two = pgs::showing(0, {{1, picture(1, 1, {1})}, {2, picture(1, 1, {1})}});
    two.shown = {{1, 0, 0, false, false}, {2, 0, 0, true, false}};
    pgs::DisplaySet croppedThenForced = two;
    croppedThenForced.shown = {{1, 0, 0, false, true}, {2, 0, 0, true, false}};
    pgs::DisplaySet plain = two;
    plain.shown = {{1, 0, 0}, {2, 0, 0, false, true}};
    // The forced entry lies past the end of a frame cut just after the first entry.
    const std::string cut = pgs::compositionSegment(two).substr(0, 22);

    struct Case {
        const char* name;
        std::string frame;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {"two objects, one forced", pgs::frame(two), true},
        {"cropped entry then forced", pgs::frame(croppedThenForced), true},
        {"none forced", pgs::frame(plain), false},
        {"forced entry cut off", cut, false},
        {"clearing composition", pgs::frame(pgs::clearing(0)), std::nullopt},
        {"palette first", pgs::paletteSegment({pgs::white(1)}) + pgs::frame(two), std::nullopt},
        {"13 bytes", pgs::frame(two).substr(0, 13), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shownFrame(bytesOf(c.frame)), c.expected) << c.name;
}

}  // namespace
}  // namespace corvel
