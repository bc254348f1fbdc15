/*
 * Checks the lines that describe how a file's tags change, by building lists of items from before
 * and after in memory and comparing the text that comes out. No media file is involved. One test
 * covers equal lists, one takes single changes row by row, and one checks the order of lines when
 * several items change at once.
 */
#include "tagging/change_summary.h"

#include <gtest/gtest.h>

#include "foundation/byte_format.h"
#include "tagging/ilst_editor.h"

namespace corvel {
namespace {

using IlstEditor::Atom;
using Lines = std::vector<std::string>;

Atom text(std::string_view type, std::string_view value) { return IlstEditor::text(type, value); }

// As the tag writer makes it: two reserved bytes, the number and the total, two reserved bytes.
Atom trackNumber(uint8_t number, uint8_t total) {
    // Two zero 32-bit words come before the eight bytes of the value, 16 in all. Number and total
    // each fill the low byte of a big-endian 16-bit field, so 255 is the most this helper can
    // write.
    Bytes payload = IlstEditor::be32(0);
    const Bytes locale = IlstEditor::be32(0);
    payload.insert(payload.end(), locale.begin(), locale.end());
    const Bytes value{0, 0, 0, number, 0, total, 0, 0};
    payload.insert(payload.end(), value.begin(), value.end());
    return {"trkn", IlstEditor::box("trkn", IlstEditor::box("data", payload))};
}

// Covers equal lists with items in them as well as two empty ones.
TEST(ChangeSummary, NothingChangedGivesNoLine) {
    const std::vector<Atom> items{text("\u00A9nam", "Same"), IlstEditor::integer("stik", 9, 1)};
    EXPECT_TRUE(ChangeSummary::describe(items, items).empty());
    EXPECT_TRUE(ChangeSummary::describe({}, {}).empty());
}

TEST(ChangeSummary, LinesForSingleChanges) {
    const Atom cover = IlstEditor::covers({{Bytes(1500, 0xFF), false}});
    // The expected size is that of the whole cover item, boxes included, not of the 1500 picture
    // bytes alone.
    const std::string coverSize = formatBytes(cover.bytes.size());
    // These two lie on either side of the length limit: 70 characters are cut to 57 and an
    // ellipsis, while 60 stay whole.
    const std::string seventy(70, 'x');
    const std::string sixty(60, 'y');
    struct Case {
        std::vector<Atom> before;
        std::vector<Atom> after;
        Lines expected;
    };
    // Each row holds the items before, the items after and the expected lines. An empty list on
    // one side stands for an item added or removed, which the line shows as "none", and an empty
    // third list means that no line may appear.
    const Case cases[] = {
        {{}, {text("\u00A9nam", "New Title")}, {"title: none \u2192 New Title"}},
        {{text("tvsh", "Old Show")}, {}, {"show: Old Show \u2192 none"}},
        // Numbers are given as written, the media kind by its name.
        {{IlstEditor::integer("stik", 9, 1)},
         {IlstEditor::integer("stik", 10, 1)},
         {"media kind: Movie \u2192 TV show"}},
        {{}, {IlstEditor::integer("stik", 10, 1)}, {"media kind: none \u2192 TV show"}},
        {{IlstEditor::integer("stik", 6, 1)}, {}, {"media kind: 6 \u2192 none"}},
        {{}, {IlstEditor::integer("tvsn", 3, 4)}, {"season: none \u2192 3"}},
        {{}, {IlstEditor::integer("tves", 12, 4)}, {"episode: none \u2192 12"}},
        {{}, {trackNumber(2, 0)}, {"track number: none \u2192 2"}},
        {{trackNumber(2, 0)}, {trackNumber(5, 10)}, {"track number: 2 \u2192 5 of 10"}},
        // A number item without a number in it is only said to be set.
        {{},
         {Atom{"tvsn", IlstEditor::box("tvsn", IlstEditor::box("data", IlstEditor::be32(21)))}},
         {"season: none \u2192 (set)"}},
        {{}, {text("\u00A9nam", seventy)}, {"title: none \u2192 " + std::string(57, 'x') + "\u2026"}},
        {{}, {text("\u00A9nam", sixty)}, {"title: none \u2192 " + sixty}},
        {{}, {cover}, {"cover art: none \u2192 " + coverSize}},
        {{cover}, {}, {"cover art: " + coverSize + " \u2192 none"}},
        {{IlstEditor::freeform("iTunEXTC", "")},
         {IlstEditor::freeform("iTunEXTC", "mpaa|PG-13|300|")},
         {"content rating:  \u2192 mpaa|PG-13|300|"}},
        // Items Corvel doesn't write give no line, freeform ones of another name included.
        {{text("\u00A9too", "Lavf58")}, {text("\u00A9too", "Lavf59")}, {}},
        {{IlstEditor::freeform("iTunNORM", "a")}, {IlstEditor::freeform("iTunNORM", "b")}, {}},
        // Only the first of two old titles counts.
        {{text("\u00A9nam", "Same"), text("\u00A9nam", "Other")}, {text("\u00A9nam", "Same")}, {}},
    };
    // A failed row doesn't stop the loop, so one run shows each row that is wrong.
    for (const auto& c : cases) EXPECT_EQ(ChangeSummary::describe(c.before, c.after), c.expected);
}

// The order follows the items' keys, not the words of the lines: desc, iTunMOVI, ldes, tvsn, and
// last the title, whose key starts with U+00A9, above the ASCII letters. That is why "cast and
// crew" stands between the two descriptions.
TEST(ChangeSummary, LinesComeInCodePointOrderOfKeys) {
    const std::vector<Atom> before{text("\u00A9nam", "Old"), IlstEditor::integer("tvsn", 1, 4),
                                   IlstEditor::covers({{Bytes(10, 1), false}}), text("desc", "a"),
                                   IlstEditor::freeform("iTunMOVI", "<plist/>")};
    // The long description is only in this list, yet its line says "changed" like that of an
    // edited one, without the text.
    const std::vector<Atom> after{text("\u00A9nam", "New"), IlstEditor::integer("tvsn", 2, 4),
                                  IlstEditor::covers({{Bytes(20, 1), false}}), text("desc", "b"),
                                  IlstEditor::freeform("iTunMOVI", "<plist></plist>"), text("ldes", "long")};
    const Lines lines = ChangeSummary::describe(before, after);
    // Stops the test when the count is off, since the lines below index up to 5.
    ASSERT_EQ(lines.size(), 6u);
    // Only the start is compared, leaving the wording of the sizes to the test above.
    EXPECT_TRUE(lines[0].starts_with("cover art: "));
    EXPECT_EQ(lines[1], "description changed");
    EXPECT_EQ(lines[2], "cast and crew updated");
    EXPECT_EQ(lines[3], "long description changed");
    EXPECT_EQ(lines[4], "season: 1 \u2192 2");
    EXPECT_EQ(lines[5], "title: Old \u2192 New");
}

}  // namespace
}  // namespace corvel
