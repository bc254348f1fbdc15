/*
 * Tests the pure rules behind the episode picker, without widgets or network: which seasons the
 * menu offers, how a search across seasons matches and sorts, how rows are worded, when a hint
 * says that the database lists too few episodes, and which episode a load selects. Small builders
 * make seasons and files with just the fields these rules read. The tables hold the edge cases,
 * and their messages name the case that failed.
 */
#include "screens/main/episode_logic.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TMDBEpisode episode(int64_t number, std::string name = {}) {
    TMDBEpisode made;
    made.episode_number = number;
    made.name = std::move(name);
    return made;
}

TMDBSeason season(int64_t number, std::vector<TMDBEpisode> episodes) {
    TMDBSeason made;
    made.season_number = number;
    made.episodes = std::move(episodes);
    return made;
}

// Both ends are included, and a start above the end gives an empty list.
std::vector<int64_t> numbers(int64_t from, int64_t to) {
    std::vector<int64_t> made;
    for (int64_t n = from; n <= to; ++n) made.push_back(n);
    return made;
}

TEST(EpisodeLogicTest, TheSeasonMenuAndTheEverySeasonRequest) {
    struct Case {
        std::optional<int64_t> seasons;
        std::vector<std::string> menu;
        std::vector<int64_t> request;
    };
    // An unknown count, zero and a negative count are all treated as one season, so the menu
    // always has the Specials and season 1.
    const std::vector<Case> cases = {
        {std::nullopt, {"Specials", "1"}, {0, 1}},
        {0, {"Specials", "1"}, {0, 1}},
        {-3, {"Specials", "1"}, {0, 1}},
        {1, {"Specials", "1"}, {0, 1}},
        {2, {"Specials", "1", "2"}, {0, 1, 2}},
        {12, {"Specials", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, numbers(0, 12)},
    };
    for (const Case& c : cases) {
        const std::vector<EpisodeLogic::SeasonItem> menu = EpisodeLogic::seasonMenu(c.seasons);
        std::vector<std::string> labels;
        for (size_t i = 0; i < menu.size(); ++i) {
            labels.push_back(menu[i].label);
            // Holds because the menu starts at season 0 and leaves no gaps, which makes an entry's
            // index its season number.
            EXPECT_EQ(menu[i].value, static_cast<int64_t>(i)) << "the Specials are 0, then the bare numbers";
        }
        // The -99 appears in the failure message for the case without a count, since an empty
        // optional has no number to print.
        EXPECT_EQ(labels, c.menu) << c.seasons.value_or(-99);
        EXPECT_EQ(EpisodeLogic::everySeason(c.seasons), c.request) << c.seasons.value_or(-99);
    }
}

TEST(EpisodeLogicTest, TheEverySeasonSearchFindsWholeWordsHighestSeasonFirst) {
    const std::map<int64_t, TMDBSeason> all = {
        {0, season(0, {episode(1, "Pilot (Unaired)"), episode(2, "Behind the Scenes")})},
        {1, season(1, {episode(1, "The Pilot"), episode(2, "Cafe Nights"), episode(3, "")})},
        {2, season(2, {episode(5, "Return of the Pilot"), episode(1, "Pilots")})},
        {12, season(12, {episode(7, "The Last Pilot")})},
    };
    // Turns the hits into labels in the order they came, so one comparison checks both the matches
    // and their sorting.
    auto labels = [&](std::string_view query) {
        std::vector<std::string> found;
        for (const auto& hit : EpisodeLogic::acrossResults(query, all))
            found.push_back(EpisodeLogic::hitLabel(hit.season, hit.ep.episode_number));
        return found;
    };
    using L = std::vector<std::string>;
    // In season 2 the episode named Pilots is left out because whole words have to match, while
    // The Pilot and Pilot (Unaired) are found.
    EXPECT_EQ(labels("pilot"), (L{"S12E07", "S02E05", "S01E01", "S00E01"})) << "season 12 first, Specials last";
    EXPECT_TRUE(labels("pil").empty()) << "the start of a word is no word";
    // Case and accents are ignored: the query has both, the stored name Cafe Nights has neither.
    EXPECT_EQ(labels("CAFÉ"), (L{"S01E02"}));
    EXPECT_EQ(labels("pilot the"), labels("pilot"));
    // With no word left to match, even the nameless S01E03 is listed. Season 2 gives 5 before 1
    // because it was stored that way.
    EXPECT_EQ(labels("the"), (L{"S12E07", "S02E05", "S02E01", "S01E01", "S01E02", "S01E03", "S00E01", "S00E02"}))
        << "stop words only list every episode, each season in its stored order";
    EXPECT_EQ(labels("  "), labels("the")) << "no words match every name (the section does not search then)";

    const auto hits = EpisodeLogic::acrossResults("pilot", all);
    // The id joins the plain numbers without padding, unlike the label S00E01 of the same episode.
    EXPECT_EQ(hits.back().id(), "0-1");
    EXPECT_EQ(hits.front().ep.name, "The Last Pilot");
}

TEST(EpisodeLogicTest, SearchingAndTheRowTexts) {
    EXPECT_FALSE(EpisodeLogic::searching(""));
    EXPECT_FALSE(EpisodeLogic::searching(" \t "));
    EXPECT_TRUE(EpisodeLogic::searching(" x "));
    EXPECT_TRUE(EpisodeLogic::searching("&")) << "punctuation is a search that lists everything";
    EXPECT_EQ(EpisodeLogic::hitLabel(2, 5), "S02E05");
    EXPECT_EQ(EpisodeLogic::hitLabel(0, 3), "S00E03");
    // Two digits are a minimum and not a limit: 5 becomes 05 and 105 stays as it is.
    EXPECT_EQ(EpisodeLogic::hitLabel(12, 105), "S12E105");
    EXPECT_EQ(EpisodeLogic::episodeLabel(7), "E7");
    EXPECT_EQ(EpisodeLogic::runtimeText(42), "42 min");
}

// Makes a file whose guess is a show. Either number may be empty, which differs from a file
// without a guess at all.
ResolvedFile guessed(std::optional<int64_t> season, std::optional<int64_t> number) {
    ResolvedFile file;
    file.guess = Guess{};
    file.guess->kind = MediaKind::tv;
    file.guess->season = season;
    file.guess->episode = number;
    return file;
}

std::vector<TMDBEpisode> oneTo(int64_t last) {
    std::vector<TMDBEpisode> made;
    for (int64_t n = 1; n <= last; ++n) made.push_back(episode(n));
    return made;
}

TEST(EpisodeLogicTest, TheStopsAtHint) {
    const std::optional<ResolvedFile> s2e14 = guessed(2, 14);
    EXPECT_EQ(EpisodeLogic::stopsAtHint(s2e14, 2, oneTo(12)),
              "The database stops at episode 12; this file says episode 14.");
    // Three entries, the last of them 7, but the hint must name 12. Neither the count nor the last
    // entry will do.
    std::vector<TMDBEpisode> unordered = {episode(12), episode(3), episode(7)};
    EXPECT_EQ(EpisodeLogic::stopsAtHint(s2e14, 2, unordered),
              "The database stops at episode 12; this file says episode 14.")
        << "the largest number, not the count";

    struct Hidden {
        std::optional<ResolvedFile> file;
        int64_t season;
        std::vector<TMDBEpisode> episodes;
        const char* why;
    };
    // The hint needs a guessed episode above the largest one listed, in the season shown. With 14
    // listed, 14 is not above it and nothing is said.
    const std::vector<Hidden> hidden = {
        {s2e14, 3, oneTo(12), "another season"},
        {s2e14, 2, oneTo(14), "the season lists episode 14"},
        {s2e14, 2, {}, "nothing listed"},
        {guessed(std::nullopt, 14), 2, oneTo(12), "no guessed season: only season 1"},
        {guessed(2, std::nullopt), 2, oneTo(12), "no guessed episode"},
        {std::nullopt, 1, oneTo(12), "no file"},
    };
    for (const Hidden& c : hidden)
        EXPECT_EQ(EpisodeLogic::stopsAtHint(c.file, c.season, c.episodes), std::nullopt) << c.why;
    // A file without a guessed season counts as season 1, so the same guess that stays silent for
    // season 2 speaks here.
    EXPECT_TRUE(EpisodeLogic::stopsAtHint(guessed(std::nullopt, 14), 1, oneTo(12))) << "no guessed season: season 1";
}

TEST(EpisodeLogicTest, ALoadChoosesTheGuessedEpisodeOnlyWhenNoneIsChosenAndItIsListed) {
    EXPECT_EQ(EpisodeLogic::preselectedEpisode(guessed(2, 5), std::nullopt, oneTo(12)), 5);
    EXPECT_EQ(EpisodeLogic::preselectedEpisode(guessed(9, 5), std::nullopt, oneTo(12)), 5)
        << "the season is not compared";
    // An empty result means that the current choice is left alone, so a reload does not overwrite
    // the 3 picked before.
    EXPECT_EQ(EpisodeLogic::preselectedEpisode(guessed(2, 5), 3, oneTo(12)), std::nullopt) << "one is chosen";
    // Episode 14 is outside 1 to 12. Selecting it would leave a choice that no row shows.
    EXPECT_EQ(EpisodeLogic::preselectedEpisode(guessed(2, 14), std::nullopt, oneTo(12)), std::nullopt);
    EXPECT_EQ(EpisodeLogic::preselectedEpisode(std::nullopt, std::nullopt, oneTo(12)), std::nullopt);
}

}  // namespace
}  // namespace corvel
