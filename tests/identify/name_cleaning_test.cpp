/*
 * These tests check the small text steps that file and folder names pass through: splitting into
 * lower-case words, removing release words, separating a year from a title, and reading seasons
 * and shows from folders. Each step is called on its own with short inputs, mostly from tables, so
 * a failure points to one step. Where nothing usable is found, the expected result is an empty
 * optional, an empty string or an empty list.
 */
#include <gtest/gtest.h>

#include "identify/filename_rules.h"

namespace corvel {
namespace {

using Words = std::vector<std::string>;

TEST(NameCleaningTest, WordSets) {
    // The exact sizes make any added or dropped word show up here. The loop below holds the second
    // rule: an edition word must also be a junk word.
    EXPECT_EQ(FilenameRules::editionTokens().size(), 15u);
    EXPECT_EQ(FilenameRules::junkTokens().size(), 66u);
    for (const auto& word : FilenameRules::editionTokens()) EXPECT_TRUE(FilenameRules::junkTokens().count(word));
    EXPECT_TRUE(FilenameRules::junkTokens().count("yify"));
    EXPECT_FALSE(FilenameRules::junkTokens().count("YIFY"));  // callers lower-case first
}

TEST(NameCleaningTest, Tokens) {
    struct Case {
        const char* input;
        Words expected;
    };
    // Episode markers and sound channel counts vanish, while H.264 is joined into one word, h264.
    // Accents are folded, repeated words are kept, and a lone dash yields no words.
    const Case cases[] = {
        {"Show.Name.S02E05.DD5.1.H.264", {"show", "name", "h264"}},
        {"Show 1x05 Title", {"show", "title"}},
        {"Show ep 7 Title", {"show", "title"}},
        {"Café_Crème AAC2.0 x265", {"cafe", "creme", "x265"}},
        {"Go Go go", {"go", "go", "go"}},
        {"", {}},
        {"—", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(FilenameRules::tokens(c.input), c.expected) << c.input;
}

TEST(NameCleaningTest, Clean) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // An underscore becomes a colon before a space or between digits but stays between letters. A
    // plain year survives cleaning. HDR and HDR10 are removed as whole words, while HDR1 is not
    // one of them and stays.
    const Case cases[] = {
        {"Film Name (1080p HD)", "Film Name"},
        {"Film Name 2010 720p WEB-DL x264", "Film Name 2010"},
        {"Part_ The Return", "Part: The Return"},
        {"At 4_15", "At 4:15"},
        {"Some_Name", "Some_Name"},
        {"Film [web-dl x264] Name", "Film Name"},
        {"Film DTS-5.1 Name", "Film Name"},
        {" -. Film :- ", "Film"},
        {"1080p", ""},
        {"Film\t\tName", "Film Name"},
        {"Film Name HDR", "Film Name"},
        {"Film Name HDR10 x265", "Film Name"},
        {"Film Name HDR1", "Film Name HDR1"},
    };
    for (const Case& c : cases) EXPECT_EQ(FilenameRules::clean(c.input), c.expected) << c.input;
}

TEST(NameCleaningTest, SplitYear) {
    struct Case {
        const char* input;
        const char* title;
        std::optional<int64_t> year;
    };
    // A bracketed year is preferred, so 2030 stays in the first title. A bare year counts at the
    // end or before edition words, but not at the start, before an ordinary word such as Part, or
    // when it is 1899 or 2030. Mismatched brackets are accepted.
    const Case cases[] = {
        {"Station 2030 (2014)", "Station 2030", 2014},
        {"Station 1999 Extended Cut", "Station", 1999},
        {"1999 Station", "1999 Station", std::nullopt},
        {"Station 2030", "Station 2030", std::nullopt},
        {"(2014)", "", std::nullopt},
        {"The Station (2014) Extended", "The Station", 2014},
        {"Station (2014) Extended", "Station Extended", 2014},
        {"Station [2014)", "Station", 2014},
        {"Station 2014 Remastered Edition Cut", "Station", 2014},
        {"Station 2014 Part", "Station 2014 Part", std::nullopt},
        {"Station 1899", "Station 1899", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        auto result = FilenameRules::splitYear(c.input);
        EXPECT_EQ(result.title, c.title) << c.input;
        EXPECT_EQ(result.year, c.year) << c.input;
    }
}

TEST(NameCleaningTest, YearsInNamesAndFolders) {
    EXPECT_EQ(FilenameRules::nameYear("Heat 1995.mp4"), 1995);
    EXPECT_EQ(FilenameRules::nameYear("Heat.1995.1080p.mkv"), 1995);
    EXPECT_EQ(FilenameRules::nameYear("Heat.mkv"), std::nullopt);
    EXPECT_EQ(FilenameRules::bracketYear("Show (2005) Extras"), 2005);
    EXPECT_EQ(FilenameRules::bracketYear("Show 2005"), std::nullopt);
    // Brackets alone aren't enough: 2105 is outside the accepted years.
    EXPECT_EQ(FilenameRules::bracketYear("Show (2105)"), std::nullopt);
    // Digits of another script are still numbers.
    EXPECT_EQ(FilenameRules::bracketYear("Show (20\u0660\u0665)"), 2005);

    EXPECT_EQ(FilenameRules::stripYear("Station (2014)"), "Station");
    EXPECT_EQ(FilenameRules::stripYear("Station 2014"), "Station");
    // Stripping never leaves the name empty when the year is all there is, and 2049 in the middle
    // of a name is left alone.
    EXPECT_EQ(FilenameRules::stripYear("2014"), "2014");
    EXPECT_EQ(FilenameRules::stripYear("Station 2049 Part"), "Station 2049 Part");
}

TEST(NameCleaningTest, SeasonFolders) {
    struct Case {
        const char* folder;
        std::optional<int64_t> season;
    };
    // The whole folder name must match, with one or two digits, so "Season 1 Extras" and "Season
    // 123" give nothing. Season 0 is a real result and differs from having none.
    const Case cases[] = {
        {"Season 02", 2}, {"series 3", 3},   {"S1", 1},
        {"Season 0", 0},  {"SEASON 12", 12}, {"Season 1 Extras", std::nullopt},
        {"Specials", std::nullopt}, {"Season 123", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(FilenameRules::seasonNumber(c.folder), c.season) << c.folder;
}

TEST(NameCleaningTest, MeaningfulAndShowFromFolders) {
    EXPECT_EQ(FilenameRules::meaningful("1080p x264"), std::nullopt);
    // Unlike the release words above, "Final" is an ordinary word, yet it is also rejected as a
    // title.
    EXPECT_EQ(FilenameRules::meaningful("Final"), std::nullopt);
    EXPECT_EQ(FilenameRules::meaningful(""), std::nullopt);
    EXPECT_EQ(FilenameRules::meaningful("The Client"), "The Client");

    ExistingTags none;
    // Folders are listed from the nearest up to the root. The season folder is passed over and the
    // next one names the show, so TV is not reached; the root itself names nothing.
    EXPECT_EQ(FilenameRules::showFromFolders({"Season 2", "Show", "TV", "/"}, none), "Show");
    EXPECT_EQ(FilenameRules::showFromFolders({"Show", "/"}, none), "Show");
    EXPECT_EQ(FilenameRules::showFromFolders({"/"}, none), "");
    EXPECT_EQ(FilenameRules::showFromFolders({"Season 2", "/"}, none), "");
    EXPECT_EQ(FilenameRules::showFromFolders({"Show (1080p HD)", "/"}, none), "Show");
    ExistingTags tagged;
    tagged.show = "Stored Show";
    EXPECT_EQ(FilenameRules::showFromFolders({"/"}, tagged), "Stored Show");
    // A stored show wins over the folders only when it has text; an empty one falls back to them.
    tagged.show = "";
    EXPECT_EQ(FilenameRules::showFromFolders({"Show", "/"}, tagged), "Show");
}

TEST(NameCleaningTest, FirstMatch) {
    auto match = FilenameRules::firstMatch("(a)|(b)", "xxb");
    ASSERT_TRUE(match);
    // The range is half open, so "b" at index 2 ends at 3. The groups leave out the whole match,
    // and a group that took no part is an empty string, which keeps positions fixed.
    EXPECT_EQ(match->begin, 2u);
    EXPECT_EQ(match->end, 3u);
    EXPECT_EQ(match->groups, (Words{"", "b"}));
    // A pattern that doesn't compile gives no match instead of throwing.
    EXPECT_FALSE(FilenameRules::firstMatch("(unclosed", "unclosed"));
    EXPECT_FALSE(FilenameRules::firstMatch("z", "abc"));
}

}  // namespace
}  // namespace corvel
