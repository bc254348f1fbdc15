/*
 * Checks how a matcher turns scanned files and name guesses into matches when titles come from an
 * external catalogue. Small builders make the inputs. Each test loads canned shows, episode lists
 * or films into the fake source, calls a resolver with it, then checks the match, the reasons for
 * doubt and often the log of requests. The fake keeps its contents and log between calls, so
 * within a test each step builds on what earlier ones left. The order of log entries matters as
 * much as the results, since it proves which candidates were asked and where the search stopped.
 */
#include <gtest/gtest.h>

#include "fake_catalogues.h"
#include "matching/matcher.h"
#include "sources/stable_hash.h"

namespace corvel {
namespace {

using test::FakeExternal;
using Log = std::vector<std::string>;
using Reasons = std::vector<std::string>;

ScannedFile fileOf(const std::string& name, std::optional<double> minutes = std::nullopt) {
    ScannedFile file;
    file.url = "/x/" + name;
    // Durations are held in seconds, so 43.5 minutes becomes 2610. Without minutes the duration
    // stays unset, which the resolvers treat as an unknown length rather than zero.
    if (minutes) file.duration = *minutes * 60;
    return file;
}

// The season is fixed at 2, so episode lists must be stored under {id, 2} to be found. The number
// may be missing, which one test relies on.
Guess episodeGuess(std::optional<int64_t> number, std::optional<std::string> title = std::nullopt) {
    Guess guess;
    guess.kind = MediaKind::tv;
    guess.title = "Show";
    guess.season = 2;
    guess.episode = number;
    guess.episodeTitle = std::move(title);
    return guess;
}

ExtShow show(std::string id, std::string title, std::optional<int> year = std::nullopt) {
    ExtShow s;
    s.source = SourceID::itunes;
    s.id = std::move(id);
    s.title = std::move(title);
    s.year = year;
    return s;
}

// The season agrees with episodeGuess. The overview is filled so that a test can blank it and tell
// the episode's own text from the show's.
ExtEpisode ep(int number, std::string title, std::optional<int> minutes = std::nullopt) {
    ExtEpisode e;
    e.season = 2;
    e.number = number;
    e.title = std::move(title);
    e.minutes = minutes;
    e.overview = "Episode overview";
    return e;
}

// Year and minutes have no defaults because acceptance of a film turns on them: each caller has to
// say whether they are known.
ExtMovie movie(std::string id, std::string title, std::optional<int> year, std::optional<int> minutes) {
    ExtMovie m;
    m.source = SourceID::itunes;
    m.id = std::move(id);
    m.title = std::move(title);
    m.year = year;
    m.minutes = minutes;
    return m;
}

// googletest builds a new fixture for each test, so canned data and log entries can't leak from
// one test into another.
struct ExternalResolversTest : ::testing::Test {
    FakeExternal source{SourceID::itunes};
    Matcher matcher{nullptr};
};

TEST_F(ExternalResolversTest, SeasonGroupFailures) {
    auto results = matcher.resolveSeasonExternal(source, {fileOf("a.mkv")}, {episodeGuess(1)});
    EXPECT_EQ(results[0].verdict.reasons(), Reasons{"No show called “Show” on iTunes Store"});

    source.shows = {show("1", "Show"), show("2", "Show"), show("3", "Show")};
    // Three shows fit the title but none has an episode list, so the reason names the season
    // instead of the show.
    results = matcher.resolveSeasonExternal(source, {fileOf("a.mkv")}, {episodeGuess(1)});
    EXPECT_EQ(results[0].verdict.reasons(), Reasons{"Season 2 isn't on iTunes Store for “Show”"});
    // The log was not cleared, so the first entry belongs to the call that found no show. All
    // three candidates are tried before giving up.
    EXPECT_EQ(source.log, (Log{"shows? Show", "shows? Show", "episodes 1/2", "episodes 2/2", "episodes 3/2"}));
}

TEST_F(ExternalResolversTest, CandidateOrderAndChoice) {
    // Both pass the 0.8 filter; the exact normalised title is asked first.
    source.shows = {show("1", "Show Plus"), show("2", "The Show")};
    source.episodeLists[{"2", 2}] = {ep(1, "Pilot")};
    auto results = matcher.resolveSeasonExternal(source, {fileOf("a.mkv")}, {episodeGuess(1)});
    // Entry 0 is the title search, so entry 1 is the first candidate asked, even though show 1
    // comes first in the catalogue.
    EXPECT_EQ(source.log[1], "episodes 2/2");
    EXPECT_EQ(results[0].match->title, "The Show");

    // The first lists none of the named episodes, the second does: the third is never asked.
    source.log.clear();
    source.shows = {show("1", "Show"), show("2", "Show"), show("3", "Show")};
    source.episodeLists = {{{"1", 2}, {ep(9, "Nine")}}, {{"2", 2}, {ep(1, "Pilot")}}, {{"3", 2}, {ep(1, "Pilot")}}};
    results = matcher.resolveSeasonExternal(source, {fileOf("a.mkv")}, {episodeGuess(1)});
    // The three titles are identical, so only the ID derived from the source and the show's own id
    // tells which one was chosen.
    EXPECT_EQ(results[0].match->tmdbID, StableHash::showPseudoID(SourceID::itunes, "2"));
    // Show details are requested once, after the choice, and only for the chosen show.
    EXPECT_EQ(source.log, (Log{"shows? Show", "episodes 1/2", "episodes 2/2", "info 2"}));

    // None lists a named episode: the first non-empty list stands, and the episode is missing from it.
    source.episodeLists = {{{"1", 2}, {ep(9, "Nine")}}, {{"3", 2}, {ep(8, "Eight")}}};
    results = matcher.resolveSeasonExternal(source, {fileOf("a.mkv")}, {episodeGuess(1)});
    EXPECT_EQ(results[0].verdict.reasons(), Reasons{"Episode 1 isn't in season 2 on iTunes Store"});
    results = matcher.resolveSeasonExternal(source, {fileOf("a.mkv")}, {episodeGuess(9)});
    EXPECT_EQ(results[0].match->tmdbID, StableHash::showPseudoID(SourceID::itunes, "1"));
}

TEST_F(ExternalResolversTest, EpisodeVerdictsAndDetails) {
    ExtShow theShow = show("1", "Show", 1999);
    theShow.poster = "https://img.example/p/600x600bb.jpg";
    source.shows = {theShow};
    source.episodeLists[{"1", 2}] = {ep(0, "Zero"), ep(1, "The Client", 45), ep(2, "Second", 30), ep(3, "Third")};
    // The list starts with episode 0, so index 2 is episode 2.
    source.episodeLists[{"1", 2}][2].overview = "";

    // File 1 is 5 minutes off its 45 and still certain; file 2 is 13.5 minutes off its 30 and gets
    // a reason. The 3a and 3b files have no length, leaving the shared number as their only doubt.
    const std::vector<ScannedFile> files{fileOf("1.mkv", 50), fileOf("2.mkv", 43.5), fileOf("3a.mkv"), fileOf("3b.mkv"),
                                         fileOf("x.mkv")};
    const std::vector<Guess> guesses{episodeGuess(1, "The Client"), episodeGuess(2, "Another Name"), episodeGuess(3),
                                     episodeGuess(3), episodeGuess(std::nullopt)};
    auto results = matcher.resolveSeasonExternal(source, files, guesses);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_TRUE(results[0].verdict.isCertain());
    EXPECT_EQ(results[1].verdict.reasons(), (Reasons{"File says “Another Name”, iTunes Store says “Second”",
                                                     "Length differs: file 44 min, iTunes Store 30 min"}));
    EXPECT_EQ(results[2].verdict.reasons(), Reasons{"Another file is also episode 3"});
    // A guess without a number is reported as episode 0, yet it must not match the listed episode
    // "Zero".
    EXPECT_EQ(results[4].verdict.reasons(), Reasons{"Episode 0 isn't in season 2 on iTunes Store"});
    EXPECT_FALSE(results[4].match);

    // Empty show details: the episode's own texts stay, the poster falls back to the show's.
    const Match& second = *results[1].match;
    // Only the size part of the picture address is rewritten; the "bb" suffix stays. These checks
    // read through a reference into results, so they must come before results is assigned again
    // below.
    EXPECT_EQ(second.posterPath, "https://img.example/p/300x450bb.jpg");
    ASSERT_TRUE(second.manual);
    EXPECT_EQ(second.manual->source, SourceID::itunes);
    EXPECT_EQ(second.manual->description, "");
    EXPECT_TRUE(second.manual->cast.empty());
    EXPECT_EQ(results[0].match->manual->description, "Episode overview");
    EXPECT_EQ(results[0].match->episodeTitle, "The Client");
    EXPECT_EQ(results[0].match->runtimeMinutes, 45);
    EXPECT_EQ(results[0].match->year, 1999);
    EXPECT_EQ(results[0].match->season, 2);
    // The manual details are filled in here, but that alone doesn't make a match count as one made
    // by hand.
    EXPECT_FALSE(results[0].match->byHand());
    EXPECT_EQ(results[0].match->sourceID(), SourceID::itunes);

    // Show details with season art: season pictures first, the poster shrunk, the lists full size.
    ExtShowInfo info;
    info.overview = "A show.";
    info.date = "1999-01-01";
    info.cast = {"Someone"};
    info.wide = {"https://img.example/w/1920x1080.jpg"};
    info.tall = {"https://img.example/t/1000x1500.jpg"};
    info.seasonTall[2] = {"https://img.example/s2/1000x1500.jpg"};
    source.info = info;
    results = matcher.resolveSeasonExternal(source, {fileOf("2.mkv")}, {episodeGuess(2)});
    const Match& withInfo = *results[0].match;
    EXPECT_EQ(withInfo.posterPath, "https://img.example/s2/300x450.jpg");
    EXPECT_EQ(withInfo.manual->tall,
              (std::vector<std::string>{"https://img.example/s2/1000x1500.jpg", "https://img.example/t/1000x1500.jpg"}));
    EXPECT_EQ(withInfo.manual->wide, info.wide);
    // Episode 2 still has its blank overview, so the show's text is used.
    EXPECT_EQ(withInfo.manual->description, "A show.");
    EXPECT_EQ(withInfo.manual->cast, info.cast);
}

TEST_F(ExternalResolversTest, Films) {
    const Guess noYear{MediaKind::movie, "Heat", std::nullopt};
    Guess year2012 = noYear;
    year2012.year = 2012;

    EXPECT_EQ(matcher.resolveMovieExternal(source, fileOf("heat.mkv", 50), noYear).verdict.reasons(),
              Reasons{"No film called “Heat” on iTunes Store"});

    // Both accepted and rejected cases below are 6 minutes off the nearer film, so the outcome
    // depends on the tolerance growing with length.
    source.films = {movie("a", "Heat", 2010, 56), movie("b", "Heat", 2011, 100)};
    // 50 against 56 minutes: 5.0 tolerance, rejected; 106 against 100 fits (8.0).
    auto result = matcher.resolveMovieExternal(source, fileOf("heat.mkv", 50), noYear);
    EXPECT_FALSE(result.match);
    result = matcher.resolveMovieExternal(source, fileOf("heat.mkv", 106), noYear);
    ASSERT_TRUE(result.match);
    EXPECT_EQ(result.match->tmdbID, StableHash::moviePseudoID(SourceID::itunes, "b"));
    EXPECT_TRUE(result.verdict.isCertain());

    // No length and no year: nothing is accepted. With a year, the film within one year is.
    EXPECT_FALSE(matcher.resolveMovieExternal(source, fileOf("heat.mkv"), noYear).match);
    // Cleared so that the log check below covers this one call.
    source.log.clear();
    result = matcher.resolveMovieExternal(source, fileOf("heat.mkv"), year2012);
    ASSERT_TRUE(result.match);
    // 2011 is one year from 2012 and passes, while 2010 is two away. The match still carries a
    // doubt, because a year alone can't confirm the film.
    EXPECT_EQ(result.match->year, 2011);
    EXPECT_EQ(result.verdict.reasons(), Reasons{"Couldn't compare the length"});
    // Films within a year of the guess are asked first.
    EXPECT_EQ(source.log, (Log{"films? Heat", "details b"}));

    source.films = {movie("a", "Heat", 2010, std::nullopt)};
    // With only the 2010 film left, two years from the guess, there is no fallback to the nearest
    // candidate.
    EXPECT_FALSE(matcher.resolveMovieExternal(source, fileOf("heat.mkv"), year2012).match);

    // Details fill the match; the poster is the first tall picture, shrunk.
    ExtMovie full = movie("a", "Heat", 2012, 170);
    full.tall = {"https://img.example/t/1000x1500bb.jpg"};
    full.directors = {"A Director"};
    full.overview = "A heist.";
    // The search entry for "a" still says 2010 with no length. The 170 minutes that agree with the
    // file can come only from these details, so the comparison has to use them and not the search
    // entry.
    source.details["a"] = full;
    result = matcher.resolveMovieExternal(source, fileOf("heat.mkv", 170), year2012);
    ASSERT_TRUE(result.match);
    EXPECT_EQ(result.match->posterPath, "https://img.example/t/300x450bb.jpg");
    EXPECT_EQ(result.match->manual->tall, full.tall);
    EXPECT_EQ(result.match->manual->directors, full.directors);
    EXPECT_EQ(result.match->manual->description, "A heist.");
    EXPECT_EQ(result.match->runtimeMinutes, 170);
    EXPECT_TRUE(result.verdict.isCertain());
}

}  // namespace
}  // namespace corvel
