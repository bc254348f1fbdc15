/*
 * Checks how resolved files are gathered into library items and in what order the items come out.
 * Two helpers build a file with a guess and, on request, a match whose title, year and poster
 * differ from the guess, so an assertion shows which of the two an item was filled from. The tests
 * then pass lists to group and compare the item ids, which have the same form as the strings from
 * key, along with the item's fields.
 */
#include "matching/review_grouping.h"

#include <gtest/gtest.h>

#include <map>

namespace corvel {
namespace {

// Without matchID the file has a guess and no match. The guess says 2001 and the match 2000.
ResolvedFile tvFile(const std::string& path, const std::string& title, std::optional<int64_t> season,
                    std::optional<int64_t> episode, std::optional<int64_t> matchID = std::nullopt) {
    ResolvedFile file;
    file.file.url = path;
    Guess guess;
    guess.kind = MediaKind::tv;
    guess.title = title;
    guess.year = 2001;
    guess.season = season;
    guess.episode = episode;
    file.guess = guess;
    if (matchID) {
        Match match;
        match.tmdbID = *matchID;
        match.kind = MediaKind::tv;
        match.title = title + " (TMDB)";
        match.year = 2000;
        match.posterPath = "/poster.jpg";
        file.match = match;
    }
    return file;
}

// With no title there is no guess at all, which stands for an unread file; an ambiguous file can
// still carry a match.
ResolvedFile filmFile(const std::string& path, std::optional<std::string> title, bool matched = false,
                      bool ambiguous = false) {
    ResolvedFile file;
    file.file.url = path;
    if (title) {
        Guess guess;
        guess.title = *title;
        guess.year = 1999;
        file.guess = guess;
    }
    if (matched) {
        Match match;
        match.tmdbID = 603;
        match.title = "Matched " + title.value_or("");
        match.year = 1998;
        match.posterPath = "/m.jpg";
        file.match = match;
    }
    file.ambiguous = ambiguous;
    return file;
}

std::vector<std::string> ids(const std::vector<LibraryItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

// A show is keyed by its match id, or by "?" and the normalised title when unmatched, plus the
// season, with 0 for none. Films go by full path even when matched, so two copies of one film do
// not share a key.
TEST(ReviewGrouping, Keys) {
    EXPECT_EQ(ReviewGrouping::key(tvFile("/a/1.mkv", "Show", 2, 1, 4821)), "tv4821|s2");
    EXPECT_EQ(ReviewGrouping::key(tvFile("/a/1.mkv", "Show", 1, 1, -52)), "tv-52|s1");
    EXPECT_EQ(ReviewGrouping::key(tvFile("/a/1.mkv", "The Show!", 3, 1)), "tv?show|s3");
    EXPECT_EQ(ReviewGrouping::key(tvFile("/a/1.mkv", "Show", std::nullopt, 1)), "tv?show|s0");
    EXPECT_EQ(ReviewGrouping::key(filmFile("/Users/a/Movies/Film.mkv", "Film", true)), "file|/Users/a/Movies/Film.mkv");
    EXPECT_EQ(ReviewGrouping::key(filmFile("/x/y.mkv", std::nullopt)), "file|/x/y.mkv");
}

TEST(ReviewGrouping, FilesOfAnItemGoByEpisodeKeepingTies) {
    // A missing episode sorts before 1, and 4a must stay ahead of 4b as given, which an unstable
    // sort would not promise.
    const auto items = ReviewGrouping::group({
        tvFile("/a/3.mkv", "Show", 1, 3, 10),
        tvFile("/a/4a.mkv", "Show", 1, 4, 10),
        tvFile("/a/1.mkv", "Show", 1, 1, 10),
        tvFile("/a/none.mkv", "Show", 1, std::nullopt, 10),
        tvFile("/a/4b.mkv", "Show", 1, 4, 10),
    });
    ASSERT_EQ(items.size(), 1u);
    std::vector<std::string> paths;
    for (const auto& file : items[0].files) paths.push_back(file.file.url.string());
    EXPECT_EQ(paths, (std::vector<std::string>{"/a/none.mkv", "/a/1.mkv", "/a/3.mkv", "/a/4a.mkv", "/a/4b.mkv"}));
    EXPECT_EQ(items[0].title, "Show (TMDB)");
    EXPECT_EQ(items[0].year, 2000);
    EXPECT_EQ(items[0].season, 1);
    EXPECT_EQ(items[0].posterPath, "/poster.jpg");
    EXPECT_EQ(items[0].kind, MediaKind::tv);
}

TEST(ReviewGrouping, MatchedAndUnmatchedFilesOfASeasonAreTwoItems) {
    const auto items = ReviewGrouping::group({
        tvFile("/a/1.mkv", "Show", 2, 1, 4821),
        tvFile("/a/2.mkv", "Show", 2, 2),
        tvFile("/a/3.mkv", "Show", 1, 1, 4821),
    });
    // Titles "Show (TMDB)" s2, "Show" s2, "Show (TMDB)" s1.
    EXPECT_EQ(ids(items), (std::vector<std::string>{"tv?show|s2", "tv4821|s1", "tv4821|s2"}));
    // This is the unmatched item, so there is no poster and the year is the guess's 2001, not the
    // match's 2000.
    EXPECT_EQ(items[0].posterPath, std::nullopt);
    EXPECT_EQ(items[0].year, 2001);
}

TEST(ReviewGrouping, FilmItemsHoldOneFileEach) {
    const auto items = ReviewGrouping::group({
        filmFile("/m/Heat.mkv", "Heat", true),
        filmFile("/m/Heat copy.mkv", "Heat", true),
        filmFile("/m/Unknown thing.mkv", std::nullopt),
        filmFile("/m/Twins.mkv", "Twins", true, true),
        filmFile("/m/Guessed.mkv", "Guessed"),
    });
    ASSERT_EQ(items.size(), 5u);
    // Looked up by id because order is not under test here; at throws if an id is missing.
    std::map<std::string, LibraryItem> byID;
    for (const auto& item : items) byID.emplace(item.id, item);
    // With no guess the title falls back to the file name without its extension.
    const auto& unknown = byID.at("file|/m/Unknown thing.mkv");
    EXPECT_EQ(unknown.title, "Unknown thing");
    EXPECT_EQ(unknown.year, std::nullopt);
    EXPECT_EQ(unknown.posterPath, std::nullopt);
    // An ambiguous match is not shown: the title is the guessed one, and even the guess's 1999 is
    // withheld, though Guessed.mkv below keeps its year.
    const auto& twins = byID.at("file|/m/Twins.mkv");
    EXPECT_EQ(twins.title, "Twins");
    EXPECT_EQ(twins.year, std::nullopt);
    EXPECT_EQ(twins.posterPath, std::nullopt);
    const auto& heat = byID.at("file|/m/Heat.mkv");
    EXPECT_EQ(heat.title, "Matched Heat");
    EXPECT_EQ(heat.year, 1998);
    EXPECT_EQ(heat.posterPath, "/m.jpg");
    EXPECT_EQ(byID.at("file|/m/Guessed.mkv").year, 1999);
    for (const auto& item : items) {
        EXPECT_EQ(item.kind, MediaKind::movie);
        EXPECT_EQ(item.files.size(), 1u);
        EXPECT_EQ(item.season, std::nullopt);
    }
}

// Apple would precede Zebra by title, so kind is compared first. Numbers in titles and seasons
// compare by value: Film 9 before Film 10, season 2 before season 10.
TEST(ReviewGrouping, ShowsBeforeFilmsThenNumericTitlesThenSeasons) {
    const auto items = ReviewGrouping::group({
        filmFile("/m/Apple.mkv", "Apple"),
        filmFile("/m/Film 10.mkv", "Film 10"),
        tvFile("/t/z2.mkv", "Zebra", 2, 1),
        filmFile("/m/Film 9.mkv", "Film 9"),
        tvFile("/t/z10.mkv", "Zebra", 10, 1),
        tvFile("/t/z1.mkv", "Zebra", 1, 1),
    });
    EXPECT_EQ(ids(items), (std::vector<std::string>{"tv?zebra|s1", "tv?zebra|s2", "tv?zebra|s10", "file|/m/Apple.mkv",
                                                    "file|/m/Film 9.mkv", "file|/m/Film 10.mkv"}));
}

TEST(ReviewGrouping, TitlesEqualButForCaseStayInTheirFirstOrderAndSortBySeasonWithin) {
    // "abc" s3 appears first, then "ABC" s1, then "abc" s1: both "abc" items come first, by season.
    ResolvedFile upper = tvFile("/t/A1.mkv", "abc", 1, 1, 77);
    // The helper would have made this "abc (TMDB)"; the override leaves a title that differs from
    // the others in case alone.
    upper.match->title = "ABC";
    const auto items = ReviewGrouping::group({tvFile("/t/a3.mkv", "abc", 3, 1), upper, tvFile("/t/a1.mkv", "abc", 1, 1)});
    ASSERT_EQ(items.size(), 3u);
    // Ordering the three by season alone would put "ABC" season 1 ahead of "abc" season 3 and
    // split the show.
    EXPECT_EQ(ids(items), (std::vector<std::string>{"tv?abc|s1", "tv?abc|s3", "tv77|s1"}));
    EXPECT_EQ(items[2].title, "ABC");
    EXPECT_TRUE(ReviewGrouping::group({}).empty());
}

}  // namespace
}  // namespace corvel
