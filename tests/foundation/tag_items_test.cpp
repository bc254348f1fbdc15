/*
 * Checks how the items of an ilst box become keys, labels and short descriptions, and how two
 * lists of them are compared. itemsOf() wraps items built by hand in an ilst box, finds it again
 * and parses it, and its lists feed the key checks and compareTags(). describe() and imageInfo()
 * are given raw bytes directly. The order of the arguments matters to compareTags(): the first
 * list is the original, the second the rebuilt file.
 */
#include "foundation/tag_items.h"

#include <gtest/gtest.h>

#include "support/mp4_builder.h"

namespace corvel {
namespace {

using namespace test::mp4;

std::vector<TagItem> itemsOf(const std::vector<std::string>& items) {
    std::string all;
    for (const auto& i : items) all += i;
    const std::string ilst = box("ilst", all);
    const Bytes bytes(ilst.begin(), ilst.end());
    const auto found = find(bytes, 0, static_cast<int64_t>(bytes.size()), {"ilst"});
    // The result of find() is used unchecked, which holds here because the box was built just
    // above.
    return tagItems(bytes, *found);
}

Bytes raw(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string png(uint32_t w, uint32_t h) {
    // 8 bytes of signature, 4 of length, 4 of type, 4 each for width and height and 5 more make 29
    // bytes, the size expected in the cover's description.
    return "\x89PNG\r\n\x1a\n" + be32(13) + "IHDR" + be32(w) + be32(h) + std::string(5, '\0');
}

TEST(TagItems, KeysAndLabels) {
    const auto items = itemsOf({textItem("©nam", "A"), textItem("tvsh", "S"), textItem("xyzw", "?"),
                                freeformItem("com.apple.iTunes", "iTunMOVI", "x"), freeformItem("custom.mean", "N", "y"),
                                box("----", fullBox("mean", 0, 0, "m"))});
    // The last item has a mean box but no name, and it is still listed, with an empty name at the
    // end of its key.
    ASSERT_EQ(items.size(), 6u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"©nam", "title"},
        {"tvsh", "TV show"},
        {"xyzw", "item 'xyzw'"},
        {"----:com.apple.iTunes:iTunMOVI", "custom item 'iTunMOVI'"},
        {"----:custom.mean:N", "custom item 'N' (custom.mean)"},
        {"----:m:", "custom item '' (m)"},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].key, expected[i].first);
        EXPECT_EQ(items[i].label, expected[i].second);
    }
    // The raw bytes are the whole item with its box header, not just the value.
    EXPECT_EQ(items[0].raw, raw(textItem("©nam", "A")));
    EXPECT_EQ(tagNames().size(), 29u);
}

TEST(TagItems, DescribesValues) {
    struct Case {
        std::string item;
        bool isCover;
        std::string text;
    };
    const std::string seventy(70, 'x');
    // The rows sit on both sides of the limits. Text of 60 characters stays whole and 70 are cut
    // to 60 with an ellipsis. 16 bytes are shown in full as hex, and a 17th is replaced by the
    // ellipsis. Several data boxes in one item are joined with a plus sign.
    const std::vector<Case> cases = {
        {textItem("©nam", "Film"), false, "\"Film\""},
        {textItem("desc", seventy), false, "\"" + std::string(60, 'x') + "\u2026\""},
        {textItem("desc", std::string(60, 'y')), false, "\"" + std::string(60, 'y') + "\""},
        {dataItem("stik", 21, "\x01"), false, "type 21 0x01"},
        {dataItem("abcd", 0, std::string(16, '\x0a')), false, "type 0 0x0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a"},
        {dataItem("abcd", 0, std::string(17, '\x0b')), false, "type 0 0x0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b\u2026"},
        {box("trkn", fullBox("data", 0, 1, be32(0) + "a") + fullBox("data", 0, 1, be32(0) + "b")), false,
         "\"a\" + \"b\""},
        {box("covr", ""), true, "0 images []"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(raw(c.item), c.isCover), c.text) << c.text;
    const std::string cover = describe(raw(dataItem("covr", 14, png(600, 900))), true);
    EXPECT_EQ(cover.rfind("1 image [PNG 600x900 29 bytes sha256=", 0), 0u) << cover;
    EXPECT_EQ(cover.back(), ']');
}

TEST(TagItems, DescribesImages) {
    const std::string shortJpeg = "\xFF\xD8\xFF\xE0" + std::string(6, '\0');
    const std::string info = imageInfo(raw(shortJpeg));
    // The data ends before any frame size, so the place for it stays empty and two spaces remain.
    // Of the hash, 16 characters are shown.
    EXPECT_EQ(info.substr(0, 22), "JPEG  10 bytes sha256=");
    EXPECT_EQ(info.size(), 22u + 16);
    // APP0 segment of 16 bytes, then a baseline start of frame: height 480, width 640.
    const std::string jpeg = "\xFF\xD8\xFF\xE0" + be16(16) + std::string(14, '\0') + "\xFF\xC0" + be16(17) + "\x08" +
                             be16(480) + be16(640) + std::string(12, '\0');
    // The segment length of 16 counts its own two bytes, so 14 follow before the next marker. The
    // frame header stores height before width, but the text gives width first.
    EXPECT_EQ(imageInfo(raw(jpeg)).substr(0, 13), "JPEG 640x480 ");
    EXPECT_EQ(imageInfo(raw("abc")).substr(0, 18), "unknown  3 bytes s");
}

TEST(TagItems, ComparesListsGreedilyInOrder) {
    const std::string a = textItem("©nam", "A");
    const std::string b = textItem("©nam", "B");
    const std::string show = textItem("tvsh", "S");
    const std::string c1 = dataItem("covr", 13, "one");
    const std::string c2 = dataItem("covr", 13, "two");
    // The order of items with different keys doesn't matter.
    EXPECT_TRUE(compareTags(itemsOf({a, show}), itemsOf({show, a})).empty());
    EXPECT_EQ(compareTags(itemsOf({a}), itemsOf({b})),
              (std::vector<std::string>{"title differs: \"A\" vs \"B\""}));

    // Items with the same key are paired in order, without looking for an equal one further on.
    // "one" meets "two" and differs, and then the original's own "two" has no partner left and
    // counts as missing.
    const auto differs = compareTags(itemsOf({c1, c2}), itemsOf({c2}));
    ASSERT_EQ(differs.size(), 2u);
    EXPECT_EQ(differs[0].rfind("cover art differs: 1 image [unknown  3 bytes", 0), 0u) << differs[0];
    EXPECT_EQ(differs[1].rfind("cover art missing in rebuilt file (original: 1 image [", 0), 0u) << differs[1];
    const auto missing = compareTags(itemsOf({c1, c2}), itemsOf({c1}));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].rfind("cover art missing", 0), 0u);

    EXPECT_EQ(compareTags(itemsOf({show}), itemsOf({a, show})),
              (std::vector<std::string>{"title added in rebuilt file: \"A\""}));
}

}  // namespace
}  // namespace corvel
