/*
 * Checks the walk over several catalogues, in which a matcher tries the sources in Options::order
 * until the files have a match. TMDB comes as a client that may be null, the others through
 * Options::externals, and a source takes part only if the order names it. Files without a match go
 * on to the next source, and their results return to their original places. The fakes log what
 * they were asked, so a test can show that a source was left alone.
 */
#include <gtest/gtest.h>

#include "fake_catalogues.h"
#include "matching/matcher.h"

namespace corvel {
namespace {

using test::FakeExternal;
using test::FakeTMDB;
using Reasons = std::vector<std::string>;

// Takes seconds, unlike the helper of the same name in the season resolver tests, which takes
// minutes. The anonymous namespaces keep the two apart.
ScannedFile fileOf(const std::string& name, std::optional<double> seconds = std::nullopt) {
    ScannedFile file;
    file.url = "/x/" + name;
    file.size = 1;
    file.duration = seconds;
    return file;
}

Guess episodeGuess(std::string title, int64_t season, int64_t episode, std::optional<std::string> episodeTitle = {}) {
    Guess guess;
    guess.kind = MediaKind::tv;
    guess.title = std::move(title);
    guess.season = season;
    guess.episode = episode;
    guess.episodeTitle = std::move(episodeTitle);
    return guess;
}

ExtShow showOf(SourceID source, std::string id, std::string title) {
    ExtShow show;
    show.source = source;
    show.id = std::move(id);
    show.title = std::move(title);
    return show;
}

ExtEpisode episodeOf(int season, int number, std::string title, std::optional<int> minutes) {
    ExtEpisode e;
    e.season = season;
    e.number = number;
    e.title = std::move(title);
    e.minutes = minutes;
    return e;
}

// A catalogue that knows one show, ‘Kitchen Table’, season 37 with episode 16 only.
std::shared_ptr<FakeExternal> knowing(SourceID id, bool has) {
    auto fake = std::make_shared<FakeExternal>(id);
    // Without the show the search finds nothing, so the details and the episode filled in below
    // are never reached and the source acts as one that doesn't know the title.
    if (has) fake->shows = {showOf(id, "s1", "Kitchen Table")};
    ExtShowInfo info;
    info.overview = "A family.";
    info.cast = {"Some Person"};
    info.wide = {"https://x/w.jpg"};
    info.tall = {"https://x/t.jpg"};
    fake->info = info;
    auto e = episodeOf(37, 16, "Kitchen Table : Date Night", 45);
    e.overview = "Date night.";
    // Episodes are filed by show id and season, so “s1” has to equal the id of the show above.
    fake->episodeLists[{"s1", 37}] = {e};
    return fake;
}

// The three matcher cases of the built-in self-test: one episode file, no TMDB client.
TEST(SourceWalkTest, SelfTestScenarios) {
    Matcher::Options options;
    options.order = std::vector<SourceID>{SourceID::appleTV, SourceID::tmdb, SourceID::itunes};
    options.externals = {{SourceID::appleTV, knowing(SourceID::appleTV, true)},
                         {SourceID::itunes, knowing(SourceID::itunes, true)}};
    // 2700 seconds are the 45 minutes of the listed episode, and the guessed title differs from
    // the catalogue's only by the colon. Title and length therefore both support the match, which
    // is what makes it certain.
    const ScannedFile file = fileOf("Kitchen Table S37E16 Kitchen Table Date Night.mkv", 2700.0);
    const Guess guess = episodeGuess("Kitchen Table", 37, 16, "Kitchen Table Date Night");

    auto first = Matcher(nullptr, options).resolveSeason({file}, {guess});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].match);
    EXPECT_EQ(first[0].match->sourceID(), SourceID::appleTV);
    EXPECT_EQ(first[0].match->title, "Kitchen Table");
    EXPECT_EQ(first[0].match->episodeTitle, "Kitchen Table : Date Night");
    // A match from an external source carries that source's details in manual. That alone must not
    // make byHand() true, since the walk found this match itself.
    ASSERT_TRUE(first[0].match->manual);
    EXPECT_EQ(first[0].match->manual->wide, std::vector<std::string>{"https://x/w.jpg"});
    EXPECT_TRUE(first[0].verdict.isCertain());
    EXPECT_FALSE(first[0].match->byHand());

    // The externals are still configured but no longer in the order, and TMDB has no client, so no
    // source is left that could give a match.
    options.order = std::vector<SourceID>{SourceID::tmdb};
    auto second = Matcher(nullptr, options).resolveSeason({file}, {guess});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FALSE(second[0].match);
    EXPECT_FALSE(second[0].verdict.isCertain());

    options.externals = {{SourceID::appleTV, knowing(SourceID::appleTV, false)},
                         {SourceID::itunes, knowing(SourceID::itunes, true)}};
    // Apple TV now knows no show and TMDB has no client. Neither may end the walk, so iTunes at
    // the end of the order still gets its turn.
    options.order = std::vector<SourceID>{SourceID::appleTV, SourceID::tmdb, SourceID::itunes};
    auto third = Matcher(nullptr, options).resolveSeason({file}, {guess});
    ASSERT_TRUE(third[0].match);
    EXPECT_EQ(third[0].match->sourceID(), SourceID::itunes);
}

// With an empty order nothing is asked, yet each file still gets a result that says why, and so
// does a film.
TEST(SourceWalkTest, EmptySourceList) {
    Matcher::Options options;
    options.order = std::vector<SourceID>{};
    const Matcher matcher(nullptr, options);
    auto season = matcher.resolveSeason({fileOf("a.mkv"), fileOf("b.mkv")},
                                        {episodeGuess("Show", 1, 1), episodeGuess("Show", 1, 2)});
    ASSERT_EQ(season.size(), 2u);
    for (const auto& r : season) EXPECT_EQ(r.verdict.reasons(), Reasons{"No source is switched on"});
    Guess film{MediaKind::movie, "Film", 2000};
    EXPECT_EQ(matcher.resolveMovie(fileOf("f.mkv"), film).verdict.reasons(), Reasons{"No source is switched on"});
}

// When no source has a match, one reason has to stand for the whole walk. TMDB's wins wherever it
// is in the order; if the order leaves TMDB out, the first source's reason is given.
TEST(SourceWalkTest, TMDBReasonsWin) {
    auto tmdb = std::make_shared<FakeTMDB>();
    tmdb->failing = {"tv? Show", "movie? Film"};
    const ScannedFile file = fileOf("a.mkv");
    const Guess episode = episodeGuess("Show", 1, 1);
    const Guess film{MediaKind::movie, "Film", std::nullopt};
    const Reasons unreachable{"Couldn't reach the database"};

    Matcher::Options options;
    options.externals = {{SourceID::appleTV, knowing(SourceID::appleTV, false)},
                         {SourceID::itunes, knowing(SourceID::itunes, false)}};
    // TMDB is last in one round and first in the other. The same outcome in both shows that the
    // choice doesn't depend on which source was asked first or last.
    for (auto order : {std::vector<SourceID>{SourceID::appleTV, SourceID::tmdb},
                       std::vector<SourceID>{SourceID::tmdb, SourceID::appleTV}}) {
        options.order = order;
        const Matcher matcher(tmdb, options);
        EXPECT_EQ(matcher.resolveSeason({file}, {episode})[0].verdict.reasons(), unreachable);
        EXPECT_EQ(matcher.resolveMovie(file, film).verdict.reasons(), unreachable);
    }

    options.order = std::vector<SourceID>{SourceID::appleTV, SourceID::itunes};
    // The failing TMDB client is still passed in, but the order doesn't name it, so its failure
    // can't be the reason. Of the two sources that were asked, Apple TV comes first and its reason
    // is kept over that of iTunes.
    const Matcher appleFirst(tmdb, options);
    EXPECT_EQ(appleFirst.resolveSeason({file}, {episode})[0].verdict.reasons(),
              Reasons{"No show called “Show” on Apple TV"});
    EXPECT_EQ(appleFirst.resolveMovie(file, film).verdict.reasons(), Reasons{"No film called “Film” on Apple TV"});

    options.order = std::vector<SourceID>{SourceID::appleTV, SourceID::tmdb};
    // A missing key is a TMDB reason too, and it replaces the one from Apple TV, although Apple TV
    // was asked first and did answer.
    const Matcher keyless(nullptr, options);
    EXPECT_EQ(keyless.resolveSeason({file}, {episode})[0].verdict.reasons(),
              Reasons{"Not checked against the database (no TMDB key)"});
}

TEST(SourceWalkTest, LaterSourcesSeeOnlyUnmatchedFiles) {
    auto apple = std::make_shared<FakeExternal>(SourceID::appleTV);
    apple->shows = {showOf(SourceID::appleTV, "a", "Show")};
    // The catalogues hold alternate episodes, 1 and 3 here against 2 and 4 in iTunes, so the
    // second source gets a list with gaps. If its results were put back by their place in that
    // shorter list, the one for file 2 would land on file 1.
    apple->episodeLists[{"a", 1}] = {episodeOf(1, 1, "One", std::nullopt), episodeOf(1, 3, "Three", std::nullopt)};
    auto itunes = std::make_shared<FakeExternal>(SourceID::itunes);
    itunes->shows = {showOf(SourceID::itunes, "i", "Show")};
    itunes->episodeLists[{"i", 1}] = {episodeOf(1, 2, "Two", std::nullopt), episodeOf(1, 4, "Four", std::nullopt)};

    Matcher::Options options;
    options.externals = {{SourceID::appleTV, apple}, {SourceID::itunes, itunes}};
    options.order = std::vector<SourceID>{SourceID::appleTV, SourceID::itunes, SourceID::appleTV};
    const Matcher matcher(nullptr, options);
    std::vector<ScannedFile> files{fileOf("1.mkv"), fileOf("2.mkv"), fileOf("3.mkv"), fileOf("4.mkv")};
    std::vector<Guess> guesses{episodeGuess("Show", 1, 1), episodeGuess("Show", 1, 2), episodeGuess("Show", 1, 3),
                               episodeGuess("Show", 1, 4)};
    auto results = matcher.resolveSeason(files, guesses);
    ASSERT_EQ(results.size(), 4u);
    // Indexed by file, so the sources alternate here even though Apple TV's two matches were both
    // made before iTunes was asked.
    const SourceID expected[] = {SourceID::appleTV, SourceID::itunes, SourceID::appleTV, SourceID::itunes};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i].file.url, files[i].url);
        ASSERT_TRUE(results[i].match) << i;
        EXPECT_EQ(results[i].match->sourceID(), expected[i]);
        EXPECT_EQ(results[i].match->episode, static_cast<int64_t>(i + 1));
    }
    // Everything matched after two sources: the repeated Apple TV entry is not asked again.
    EXPECT_EQ(std::count(apple->log.begin(), apple->log.end(), "shows? Show"), 1);
    // iTunes saw files 2 and 4 only; neither claims the other's episode.
    EXPECT_EQ(results[1].verdict.reasons(), Reasons{"Only the file number to go on"});

    // A film matched by the first source asks no other.
    apple->films = {};
    itunes->films = {ExtMovie{SourceID::itunes, "m", "Film", 2000}};
    options.order = std::vector<SourceID>{SourceID::itunes, SourceID::appleTV};
    auto film = Matcher(nullptr, options).resolveMovie(fileOf("f.mkv"), Guess{MediaKind::movie, "Film", 2000});
    EXPECT_TRUE(film.match);
    // The log still holds the show search from above, so the check counts film searches only
    // instead of expecting an empty log.
    EXPECT_EQ(std::count(apple->log.begin(), apple->log.end(), "films? Film"), 0);
}

}  // namespace
}  // namespace corvel
