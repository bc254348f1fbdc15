/*
 * Checks how titles are compared, from cleaning the text to scoring it. normalise turns a title
 * into plain lower-case words, similarity scores two titles by the words they share, and isPrefix
 * asks whether one title begins another. The tables show both comparisons looking past articles
 * and punctuation, as normalise does, so a change there moves their results too.
 */
#include <gtest/gtest.h>

#include "identify/title_match.h"

namespace corvel {
namespace {

// Apostrophes and backticks vanish without leaving a gap, while a superscript digit becomes a word
// of its own. A leading article goes only when a word follows it: "A Man" gives "man", but "An"
// stays, as nothing would be left.
TEST(TitleMatchTest, Normalise) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"The Café & Bar", "cafe and bar"},
        {"Crane Versus Crane", "crane vs crane"},
        {"Title²", "title 2"},
        {"A Man", "man"},
        {"An", "an"},
        {"Don’t Stop", "dont stop"},
        {"Don't `Stop`", "dont stop"},
        {"  Ünïcödé:   Tëst!! ", "unicode test"},
        {"THE the Office", "the office"},  // one article only
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TitleMatch::normalise(c.input), c.expected) << c.input;
}

// The scores fit twice the shared words over the sum of both counts, each distinct word counted
// once: 2·1/(2+2) = 0.5 for Alpha Beta and Alpha Gamma, 2·1/(3+1) = 0.5 for the last row. A title
// with no words scores 0.0 even against itself.
TEST(TitleMatchTest, Similarity) {
    struct Case {
        const char* a;
        const char* b;
        double expected;
    };
    const Case cases[] = {
        {"The Office", "Office", 1.0},
        {"Alpha Beta", "Alpha Gamma", 0.5},
        {"", "Anything", 0.0},
        {"", "", 0.0},
        {"!!!", "!!!", 0.0},  // both normalise to nothing
        {"Go Go Go", "Go", 1.0},
        {"Alpha Beta Gamma", "Alpha", 0.5},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(TitleMatch::similarity(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

// Fixed cases of the built-in self-test.
TEST(TitleMatchTest, SelfTestCases) {
    // These are lower bounds, not exact scores, so they leave room for a change in the scoring.
    EXPECT_GT(TitleMatch::similarity("Where There's Smoke There's Fired", "Where There's Smoke, There's Fired"), 0.9);
    EXPECT_GE(TitleMatch::similarity("Aint Nobodys Business If I Do", "Ain't Nobody's Business if 'I Do'"), 0.95);
    EXPECT_GE(TitleMatch::similarity("Crane Versus Crane", "Crane vs. Crane"), 0.95);
    EXPECT_GE(TitleMatch::similarity("Alien 3", "Alien\u00B3"), 0.95);
    EXPECT_TRUE(TitleMatch::isPrefix("13 Hours", "13 Hours: The Secret Soldiers of Benghazi"));
}

// The longer title must go on after the shorter one ends, so equal titles give false, and so does
// an empty shorter one, which would otherwise begin every title.
TEST(TitleMatchTest, IsPrefix) {
    struct Case {
        const char* shorter;
        const char* longer;
        bool expected;
    };
    const Case cases[] = {
        {"Alpha", "Alpha Beta", true},
        {"Alpha Beta", "Alpha Beta", false},
        {"Beta", "Alpha Beta", false},
        {"The Alpha", "Alpha Beta", true},
        {"", "Alpha Beta", false},
        {"Alpha Beta Gamma", "Alpha Beta", false},
        {"Alp", "Alpha Beta", false},  // whole words only
    };
    for (const Case& c : cases) EXPECT_EQ(TitleMatch::isPrefix(c.shorter, c.longer), c.expected) << c.shorter;
}

}  // namespace
}  // namespace corvel
