/*
 * Pins down how titles, file names, picture addresses and running times are reduced to comparable
 * values. Four tests walk a table and print the failing input, so a new case is one more row; the
 * last checks minutes, rounding and tolerance directly. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "matching/matcher.h"
#include "matching/matcher_detail.h"

namespace corvel {
namespace {

using Stem = std::optional<std::pair<std::string, int>>;

// Stems are lower case, without leading article or trailing punctuation, so differently written
// halves of a story compare equal. Parts 1 and 2 count, 3 does not; "Rampart 1" shows the mark
// must be a whole word.
TEST(MatcherNamesTest, PartStem) {
    struct Case {
        const char* title;
        Stem expected;
    };
    const Case cases[] = {
        {"A Long Night, Part 1", Stem{{"long night", 1}}},
        {"A Long Night Pt. 2", Stem{{"long night", 2}}},
        {"A Long Night Part Two", Stem{{"long night", 2}}},
        {"A Long Night (1)", Stem{{"long night", 1}}},
        {"A Long Night \u2013 Part One", Stem{{"long night", 1}}},
        {"A Long Night, Part 3", std::nullopt},
        {"A Long Night (3)", std::nullopt},
        {"Part 1", std::nullopt},
        {"A Long Night", std::nullopt},
        {"Rampart 1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Matcher::partStem(c.title), c.expected) << c.title;
}

// Unlike partStem, this keeps case and article and also accepts part 3.
TEST(MatcherNamesTest, DisplayStem) {
    struct Case {
        const char* title;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"A Long Night, PART 1", "A Long Night"},
        {"A Long Night, Part 3", "A Long Night"},
        {"A Long Night (3)", "A Long Night"},
        {"Homecoming (2)", "Homecoming"},
        {"Part 1", std::nullopt},
        {"A Long Night", std::nullopt},
        {"Rampart 1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Matcher::displayStem(c.title), c.expected) << c.title;
}

// The first row names two cuts and fixes the precedence: extended wins over unrated.
TEST(MatcherNamesTest, CutHint) {
    struct Case {
        const char* name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Film.Extended.Unrated.mkv", "Extended cut"},
        {"Film.Directors.Cut.mkv", "Director's cut"},
        {"Film.Unrated.mkv", "Unrated"},
        {"Film.Special.Edition.mkv", "Special edition"},
        {"Film Special Edition.mkv", "Special edition"},
        {"FILM EXTENDED.mkv", "Extended cut"},
        {"Film.2001.mkv", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Matcher::cutHint(c.name), c.expected) << c.name;
}

// The size changes only when it starts the last path part and an extension follows; otherwise the
// address comes back untouched.
TEST(MatcherNamesTest, Thumbnail) {
    struct Case {
        const char* address;
        const char* expected;
    };
    const Case cases[] = {
        {"https://is1.example/image/a/1200x675bb.jpg", "https://is1.example/image/a/300x450bb.jpg"},
        {"https://is1.example/image/a/1200x675.jpg", "https://is1.example/image/a/300x450.jpg"},
        {"https://is1.example/image/a/1200x675/", "https://is1.example/image/a/1200x675/"},
        {"https://is1.example/image/a/1200x675", "https://is1.example/image/a/1200x675"},
        {"https://is1.example/image/a-1200x675bb.jpg", "https://is1.example/image/a-1200x675bb.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(MatcherDetail::thumbnail(c.address), c.expected) << c.address;
}

TEST(MatcherNamesTest, LengthMeasures) {
    ScannedFile file;
    EXPECT_FALSE(MatchMeasure::fileMinutes(file));
    // 1e8 is positive and finite, so a sign check alone would let it through; NaN is neither below
    // nor above zero.
    for (double broken : {0.0, -60.0, 1e8, std::nan(""), std::numeric_limits<double>::infinity()}) {
        file.duration = broken;
        EXPECT_FALSE(MatchMeasure::fileMinutes(file)) << broken;
    }
    file.duration = 2700;
    EXPECT_EQ(MatchMeasure::fileMinutes(file), 45.0);

    EXPECT_EQ(MatchMeasure::roundedMinutes(43.5), 44);
    EXPECT_EQ(MatchMeasure::roundedMinutes(89.5), 90);
    // Converting an out-of-range double or NaN to an integer is undefined in C++, so both need a
    // fixed answer.
    EXPECT_EQ(MatchMeasure::roundedMinutes(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(MatchMeasure::roundedMinutes(std::nan("")), 0);

    // The tolerance is the larger of the share and the floor; a difference equal to it fits.
    EXPECT_TRUE(MatchMeasure::fits(46, 40, 0.15, 4.0));
    // The share is of the second length: 15% of 40 is 6. Of the first it would be about 6.9, and
    // 46.01 would fit.
    EXPECT_FALSE(MatchMeasure::fits(46.01, 40, 0.15, 4.0));
    // 15% of 20 is 3, so the floor of 4 decides.
    EXPECT_TRUE(MatchMeasure::fits(24, 20, 0.15, 4.0));
    EXPECT_TRUE(MatchMeasure::fits(51.5, 45, 0.15, 4.0));
    EXPECT_FALSE(MatchMeasure::fits(100, 90, 0.08, 5.0));
    // 8% of 56 is 4.48, so the floor of 5 decides and a gap of 6 is too wide.
    EXPECT_FALSE(MatchMeasure::fits(50, 56, 0.08, 5.0));
    EXPECT_TRUE(MatchMeasure::fits(106, 100, 0.08, 5.0));
}

}  // namespace
}  // namespace corvel
