/*
 * Drives the Matcher through a real TMDBClient and real HTTP requests to a fake server, from
 * single films and seasons up to whole library scans. The fixture points the client's addresses at
 * the server through Settings, which outlive a test and so are removed after it. A test registers
 * replies by path, runs the matcher, then checks both what came back and which requests the server
 * received. Tests that need other options rebuild the matcher with reopen, which keeps the same
 * client.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "foundation/settings.h"
#include "identify/ai_guesser.h"
#include "matching/matcher.h"
#include "matching/scan_pipeline.h"
#include "sources/service_address.h"
#include "sources/tmdb_client.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using test::FakeReply;
using Reasons = std::vector<std::string>;

// The resolvers through the real TMDB client against a fake TMDB on 127.0.0.1.
class MatcherEndToEndTest : public ::testing::Test {
protected:
    // The addresses are set before the client is made, so that it starts out pointing at the fake
    // server and not at TMDB itself.
    void SetUp() override {
        Settings::set(ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
        Settings::set(ServiceAddress::tmdbImagesKey, server.baseUrl() + "/t/p/");
        Settings::set("tmdbCacheKeyless", true);
        TMDBClient::Setup setup;
        // The cache lives in this test's own temporary folder, so an answer cached by one test
        // cannot stand in for a request another test expects to count.
        setup.cacheFolder = dir.path() / "tmdb";
        // Returns at once, so the retries after a 429 run without real pauses.
        setup.wait = [](std::chrono::seconds) {};
        Matcher::Options options;
        // TMDB is the only source in the order, so no other catalogue is asked during these tests.
        options.order = std::vector<SourceID>{SourceID::tmdb};
        matcher = std::make_unique<Matcher>(TMDBClient::make(std::string("test-token"), true, setup), options);
    }
    // gtest runs this even when an ASSERT ended the test early. That is why "modelEndpoint" is
    // removed here, although only the library scan sets it.
    void TearDown() override {
        Settings::remove("modelEndpoint");
        Settings::remove(ServiceAddress::tmdbAPIKey);
        Settings::remove(ServiceAddress::tmdbImagesKey);
        Settings::remove("tmdbCacheKeyless");
    }

    // The fixture's matcher replaced by one on the same client with `options`.
    void reopen(Matcher::Options options) {
        // The client is fetched from the old matcher before the assignment destroys that matcher,
        // so the new one shares the same client and its cache.
        matcher = std::make_unique<Matcher>(matcher->tmdb(), std::move(options));
    }

    static ScannedFile fileOf(const std::string& name, double minutes) {
        ScannedFile file;
        file.url = "/media/" + name;
        file.duration = minutes * 60;
        return file;
    }

    // Members are destroyed in reverse order, so the matcher goes first, while the server and the
    // cache folder it uses still exist.
    test::FakeServer server;
    test::TempDir dir;
    std::unique_ptr<Matcher> matcher;
};

TEST_F(MatcherEndToEndTest, SeasonGroup) {
    server.on("/3/search/tv", FakeReply::json(
                                  R"({"results":[{"id":100,"name":"Kitchen Table","first_air_date":"1989-09-01",
                                      "poster_path":"/show.jpg","popularity":3.5}]})"));
    server.on("/3/tv/100/season/2",
              FakeReply::json(R"({"season_number":2,"poster_path":"/s2.jpg","episodes":[
                  {"episode_number":1,"name":"Date Night","runtime":45},
                  {"episode_number":2,"name":"Homecoming, Part 1","runtime":44},
                  {"episode_number":3,"name":"Homecoming, Part 2","runtime":46}]})"));
    // The first guess has an episode title to compare with the database. The second has only
    // season 2, episode 2.
    Guess first{MediaKind::tv, "Kitchen Table", std::nullopt, 2, 1, "Date Night"};
    Guess second{MediaKind::tv, "Kitchen Table", std::nullopt, 2, 2};
    auto results = matcher->resolveSeasonTMDB({fileOf("a.mkv", 45), fileOf("b.mkv", 90)}, {first, second});
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[0].match);
    EXPECT_TRUE(results[0].verdict.isCertain());
    EXPECT_EQ(results[0].match->tmdbID, 100);
    // Neither guess has a year; 1989 comes from the show's first air date.
    EXPECT_EQ(results[0].match->year, 1989);
    // The season's own poster is preferred to the show's "/show.jpg".
    EXPECT_EQ(results[0].match->posterPath, "/s2.jpg");
    ASSERT_TRUE(results[1].match);
    // The 90-minute file is twice the usual length. Episodes 2 and 3 run 44 and 46 minutes, 90
    // together, and their names differ only in the part number, so the file is taken as both and
    // the names are joined into one.
    EXPECT_EQ(results[1].match->episodeEnd, 3);
    EXPECT_EQ(results[1].match->episodeTitle, "Homecoming (Parts 1 & 2)");
    // The length fits, but without an episode title in the file name nothing confirms the number,
    // so the verdict stays open.
    EXPECT_EQ(results[1].verdict.reasons(), Reasons{"Only the file number to go on"});
    EXPECT_EQ(server.requestsTo("/3/search/tv").at(0).param("query"), "Kitchen Table");
}

TEST_F(MatcherEndToEndTest, Film) {
    server.on("/3/search/movie", FakeReply::json(R"({"results":[{"id":12,"title":"Heat","release_date":"1995-12-15",
                                                   "popularity":20.0}]})"));
    server.on("/3/movie/12", FakeReply::json(
                                 R"({"id":12,"title":"Heat","release_date":"1995-12-15","runtime":170,"poster_path":"/h.jpg"})"));
    auto result = matcher->resolveMovieTMDB(fileOf("Heat.1995.mkv", 171), Guess{MediaKind::movie, "Heat", 1995});
    ASSERT_TRUE(result.match);
    EXPECT_TRUE(result.verdict.isCertain());
    EXPECT_EQ(result.match->posterPath, "/h.jpg");
    // The match reports the database's 170 minutes, not the file's 171. One minute apart is close
    // enough for a certain verdict.
    EXPECT_EQ(result.match->runtimeMinutes, 170);
}

TEST_F(MatcherEndToEndTest, NamesInAnotherCodePageAreSearchedByTheirLetters) {
    // "Café" and "Château" written in Windows-1252, as another system saved them.
    const std::filesystem::path film = dir.path() / "Films" / "Caf\xE9 (2001).mp4";
    // Each accented letter here is a single byte that is not valid UTF-8 on its own. The file is
    // called only S02E01, so the show's title has to come from the folder that holds the bad byte.
    const std::filesystem::path episode = dir.path() / "TV" / "Ch\xE2teau" / "Season 2" / "S02E01.mp4";
    for (const auto& path : {film, episode}) {
        std::filesystem::create_directories(path.parent_path());
        test::writeFile(path, "");
    }
    server.on("/3/search/movie",
              FakeReply::json(R"({"results":[{"id":12,"title":"Café","release_date":"2001-04-25"}]})"));
    server.on("/3/movie/12", FakeReply::json(R"({"id":12,"title":"Café","release_date":"2001-04-25","runtime":120})"));
    server.on("/3/search/tv", FakeReply::json(R"({"results":[]})"));
    ScanSteps steps = matcher->steps();
    // The files are empty and have no length to read, so the probe step is replaced by one that
    // reports 120 minutes, the runtime the database gives. The path is passed through unchanged,
    // which the last check of this test depends on.
    steps.probe = [](const std::filesystem::path& url) {
        ScannedFile file;
        file.url = url;
        file.duration = 120 * 60.0;
        return file;
    };
    // The pipeline is run directly so that it uses the altered copy of the steps; the matcher's
    // own run would not see the replaced probe.
    const auto items = ScanPipeline::run(steps, {dir.path() / "Films", dir.path() / "TV"}, {});

    // The query is sent as UTF-8: the single byte E9 for é in the file name becomes the two bytes
    // C3 A9.
    EXPECT_EQ(server.requestsTo("/3/search/movie").at(0).param("query"), "Caf\xC3\xA9");
    EXPECT_EQ(server.requestsTo("/3/search/tv").at(0).param("query"), "Ch\xC3\xA2teau");
    // The show finds nothing, so its file has no match. The lambda therefore has to check for a
    // file and a match before it reads the id.
    const auto found = std::find_if(items.begin(), items.end(), [](const LibraryItem& item) {
        return !item.files.empty() && item.files[0].match && item.files[0].match->tmdbID == 12;
    });
    ASSERT_NE(found, items.end());
    // The file itself is still the one on disk, byte for byte.
    EXPECT_EQ(found->files[0].file.url.native(), film.native());
}

TEST_F(MatcherEndToEndTest, ABadCharacterCostsOneFieldNotTheMatch) {
    // A byte that is not UTF-8 in a text of the search, a lone surrogate in a text of the film.
    server.on("/3/search/movie", FakeReply::json("{\"results\":[{\"id\":12,\"title\":\"Heat\",\"release_date\":"
                                                 "\"1995-12-15\",\"overview\":\"Bank \xFF job\"}]}"));
    server.on(
        "/3/movie/12",
        FakeReply::json(
            R"({"id":12,"title":"Heat","release_date":"1995-12-15","runtime":170,"poster_path":"/h\ud800.jpg"})"));
    auto result = matcher->resolveMovieTMDB(fileOf("Heat.1995.mkv", 171), Guess{MediaKind::movie, "Heat", 1995});
    ASSERT_TRUE(result.match);
    EXPECT_TRUE(result.verdict.isCertain());
    EXPECT_EQ(result.match->tmdbID, 12);
    // A picture path that holds no address a picture can have is that one field lost.
    EXPECT_EQ(result.match->posterPath, std::nullopt);
}

TEST_F(MatcherEndToEndTest, EachFailureOfTheDatabaseSaysWhatWentWrong) {
    const std::string unreadable = "The database answered with something Corvel couldn't read";
    const std::string busy = "The database was too busy to answer";
    // One reply serves both the film and the show search, so each failure has to give the same
    // reason on both paths.
    struct Case {
        const char* name;
        FakeReply reply;
        std::string reason;
        // A 429 is sent again three times after the first attempt, hence four requests. The other
        // failures are not retried, not even the 503 that shares the busy reason.
        size_t requests;  // sent for each search
    };
    const Case cases[] = {
        {"not JSON", FakeReply::json("not json"), unreadable, 1},
        {"not the answer asked for", FakeReply::json(R"({"results":"none"})"), unreadable, 1},
        {"a server error", FakeReply::withStatus(500), unreadable, 1},
        // TMDB's own back-off is waited out (here without sleeping) before the busy status counts.
        {"too many requests", FakeReply::withStatus(429), busy, 4},
        {"unavailable", FakeReply::withStatus(503), busy, 1},
    };
    Guess episode{MediaKind::tv, "Show", std::nullopt, 1, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared for each case, because the request count below must cover this case
        // alone.
        server.clearLog();
        server.on("/3/search/movie", c.reply);
        server.on("/3/search/tv", c.reply);
        EXPECT_EQ(
            matcher->resolveMovieTMDB(fileOf("x.mkv", 90), Guess{MediaKind::movie, "Heat", 1995}).verdict.reasons(),
            Reasons{c.reason});
        EXPECT_EQ(matcher->resolveSeasonTMDB({fileOf("y.mkv", 30)}, {episode})[0].verdict.reasons(), Reasons{c.reason});
        // Each case makes one film search and one show search, so the total is 8 for the 429 and 2
        // for the others. This also shows that a failed first query ends the search: the other
        // forms of the title are not tried.
        EXPECT_EQ(server.requestCount(), 2 * c.requests);
    }

    // Nothing listens any more: the connection is refused.
    server.stop();
    EXPECT_EQ(matcher->resolveMovieTMDB(fileOf("x.mkv", 90), Guess{MediaKind::movie, "Heat", 1995}).verdict.reasons(),
              Reasons{"Couldn't reach the database"});
    EXPECT_EQ(matcher->resolveSeasonTMDB({fileOf("y.mkv", 30)}, {episode})[0].verdict.reasons(),
              Reasons{"Couldn't reach the database"});
}

// One call of the progress callback. The defaulted comparison lets a test check a whole report in
// a single EXPECT_EQ.
struct Progress {
    int done;
    int total;
    std::string message;
    bool operator==(const Progress&) const = default;
};

// A small library of empty files under real show, season and film folders, scanned with the
// real walk, probe, name rules, local model and guard, and matched through the fake TMDB.
TEST_F(MatcherEndToEndTest, ScansALibraryIntoReviewItems) {
    const auto root = dir.path() / "Library";
    // Of these eleven, the hidden file and the text file are not picked up and the copy of Heat is
    // left out by the call to run, which leaves the eight that the progress reports count. The
    // episodes of season 2 are listed in the wrong order on purpose, so their order in the result
    // has to come from sorting.
    const std::vector<std::string> names = {
        "TV/Kitchen Table/Season 2/Kitchen Table - S02E02.mkv",
        "TV/Kitchen Table/Season 2/Kitchen Table - S02E01 - Date Night.mkv",
        "TV/Kitchen Table/Season 10/Kitchen Table - S10E01.mkv",
        "TV/Nowhere Show/Season 1/Nowhere Show - S01E01.mkv",
        "Films/Heat (1995).mkv",
        "Films/Heat (1995) copy.mkv",
        "Films/Not A Film (2001).mkv",
        "Films/Lost.Reel.1080p.mkv",
        "Films/1080p/1080p.x264.mkv",
        "Films/.hidden.mkv",
        "Films/notes.txt",
    };
    for (const auto& name : names) {
        std::filesystem::create_directories((root / name).parent_path());
        test::writeFile(root / name, "");
    }

    // The reply depends on the query, so that only "Kitchen Table" is found and "Nowhere Show"
    // goes through the scan without a match.
    server.on("/3/search/tv", [](const test::FakeRequest& request) {
        if (request.param("query") != "Kitchen Table") return FakeReply::json(R"({"results":[]})");
        return FakeReply::json(R"({"results":[{"id":100,"name":"Kitchen Table","first_air_date":"1989-09-01",
                                    "poster_path":"/show.jpg","popularity":3.5}]})");
    });
    server.on("/3/tv/100/season/2", FakeReply::json(R"({"season_number":2,"poster_path":"/s2.jpg","episodes":[
                  {"episode_number":1,"name":"Date Night","runtime":45},
                  {"episode_number":2,"name":"Homecoming","runtime":44}]})"));
    server.on("/3/tv/100/season/10", FakeReply::json(R"({"season_number":10,"poster_path":"/s10.jpg","episodes":[
                  {"episode_number":1,"name":"Last Call","runtime":45}]})"));
    // Only the exact query "Heat" gets a hit. Every other title, and every other form of a query,
    // finds nothing.
    server.on("/3/search/movie", [](const test::FakeRequest& request) {
        if (request.param("query") != "Heat") return FakeReply::json(R"({"results":[]})");
        return FakeReply::json(R"({"results":[{"id":12,"title":"Heat","release_date":"1995-12-15","popularity":20.0}]})");
    });
    server.on("/3/movie/12", FakeReply::json(
                                 R"({"id":12,"title":"Heat","release_date":"1995-12-15","runtime":170,"poster_path":"/h.jpg"})"));
    // The local model lives on the same fake server and never gives an answer.
    Settings::set("modelEndpoint", server.baseUrl());
    // The model list is answered properly so that the readiness check passes and the scan goes on
    // to ask the model, whose answers then fail with a 500.
    server.on("/v1/models", FakeReply::json(R"({"data":[{"id":"tiny"}]})"));
    server.on("/v1/chat/completions", FakeReply::withStatus(500));

    std::mutex mutex;
    std::vector<Progress> progress;
    // Starting from the current options keeps TMDB as the only source and changes nothing but the
    // progress callback.
    auto options = matcher->options();
    options.progress = [&](int done, int total, const std::string& message) {
        // Films are reported in whatever order they finish, so the callback locks the list in case
        // two reports arrive from different threads.
        std::lock_guard lock(mutex);
        progress.push_back({done, total, message});
    };
    reopen(options);
    // The second argument lists files to leave out: the copy of Heat lies inside a scanned folder
    // but gets no item.
    const auto items = matcher->run({root / "TV", root / "Films"}, {root / "Films/Heat (1995) copy.mkv"});

    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    // A film's item is identified by its path. A season's uses the show's TMDB id and season
    // number, as in "tv100|s2", or the lower-cased title after "tv?" when no show was matched.
    const std::string film = "file|" + (root / "Films").string() + "/";
    // Shows first, seasons of one title by number though season 10 was resolved first, then films
    // by title; the unreadable file is titled by its name.
    EXPECT_EQ(ids, (std::vector<std::string>{"tv100|s2", "tv100|s10", "tv?nowhere show|s1", film + "1080p/1080p.x264.mkv",
                                             film + "Heat (1995).mkv", film + "Lost.Reel.1080p.mkv",
                                             film + "Not A Film (2001).mkv"}));
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0].title, "Kitchen Table");
    EXPECT_EQ(items[0].posterPath, "/s2.jpg");
    ASSERT_EQ(items[0].files.size(), 2u);
    // Sorted by episode, although S02E02 comes first in the list of names.
    EXPECT_EQ(items[0].files[0].file.url.filename(), "Kitchen Table - S02E01 - Date Night.mkv");
    EXPECT_EQ(items[0].files[0].match->episodeTitle, "Date Night");
    EXPECT_EQ(items[0].files[1].match->episodeTitle, "Homecoming");
    EXPECT_EQ(items[1].files.at(0).match->episodeTitle, "Last Call");
    EXPECT_FALSE(items[2].files.at(0).match);
    EXPECT_EQ(items[3].kind, MediaKind::movie);
    // With nothing readable in the name, the title is the file name without its extension.
    EXPECT_EQ(items[3].title, "1080p.x264");
    EXPECT_EQ(items[3].files.at(0).verdict.reasons(), Reasons{"Couldn't tell what this file is"});
    EXPECT_EQ(items[4].title, "Heat");
    EXPECT_EQ(items[4].year, 1995);
    EXPECT_EQ(items[4].posterPath, "/h.jpg");
    // The model gave no answer, so the rules' unsure reading stands.
    EXPECT_EQ(items[5].title, "Lost Reel");
    EXPECT_FALSE(items[6].files.at(0).match);

    // One readiness check for the whole scan; only the unreadable name and the messy, unsure one
    // went to the model.
    EXPECT_EQ(server.requestsTo("/v1/models").size(), 1u);
    // One request for each of the two files, so a 500 from the model is not retried.
    EXPECT_EQ(server.requestsTo("/v1/chat/completions").size(), 2u);
    // Seasons resolve one at a time in plain key order ("kitchen table|10" before "kitchen table|2").
    const auto seasons = server.requestsTo("/3/tv/100/season/10");
    ASSERT_EQ(seasons.size(), 1u);
    std::vector<std::string> order;
    // The full request log is filtered by path because the order of the two seasons matters, and
    // requestsTo looks at one path at a time.
    for (const auto& request : server.requests())
        if (request.path.rfind("/3/tv/100/season/", 0) == 0) order.push_back(request.path);
    EXPECT_EQ(order, (std::vector<std::string>{"/3/tv/100/season/10", "/3/tv/100/season/2"}));

    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[0], (Progress{0, 8, "Reading 8 files"}));
    EXPECT_EQ(progress[1], (Progress{0, 8, "Working out what they are"}));
    // The count moves by the number of files in a season, not by one per season: season 10 has one
    // file and gives 1, season 2 has two and gives 3, and Nowhere Show brings it to 4.
    EXPECT_EQ(progress[2], (Progress{1, 8, "Checking Kitchen Table"}));
    EXPECT_EQ(progress[3], (Progress{3, 8, "Checking Kitchen Table"}));
    EXPECT_EQ(progress[4], (Progress{4, 8, "Checking Nowhere Show"}));
    // The three films follow in finishing order; the unreadable file is never counted.
    ASSERT_EQ(progress.size(), 8u);
    // Four episodes and three films make 7. The total stays at 8, so the last report of this scan
    // does not reach it.
    EXPECT_EQ(progress.back().done, 7);
}

// The virtual run reads names from the made-up paths, never the real ones.
TEST_F(MatcherEndToEndTest, VirtualFilesAreMatchedUnderTheirMadeUpNames) {
    server.on("/3/search/movie", FakeReply::json(R"({"results":[{"id":12,"title":"Heat","release_date":"1995-12-15",
                                                   "popularity":20.0}]})"));
    server.on("/3/movie/12", FakeReply::json(R"({"id":12,"title":"Heat","release_date":"1995-12-15","runtime":170})"));
    const auto real = dir.path() / "real.mkv";
    test::writeFile(real, "");
    // Each pair holds the made-up path first and the real file second. A title read from the real
    // name would be "real", which the query check below would catch.
    const auto results = matcher->runVirtual({{"/virtual/Films/Heat (1995).mkv", real}});
    ASSERT_EQ(results.size(), 1u);
    // The result carries the made-up path too, so a caller can tell which of its entries it
    // belongs to.
    EXPECT_EQ(results[0].file.url, "/virtual/Films/Heat (1995).mkv");
    ASSERT_TRUE(results[0].match);
    EXPECT_EQ(results[0].match->tmdbID, 12);
    EXPECT_EQ(server.requestsTo("/3/search/movie").at(0).param("query"), "Heat");
}

// A scan whose caller no longer wants its answer stops asking the catalogues.
TEST_F(MatcherEndToEndTest, ACancelledScanAsksTheCataloguesNothingMore) {
    const auto root = dir.path() / "Library";
    for (const char* name : {"Films/Heat (1995).mkv", "TV/Kitchen Table/Season 2/Kitchen Table - S02E01.mkv"}) {
        std::filesystem::create_directories((root / name).parent_path());
        test::writeFile(root / name, "");
    }
    auto options = matcher->options();
    // Keeps the local model out of the scan, so the count of zero requests below depends on the
    // catalogues alone.
    options.useAI = false;
    // Cancelled from the very start, so the scan has no moment at which a request would still be
    // wanted.
    options.isCancelled = [] { return true; };
    reopen(options);
    const auto items = matcher->run({root});
    // The film and the episode each come back as an item of their own.
    EXPECT_EQ(items.size(), 2u) << "every file still comes back";
    EXPECT_EQ(server.requestCount(), 0u);
}

// The season step of the pipeline may hand over files without a reading; they never reach a catalogue.
TEST_F(MatcherEndToEndTest, ASeasonFileWithoutAReadingGetsTheUnreadVerdict) {
    auto options = matcher->options();
    // An empty order means no source is on. The file that does have a reading then gets a reason
    // of its own without any request, which keeps the two verdicts easy to tell apart.
    options.order = std::vector<SourceID>{};
    reopen(options);
    ScannedFile unread = fileOf("a.mkv", 30), read = fileOf("b.mkv", 30);
    // The two lists run in parallel: std::nullopt marks the first file as having no reading. The
    // results must keep the order of the input, or the checks by index below would look at the
    // wrong file.
    const auto results =
        matcher->steps().resolveSeason({unread, read}, {std::nullopt, Guess{MediaKind::tv, "Show", std::nullopt, 1, 2}});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].file.url, unread.url);
    EXPECT_FALSE(results[0].guess);
    EXPECT_EQ(results[0].verdict.reasons(), Reasons{"Couldn't tell what this file is"});
    // The reading is kept in the result even though no source could be asked about it.
    EXPECT_EQ(results[1].guess->episode, 2);
    EXPECT_EQ(results[1].verdict.reasons(), Reasons{"No source is switched on"});
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace corvel
