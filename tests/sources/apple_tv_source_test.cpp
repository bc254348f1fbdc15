/*
 * Runs AppleTVSource against a local fake server and checks which requests it sends, in what
 * order, and what it makes of the replies. A call is turned away if the source is blocked, then
 * looks for a saved answer, and goes to the network last; there it needs a key, fetched from the
 * configurations path and kept for later requests. The fixture supplies the clock and the waiting,
 * so a block ends when a test moves `now`. Saved answers are shared between source objects, so a
 * test that wants another request needs a fresh id or term, or must make the saved answer stale.
 */
#include "sources/apple_tv_source.h"

#include <algorithm>

#include "catalogue_test_support.h"
#include "sources/answer_json.h"
#include "sources/source_cache.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::FakeReply;
using test::FakeRequest;
using Kind = CatalogueError::Kind;

const std::string configurations = R"({"data":{"applicationProps":{"requiredParamsMap":{"Default":{"utsk":"KEY1","caller":"js"}}},
    "userProps":{"platform":[{"pfm":"appletv"}]}}})";

// Registers a working key answer before each test, so a test sets up the paths it is about and
// replaces the key answer where the key is its subject.
class AppleTVSourceTest : public test::CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        server.on("/uts/v3/configurations", FakeReply::json(configurations));
    }
    // The clock is read through `this` at each call, so a change to `now` reaches a source already
    // made, and the source must not outlive the fixture. Waits are recorded in `sleeps`, which
    // lets a test count turns.
    AppleTVSource::Options options() { return {server.baseUrl(), [this] { return now; }, recordSleeps(), nullptr}; }
    // Gives one show, under the same id whatever the title. It is static so that reply handlers
    // without a capture can call it.
    static std::string searchAnswer(const std::string& title) {
        return Json{{"data", {{"canvas", {{"shelves", Json::array({Json{{"items", Json::array({Json{
                                                                                {"id", "umc.cmc.1"}, {"type", "Show"}, {"title", title}}})}}})}}}}}}
            .dump();
    }
    std::vector<std::string> pathsSent() const {
        std::vector<std::string> paths;
        for (const auto& r : server.requests()) paths.push_back(r.path);
        return paths;
    }

    // Stands still unless a test moves it, so spans such as blockedUntil() - now compare exactly.
    Politeness::TimePoint now = std::chrono::system_clock::now();
};

TEST_F(AppleTVSourceTest, FirstRequestFetchesTheKeyThenAsks) {
    server.on("/uts/v3/search", FakeReply::json(searchAnswer("Night Harbour")));
    AppleTVSource source(options());
    const auto shows = source.searchShows("night harbour");
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(pathsSent(), (std::vector<std::string>{"/uts/v3/configurations", "/uts/v3/search"}));
    const auto search = server.requests()[1];
    // Parameters go out sorted by name and escaped, the space as %20. The key request checked next
    // carries the shared ones alone, since utsk and pfm are known only from its answer.
    EXPECT_EQ(search.query, "caller=js&locale=en_US&pfm=appletv&searchTerm=night%20harbour&sf=143441&utsk=KEY1&v=82");
    EXPECT_EQ(server.requests()[0].query, "caller=js&locale=en_US&sf=143441&v=82");

    // The films of the same search come from the saved answer: no request, no turn.
    const size_t turns = sleeps.size();
    EXPECT_TRUE(source.searchMovies("night harbour").empty());
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(sleeps.size(), turns);
    EXPECT_TRUE(std::filesystem::exists(
        SourceCache::dir() / SourceCache::fileName("appletv|143441|en_US|search|searchTerm=night harbour")));
}

TEST_F(AppleTVSourceTest, CacheKeysHoldNoServiceKey) {
    useRegion("fr", "CA");
    // The parameters are given in another order and come out sorted by name, so the same request
    // has one key however it is written. The region is part of it, which keeps answers saved for
    // one region from being used in another. The service key is not, so a newly fetched one leaves
    // saved answers usable.
    EXPECT_EQ(AppleTVSource::cacheKey("shows/x/episodes", {{"nextToken", "0:1"}, {"includeSeasonSummary", "true"}}),
              "appletv|143455|fr_CA|shows/x/episodes|includeSeasonSummary=true&nextToken=0:1");
    EXPECT_EQ(AppleTVSource::cacheKey("shows/1", {{"nextToken", "0:1"}}).find("utsk"), std::string::npos);
    EXPECT_NE(AppleTVSource::cacheKey("a", {}), AppleTVSource::cacheKey("b", {}));
    EXPECT_EQ(AppleTVSource::common(),
              (AppleTVSource::Params{{"caller", "js"}, {"v", "82"}, {"locale", "fr_CA"}, {"sf", "143455"}}));
}

TEST_F(AppleTVSourceTest, KeyWithoutPlatformAndMissingKey) {
    // The empty utsk is passed over and the search goes on to DEEP. With no pfm in the answer,
    // "desktop" is sent.
    server.on("/uts/v3/configurations", FakeReply::json(R"({"a":[{"b":{"utsk":""}},{"c":{"utsk":"DEEP"}}]})"));
    server.on("/uts/v3/search", FakeReply::json(searchAnswer("x")));
    {
        AppleTVSource source(options());
        source.searchShows("x");
        const auto last = server.requests().back();
        EXPECT_EQ(last.param("utsk"), "DEEP");
        EXPECT_EQ(last.param("pfm"), "desktop");
    }
    server.clearLog();
    server.on("/uts/v3/configurations", FakeReply::json(R"({"data":{"utsk":""}})"));
    // A second source is needed because the first one still held DEEP. The term changes to "y" as
    // well, since the saved answer for "x" would be returned without asking for a key.
    AppleTVSource source(options());
    EXPECT_EQ(test::failureOf([&] { source.searchShows("y"); }), Kind::unreadable);
    EXPECT_EQ(pathsSent(), std::vector<std::string>{"/uts/v3/configurations"});
}

TEST_F(AppleTVSourceTest, RefusedKeyIsFetchedAgainAndTheRequestRetriedOnce) {
    // A queued reply is used up first and the one set with on() serves after it, so the search is
    // refused once and then answered.
    server.queue("/uts/v3/search", FakeReply::withStatus(401));
    server.on("/uts/v3/search", FakeReply::json(searchAnswer("x")));
    AppleTVSource source(options());
    EXPECT_EQ(source.searchShows("x").size(), 1u);
    EXPECT_EQ(pathsSent(), (std::vector<std::string>{"/uts/v3/configurations", "/uts/v3/search", "/uts/v3/configurations",
                                                     "/uts/v3/search"}));
    EXPECT_EQ(source.politeness().failures(), 0);
    EXPECT_TRUE(source.politeness().mayCall());

    // Refused twice: the operation gives up after the second attempt.
    server.clearLog();
    server.on("/uts/v3/shows/s1", FakeReply::withStatus(403));
    EXPECT_EQ(test::failureOf([&] { source.showInfo(ExtShow{SourceID::appleTV, "s1", "x"}); }), Kind::unreadable);
    // Starts without a key request, because the key from the first search is still held. After the
    // second 403 no further key is fetched.
    EXPECT_EQ(pathsSent(), (std::vector<std::string>{"/uts/v3/shows/s1", "/uts/v3/configurations", "/uts/v3/shows/s1"}));
}

TEST_F(AppleTVSourceTest, TooManyRequestsBlocksTheSource) {
    server.on("/uts/v3/search", FakeReply::withStatus(429));
    AppleTVSource source(options());
    EXPECT_EQ(test::failureOf([&] { source.searchShows("x"); }), Kind::busy);
    // Attempt 2's key fetch is refused by the block itself: nothing more is sent.
    EXPECT_EQ(pathsSent(), (std::vector<std::string>{"/uts/v3/configurations", "/uts/v3/search"}));
    EXPECT_EQ(source.politeness().blockedUntil() - now, 60s);

    // While blocked, even a fresh saved answer is not used.
    SourceCache::write(searchAnswer("saved"), AppleTVSource::cacheKey("search", {{"searchTerm", "saved"}}));
    EXPECT_EQ(test::failureOf([&] { source.searchShows("saved"); }), Kind::busy);
    // The block is over at exactly 60 seconds, not a moment later. The saved answer then serves
    // the search, so the count stays at the two requests from before.
    now += 60s;
    EXPECT_EQ(source.searchShows("saved").size(), 1u);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(AppleTVSourceTest, ServerErrorsAndUnreadableAnswers) {
    server.on("/uts/v3/movies/m1", FakeReply::json("[1]"));
    server.on("/uts/v3/movies/m2", FakeReply::withStatus(503));
    AppleTVSource source(options());
    const ExtMovie film{SourceID::appleTV, "m1", "Film", 2007, "", std::nullopt, "https://x/p.jpg"};
    // "[1]" is valid JSON but no object, so it is unreadable without counting as a failure. m1 has
    // to come first: the 503 for m2 blocks the source for 15 seconds, and a call after it would be
    // turned away as busy.
    EXPECT_EQ(test::failureOf([&] { source.movieDetails(film); }), Kind::unreadable);
    EXPECT_EQ(source.politeness().failures(), 0);
    ExtMovie second = film;
    second.id = "m2";
    EXPECT_EQ(test::failureOf([&] { source.movieDetails(second); }), Kind::busy);
    EXPECT_EQ(source.politeness().failures(), 1);
    EXPECT_EQ(source.politeness().blockedUntil() - now, 15s);
}

TEST_F(AppleTVSourceTest, FilmDetailsReplaceTheSearchResult) {
    server.on("/uts/v3/movies/m1", FakeReply::json(R"({"data":{"content":{"title":"Full","duration":5400}}})"));
    server.on("/uts/v3/movies/m2", FakeReply::json(R"({"data":{"other":{}}})"));
    AppleTVSource source(options());
    const ExtMovie found{SourceID::appleTV, "m1", "Short", 2007, "", std::nullopt, "https://x/p.jpg"};
    // Title and minutes come from the answer, 5400 / 60 = 90, and the poster found by the search
    // is dropped, not kept as a fallback.
    const ExtMovie full = source.movieDetails(found);
    EXPECT_EQ(full.title, "Full");
    EXPECT_EQ(full.minutes, 90);
    EXPECT_FALSE(full.poster);  // the answer had no tall picture
    ExtMovie noContent = found;
    noContent.id = "m2";
    // An answer without the film is none to go by, not the film as found.
    EXPECT_EQ(test::failureOf([&] { source.movieDetails(noContent); }), Kind::unreadable);
    // The catalogue's word that it has no such film is no details either: said as not found.
    ExtMovie unknown = found;
    // No reply is set up for m3, and the failure must be notFound, which a caller can tell from
    // the unreadable given for m2.
    unknown.id = "m3";
    EXPECT_EQ(test::failureOf([&] { source.movieDetails(unknown); }), Kind::notFound);
}

TEST_F(AppleTVSourceTest, ABadCharacterCostsOneTextNotTheDetails) {
    server.on("/uts/v3/movies/m1", FakeReply::json(R"({"data":{"content":{"title":"Full \ud83d","duration":5400}}})"));
    AppleTVSource source(options());
    const ExtMovie found{SourceID::appleTV, "m1", "Short", 2007, "", std::nullopt, "https://x/p.jpg"};
    const ExtMovie full = source.movieDetails(found);
    EXPECT_EQ(full.title, "Full \xEF\xBF\xBD");
    EXPECT_EQ(full.minutes, 90);
}

TEST_F(AppleTVSourceTest, AnAnswerNestedTooDeepIsRefusedInEveryPartRead) {
    // Each answer is one a reader would take, but for one part that nests far too deep.
    const std::string deep = test::deepValue();
    server.on("/uts/v3/search",
              FakeReply::json(R"({"data":{"canvas":{"shelves":[{"items":[{"id":"umc.cmc.1","type":"Show",)"
                              R"("title":"Night Harbour","images":)" +
                              deep + "}]}]}}}"));
    server.on("/uts/v3/shows/s1",
              FakeReply::json(R"({"data":{"content":{"description":"Boats."},"seasons":)" + deep + "}}"));
    // One path serves two requests, told apart by includeSeasonSummary: the counts of the seasons
    // and a page of episodes. Both nest too deep here, but seasons() needs the counts alone.
    server.on("/uts/v3/shows/s1/episodes", [&](const FakeRequest& request) {
        if (request.param("includeSeasonSummary") == "true")
            return FakeReply::json(R"({"data":{"seasonSummaries":[{"seasonNumber":1,"episodeCount":2},)" + deep +
                                   "]}}");
        return FakeReply::json(R"({"data":{"episodes":[{"seasonNumber":1,"episodeNumber":1,"title":)" + deep + "}]}}");
    });
    server.on("/uts/v3/movies/m1",
              FakeReply::json(R"({"data":{"content":{"title":"Full","rolesSummary":{"cast":)" + deep + "}}}}"));
    AppleTVSource source(options());
    EXPECT_EQ(test::failureOf([&] { source.searchShows("night harbour"); }), Kind::unreadable);
    EXPECT_EQ(test::failureOf([&] { source.searchMovies("night harbour"); }), Kind::unreadable);
    const ExtShow show{SourceID::appleTV, "s1", "Night Harbour"};
    EXPECT_EQ(test::failureOf([&] { source.showInfo(show); }), Kind::unreadable);
    EXPECT_EQ(test::failureOf([&] { source.seasons(show); }), Kind::unreadable);
    const ExtMovie film{SourceID::appleTV, "m1", "Film", 2007, "", std::nullopt, "https://x/p.jpg"};
    EXPECT_EQ(test::failureOf([&] { source.movieDetails(film); }), Kind::unreadable);

    // A page of episodes too deep fails the season's reading; a key answer too deep gives no key.
    server.on("/uts/v3/shows/s2/episodes", [&](const FakeRequest& request) {
        if (request.param("includeSeasonSummary") == "true")
            return FakeReply::json(R"({"data":{"seasonSummaries":[{"seasonNumber":1,"episodeCount":2}]}})");
        return FakeReply::json(R"({"data":{"episodes":[{"seasonNumber":1,"episodeNumber":1,"title":)" + deep + "}]}}");
    });
    EXPECT_EQ(test::failureOf([&] {
                  source.episodes(ExtShow{SourceID::appleTV, "s2", "Other"}, 1);
              }),
              Kind::unreadable);
    // A server and a source of their own, because the fixture's source already holds a key. The
    // term "x" must be new to this test: saved answers aren't kept apart by server address, and
    // one would be returned without a key. The key itself stands before the deep part, yet the
    // answer is refused whole.
    test::FakeServer keyless;
    keyless.on("/uts/v3/configurations", FakeReply::json(R"({"data":{"utsk":"KEY","more":)" + deep + "}}"));
    keyless.on("/uts/v3/search", FakeReply::json(searchAnswer("x")));
    AppleTVSource withoutKey({keyless.baseUrl(), [this] { return now; }, recordSleeps(), nullptr});
    EXPECT_EQ(test::failureOf([&] { withoutKey.searchShows("x"); }), Kind::unreadable);
    EXPECT_EQ(keyless.requestsTo("/uts/v3/search").size(), 0u);
}

TEST_F(AppleTVSourceTest, SeasonsArePagedFromTheirOffset) {
    server.on("/uts/v3/shows/s1/episodes", [](const FakeRequest& request) {
        if (request.param("includeSeasonSummary") == "true")
            return FakeReply::json(R"({"data":{"seasonSummaries":[{"seasonNumber":1,"episodeCount":10},
                {"seasonNumber":2,"episodeCount":12},{"seasonNumber":3,"episodeCount":150},{"seasonNumber":4,"episodeCount":0}]}})");
        // The token is start:size. Season 3 begins after 10 + 12 = 22 episodes, so the page at
        // start 122 opens with episode 122 - 22 + 0 + 1 = 101.
        const std::string token = request.param("nextToken").value_or("");
        const int start = std::stoi(token.substr(0, token.find(':')));
        const int size = std::stoi(token.substr(token.find(':') + 1));
        Json episodes = Json::array();
        for (int i = 0; i < size; ++i)
            episodes.push_back({{"seasonNumber", 3}, {"episodeNumber", start - 22 + i + 1}, {"title", "E"}});
        episodes.push_back({{"seasonNumber", 2}, {"episodeNumber", 99}});  // another season in the page
        return FakeReply::json(Json{{"data", {{"episodes", episodes}}}}.dump());
    });
    AppleTVSource source(options());
    const ExtShow show{SourceID::appleTV, "s1", "Night Harbour"};
    const auto episodes = source.episodes(show, 3);
    ASSERT_EQ(episodes.size(), 150u);
    EXPECT_EQ(episodes.front().number, 1);
    EXPECT_EQ(episodes.back().number, 150);
    std::vector<std::string> tokens;
    for (const auto& r : server.requestsTo("/uts/v3/shows/s1/episodes")) tokens.push_back(r.param("nextToken").value_or(""));
    // First the counts, asked for with 0:1, then 150 episodes in pages of at most 100: 22:100 and,
    // from 22 + 100, 122:50.
    EXPECT_EQ(tokens, (std::vector<std::string>{"0:1", "22:100", "122:50"}));

    // Counts come from memory; a season that is missing or empty sends nothing.
    server.clearLog();
    EXPECT_TRUE(source.episodes(show, 4).empty());
    EXPECT_TRUE(source.episodes(show, 7).empty());
    EXPECT_EQ(source.seasons(show).at(3), 150);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AppleTVSourceTest, ShortPageEndsTheSeason) {
    server.on("/uts/v3/shows/s2/episodes", [](const FakeRequest& request) {
        if (request.param("includeSeasonSummary") == "true")
            return FakeReply::json(R"({"data":{"seasonSummaries":[{"seasonNumber":1,"episodeCount":250}]}})");
        return FakeReply::json(R"({"data":{"episodes":[{"seasonNumber":1,"episodeNumber":1}]}})");
    });
    AppleTVSource source(options());
    // 250 episodes would take three pages, but the first holds 1 where 100 fit, and no more is
    // requested.
    EXPECT_EQ(source.episodes(ExtShow{SourceID::appleTV, "s2", "x"}, 1).size(), 1u);
    EXPECT_EQ(server.requestsTo("/uts/v3/shows/s2/episodes").size(), 2u);  // counts, one short page
}

// A season's pages that end before its summary's count hold only part of the season, whatever they
// hold: the season is never said to lack what was not read.
TEST_F(AppleTVSourceTest, PagesEndingBeforeTheSeasonsCountReadItInPart) {
    // `episodes` is put under data when it is an array; an object becomes data itself, which gives
    // an answer with no episodes member. `read` is how many episodes of season 1 come back.
    struct Case {
        const char* what;
        Json episodes;
        size_t read;
    };
    const Case cases[] = {
        {"an empty page", Json::array(), 0},
        {"a page of another season", Json::array({Json{{"seasonNumber", 2}, {"episodeNumber", 1}}}), 0},
        {"a page short of the count", Json::array({Json{{"seasonNumber", 1}, {"episodeNumber", 1}}}), 1},
        {"no page of episodes", Json::object(), 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own show id, since answers saved for one would otherwise be used for
        // the next.
        const std::string id = "short" + std::to_string(++n);
        const Json page =
            c.episodes.is_array() ? Json{{"data", {{"episodes", c.episodes}}}} : Json{{"data", c.episodes}};
        // The page is captured by value because the handler stays with the fixture's server after
        // this pass of the loop ends.
        server.on("/uts/v3/shows/" + id + "/episodes", [page](const FakeRequest& request) {
            if (request.param("includeSeasonSummary") == "true")
                return FakeReply::json(R"({"data":{"seasonSummaries":[{"seasonNumber":1,"episodeCount":3}]}})");
            return FakeReply::json(page.dump());
        });
        AppleTVSource source(options());
        const auto episodes = source.episodes(ExtShow{SourceID::appleTV, id, "x"}, 1);
        EXPECT_EQ(episodes.size(), c.read);
        EXPECT_TRUE(episodes.read.endedShort);
        EXPECT_TRUE(episodes.read.isPartial());
    }
}

TEST_F(AppleTVSourceTest, ASeasonIsReadToItsFirstEpisodesOnly) {
    server.on("/uts/v3/shows/s9/episodes", [](const FakeRequest& request) {
        // The summary claims 10,000 episodes, so the reading stops at AnswerJson::maxResults and
        // not for lack of pages.
        if (request.param("includeSeasonSummary") == "true")
            return FakeReply::json(R"({"data":{"seasonSummaries":[{"seasonNumber":1,"episodeCount":10000}]}})");
        const std::string token = request.param("nextToken").value_or("");
        const int start = std::stoi(token.substr(0, token.find(':')));
        const int size = std::stoi(token.substr(token.find(':') + 1));
        Json episodes = Json::array();
        for (int i = 0; i < size; ++i) episodes.push_back({{"seasonNumber", 1}, {"episodeNumber", start + i + 1}});
        return FakeReply::json(Json{{"data", {{"episodes", episodes}}}}.dump());
    });
    AppleTVSource source(options());
    const auto episodes = source.episodes(ExtShow{SourceID::appleTV, "s9", "Long Runner"}, 1);
    ASSERT_EQ(episodes.size(), AnswerJson::maxResults);
    EXPECT_EQ(episodes.back().number, static_cast<int>(AnswerJson::maxResults));
    // The counts, then a page of 100 for each hundred episodes read.
    EXPECT_EQ(server.requestsTo("/uts/v3/shows/s9/episodes").size(), 1 + AnswerJson::maxResults / 100);
}

TEST_F(AppleTVSourceTest, ShelvesAreReadToTheirFirstResultsOnly) {
    // The show asked for comes on a second shelf, after more results than are read.
    auto shelf = [](size_t from, size_t count) {
        // Ids count up from `from`, so the two shelves share none; repeated ids would be dropped
        // and leave room for the wanted show.
        Json items = Json::array();
        for (size_t i = from; i < from + count; ++i)
            items.push_back({{"id", "umc.cmc." + std::to_string(i)}, {"type", "Show"}, {"title", "Filler"}});
        return Json{{"items", items}};
    };
    // maxResults - 100 on the first shelf and 100 here fill the limit exactly, so the wanted show
    // is the first item past it.
    Json second = shelf(AnswerJson::maxResults - 100, 100);
    second["items"].push_back({{"id", "umc.cmc.wanted"}, {"type", "Show"}, {"title", "Wanted"}});
    const Json answer{{"data", {{"canvas", {{"shelves", {shelf(0, AnswerJson::maxResults - 100), second}}}}}}};
    server.on("/uts/v3/search", FakeReply::json(answer.dump()));
    AppleTVSource source(options());
    const auto shows = source.searchShows("wanted");
    EXPECT_EQ(shows.size(), AnswerJson::maxResults);
    EXPECT_TRUE(std::none_of(shows.begin(), shows.end(), [](const ExtShow& show) { return show.title == "Wanted"; }));
}

TEST_F(AppleTVSourceTest, SeasonsWithoutSummariesAreAskedAgain) {
    server.on("/uts/v3/shows/s3/episodes", FakeReply::json(R"({"data":{}})"));
    AppleTVSource source(options());
    const ExtShow show{SourceID::appleTV, "s3", "x"};
    // Empty counts are not remembered in the source, unlike counts with entries, so a later call
    // looks again.
    EXPECT_TRUE(source.seasons(show).empty());
    // The second ask finds the saved (empty) answer; make it stale so the network is asked again.
    SourceCache::setNotBefore(std::chrono::system_clock::now() + 1h);
    EXPECT_TRUE(source.seasons(show).empty());
    // The bound is set through a static function and outlives this test's source, so it is put
    // back for the tests that follow.
    SourceCache::setNotBefore(SourceCache::TimePoint::min());
    EXPECT_EQ(server.requestsTo("/uts/v3/shows/s3/episodes").size(), 2u);
}

TEST_F(AppleTVSourceTest, ForgettingDropsTheRememberedCounts) {
    server.on("/uts/v3/shows/s4/episodes",
              FakeReply::json(R"({"data":{"seasonSummaries":[{"seasonNumber":1,"episodeCount":3}]}})"));
    AppleTVSource source(options());
    const ExtShow show{SourceID::appleTV, "s4", "x"};
    source.seasons(show);
    source.seasons(show);
    EXPECT_EQ(server.requestsTo("/uts/v3/shows/s4/episodes").size(), 1u);
    // Two steps are needed for a second request: without forgetRemembered() the counts come from
    // the source's memory, and without the moved bound they come from the saved answer.
    source.forgetRemembered();
    SourceCache::setNotBefore(std::chrono::system_clock::now() + 1h);
    source.seasons(show);
    SourceCache::setNotBefore(SourceCache::TimePoint::min());
    EXPECT_EQ(server.requestsTo("/uts/v3/shows/s4/episodes").size(), 2u);
}

TEST_F(AppleTVSourceTest, IdsThatAreNotPlainSegmentsSendNothing) {
    AppleTVSource source(options());
    // An id becomes one segment of the request path, so slashes, dot segments, spaces, a query
    // sign, ready-made escapes and an empty text are turned down before anything is sent, the key
    // request included.
    for (const std::string id : {"../configurations", "a/b", "a?b=c", "..", ".", "", "a b", "a%2Fb"}) {
        const ExtShow show{SourceID::appleTV, id, "x"};
        EXPECT_FALSE(source.showInfo(show)) << id;
        EXPECT_TRUE(source.seasons(show).empty()) << id;
        EXPECT_TRUE(source.episodes(show, 1).empty()) << id;
        // A film's details are its own or none: a film whose id can't be asked for has none.
        const ExtMovie film{SourceID::appleTV, id, "x"};
        EXPECT_EQ(test::failureOf([&] { source.movieDetails(film); }), Kind::unreadable) << id;
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AppleTVSourceTest, FourResolutionsAtOnce) {
    server.on("/uts/v3/search", [](const FakeRequest& request) {
        return FakeReply::json(searchAnswer(request.param("searchTerm").value_or("")));
    });
    AppleTVSource source(options());
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    // Four threads share one source, each with five terms of its own, such as q0-0 to q0-4. As no
    // term repeats, no saved answer can stand in for a request, and 4 × 5 = 20 searches must
    // arrive, each finding one show.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                found += static_cast<int>(source.searchShows("q" + std::to_string(t) + "-" + std::to_string(i)).size());
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(found.load(), 20);
    EXPECT_EQ(server.requestsTo("/uts/v3/search").size(), 20u);
}

}  // namespace
}  // namespace corvel
