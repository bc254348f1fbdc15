/*
 * Checks how TagBuilder turns a Details into an ordered list of MP4 metadata items, and how it
 * merges that list with the items a file already holds. The tests find items by label and read
 * them back through IlstEditor, and they parse the iTunMOVI property list again with libplist, so
 * those checks rest on the values a reader would get. Building comes first, with dates and
 * ratings, then merging, the bounds on a file's own list, character filtering and line lengths.
 * Each test makes its own Details; the old property list they merge with is a shared constant.
 */
#include "tagging/tag_builder.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <memory>

#include "foundation/details_text.h"
#include "foundation/text.h"
#include "tagging/ilst_editor.h"

namespace corvel {
namespace {

using IlstEditor::Atom;

// The item's name for comparing orders: a freeform item by its name.
std::string label(const Atom& atom) { return TagBuilder::freeformName(atom).value_or(atom.name); }

// The order is kept, so comparing the result with a list checks both which items exist and where
// they stand.
std::vector<std::string> labels(const std::vector<Atom>& atoms) {
    std::vector<std::string> out;
    for (const auto& atom : atoms) out.push_back(label(atom));
    return out;
}

// The result refers into `atoms`, so that list must outlive its use. The first match wins where a
// label occurs twice. A missing item throws, which fails the test with the item's name in the
// message.
const Atom& item(const std::vector<Atom>& atoms, std::string_view name) {
    for (const auto& atom : atoms)
        if (label(atom) == name) return atom;
    throw std::runtime_error("no item " + std::string(name));
}

// An item without text gives the marker "<no text>", so a comparison fails with a readable message
// instead of reading an empty optional. The text is returned by value, which lets callers pass the
// temporary list that TagBuilder::atoms returns.
std::string textOf(const std::vector<Atom>& atoms, std::string_view name) {
    return IlstEditor::textValue(item(atoms, name)).value_or("<no text>");
}

// The last bytes of the item: the value of an integer item.
Bytes tail(const Atom& atom, size_t count) { return Bytes(atom.bytes.end() - count, atom.bytes.end()); }

// Lets unique_ptr own a libplist tree, whose handle type plist_t is a plain void pointer. Freeing
// the root frees its nodes too, so the nodes that lookups return are borrowed and must not be used
// or freed once the Plist is gone.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

// `root` starts null, so text that yields no tree comes back as an empty Plist. Callers assert on
// the result before they look inside it.
Plist parsePlist(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    return Plist(root);
}

// Collects the "name" string of each dictionary in the array under `key`. A missing key gives an
// empty list, just as an empty array does, so tests that need to tell the two apart look up the
// key itself.
std::vector<std::string> names(plist_t dict, const char* key) {
    std::vector<std::string> out;
    plist_t array = plist_dict_get_item(dict, key);
    if (!array) return out;
    for (uint32_t i = 0; i < plist_array_get_size(array); ++i) {
        char* text = nullptr;
        // libplist hands out a newly allocated copy of the string, so it is freed in each round. A
        // name that gives no string leaves `text` null and is added as an empty string, which
        // keeps one entry for each array element.
        plist_get_string_val(plist_dict_get_item(plist_array_get_item(array, i), "name"), &text);
        out.emplace_back(text ? text : "");
        free(text);
    }
    return out;
}

std::string repeat(char c, size_t count) { return std::string(count, c); }

// The description is 300 characters long with its only full stop at character 151, and
// longDescription stays unset, so desc and ldes must both be derived from this one text. The cast
// names hold &, < and >, which XML needs escaped.
Details fullEpisode() {
    Details d;
    d.kind = MediaKind::tv;
    d.title = "Pilot";
    d.directors = {"A", "B"};
    d.writers = {"W"};
    d.genre = "Drama";
    d.releaseDate = "1999-03-31";
    d.description = repeat('x', 150) + "." + repeat('y', 149);
    d.rating = "TV-PG";
    d.show = "Example Show";
    d.season = 2;
    d.episode = 7;
    d.cast = {"Tom & Jerry", "<Anon>"};
    return d;
}

TEST(TagBuilder, EpisodeGivesAllSeventeenItemsInOrder) {
    const Details d = fullEpisode();
    const auto atoms = TagBuilder::atoms(d, IlstEditor::CoverImage{Bytes{0xFF, 0xD8, 0xFF, 0xE0}, false});
    EXPECT_EQ(labels(atoms), (std::vector<std::string>{"\u00A9nam", "\u00A9ART", "\u00A9wrt", "\u00A9gen", "\u00A9day",
                                                       "desc", "ldes", "stik", "tvsh", "aART", "tvsn", "\u00A9alb",
                                                       "tves", "trkn", "iTunEXTC", "iTunMOVI", "covr"}));
    EXPECT_EQ(textOf(atoms, "\u00A9ART"), "A, B");
    EXPECT_EQ(textOf(atoms, "\u00A9day"), "1999-03-31T12:00:00Z");
    // The short description stops at the end of the sentence, 151 characters in. With no
    // longDescription given, ldes falls back to all 300 characters.
    EXPECT_EQ(textOf(atoms, "desc"), repeat('x', 150) + ".");
    EXPECT_EQ(textOf(atoms, "ldes"), d.description);
    EXPECT_EQ(textOf(atoms, "\u00A9alb"), "Example Show, Season 2");
    EXPECT_EQ(textOf(atoms, "aART"), "Example Show");
    // The fields are the rating system, the label, a number that ranks the label, and an empty
    // last field: an episode's TV-PG gives us-tv and 400.
    EXPECT_EQ(textOf(atoms, "iTunEXTC"), "us-tv|TV-PG|400|");
    // The media kind is a single byte: 10 for an episode here, 9 for a film in the next test.
    EXPECT_EQ(tail(item(atoms, "stik"), 1), Bytes{10});
    EXPECT_EQ(tail(item(atoms, "tvsn"), 4), (Bytes{0, 0, 0, 2}));
    EXPECT_EQ(tail(item(atoms, "tves"), 4), (Bytes{0, 0, 0, 7}));
    // "trkn": data type 0 and the episode in the second 16 bits of 8 bytes.
    const Atom& trkn = item(atoms, "trkn");
    // The 32 bytes are 8 for the item's own size and name, 8 for the inner data box's size and
    // name, 4 for the data type, 4 for the locale and 8 for the value. The comparison below
    // therefore starts at offset 16, and the 7 is the low byte of the second 16-bit number in the
    // value.
    EXPECT_EQ(trkn.bytes.size(), 32u);
    EXPECT_EQ(Bytes(trkn.bytes.begin() + 16, trkn.bytes.end()), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0}));
    for (const auto& atom : atoms) EXPECT_FALSE(IlstEditor::personal().contains(atom.name));

    // The cast is written only into the property list, escaped, and the list still parses.
    const std::string movi = textOf(atoms, "iTunMOVI");
    EXPECT_NE(movi.find("Tom &amp; Jerry"), std::string::npos);
    EXPECT_NE(movi.find("&lt;Anon&gt;"), std::string::npos);
    const Plist parsed = parsePlist(movi);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(names(parsed.get(), "cast"), (std::vector<std::string>{"Tom & Jerry", "<Anon>"}));
    EXPECT_EQ(names(parsed.get(), "directors"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(names(parsed.get(), "screenwriters"), (std::vector<std::string>{"W"}));
}

TEST(TagBuilder, FilmGivesItsSubset) {
    // A default Details counts as a film, since stik comes out as 9 without the kind being set.
    // Empty fields give no item at all, which leaves the title and stik.
    Details film;
    film.title = "Only a Title";
    auto atoms = TagBuilder::atoms(film, std::nullopt);
    EXPECT_EQ(labels(atoms), (std::vector<std::string>{"\u00A9nam", "stik"}));
    EXPECT_EQ(tail(atoms[1], 1), Bytes{9});

    // Episode fields never reach a film's items.
    Details full = fullEpisode();
    // The show, season and episode stay filled while the kind changes. That tvsh, tvsn, tves and
    // trkn disappear, together with aART and the album that are built from the show, proves that
    // the kind decides and not whether the fields have content.
    full.kind = MediaKind::movie;
    full.rating = "PG-13";
    full.longDescription = "Long";
    atoms = TagBuilder::atoms(full, IlstEditor::CoverImage{Bytes{0x89, 'P', 'N', 'G'}, true});
    EXPECT_EQ(labels(atoms), (std::vector<std::string>{"\u00A9nam", "\u00A9ART", "\u00A9wrt", "\u00A9gen", "\u00A9day",
                                                       "desc", "ldes", "stik", "iTunEXTC", "iTunMOVI", "covr"}));
    // A longDescription, when there is one, takes the place of the description in ldes; desc is
    // still made from the description.
    EXPECT_EQ(textOf(atoms, "ldes"), "Long");
    EXPECT_EQ(textOf(atoms, "iTunEXTC"), "mpaa|PG-13|300|");
}

TEST(TagBuilder, DatesAndRatings) {
    struct DateCase {
        std::string date;
        std::string written;
    };
    // A date of exactly ten characters gets noon UTC appended, and the letters in the second case
    // show that its length is tested and not its digits. The 4 characters of a bare year and the
    // 16 of a date with a time pass through unchanged.
    const DateCase dates[] = {{"1999", "1999"}, {"abcdefghij", "abcdefghijT12:00:00Z"}, {"1999-03-31T10:00", "1999-03-31T10:00"}};
    for (const auto& c : dates) {
        Details d;
        d.releaseDate = c.date;
        EXPECT_EQ(textOf(TagBuilder::atoms(d, std::nullopt), "\u00A9day"), c.written);
    }

    struct RatingCase {
        MediaKind kind;
        std::string rating;
        std::string extc;
    };
    // The kind picks the rating system, and the number is looked up within that system by exact
    // spelling. Lower-case pg-13, TV-MA on a film and R on an episode are therefore unknown: each
    // keeps its label and gets the number 0, so a rating is never dropped for being unknown.
    const RatingCase ratings[] = {
        {MediaKind::movie, "G", "mpaa|G|100|"},       {MediaKind::movie, "NC-17", "mpaa|NC-17|500|"},
        {MediaKind::movie, "pg-13", "mpaa|pg-13|0|"}, {MediaKind::movie, "TV-MA", "mpaa|TV-MA|0|"},
        {MediaKind::tv, "TV-Y7", "us-tv|TV-Y7|200|"}, {MediaKind::tv, "TV-MA", "us-tv|TV-MA|600|"},
        {MediaKind::tv, "R", "us-tv|R|0|"},
    };
    for (const auto& c : ratings) {
        Details d;
        d.kind = c.kind;
        d.rating = c.rating;
        EXPECT_EQ(TagBuilder::extc(d), c.extc);
    }

    Details none;
    // Without any names there is no list to write, so the result is empty rather than a property
    // list with an empty dictionary.
    EXPECT_FALSE(TagBuilder::movieInfo(none));
    none.writers = {"Solo"};
    const auto info = TagBuilder::movieInfo(none);
    ASSERT_TRUE(info);
    // A group without names is left out with its key, not written as an empty array. The text
    // searched for next runs through the closing tags, so it also fixes the tab indentation of the
    // output.
    EXPECT_EQ(info->find("<key>cast</key>"), std::string::npos);
    EXPECT_NE(info->find("\t<key>screenwriters</key>\n\t<array>\n\t\t<dict>\n\t\t\t<key>name</key>\n"
                         "\t\t\t<string>Solo</string>\n\t\t</dict>\n\t</array>\n</dict>\n</plist>\n"),
              std::string::npos);
}

// A file's earlier list for the merge tests. Beside the cast and directors, which a merge
// replaces, it holds a value of each other property list type, so a merge that turned a number,
// date or data block into text would show. The empty codirectors array is there to be dropped.
const std::string kOldMovi = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>cast</key>
	<array><dict><key>name</key><string>Old Cast</string></dict></array>
	<key>directors</key>
	<array><dict><key>name</key><string>Old Director</string></dict></array>
	<key>producers</key>
	<array><dict><key>name</key><string>Keeper &amp; Co</string></dict></array>
	<key>studio</key>
	<string>Studio</string>
	<key>count</key>
	<integer>-42</integer>
	<key>ratio</key>
	<real>2.5</real>
	<key>hd</key>
	<true/>
	<key>released</key>
	<date>2001-09-09T01:46:40Z</date>
	<key>blob</key>
	<data>AAEC/w==</data>
	<key>nested</key>
	<dict><key>inner</key><array><string>x</string></array></dict>
	<key>codirectors</key>
	<array/>
</dict>
</plist>
)";

// A missing key gives an empty string here, so a check for absence must look up the key itself.
// The copy from libplist is freed before returning.
std::string stringAt(plist_t dict, const char* key) {
    char* text = nullptr;
    plist_get_string_val(plist_dict_get_item(dict, key), &text);
    std::string out = text ? text : "";
    free(text);
    return out;
}

TEST(TagBuilder, MergeMoviKeepsEveryOtherEntryWithItsType) {
    Details d;
    d.cast = {"New Cast"};
    const auto merged = TagBuilder::mergeMovi(kOldMovi, TagBuilder::movieInfo(d));
    ASSERT_TRUE(merged);
    const Plist parsed = parsePlist(*merged);
    ASSERT_TRUE(parsed);
    plist_t dict = parsed.get();
    EXPECT_EQ(names(dict, "cast"), (std::vector<std::string>{"New Cast"}));
    // The new list has a cast and no directors, yet the old directors go. Cast and crew are
    // replaced as one set: keeping old names for a group the new details leave empty would mix two
    // sources.
    EXPECT_FALSE(plist_dict_get_item(dict, "directors"));
    EXPECT_FALSE(plist_dict_get_item(dict, "screenwriters"));
    EXPECT_FALSE(plist_dict_get_item(dict, "codirectors"));  // an empty array of any key goes
    EXPECT_EQ(names(dict, "producers"), (std::vector<std::string>{"Keeper & Co"}));
    EXPECT_EQ(stringAt(dict, "studio"), "Studio");

    // The integer is read through an unsigned 64-bit variable, where -42 appears as 2^64 - 42; the
    // cast back to a signed type restores it.
    uint64_t count = 0;
    plist_get_uint_val(plist_dict_get_item(dict, "count"), &count);
    EXPECT_EQ(static_cast<int64_t>(count), -42);
    double ratio = 0;
    plist_get_real_val(plist_dict_get_item(dict, "ratio"), &ratio);
    EXPECT_EQ(ratio, 2.5);
    uint8_t hd = 0;
    plist_get_bool_val(plist_dict_get_item(dict, "hd"), &hd);
    EXPECT_EQ(hd, 1);
    int32_t seconds = 0, micros = 0;
    plist_get_date_val(plist_dict_get_item(dict, "released"), &seconds, &micros);
    // Property list dates count from the start of 2001, not 1970. The date in the old list is Unix
    // second 1,000,000,000 and the 2001 epoch is Unix second 978,307,200, so 21,692,800 is
    // expected.
    EXPECT_EQ(seconds, 1000000000 - 978307200);
    char* blob = nullptr;
    uint64_t length = 0;
    plist_get_data_val(plist_dict_get_item(dict, "blob"), &blob, &length);
    // Both strings are built with an explicit length, because the data starts with a zero byte and
    // would otherwise end there.
    EXPECT_EQ(std::string(blob, length), std::string("\x00\x01\x02\xff", 4));
    free(blob);
    plist_t nested = plist_dict_get_item(dict, "nested");
    ASSERT_TRUE(nested);
    EXPECT_EQ(plist_array_get_size(plist_dict_get_item(nested, "inner")), 1u);
}

// A merge gives no value for two different reasons: the old text isn't a property list with a
// dictionary at its root, or nothing is left once the old cast and crew are taken out. The caller
// sees the same empty result in both cases.
TEST(TagBuilder, MergeMoviRefusals) {
    Details d;
    d.cast = {"Someone"};
    EXPECT_FALSE(TagBuilder::mergeMovi("not a property list", TagBuilder::movieInfo(d)));
    EXPECT_FALSE(TagBuilder::mergeMovi(R"(<plist version="1.0"><array><string>x</string></array></plist>)",
                                       TagBuilder::movieInfo(d)));
    // Only cast and crew in the old list and none in the new: nothing remains.
    const std::string castOnly = *TagBuilder::movieInfo(d);
    EXPECT_FALSE(TagBuilder::mergeMovi(castOnly, std::nullopt));
    // A new text that doesn't parse counts as an empty dictionary.
    EXPECT_FALSE(TagBuilder::mergeMovi(castOnly, "garbage"));
}

// A file's own cast-and-crew list: a "studio" text of `studioBytes` bytes, and under "deep" a text
// `levels` deep (the outer dictionary is the first level) in arrays nested one in another.
std::string fileList(size_t levels, size_t studioBytes) {
    std::string opened;
    std::string closed;
    // The dictionary is level 1 and the innermost string is at level `levels`, so the arrays fill
    // the levels between. For 4 that means two arrays, for 2 none: the string then sits directly
    // in the dictionary.
    for (size_t level = 2; level < levels; ++level) {
        opened += "<array>";
        closed += "</array>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>studio</key><string>" +
           repeat('s', studioBytes) + "</string><key>deep</key>" + opened + "<string>x</string>" + closed +
           "</dict></plist>\n";
}

TEST(TagBuilder, AFileListBeyondItsShapeOrSizeIsLeftOutWithANote) {
    struct Case {
        size_t levels;
        size_t studioBytes;
        bool kept;
    };
    // Four levels are kept and five are refused, and the far deeper rows must be refused without
    // exhausting the stack. In the last row the studio text alone is maxListBytes long, so the
    // markup around it takes the list over the bound, while 200 KiB of text stays under it.
    const Case cases[] = {
        {2, 6, true},          {4, 6, true},
        {5, 6, false},         {63, 6, false},
        {64, 6, false},        {65, 6, false},
        {1000, 6, false},      {150000, 6, false},
        {4, 200 * 1024, true}, {4, TagBuilder::maxListBytes, false},
    };
    Details d;
    d.cast = {"New Cast"};
    const std::vector<Atom> fresh = TagBuilder::atoms(d, std::nullopt);
    const std::string freshList = textOf(fresh, "iTunMOVI");
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} levels, {} bytes", c.levels, c.studioBytes));
        const std::string old = fileList(c.levels, c.studioBytes);
        // The same pair goes through mergeMovi directly and then through the full merge. This ties
        // the two together: a value from the first must be what the second writes, and no value
        // must make the second fall back to the new list and add a note.
        const auto merged = TagBuilder::mergeMovi(old, freshList);
        std::vector<std::string> notes;
        const auto written = TagBuilder::merge({IlstEditor::freeform("iTunMOVI", old)}, fresh, &notes);
        const std::string list = textOf(written, "iTunMOVI");
        if (c.kept) {
            ASSERT_TRUE(merged);
            EXPECT_EQ(list, *merged);
            EXPECT_TRUE(notes.empty());
            const Plist parsed = parsePlist(list);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(stringAt(parsed.get(), "studio").size(), c.studioBytes);
            EXPECT_TRUE(plist_dict_get_item(parsed.get(), "deep"));
            EXPECT_EQ(names(parsed.get(), "cast"), std::vector<std::string>{"New Cast"});
        } else {
            EXPECT_FALSE(merged);
            // The new cast and crew alone are written, and the write says what was left.
            EXPECT_EQ(list, freshList);
            EXPECT_EQ(notes, std::vector<std::string>{std::string(TagBuilder::unreadableMovieInfoNote)});
        }
    }
}

TEST(TagBuilder, AFileListThatCantBeReadIsLeftOutWithTheSameNote) {
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    std::string neverClosed = header + "<dict><key>deep</key>";
    // At 7 bytes for each opening tag this adds 259,000 bytes. The ASSERT_LT below makes sure the
    // whole text stays under maxListBytes, so the refusal must come from the nesting and not from
    // the size.
    for (int i = 0; i < 37000; ++i) neverClosed += "<array>";
    // A list that is no text: its value said to be of another type than UTF-8.
    Atom notText = IlstEditor::freeform("iTunMOVI", header + "<dict/></plist>\n");
    const auto data = std::search(notText.bytes.begin(), notText.bytes.end(), std::begin("data"), std::end("data") - 1);
    // The four bytes after the box name hold the data type, high byte first, so offset 7 from the
    // name is its low byte, where 1 stands for UTF-8 and 0 does not. The assertion has to come
    // before the write, because a failed search gives end().
    ASSERT_NE(data, notText.bytes.end());
    *(data + 7) = 0;
    struct Case {
        const char* name;
        Atom own;
        bool note;
    };
    const Case cases[] = {
        {"arrays never closed, within the size bound", IlstEditor::freeform("iTunMOVI", neverClosed), true},
        {"cut short", IlstEditor::freeform("iTunMOVI", header + "<dict><key>studio</key><string>s</string>"), true},
        {"no dictionary", IlstEditor::freeform("iTunMOVI", header + "<array><string>x</string></array></plist>\n"),
         true},
        {"no property list", IlstEditor::freeform("iTunMOVI", "studio: s"), true},
        {"no text", notText, true},
        // An empty list held nothing to keep.
        {"empty", IlstEditor::freeform("iTunMOVI", ""), false},
    };
    ASSERT_LT(neverClosed.size(), TagBuilder::maxListBytes);
    Details d;
    d.cast = {"New Cast"};
    const std::vector<Atom> fresh = TagBuilder::atoms(d, std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> notes;
        const auto written = TagBuilder::merge({c.own}, fresh, &notes);
        // The new cast and crew alone are written.
        EXPECT_EQ(textOf(written, "iTunMOVI"), textOf(fresh, "iTunMOVI"));
        // Only a list with content that couldn't be taken over earns a note. The empty text has no
        // property list either, but nothing of the user's is lost with it, so it must stay silent.
        EXPECT_EQ(notes, c.note ? std::vector<std::string>{std::string(TagBuilder::unreadableMovieInfoNote)}
                                : std::vector<std::string>{});
    }
}

// Bytes XML 1.0 cannot hold in any form: C0 controls other than tab and line feed (a carriage
// return may only come as a reference), and U+FFFE and U+FFFF.
bool holdsOnlyXmlCharacters(const std::string& xml) {
    // The bytes are read as unsigned char. With a signed char, the bytes of a multi-byte UTF-8
    // character would be negative and fall below 0x20.
    for (unsigned char c : xml)
        if (c < 0x20 && c != '\t' && c != '\n') return false;
    return xml.find("\xEF\xBF\xBE") == std::string::npos && xml.find("\xEF\xBF\xBF") == std::string::npos;
}

TEST(TagBuilder, CastAndCrewHoldOnlyCharactersXmlAllows) {
    using Strings = std::vector<std::string>;
    Details d;
    // NUL, ESC and BEL; U+FFFE, U+FFFF and a byte that is no UTF-8; line ends and a tab.
    d.cast = {std::string("A\0n\x1Bn\x07", 6), "B\xEF\xBF\xBEo\xEF\xBF\xBF\xFF"};
    // The line end is a carriage return with a line feed. An XML parser turns a raw pair into a
    // single line feed, so the name survives only if the carriage return is written as a character
    // reference.
    d.directors = {"Cy\r\nDee\tE"};
    d.writers = {"Tom & <Jerry>"};
    const auto info = TagBuilder::movieInfo(d);
    ASSERT_TRUE(info);
    EXPECT_TRUE(holdsOnlyXmlCharacters(*info)) << *info;
    const Plist parsed = parsePlist(*info);
    ASSERT_TRUE(parsed);
    // Characters that XML forbids vanish without a trace, so "A", NUL, "n", ESC, "n", BEL becomes
    // "Ann". The stray byte 0xFF is no character at all and is replaced with U+FFFD instead of
    // being dropped.
    EXPECT_EQ(names(parsed.get(), "cast"), (Strings{"Ann", "Bo\xEF\xBF\xBD"}));
    EXPECT_EQ(names(parsed.get(), "directors"), Strings{"Cy\r\nDee\tE"});
    EXPECT_EQ(names(parsed.get(), "screenwriters"), Strings{"Tom & <Jerry>"});

    // What a file's old list carries over is written the same way.
    const std::string old = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>studio</key><string>S&#27;t&#x7;udio</string></dict></plist>
)";
    const auto merged = TagBuilder::mergeMovi(old, info);
    ASSERT_TRUE(merged);
    // The old studio text brings its ESC and BEL in as character references, so they become real
    // control characters once parsed. The filter must therefore also run on values carried over,
    // not just on new names.
    EXPECT_TRUE(holdsOnlyXmlCharacters(*merged)) << *merged;
}

// Counts the bytes that start a code point: in UTF-8 the continuation bytes have 10 as their top
// two bits and are skipped, so "é" counts once for its two bytes.
size_t codePoints(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

TEST(TagBuilder, CrewItemsHoldTheFirstNamesThatFitALine) {
    using Strings = std::vector<std::string>;
    // "Writer NN " and 30 letters, each "é" one code point of two bytes: 40 code points a name.
    std::string letters = repeat('w', 15);
    for (int i = 0; i < 15; ++i) letters += "\u00E9";
    Strings many;
    for (int i = 0; i < 1997; ++i) many.push_back(fmt::format("Writer {:02} ", i % 100) + letters);
    Details d;
    d.cast = many;
    d.directors = {"Di", repeat('d', 600)};
    d.writers = many;
    const auto atoms = TagBuilder::atoms(d, std::nullopt);

    // Eleven whole names and their separators fit within 500 code points, a twelfth does not.
    const std::string writers = textOf(atoms, "\u00A9wrt");
    // Eleven names take 11 * 40 + 10 * 2 = 460 code points, and a twelfth with its separator would
    // make 502. A name has 55 bytes, so a limit counted in bytes would already stop after eight
    // names.
    EXPECT_EQ(writers, fmt::format("{}", fmt::join(Strings(many.begin(), many.begin() + 11), ", ")));
    EXPECT_EQ(codePoints(writers), 11 * 40 + 10 * 2u);
    // A name longer than the line comes after one that fits: it is left out whole.
    EXPECT_EQ(textOf(atoms, "\u00A9ART"), "Di");
    d.directors = {repeat('d', 600)};
    // The same long name standing first is cut to 500 characters instead of being left out, since
    // otherwise the item would have no name at all.
    EXPECT_EQ(textOf(TagBuilder::atoms(d, std::nullopt), "\u00A9ART"), repeat('d', 500));

    const auto info = TagBuilder::movieInfo(d);
    ASSERT_TRUE(info);
    const Plist parsed = parsePlist(*info);
    ASSERT_TRUE(parsed);
    // The property list isn't held to the 500 code points of the text items. It has its own limit,
    // the first namesKept names of each group.
    const Strings first(many.begin(), many.begin() + DetailsLoader::namesKept);
    EXPECT_EQ(names(parsed.get(), "cast"), first);
    EXPECT_EQ(names(parsed.get(), "screenwriters"), first);
}

// Builds a freeform item by hand so that its mean can be chosen. The item is a "----" box with
// three boxes in it, in the order mean, name and data.
Atom freeformWithMean(std::string_view mean, std::string_view name, std::string_view value) {
    // The mean and name boxes start with four zero bytes, their version and flags, before the
    // text. A reader that skips those bytes would otherwise lose the first four characters.
    auto full = [](std::string_view type, std::string_view body) {
        Bytes payload = IlstEditor::be32(0);
        payload.insert(payload.end(), body.begin(), body.end());
        return IlstEditor::box(type, payload);
    };
    Bytes payload = full("mean", mean);
    const Bytes nameBox = full("name", name);
    payload.insert(payload.end(), nameBox.begin(), nameBox.end());
    const Bytes data = IlstEditor::text("data", value).bytes;  // reuse the text layout's data box
    // Skips the 8 bytes of size and name of the text item's outer box, which leaves just the data
    // box inside it.
    payload.insert(payload.end(), data.begin() + 8, data.end());
    return {"----", IlstEditor::box("----", payload)};
}

TEST(TagBuilder, MergeReplacesManagedItemsAndCarriesTheRest) {
    const Atom oldTitle = IlstEditor::text("\u00A9nam", "Old");
    const Atom encoder = IlstEditor::text("\u00A9too", "Lavf");
    const Atom cover = IlstEditor::covers({{Bytes{0xFF, 0xD8, 0xFF}, false}});
    const Atom oldMovi = IlstEditor::freeform("iTunMOVI", kOldMovi);
    const Atom oldGenre = IlstEditor::text("\u00A9gen", "Old Genre");

    Details d;
    d.title = "New";
    d.cast = {"New Cast"};
    const Atom newTitle = IlstEditor::text("\u00A9nam", "New");
    const Atom newMovi = IlstEditor::freeform("iTunMOVI", *TagBuilder::movieInfo(d));

    const auto result = TagBuilder::merge({oldTitle, encoder, cover, oldMovi, oldGenre}, {newTitle, newMovi});
    // Items the file keeps come first in their old order, then the new ones. The old genre is gone
    // although the new list has none: a managed item is removed whether or not a new one replaces
    // it. The cover stays because no new cover was given.
    ASSERT_EQ(labels(result), (std::vector<std::string>{"\u00A9too", "covr", "\u00A9nam", "iTunMOVI"}));
    EXPECT_EQ(result[0], encoder);
    EXPECT_EQ(result[1], cover);
    EXPECT_EQ(result[2], newTitle);
    const Plist parsed = parsePlist(*IlstEditor::textValue(result[3]));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(names(parsed.get(), "cast"), (std::vector<std::string>{"New Cast"}));
    EXPECT_EQ(names(parsed.get(), "producers"), (std::vector<std::string>{"Keeper & Co"}));
    EXPECT_FALSE(plist_dict_get_item(parsed.get(), "directors"));
}

TEST(TagBuilder, MergeCases) {
    Details castOnly;
    castOnly.cast = {"X"};
    const Atom fileMovi = IlstEditor::freeform("iTunMOVI", *TagBuilder::movieInfo(castOnly));
    const Atom fileCover = IlstEditor::covers({{Bytes{1}, false}});
    const Atom newCover = IlstEditor::covers({{Bytes{2}, true}});
    const Atom title = IlstEditor::text("\u00A9nam", "T");
    const Atom otherFreeform = freeformWithMean("com.example", "Custom", "keep me");
    const Atom foreignRating = freeformWithMean("org.other", "iTunEXTC", "mpaa|R|400|");
    const Atom account = IlstEditor::text("apID", "someone@example.com");

    // A file whose cast and crew had only the cast, and a new list without any: no iTunMOVI at all.
    EXPECT_EQ(TagBuilder::merge({fileMovi}, {title}), (std::vector<Atom>{title}));
    // A new cover drops the file's.
    EXPECT_EQ(TagBuilder::merge({fileCover, title}, {newCover}), (std::vector<Atom>{newCover}));
    // Freeform items are judged by name whatever their mean; unmanaged items, accounts included, stay.
    EXPECT_EQ(TagBuilder::merge({otherFreeform, foreignRating, account}, {title}),
              (std::vector<Atom>{otherFreeform, account, title}));
    // An empty file list gives the new list unchanged.
    EXPECT_EQ(TagBuilder::merge({}, {title, newCover}), (std::vector<Atom>{title, newCover}));
    // The file's iTunMOVI is merged in even when the new list has none, and lands at the end.
    const Atom richMovi = IlstEditor::freeform("iTunMOVI", kOldMovi);
    const auto merged = TagBuilder::merge({richMovi}, {title});
    ASSERT_EQ(labels(merged), (std::vector<std::string>{"\u00A9nam", "iTunMOVI"}));
    const Plist parsed = parsePlist(*IlstEditor::textValue(merged[1]));
    ASSERT_TRUE(parsed);
    // The old cast goes even though the new list brings no cast and crew of its own, while the
    // studio is carried over and is the reason an iTunMOVI item remains.
    EXPECT_FALSE(plist_dict_get_item(parsed.get(), "cast"));
    EXPECT_EQ(stringAt(parsed.get(), "studio"), "Studio");
    // A file iTunMOVI that is no property list is simply replaced.
    const Atom junk = IlstEditor::freeform("iTunMOVI", "junk");
    const Atom fresh = IlstEditor::freeform("iTunMOVI", *TagBuilder::movieInfo(castOnly));
    EXPECT_EQ(TagBuilder::merge({junk}, {fresh}), (std::vector<Atom>{fresh}));
}

}  // namespace
}  // namespace corvel
