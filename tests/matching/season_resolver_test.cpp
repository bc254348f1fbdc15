/*
 * Checks how files guessed to be episodes of one season are resolved against TMDB, with a fake
 * client that answers from tables. A test fills in show hits by search title and seasons by show
 * id and season number, hands parallel lists of files and guesses to the matcher, and reads one
 * result per file. The cases follow the resolver's path: find the show by name and year, choose a
 * candidate by how well its season fits, then judge each file by title, length and number.
 */
#include <gtest/gtest.h>

#include "fake_catalogues.h"
#include "matching/matcher.h"
#include "matching/matcher_detail.h"

namespace corvel {
namespace {

using test::episode;
using test::FakeTMDB;
using test::showHit;
using Reasons = std::vector<std::string>;

// Takes minutes, while the duration is kept in seconds: 51.5 becomes 3090. Without minutes the
// duration isn't set, and the resolver has no length to compare.
ScannedFile fileOf(const std::string& name, std::optional<double> minutes = std::nullopt) {
    ScannedFile file;
    file.url = "/tv/" + name;
    if (minutes) file.duration = *minutes * 60;
    return file;
}

// A number of nullopt is a file name that gave no episode number. The title comes before the
// season, so a test that needs another season or a year must pass the title too, even as nullopt.
Guess episodeGuess(std::string show, std::optional<int64_t> number, std::optional<std::string> title = std::nullopt,
                   std::optional<int64_t> season = 1, std::optional<int64_t> year = std::nullopt) {
    Guess guess;
    guess.kind = MediaKind::tv;
    guess.title = std::move(show);
    guess.season = season;
    guess.episode = number;
    guess.episodeTitle = std::move(title);
    guess.year = year;
    return guess;
}

TMDBSeason seasonOf(int64_t number, std::vector<TMDBEpisode> episodes) {
    TMDBSeason season;
    season.season_number = number;
    season.episodes = std::move(episodes);
    return season;
}

// GoogleTest builds a new fixture for each test, so answers and log entries don't carry over. tmdb
// must stay declared above matcher, because members are initialised in that order and matcher is
// built from the pointer. Both share one fake, so a test can change its answers between two calls.
struct SeasonResolverTest : ::testing::Test {
    std::shared_ptr<FakeTMDB> tmdb = std::make_shared<FakeTMDB>();
    Matcher matcher{tmdb};

    std::vector<ResolvedFile> resolve(const std::vector<ScannedFile>& files, const std::vector<Guess>& guesses) {
        return matcher.resolveSeasonTMDB(files, guesses);
    }
};

// Three failures that strike before any episode is compared: no client, a failed search and no
// show with a close enough name. Each file still gets its own result with the reason.
TEST_F(SeasonResolverTest, GroupFailures) {
    const std::vector<ScannedFile> files{fileOf("a.mkv"), fileOf("b.mkv")};
    const std::vector<Guess> guesses{episodeGuess("Show", 1), episodeGuess("Show", 2)};

    const Matcher keyless(nullptr);
    for (const auto& r : keyless.resolveSeasonTMDB(files, guesses))
        EXPECT_EQ(r.verdict.reasons(), Reasons{"Not checked against the database (no TMDB key)"});

    // Failures are keyed by the request as the fake logs it. A failed search must not read like an
    // empty one, or an outage would look like a show that doesn't exist.
    tmdb->failing.insert("tv? Show");
    auto results = resolve(files, guesses);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        EXPECT_FALSE(r.match);
        EXPECT_EQ(r.verdict.reasons(), Reasons{"Couldn't reach the database"});
    }

    tmdb->failing.clear();
    // One shared word gives 2·1/5 = 0.4, under the 0.8 a name needs, so this hit counts as no show
    // at all.
    tmdb->tvSearches["Show"] = {showHit(1, "Show Something Else Entirely")};
    for (const auto& r : resolve(files, guesses))
        EXPECT_EQ(r.verdict.reasons(), Reasons{"No show called “Show” in the database"});
}

// Words w1 … w<count>, with the last `changed` of them replaced.
std::string wordTitle(int count, int changed = 0) {
    std::string title;
    // wordTitle(3, 1) gives “w1 w2 x3”. The numbers keep the words distinct, so the count of
    // shared words is exact.
    for (int i = 1; i <= count; ++i) title += fmt::format("{}{}{}", i > 1 ? " " : "", i > count - changed ? "x" : "w", i);
    return title;
}

TEST_F(SeasonResolverTest, ShowNamesMustReachEightTenths) {
    // {alpha, beta} against {alpha, beta, gamma}: 2·2/5 = 0.8 exactly, which passes.
    tmdb->tvSearches["Alpha Beta"] = {showHit(7, "Alpha Beta Gamma")};
    tmdb->seasonAnswers[{7, 1}] = seasonOf(1, {episode(1, "Pilot", 30)});
    auto results = resolve({fileOf("a.mkv")}, {episodeGuess("Alpha Beta", 1)});
    ASSERT_TRUE(results[0].match);
    EXPECT_EQ(results[0].match->title, "Alpha Beta Gamma");

    // 15 of 19 words shared: 2·15/38 ≈ 0.79, which does not.
    tmdb->tvSearches[wordTitle(19)] = {showHit(8, wordTitle(19, 4))};
    // This season would fit the file, so only the name can be what drops show 8.
    tmdb->seasonAnswers[{8, 1}] = seasonOf(1, {episode(1, "Pilot", 30)});
    auto dropped = resolve({fileOf("a.mkv")}, {episodeGuess(wordTitle(19), 1)});
    EXPECT_FALSE(dropped[0].match);
    EXPECT_EQ(dropped[0].verdict.reasons(), Reasons{"No show called “" + wordTitle(19) + "” in the database"});
}

TEST_F(SeasonResolverTest, YearNarrowingAndCandidateLimit) {
    tmdb->tvSearches["Show"] = {showHit(1, "Show", "2009-01-01"), showHit(2, "Show", "2012-01-01")};
    // Both seasons are alike and have no runtimes, so only the year or the position can decide
    // between the shows.
    tmdb->seasonAnswers[{1, 1}] = seasonOf(1, {episode(1, "Pilot", std::nullopt)});
    tmdb->seasonAnswers[{2, 1}] = seasonOf(1, {episode(1, "Pilot", std::nullopt)});
    // No hit from 2010: both stay and the first wins on position.
    auto results = resolve({fileOf("a.mkv")}, {episodeGuess("Show", 1, std::nullopt, 1, 2010)});
    EXPECT_EQ(results[0].match->tmdbID, 1);
    // With a 2012 hit only that one stays.
    results = resolve({fileOf("a.mkv")}, {episodeGuess("Show", 1, std::nullopt, 1, 2012)});
    EXPECT_EQ(results[0].match->tmdbID, 2);
    EXPECT_EQ(results[0].match->year, 2012);

    tmdb->log.clear();
    tmdb->tvSearches["Show"] = {showHit(1, "Show"), showHit(2, "Show"), showHit(3, "Show"), showHit(4, "Show")};
    resolve({fileOf("a.mkv")}, {episodeGuess("Show", 1)});
    // Three candidates are asked for their season and the fourth is not, although show 1 already
    // has the wanted episode. The extra parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(tmdb->log, (std::vector<std::string>{"tv? Show", "season 1/1", "season 2/1", "season 3/1"}));
}

TEST_F(SeasonResolverTest, FailedSeasonKeepsTheLeadOnEqualNames) {
    // The first candidate's season fails; the second lists none of the episodes: 0.1 against 0.09.
    tmdb->tvSearches["Show"] = {showHit(1, "Show"), showHit(2, "Show")};
    // Season 3 of show 1 has no answer, which counts as a failure. If show 2 won here, the reason
    // would name a missing episode instead of a missing season.
    tmdb->seasonAnswers[{2, 3}] = seasonOf(3, {episode(9, "Other", 40)});
    auto results = resolve({fileOf("a.mkv")}, {episodeGuess("Show", 1, std::nullopt, 3)});
    EXPECT_EQ(results[0].verdict.reasons(), Reasons{"Season 3 isn't in the database for “Show”"});

    // A season that fits the files wins over an earlier candidate.
    tmdb->seasonAnswers[{2, 3}] = seasonOf(3, {episode(1, "Pilot", 40)});
    results = resolve({fileOf("a.mkv")}, {episodeGuess("Show", 1, std::nullopt, 3)});
    EXPECT_EQ(results[0].match->tmdbID, 2);
}

// All cases go through one call because a verdict can depend on the other files: two of them claim
// episode 3, and both must say so.
TEST_F(SeasonResolverTest, PerFileVerdicts) {
    TMDBSearchHit show = showHit(5, "Show", "2001-09-01");
    show.poster_path = "/show.jpg";
    tmdb->tvSearches["Show"] = {show};
    // If the second episode 1 replaced the first, 1.mkv would be judged against “Duplicate” and 10
    // minutes. Episode 0 is listed too, yet the file without a number must not match it.
    TMDBSeason season = seasonOf(2, {episode(1, "The Client", 45), episode(2, "Second", 30), episode(3, "Third", 40),
                                     episode(4, "Short", 20), episode(5, "Zero", 0), episode(1, "Duplicate", 10),
                                     episode(0, "Special", 10)});
    season.poster_path = "/season2.jpg";
    tmdb->seasonAnswers[{5, 2}] = season;

    struct Case {
        ScannedFile file;
        Guess guess;
        Reasons reasons;  // empty: certain
        // A doubtful file keeps its match and lists its reasons; in this table only a number that
        // is missing or not in the season leaves no match.
        bool matched = true;
    };
    // 51.5 minutes against 45 still agrees, and so does 24 against 20, which makes 4.mkv certain
    // without a title. 43.5 against 30 is too far, and the reason shows it rounded to 44. A
    // database runtime of 0 counts as unknown, so 90 minutes against it gives no length reason.
    const std::vector<Case> cases{
        {fileOf("1.mkv", 51.5), episodeGuess("Show", 1, "The Client", 2), {}},
        {fileOf("2.mkv", 43.5), episodeGuess("Show", 2, "Second", 2), {"Length differs: file 44 min, database 30 min"}},
        {fileOf("4.mkv", 24), episodeGuess("Show", 4, std::nullopt, 2), {}},
        {fileOf("5.mkv", 90), episodeGuess("Show", 5, std::nullopt, 2), {"Only the file number to go on"}},
        {fileOf("3a.mkv"), episodeGuess("Show", 3, "Wrong Words", 2),
         {"File says “Wrong Words”, database says “Third”", "Another file is also episode 3"}},
        {fileOf("3b.mkv", 40), episodeGuess("Show", 3, std::nullopt, 2), {"Another file is also episode 3"}},
        {fileOf("x.mkv"), episodeGuess("Show", std::nullopt, std::nullopt, 2), {"Episode 0 isn't in season 2 in the database"}, false},
        {fileOf("9.mkv"), episodeGuess("Show", 9, std::nullopt, 2), {"Episode 9 isn't in season 2 in the database"}, false},
    };
    std::vector<ScannedFile> files;
    std::vector<Guess> guesses;
    for (const auto& c : cases) {
        files.push_back(c.file);
        guesses.push_back(c.guess);
    }
    const auto results = resolve(files, guesses);
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].file.url.string());
        EXPECT_EQ(results[i].file.url, cases[i].file.url);
        EXPECT_EQ(results[i].guess, cases[i].guess);
        EXPECT_EQ(results[i].verdict.isCertain(), cases[i].reasons.empty());
        EXPECT_EQ(results[i].verdict.reasons(), cases[i].reasons);
        EXPECT_EQ(results[i].match.has_value(), cases[i].matched);
    }
    const Match& first = *results[0].match;
    EXPECT_EQ(first.tmdbID, 5);
    EXPECT_EQ(first.title, "Show");
    EXPECT_EQ(first.year, 2001);
    EXPECT_EQ(first.season, 2);
    EXPECT_EQ(first.episodeTitle, "The Client");  // the first of a repeated number
    EXPECT_EQ(first.runtimeMinutes, 45);
    EXPECT_EQ(first.posterPath, "/season2.jpg");
    EXPECT_FALSE(first.episodeEnd);
}

// A file counts as two episodes when its length fits their sum, their titles are parts 1 and 2 of
// one story, a guessed title doesn't contradict that story, and no other file claims the second
// number.
TEST_F(SeasonResolverTest, DoubleEpisodes) {
    tmdb->tvSearches["Show"] = {showHit(5, "Show")};
    auto setSeason = [&](std::string first, std::string second, std::optional<int64_t> secondRuntime) {
        tmdb->seasonAnswers[{5, 1}] =
            seasonOf(1, {episode(7, std::move(first), 45), episode(8, std::move(second), secondRuntime)});
    };
    setSeason("Homecoming, Part 1", "Homecoming, Part 2", 45);

    // The plain auto return type makes a copy, which is needed because the vector behind [0] is
    // gone when the lambda returns.
    auto one = [&](std::optional<std::string> title, double minutes = 90) {
        return resolve({fileOf("7.mkv", minutes)}, {episodeGuess("Show", 7, std::move(title))})[0];
    };
    auto withTitle = one("Homecoming");
    ASSERT_TRUE(withTitle.match);
    EXPECT_TRUE(withTitle.verdict.isCertain());
    // 90 minutes is twice the 45 of episode 7, so the length fits only with episode 8 included.
    // The match spans both, joins the part numbers in its title and adds the runtimes.
    EXPECT_EQ(withTitle.match->episode, 7);
    EXPECT_EQ(withTitle.match->episodeEnd, 8);
    EXPECT_EQ(withTitle.match->episodeTitle, "Homecoming (Parts 1 & 2)");
    EXPECT_EQ(withTitle.match->runtimeMinutes, 90);

    auto numberOnly = one(std::nullopt);
    EXPECT_EQ(numberOnly.match->episodeEnd, 8);
    // The fitting total explains the length but doesn't make the verdict certain; that takes a
    // title as well.
    EXPECT_EQ(numberOnly.verdict.reasons(), Reasons{"Only the file number to go on"});

    // A guessed title far from the story's stem keeps the single episode and its length reason.
    auto farTitle = one("Something Else");
    EXPECT_FALSE(farTitle.match->episodeEnd);

    // The second half without a runtime counts as long as the first.
    setSeason("Homecoming, Part 1", "Homecoming, Part 2", std::nullopt);
    EXPECT_EQ(one(std::nullopt).match->runtimeMinutes, 90);

    const Reasons lengthOnly{"Length differs: file 90 min, database 45 min"};
    // Parts 1 and 3 make no pair, and neither do two titles that are both part 2, though the
    // runtimes add up to 90 each time. The length reason shows that episode 7 was judged alone.
    setSeason("Homecoming, Part 1", "Homecoming, Part 3", 45);
    EXPECT_EQ(one(std::nullopt).verdict.reasons(), lengthOnly);
    setSeason("Homecoming (2)", "Homecoming, Part 2", 45);
    EXPECT_EQ(one(std::nullopt).verdict.reasons(), lengthOnly);

    // Another file claiming episode 8 rules the double episode out.
    setSeason("Homecoming, Part 1", "Homecoming, Part 2", 45);
    auto pair = resolve({fileOf("7.mkv", 90), fileOf("8.mkv", 45)},
                        {episodeGuess("Show", 7), episodeGuess("Show", 8)});
    EXPECT_FALSE(pair[0].match->episodeEnd);
    EXPECT_EQ(pair[0].verdict.reasons(), lengthOnly);

    // ‘Finale (1)’ and ‘Finale (2)’ at 43 and 44 minutes hold a 90.4 minute file.
    tmdb->seasonAnswers[{5, 1}] = seasonOf(1, {episode(7, "Finale (1)", 43), episode(8, "Finale (2)", 44)});
    // 43 + 44 = 87, which is 3.4 minutes short of the file and close enough. The match reports the
    // database's 87, not the file's length.
    auto finale = one("Finale", 90.4);
    EXPECT_EQ(finale.match->episodeTitle, "Finale (Parts 1 & 2)");
    EXPECT_EQ(finale.match->runtimeMinutes, 87);
    EXPECT_TRUE(finale.verdict.isCertain());
}

TEST_F(SeasonResolverTest, BrokenDurationIsNoEvidence) {
    tmdb->tvSearches["Show"] = {showHit(5, "Show")};
    tmdb->seasonAnswers[{5, 1}] = seasonOf(1, {episode(7, "Homecoming, Part 1", 45), episode(8, "Homecoming, Part 2", 45)});
    ScannedFile broken = fileOf("7.mkv");
    // At 90 minutes this season would give a double episode. An infinite length has no whole
    // number of minutes, so it must count as unknown: it neither adds episode 8 nor raises a
    // length reason.
    broken.duration = std::numeric_limits<double>::infinity();
    auto result = resolve({broken}, {episodeGuess("Show", 7)})[0];
    EXPECT_FALSE(result.match->episodeEnd);
    EXPECT_EQ(result.verdict.reasons(), Reasons{"Only the file number to go on"});
}

TEST_F(SeasonResolverTest, ShowWithoutNameGivesEmptyTitle) {
    TMDBSearchHit nameless;
    // Only the id is set, and the verdict step is called directly with a pick built by hand, so no
    // search or name comparison comes first.
    nameless.id = 3;
    EXPECT_EQ(MatcherDetail::episodeVerdict(
                  fileOf("a.mkv"), episodeGuess("", 1),
                  MatcherDetail::SeasonPick{nameless, 1, std::nullopt, {{1, episode(1, "E", 30)}}, {{1, 1}}})
                  .match->title,
              "");
}

}  // namespace
}  // namespace corvel
