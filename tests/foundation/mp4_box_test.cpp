/*
 * Checks the box reader from single integers up to whole files: byte and type readers, the search
 * for the top-level moov box, and the listing and path lookup of boxes inside it. Input is either
 * put together by the builder helpers or taken from fixtures. loadMoov reads from a path and
 * returns moov's content without its header; children and find then work on offsets into those
 * bytes. Damaged input ends either in a thrown error or in a shortened or empty result, and the
 * tests pin down which.
 */
#include "foundation/mp4_box.h"

#include <gtest/gtest.h>

#include <system_error>

using namespace std::string_literals;

#include "foundation/mp4_summary.h"
#include "foundation/run_control.h"
#include "support/mp4_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using namespace test::mp4;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Turns the outcome of loadMoov into text, so that one table can list failures and successes
// alike. Exceptions other than MFError pass through and fail the calling test.
std::string moovError(const std::string& fileBytes) {
    test::TempDir dir;
    test::writeFile(dir / "f.mp4", fileBytes);
    try {
        loadMoov(dir / "f.mp4");
    } catch (const MFError& e) {
        return e.description();
    }
    return "no error";
}

const std::string kFtyp = box("ftyp", "isom" + be32(0) + "isom");

TEST(Mp4BoxReader, ByteReadersGiveZeroOutsideTheList) {
    const Bytes b = {0x00, 0x01, 0x02, 0x03, 0xA9, 0x6E, 0x61, 0x6D};
    EXPECT_EQ(u8(b, 7), 0x6D);
    EXPECT_EQ(u8(b, 8), 0);
    EXPECT_EQ(u8(b, -1), 0);
    EXPECT_EQ(u16(b, 1), 0x0102);
    EXPECT_EQ(u16(b, 7), 0);
    EXPECT_EQ(u32(b, 0), 0x00010203u);
    // Bytes 5 to 7 exist but byte 8 does not, so the whole value is 0 and not a partial number.
    EXPECT_EQ(u32(b, 5), 0u);
    EXPECT_EQ(u32(b, -2), 0u);
    EXPECT_EQ(fourCC(b, 4), "©nam");
    EXPECT_EQ(fourCC(b, 5), "");
    EXPECT_EQ(fourCC(b, -1), "");
    // A read that runs past the end keeps its readable high half.
    EXPECT_EQ(u64(b, static_cast<int64_t>(b.size()) - 4), 0xA96E616D00000000ull);
    EXPECT_EQ(u64(b, 0), 0x00010203A96E616Dull);
    // Adding the width to this offset would overflow a signed 64-bit number, so the bounds check
    // must not depend on that sum.
    EXPECT_EQ(u64(b, INT64_MAX), 0u);
}

TEST(Mp4BoxReader, TypeTextRoundTripsThroughLatin1) {
    EXPECT_EQ(typeBytes("©nam"), "\xA9nam");
    EXPECT_EQ(typeBytes("moov"), "moov");
    EXPECT_EQ(typeBytes("toolong"), "");
    // The literal is split because a, b and c are hex digits and would be read as part of the \xAC
    // escape. The text has four characters, so its length is not what empties the result.
    EXPECT_EQ(typeBytes("\xE2\x82\xAC" "abc"), "");  // € is not ISO 8859-1
}

TEST(Mp4BoxReader, FindsMoovAfterMdatWithA64BitSize) {
    const std::string payload = box("mvhd", std::string(20, 'x'));
    const Bytes got = [&] {
        test::TempDir dir;
        // The scan has to step over mdat's 16-byte header and 1000 bytes of content to reach moov.
        test::writeFile(dir / "f.mp4", kFtyp + box64("mdat", std::string(1000, 'm')) + box("moov", payload));
        return loadMoov(dir / "f.mp4");
    }();
    EXPECT_EQ(got, bytesOf(payload));
}

TEST(Mp4BoxReader, ReportsMissingOrOddMoov) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    // A box smaller than its own header (8 bytes, or 16 with a 64-bit size) gives no usable step
    // to the next one, so the moov behind it is not found. Once moov is found, having no content
    // or only 4 of the 8 bytes of its long size is a different error. The last row holds 4 bytes
    // of a claimed 1 GiB and still loads, cut at the end of the file.
    const std::vector<Case> cases = {
        {"no moov", kFtyp + box("mdat", "abc"), notAnMP4},
        {"shorter than a header", "abcd", notAnMP4},
        {"first box of size 4", be32(4) + "ftyp" + box("moov", "abcd"), notAnMP4},
        {"64-bit size below 16", be32(1) + "ftyp" + be64(12) + box("moov", "abcd"), notAnMP4},
        {"box past the end", kFtyp + be32(1) + "mdat" + be64(UINT64_MAX) + box("moov", "abcd"), notAnMP4},
        {"empty moov", kFtyp + box("moov", ""), "moov box has an odd size"},
        {"64-bit moov header cut by the end", kFtyp + be32(1) + "moov" + be32(1), "moov box has an odd size"},
        {"64-bit moov claiming 1 GiB", kFtyp + be32(1) + "moov" + be64(0x40000000ull + 16) + std::string(4, 'x'),
         "no error"},
    };
    for (const auto& c : cases) EXPECT_EQ(moovError(c.bytes), c.error) << c.what;
}

TEST(Mp4BoxReader, MoovOfSizeZeroOrTooLongRunsToTheEndOfTheFile) {
    test::TempDir dir;
    test::writeFile(dir / "zero.mp4", kFtyp + be32(0) + "moov" + "payload");
    EXPECT_EQ(loadMoov(dir / "zero.mp4"), bytesOf("payload"));
    test::writeFile(dir / "long.mp4", kFtyp + be32(4000) + "moov" + "cut");
    EXPECT_EQ(loadMoov(dir / "long.mp4"), bytesOf("cut"));
}

TEST(Mp4BoxReader, MissingFileGivesTheSystemError) {
    test::TempDir dir;
    try {
        loadMoov(dir / "absent.mp4");
        // Without this, a call that returns normally would skip the catch block and the test would
        // pass unchecked.
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(Mp4BoxReader, ChildrenStopAtADamagedSizeAndCutAtTheRange) {
    // The second box claims 3 bytes, less than its header, so the walk ends there and the intact
    // box behind it is not listed. A Box gives type, header offset, content start and end: 0, 8
    // and 8 + 2 = 10.
    const Bytes b = bytesOf(box("free", "ab") + be32(3) + "skip" + box("free", ""));
    const auto boxes = children(b, 0, static_cast<int64_t>(b.size()));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], (Box{"free", 0, 8, 10}));

    const Bytes cut = bytesOf(box("abcd", "") + be32(100) + "long" + std::string(10, 'x'));
    const auto two = children(cut, 0, static_cast<int64_t>(cut.size()));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1], (Box{"long", 8, 16, static_cast<int64_t>(cut.size())}));

    // Size 0 makes the last box run to the end of the range: 20 + 8 + 3 = 31.
    const Bytes wide = bytesOf(box64("mdat", "1234") + be32(0) + "rest" + "xyz");
    const auto w = children(wide, 0, static_cast<int64_t>(wide.size()));
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], (Box{"mdat", 0, 16, 20}));
    EXPECT_EQ(w[1], (Box{"rest", 20, 28, 31}));

    // A size with all 64 bits set is -1 as a signed number; it must not yield a box that ends
    // before it starts.
    const Bytes negative = bytesOf(be32(1) + "mdat" + be64(UINT64_MAX) + "x");
    EXPECT_TRUE(children(negative, 0, static_cast<int64_t>(negative.size())).empty());
}

// Each path step enters the first box of its type and does not go back to try a later one: meta
// lies only in the second udta, so udta/meta is not found. The name content starts after two
// 8-byte headers, at 16, and ends at 16 + 5 = 21.
TEST(Mp4BoxReader, FindTakesTheFirstChildOfEachTypeOnly) {
    const Bytes b = bytesOf(box("udta", box("name", "first")) + box("udta", box("meta", "second")) + box("©nam", ""));
    const auto n = static_cast<int64_t>(b.size());
    EXPECT_FALSE(find(b, 0, n, {"udta", "meta"}));
    const auto name = find(b, 0, n, {"udta", "name"});
    ASSERT_TRUE(name);
    EXPECT_EQ(name->start, 16);
    EXPECT_EQ(name->end, 21);
    ASSERT_TRUE(find(b, 0, n, {"©nam"}));
    EXPECT_FALSE(find(b, 0, n, std::span<const std::string_view>()));
}

TEST(Mp4BoxReader, ReadsMoovOfFfmpegFilesInBothOrders) {
    for (const char* name : {"plain.mp4", "plain_faststart.mp4", "film.mp4", "episode.m4v", "plain.mov"}) {
        const Bytes moov = loadMoov(test::fixture(name));
        const auto top = children(moov, 0, static_cast<int64_t>(moov.size()));
        ASSERT_FALSE(top.empty()) << name;
        EXPECT_EQ(top.front().type, "mvhd") << name;
        // Ending exactly at the end of the content shows that the walk did not stop early at a
        // size it could not use.
        EXPECT_EQ(top.back().end, static_cast<int64_t>(moov.size())) << name;
        EXPECT_TRUE(find(moov, 0, static_cast<int64_t>(moov.size()), {"trak", "mdia", "minf", "stbl", "stsz"}))
            << name;
    }
}

// `count` empty "free" boxes, eight bytes each.
std::string freeBoxes(size_t count) {
    std::string out;
    out.reserve(8 * count);
    for (size_t i = 0; i < count; ++i) out += box("free", "");
    return out;
}

TEST(Mp4BoxReader, MoreBoxesSideBySideThanTheBoundAreRefusedNotListed) {
    const Bytes atBound = bytesOf(freeBoxes(maxChildBoxes));
    EXPECT_EQ(children(atBound, 0, static_cast<int64_t>(atBound.size())).size(), maxChildBoxes);
    const Bytes over = bytesOf(freeBoxes(maxChildBoxes + 1));
    try {
        children(over, 0, static_cast<int64_t>(over.size()));
        FAIL() << "listed";
    } catch (const MFError& e) {
        EXPECT_EQ(e.description(), tooManyBoxes);
    }

    // Read as a film's summary is read, with a track beside the boxes or its items among them.
    struct Case {
        bool inItemList;
        size_t boxes;  // in the index box, where the header and the track lie beside them
        bool refused;
    };
    // In the index box the movie header and the one track count too, so maxChildBoxes - 2 extra
    // boxes just reach the bound. The item list holds nothing else, so there maxChildBoxes itself
    // still passes.
    const Case cases[] = {
        {false, maxChildBoxes - 2, false},
        {false, maxChildBoxes - 1, true},
        {true, maxChildBoxes, false},
        {true, maxChildBoxes + 1, true},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.inItemList ? "item list of " : "index box with ") << c.boxes);
        SynthTrack sound;
        sound.sizes = {10, 10};
        SynthFile file;
        file.tracks = {sound};
        if (c.inItemList) {
            file.items.assign(c.boxes, box("free", ""));
        } else {
            file.moovExtra = {freeBoxes(c.boxes)};
        }
        write(dir / "many.mp4", file);
        const Bytes moov = loadMoov(dir / "many.mp4");
        try {
            const MP4Summary summary = parseSummary(moov, dir / "many.mp4", true);
            EXPECT_FALSE(c.refused);
            EXPECT_EQ(summary.tracks.size(), 1u);
            // The free boxes are identical, yet each has its own entry: ilst does not merge equal
            // items.
            EXPECT_EQ(summary.ilst.size(), c.inItemList ? c.boxes : 0u);
        } catch (const MFError& e) {
            EXPECT_TRUE(c.refused) << e.description();
            EXPECT_EQ(e.description(), tooManyBoxes);
        }
    }

    for (const char* name : {"plain.mp4", "film.mp4", "episode.m4v", "plain.mov"}) {
        const Bytes moov = loadMoov(test::fixture(name));
        EXPECT_FALSE(parseSummary(moov, test::fixture(name), true).tracks.empty()) << name;
    }
}

}  // namespace
}  // namespace corvel
