/*
 * Holds the Unicode text helpers and the Regex wrapper to byte-exact UTF-8 results. Most tests
 * send a table or a run of literals through one call and compare the outcome with the expected
 * bytes, so a changed expectation is a changed contract. Text goes in and comes out as UTF-8,
 * match positions are byte offsets, and counting or cutting works on characters rather than bytes.
 * The tests share no state and can run in any order; one of them starts threads of its own to use
 * a single pattern from several at once.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/run_control.h"

namespace corvel {
namespace {

TEST(TextTest, GraphemesCountWhatPeopleSee) {
    struct Case {
        const char* text;
        size_t count;
    };
    // Bytes, code points and graphemes differ on purpose here. The third case is 6 bytes and 4
    // code points but counts 3; the family is 18 bytes and 5 code points joined into 1. Regional
    // indicators pair up from the left, so four of them make 2 flags.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\xCC\x81t\xC3\xA9", 3},                                                   // e + combining acute, é
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},  // ZWJ family
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2},           // two flags
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", 2},                                         // thumbs up + skin tone
    };
    for (const auto& c : cases) EXPECT_EQ(Text::graphemeCount(c.text), c.count) << c.text;
}

TEST(TextTest, GraphemePrefixNeverSplitsACharacter) {
    const std::string flags = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    // The four indicators take 16 bytes and the first flag is 8 of them. A cut by code point would
    // keep 4 bytes, which is half a flag.
    EXPECT_EQ(Text::graphemePrefix(flags, 1), "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    EXPECT_EQ(Text::graphemePrefix("e\xCC\x81x", 1), "e\xCC\x81");
    // A limit past the end gives the whole text, and zero gives an empty one.
    EXPECT_EQ(Text::graphemePrefix("ab", 5), "ab");
    EXPECT_EQ(Text::graphemePrefix("ab", 0), "");
}

TEST(TextTest, WordBoundaryWorksOnAccentedLetters) {
    const std::string text = "un \xC3\xA9t\xC3\xA9 chaud";  // "un été chaud"
    // The pattern needs a Unicode idea of a word: if é did not count as a letter, there would be
    // no boundary between the space and é, and the match would fail.
    Regex word("\\b\xC3\xA9t\xC3\xA9\\b");
    auto match = word.firstMatch(text);
    ASSERT_TRUE(match);
    // "un " takes bytes 0 to 2, so the match begins at 3. "été" is 2 + 1 + 2 bytes, which puts the
    // end at 8; in UTF-16 units it would be 6.
    EXPECT_EQ(match->begin(), 3u);  // byte offsets, not UTF-16 units
    EXPECT_EQ(match->end(), 8u);
    EXPECT_EQ(*match->group(0), "\xC3\xA9t\xC3\xA9");
    // "é" follows a letter inside "café": no boundary there.
    EXPECT_FALSE(Regex("\\b\xC3\xA9").search("caf\xC3\xA9"));
    // The s after é carries the word on, so the closing boundary is missing.
    EXPECT_FALSE(Regex("\\bcaf\xC3\xA9\\b").search("caf\xC3\xA9s"));
    EXPECT_TRUE(Regex("\xC3\x89T\xC3\x89", true).search(text));  // "ÉTÉ" ignoring case
}

TEST(TextTest, GroupsAndAllMatchesUseByteOffsets) {
    Regex pattern("(\\d+)(x)?");
    // The literal is in two pieces because a hex escape takes in every hex digit that follows:
    // \xA912 would be read as one escape. The é fills bytes 0 and 1, so "12" starts at 2.
    auto matches = pattern.allMatches("\xC3\xA9" "12x 7");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].begin(), 2u);
    EXPECT_EQ(*matches[0].group(1), "12");
    EXPECT_TRUE(matches[0].has(2));
    EXPECT_EQ(*matches[1].group(1), "7");
    // The second match is "7" with no x, so the optional group took no part: has() is false and
    // group() is empty. Asking has() for group 9, which the pattern lacks, is also just false.
    EXPECT_FALSE(matches[1].has(2));
    EXPECT_FALSE(matches[1].group(2));
    EXPECT_FALSE(matches[1].has(9));
}

TEST(TextTest, ReplacementTemplates) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* replacement;
        const char* expected;
    };
    // Groups are named by number or as ${name}, and $0 is the whole match. The C++ literal "\\$"
    // is a backslash and a dollar, which yields a plain dollar sign. Without a match the template
    // is not applied and the text comes back as it was.
    const Case cases[] = {
        {"(\\w+) (\\w+)", "hello w\xC3\xB6rld", "$2 $1", "w\xC3\xB6rld hello"},
        {"\\.", "a.b.c", " ", "a b c"},
        {"(?<year>\\d{4})", "Film 1999", "(${year})", "Film (1999)"},
        {"x", "axb", "\\$", "a$b"},
        {"nothing", "same text", "$0$0", "same text"},
    };
    for (const auto& c : cases) EXPECT_EQ(Regex(c.pattern).replaceAll(c.text, c.replacement), c.expected) << c.pattern;
}

TEST(TextTest, OptionsAndErrors) {
    // With multiline, ^ also matches after a line break; the next line shows that by default it
    // matches at the start of the text alone.
    EXPECT_TRUE(Regex("^b", Regex::Options{.multiline = true}).search("a\nb"));
    EXPECT_FALSE(Regex("^b").search("a\nb"));
    EXPECT_TRUE(Regex("a.b", Regex::Options{.dotAll = true}).search("a\nb"));
    // A broken pattern is reported when the Regex is built. A template naming a group the pattern
    // lacks is reported by replaceAll, the first call to see the template.
    EXPECT_THROW(Regex("(unclosed"), MFError);
    EXPECT_THROW(Regex("x").replaceAll("x", "$9"), MFError);
}

TEST(TextTest, EscapeMakesEveryCharacterLiteral) {
    const std::string literal = "a.b*(c)[d]{2}+?^$|\\ /#-\xC3\xA9";
    Regex exact(Regex::escape(literal));
    EXPECT_TRUE(exact.search("x" + literal + "y"));
    // One character differs from the literal: X stands where the dot was. A dot left as a wildcard
    // would accept it.
    EXPECT_FALSE(exact.search("aXb*(c)[d]{2}+?^$|\\ /#-\xC3\xA9"));
}

TEST(TextTest, OnePatternServesManyThreads) {
    Regex pattern("S(\\d{2})E(\\d{2})", true);
    std::vector<std::thread> threads;
    // Threads count their failures here and the test checks the sum once they are done. The
    // counter is atomic because all four may add to it at the same time.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // For t = 2 and i = 13 the text is "show.s02e13.mkv", and group 1 must be "02".
                // The lower case letters make the match depend on the ignore-case flag.
                const std::string text = "show.s0" + std::to_string(t) + "e1" + std::to_string(i % 10) + ".mkv";
                // Building the same expression anew in each round makes construction run side by
                // side with searches through the shared pattern.
                auto m = Regex("S(\\d{2})E(\\d{2})", true).firstMatch(text);
                if (!m || *m->group(1) != "0" + std::to_string(t) || !pattern.search(text)) ++failures;
            }
        });
    // The threads hold references to pattern and failures, so they must end before the total is
    // read and before those locals go.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(TextTest, CaseMappingAndTrimming) {
    EXPECT_EQ(Text::fold("Stra\xC3\x9F" "e"), Text::fold("STRASSE"));
    // Upper case can be longer than its source: one ß becomes two letters. The literals are split
    // before "e" since that too is a hex digit.
    EXPECT_EQ(Text::upper("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(Text::lower("\xC3\x89T\xC3\x89 I"), "\xC3\xA9t\xC3\xA9 i");  // no Turkish dotless i
    // Only the first character, a combining mark kept with it; the rest as it was.
    EXPECT_EQ(Text::upperFirst("can't be converted (HEVC)"), "Can't be converted (HEVC)");
    EXPECT_EQ(Text::lowerFirst("Couldn't reach the database"), "couldn't reach the database");
    EXPECT_EQ(Text::lowerFirst("\xC3\x89T\xC3\x89"), "\xC3\xA9T\xC3\x89");
    EXPECT_EQ(Text::upperFirst("e\xCC\x81tude \xC3\xA9"), "E\xCC\x81tude \xC3\xA9");
    // The first letter gets its full upper case, "SS", not the title case form "Ss".
    EXPECT_EQ(Text::upperFirst("\xC3\x9F"
                               "e"),
              "SSe");
    // A bad first byte is replaced by U+FFFD, while the same byte later in the text is left alone,
    // as conversion stops after the first character.
    EXPECT_EQ(Text::upperFirst("\xFF"
                               "a\xFF"),
              "\xEF\xBF\xBD"
              "a\xFF");
    EXPECT_EQ(Text::upperFirst(""), "");
    // Texts whose only letters that change are ASCII take a shorter way to the same result, NUL and
    // all; a final sigma, a dotted capital I and broken UTF-8 still get ICU's answer.
    EXPECT_EQ(Text::lower("Season 2 \xC2\xB7 3 Episodes \xE2\x86\x92 \xE6\x97\xA5"),
              "season 2 \xC2\xB7 3 episodes \xE2\x86\x92 \xE6\x97\xA5");
    // One capital sigma gives two results: CF 83 at the start of the word and CF 82 at its end.
    EXPECT_EQ(Text::lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");
    EXPECT_EQ(Text::lower("A\xFF"), "a\xEF\xBF\xBD");
    // The explicit length of 31 carries the text past its NUL; a plain C string would stop after
    // "Show 42 ".
    EXPECT_EQ(Text::lower(std::string_view("Show 42 \0/Media/S01E02 [X].MP4~", 31)),
              std::string("show 42 \0/media/s01e02 [x].mp4~", 31));
    EXPECT_EQ(Text::lower("Film I \xC4\xB0"), "film i i\xCC\x87");
    EXPECT_EQ(Text::trim("\xC2\xA0 \t x y\r\n\xE2\x80\xA8"), "x y");
    // Unlike trim, this leaves the newline at the end, and with it the space before it.
    EXPECT_EQ(Text::trimSpaces("\t\xC2\xA0x \n"), "x \n");
    EXPECT_EQ(Text::trim(" \n "), "");
}

TEST(TextTest, CanonicalEquivalence) {
    EXPECT_TRUE(Text::canonicallyEqual("\xC3\xA9", "e\xCC\x81"));
    EXPECT_FALSE(Text::canonicallyEqual("\xC3\xA9", "e"));
    EXPECT_EQ(Text::nfc("e\xCC\x81"), "\xC3\xA9");
}

TEST(TextTest, NumericCollationIgnoresCase) {
    // Runs of digits compare as numbers: 9 comes before 10, though the character 9 sorts after 1.
    EXPECT_LT(Text::compareNumeric("Film 9", "Film 10"), 0);
    EXPECT_GT(Text::compareNumeric("Film 10", "film 9"), 0);
    EXPECT_EQ(Text::compareNumeric("film 10", "Film 10"), 0);
    // By byte value "B" comes before "a", so this holds only when case is left out of the order.
    EXPECT_LT(Text::compareNumeric("apple", "Banana"), 0);
    EXPECT_NE(Text::compareNumeric("resume", "r\xC3\xA9sum\xC3\xA9"), 0);  // accents still count
}

TEST(TextTest, Utf8Checks) {
    EXPECT_TRUE(Text::isValidUtf8("caf\xC3\xA9"));
    EXPECT_FALSE(Text::isValidUtf8("a\xFF" "b"));
    EXPECT_FALSE(Text::isValidUtf8("\xED\xA0\x80"));  // a UTF-16 surrogate
    EXPECT_EQ(Text::sanitizeUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Text::sanitizeUtf8("ok"), "ok");
}

TEST(TextTest, ControlCharactersAreShownEscaped) {
    struct Case {
        // A std::string rather than a pointer, because one case has a NUL in the middle.
        std::string text;
        std::string escaped;  // escapedControls
        // Differs from the field above for breaks and tabs. Each one becomes a space, and CR LF is
        // not merged: "b\r\nc" gives "b  c" with two spaces.
        std::string oneLine;  // oneLineEscaped
    };
    const Case cases[] = {
        {"Example\x1B[31mFilm (2001).mp4", "Example\\x1b[31mFilm (2001).mp4", "Example\\x1b[31mFilm (2001).mp4"},
        {std::string("a\0b\x07\x7F", 5), "a\\x00b\\x07\\x7f", "a\\x00b\\x07\\x7f"},
        // C1 controls, direction overrides and bytes that are no UTF-8; a backslash stays.
        {"a\xC2\x9B"
         "b\u202E\u2066c\xFF\\",
         "a\\u009bb\\u202e\\u2066c\\xff\\", "a\\u009bb\\u202e\\u2066c\\xff\\"},
        // Breaks and tabs: kept escaped on a line of their own, spaces in a field.
        {"a\tb\r\nc\xC2\x85"
         "d\u2028e\u2029f\x0B\x0C",
         "a\tb\\x0d\\x0ac\\u0085d\\u2028e\\u2029f\\x0b\\x0c", "a b  c d e f  "},
        {"caf\xC3\xA9 \xE6\x9D\x8E \u200F", "caf\xC3\xA9 \xE6\x9D\x8E \u200F", "caf\xC3\xA9 \xE6\x9D\x8E \u200F"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text::escapedControls(c.text), c.escaped) << c.text;
        EXPECT_EQ(Text::oneLineEscaped(c.text), c.oneLine) << c.text;
    }
}

TEST(TextTest, PlainTextDropsControlCharactersAndCutsBetweenCharacters) {
    using Text::LineBreaks;
    // Both long texts are 1 MiB, far beyond their limits. The second has two bytes to a letter, so
    // a limit of 500 characters must give 1000 bytes.
    const std::string megabyteWord(1 << 20, 'w');
    std::string accents;
    for (int i = 0; i < 1 << 19; ++i) accents += "\xC3\xA9";
    const struct Case {
        std::string text;
        size_t limit;
        // With kept, each kind of break turns into "\n"; with toSpaces it turns into a space. CR
        // LF counts as one break either way, so "\r\n\r\n" gives two newlines.
        LineBreaks breaks;
        std::string plain;
    } cases[] = {
        {std::string("He\0at", 5), 100, LineBreaks::toSpaces, "Heat"},
        {"\x1B[31mRed\x07\x08\x7F", 100, LineBreaks::toSpaces, "[31mRed"},
        // C1 controls: CSI goes, NEL is a line break.
        {"a\xC2\x9B"
         "b\xC2\x85"
         "c",
         100, LineBreaks::kept, "ab\nc"},
        {"one\r\ntwo\rthree\nfour\x0C"
         "five",
         100, LineBreaks::kept, "one\ntwo\nthree\nfour\nfive"},
        {"one\r\ntwo\tthree\n", 100, LineBreaks::toSpaces, "one two three "},
        {"\r\n\r\n", 100, LineBreaks::kept, "\n\n"},
        {"a\xFF"
         "b",
         100, LineBreaks::toSpaces,
         "a\xEF\xBF\xBD"
         "b"},
        // The limit counts characters kept, and never splits one.
        {"\x01\x02"
         "abc",
         2, LineBreaks::toSpaces, "ab"},
        {"caf\xC3\xA9 \xE6\x9D\x8E", 4, LineBreaks::toSpaces, "caf\xC3\xA9"},
        {"\xF0\x9F\x8E\xAC"
         "x",
         1, LineBreaks::toSpaces, "\xF0\x9F\x8E\xAC"},
        // Embeddings, overrides and isolates go, each end of the two ranges included; the marks stay.
        {"Ada\u202EActor, Zed", 100, LineBreaks::toSpaces, "AdaActor, Zed"},
        {"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", 100, LineBreaks::toSpaces, "abcde"},
        {"\u2066a\u2067b\u2068c\u2069d\u2065\u206A", 100, LineBreaks::toSpaces, "abcd\u2065\u206A"},
        {"a\u200Eb\u200Fc\u2029d\u202F", 100, LineBreaks::kept, "a\u200Eb\u200Fc\nd\u202F"},
        // The line and paragraph separators are line breaks too.
        {"Example\u2028Film\u2029Two", 100, LineBreaks::toSpaces, "Example Film Two"},
        {"Example\u2028Film\u2029Two", 100, LineBreaks::kept, "Example\nFilm\nTwo"},
        {"\u202E\u202Eab", 1, LineBreaks::toSpaces, "a"},
        {megabyteWord, 4000, LineBreaks::kept, std::string(4000, 'w')},
        {accents, 500, LineBreaks::toSpaces, accents.substr(0, 1000)},
        {"", 10, LineBreaks::kept, ""},
    };
    // The message shows at most 40 bytes, or a failing long case would print a megabyte.
    for (const Case& c : cases) EXPECT_EQ(Text::plainText(c.text, c.limit, c.breaks), c.plain) << c.text.substr(0, 40);
}

TEST(TextTest, FixedNeverUsesTheLocale) {
    // The second argument is the number of decimals: missing ones are filled with zeros, and with
    // none the point goes too.
    EXPECT_EQ(Text::fixed(0.5, 2), "0.50");
    EXPECT_EQ(Text::fixed(23.976, 3), "23.976");
    EXPECT_EQ(Text::fixed(2.0, 0), "2");
}

}  // namespace
}  // namespace corvel
