/*
 * Checks how DetailsLoader turns a Match into a FileDraft: which source wins for each field, how
 * lists are ordered and capped, and what is left when a lookup fails. The DetailsLoaderTest cases
 * set handlers on a MemoryTMDB, call the loader, then compare the draft and, where requests
 * matter, the recorded calls. Small builders supply base answers that a test alters before
 * loading, so handlers have to be in place before the load starts. The later tests send the real
 * TMDBClient to a local FakeServer, redirected through process settings that have to be removed
 * again afterwards. The last two follow the draft on into the atoms TagBuilder makes from it.
 */
#include "matching/details_loader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/details_text.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "sources/service_address.h"
#include "sources/tmdb_client.h"
#include "support/fake_server.h"
#include "support/test_support.h"
#include "tagging/tag_builder.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;
using Shape = ArtworkOption::Shape;
using Names = std::vector<std::string>;

// TMDB answered from memory: each lookup runs its handler, or fails like a missing entry.
class MemoryTMDB : public TMDBLookups {
public:
    // A handler left unset is how a test makes that lookup fail. The loader may run lookups on
    // several threads, so a handler is only replaced between loads, never during one.
    std::function<std::vector<TMDBSearchHit>(const std::string&, std::optional<int>)> onSearchMovie;
    std::function<std::vector<TMDBSearchHit>(const std::string&)> onSearchTV;
    std::function<TMDBMovieFull(int64_t)> onMovieFull;
    std::function<TMDBShowFull(int64_t)> onShowFull;
    std::function<TMDBEpisodeFull(int64_t, int64_t, int64_t)> onEpisodeFull;
    std::function<std::vector<TMDBImage>(int64_t, int64_t)> onSeasonPosters;

    // Returns a copy taken under the lock, so a test can walk the list without holding up or
    // racing with a lookup that is still being recorded.
    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

    // Each handler-backed lookup is recorded before its handler runs, so one that throws still
    // shows up in calls(). A missing year is written as "-". The vector that run returns converts
    // to the ResultList the interface asks for.
    ResultList<TMDBSearchHit> searchMovie(const std::string& title, std::optional<int> year) override {
        note(fmt::format("searchMovie {} {}", title, year ? std::to_string(*year) : "-"));
        return run(onSearchMovie, title, year);
    }
    ResultList<TMDBSearchHit> searchTV(const std::string& name) override {
        note("searchTV " + name);
        return run(onSearchTV, name);
    }
    TMDBMovieFull movieFull(int64_t id) override {
        note(fmt::format("movieFull {}", id));
        return run(onMovieFull, id);
    }
    TMDBShowFull showFull(int64_t id) override {
        note(fmt::format("showFull {}", id));
        return run(onShowFull, id);
    }
    TMDBEpisodeFull episodeFull(int64_t show, int64_t season, int64_t episode) override {
        note(fmt::format("episodeFull {} {} {}", show, season, episode));
        return run(onEpisodeFull, show, season, episode);
    }
    std::vector<TMDBImage> seasonPosters(int64_t show, int64_t season) override {
        note(fmt::format("seasonPosters {} {}", show, season));
        return run(onSeasonPosters, show, season);
    }
    // These lookups have no handler and are not recorded: they fail like a missing entry and leave
    // no trace in calls().
    TMDBMovie movie(int64_t) override { throw TMDBError::http(404); }
    TMDBShow show(int64_t) override { throw TMDBError::http(404); }
    TMDBSeason season(int64_t, int64_t) override { throw TMDBError::http(404); }
    std::map<int64_t, TMDBSeason> seasons(int64_t, const std::vector<int64_t>&) override { throw TMDBError::http(404); }
    std::string imageData(const std::string&, const std::string&) override { throw TMDBError::http(404); }

private:
    // The return type comes from the std::function itself, so one helper serves handlers of every
    // signature. An empty std::function would throw bad_function_call, hence the test before the
    // call.
    template <typename F, typename... Args>
    static typename F::result_type run(const F& handler, Args... args) {
        if (!handler) throw TMDBError::http(404);
        return handler(args...);
    }
    // The lock covers only the append and is released before the handler runs. A handler that
    // blocks on purpose, as in the tests about request order, therefore doesn't stop other threads
    // from recording their calls.
    void note(std::string call) {
        std::lock_guard guard(mutex_);
        calls_.push_back(std::move(call));
    }
    // Mutable because calls() is const and still has to lock.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Crew members are told apart by job, cast members by order. An order left out stays an empty
// optional, which the loader must not confuse with order 0, the top of the billing.
TMDBPerson person(std::string name, std::optional<std::string> job = {}, std::optional<int64_t> order = {}) {
    return {std::move(name), std::move(job), order};
}

// A vote left out stays empty instead of becoming 0, so tests can check how images without a vote
// are ranked.
TMDBImage image(std::string path, std::optional<std::string> language = {}, std::optional<double> vote = {}) {
    return {std::move(path), std::move(language), vote, {}, {}};
}

// Keeps order and repeats, so one comparison of paths checks ranking, capping and the removal of
// duplicates together.
std::vector<std::string> paths(const std::vector<ArtworkOption>& options) {
    std::vector<std::string> out;
    for (const auto& option : options) out.push_back(option.path);
    return out;
}

class DetailsLoaderTest : public ::testing::Test {
protected:
    // The LANG value makes German the user's language. The expected order in
    // OptionsPreferTheUsersLanguageThenVotes rests on it: without it the "de" images would have no
    // claim to come first.
    void SetUp() override { ProcessEnv::setForTests({"test"}, {{"LANG", "de_DE.UTF-8"}}); }
    void TearDown() override { ProcessEnv::reset(); }

    // GoogleTest builds a new fixture object for each test, so handlers and recorded calls start
    // out empty every time.
    MemoryTMDB tmdb;
    ScannedFile file;
};

// The title differs from the one film() answers with, so a test can see whether a value came from
// the match or from the database. The same holds for "Match Show" here and "Answer Show" in
// showAnswer.
Match filmMatch(int64_t id = 603) {
    Match match;
    match.tmdbID = id;
    match.kind = MediaKind::movie;
    match.title = "The Film";
    return match;
}

Match episodeMatch(int64_t show = 1400, int64_t season = 3, int64_t episode = 7) {
    Match match;
    match.tmdbID = show;
    match.kind = MediaKind::tv;
    match.title = "Match Show";
    match.season = season;
    match.episode = episode;
    return match;
}

TMDBMovieFull film() {
    TMDBMovieFull answer;
    answer.id = 603;
    answer.title = "Answer Title";
    // 351 characters with a single full stop at position 151. The long description keeps all of
    // it, while the short one is expected to end at that full stop.
    answer.overview = std::string(150, 'a') + "." + std::string(200, 'b');
    answer.release_date = "1999-03-31";
    // Two genres, of which the draft is expected to take only the first.
    answer.genres = std::vector<TMDBGenre>{{"Action"}, {"Science Fiction"}};
    // The US rating sits behind a GB entry and behind a US entry with an empty certificate.
    // Expecting "R" therefore checks that both are passed over: taking the first country would
    // give "15", taking the first US entry would give nothing.
    answer.release_dates = TMDBMovieFull::Releases{{{"GB", {{"15", {}}}}, {"US", {{"", {}}, {"R", 3}}}}};
    return answer;
}

TEST_F(DetailsLoaderTest, FilmDraftFromTMDB) {
    TMDBMovieFull answer = film();
    std::vector<TMDBPerson> cast;
    // Orders 19 down to 0, two members without an order among them, and a name twice.
    for (int order = 19; order >= 0; --order) {
        cast.push_back(person(fmt::format("Actor {}", order), {}, order));
        if (order == 10) cast.push_back(person("No Order A"));
    }
    cast.push_back(person("No Order B"));
    // Order 19 is at index 0 and order 10 at index 9; "No Order A" takes index 10 and moves the
    // rest by one, so order 1 is at 20 - 1 = 19.
    cast[19].name = "Actor 3";  // the member of order 1 shares a name with order 3
    TMDBCredits credits;
    credits.cast = cast;
    // Covers the crew rules in one list: Screenplay, Story and Writer count as writing while Novel
    // does not, a person with two matching jobs is named once, and someone without a job is left
    // out. That leaves Dee as director, and Wes and Ann as writers.
    credits.crew = std::vector<TMDBPerson>{person("Dee", "Director"), person("Wes", "Screenplay"),
                                           person("Wes", "Story"),   person("Nora", "Novel"),
                                           person("Ann", "Writer"),  person("Dee", "Director"),
                                           person("Job Less")};
    answer.credits = credits;
    answer.poster_path = "/poster.jpg";
    tmdb.onMovieFull = [&](int64_t id) {
        EXPECT_EQ(id, 603);
        return answer;
    };

    const auto draft = DetailsLoader::load(filmMatch(), file, tmdb);
    ASSERT_TRUE(draft);
    const Details& d = draft->details;
    EXPECT_EQ(d.kind, MediaKind::movie);
    EXPECT_EQ(d.title, "Answer Title");
    EXPECT_EQ(d.longDescription, *answer.overview);
    EXPECT_EQ(d.description, std::string(150, 'a') + ".");
    // Fifteen entries are expected, the members of orders 0 to 14. "Actor 3" stands there twice,
    // for orders 1 and 3, because two cast members who share a name are both kept. The two without
    // an order rank behind order 19 and fall to the cap.
    Names expectedCast{"Actor 0", "Actor 3"};
    for (int order = 2; order <= 14; ++order) expectedCast.push_back(fmt::format("Actor {}", order));
    EXPECT_EQ(d.cast, expectedCast);
    EXPECT_EQ(d.directors, Names{"Dee"});
    EXPECT_EQ(d.writers, (Names{"Wes", "Ann"}));
    EXPECT_EQ(d.genre, "Action");
    EXPECT_EQ(d.rating, "R");
    EXPECT_EQ(d.releaseDate, "1999-03-31");
    EXPECT_TRUE(d.show.empty());
    EXPECT_FALSE(d.season || d.episode || d.episodeEnd);
    EXPECT_EQ(draft->original, d);
    // No images and no backdrop: no wide option; a poster path without posters: exactly that one.
    EXPECT_TRUE(draft->wide.empty());
    EXPECT_FALSE(draft->chosenWide);
    ASSERT_EQ(draft->tall.size(), 1u);
    EXPECT_EQ(draft->tall[0], (ArtworkOption{Shape::tall, "/poster.jpg", std::nullopt, false}));
    EXPECT_EQ(draft->chosenTall, draft->tall[0]);
    EXPECT_FALSE(draft->seasonKey);
    EXPECT_FALSE(draft->styleOverride);
}

TEST_F(DetailsLoaderTest, BillingOrderPutsMembersWithoutOrderAmongThoseOf99) {
    std::vector<TMDBPerson> people{person("none1"), person("o100", {}, 100), person("o99", {}, 99),
                                   person("o5", {}, 5), person("none2"), person("o98", {}, 98)};
    // Sorts in place, with a missing order counting as 99. Members that tie keep the order they
    // came in, so none1, o99 and none2 stay as listed between o98 and o100. An unstable sort could
    // shuffle those three.
    DetailsLoader::billingOrder(people);
    Names names;
    for (const auto& p : people) names.push_back(p.name);
    EXPECT_EQ(names, (Names{"o5", "o98", "none1", "o99", "none2", "o100"}));
}

TEST_F(DetailsLoaderTest, OptionsPreferTheUsersLanguageThenVotes) {
    std::vector<TMDBImage> images;
    // English votes fall from 9.0 to 8.1, while the unlabelled images and "xx" get 10.0 and 10.5
    // and the German ones at most 1.0. The less a group is preferred, the higher its votes, so
    // ranking by vote alone would give nearly the reverse of what is expected.
    for (int i = 0; i < 10; ++i) images.push_back(image(fmt::format("/en{}", i), "en", 9.0 - i * 0.1));
    for (int i = 0; i < 10; ++i) images.push_back(image(fmt::format("/none{}", i), std::nullopt, 10.0));
    images.push_back(image("/xx", "xx", 10.5));
    for (int i = 0; i < 9; ++i) images.push_back(image(fmt::format("/de{}", i), "de", i == 4 ? std::nullopt : std::optional<double>(1.0)));
    ASSERT_EQ(images.size(), 30u);

    // All 30 images are candidates and 12 are kept: the nine German ones and the first three
    // English ones. The fallback path must not appear, since it is only for an answer without
    // images.
    const auto result = DetailsLoader::options(Shape::wide, images, "/fallback");
    ASSERT_EQ(result.size(), 12u);
    // German first (vote 1.0 in answer order, the one without a vote counting as 0 last), then
    // English by vote; the unlabelled and "xx" ones would come after.
    EXPECT_EQ(paths(result), (Names{"/de0", "/de1", "/de2", "/de3", "/de5", "/de6", "/de7", "/de8", "/de4", "/en0",
                                    "/en1", "/en2"}));
    EXPECT_EQ(result[0].language, "de");
    EXPECT_FALSE(result[0].isStill);

    // Without the user's language and English, "xx" stands with the unlabelled ones by vote.
    const std::vector<TMDBImage> loose{image("/none", std::nullopt, 10.0), image("/xx", "xx", 10.5),
                                       image("/fr", "fr", 0.5)};
    // French leads with a vote of just 0.5, so any real language label outranks both "xx" and no
    // label. Those two form one group, sorted by vote: 10.5 before 10.0.
    EXPECT_EQ(paths(DetailsLoader::options(Shape::tall, loose, std::nullopt)), (Names{"/fr", "/xx", "/none"}));
    // A missing image list yields the fallback path as the one option. With an empty list and no
    // fallback the result is simply empty.
    EXPECT_EQ(paths(DetailsLoader::options(Shape::tall, std::nullopt, "/fb")), Names{"/fb"});
    EXPECT_TRUE(DetailsLoader::options(Shape::tall, std::vector<TMDBImage>{}, std::nullopt).empty());
}

TEST_F(DetailsLoaderTest, CombinedTitles) {
    // The two names mark their part differently, one after a comma and one in brackets. Both marks
    // have to come off before the names are compared and the shared one is written once.
    EXPECT_EQ(DetailsLoader::combinedTitle("Harbour Lights, Part 1", "Harbour Lights (Part 2)"),
              "Harbour Lights (Parts 1 & 2)");
    // The names differ in case only and still count as the same title; the spelling of the first
    // is the one kept.
    EXPECT_EQ(DetailsLoader::combinedTitle("The Return (1)", "the return (2)"), "The Return (Parts 1 & 2)");
    // Without a shared name both titles are kept, joined by a slash in episode order.
    EXPECT_EQ(DetailsLoader::combinedTitle("Pilot", "Second Day"), "Pilot / Second Day");
}

// The base answer for an episode, with traps built in: values that must lose are named so that
// they stand out in a failed comparison. The episode number stays 7 even when a handler returns
// this for episode 8.
TMDBEpisodeFull episodeAnswer(std::string name) {
    TMDBEpisodeFull episode;
    episode.episode_number = 7;
    episode.name = std::move(name);
    // Present but empty, so a loader that only tests whether the optional is set would miss the
    // fall back to the show's overview.
    episode.overview = "";
    episode.air_date = "2020-05-01";
    episode.still_path = "/still-fallback.jpg";
    TMDBCredits credits;
    // Listed against their billing order, so the expected "Regular A", "Regular B" shows that the
    // cast is sorted before it is used.
    credits.cast = std::vector<TMDBPerson>{person("Regular B", {}, 1), person("Regular A", {}, 0)};
    // The crew and guests inside the credits differ from those set directly on the episode below.
    // The drafts are expected to use the latter, so "Credits Crew" or "Credits Guest" in a result
    // means the wrong list was read.
    credits.crew = std::vector<TMDBPerson>{person("Credits Crew", "Director")};
    credits.guest_stars = std::vector<TMDBPerson>{person("Credits Guest")};
    episode.credits = credits;
    // "Tele" has two writing jobs with "Scr" between them; the writers come out as Tele, Scr, with
    // the repeat dropped and the first position kept.
    episode.crew = std::vector<TMDBPerson>{person("Dir", "Director"), person("Tele", "Teleplay"),
                                           person("Scr", "Screenplay"), person("Tele", "Story")};
    // A guest who is already among the regulars is not named again, so the full cast is Regular A,
    // Regular B, Guest.
    episode.guest_stars = std::vector<TMDBPerson>{person("Guest"), person("Regular A")};
    TMDBImages images;
    // "/shared.jpg" is also one of the show's backdrops, which lets tests check that a picture
    // found in both lists is offered once.
    images.stills = std::vector<TMDBImage>{image("/s1.jpg"), image("/shared.jpg")};
    episode.images = images;
    return episode;
}

// The show's half of an episode draft: name, genre, rating, backdrops and posters, plus the
// overview that stands in when the episode has none. The poster fallback path must not turn up, as
// there is a proper poster list.
TMDBShowFull showAnswer() {
    TMDBShowFull show;
    show.id = 1400;
    show.name = "Answer Show";
    show.overview = "The show's overview.";
    show.genres = std::vector<TMDBGenre>{{"Drama"}};
    show.content_ratings = TMDBShowFull::Ratings{{{"US", "TV-14"}}};
    show.poster_path = "/show-poster-fallback.jpg";
    TMDBImages images;
    images.backdrops = std::vector<TMDBImage>{image("/b1.jpg"), image("/shared.jpg"), image("/b2.jpg")};
    images.posters = std::vector<TMDBImage>{image("/p1.jpg")};
    show.images = images;
    return show;
}

TEST_F(DetailsLoaderTest, EpisodeDraftFromTMDB) {
    tmdb.onEpisodeFull = [](int64_t, int64_t, int64_t) { return episodeAnswer("Episode Name"); };
    tmdb.onShowFull = [](int64_t) { return showAnswer(); };
    tmdb.onSeasonPosters = [](int64_t, int64_t) { return std::vector<TMDBImage>{image("/season.jpg")}; };
    Match match = episodeMatch();

    auto draft = DetailsLoader::load(match, file, tmdb);
    ASSERT_TRUE(draft);
    const Details& d = draft->details;
    EXPECT_EQ(d.kind, MediaKind::tv);
    EXPECT_EQ(d.title, "Episode Name");
    EXPECT_EQ(d.longDescription, "The show's overview.");  // the episode's own is empty
    EXPECT_EQ(d.cast, (Names{"Regular A", "Regular B", "Guest"}));
    EXPECT_EQ(d.directors, Names{"Dir"});
    EXPECT_EQ(d.writers, (Names{"Tele", "Scr"}));
    EXPECT_EQ(d.genre, "Drama");
    EXPECT_EQ(d.rating, "TV-14");
    EXPECT_EQ(d.releaseDate, "2020-05-01");
    EXPECT_EQ(d.show, "Answer Show");
    EXPECT_EQ(d.season, 3);
    EXPECT_EQ(d.episode, 7);
    EXPECT_FALSE(d.episodeEnd);
    EXPECT_EQ(draft->original, d);
    // The backdrop that is also a still comes once, as a still, after the other backdrops.
    EXPECT_EQ(paths(draft->wide), (Names{"/b1.jpg", "/b2.jpg", "/s1.jpg", "/shared.jpg"}));
    EXPECT_FALSE(draft->wide[1].isStill);
    EXPECT_TRUE(draft->wide[2].isStill);
    EXPECT_TRUE(draft->wide[3].isStill);
    // The first option of each ranked list is chosen at the start, so the ranking also decides the
    // default picture.
    EXPECT_EQ(draft->chosenWide, draft->wide[0]);
    // The season's own posters come before those of the show.
    EXPECT_EQ(paths(draft->tall), (Names{"/season.jpg", "/p1.jpg"}));
    // The key joins the show's id and the season number, so episodes of one season share it
    // whatever their episode number.
    EXPECT_EQ(draft->seasonKey, "1400-S3");

    // The match's episode title wins for a single episode, an empty one included.
    match.episodeTitle = "";
    EXPECT_EQ(DetailsLoader::load(match, file, tmdb)->details.title, "");
}

TEST_F(DetailsLoaderTest, EpisodeWithAFailedShowLookup) {
    // The episode gets its own overview here because no show handler is set: the show lookup fails
    // and there is no show text to borrow.
    tmdb.onEpisodeFull = [](int64_t, int64_t, int64_t) {
        auto episode = episodeAnswer("Episode Name");
        episode.overview = "Own overview.";
        return episode;
    };
    tmdb.onSeasonPosters = [](int64_t, int64_t) { return std::vector<TMDBImage>{image("/season.jpg")}; };
    const auto draft = DetailsLoader::load(episodeMatch(), file, tmdb);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->details.show, "Match Show");
    EXPECT_EQ(draft->details.genre, "");
    EXPECT_EQ(draft->details.rating, "");
    EXPECT_EQ(draft->details.longDescription, "Own overview.");
    // With no backdrops to merge, only the stills remain, in answer order. Losing the show costs
    // its pictures, genre and rating but not the draft.
    EXPECT_EQ(paths(draft->wide), (Names{"/s1.jpg", "/shared.jpg"}));
    EXPECT_EQ(paths(draft->tall), Names{"/season.jpg"});
    EXPECT_EQ(draft->chosenWide->path, "/s1.jpg");
    // The job that writes the draft says what it lacks: TMDB said it has no such show.
    EXPECT_EQ(draft->notes,
              Names{"The show's genre, rating and pictures couldn't be loaded: the database has no such entry"});

    // A show that answers leaves nothing to say; one too busy to answer is said so.
    tmdb.onShowFull = [](int64_t) { return showAnswer(); };
    EXPECT_TRUE(DetailsLoader::load(episodeMatch(), file, tmdb)->notes.empty());
    // Replacing the handler between loads is enough, as each load asks for the show anew. A 503
    // must be worded differently from the 404 above: the entry may well exist, the database just
    // didn't answer.
    tmdb.onShowFull = [](int64_t) -> TMDBShowFull { throw TMDBError::http(503); };
    EXPECT_EQ(DetailsLoader::load(episodeMatch(), file, tmdb)->notes,
              Names{"The show's genre, rating and pictures couldn't be loaded: the database was too busy to answer"});
}

TEST_F(DetailsLoaderTest, DoubleEpisodes) {
    // The show's answer is held until the second episode is asked for: a loader that asks before
    // the show has answered is caught as soon as it asks; a loader that waits, as it must, lets the
    // bound pass.
    std::mutex mutex;
    std::condition_variable changed;
    bool showAnswered = false;
    bool secondAsked = false;
    // Written by the handler for episode 8 under the mutex, and holds whether the show had
    // answered by the time that episode was requested.
    bool secondAfterShow = false;
    tmdb.onShowFull = [&](int64_t) {
        std::unique_lock lock(mutex);
        // The wait lets go of the mutex, so the handler for episode 8 can get in and set
        // secondAsked. With a loader that waits, nobody sets it and the handler goes on after one
        // second; this test therefore takes at least that long.
        changed.wait_for(lock, 1s, [&] { return secondAsked; });
        showAnswered = true;
        return showAnswer();
    };
    tmdb.onEpisodeFull = [&](int64_t, int64_t, int64_t number) {
        // Reads showAnswered in the same locked section that sets secondAsked. The show's handler
        // can't wake and set its flag in between, so an early request is reliably seen as early.
        if (number == 8) {
            std::lock_guard lock(mutex);
            secondAsked = true;
            secondAfterShow = showAnswered;
            changed.notify_all();
            return episodeAnswer("Harbour Lights (Part 2)");
        }
        return episodeAnswer("Harbour Lights, Part 1");
    };
    Match match = episodeMatch();
    // Makes the match cover episodes 7 and 8. The title set below must lose to the combined one as
    // long as both episodes load.
    match.episodeEnd = 8;
    match.episodeTitle = "Ignored";
    auto draft = DetailsLoader::load(match, file, tmdb);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->details.title, "Harbour Lights (Parts 1 & 2)");
    EXPECT_EQ(draft->details.episodeEnd, 8);
    EXPECT_EQ(draft->details.episode, 7);
    // The second request follows the show's answer.
    EXPECT_TRUE(secondAfterShow);

    // A failed second episode gives a single episode's draft.
    tmdb.onEpisodeFull = [](int64_t, int64_t, int64_t number) {
        // Only the second episode fails. The show's handler from above is still in place but
        // returns at once, because secondAsked has stayed true since the first load.
        if (number == 8) throw TMDBError::http(404);
        return episodeAnswer("Harbour Lights, Part 1");
    };
    draft = DetailsLoader::load(match, file, tmdb);
    ASSERT_TRUE(draft);
    // As a single episode again, the draft follows the rule for single episodes: the match's own
    // title wins over the database's, and no end number is left.
    EXPECT_EQ(draft->details.title, "Ignored");
    EXPECT_FALSE(draft->details.episodeEnd);
}

TEST_F(DetailsLoaderTest, NoDraftWithoutTheEpisodeAndNoRequestOutlivesTheLoad) {
    // A request that has started is waited for; one that had not started yet is never sent. A started
    // request is still running when the episode fails, and ends once the load has returned or a
    // while after the failure, so a load that returns without it leaves it running.
    std::mutex mutex;
    std::condition_variable changed;
    bool episodeFailed = false;
    bool loadReturned = false;
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
    // The body shared by the show and poster handlers. The first wait holds the request open until
    // the episode has failed, with 60 seconds as a bound against hanging. The second keeps it
    // running up to 300 ms longer, long enough for the check right after the load to catch a
    // request left behind.
    auto slow = [&] {
        ++running;
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, 60s, [&] { return episodeFailed; });
            changed.wait_for(lock, 300ms, [&] { return loadReturned; });
        }
        // Counted down only after both waits, so running is above zero for as long as a request is
        // held open.
        --running;
        ++finished;
    };
    tmdb.onEpisodeFull = [&](int64_t, int64_t, int64_t) -> TMDBEpisodeFull {
        {
            std::lock_guard lock(mutex);
            // Set under the mutex and before the notification, so a handler between testing the
            // flag and going to sleep can't miss it.
            episodeFailed = true;
        }
        changed.notify_all();
        throw TMDBError::http(404);
    };
    tmdb.onShowFull = [&](int64_t) {
        slow();
        return showAnswer();
    };
    tmdb.onSeasonPosters = [&](int64_t, int64_t) {
        slow();
        return std::vector<TMDBImage>{};
    };
    EXPECT_FALSE(DetailsLoader::load(episodeMatch(), file, tmdb));
    // Has to come directly after the load. A request that was not waited for would still be inside
    // its 300 ms and leave this above zero.
    EXPECT_EQ(running, 0);
    {
        std::lock_guard lock(mutex);
        // Ends the second wait early for any request still held, and for later calls of slow in
        // this test.
        loadReturned = true;
    }
    changed.notify_all();
    const auto calls = tmdb.calls();
    // How many of the two side requests start depends on timing, so the test doesn't fix a number.
    // It counts those that were recorded, from none to two, and requires just as many to have
    // finished.
    const auto started = std::count_if(calls.begin(), calls.end(),
                                       [](const auto& call) { return !call.starts_with("episodeFull"); });
    EXPECT_EQ(finished, started);

    Match noEpisode = episodeMatch();
    // Without an episode number there is nothing to ask the database for, so there is no draft.
    noEpisode.episode.reset();
    EXPECT_FALSE(DetailsLoader::load(noEpisode, file, tmdb));
    // Makes the film's lookup fail like a missing entry. A film has no second source to fall back
    // on, so this too gives no draft.
    tmdb.onMovieFull = nullptr;
    EXPECT_FALSE(DetailsLoader::load(filmMatch(), file, tmdb));
}

TEST_F(DetailsLoaderTest, ALoadWithoutADraftSaysWhy) {
    struct Case {
        std::string what;
        Match match;
        std::function<void()> failing;  // sets up the catalogue's failure
        std::string failure;
    };
    // The cases run in order on one MemoryTMDB, so a handler set by one stays for the next unless
    // replaced. Each pairs a kind of failure with the exact sentence expected: an unreadable
    // answer, a busy database or a match without its numbers.
    const Case cases[] = {
        {"a film answer that doesn't read", filmMatch(),
         [&] { tmdb.onMovieFull = [](int64_t) -> TMDBMovieFull { throw DecodingError("the answer is not JSON"); }; },
         "The database answered with something Corvel couldn't read, so its details couldn't be loaded"},
        {"a film asked too often", filmMatch(),
         [&] { tmdb.onMovieFull = [](int64_t) -> TMDBMovieFull { throw TMDBError::http(429); }; },
         "The database was too busy to answer, so its details couldn't be loaded"},
        {"an episode that doesn't read", episodeMatch(),
         [&] {
             tmdb.onEpisodeFull = [](int64_t, int64_t, int64_t) -> TMDBEpisodeFull { throw DecodingError("deep"); };
         },
         "The database answered with something Corvel couldn't read, so its details couldn't be loaded"},
        {"an episode without its number",
         [] {
             // The episode handler of the case before still throws a DecodingError. Getting the
             // sentence about the numbers instead shows that the missing number is what gets
             // reported.
             Match match = episodeMatch();
             match.episode.reset();
             return match;
         }(),
         [] {}, "The episode's numbers aren't known, so its details couldn't be loaded"},
    };
    for (const Case& c : cases) {
        // Adds the case's name to any failure message, as all cases share the same lines.
        SCOPED_TRACE(c.what);
        c.failing();
        const DetailsLoader::Loaded loaded = DetailsLoader::loadOrSayWhy(c.match, file, tmdb);
        EXPECT_FALSE(loaded.draft);
        EXPECT_EQ(loaded.failure, c.failure);
    }
    tmdb.onMovieFull = [](int64_t) { return film(); };
    const DetailsLoader::Loaded loaded = DetailsLoader::loadOrSayWhy(filmMatch(), file, tmdb);
    EXPECT_TRUE(loaded.draft);
    // A load that gives a draft leaves the failure text empty, so one of the two tells the
    // outcome.
    EXPECT_EQ(loaded.failure, "");
}

TEST_F(DetailsLoaderTest, FilmWithHandTypedDetailsIsLoadedFromTMDB) {
    tmdb.onMovieFull = [](int64_t) { return film(); };
    Match match = filmMatch();
    // Typed by hand, so no source is set, unlike the details from picked(). With a real film id
    // the database's answer is used and "Typed" must not reach the title.
    match.manual = ManualDetails{.title = "Typed"};
    const auto draft = DetailsLoader::load(match, file, tmdb);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->details.title, "Answer Title");
}

// Details as chosen from another catalogue, marked by their source. Cast, directors, writers,
// genre and rating are left blank on purpose: those are the fields fillBlanks may complete, and a
// test that wants no requests has to set all five.
ManualDetails picked(SourceID source) {
    ManualDetails manual;
    manual.title = "Picked Title";
    // 300 characters without a space or a full stop, so there is no natural place to shorten it.
    manual.description = std::string(300, 'd');
    manual.releaseDate = "2001-02-03";
    manual.source = source;
    manual.wide = {"https://a/1", "https://a/2", "https://a/3", "https://a/4", "https://a/5"};
    manual.tall = {"https://t/1"};
    return manual;
}

TEST_F(DetailsLoaderTest, PickedDetailsMakeADraftWithoutRequests) {
    Match match = episodeMatch(-77, 2, 5);
    match.manual = picked(SourceID::appleTV);
    // From here on the five fields that could be looked up are given, which is what keeps this
    // load free of requests.
    match.manual->cast = {"C"};
    match.manual->directors = {"D"};
    match.manual->writers = {"W"};
    match.manual->genre = "G";
    match.manual->rating = "TV-G";
    const auto draft = DetailsLoader::load(match, file, tmdb);
    ASSERT_TRUE(draft);
    EXPECT_TRUE(tmdb.calls().empty());
    EXPECT_EQ(draft->details.title, "Picked Title");
    EXPECT_EQ(draft->details.longDescription, std::string(300, 'd'));
    // 254 characters and the ellipsis make 255. With no sentence end to stop at, the text is cut
    // hard, unlike the film's overview, which ends at its full stop.
    EXPECT_EQ(draft->details.description, std::string(254, 'd') + "\u2026");
    EXPECT_EQ(draft->details.show, "Match Show");
    EXPECT_EQ(draft->details.season, 2);
    EXPECT_EQ(draft->details.episode, 5);
    EXPECT_EQ(paths(draft->wide), match.manual->wide);
    EXPECT_EQ(draft->chosenWide->path, "https://a/1");
    EXPECT_FALSE(draft->wide[0].language);
    EXPECT_EQ(paths(draft->tall), match.manual->tall);
    // The minus sign of the id is kept, so a picked show's key can't coincide with that of a
    // database show.
    EXPECT_EQ(draft->seasonKey, "-77-S2");
    EXPECT_EQ(draft->original, draft->details);

    // An episode whose match has no episode number stays as made.
    Match noNumber = episodeMatch(-77, 2, 5);
    // Genre and the credits are blank here and would be looked up, but without an episode number
    // no request can be made. The draft has to equal the one loadExternal builds by itself.
    noNumber.episode.reset();
    noNumber.manual = picked(SourceID::itunes);
    const auto bare = DetailsLoader::load(noNumber, file, tmdb);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(tmdb.calls().empty());
    EXPECT_EQ(*bare, DetailsLoader::loadExternal(noNumber, *noNumber.manual));
}

// Sets only the title, the field film hits use. A test of show hits that needs the name instead
// has to move it itself.
TMDBSearchHit hit(int64_t id, std::string title, std::optional<std::string> date) {
    TMDBSearchHit h;
    h.id = id;
    h.title = std::move(title);
    h.release_date = std::move(date);
    return h;
}

TEST_F(DetailsLoaderTest, FillBlanksOfAFilm) {
    Match match = filmMatch(-5);
    match.title = "Heat";
    match.year = 1995;
    match.manual = picked(SourceID::itunes);
    match.manual->genre = "Own Genre";
    // Two films of the same title, with the wrong one first. Only the year tells them apart: 1992
    // is three years off 1995, so the film with id 2 must be asked for, which the handler below
    // checks.
    tmdb.onSearchMovie = [](const std::string&, std::optional<int>) {
        return std::vector<TMDBSearchHit>{hit(1, "Heat", "1992-01-01"), hit(2, "Heat", "1995-12-15")};
    };
    tmdb.onMovieFull = [](int64_t id) {
        EXPECT_EQ(id, 2);
        TMDBMovieFull answer = film();
        TMDBCredits credits;
        credits.cast = std::vector<TMDBPerson>{person("Al", {}, 0)};
        credits.crew = std::vector<TMDBPerson>{person("Mi", "Director"), person("Mi", "Writer")};
        answer.credits = credits;
        return answer;
    };
    const auto draft = DetailsLoader::load(match, file, tmdb);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->details.cast, Names{"Al"});
    EXPECT_EQ(draft->details.directors, Names{"Mi"});
    EXPECT_EQ(draft->details.writers, Names{"Mi"});
    // Blanks are filled one by one: the genre that was given stays, though the answer has
    // "Action", while the empty rating becomes "R".
    EXPECT_EQ(draft->details.genre, "Own Genre");
    EXPECT_EQ(draft->details.rating, "R");
    EXPECT_EQ(draft->details.title, "Picked Title");
    // What is filled in goes into original as well, so it doesn't count as a change to the draft.
    EXPECT_EQ(draft->details, draft->original);
    // The search carries the title and year of the match, and just one film is fetched in full.
    EXPECT_EQ(tmdb.calls(), (Names{"searchMovie Heat 1995", "movieFull 2"}));
}

TEST_F(DetailsLoaderTest, FillBlanksFilmYearTest) {
    struct Case {
        std::optional<int64_t> year;
        std::vector<TMDBSearchHit> hits;
        bool filled;
    };
    // The title has to match in each case, and a known year has to be met within one: 1996 passes
    // for 1995, 1997 does not. A hit without a date is refused when the year is known and accepted
    // when it isn't. The last case has the right year but another title.
    const Case cases[] = {
        {1995, {hit(1, "Heat", std::nullopt)}, false},
        {std::nullopt, {hit(1, "Heat", std::nullopt)}, true},
        {1995, {hit(1, "Heat", "1996-01-01")}, true},
        {1995, {hit(1, "Heat", "1997-01-01")}, false},
        {1995, {hit(1, "Heat Wave Returns", "1995-01-01")}, false},
    };
    for (const auto& c : cases) {
        // A stub of its own for each case, as its search handler refers to that case's hits.
        MemoryTMDB local;
        local.onSearchMovie = [&c](const std::string&, std::optional<int>) { return c.hits; };
        local.onMovieFull = [](int64_t) { return film(); };
        Match match = filmMatch(-5);
        match.title = "Heat";
        match.year = c.year;
        // Calls the two steps separately: loadExternal builds the draft from the picked details
        // alone, and fillBlanks then completes it from the stub.
        FileDraft draft = DetailsLoader::loadExternal(match, picked(SourceID::itunes));
        DetailsLoader::fillBlanks(draft, match, local);
        // picked() leaves the genre blank, so "Action" can only have come from film() and shows
        // whether a hit was accepted.
        EXPECT_EQ(draft.details.genre == "Action", c.filled);
        EXPECT_EQ(draft.details, draft.original);
    }
}

TEST_F(DetailsLoaderTest, FillBlanksOfAnEpisode) {
    Match match = episodeMatch(-9, 1, 2);
    match.title = "The Office";
    match.manual = picked(SourceID::appleTV);
    // Shares nothing with the name the database gives the episode, so the release date below is
    // the only way to recognise it.
    match.manual->title = "Nothing In Common";
    match.manual->releaseDate = "2005-03-29";
    tmdb.onSearchTV = [](const std::string&) {
        std::vector<TMDBSearchHit> hits{hit(10, "Office", {}), hit(11, "The Office (UK)", {}), hit(12, "Office", {}),
                                        hit(13, "Office", {})};
        hits[1].title.reset();
        // Moves this hit's title into its name. That the loader goes on to ask for show 11 proves
        // two things: the name is read when there is no title, and "Office!" counts as "The
        // Office", so the article and the punctuation don't matter.
        hits[1].name = "Office!";
        return hits;
    };
    tmdb.onEpisodeFull = [](int64_t show, int64_t, int64_t) {
        if (show == 10) throw TMDBError::http(404);
        TMDBEpisodeFull episode = episodeAnswer("Diversity Day");
        // Show 11's episode is one day off and is refused: unlike a film's year, an episode's date
        // has to match exactly.
        episode.air_date = show == 11 ? "2005-03-30" : "2005-03-29";
        return episode;
    };
    // The show fails only after its episode has been accepted, so the genre stays blank while the
    // cast and crew from the episode are kept.
    tmdb.onShowFull = [](int64_t) -> TMDBShowFull { throw TMDBError::http(500); };
    const auto draft = DetailsLoader::load(match, file, tmdb);
    ASSERT_TRUE(draft);
    // Show 10 fails, 11's episode neither matches by name nor by date, 12's matches by date; 13,
    // the fourth hit, is never tried. The failed show keeps the credit fills.
    EXPECT_EQ(tmdb.calls(), (Names{"searchTV The Office", "episodeFull 10 1 2", "episodeFull 11 1 2",
                                   "episodeFull 12 1 2", "showFull 12"}));
    EXPECT_EQ(draft->details.cast, (Names{"Regular A", "Regular B", "Guest"}));
    EXPECT_EQ(draft->details.directors, Names{"Dir"});
    EXPECT_TRUE(draft->details.genre.empty());
    EXPECT_EQ(draft->details, draft->original);
}

TEST_F(DetailsLoaderTest, FillBlanksMakesNoRequestWhenNothingIsBlank) {
    Match match = filmMatch(-5);
    ManualDetails manual = picked(SourceID::itunes);
    manual.cast = {"C"};
    manual.directors = {"D"};
    manual.writers = {"W"};
    manual.genre = "G";
    manual.rating = "PG";
    match.manual = manual;
    EXPECT_TRUE(DetailsLoader::load(match, file, tmdb));
    // The real check: every handler is unset, and a lookup that failed quietly would still have
    // been recorded here.
    EXPECT_TRUE(tmdb.calls().empty());
}

TEST_F(DetailsLoaderTest, HandTypedEpisodes) {
    // Typed by hand, so no source is set. The genre and the wide picture are filled in only to
    // show that a typed episode's draft doesn't take them over.
    ManualDetails typed;
    typed.title = "Typed Title";
    typed.description = "Typed.";
    typed.releaseDate = "2010";
    typed.cast = {"T"};
    typed.genre = "Unused";
    typed.wide = {"https://unused"};

    // Neither zero nor a negative id stands for a show in the database, so both have to give a
    // draft without any request. The keys become "0-S4" and "-3-S4".
    for (int64_t id : {0, -3}) {
        Match match = episodeMatch(id, 4, 9);
        match.manual = typed;
        const auto draft = DetailsLoader::load(match, file, tmdb);
        ASSERT_TRUE(draft);
        EXPECT_TRUE(tmdb.calls().empty());
        EXPECT_EQ(draft->details.title, "Typed Title");
        EXPECT_EQ(draft->details.show, "Match Show");
        EXPECT_TRUE(draft->details.genre.empty());
        EXPECT_TRUE(draft->details.rating.empty());
        EXPECT_TRUE(draft->wide.empty());
        EXPECT_TRUE(draft->tall.empty());
        EXPECT_FALSE(draft->chosenWide);
        EXPECT_EQ(draft->seasonKey, fmt::format("{}-S4", id));
    }

    // With a real show id the same typed details are combined with the show's answer: its name,
    // genre, rating and pictures are used, while the typed title and cast are meant to stay.
    tmdb.onShowFull = [](int64_t) { return showAnswer(); };
    // Failing season posters cost only themselves; the show's own poster is still offered.
    tmdb.onSeasonPosters = [](int64_t, int64_t) -> std::vector<TMDBImage> { throw TMDBError::http(500); };
    Match match = episodeMatch(1400, 4, 9);
    match.manual = typed;
    const auto draft = DetailsLoader::load(match, file, tmdb);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->details.show, "Answer Show");
    EXPECT_EQ(draft->details.genre, "Drama");
    EXPECT_EQ(draft->details.rating, "TV-14");
    EXPECT_EQ(draft->details.cast, Names{"T"});
    EXPECT_EQ(draft->details.season, 4);
    // "/shared.jpg" keeps its place between the backdrops here. No episode stills take part, so
    // there is nothing to move it behind the others as in EpisodeDraftFromTMDB.
    EXPECT_EQ(paths(draft->wide), (Names{"/b1.jpg", "/shared.jpg", "/b2.jpg"}));
    EXPECT_EQ(paths(draft->tall), Names{"/p1.jpg"});
}

// The real client against a fake server that holds the episode's answer until the show and the
// season's posters have been asked for too: a loader that sends them one after another fails.
TEST(DetailsLoaderRequests, EpisodeShowAndPostersAreAskedAtOnce) {
    test::FakeServer server;
    test::TempDir dir;
    // Sends the real client to the local server. The path prefix has to agree with the one in the
    // routes registered below.
    Settings::set(ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
    Settings::set("tmdbCacheKeyless", true);
    server.on("/3/tv/1400/season/3/episode/7", [&server](const test::FakeRequest&) {
        // Polls until both other requests have arrived. If they are sent one after another, the
        // episode's answer waits for requests that are not coming, and after 60 seconds the reply
        // is a 504, so the test fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!server.requestsTo("/3/tv/1400").empty() && !server.requestsTo("/3/tv/1400/season/3/images").empty())
                return test::FakeReply::json(R"({"episode_number":7,"name":"Held Episode"})");
            std::this_thread::sleep_for(20ms);
        }
        return test::FakeReply::withStatus(504);
    });
    server.on("/3/tv/1400", test::FakeReply::json(R"({"id":1400,"name":"Served Show"})"));
    server.on("/3/tv/1400/season/3/images", test::FakeReply::json(R"({"posters":[{"file_path":"/sp.jpg"}]})"));

    // The cache goes into a new temporary folder, so no answer kept from an earlier run can stand
    // in for a request the server is waiting to see.
    auto tmdb = TMDBClient::make(std::string("token"), false, {.cacheFolder = dir.path() / "tmdb"});
    ASSERT_TRUE(tmdb);
    const auto draft = DetailsLoader::load(episodeMatch(), ScannedFile{}, *tmdb);
    // Removed before the draft is asserted, because a failed ASSERT leaves the test at once and
    // would skip the clean-up.
    Settings::remove(ServiceAddress::tmdbAPIKey);
    Settings::remove("tmdbCacheKeyless");
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->details.title, "Held Episode");
    EXPECT_EQ(draft->details.show, "Served Show");
    EXPECT_EQ(paths(draft->tall), Names{"/sp.jpg"});
}

// A film's draft through the real client from a fake TMDB whose film answer is `body`.
class DetailsFromTheDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        Settings::set(ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
        Settings::set("tmdbCacheKeyless", true);
    }
    // GoogleTest runs this even when a test body stopped at a failed ASSERT, so the settings don't
    // leak into later tests.
    void TearDown() override {
        Settings::remove(ServiceAddress::tmdbAPIKey);
        Settings::remove("tmdbCacheKeyless");
    }
    // The route is registered before the client is made and asked. Server and cache folder belong
    // to the fixture, so each test starts with an empty cache and its own answer.
    std::optional<FileDraft> filmDraft(const nlohmann::json& body) {
        server.on("/3/movie/603", test::FakeReply::json(body.dump()));
        auto tmdb = TMDBClient::make(std::string("token"), false, {.cacheFolder = dir.path() / "tmdb"});
        return DetailsLoader::load(filmMatch(), ScannedFile{}, *tmdb);
    }
    // Finds the first atom of the given name and returns its text. A freeform atom goes by the
    // name it carries inside, which is how "iTunMOVI" is found; others go by their own name. A
    // missing atom and one without text both give an empty string.
    static std::string itemText(const std::vector<IlstEditor::Atom>& atoms, std::string_view name) {
        for (const auto& atom : atoms)
            if (TagBuilder::freeformName(atom).value_or(atom.name) == name)
                return IlstEditor::textValue(atom).value_or("");
        return "";
    }

    test::FakeServer server;
    test::TempDir dir;
};

TEST_F(DetailsFromTheDatabase, EveryCrewListIsCappedAsTheCastIs) {
    nlohmann::json crew = nlohmann::json::array();
    for (int i = 0; i < 1997; ++i)
        crew.push_back({{"name", fmt::format("Screenwriter Number {}", i)}, {"job", "Writer"}});
    for (int i = 0; i < 40; ++i) crew.push_back({{"name", fmt::format("Director {}", i)}, {"job", "Director"}});
    // The JSON library turns a braced list of pairs that each start with a string into an object,
    // which is how the nested braces here become the film's answer.
    const auto draft = filmDraft({{"id", 603}, {"title", "Crowded"}, {"credits", {{"crew", crew}}}});
    ASSERT_TRUE(draft);
    // Asserted, not just expected, since back() on an empty list below would be undefined.
    ASSERT_EQ(draft->details.writers.size(), DetailsLoader::namesKept);
    // The names are numbered from 0, so the last one kept is namesKept - 1. This checks that the
    // first names are kept, in the order of the answer.
    EXPECT_EQ(draft->details.writers.back(), fmt::format("Screenwriter Number {}", DetailsLoader::namesKept - 1));
    EXPECT_EQ(draft->details.directors.size(), DetailsLoader::namesKept);

    const auto atoms = TagBuilder::atoms(draft->details, std::nullopt);
    // Each of these items joins names into one line. The limit is compared in graphemes, the
    // characters a reader sees, not in bytes.
    for (const char* item : {"\u00A9wrt", "\u00A9ART"})
        EXPECT_LE(Text::graphemeCount(itemText(atoms, item)), CatalogueText::lineLimit) << item;
    // This one is measured in bytes. The property list holds a separate entry for each name, so
    // without the cap it would grow with the 1997 writers and 40 directors.
    EXPECT_LT(itemText(atoms, "iTunMOVI").size(), 8'000u);
}

TEST_F(DetailsFromTheDatabase, NoTextTurnsAroundWhatFollowsIt) {
    // U+202E turns what follows around, U+2066 and U+202B open an isolate and an embedding; the mark
    // U+200F changes no order of its own.
    const auto draft = filmDraft({{"id", 603},
                                  {"title", "Heat\u202E"},
                                  {"overview", "Run evil\u2066.exe now"},
                                  {"genres", {{{"name", "Com\u202Eedy"}}}},
                                  {"credits",
                                   {{"cast", {{{"name", "Ada\u202EActor"}}, {{"name", "Zed Zero"}}}},
                                    {"crew", {{{"name", "W\u202Bri\u200Fter"}, {"job", "Writer"}}}}}}});
    ASSERT_TRUE(draft);
    const Details& details = draft->details;
    // The control character is taken out and nothing is put in its place, so a word split by one
    // closes up again, as "Comedy" shows.
    EXPECT_EQ(details.title, "Heat");
    EXPECT_EQ(details.longDescription, "Run evil.exe now");
    EXPECT_EQ(details.genre, "Comedy");
    EXPECT_EQ(details.cast, (Names{"AdaActor", "Zed Zero"}));
    // The right-to-left mark stays: only characters that reorder the text after them are removed,
    // not every invisible one.
    EXPECT_EQ(details.writers, Names{"Wri\u200Fter"});

    const auto atoms = TagBuilder::atoms(details, std::nullopt);
    EXPECT_EQ(itemText(atoms, "\u00A9gen"), "Comedy");
    EXPECT_EQ(itemText(atoms, "ldes"), "Run evil.exe now");
    const std::string movi = itemText(atoms, "iTunMOVI");
    EXPECT_NE(movi.find("<string>AdaActor</string>"), std::string::npos);
    // Looks through the whole property list, so a control character that got in by way of any
    // field would be found, not just one in the cast.
    for (const char* control : {"\u202B", "\u202E", "\u2066"}) EXPECT_EQ(movi.find(control), std::string::npos);
}

}  // namespace
}  // namespace corvel
