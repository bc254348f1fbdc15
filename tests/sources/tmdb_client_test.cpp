/*
 * Checks the TMDB client end to end against a local fake server: the shape of requests, retries,
 * cancelling, caching and the refusal of answers that do not fit the question. The fixture points
 * the API and picture addresses in the shared settings at that server, and its clients work over
 * one temporary cache folder, so a later client finds what an earlier one saved. Counting requests
 * shows whether an answer came from the network or the cache. Further tests check the date and
 * path rules and the disk cache without a server.
 */
#include "sources/tmdb_client.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string_view>

#include "foundation/paths.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "sources/answer_json.h"
#include "sources/service_address.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using Clock = std::chrono::system_clock;

// One test searches the cache files for this text, so it must be something that cannot turn up in
// an answer by chance.
constexpr const char* token = "secret-token-xyz";
// The numbers in these bodies have to match the request, here season 37 and below film 12, because
// the client refuses an answer about another one.
constexpr const char* seasonBody = R"({"season_number":37,"episodes":[{"episode_number":1,"name":"One"}]})";
constexpr const char* filmBody = R"({"id":12,"title":"Heat","release_date":"1995-12-15","runtime":170})";
// Starts with the full eight-byte PNG signature. PictureFailures shows that its first four bytes
// alone are not accepted as a picture.
const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "rest-of-picture";

// The client measures a list's age by the Date header, so withDate(body, now - 10h) makes an
// answer that is already stale when it is saved.
FakeReply withDate(std::string body, Clock::time_point date) {
    FakeReply reply = FakeReply::json(std::move(body));
    reply.headers = {{"Date", TMDBClient::formatHTTPDate(date)}};
    return reply;
}

// Reads the files as raw bytes, so a search for the token does not depend on the format in which
// answers are saved.
std::string allCacheBytes(const std::filesystem::path& folder) {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        all += bytes.str();
    }
    return all;
}

class TMDBClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings::set(ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
        Settings::set(ServiceAddress::tmdbImagesKey, server.baseUrl() + "/t/p/");
        // Marks the one-time emptying of the cache as already done, so that making a client leaves
        // saved answers alone. The test of that emptying removes the flag first.
        Settings::set("tmdbCacheKeyless", true);
    }
    void TearDown() override {
        Settings::remove(ServiceAddress::tmdbAPIKey);
        Settings::remove(ServiceAddress::tmdbImagesKey);
        Settings::remove("tmdbCacheKeyless");
    }

    // Each call makes a new client over the same folder. The callbacks hold the fixture's address,
    // so a client must not outlive the test.
    std::shared_ptr<TMDBClient> client(bool refresh = false) {
        TMDBClient::Setup setup;
        setup.cacheFolder = cacheFolder();
        setup.isCancelled = [this] { return cancelled.load(); };
        // Notes the pause and returns at once, so no time is spent. The onWait hook lets a test
        // act in the middle of a pause, for example to cancel.
        setup.wait = [this](std::chrono::seconds pause) {
            waits.push_back(static_cast<int>(pause.count()));
            if (onWait) onWait();
        };
        // Returns the member as it stands at the time of the call, so a test can set the language
        // before it starts a lookup.
        setup.userLanguage = [this] { return language; };
        return TMDBClient::make(std::string(token), refresh, setup);
    }
    std::filesystem::path cacheFolder() const { return dir.path() / "tmdb"; }

    test::FakeServer server;
    test::TempDir dir;
    std::vector<int> waits;
    std::function<void()> onWait;
    std::atomic<bool> cancelled{false};
    std::string language = "en";
};

TEST_F(TMDBClientTest, NeedsATokenWithCharacters) {
    EXPECT_EQ(TMDBClient::make(std::nullopt, false), nullptr);
    EXPECT_EQ(TMDBClient::make(std::string(), false), nullptr);
    // A single blank is enough to count as a token. The folder is given so that this client works
    // in the temporary directory and not in the user's own cache.
    EXPECT_NE(TMDBClient::make(std::string(" "), false, {.cacheFolder = cacheFolder()}), nullptr);
}

TEST_F(TMDBClientTest, SendsQueryItemsInKeyOrderWithTheBearerToken) {
    server.on("/3/search/movie", FakeReply::json(R"({"results":[{"id":949,"title":"Heat"}]})"));
    auto tmdb = client();
    const auto hits = tmdb->searchMovie("Heat é", 1995);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, 949);
    tmdb->searchMovie("Heat", std::nullopt);

    const auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    // The items are sorted by key, and "é" is sent as its two UTF-8 bytes, %C3%A9. When no year is
    // given the item is left out, not sent empty.
    EXPECT_EQ(log[0].target, "/3/search/movie?include_adult=false&query=Heat%20%C3%A9&year=1995");
    EXPECT_EQ(log[1].target, "/3/search/movie?include_adult=false&query=Heat");
    EXPECT_EQ(log[0].header("Authorization"), std::string("Bearer ") + token);
    EXPECT_EQ(log[0].header("accept"), "application/json");
}

TEST_F(TMDBClientTest, BacksOffOn429ThreeTimesThenFails) {
    // One reply for the first try and one for each of the three repeats, which follow pauses of 1,
    // 2 and 3 seconds.
    for (int i = 0; i < 4; ++i) server.queue("/3/movie/12", FakeReply::withStatus(429));
    try {
        client()->movie(12);
        FAIL() << "no error";
    } catch (const TMDBError& error) {
        EXPECT_EQ(error.kind(), TMDBError::Kind::http);
        EXPECT_EQ(error.status(), 429);
    }
    EXPECT_EQ(waits, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(TMDBClientTest, A429ThenAnAnswer) {
    // The queued reply is used up first; after it the standing one set with on() answers.
    server.queue("/3/movie/12", FakeReply::withStatus(429));
    server.on("/3/movie/12", FakeReply::json(filmBody));
    EXPECT_EQ(client()->movie(12).runtime, 170);
    EXPECT_EQ(waits, std::vector<int>{1});
    EXPECT_EQ(server.requestCount(), 2u);
}

// A wait TMDB asks for is kept: a short one as the pause before asking again, a longer one left to
// the caller with the failure.
TEST_F(TMDBClientTest, A429KeepsTheWaitTMDBAsksFor) {
    const auto busy = [](const char* wait) {
        FakeReply reply = FakeReply::withStatus(429);
        reply.headers = {{"Retry-After", wait}};
        return reply;
    };
    // The asked-for 2 seconds replace the usual first pause of 1. The 120 seconds are not waited
    // for: they end the call after its second request and travel in the error's retryAfter().
    server.queue("/3/movie/12", busy("2"));
    server.queue("/3/movie/12", busy("120"));
    try {
        client()->movie(12);
        FAIL() << "no error";
    } catch (const TMDBError& error) {
        EXPECT_EQ(error.status(), 429);
        EXPECT_EQ(error.retryAfter(), std::chrono::seconds(120));
    }
    EXPECT_EQ(waits, std::vector<int>{2});
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(TMDBClientTest, CancellingDuringA429WaitSendsNothingMore) {
    server.on("/3/movie/12", FakeReply::withStatus(429));
    // The flag changes during the pause, so the client has to look at it again after waiting and
    // before it sends the next request.
    onWait = [this] { cancelled = true; };
    EXPECT_THROW(client()->movie(12), CancelError);
    EXPECT_EQ(server.requestCount(), 1u);
}

// Whether the HTTP library is the caller: it looks at the cancel check while a transfer runs.
bool calledByTheTransfer() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    // Frame 0 is this function, so the walk starts at its caller. For each return address dladdr
    // gives the file it was loaded from, which names libcurl only where that is a shared library
    // of its own.
    for (int i = 1; i < count; ++i) {
        Dl_info info{};
        // A return of 0 means the address lies in no loaded object, and then info holds nothing to
        // read.
        if (::dladdr(frames[i], &info) != 0 && info.dli_fname &&
            std::string_view(info.dli_fname).find("libcurl") != std::string_view::npos)
            return true;
    }
    return false;
}

TEST_F(TMDBClientTest, TheDefaultWaitEndsEarlyWhenCancelled) {
    server.on("/3/movie/12", FakeReply::withStatus(429));
    // The cancel comes from the check itself, on the fifth look of the client's own once the second
    // answer is in: inside the two-second pause, if the pause looks. A pause that does not look (or
    // looks only every second or so) is followed by a third request.
    std::atomic<int> looks{0};
    // No wait is set here, so the client's own pauses run in real time: one second after the first
    // 429, then the two-second pause that the cancel has to cut short.
    TMDBClient::Setup setup{.isCancelled =
                                [&] {
                                    // Looks made by the transfer are not counted, because their
                                    // number depends on how long it runs and could use up the five
                                    // before the pause begins.
                                    if (server.requestCount() < 2 || calledByTheTransfer()) return false;
                                    // Stays true from the fifth look on, so the cancel is not
                                    // taken back if the client looks again.
                                    return ++looks >= 5;
                                },
                            .cacheFolder = cacheFolder()};
    auto tmdb = TMDBClient::make(std::string(token), false, setup);
    EXPECT_THROW(tmdb->movie(12), CancelError);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(TMDBClientTest, OtherStatusesFailWithoutReadingTheBody) {
    // The body is not JSON, so trying to read it could not end in the status expected below. Even
    // 204 and 304 count as failures.
    for (int status : {204, 304, 401, 404, 500}) {
        server.on("/3/movie/7", FakeReply::json("not json", status));
        try {
            client()->movie(7);
            ADD_FAILURE() << status;
        } catch (const TMDBError& error) {
            EXPECT_EQ(error.status(), status);
        }
    }
}

TEST(TMDBClientRules, ListPaths) {
    struct Case {
        const char* path;
        bool list;
    };
    // Shows, seasons and searches are lists, whose saved answers go stale. Single films and
    // episodes are not, and neither are the pictures of a show or season. The id has to be there
    // and be a number, so "/tv/" and "/tv/abc" do not match.
    const Case cases[] = {
        {"/tv/456", true},           {"/tv/456/season/37", true},          {"/search/tv", true},
        {"/search/movie", true},     {"/tv/456/season/37/episode/3", false}, {"/movie/12", false},
        {"/tv/456/images", false},   {"/tv/456/season/37/images", false},  {"/tv/", false},
        {"/tv/abc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TMDBClient::isList(c.path), c.list) << c.path;
}

TEST(TMDBClientRules, Staleness) {
    // An HTTP date holds whole seconds. Without the floor, an answer dated 21,600 seconds back
    // could come out a fraction older than that and fail the boundary case.
    const auto now = std::chrono::floor<std::chrono::seconds>(Clock::now());
    auto saved = [](std::optional<std::string> date) {
        SavedAnswer answer{.url = "https://example.org/3/tv/456/season/37", .status = 200, .headers = {}, .body = ""};
        if (date) answer.headers.emplace_back("Date", *date);
        return std::optional<SavedAnswer>(answer);
    };
    struct Case {
        const char* what;
        std::optional<SavedAnswer> answer;
        bool stale;
    };
    // The limit itself is still fresh, and so is a date in the future. An answer whose age cannot
    // be told counts as stale, which costs a request but never keeps an old list for good. Just
    // the one fixed form of HTTP date is read: the two older forms, an ISO date and a valid date
    // with text behind it are all treated as no date.
    const Case cases[] = {
        {"10 hours", saved(TMDBClient::formatHTTPDate(now - 10h)), true},
        {"1 hour", saved(TMDBClient::formatHTTPDate(now - 1h)), false},
        {"exactly 21600 s", saved(TMDBClient::formatHTTPDate(now - 21600s)), false},
        {"21601 s", saved(TMDBClient::formatHTTPDate(now - 21601s)), true},
        {"in the future", saved(TMDBClient::formatHTTPDate(now + 5h)), false},
        {"no answer", std::nullopt, true},
        {"no Date", saved(std::nullopt), true},
        {"ISO date", saved("2026-12-14T09:00:00Z"), true},
        {"RFC 850 date", saved("Sunday, 06-Nov-94 08:49:37 GMT"), true},
        {"asctime date", saved("Sun Nov  6 08:49:37 1994"), true},
        {"trailing text", saved(TMDBClient::formatHTTPDate(now - 1h) + " x"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(TMDBClient::isStale(c.answer, now, 21600), c.stale) << c.what;
    // The same moment is used for formatting and parsing, so the two functions are checked as
    // inverses against a fixed number.
    EXPECT_EQ(TMDBClient::formatHTTPDate(Clock::time_point(std::chrono::seconds(784111777))),
              "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(TMDBClient::parseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"),
              Clock::time_point(std::chrono::seconds(784111777)));
}

TEST(TMDBClientRules, PictureLanguage) {
    // English is added as a fallback but not repeated when it is the user's own language. The null
    // asks for pictures that carry no language.
    EXPECT_EQ(TMDBClient::imageLang("en").at("include_image_language"), "en,null");
    EXPECT_EQ(TMDBClient::imageLang("fr").at("include_image_language"), "fr,en,null");
}

TEST_F(TMDBClientTest, FullLookupsAskInUSEnglishWithTheUsersPictureLanguage) {
    // The user's language goes into the picture filter alone; the film's text is still asked for
    // in en-US.
    language = "de";
    server.on("/3/movie/12", FakeReply::json(filmBody));
    server.on("/3/tv/1/season/2/episode/3", FakeReply::json(R"({"episode_number":3,"name":"E"})"));
    server.on("/3/tv/1/season/2/images", FakeReply::json(R"({"id":5})"));
    auto tmdb = client();
    tmdb->movieFull(12);
    tmdb->episodeFull(1, 2, 3);
    // An answer without a posters field reads as no posters, not as an error.
    EXPECT_TRUE(tmdb->seasonPosters(1, 2).empty());
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    // Commas inside a value are sent as %2C. The target shows them encoded, while param() further
    // down gives them back decoded.
    EXPECT_EQ(log[0].target,
              "/3/movie/12?append_to_response=credits%2Crelease_dates%2Cimages&include_image_language=de%2Cen%2Cnull"
              "&language=en-US");
    EXPECT_EQ(log[1].param("append_to_response"), "credits,images");
    EXPECT_EQ(log[2].target, "/3/tv/1/season/2/images?include_image_language=de%2Cen%2Cnull");
}

TEST_F(TMDBClientTest, ListsGoStaleAfterSixHoursByTheServersDate) {
    const std::string seasonOne = R"({"season_number":1,"episodes":[{"episode_number":1,"name":"One"}]})";
    // Three ages side by side: the list dated one hour back is served from the cache in the second
    // round, while the one dated ten hours back and the one without a Date are asked for again.
    server.on("/3/tv/456/season/37", withDate(seasonBody, Clock::now() - 1h));
    server.on("/3/tv/9/season/1", withDate(seasonOne, Clock::now() - 10h));
    server.on("/3/tv/8/season/1", FakeReply::json(seasonOne));
    auto tmdb = client();
    for (int round = 0; round < 2; ++round) {
        tmdb->season(456, 37);
        tmdb->season(9, 1);
        tmdb->season(8, 1);
    }
    EXPECT_EQ(server.requestsTo("/3/tv/456/season/37").size(), 1u);
    EXPECT_EQ(server.requestsTo("/3/tv/9/season/1").size(), 2u);
    EXPECT_EQ(server.requestsTo("/3/tv/8/season/1").size(), 2u);

    server.on("/3/tv/5", withDate(R"({"id":5,"name":"Show"})", Clock::now() - 7h));
    // A show with its details counts as a list as well, so an answer dated seven hours back does
    // not spare the second client its request.
    client()->showFull(5);
    client()->showFull(5);
    EXPECT_EQ(server.requestsTo("/3/tv/5").size(), 2u);
}

TEST_F(TMDBClientTest, FilmsAreKeptAtAnyAgeAndARefreshClientReplacesThem) {
    // The age of 400 days makes no difference, since a film is not a list and its date is not
    // looked at.
    server.on("/3/movie/12", withDate(filmBody, Clock::now() - 24h * 400));
    EXPECT_EQ(client()->movie(12).title, "Heat");
    EXPECT_EQ(client()->movie(12).title, "Heat");
    EXPECT_EQ(server.requestCount(), 1u);

    // The delimiter x is needed because the title ends in a bracket and a quote, which would close
    // a plain raw string early.
    server.on("/3/movie/12", FakeReply::json(R"x({"id":12,"title":"Heat (1995)"})x"));
    // A refreshing client passes over what an earlier one saved but saves what it gets. The two
    // calls bring the count from 1 to 3, and the plain client after them reads the new title
    // without a request.
    EXPECT_EQ(client(true)->movie(12).title, "Heat (1995)");
    EXPECT_EQ(client(true)->movie(12).title, "Heat (1995)");
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(client()->movie(12).title, "Heat (1995)");
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(TMDBClientTest, OfflineAFilmIsServedFromTheCacheButAStaleListFails) {
    server.on("/3/movie/12", FakeReply::json(filmBody));
    server.on("/3/search/tv", withDate(R"({"results":[]})", Clock::now() - 7h));
    client()->movie(12);
    client()->searchTV("Show");
    // From here on only the cache can answer. The film is served although it has no Date, while
    // the search, seven hours old, reports the network failure instead of falling back to the
    // stale list.
    server.stop();
    EXPECT_EQ(client()->movie(12).id, 12);
    try {
        client()->searchTV("Show");
        FAIL() << "no error";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::unreachable);
    }
}

TEST_F(TMDBClientTest, NoSavedAnswerHoldsTheTokenAndAnotherClientFindsIt) {
    server.on("/3/movie/12", FakeReply::json(filmBody));
    server.on("/3/search/movie", withDate(R"({"results":[]})", Clock::now()));
    client()->movie(12);
    client()->searchMovie("Heat", std::nullopt);
    const std::string bytes = allCacheBytes(cacheFolder());
    // Proves that the answers are on disk as readable text; without this the two searches for the
    // token would pass on an empty or compressed cache.
    EXPECT_NE(bytes.find("Heat"), std::string::npos);
    EXPECT_EQ(bytes.find(token), std::string::npos);
    EXPECT_EQ(bytes.find("Bearer"), std::string::npos);
    // These clients are new, so they can share nothing with the first two but the folder. The
    // search is dated now and therefore still fresh.
    client()->movie(12);
    client()->searchMovie("Heat", std::nullopt);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(TMDBClientTest, OnlyTheFirstClientOfAnInstallationEmptiesTheCache) {
    // Without the flag this looks like a first start: making a client empties the folder and then
    // sets the flag.
    Settings::remove("tmdbCacheKeyless");
    TMDBCache cache(cacheFolder());
    const SavedAnswer old{.url = "https://example.org/old", .status = 200, .headers = {}, .body = "old"};
    cache.store(old);
    client();
    EXPECT_EQ(Settings::boolValue("tmdbCacheKeyless", false), true);
    // Looks through a new TMDBCache, so that the result depends on the folder and not on anything
    // the first object may hold.
    EXPECT_FALSE(TMDBCache(cacheFolder()).lookup(old.url));
    // Stored once more now that the flag is set: the second client must leave it in place.
    cache.store(old);
    client();
    EXPECT_TRUE(TMDBCache(cacheFolder()).lookup(old.url));
}

TEST_F(TMDBClientTest, ASavedAnswerThatNoLongerReadsIsDropped) {
    server.on("/3/movie/12", FakeReply::json(filmBody));
    auto tmdb = client();
    // Plants an answer under the very address the client will ask for, so the first lookup reads
    // it without a request. "{}" cannot be read as a film, and that failure also removes the
    // entry, which is why the next client goes to the server.
    TMDBCache(cacheFolder()).store({.url = tmdb->address("/movie/12", {}), .status = 200, .headers = {}, .body = "{}"});
    EXPECT_THROW(tmdb->movie(12), DecodingError);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(client()->movie(12).title, "Heat");
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(TMDBClientTest, AnAnswerThatDoesNotReadIsNotSaved) {
    // This answer has an id but no title, so it does not read as a film. Had it been saved, the
    // second lookup would fail on it again without asking the server.
    server.queue("/3/movie/12", FakeReply::json(R"({"id":12})"));
    server.on("/3/movie/12", FakeReply::json(filmBody));
    EXPECT_THROW(client()->movie(12), DecodingError);
    EXPECT_EQ(client()->movie(12).title, "Heat");
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(TMDBClientTest, AnAnswerAboutAnotherOneThanAskedForIsRefusedAndNotSaved) {
    struct Case {
        const char* path;
        std::string other;  // an answer about another film, show, season or episode
        std::string asked;
        std::function<void(TMDBClient&)> lookup;
    };
    const std::string episode = R"("name":"E","credits":{"cast":[{"name":"Ann"}]})";
    // Each kind of lookup compares the number in the answer with the one it asked for. For an
    // episode the season is compared as well, but only if the answer names it: the first episode
    // case leaves it out and its second answer is accepted.
    const Case cases[] = {
        {"/3/movie/12", R"({"id":13,"title":"Heat"})", filmBody, [](TMDBClient& c) { c.movie(12); }},
        {"/3/movie/12", R"({"id":13,"title":"Heat","genres":[{"name":"Crime"}]})", filmBody,
         [](TMDBClient& c) { c.movieFull(12); }},
        {"/3/tv/5", R"({"id":6,"name":"S"})", R"({"id":5,"name":"S"})", [](TMDBClient& c) { c.show(5); }},
        {"/3/tv/5", R"({"id":6,"name":"S","genres":[{"name":"Drama"}]})", R"({"id":5,"name":"S"})",
         [](TMDBClient& c) { c.showFull(5); }},
        {"/3/tv/5/season/2", R"({"season_number":3,"episodes":[]})", R"({"season_number":2,"episodes":[]})",
         [](TMDBClient& c) { c.season(5, 2); }},
        {"/3/tv/5/season/2/episode/4", "{\"episode_number\":5," + episode + "}",
         "{\"episode_number\":4," + episode + "}", [](TMDBClient& c) { c.episodeFull(5, 2, 4); }},
        {"/3/tv/5/season/2/episode/4", "{\"episode_number\":4,\"season_number\":1," + episode + "}",
         "{\"episode_number\":4,\"season_number\":2," + episode + "}", [](TMDBClient& c) { c.episodeFull(5, 2, 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other);
        server.clearLog();
        // The wrong answer is queued and so comes first; the standing one answers the repeat.
        server.queue(c.path, FakeReply::json(c.other));
        server.on(c.path, FakeReply::json(c.asked));
        auto tmdb = client();
        EXPECT_THROW(c.lookup(*tmdb), DecodingError);
        // Not saved: the next lookup asks again and takes the right answer.
        EXPECT_NO_THROW(c.lookup(*tmdb));
        EXPECT_EQ(server.requestCount(), 2u);
        // The two episode cases ask for the same address. With the folder left as it is, the
        // second would be answered from the first one's saved episode and its wrong answer would
        // never be fetched.
        std::filesystem::remove_all(cacheFolder());
    }
}

TEST_F(TMDBClientTest, SeasonsAreAskedInBundlesOfTwenty) {
    std::vector<int64_t> numbers;
    // Forty-five numbers in groups of twenty make three requests, of 20, 20 and 5 seasons.
    for (int i = 1; i <= 45; ++i) numbers.push_back(i);
    numbers[44] = 3;  // asked again in the last group: the first answer stays
    server.on("/3/tv/77", [](const test::FakeRequest& request) {
        // Builds the reply from the request, with one "season/N" object for each key in
        // append_to_response.
        const std::string append = request.param("append_to_response").value_or("");
        std::string body = R"({"id":77)";
        size_t start = 0;
        while (start < append.size()) {
            size_t end = append.find(',', start);
            if (end == std::string::npos) end = append.size();
            const std::string key = append.substr(start, end - start);
            // Skips the seven characters of "season/".
            const std::string number = key.substr(7);
            // Only the last group holds season 41, so the name tells which request an episode came
            // from. The target is still percent-encoded, hence the %2F.
            const std::string name = request.target.find("season%2F41") != std::string::npos ? "late" : "early";
            body += ",\"" + key + R"(":{"season_number":)" + number + R"(,"episodes":[{"episode_number":1,"name":")" +
                    name + "\"}]}";
            start = end + 1;
        }
        return FakeReply::json(body + "}");
    });
    const auto seasons = client()->seasons(77, numbers);
    // Season 3 was asked for twice, so 45 numbers give 44 seasons.
    EXPECT_EQ(seasons.size(), 44u);
    EXPECT_EQ(seasons.at(3).episodes[0].name, "early");
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].param("append_to_response")->substr(0, 27), "season/1,season/2,season/3,");
    EXPECT_EQ(log[1].param("append_to_response")->substr(0, 19), "season/21,season/22");
    EXPECT_EQ(log[2].param("append_to_response"), "season/41,season/42,season/43,season/44,season/3");

    server.clearLog();
    // With no numbers there is no group, and so no request.
    EXPECT_TRUE(client()->seasons(77, {}).empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(TMDBClientTest, ResultsAndEpisodesPastTheFirstAreLeftUnread) {
    // The film asked for comes after more results than are read.
    std::string results;
    // Fills the list up to the limit, so that film 12 stands just past it and must not appear
    // among the hits.
    for (size_t i = 0; i < AnswerJson::maxResults; ++i) results += R"({"id":1},)";
    server.on("/3/search/movie",
              FakeReply::json(R"({"results":[)" + results + R"({"id":12,"title":"Heat"},{"title":"no id"}]})"));
    const auto hits = client()->searchMovie("Heat", std::nullopt);
    EXPECT_EQ(hits.size(), AnswerJson::maxResults);
    EXPECT_TRUE(std::none_of(hits.begin(), hits.end(), [](const TMDBSearchHit& hit) { return hit.id == 12; }));

    std::string episodes;
    // Goes one hundred past the limit. Numbering starts at 1, so the last episode kept has the
    // limit itself as its number. Doubled braces in the format string stand for single ones.
    for (size_t n = 1; n <= AnswerJson::maxResults + 100; ++n)
        episodes += (n > 1 ? "," : "") + fmt::format(R"({{"episode_number":{},"name":"E"}})", n);
    server.on("/3/tv/5/season/1", FakeReply::json(R"({"season_number":1,"episodes":[)" + episodes + "]}"));
    const auto season = client()->season(5, 1);
    ASSERT_EQ(season.episodes.size(), AnswerJson::maxResults);
    EXPECT_EQ(season.episodes.back().episode_number, static_cast<int64_t>(AnswerJson::maxResults));
}

TEST_F(TMDBClientTest, SeasonsFailWhenALaterBundleFails) {
    std::vector<int64_t> numbers;
    // Thirty numbers make two groups, 100 to 119 and 120 to 129.
    for (int i = 100; i < 130; ++i) numbers.push_back(i);
    // The first answer holds one of its twenty seasons, which is no error in itself. The 500 on
    // the second group then fails the whole call, and the season already read is not returned.
    server.queue("/3/tv/78", FakeReply::json(R"({"id":78,"season/100":{"season_number":100,"episodes":[]}})"));
    server.queue("/3/tv/78", FakeReply::json("{}", 500));
    try {
        client()->seasons(78, numbers);
        FAIL() << "no error";
    } catch (const TMDBError& error) {
        EXPECT_EQ(error.status(), 500);
    }
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(TMDBClientTest, PicturesAreDownloadedWithoutTheTokenAndSaved) {
    server.on("/t/p/w780/poster.png", FakeReply{.status = 200, .body = png, .contentType = "image/png"});
    server.on("/art/x.jpg", FakeReply{.status = 200, .body = "\xFF\xD8\xFFjpeg", .contentType = "image/jpeg"});
    // Even a refreshing client fetches the poster once: its second lookup is served from what it
    // has just saved, which leaves two requests for three lookups.
    auto tmdb = client(true);
    EXPECT_EQ(tmdb->imageData("/poster.png", "w780"), png);
    EXPECT_EQ(tmdb->imageData("/poster.png", "w780"), png);
    // A full address is used as it stands, so the size w92 does not appear in the target.
    EXPECT_EQ(tmdb->imageData(server.baseUrl() + "/art/x.jpg", "w92"), "\xFF\xD8\xFFjpeg");
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    // Picture addresses may lead to another host, so the API token must not go with them.
    EXPECT_FALSE(log[0].hasHeader("Authorization"));
    EXPECT_FALSE(log[1].hasHeader("Authorization"));
    EXPECT_EQ(log[1].target, "/art/x.jpg");
}

TEST_F(TMDBClientTest, PictureFailures) {
    server.on("/t/p/w92/busy.jpg", FakeReply::withStatus(429));
    server.on("/t/p/w92/page.jpg", FakeReply{.status = 200, .body = "<html>", .contentType = "text/html"});
    server.on("/t/p/w92/short.png", FakeReply{.status = 200, .body = "\x89PNG", .contentType = "image/png"});
    auto tmdb = client();
    try {
        tmdb->imageData("/busy.jpg", "w92");
        FAIL() << "no error";
    } catch (const TMDBError& error) {
        EXPECT_EQ(error.status(), 429);
    }
    // Unlike an API call, a picture gets no second try: the 429 is reported at once, without a
    // pause.
    EXPECT_TRUE(waits.empty());
    // A status of 200 is not enough: a web page and a cut-off PNG signature both fail as a bad
    // response. So does a path with a blank, which gives no usable address.
    for (const char* path : {"/page.jpg", "/short.png", "/bad path.jpg"}) {
        try {
            tmdb->imageData(path, "w92");
            ADD_FAILURE() << path;
        } catch (const TMDBError& error) {
            EXPECT_EQ(error.kind(), TMDBError::Kind::badResponse) << path;
        }
    }
    // A failed download is not saved: asking again goes to the network again.
    EXPECT_THROW(tmdb->imageData("/page.jpg", "w92"), TMDBError);
    EXPECT_EQ(server.requestsTo("/t/p/w92/page.jpg").size(), 2u);
}

}  // namespace
}  // namespace corvel

namespace corvel {
namespace {

TEST(TMDBCache, KeepsTheFolderWithinItsCapacityDroppingTheOldest) {
    test::TempDir dir;
    const uint64_t capacity = 20'000;
    TMDBCache cache(dir.path(), 5'000, capacity);
    auto answer = [](int i) {
        return SavedAnswer{.url = "https://example.org/" + std::to_string(i), .status = 200, .headers = {},
                           .body = std::string(900, 'a' + i % 26)};
    };
    // Forty bodies of 900 bytes come to 36,000 bytes, well past the capacity of 20,000, so the
    // cache has to drop entries along the way.
    for (int i = 0; i < 40; ++i) cache.store(answer(i));
    uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) total += entry.file_size();
    EXPECT_LE(total, capacity);
    // The lower bound would catch a cache that makes room by throwing everything away instead of
    // just the oldest.
    EXPECT_GT(total, capacity / 2);
    // A second object over the same folder, so that what it finds has really been written to disk.
    TMDBCache reader(dir.path());
    EXPECT_FALSE(reader.lookup(answer(0).url));
    ASSERT_TRUE(reader.lookup(answer(39).url));
    EXPECT_EQ(reader.lookup(answer(39).url)->body, answer(39).body);

    // Not an answer worth keeping: another status, or larger than a twentieth of the disk capacity.
    cache.store({.url = "https://example.org/404", .status = 404, .headers = {}, .body = "{}"});
    // A twentieth of 20,000 is 1,000 bytes, so a body of 1,001 is just too large.
    cache.store({.url = "https://example.org/big", .status = 200, .headers = {}, .body = std::string(1001, 'x')});
    EXPECT_FALSE(reader.lookup("https://example.org/404"));
    EXPECT_FALSE(reader.lookup("https://example.org/big"));
}

TEST(TMDBCache, LivesInCorvelsCachesFolderForEveryChannel) {
    // Has to stay in force until the folder has been asked for, because reset() brings the real
    // environment back.
    ProcessEnv::setForTests(ProcessEnv::arguments(), {{"XDG_CACHE_HOME", "/caches"}});
    EXPECT_EQ(TMDBCache::defaultFolder(), std::filesystem::path("/caches/Corvel/tmdb"));
    ProcessEnv::reset();
}

}  // namespace
}  // namespace corvel

namespace corvel {
namespace {

TEST_F(TMDBClientTest, PicturesAreAskedInTheUsersLanguageByDefault) {
    // Takes the first entry of the list and its language part: fr_CA:en is expected to give fr.
    // The folders are copied over because this map stands in for the environment; one that is not
    // set becomes an empty text.
    std::map<std::string, std::string> environment{{"LANGUAGE", "fr_CA:en"}};
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        environment[name] = ProcessEnv::get(name).value_or("");
    ProcessEnv::setForTests(ProcessEnv::arguments(), environment);
    server.on("/3/tv/1/season/2/images", FakeReply::json(R"({"posters":[]})"));
    // No userLanguage is set, so the client has to find the language from the environment by
    // itself.
    auto tmdb = TMDBClient::make(std::string(token), false, {.cacheFolder = cacheFolder()});
    tmdb->seasonPosters(1, 2);
    // Comes before the checks, because a failing ASSERT leaves the test at once and would skip it.
    ProcessEnv::reset();
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].param("include_image_language"), "fr,en,null");
}

}  // namespace
}  // namespace corvel
