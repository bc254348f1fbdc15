// Catalogue pictures judged before use: the size read from the header alone, the limits, and a
// whole decode that refuses a picture cut short or damaged; and the cover made only of one that passes.
#include "tagging/picture_check.h"

#include <gtest/gtest.h>

#include "support/picture_builder.h"
#include "support/progressive_jpeg.h"
#include "tagging/tag_builder.h"

namespace corvel {
namespace {

using PictureCheck::Format;
using PictureCheck::Header;

// Header and decode are judged apart: a picture may state its size plainly and still be
// unreadable, as most of the damaged ones do.
TEST(PictureCheck, OnlyWholePicturesWithinTheLimitsAreReadable) {
    const std::string jpeg = test::madePicture("jpg", 64, 36);
    const std::string png = test::madePicture("png", 64, 36);
    // A check sum that no longer matches the picture data it covers.
    std::string damagedPNG = png;
    const size_t idat = damagedPNG.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // The chunk data begins 4 bytes after the start of "IDAT", so this alters its third byte. The
    // XOR with a nonzero value is sure to change it, while the stored check sum stays as it was.
    damagedPNG[idat + 6] = static_cast<char>(damagedPNG[idat + 6] ^ 0x5A);
    struct Case {
        const char* name;
        std::string bytes;
        // Empty when no size can be read, or when the size has a zero side.
        std::optional<Header> header;
        // The format when the whole picture decodes within the limits, otherwise empty.
        std::optional<Format> readable;
    };
    // The cuts follow the formats: a JPEG's end marker is 2 bytes, a PNG's end chunk is 12
    // (length, type and check sum, with no data), and its signature is 8. The 9000 x 16 picture
    // has a tiny area, so only the limit on a side can refuse it, while 4000 x 4000 passes both
    // limits and only the decode finds the missing rows.
    const Case cases[] = {
        {"jpeg", jpeg, Header{Format::jpeg, 64, 36}, Format::jpeg},
        {"png", png, Header{Format::png, 64, 36}, Format::png},
        {"jpeg cut to its first third", test::cutJPEG(), Header{Format::jpeg, 320, 180}, std::nullopt},
        {"jpeg cut before its end marker", jpeg.substr(0, jpeg.size() - 2), Header{Format::jpeg, 64, 36}, std::nullopt},
        {"png cut in half", png.substr(0, png.size() / 2), Header{Format::png, 64, 36}, std::nullopt},
        {"png without its end chunk", png.substr(0, png.size() - 12), Header{Format::png, 64, 36}, std::nullopt},
        {"png with damaged data", damagedPNG, Header{Format::png, 64, 36}, std::nullopt},
        {"png claiming 20000 x 20000", test::pngClaiming(20000, 20000), Header{Format::png, 20000, 20000},
         std::nullopt},
        {"jpeg claiming 20000 x 20000", test::jpegClaiming(20000, 20000), Header{Format::jpeg, 20000, 20000},
         std::nullopt},
        {"jpeg claiming a side past the limit", test::jpegClaiming(9000, 16), Header{Format::jpeg, 9000, 16},
         std::nullopt},
        // Within the limits by its header, but its data holds one row.
        {"png claiming 4000 x 4000", test::pngClaiming(4000, 4000), Header{Format::png, 4000, 4000}, std::nullopt},
        {"jpeg claiming a height of 0", test::jpegClaiming(16, 0), std::nullopt, std::nullopt},
        // Each scan is a pass over the whole picture: past the bound, the decode stops.
        {"progressive jpeg of the usual 10 scans", test::progressiveJPEG(24, 16, true, 10),
         Header{Format::jpeg, 24, 16}, Format::jpeg},
        {"jpeg of as many scans as allowed", test::progressiveJPEG(24, 16, true, PictureCheck::maxScans),
         Header{Format::jpeg, 24, 16}, Format::jpeg},
        {"jpeg of one scan more", test::progressiveJPEG(24, 16, true, PictureCheck::maxScans + 1),
         Header{Format::jpeg, 24, 16}, std::nullopt},
        {"grey jpeg of many more scans", test::progressiveJPEG(16, 16, false, 600), Header{Format::jpeg, 16, 16},
         std::nullopt},
        {"html", "<html><body>Not found</body></html>", std::nullopt, std::nullopt},
        {"png signature alone", png.substr(0, 8), std::nullopt, std::nullopt},
        {"jpeg segments alone", jpeg.substr(0, 40), std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PictureCheck::header(c.bytes), c.header);
        EXPECT_EQ(PictureCheck::readable(c.bytes), c.readable);
    }
}

// The count answers one question only, whether there are too many scans. A PNG or a web page
// therefore passes, and a true result doesn't mean the bytes are a readable picture.
TEST(PictureCheck, AJPEGsScansAreCountedWithoutDecodingIt) {
    const std::string tooMany = test::progressiveJPEG(24, 16, true, PictureCheck::maxScans + 1);
    // Decoders read on after a segment whose length is too small to count itself.
    std::string behindAnEmptySegment = tooMany;
    // Position 2 is just behind the start marker. The length of 4 must be given because the
    // literal holds zero bytes and would otherwise end after two. A segment length counts its own
    // 2 bytes, so 0 is impossible, and a counter that gave up there would miss the scans behind
    // it.
    behindAnEmptySegment.insert(2, "\xFF\xE1\x00\x00", 4);
    struct Case {
        const char* name;
        std::string bytes;
        bool within;
    };
    const Case cases[] = {
        {"as many as allowed", test::progressiveJPEG(24, 16, true, PictureCheck::maxScans), true},
        {"one more", tooMany, false},
        {"one more, behind an empty segment", behindAnEmptySegment, false},
        {"baseline", test::madePicture("jpg", 64, 36), true},
        {"png", test::madePicture("png", 64, 36), true},
        {"html", "<html><body>Not found</body></html>", true},
    };
    for (const Case& c : cases) EXPECT_EQ(PictureCheck::withinScanLimit(c.bytes), c.within) << c.name;
}

// The pairs sit on either side of each limit. A side of 8192 passes and 8193 fails even at a
// height of 1. For the area, 8192 x 4882 is 39,993,344 pixels and passes, while one more row makes
// 40,001,536 and fails. Swapped sides give the same answer.
TEST(PictureCheck, LimitsBoundEachSideAndTheArea) {
    struct Case {
        uint32_t width;
        uint32_t height;
        bool within;
    };
    const Case cases[] = {{8192, 4882, true}, {4882, 8192, true}, {8192, 4883, false},   {8193, 1, false},
                          {1, 8193, false},   {7680, 4320, true}, {20000, 20000, false}, {1, 1, true}};
    for (const Case& c : cases)
        EXPECT_EQ(PictureCheck::withinLimits({Format::png, c.width, c.height}), c.within) << c.width << "x" << c.height;
}

// The format is told from the bytes, since no name or type is passed in, and the PNG's bytes are
// kept as they came, without encoding them again.
TEST(PictureCheck, ACoverIsMadeOnlyOfAPictureThatDecodes) {
    const std::string png = test::madePicture("png", 32, 48);
    const auto cover = TagBuilder::cover(png);
    ASSERT_TRUE(cover);
    EXPECT_TRUE(cover->isPNG);
    EXPECT_EQ(cover->bytes, Bytes(png.begin(), png.end()));
    const auto jpegCover = TagBuilder::cover(test::madePicture("jpg", 32, 48));
    ASSERT_TRUE(jpegCover);
    EXPECT_FALSE(jpegCover->isPNG);
    // This picture's header reads well, as the table above shows, so the refusal comes from the
    // decode. The next one is refused for its claimed size.
    EXPECT_FALSE(TagBuilder::cover(test::cutJPEG()));
    EXPECT_FALSE(TagBuilder::cover(test::pngClaiming(20000, 20000)));
}

}  // namespace
}  // namespace corvel
