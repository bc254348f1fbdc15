/*
 * Checks how iTunes Store answers become shows, seasons, episodes and films, and how the client
 * behaves when an answer is bad, refused or already saved. The first tests hand JSON rows straight
 * to the static readers; the later ones run an ITunesSource against a local FakeServer, so a test
 * sets its replies first, then asks, then counts what the server saw. A failed lookup throws a
 * CatalogueError, whose kind test::failureOf returns, while an empty result means the store has
 * nothing. Answers are saved in the test's own caches folder, so a repeated question may not reach
 * the server.
 */
#include "sources/itunes_source.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "catalogue_test_support.h"
#include "sources/answer_json.h"
#include "sources/source_cache.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::FakeReply;
using Kind = CatalogueError::Kind;

// Adds ready-made client options and a clock that stands still to the shared set-up.
class ITunesSourceTest : public test::CatalogueTest {
protected:
    // The clock and the sleep recorder both capture the fixture, so a source built from these
    // options must not outlive it; each one here is a local of its test.
    ITunesSource::Options options() {
        return {server.baseUrl(), [this] { return now; }, recordSleeps(), nullptr};
    }
    // Wraps rows as the store does, with a count that matches: two rows give a resultCount of 2.
    static std::string rows(const Json& list) { return Json{{"resultCount", list.size()}, {"results", list}}.dump(); }

    // Read once when the fixture is built and not moved by the tests below, so a back-off's end
    // minus this is an exact span.
    Politeness::TimePoint now = std::chrono::system_clock::now();
};

TEST_F(ITunesSourceTest, RowReading) {
    // The 5 is the season number given to each episode and "500" the collection whose tracks are
    // wanted. The rows come as track 2, then 1, and must leave sorted by number.
    const auto episodes = ITunesSource::episodesFrom(
        {Json{{"wrapperType", "track"},
              {"collectionId", 500},
              {"trackNumber", 2},
              {"trackName", "Two"},
              {"trackTimeMillis", 90'000},
              {"releaseDate", "2009-09-22T07:00:00Z"},
              {"shortDescription", "short"}},
         Json{{"wrapperType", "track"},
              {"collectionId", 500},
              {"trackNumber", 1},
              {"trackName", "One"},
              {"trackTimeMillis", 20'000},
              {"longDescription", "long"},
              {"shortDescription", "short"}},
         Json{{"wrapperType", "collection"}, {"trackNumber", 3}, {"trackName", "Not a track"}},
         Json{{"wrapperType", "track"}, {"collectionId", 500}, {"trackNumber", "4"}, {"trackName", "Number as text"}},
         Json{{"wrapperType", "track"}, {"collectionId", 501}, {"trackNumber", 3}, {"trackName", "Another season's"}}},
        5, "500");
    ASSERT_EQ(episodes.size(), 2u);
    // Three of the five rows are dropped but only one is counted, so a row that gives no episode
    // is not by itself one left out.
    EXPECT_EQ(episodes.read.leftOut, 1u);
    // 20,000 ms is a third of a minute and would round to 0, but an episode lasts at least 1. The
    // long description wins over the short one, and a missing release date gives an empty text.
    EXPECT_EQ(episodes[0], (ExtEpisode{5, 1, "One", "long", "", 1}));
    // 90,000 ms is 1.5 minutes and rounds up to 2. With no long description the short one serves,
    // and the date keeps only its day.
    EXPECT_EQ(episodes[1], (ExtEpisode{5, 2, "Two", "short", "2009-09-22", 2}));

    // A row counts as a film by its kind or, as "Ninety" shows, by being a track without a kind. A
    // collection is skipped, and so is a film without a trackId, as it could not be asked for
    // again.
    const auto movies = ITunesSource::moviesFrom(
        {Json{{"kind", "feature-movie"}, {"trackId", 11}, {"trackName", "Film"}, {"trackTimeMillis", 20'000},
              {"artistName", "Director"}, {"releaseDate", "2009-09-22T07:00:00Z"}, {"primaryGenreName", "Drama"},
              {"contentAdvisoryRating", "PG-13"}, {"artworkUrl100", "https://a.example/img/100x100bb.jpg"}},
         Json{{"wrapperType", "track"}, {"trackId", 12}, {"trackName", "Ninety"}, {"trackTimeMillis", 90'000}},
         Json{{"wrapperType", "collection"}, {"trackId", 13}, {"trackName", "Skipped"}},
         Json{{"kind", "feature-movie"}, {"trackName", "No id"}}});
    ASSERT_EQ(movies.size(), 2u);
    EXPECT_EQ(movies[0].id, "11");
    EXPECT_EQ(movies[0].year, 2009);
    EXPECT_EQ(movies[0].date, "2009-09-22");
    EXPECT_EQ(movies[0].minutes, 0);  // no lower limit for films
    EXPECT_EQ(movies[0].directors, std::vector<std::string>{"Director"});
    // Both pictures come from the one 100x100 address by rewriting the size in its file name: 300
    // for the poster, 1600 for the tall one.
    EXPECT_EQ(movies[0].poster, "https://a.example/img/300x300bb.jpg");
    EXPECT_EQ(movies[0].tall, std::vector<std::string>{"https://a.example/img/1600x1600bb.jpg"});
    EXPECT_EQ(movies[0].genre, "Drama");
    EXPECT_EQ(movies[0].rating, "PG-13");
    EXPECT_EQ(movies[1].minutes, 2);
    // Without artwork or a release date the film still counts; it just has no pictures and no
    // year.
    EXPECT_TRUE(movies[1].tall.empty());
    EXPECT_FALSE(movies[1].year);
}

TEST_F(ITunesSourceTest, RowTextsComeWithoutControlCharactersAndWithinTheirLimits) {
    // Texts holding a NUL are given with their length, since a std::string made from the bare
    // literal would stop there; the 7 also takes in the literal's closing NUL. "Dir\x1B" is split
    // from "ector" because e and c are hex digits and would be read as part of the escape.
    const auto movies = ITunesSource::moviesFrom({Json{{"kind", "feature-movie"},
                                                       {"trackId", 11},
                                                       {"trackName", std::string("Fi\0lm\x07", 7)},
                                                       {"artistName",
                                                        "Dir\x1B"
                                                        "ector"},
                                                       {"primaryGenreName", std::string("Dra\0ma", 6)},
                                                       {"contentAdvisoryRating", "PG\x08-13"},
                                                       {"longDescription", "A\r\nB\x1B" + std::string(5000, 'c')}}});
    ASSERT_EQ(movies.size(), 1u);
    EXPECT_EQ(movies[0].title, "Film");
    EXPECT_EQ(movies[0].directors, std::vector<std::string>{"Director"});
    EXPECT_EQ(movies[0].genre, "Drama");
    EXPECT_EQ(movies[0].rating, "PG-13");
    // The carriage return and the escape go, the newline stays. The limit of 4,000 applies to the
    // cleaned text: 3 characters are left before the c's, so 3,997 of those fit. Cutting before
    // cleaning would have kept only 3,995.
    EXPECT_EQ(movies[0].overview, "A\nB" + std::string(3997, 'c'));

    // A show's title is the row's artistName. DEL (0x7F) is removed like the control characters
    // below 0x20.
    const auto shows =
        ITunesSource::showsFrom({Json{{"artistId", 5}, {"artistName", "Sh\x07ow"}, {"longDescription", "Sea\x7Fson"}}});
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(shows[0].title, "Show");
    EXPECT_EQ(shows[0].overview, "Season");
}

TEST_F(ITunesSourceTest, ArtworkAndSeasonNames) {
    struct ArtCase {
        Json row;
        int size;
        std::optional<std::string> url;
    };
    // The size in the file name is replaced and the ending becomes .jpg, even for a .png; an
    // address without a size is kept as it is. An artworkUrl100 of the wrong type gives no
    // picture: the good artworkUrl60 beside it is not tried.
    const ArtCase art[] = {
        {{{"artworkUrl100", "https://a.example/x/100x100bb.jpg"}}, 300, "https://a.example/x/300x300bb.jpg"},
        {{{"artworkUrl100", "https://a.example/x/100x100bb.jpg"}}, 1600, "https://a.example/x/1600x1600bb.jpg"},
        {{{"artworkUrl60", "https://a.example/x/60x60bb.png"}}, 300, "https://a.example/x/300x300bb.jpg"},
        {{{"artworkUrl100", "https://a.example/x/plain.jpg"}}, 300, "https://a.example/x/plain.jpg"},
        {{{"artworkUrl100", 5}, {"artworkUrl60", "https://a.example/60x60bb.jpg"}}, 300, std::nullopt},
        {{{"artworkUrl100", "not an address"}}, 300, std::nullopt},
        {Json::object(), 300, std::nullopt},
    };
    for (const auto& c : art) EXPECT_EQ(ITunesSource::art(c.row, c.size), c.url) << c.row.dump();

    struct SeasonCase {
        const char* name;
        std::optional<int> season;
    };
    // The season is read only from a closing ", Season N" with a capital S, where trailing spaces
    // do no harm. Eleven nines do not fit an int, so that name has no season rather than a wrapped
    // number.
    const SeasonCase seasons[] = {
        {"Night Harbour, Season 37", 37}, {"Night Harbour, Season 2  ", 2},  {"Night Harbour: Box Collection I", {}},
        {"Night Harbour, season 3", {}},   {"Season 4 Extras", {}},            {"Night Harbour, Season 99999999999", {}},
    };
    for (const auto& c : seasons) EXPECT_EQ(ITunesSource::seasonNumber(c.name), c.season) << c.name;

    EXPECT_EQ(ITunesSource::year("2009-09-22T07:00:00Z"), 2009);
    EXPECT_FALSE(ITunesSource::year(""));
    EXPECT_FALSE(ITunesSource::year("soon"));
    // Only a text is read as a date, so the bare number 2009 gives no year.
    EXPECT_FALSE(ITunesSource::year(2009));
}

TEST_F(ITunesSourceTest, SearchesCarryTheCountryAndAreSaved) {
    useRegion("fr", "LU");  // outside the store-front table
    server.on("/search", FakeReply::json(rows(Json::array({Json{{"kind", "feature-movie"}, {"trackId", 7}, {"trackName", "Abc"}}}))));
    ITunesSource source(options());
    ASSERT_EQ(source.searchMovies("abc").size(), 1u);
    ASSERT_EQ(server.requestCount(), 1u);
    const auto sent = server.requests()[0];
    EXPECT_EQ(sent.param("country"), "US");
    // The parameters are in alphabetical order. The same text is part of the key the answer is
    // saved under, checked next, so a change of order or of a parameter would miss the answers
    // saved before.
    EXPECT_EQ(sent.query, "country=US&entity=movie&limit=15&media=movie&term=abc");
    EXPECT_TRUE(std::filesystem::exists(
        SourceCache::dir() / SourceCache::fileName("itunes|search|country=US&entity=movie&limit=15&media=movie&term=abc")));

    // Asked again while in back-off: the saved answer serves, with no request and no turn taken.
    source.politeness().failed(true);
    // The search text must be the same as before, since it is part of the saved answer's key.
    EXPECT_EQ(source.searchMovies("abc").size(), 1u);
    EXPECT_EQ(server.requestCount(), 1u);
    // Not saved and blocked: nothing is sent, and the search is no answer.
    EXPECT_EQ(test::failureOf([&] { source.searchMovies("other"); }), Kind::busy);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ITunesSourceTest, ABadCharacterCostsOneTextNotTheAnswer) {
    // The title holds a JSON escape for half a surrogate pair, and the genre a raw byte that is
    // not UTF-8; the byte sits in an ordinary literal because a raw one would not read \xFF as an
    // escape. Each must become U+FFFD, the bytes EF BF BD, with the text around it kept.
    server.on("/search", FakeReply::json(R"({"resultCount":1,"results":[{"kind":"feature-movie","trackId":7,)"
                                         R"("trackName":"Abc \udfff","primaryGenreName":"Dra)"
                                         "\xFF"
                                         R"(ma"}]})"));
    ITunesSource source(options());
    const auto films = source.searchMovies("abc");
    ASSERT_EQ(films.size(), 1u);
    EXPECT_EQ(films[0].title, "Abc \xEF\xBF\xBD");
    EXPECT_EQ(films[0].genre,
              "Dra\xEF\xBF\xBD"
              "ma");
}

TEST_F(ITunesSourceTest, StatusesAndBackOff) {
    struct Case {
        int status;
        // How long the client holds back after this status; none when the status brings no
        // penalty.
        std::optional<std::chrono::seconds> blocked;
        std::optional<Kind> failure;  // none: the store has nothing
    };
    // A 404 is a real answer, just an empty one. Refusals and overload (403, 429, 503) hold the
    // client back for 60 s and count as busy; a 500 costs 15 s and is unreadable; a 400 is
    // unreadable too, but brings no back-off.
    const Case cases[] = {{404, std::nullopt, std::nullopt},
                          {503, 60s, Kind::busy},
                          {500, 15s, Kind::unreadable},
                          {403, 60s, Kind::busy},
                          {429, 60s, Kind::busy},
                          {400, std::nullopt, Kind::unreadable}};
    for (const auto& c : cases) {
        // A new server and source for each case, so failures count from zero. The caches folder
        // and the search stay the same, so the empty answer of the 404 must not serve the 503 that
        // follows.
        test::FakeServer fresh;
        fresh.on("/search", FakeReply::withStatus(c.status));
        auto opts = options();
        opts.baseUrl = fresh.baseUrl();
        ITunesSource source(opts);
        // Starts with one film, because a search that throws leaves the list untouched: it ends
        // empty only when the search returned with nothing.
        std::vector<ExtMovie> found{ExtMovie{}};
        EXPECT_EQ(test::failureOf([&] { found = source.searchMovies("x"); }), c.failure) << c.status;
        EXPECT_EQ(found.empty(), !c.failure) << c.status;
        EXPECT_EQ(source.politeness().failures(), c.blocked ? 1 : 0) << c.status;
        if (c.blocked) {
            // The clock stands still, so the span can be compared exactly.
            EXPECT_EQ(source.politeness().blockedUntil() - now, *c.blocked) << c.status;
        }
        EXPECT_EQ(source.politeness().mayCall(), !c.blocked) << c.status;
    }
    // 200 with a body that is not an object: no answer, no penalty, nothing saved.
    server.on("/search", FakeReply::json("[1,2]"));
    ITunesSource source(options());
    EXPECT_EQ(test::failureOf([&] { source.searchMovies("array"); }), Kind::unreadable);
    EXPECT_EQ(source.politeness().failures(), 0);
    EXPECT_EQ(test::failureOf([&] { source.searchMovies("array"); }), Kind::unreadable);
    // Two searches for the same text made two requests; a saved answer would have kept the count
    // at one.
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(ITunesSourceTest, ShowSearchesRunTogetherPacedOneSecondApart) {
    // One show search asks twice, for seasons and for episodes, and the replies overlap in show 1.
    // The handler tells them apart by entity, as either may arrive first.
    server.on("/search", [](const test::FakeRequest& request) {
        if (request.param("entity") == "tvSeason")
            return FakeReply::json(rows(Json::array({Json{{"artistId", 1}, {"artistName", "Night Harbour"},
                                                          {"releaseDate", "1989-01-01T08:00:00Z"}},
                                                     Json{{"artistName", "no id"}}})));
        return FakeReply::json(rows(Json::array({Json{{"artistId", 2}, {"artistName", "Other"}},
                                                 Json{{"artistId", 1}, {"artistName", "Night Harbour again"}}})));
    });
    auto opts = options();
    opts.now = {};
    opts.sleep = {};  // the real clock and real sleeping
    ITunesSource source(opts);
    const auto start = std::chrono::steady_clock::now();
    const auto shows = source.searchShows("night harbour");
    const auto took = std::chrono::steady_clock::now() - start;
    // Four rows make two shows: the one without an id is dropped, and show 1 is kept once, with
    // the title and year of its season row. Show 2, known from the episodes alone, follows.
    ASSERT_EQ(shows.size(), 2u);
    EXPECT_EQ(shows[0].title, "Night Harbour");
    EXPECT_EQ(shows[0].year, 1989);
    EXPECT_EQ(shows[1].id, "2");
    EXPECT_EQ(server.requestCount(), 2u);
    // The second request waits a second after the first; 50 ms are allowed for timer inaccuracy.
    EXPECT_GE(took, 950ms);
    const auto sent = server.requests();
    // The order of arrival is not fixed, so the episode request is looked for in both places. It
    // must limit the term to show names.
    EXPECT_EQ(sent[0].param("entity") == "tvEpisode" ? sent[0].param("attribute") : sent[1].param("attribute"), "showTerm");
}

TEST_F(ITunesSourceTest, SeasonsEpisodesAndShowInfo) {
    // Three kinds of lookup share this path: a show's season collections, a collection's episodes
    // and, with neither entity, the collections themselves with their artwork.
    server.on("/lookup", [](const test::FakeRequest& request) {
        if (request.param("entity") == "tvSeason")
            return FakeReply::json(rows(Json::array({
                Json{{"artistId", 55}, {"collectionId", 100}, {"collectionName", "Night Harbour, Season 1"}},
                Json{{"artistId", 55}, {"collectionId", 200}, {"collectionName", "Night Harbour, Season 2"}},
                Json{{"artistId", 55}, {"collectionId", 201}, {"collectionName", "Night Harbour, Season 2"}},
                Json{{"artistId", 55}, {"collectionId", 300}, {"collectionName", "Night Harbour: Complete Collection"}},
            })));
        if (request.param("entity") == "tvEpisode")
            return FakeReply::json(rows(Json::array(
                {Json{{"wrapperType", "collection"}, {"collectionId", 201}},
                 Json{{"wrapperType", "track"}, {"collectionId", 201}, {"trackNumber", 1}, {"trackName", "Pilot"}}})));
        return FakeReply::json(
            rows(Json::array({Json{{"collectionId", 201}, {"artworkUrl100", "https://a.example/s2/100x100bb.jpg"}}})));
    });
    ITunesSource source(options());
    const ExtShow show{SourceID::itunes, "55", "Night Harbour", 1989, "Boats.", std::nullopt};
    // Four collections make two seasons: both named "Season 2" share an entry, and the complete
    // collection has no season number in its name.
    EXPECT_EQ(source.seasons(show), (std::map<int, int>{{1, 0}, {2, 0}}));
    const auto episodes = source.episodes(show, 2);
    ASSERT_EQ(episodes.size(), 1u);
    EXPECT_EQ(episodes[0].season, 2);
    EXPECT_EQ(server.requestsTo("/lookup").back().param("id"), "201");  // the later collection wins
    // A season without a collection is an empty answer, not a failure.
    EXPECT_TRUE(source.episodes(show, 9).empty());

    // The overview is the show's own. The artwork reply names only collection 201, so season 2 is
    // the only one with a picture, and the show's tall pictures are just that one.
    const auto info = source.showInfo(show);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->overview, "Boats.");
    EXPECT_EQ(info->tall, std::vector<std::string>{"https://a.example/s2/1600x1600bb.jpg"});
    EXPECT_EQ(info->seasonTall.at(2), info->tall);
    // The season collections were asked once; the memory answers after that.
    size_t collectionLookups = 0;
    // Each comparison adds 1 or 0, so this counts the season lookups alone.
    for (const auto& r : server.requestsTo("/lookup")) collectionLookups += r.param("entity") == "tvSeason";
    EXPECT_EQ(collectionLookups, 1u);

    // Forgetting asks again (the saved answer then serves without the network).
    source.forgetRemembered();
    // Puts the earliest accepted time an hour ahead, so the answer saved a moment ago is too old
    // to serve and the next call must go to the server. Without this the count would stay at one.
    SourceCache::setNotBefore(std::chrono::system_clock::now() + 1h);
    source.seasons(show);
    // This limit belongs to the cache as a whole, not to one source, and TearDown does not reset
    // it, so it is put back here for the tests that follow.
    SourceCache::setNotBefore(SourceCache::TimePoint::min());
    collectionLookups = 0;
    for (const auto& r : server.requestsTo("/lookup")) collectionLookups += r.param("entity") == "tvSeason";
    EXPECT_EQ(collectionLookups, 2u);
}

// A row of a lookup is the show's or season's own only when its id is the integer asked for; a row
// naming it as a text, a fraction, a number too large or not at all is another's, and an answer of
// another's rows alone is none about this one: no season, episode or picture of it is taken.
TEST_F(ITunesSourceTest, OnlyARowWhoseIdIsTheIntegerAskedForIsTheLookupsOwn) {
    struct Case {
        const char* what;
        // The id a row gives for `own`; none: it names none.
        std::function<std::optional<Json>(int64_t own)> id;
    };
    // What counts is how the number is written in the JSON, not only its value: for 62 these give
    // "62", 62.5 and 62.0, then the largest unsigned 64-bit number, which no int64_t can hold, and
    // last no id at all.
    const Case cases[] = {
        {"a text", [](int64_t own) { return Json(std::to_string(own)); }},
        {"a fraction", [](int64_t own) { return Json(static_cast<double>(own) + 0.5); }},
        {"a whole number written as a fraction", [](int64_t own) { return Json(static_cast<double>(own)); }},
        {"a number too large", [](int64_t) { return Json(std::numeric_limits<uint64_t>::max()); }},
        {"none", [](int64_t) { return std::optional<Json>(); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case its own shows and collections, so that no saved answer serves another case.
        const int64_t odd = 60 + 2 * ++n;
        // The first case uses shows 62 and 63, the next 64 and 65, and so on; a show's collection
        // is 1000 plus its id.
        const int64_t fine = odd + 1;
        // Gives the row this case's odd id under the name asked for, or leaves that member out
        // when the case has none.
        const auto named = [&c](Json row, const char* name, int64_t own) {
            if (auto id = c.id(own)) row[name] = *id;
            return row;
        };
        // The handler refers to variables of this round, so each round sets its own before it
        // asks.
        server.on("/lookup", [&](const test::FakeRequest& request) {
            const int64_t id = std::stoll(request.param("id").value_or("0"));
            if (request.param("entity") == "tvSeason") {
                // The seasons of `odd` name their show oddly; those of `fine` as its integer.
                const Json season{{"wrapperType", "collection"},
                                  {"collectionId", 1000 + id},
                                  {"collectionName", "Night Harbour, Season 1"}};
                if (id == odd) return FakeReply::json(rows(Json::array({named(season, "artistId", odd)})));
                Json own = season;
                own["artistId"] = id;
                return FakeReply::json(rows(Json::array({own})));
            }
            // Every row of a season's lookup names the season oddly.
            if (request.param("entity") == "tvEpisode")
                return FakeReply::json(rows(Json::array({named(
                    Json{{"wrapperType", "track"}, {"trackNumber", 1}, {"trackName", "Pilot"}}, "collectionId", id)})));
            return FakeReply::json(rows(
                Json::array({named(Json{{"artworkUrl100", "https://a.example/100x100bb.jpg"}}, "collectionId", id)})));
        });
        ITunesSource source(options());
        const ExtShow oddShow{SourceID::itunes, std::to_string(odd), "Night Harbour", 1989, "", std::nullopt};
        // The one row is not this show's, so the answer is unreadable rather than an empty list of
        // seasons, which would wrongly say that the show has none.
        EXPECT_EQ(test::failureOf([&] { source.seasons(oddShow); }), Kind::unreadable);
        const ExtShow fineShow{SourceID::itunes, std::to_string(fine), "Night Harbour", 1989, "", std::nullopt};
        // The good artistId lets this show past the season step, so the two failures below come
        // from the rows of its collection. In the first case that is 1063, which the reply names
        // as the text "1063".
        EXPECT_EQ(source.seasons(fineShow), (std::map<int, int>{{1, 0}}));
        EXPECT_EQ(test::failureOf([&] { source.episodes(fineShow, 1); }), Kind::unreadable);
        EXPECT_EQ(test::failureOf([&] { source.showInfo(fineShow); }), Kind::unreadable);
    }
}

TEST_F(ITunesSourceTest, RowsPastTheFirstResultsAreLeftUnread) {
    // The film asked for, and a row of another kind, come after more rows than are read.
    Json list = Json::array();
    // Fills the part that is read with rows that are all good and all have the same id.
    for (size_t i = 0; i < AnswerJson::maxResults; ++i)
        list.push_back({{"kind", "feature-movie"}, {"trackId", 1}, {"trackName", "Filler"}});
    list.push_back({{"kind", "feature-movie"}, {"trackId", 7}, {"trackName", "Abc"}});
    list.push_back("not a row");
    server.on("/search", FakeReply::json(rows(list)));
    ITunesSource source(options());
    const auto movies = source.searchMovies("abc");
    // The fillers are all kept although they share an id, so films are not merged by id as shows
    // are. The text that is no row lies past the limit and does not spoil the answer.
    EXPECT_EQ(movies.size(), AnswerJson::maxResults);
    EXPECT_TRUE(std::none_of(movies.begin(), movies.end(), [](const ExtMovie& movie) { return movie.id == "7"; }));
}

TEST_F(ITunesSourceTest, AnAnswerNestedTooDeepIsRefusedInEveryPartRead) {
    // Every answer holds a good row and one whose member nests far too deep: none is read.
    const std::string deep = test::deepValue();
    const auto answer = [&deep](const Json& good) {
        // The deep member is put in as text, so the test never has to build or walk such a value
        // itself. At about 300 KB it is the depth and not the size that gets the answer refused.
        return FakeReply::json(R"({"resultCount":2,"results":[)" + good.dump() + R"(,{"trackId":8,"x":)" + deep +
                               "}]}");
    };
    server.on("/search", [&](const test::FakeRequest& request) {
        if (request.param("media") == "movie")
            return answer(Json{{"kind", "feature-movie"}, {"trackId", 7}, {"trackName", "Abc"}});
        return answer(Json{{"artistId", 5}, {"artistName", "Night Harbour"}});
    });
    server.on("/lookup", [&](const test::FakeRequest& request) {
        if (request.param("entity") == "tvSeason")
            return answer(Json{{"collectionId", 100}, {"collectionName", "Night Harbour, Season 1"}});
        return answer(Json{{"wrapperType", "track"}, {"trackNumber", 1}, {"trackName", "Pilot"}});
    });
    // One source serves all the calls below: an unreadable answer brings no back-off, so each call
    // fails for its own answer and not as busy.
    ITunesSource source(options());
    EXPECT_EQ(test::failureOf([&] { source.searchMovies("abc"); }), Kind::unreadable);
    EXPECT_EQ(test::failureOf([&] { source.searchShows("night harbour"); }), Kind::unreadable);
    const ExtShow show{SourceID::itunes, "55", "Night Harbour", 1989, "Boats.", std::nullopt};
    EXPECT_EQ(test::failureOf([&] { source.seasons(show); }), Kind::unreadable);
    EXPECT_EQ(test::failureOf([&] { source.episodes(show, 1); }), Kind::unreadable);
    EXPECT_EQ(test::failureOf([&] { source.showInfo(show); }), Kind::unreadable);
    // One request for the film search and two for the show search, which asks for seasons and
    // episodes.
    EXPECT_EQ(server.requestsTo("/search").size(), 3u);
}

TEST_F(ITunesSourceTest, NothingFoundGivesTheShowsOwnOverview) {
    // Every lookup gets a 404, which means that nothing was found, so none of the calls below may
    // throw.
    server.on("/lookup", FakeReply::withStatus(404));
    ITunesSource source(options());
    const ExtShow show{SourceID::itunes, "55", "Night Harbour", std::nullopt, "Boats.", std::nullopt};
    // What the caller already knows is handed back: the overview comes from the show passed in,
    // and only the pictures are missing.
    const auto info = source.showInfo(show);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->overview, "Boats.");
    EXPECT_TRUE(info->tall.empty());
    EXPECT_TRUE(source.seasons(show).empty());
    const ExtMovie film{SourceID::itunes, "9", "Film"};
    // With no row to add to it, the film comes back equal to the one passed in.
    EXPECT_EQ(source.movieDetails(film), film);
}

}  // namespace
}  // namespace corvel
