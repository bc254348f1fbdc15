#include <gtest/gtest.h>

// Records are built with only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "foundation/settings.h"
#include "matching/matcher.h"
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
    void SetUp() override {
        Settings::set(ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
        Settings::set(ServiceAddress::tmdbImagesKey, server.baseUrl() + "/t/p/");
        Settings::set("tmdbCacheKeyless", true);
        TMDBClient::Setup setup;
        setup.cacheFolder = dir.path() / "tmdb";
        setup.wait = [](std::chrono::seconds) {};
        matcher = std::make_unique<Matcher>(TMDBClient::make(std::string("test-token"), true, setup));
        matcher->order = std::vector<SourceID>{SourceID::tmdb};
    }
    void TearDown() override {
        Settings::remove(ServiceAddress::tmdbAPIKey);
        Settings::remove(ServiceAddress::tmdbImagesKey);
        Settings::remove("tmdbCacheKeyless");
    }

    static ScannedFile fileOf(const std::string& name, double minutes) {
        ScannedFile file;
        file.url = "/media/" + name;
        file.duration = minutes * 60;
        return file;
    }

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
    Guess first{MediaKind::tv, "Kitchen Table", std::nullopt, 2, 1, "Date Night"};
    Guess second{MediaKind::tv, "Kitchen Table", std::nullopt, 2, 2};
    auto results = matcher->resolveSeasonTMDB({fileOf("a.mkv", 45), fileOf("b.mkv", 90)}, {first, second});
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[0].match);
    EXPECT_TRUE(results[0].verdict.isCertain());
    EXPECT_EQ(results[0].match->tmdbID, 100);
    EXPECT_EQ(results[0].match->year, 1989);
    EXPECT_EQ(results[0].match->posterPath, "/s2.jpg");
    ASSERT_TRUE(results[1].match);
    EXPECT_EQ(results[1].match->episodeEnd, 3);
    EXPECT_EQ(results[1].match->episodeTitle, "Homecoming (Parts 1 & 2)");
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
    EXPECT_EQ(result.match->runtimeMinutes, 170);
}

TEST_F(MatcherEndToEndTest, UnreachableOrUnreadableDatabase) {
    server.on("/3/search/movie", FakeReply::withStatus(500));
    server.on("/3/search/tv", FakeReply::json("not json"));
    EXPECT_EQ(matcher->resolveMovieTMDB(fileOf("x.mkv", 90), Guess{MediaKind::movie, "Heat", 1995}).verdict.reasons(),
              Reasons{"Couldn't reach the database"});
    Guess episode{MediaKind::tv, "Show", std::nullopt, 1, 1};
    EXPECT_EQ(matcher->resolveSeasonTMDB({fileOf("y.mkv", 30)}, {episode})[0].verdict.reasons(),
              Reasons{"Couldn't reach the database"});
}

}  // namespace
}  // namespace corvel
