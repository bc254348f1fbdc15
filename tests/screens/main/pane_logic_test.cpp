/*
 * Checks the pane's text and choice functions on hand-made values, with no window and no server.
 * Two small builders make the shared input: a file with a TV guess, and a season's episode list.
 * Most of the choices fall back step by step, so the tests walk tables in which each row differs
 * from its neighbours in the one input that decides. The last test fills picker states by hand and
 * changes one field at a time to see what allows applying.
 */
#include "screens/main/pane_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvel {
namespace {

// The guess itself is present even when both numbers are missing. That is a different case from no
// file at all, which the tables below write as std::nullopt.
ResolvedFile guessed(std::optional<int64_t> season, std::optional<int64_t> episode) {
    ResolvedFile file;
    file.file.url = "/shows/a.mkv";
    file.guess = Guess{};
    file.guess->kind = MediaKind::tv;
    file.guess->title = "A";
    file.guess->season = season;
    file.guess->episode = episode;
    return file;
}

// Each episode belongs to season 2, whatever season the guess names; the row with guessed season 9
// relies on this.
std::vector<ExtEpisode> numbered(std::initializer_list<int> numbers) {
    std::vector<ExtEpisode> episodes;
    for (int number : numbers) episodes.push_back(ExtEpisode{2, number, "Title"});
    return episodes;
}

TEST(PaneLogicTest, TextsNameTheCatalogue) {
    struct Case {
        SourceID source;
        const char* name;
        const char* credit;
    };
    // TMDB has a name of its own but shares the iTunes Store's credit, so a change to that text
    // touches two rows.
    const Case cases[] = {
        {SourceID::appleTV, "Apple TV", "Details and artwork from Apple"},
        {SourceID::itunes, "iTunes Store", "Details and artwork from Apple's iTunes Store"},
        {SourceID::tmdb, "TMDB", "Details and artwork from Apple's iTunes Store"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PaneLogic::name(c.source), c.name);
        EXPECT_EQ(PaneLogic::credit(c.source), c.credit);
    }
    EXPECT_EQ(PaneLogic::placeholder(SourceID::appleTV), "Search Apple TV");
    EXPECT_EQ(PaneLogic::nothingFound(SourceID::itunes), "Nothing found on iTunes Store");
    EXPECT_EQ(PaneLogic::noEpisodes(SourceID::appleTV), "This season has no episodes on Apple TV.");
    EXPECT_EQ(PaneLogic::seasonLabel(0), "Specials");
    EXPECT_EQ(PaneLogic::seasonLabel(12), "12");
}

TEST(PaneLogicTest, FilmDetail) {
    // The minutes are optional because 0 and missing differ: 0 still gives "0 min · Short.", while
    // a missing value drops the whole prefix.
    struct Case {
        std::optional<int> minutes;
        std::string overview;
        std::string detail;
    };
    // With minutes and no overview the separator stays: the overview always follows.
    const Case cases[] = {
        {95, "A heist.", "95 min · A heist."},  {95, "", "95 min · "},
        {std::nullopt, "A heist.", "A heist."}, {std::nullopt, "", ""},
        {0, "Short.", "0 min · Short."},
    };
    for (const Case& c : cases) {
        ExtMovie movie;
        movie.minutes = c.minutes;
        movie.overview = c.overview;
        EXPECT_EQ(PaneLogic::filmDetail(movie), c.detail) << c.overview;
    }
}

TEST(PaneLogicTest, SeasonOrderAndTheWantedSeason) {
    // Highest season first, which puts season 0 last. The second number of a pair does not affect
    // the order: season 2 stays between 3 and 1 with a 0.
    EXPECT_EQ(PaneLogic::seasonOrder({{1, 10}, {2, 0}, {3, 8}, {0, 4}}), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_TRUE(PaneLogic::seasonOrder({}).empty());

    const std::map<int, int> oneToFive = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
    const std::map<int, int> laterOnly = {{3, 0}, {4, 0}, {0, 0}};
    struct Case {
        std::optional<ResolvedFile> file;
        std::map<int, int> answer;
        int season;
    };
    // The guessed season, or 1 without one, is used when listed; otherwise the highest listed
    // season wins. The last row expects 1 although the guess says 2, because an empty list has no
    // highest season.
    const Case cases[] = {
        {guessed(2, 1), oneToFive, 2},
        {guessed(7, 1), oneToFive, 5},             // not listed: the highest listed
        {guessed(std::nullopt, 1), oneToFive, 1},  // no guessed season: 1
        {guessed(std::nullopt, 1), laterOnly, 4},  // 1 not listed either
        {std::nullopt, oneToFive, 1},              // the file is not in Review
        {guessed(0, 1), laterOnly, 0},             // the Specials when asked for
        {guessed(2, 1), {}, 1},                    // no seasons at all
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(PaneLogic::wantedSeason(cases[i].file, cases[i].answer), cases[i].season) << "case " << i;
}

TEST(PaneLogicTest, PreselectedEpisode) {
    struct Case {
        std::optional<ResolvedFile> file;
        std::vector<ExtEpisode> episodes;
        std::optional<int> chosen;
        std::optional<int> expected;
    };
    // In the third row the choice 3 is not in the list {14} and still comes back: an earlier
    // choice is not checked here. canApply is what refuses an unlisted number.
    const Case cases[] = {
        {guessed(2, 14), numbered({12, 13, 14, 15}), std::nullopt, 14},
        {guessed(2, 14), numbered({1, 2, 3}), std::nullopt, std::nullopt},  // not listed
        {guessed(2, 14), numbered({14}), 3, 3},                             // a choice stays
        {guessed(9, 14), numbered({14}), std::nullopt, 14},                 // the season is not compared
        {guessed(2, std::nullopt), numbered({1}), std::nullopt, std::nullopt},
        {std::nullopt, numbered({14}), std::nullopt, std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(PaneLogic::preselectedEpisode(cases[i].file, cases[i].episodes, cases[i].chosen), cases[i].expected)
            << "case " << i;
}

TEST(PaneLogicTest, CanApply) {
    ExternalPickerState films;
    films.movies = {ExtMovie{SourceID::itunes, "12", "Heat"}};
    EXPECT_FALSE(PaneLogic::canApply(films));
    films.pickedID = "12";
    EXPECT_TRUE(PaneLogic::canApply(films));
    films.pickedID = "99";
    EXPECT_FALSE(PaneLogic::canApply(films)) << "an id that names no listed film";

    ExternalPickerState shows;
    shows.isTV = true;
    shows.shows = {ExtShow{SourceID::itunes, "100", "Harbour Lights"}};
    // The film "12" is put into the show state too, so that the last check fails because of the
    // mode and not because the id is unknown.
    shows.movies = films.movies;
    shows.pickedID = "100";
    shows.episodes = numbered({4, 5});
    EXPECT_FALSE(PaneLogic::canApply(shows)) << "no episode chosen";
    shows.episode = 5;
    EXPECT_TRUE(PaneLogic::canApply(shows));
    shows.episodes = numbered({1, 2});
    EXPECT_FALSE(PaneLogic::canApply(shows)) << "the chosen number is not in the season shown";
    // Episode 5 is listed again, which leaves the picked id as the only reason for a refusal.
    shows.episodes = numbered({5});
    shows.pickedID = "12";
    EXPECT_FALSE(PaneLogic::canApply(shows)) << "a film's id in show mode";
}

}  // namespace
}  // namespace corvel
