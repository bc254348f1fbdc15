/*
 * Checks how Matcher::resolveMovieTMDB searches for, ranks and judges films, using a FakeTMDB in
 * place of the network. A test fills in search answers and films, calls resolve with a guessed
 * title, year and length, then checks the match, the verdict's reasons and often the exact order
 * of requests. gtest builds a new fixture for each test, so every test starts with empty answers.
 * Within a test the answers, failures and log carry over from one resolve to the next, so later
 * steps build on earlier ones.
 */
#include <gtest/gtest.h>

#include "fake_catalogues.h"
#include "identify/probe.h"
#include "matching/matcher.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using test::FakeTMDB;
using test::film;
using test::hit;
using Log = std::vector<std::string>;
using Reasons = std::vector<std::string>;

// The length is given in minutes and stored in seconds, so 120 becomes 7200. Without minutes the
// duration stays unset, and a negative value is passed on as it is.
ScannedFile fileOf(const std::string& name, std::optional<double> minutes) {
    ScannedFile file;
    file.url = "/films/" + name;
    if (minutes) file.duration = *minutes * 60;
    return file;
}

Guess filmGuess(std::string title, std::optional<int64_t> year) {
    Guess guess;
    guess.kind = MediaKind::movie;
    guess.title = std::move(title);
    guess.year = year;
    return guess;
}

struct FilmResolverTest : ::testing::Test {
    // The test and the matcher share this one object, so answers changed after the matcher was
    // built still reach it. It has to be declared before the matcher, because members are
    // initialised in that order.
    std::shared_ptr<FakeTMDB> tmdb = std::make_shared<FakeTMDB>();
    Matcher matcher{tmdb};

    // The file name matters only where a cut is read from it; the title and year under test come
    // from the guess, not from the name.
    ResolvedFile resolve(const std::string& title, std::optional<int64_t> year, std::optional<double> minutes = 120,
                         const std::string& name = "film.mkv") {
        return matcher.resolveMovieTMDB(fileOf(name, minutes), filmGuess(title, year));
    }
};

TEST_F(FilmResolverTest, SearchFailuresAndEmptyAnswers) {
    // With no client at all the resolver still returns a verdict with a reason.
    EXPECT_EQ(Matcher(nullptr).resolveMovieTMDB(fileOf("a.mkv", 90), filmGuess("Film", 2000)).verdict.reasons(),
              Reasons{"Not checked against the database (no TMDB key)"});

    EXPECT_EQ(resolve("Film", std::nullopt).verdict.reasons(), Reasons{"No movie called “Film” in the database"});

    // The first query finds nothing close; the second fails: the failure wins.
    tmdb->log.clear();
    // A title with punctuation gets a second query in which the colon becomes a space, leaving two
    // spaces in a row. The failing line has to contain both, or the second search would succeed
    // with nothing found and give the other reason.
    tmdb->movieSearches["Film: Part"] = {hit(1, "Something Else")};
    tmdb->failing.insert("movie? Film  Part");
    auto result = resolve("Film: Part", std::nullopt);
    EXPECT_EQ(result.verdict.reasons(), Reasons{"Couldn't reach the database"});
    EXPECT_EQ(tmdb->log, (Log{"movie? Film: Part", "movie? Film  Part"}));

    // Hits found but every lookup failing.
    tmdb->log.clear();
    // Film 9 is never added to movies, so the search works and its lookup throws. That must not be
    // reported as a film missing from the database.
    tmdb->movieSearches["Lost"] = {hit(9, "Lost")};
    EXPECT_EQ(resolve("Lost", std::nullopt).verdict.reasons(), Reasons{"Couldn't reach the database"});
}

TEST_F(FilmResolverTest, QueriesAndExactHitsSkipTheYearSearch) {
    // The plain search for "Film" has no entry and finds nothing, so the resolver goes on to the
    // query with the year in its text.
    tmdb->movieSearches["Film 2000"] = {hit(1, "Film 2000", "2000-05-01")};
    tmdb->movies[1] = film(1, "Film 2000", "2000-05-01", 120);
    auto result = resolve("Film", 2000);
    // The guessed title leads the film's and the year agrees: no name reason.
    EXPECT_TRUE(result.verdict.isCertain());
    // Title, then title and year; the exact hit makes the year search unnecessary.
    EXPECT_EQ(tmdb->log, (Log{"movie? Film", "movie? Film 2000", "movie 1"}));
}

TEST_F(FilmResolverTest, YearSearchHitsGoFirst) {
    // The plain search already finds close titles, so "Station 2014" is never asked for. The year
    // search then adds only film 3, which goes ahead of 1 and 2. All three are looked up even
    // though the first one fits.
    tmdb->movieSearches["Station"] = {hit(1, "Station Road", "1990-01-01"), hit(2, "Station Road Two")};
    tmdb->movieSearches["Station|2014"] = {hit(2, "Station Road Two"), hit(3, "The Station", "2014-01-01")};
    tmdb->movies[1] = film(1, "Station Road", "1990-01-01", 100);
    tmdb->movies[2] = film(2, "Station Road Two", "2001-01-01", 100);
    tmdb->movies[3] = film(3, "The Station", "2014-01-01", 120);
    auto result = resolve("Station", 2014);
    ASSERT_TRUE(result.match);
    EXPECT_EQ(result.match->tmdbID, 3);
    EXPECT_TRUE(result.verdict.isCertain());
    // Hit 2 repeats an id already listed and is not taken again.
    EXPECT_EQ(tmdb->log, (Log{"movie? Station", "movie? Station|2014", "movie 3", "movie 1", "movie 2"}));
}

TEST_F(FilmResolverTest, RankOrderAndLookupLimits) {
    // Equal rank keeps TMDB's order; a year one off gains 0.5 and moves ahead.
    tmdb->movieSearches["Twin"] = {hit(1, "Twin"), hit(2, "Twin"), hit(3, "Twin", "1999-01-01")};
    resolve("Twin", 2000, std::nullopt);
    EXPECT_EQ(Log(tmdb->log.begin(), tmdb->log.begin() + 4), (Log{"movie? Twin", "movie 3", "movie 1", "movie 2"}));

    // One hit more than the limit for a guess without a year. Each lookup throws, yet the resolver
    // carries on to the next hit until six have been tried.
    std::vector<TMDBSearchHit> seven;
    for (int64_t id = 1; id <= 7; ++id) seven.push_back(hit(id, "Seven"));
    tmdb->movieSearches["Seven"] = seven;
    tmdb->log.clear();
    resolve("Seven", std::nullopt);
    EXPECT_EQ(tmdb->log.size(), 7u);  // one search, six lookups
    EXPECT_EQ(tmdb->log.back(), "movie 6");

    tmdb->log.clear();
    // The same seven hits with a year and no length get four lookups. The prefix "movie " with its
    // space leaves out the search lines, which begin with "movie? ".
    resolve("Seven", 2000, std::nullopt);
    EXPECT_EQ(std::count_if(tmdb->log.begin(), tmdb->log.end(), [](const std::string& l) { return l.rfind("movie ", 0) == 0; }), 4);
}

TEST_F(FilmResolverTest, AFilmIsMatchedByTheLengthOfItsPictureAndSound) {
    // Ten seconds of film whose subtitle line runs on to 1,193 hours, as the file list probes it.
    tmdb->movieSearches["Clip"] = {hit(1, "Clip", "2020-01-01")};
    tmdb->movies[1] = film(1, "Clip", "2020-01-01", 1);
    // The file comes from the real probe, not from fileOf, since the length it reports is what is
    // being tested. Ten seconds is close enough to the one minute in the database; the subtitle's
    // 1,193 hours would give a length reason.
    const auto result = matcher.resolveMovieTMDB(Probe::read(test::fixture("long_cue.mkv")), filmGuess("Clip", 2020));
    ASSERT_TRUE(result.match);
    EXPECT_EQ(result.match->tmdbID, 1);
    EXPECT_EQ(result.verdict.reasons(), Reasons{});
    EXPECT_TRUE(result.verdict.isCertain());
}

TEST_F(FilmResolverTest, YearAndLengthReasons) {
    tmdb->movieSearches["Heat"] = {hit(1, "Heat")};
    tmdb->movies[1] = film(1, "Heat", std::nullopt, 90);
    // A film without a date counts as year 0 in the reason's text, but the match itself keeps its
    // year unset.
    auto noDate = resolve("Heat", 2005, 90);
    EXPECT_EQ(noDate.verdict.reasons(), Reasons{"Year differs: file 2005, database 0"});
    EXPECT_FALSE(noDate.match->year);

    // A title holding the year agrees in year without a date.
    tmdb->movieSearches["Heat 2005"] = {hit(2, "Heat 2005")};
    tmdb->movies[2] = film(2, "Heat 2005", std::nullopt, 90);
    auto titled = resolve("Heat 2005", 2005, 90);
    // gtest evaluates the streamed text only when the check fails, so front() is not called on the
    // reasons of a certain verdict.
    EXPECT_TRUE(titled.verdict.isCertain()) << titled.verdict.reasons().front();
    EXPECT_FALSE(titled.match->year);

    // The length is rounded for the message: 89.5 minutes is shown as 90.
    tmdb->movies[1] = film(1, "Heat", "1995-01-01", 120);
    EXPECT_EQ(resolve("Heat", std::nullopt, 89.5).verdict.reasons(),
              Reasons{"Length differs: file 90 min, database 120 min"});
    // Against 90 minutes a file of 100 is too long and one of 94 still agrees, so the allowed
    // difference lies between 4 and 10 minutes here. No year is given, so the extra time is not
    // read as a longer cut.
    tmdb->movies[1] = film(1, "Heat", "1995-01-01", 90);
    EXPECT_EQ(resolve("Heat", std::nullopt, 100).verdict.reasons(), Reasons{"Length differs: file 100 min, database 90 min"});
    EXPECT_EQ(resolve("Heat", std::nullopt, std::nullopt).verdict.reasons(), Reasons{"Couldn't compare the length"});
    // A broken probe length counts as no length at all.
    EXPECT_EQ(resolve("Heat", std::nullopt, -5).verdict.reasons(), Reasons{"Couldn't compare the length"});
    EXPECT_TRUE(resolve("Heat", std::nullopt, 94).verdict.isCertain());
}

TEST_F(FilmResolverTest, NameReasonAndPrefixException) {
    // The guess is only the beginning of the film's title. That is accepted when the year agrees
    // as well; without a year the same hit gets the name reason.
    tmdb->movieSearches["13 Hours"] = {hit(1, "13 Hours: The Secret Soldiers of Benghazi", "2016-01-15")};
    tmdb->movies[1] = film(1, "13 Hours: The Secret Soldiers of Benghazi", "2016-01-15", 144);
    EXPECT_TRUE(resolve("13 Hours", 2016, 144).verdict.isCertain());
    EXPECT_EQ(resolve("13 Hours", std::nullopt, 144).verdict.reasons(),
              Reasons{"Closest match is “13 Hours: The Secret Soldiers of Benghazi”, which isn't an exact name match"});
}

TEST_F(FilmResolverTest, ShorterTitleSearches) {
    // One word: no shorter search.
    resolve("Solo", 2018);
    // All three forms of the query are tried when nothing is found: the title, the title with the
    // year in the text, and the title filtered by year.
    EXPECT_EQ(tmdb->log, (Log{"movie? Solo", "movie? Solo 2018", "movie? Solo|2018"}));

    // Four words: three, two, one, stopping once a film agrees in year and length.
    tmdb->log.clear();
    tmdb->movieSearches["Big Film Remastered Cut|2010"] = {};
    // Shorter titles are searched with the year filter only. "Big Film" brings a film of the right
    // year and length, so "Big" alone is never searched. Hit 8 has no film behind it and its
    // lookup throws, which does not spoil the match with film 7.
    tmdb->movieSearches["Big Film|2010"] = {hit(7, "Big Film", "2010-03-03"), hit(8, "Big")};
    tmdb->movies[7] = film(7, "Big Film", "2010-03-03", 120);
    auto result = resolve("Big Film Remastered Cut", 2010);
    EXPECT_EQ(tmdb->log, (Log{"movie? Big Film Remastered Cut", "movie? Big Film Remastered Cut 2010",
                              "movie? Big Film Remastered Cut|2010", "movie? Big Film Remastered|2010",
                              "movie? Big Film|2010", "movie 7", "movie 8"}));
    ASSERT_TRUE(result.match);
    EXPECT_EQ(result.match->tmdbID, 7);
    EXPECT_TRUE(result.verdict.isCertain());
}

TEST_F(FilmResolverTest, SeveralFilmsOfOneName) {
    // Only film 2 fits the 120 minutes. Its popularity of 3 against 10 is enough for the length to
    // settle the choice.
    tmdb->movieSearches["Twin"] = {hit(1, "Twin", "1988-01-01", 10), hit(2, "Twin", "2004-01-01", 3)};
    tmdb->movies[1] = film(1, "Twin", "1988-01-01", 150);
    tmdb->movies[2] = film(2, "Twin", "2004-01-01", 120);
    auto fitting = resolve("Twin", std::nullopt, 120);
    EXPECT_EQ(fitting.match->tmdbID, 2);
    EXPECT_FALSE(fitting.ambiguous);
    EXPECT_TRUE(fitting.verdict.isCertain());

    // Index 1 is hit 2. At 1 against 10 the fitting film is so much less known that the length no
    // longer settles it: it is still chosen, but the person is asked to check.
    tmdb->movieSearches["Twin"][1].popularity = 1;
    auto ambiguous = resolve("Twin", std::nullopt, 120);
    EXPECT_TRUE(ambiguous.ambiguous);
    EXPECT_EQ(ambiguous.match->tmdbID, 2);  // fitting before popular
    EXPECT_EQ(ambiguous.verdict.reasons(),
              Reasons{"More than one film is called “Twin” (1988, 2004). Check which one this is."});

    // Neither fits: the more popular is chosen; no years gives empty brackets.
    tmdb->movies[1] = film(1, "Twin", std::nullopt, 150);
    tmdb->movies[2] = film(2, "Twin", std::nullopt, 150);
    auto neither = resolve("Twin", std::nullopt, 120);
    EXPECT_EQ(neither.match->tmdbID, 1);
    EXPECT_EQ(neither.verdict.reasons(), Reasons{"More than one film is called “Twin” (). Check which one this is."});

    // With a year nothing is ambiguous.
    EXPECT_FALSE(resolve("Twin", 2004, 120).ambiguous);
}

TEST_F(FilmResolverTest, LongerCuts) {
    tmdb->movieSearches["Gladiator"] = {hit(1, "Gladiator", "2000-05-01")};
    tmdb->movies[1] = film(1, "Gladiator", "2000-05-01", 120);
    // A file longer than the database's 120 minutes can be a longer cut, within a limit. At 150
    // minutes it is 1.25 times as long and at 144 it is 1.2 times, and both are accepted. At 185
    // it is about 1.54 times as long and gets a length reason even though its name says Extended.
    // A shorter file, at 100, is never a longer cut.
    struct Case {
        double minutes;
        const char* name;
        // The label follows the file name where it names a cut, and is "Extended cut" where the
        // length alone points to one. Unset means no cut was read.
        std::optional<std::string> cut;
        Reasons reasons;
    };
    const Case cases[] = {
        {150, "Gladiator.Directors.Cut.mkv", "Director's cut", {}},
        {144, "Gladiator.2000.mkv", "Extended cut", {}},
        {185, "Gladiator.Extended.mkv", std::nullopt, {"Length differs: file 185 min, database 120 min"}},
        {100, "Gladiator.Extended.mkv", std::nullopt, {"Length differs: file 100 min, database 120 min"}},
    };
    for (const Case& c : cases) {
        // The film is matched in every case, even when the length is in doubt, so the match can be
        // read without a check of its own.
        auto result = resolve("Gladiator", 2000, c.minutes, c.name);
        EXPECT_EQ(result.match->cut, c.cut) << c.name;
        EXPECT_EQ(result.verdict.reasons(), c.reasons) << c.name;
    }
    // Without a year no cut is read.
    EXPECT_FALSE(resolve("Gladiator", std::nullopt, 150, "Gladiator.Extended.mkv").match->cut);
}

}  // namespace
}  // namespace corvel
