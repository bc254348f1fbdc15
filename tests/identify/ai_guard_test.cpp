/*
 * Checks AIGuard::conflicts, which compares a model's reading with the file name and folder and
 * returns one sentence per disagreement. An empty list means the reading is accepted. The cases
 * build a Guess by hand, so no model is involved, and compare either the emptiness of the list or
 * its exact wording and order.
 */
#include <gtest/gtest.h>

#include "identify/ai_guard.h"
#include "identify/filename_rules.h"

namespace corvel {
namespace {

using Sentences = std::vector<std::string>;

Guess film(std::string title, std::optional<int64_t> year) {
    Guess guess;
    guess.kind = MediaKind::movie;
    guess.title = std::move(title);
    guess.year = year;
    guess.source = Guess::Source::ai;
    return guess;
}

// The guard cases of the built-in self-test: true means the guard accepts the reading.
TEST(AIGuardTest, SelfTestCases) {
    struct Case {
        const char* fileName;
        const char* title;
        std::optional<int64_t> year;
        bool accepted;
    };
    // A number in a name may belong to the title: with 2017 as the year, "2049" is left over
    // unless the title keeps it, so "Blade Runner" alone is refused. Release tags such as 1080p or
    // x264 may be dropped freely.
    const Case cases[] = {
        {"Blade_Runner_2049_2017_UHD_HDR.mkv", "Blade Runner", 2017, false},
        {"Blade_Runner_2049_2017_UHD_HDR.mkv", "Blade Runner 2049", 2017, true},
        {"The.Matrix.1999.1080p.mkv", "The Matrix", 2003, false},
        {"The.Matrix.1999.mkv", "The Matrix Reloaded", 1999, false},
        {"The.Matrix.1999.1080p.BluRay.x264-YIFY.mkv", "The Matrix", 1999, true},
        {"Heat 1995.mp4", "Heat", std::nullopt, false},
        {"Dune.1984.1080p.WEB-DL.DDP5.1.Atmos.H.264.mkv", "Dune", 1984, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AIGuard::conflicts(c.fileName, "/dl", film(c.title, c.year)).empty(), c.accepted) << c.fileName;
    // The name does hold a year, which is why the Heat reading without one is refused above.
    EXPECT_EQ(FilenameRules::nameYear("Heat 1995.mp4"), 1995);
}

TEST(AIGuardTest, Sentences) {
    EXPECT_EQ(AIGuard::conflicts("Station.2010.mkv", "/dl", film("Station", 2010)), Sentences{});
    // An added "The" isn't reported, unlike other added words.
    EXPECT_EQ(AIGuard::conflicts("Station.mkv", "/dl", film("The Station", std::nullopt)), Sentences{});
    EXPECT_EQ(AIGuard::conflicts("The Station 2001.mkv", "/dl", film("Station", std::nullopt)),
              Sentences{"The model left out “2001” from the file name"});
    // A wrong year gives two sentences, since 2001 is missing from the reading and also
    // contradicts its 2002. With no year in the reading, as above, only the first appears.
    EXPECT_EQ(AIGuard::conflicts("Station 2001.mkv", "/dl", film("Station", 2002)),
              (Sentences{"The model left out “2001” from the file name", "File says 2001, model says 2002"}));
    // Two words left out in the name's order, one added; the left-out sentence first.
    EXPECT_EQ(AIGuard::conflicts("Dark Blue Station.mkv", "/dl", film("Station Red", std::nullopt)),
              (Sentences{"The model left out “dark blue” from the file name",
                         "The model added “red”, which isn't in the name"}));
    // A word found only in the folder path is not an invention; junk added to a title is.
    EXPECT_EQ(AIGuard::conflicts("Station.mkv", "/films/Grand Station", film("Grand Station", std::nullopt)),
              Sentences{});
    // Being a known release tag doesn't excuse a word: the name doesn't contain 1080p, so it
    // counts as added.
    EXPECT_EQ(AIGuard::conflicts("Station.mkv", "/dl", film("Station 1080p", std::nullopt)),
              Sentences{"The model added “1080p”, which isn't in the name"});
}

TEST(AIGuardTest, EpisodeReadings) {
    Guess show;
    show.kind = MediaKind::tv;
    show.title = "Show";
    show.season = 2;
    show.episode = 5;
    show.source = Guess::Source::ai;
    // "S02E05" is accounted for by season 2 and episode 5, so it doesn't count as left out.
    EXPECT_EQ(AIGuard::conflicts("Show.S02E05.mkv", "/dl", show), Sentences{});
    // ‘05’ is the model's episode 5; ‘Pilot’ its episode title.
    show.episodeTitle = "Pilot";
    EXPECT_EQ(AIGuard::conflicts("Show 05 Pilot.mkv", "/dl", show), Sentences{});
}

}  // namespace
}  // namespace corvel
