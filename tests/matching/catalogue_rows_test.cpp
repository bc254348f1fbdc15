// The resolvers through the real catalogue clients against fake catalogues on 127.0.0.1: how a list
// of results with an odd row, and an answer that can't be read, come out.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "foundation/settings.h"
#include "matching/details_loader.h"
#include "matching/matcher.h"
#include "sources/answer_json.h"
#include "sources/apple_tv_source.h"
#include "sources/catalogue_test_support.h"
#include "sources/itunes_source.h"
#include "sources/service_address.h"
#include "sources/source_cache.h"
#include "sources/tmdb_client.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeRequest;
using Reasons = std::vector<std::string>;

// The rows below fit together, because the resolvers go from one answer to the next by id: TMDB
// show 100 leads to /3/tv/100/season/2, and iTunes artist 55 to collection 200 to track 1. Change
// an id here and the paths and rows that use it must follow. The running times suit the files in
// ask(): 170 minutes against a film of 171, and 45 against 45.
constexpr const char* tmdbFilmSearch = R"({"id":12,"title":"Heat","release_date":"1995-12-15","popularity":2.0})";
constexpr const char* tmdbFilm = R"({"id":12,"title":"Heat","release_date":"1995-12-15","runtime":170})";
constexpr const char* tmdbShowSearch = R"({"id":100,"name":"Kitchen Table","first_air_date":"1989-09-01"})";
constexpr const char* tmdbEpisode = R"({"episode_number":1,"name":"Date Night","runtime":45})";
constexpr const char* itunesShow = R"({"artistId":55,"artistName":"Kitchen Table","releaseDate":"1989-09-01"})";
// The season's number stands nowhere but in the collection's name, so a row of this shape without
// a name can't tell which season it is.
constexpr const char* itunesSeason =
    R"({"wrapperType":"collection","artistId":55,"collectionId":200,"collectionName":"Kitchen Table, Season 2"})";
// 2700000 milliseconds are 45 minutes, the same as the 2700 seconds in Apple TV's row.
constexpr const char* itunesEpisode =
    R"({"wrapperType":"track","collectionId":200,"trackNumber":1,"trackName":"Date Night","trackTimeMillis":2700000})";
constexpr const char* appleShow = R"({"id":"umc.cmc.1","type":"Show","title":"Kitchen Table"})";
// episodeCount has to cover the episodes on the page: rows past it count as more than is read, as
// a later test shows.
constexpr const char* appleSummary = R"({"seasonNumber":2,"episodeCount":1})";
constexpr const char* appleEpisode = R"({"seasonNumber":2,"episodeNumber":1,"title":"Date Night","duration":2700})";
// The release date is in milliseconds since 1970 and falls on 1995-12-15 in UTC, the day TMDB's
// row gives.
constexpr const char* appleFilm = R"({"id":"umc.cmc.m","type":"Movie","title":"Heat","releaseDate":818985600000})";

// Joins rows as raw text, unparsed, so `before` may be anything, valid as a row or not: "7" before
// a row gives [7,{...}]. An empty `before` leaves a list of the one row, so an empty list has to
// be written out by hand.
std::string list(const std::string& before, const char* row) {
    return before.empty() ? "[" + std::string(row) + "]" : "[" + before + "," + row + "]";
}

// Gives each test one matcher whose TMDB client talks to the fake server. A test calls serve() to
// lay out the usual answers, replaces single paths where it needs something else, and then calls
// ask() for the outcome. The iTunes and Apple TV clients aren't kept: ask() makes a new one for
// each question.
class CatalogueRowsTest : public test::CatalogueTest {
protected:
    // The base is set up first, since the lines after it use its server and its folder. The
    // addresses must be in the settings before the TMDB client is made.
    void SetUp() override {
        CatalogueTest::SetUp();
        Settings::set(ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
        Settings::set(ServiceAddress::tmdbImagesKey, server.baseUrl() + "/t/p/");
        Settings::set("tmdbCacheKeyless", true);
        // Every case is asked afresh: no saved answer of an earlier case is trusted.
        SourceCache::setNotBefore(std::chrono::system_clock::now() + 24h);
        // The cache lies in the test's own folder, and `wait` returns at once, so a pause before
        // another try costs the tests no time.
        TMDBClient::Setup setup;
        setup.cacheFolder = dir.path() / "tmdb";
        setup.wait = [](std::chrono::seconds) {};
        matcher = std::make_unique<Matcher>(TMDBClient::make(std::string("test-token"), true, setup));
    }
    // The settings and the cache's time limit are global and would reach into later tests.
    // TimePoint::min() lies before any saved answer, so it lifts the limit that SetUp put a day
    // ahead.
    void TearDown() override {
        SourceCache::setNotBefore(SourceCache::TimePoint::min());
        Settings::remove(ServiceAddress::tmdbAPIKey);
        Settings::remove(ServiceAddress::tmdbImagesKey);
        Settings::remove("tmdbCacheKeyless");
        CatalogueTest::TearDown();
    }

    // The clock is the real one here; the test of held-back requests builds its own options with a
    // clock that stands still.
    Catalogue::ClientOptions options() {
        return {server.baseUrl(), [] { return std::chrono::system_clock::now(); }, recordSleeps(), nullptr};
    }

    // The catalogues' answers, each list led by `odd` (nothing when empty) or replaced whole by
    // `whole` for the list `broken`.
    void serve(const std::string& odd, const std::string& broken, const std::optional<std::string>& whole) {
        // Only the list named by `broken` is touched; the others keep their single good row. With
        // odd "7" and broken "apple shelf", that list becomes [7,{...}]. Some names stand for a
        // complete answer instead, such as "tmdb season" or "apple search"; those are compared
        // where the answer is registered.
        const auto rows = [&](const std::string& name, const char* row) {
            const std::string made = list(name == broken ? odd : "", row);
            return name == broken && whole ? *whole : made;
        };
        // Each call registers all the usual paths again, which also undoes what an earlier case
        // put there. A test that replaces a path must therefore do so after calling this.
        server.on("/3/search/movie", FakeReply::json(R"({"results":)" + rows("tmdb films", tmdbFilmSearch) + "}"));
        server.on("/3/movie/12", FakeReply::json(tmdbFilm));
        server.on("/3/search/tv", FakeReply::json(R"({"results":)" + rows("tmdb shows", tmdbShowSearch) + "}"));
        // The answer carries its own season number, which must be the one asked for: a later case
        // answers with season 3 and expects it to be refused.
        const std::string season = R"({"season_number":2,"episodes":)" + rows("tmdb episodes", tmdbEpisode) + "}";
        server.on("/3/tv/100/season/2", FakeReply::json(broken == "tmdb season" && whole ? *whole : season));

        // The count stays at 2 whether the list holds one row or two, and a match is expected
        // either way, so it isn't held against the rows.
        const std::string shows = R"({"resultCount":2,"results":)" + rows("itunes shows", itunesShow) + "}";
        server.on("/search", FakeReply::json(broken == "itunes search" && whole ? *whole : shows));
        // One path answers several questions, told apart by `entity`: the seasons of a show, the
        // episodes of a season, and a look-up by id alone, which gets a readable answer with no
        // rows.
        server.on("/lookup", [](const FakeRequest& request) {
            if (request.param("entity") == "tvSeason")
                return FakeReply::json(R"({"resultCount":1,"results":)" + list("", itunesSeason) + "}");
            if (request.param("entity") == "tvEpisode")
                return FakeReply::json(R"({"resultCount":1,"results":)" + list("", itunesEpisode) + "}");
            return FakeReply::json(R"({"resultCount":0,"results":[]})");
        });

        server.on("/uts/v3/configurations", FakeReply::json(R"({"data":{"utsk":"KEY1","pfm":"appletv"}})"));
        const std::string shelves =
            R"({"data":{"canvas":{"shelves":[{"items":)" + rows("apple shelf", appleShow) + "}]}}}";
        server.on("/uts/v3/search", FakeReply::json(broken == "apple search" && whole ? *whole : shelves));
        // Both lists go by the same name, so an odd row leads the season summaries and the
        // episodes at once. A `whole` for "apple page" takes the place of the complete page.
        const std::string page = R"({"data":{"seasonSummaries":)" + rows("apple page", appleSummary) +
                                 R"(,"episodes":)" + rows("apple page", appleEpisode) + "}}";
        server.on("/uts/v3/shows/umc.cmc.1/episodes", FakeReply::json(broken == "apple page" && whole ? *whole : page));
        server.on("/uts/v3/shows/umc.cmc.1", FakeReply::json(R"({"data":{"content":{"id":"umc.cmc.1"}}})"));
        // 10200 seconds are 170 minutes, one short of the film file's 171.
        server.on("/uts/v3/movies/umc.cmc.m", FakeReply::json(R"({"data":{"content":{"id":"umc.cmc.m","title":"Heat",)"
                                                              R"("releaseDate":818985600000,"duration":10200}}})"));
    }

    // Durations are kept in seconds, so 45 minutes become 2700. The file needn't exist, as the
    // resolvers are handed the guess along with it.
    static ScannedFile fileOf(const std::string& name, double minutes) {
        ScannedFile file;
        file.url = "/media/" + name;
        file.duration = minutes * 60;
        return file;
    }

    // The first file's outcome of asking `catalogue` about the film or the episode.
    ResolvedFile ask(const std::string& catalogue) {
        // Season 2 and episode 1, after a year that isn't given. The same two guesses go to each
        // catalogue, so a difference in outcome comes from the answers served.
        const Guess episode{MediaKind::tv, "Kitchen Table", std::nullopt, 2, 1, "Date Night"};
        const Guess film{MediaKind::movie, "Heat", 1995};
        if (catalogue == "tmdb film") return matcher->resolveMovieTMDB(fileOf("Heat.1995.mkv", 171), film);
        // The season resolvers take files and guesses side by side and give one outcome for each
        // file; with a single file that is the first.
        if (catalogue == "tmdb show") return matcher->resolveSeasonTMDB({fileOf("a.mkv", 45)}, {episode}).at(0);
        if (catalogue == "itunes show" || catalogue == "itunes film") {
            ITunesSource source(options());
            if (catalogue == "itunes film")
                return matcher->resolveMovieExternal(source, fileOf("Heat.1995.mkv", 171), film);
            return matcher->resolveSeasonExternal(source, {fileOf("a.mkv", 45)}, {episode}).at(0);
        }
        AppleTVSource source(options());
        if (catalogue == "apple film") return matcher->resolveMovieExternal(source, fileOf("Heat.1995.mkv", 171), film);
        // "apple show" ends up here because no name before it fitted. A misspelt name would also
        // land here and ask Apple TV about the show.
        return matcher->resolveSeasonExternal(source, {fileOf("a.mkv", 45)}, {episode}).at(0);
    }

    // Made in SetUp and not with the fixture, because its client needs the server's address in the
    // settings first.
    std::unique_ptr<Matcher> matcher;
};

// The odd row comes first, so a reader that gave up at the first bad row, or threw the list away
// because of it, would miss the good row behind it.
TEST_F(CatalogueRowsTest, AnOddRowIsLeftOutAndTheRowsAfterItAreRead) {
    struct Case {
        const char* list;       // the list that holds the odd row
        const char* catalogue;  // what is asked
        std::string title;      // what it finds
    };
    // Each list is paired with a question that has to read it. "tmdb episodes" and "apple page"
    // lie a step after the search, so there the show is found first and the odd row is met later.
    const Case cases[] = {
        {"tmdb films", "tmdb film", "Heat"},
        {"tmdb shows", "tmdb show", "Kitchen Table"},
        {"tmdb episodes", "tmdb show", "Kitchen Table"},
        {"itunes shows", "itunes show", "Kitchen Table"},
        {"apple shelf", "apple show", "Kitchen Table"},
        {"apple page", "apple show", "Kitchen Table"},
    };
    for (const Case& c : cases) {
        // A text, a number, lists, null, true, and an object that reads as no row.
        for (const std::string odd :
             {R"("Example Show")", "7", "[]", R"([{"id":1}])", "null", "true", R"({"id":"x"})"}) {
            SCOPED_TRACE(std::string(c.list) + " led by " + odd);
            serve(odd, c.list, std::nullopt);
            const ResolvedFile result = ask(c.catalogue);
            // Once the wanted row has been read, a row that was skipped leaves no reason behind.
            // It gets a mention only when the wanted one is missing.
            EXPECT_TRUE(result.verdict.isCertain())
                << (result.verdict.reasons().empty() ? "" : result.verdict.reasons()[0]);
            EXPECT_EQ(result.match ? result.match->title : "", c.title);
        }
    }
}

// A garbled answer doesn't prove that the catalogue lacks the show, so it must not end in a "No
// show called" reason. Three things are kept apart: a list that is readable and empty means
// nothing found, a list in which no row can be read counts as an unreadable answer, and a list
// read in part has wording of its own, checked in the next test.
TEST_F(CatalogueRowsTest, AnAnswerThatCantBeReadIsNeverSaidAsNothingFound) {
    const std::string database = "The database answered with something Corvel couldn't read";
    struct Case {
        const char* broken;     // the answer that can't be read
        std::string whole;      // what it is
        const char* catalogue;  // what is asked
        std::string reason;
    };
    // An answer can fail at any depth: it isn't JSON at all, something on the way to the list is
    // of the wrong kind, the list itself is a text, or the list holds nothing but odd rows, as in
    // [7,"x",null].
    const Case cases[] = {
        {"tmdb season", "not json", "tmdb show", database},
        {"tmdb season", R"({"season_number":2,"episodes":"none"})", "tmdb show", database},
        {"tmdb season", R"({"season_number":2,"episodes":[7,"x",null]})", "tmdb show", database},
        // An answer about another season than the one asked for is none about this one.
        {"tmdb season", R"({"season_number":3,"episodes":[)" + std::string(tmdbEpisode) + "]}", "tmdb show", database},
        {"tmdb shows", R"({"results":[1,2]})", "tmdb show", database},
        {"itunes search", "not json", "itunes show", "iTunes Store answered with something Corvel couldn't read"},
        {"itunes search", R"({"resultCount":2,"results":[[],"x"]})", "itunes show",
         "iTunes Store answered with something Corvel couldn't read"},
        {"apple search", "not json", "apple show", "Apple TV answered with something Corvel couldn't read"},
        {"apple search", R"({"data":{"canvas":{"shelves":"none"}}})", "apple show",
         "Apple TV answered with something Corvel couldn't read"},
        {"apple page", R"({"data":{"seasonSummaries":[true],"episodes":[]}})", "apple show",
         "Apple TV answered with something Corvel couldn't read"},
        // What a list lies in is of its kind too.
        {"apple search", R"({"data":"x"})", "apple show", "Apple TV answered with something Corvel couldn't read"},
        {"apple search", R"({"data":{"canvas":"x"}})", "apple show",
         "Apple TV answered with something Corvel couldn't read"},
        {"apple search", R"({"data":{"canvas":{"shelves":[{"items":"x"}]}}})", "apple show",
         "Apple TV answered with something Corvel couldn't read"},
        {"apple search", R"({"data":"x"})", "apple film", "Apple TV answered with something Corvel couldn't read"},
        {"apple page", R"({"data":"x"})", "apple show", "Apple TV answered with something Corvel couldn't read"},
        {"apple page", R"({"data":{"seasonSummaries":[)" + std::string(appleSummary) + R"(],"episodes":"x"}})",
         "apple show", "Apple TV answered with something Corvel couldn't read"},
        {"itunes search", R"({"resultCount":1,"results":"x"})", "itunes show",
         "iTunes Store answered with something Corvel couldn't read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.broken) + ": " + c.whole);
        // No odd row is needed, since `whole` already takes the place of what is named.
        serve("", c.broken, c.whole);
        const ResolvedFile result = ask(c.catalogue);
        EXPECT_FALSE(result.match);
        // The whole list is compared, so a second reason beside the expected one, such as one that
        // says nothing was found, fails as well.
        EXPECT_EQ(result.verdict.reasons(), Reasons{c.reason});
    }

    // Nothing found is still said so.
    serve("", "itunes search", R"({"resultCount":0,"results":[]})");
    EXPECT_EQ(ask("itunes show").verdict.reasons(), Reasons{"No show called “Kitchen Table” on iTunes Store"});
    serve("", "tmdb season", "");
    // This replaces the answer just served. A 404 for the season is the catalogue's own word that
    // it has none, so it counts as not found and not as unreadable.
    server.on("/3/tv/100/season/2", FakeReply::withStatus(404));
    EXPECT_EQ(ask("tmdb show").verdict.reasons(), Reasons{"Season 2 isn't in the database for “Kitchen Table”"});
}

// "Not found" is true only of a list that was read whole. Each list is therefore served in four
// ways: without the wanted row, with it, with it past the most rows that are read, and with an odd
// row in place of it. Only the first may say not found; the last two must say what kept the list
// from being read whole.
TEST_F(CatalogueRowsTest, AListReadOnlyInPartThatLacksTheOneAskedForSaysSo) {
    // The reasons need the noun with its article and in the plural, and the article varies: "a
    // season" but "an episode".
    struct Noun {
        const char* one;
        const char* many;
    };
    const Noun show{"a show", "shows"}, film{"a film", "films"}, season{"a season", "seasons"},
        episode{"an episode", "episodes"};
    // Puts rows into iTunes' envelope. `rows` must bring its own brackets, as the text list()
    // makes does.
    const auto itunes = [](const std::string& rows) { return R"({"resultCount":1,"results":)" + rows + "}"; };
    const auto shelf = [](const std::string& rows) {
        return R"({"data":{"canvas":{"shelves":[{"items":)" + rows + "}]}}}";
    };
    // `other` and `wanted` both have to be readable, or the plain cases would fail for the wrong
    // reason. `serve` replaces the answer that holds the list and leaves the rest of the chain as
    // the fixture laid it out.
    struct Case {
        const char* list;                               // the list, for the trace
        const char* catalogue;                          // what is asked
        std::string name;                               // the catalogue as the reasons name it
        Noun noun;                                      // what the list holds
        std::function<void(const std::string&)> serve;  // answers with the list's rows
        std::string other;                              // a row that reads, of another than the one asked for
        std::string wanted;                             // the row of the one asked for
        std::vector<std::string> odd;                   // rows that can't be read
        std::string notFound;                           // the reason when the list, read whole, lacks it
    };
    // Many of the odd rows are the wanted row with one field missing or of the wrong kind, such as
    // the id "12" for 12. They must not be converted into a match, nor dropped in silence, since
    // the lost row may have been the one asked for. TMDB's reasons say "movie" where the other
    // catalogues' say "film".
    const Case cases[] = {
        {"tmdb films",
         "tmdb film",
         "The database",
         film,
         [&](const std::string& rows) { server.on("/3/search/movie", FakeReply::json(R"({"results":)" + rows + "}")); },
         R"({"id":13,"title":"Collateral"})",
         tmdbFilmSearch,
         {R"("Heat")", "7", "[]", "null", "true", R"({"id":"12","title":"Heat"})", R"({"id":12,"title":7})",
          R"({"id":12,"title":"Heat","release_date":1995})"},
         "No movie called “Heat” in the database"},
        {"tmdb shows",
         "tmdb show",
         "The database",
         show,
         [&](const std::string& rows) { server.on("/3/search/tv", FakeReply::json(R"({"results":)" + rows + "}")); },
         R"({"id":101,"name":"Other Show"})",
         tmdbShowSearch,
         {R"("Kitchen Table")", "[]", R"({"id":"100","name":"Kitchen Table"})", R"({"id":100,"name":5})"},
         "No show called “Kitchen Table” in the database"},
        {"tmdb episodes",
         "tmdb show",
         "The database",
         episode,
         [&](const std::string& rows) {
             // The season's number must stay 2: with another one the whole answer would be refused
             // before its episodes counted.
             server.on("/3/tv/100/season/2", FakeReply::json(R"({"season_number":2,"episodes":)" + rows + "}"));
         },
         R"({"episode_number":2,"name":"Other"})",
         tmdbEpisode,
         {R"("Date Night")", "7", "[]", "null", "true", R"({"episode_number":"1","name":"Date Night"})",
          R"({"episode_number":1,"name":5})", R"({"episode_number":1,"name":"Date Night","runtime":"45"})",
          R"({"episode_number":1,"name":"Date Night","air_date":5})"},
         "Episode 1 isn't in season 2 in the database"},
        {"itunes shows",
         "itunes show",
         "iTunes Store",
         show,
         [&](const std::string& rows) { server.on("/search", FakeReply::json(itunes(rows))); },
         R"({"artistId":56,"artistName":"Other Show"})",
         itunesShow,
         {R"("Kitchen Table")", R"({"artistId":"55","artistName":"Kitchen Table"})",
          R"({"artistId":55,"artistName":5})"},
         "No show called “Kitchen Table” on iTunes Store"},
        {"itunes seasons",
         "itunes show",
         "iTunes Store",
         season,
         [&](const std::string& rows) {
             // The handler runs when a question is asked, after this function has returned, so it
             // keeps its own copy of `rows`. `itunes` is taken by reference and lives until the
             // test ends.
             server.on("/lookup", [&, rows](const FakeRequest& request) {
                 // The rows under test answer the question about seasons; the episodes stay good,
                 // so a failure points to the season list.
                 if (request.param("entity") == "tvSeason") return FakeReply::json(itunes(rows));
                 return FakeReply::json(itunes(list("", itunesEpisode)));
             });
         },
         R"({"wrapperType":"collection","artistId":55,"collectionId":300,"collectionName":"Kitchen Table, Season 3"})",
         itunesSeason,
         {"7", R"({"artistId":55,"collectionId":"200","collectionName":"Kitchen Table, Season 2"})",
          R"({"wrapperType":"collection","artistId":55,"collectionId":200})"},
         "Season 2 isn't on iTunes Store for “Kitchen Table”"},
        {"itunes episodes",
         "itunes show",
         "iTunes Store",
         episode,
         [&](const std::string& rows) {
             server.on("/lookup", [&, rows](const FakeRequest& request) {
                 // The other way round from the case above: the season is always found, which
                 // brings the resolver as far as the episodes under test.
                 if (request.param("entity") == "tvSeason") return FakeReply::json(itunes(list("", itunesSeason)));
                 return FakeReply::json(itunes(rows));
             });
         },
         R"({"wrapperType":"track","collectionId":200,"trackNumber":2,"trackName":"Other"})",
         itunesEpisode,
         {"null", R"({"wrapperType":"track","collectionId":200,"trackNumber":"1","trackName":"Date Night"})",
          R"({"wrapperType":"track","collectionId":200,"trackNumber":1,"trackName":5})",
          R"({"collectionId":200,"trackNumber":1,"trackName":"Date Night"})"},
         "Episode 1 isn't in season 2 on iTunes Store"},
        {"itunes films",
         "itunes film",
         "iTunes Store",
         film,
         [&](const std::string& rows) { server.on("/search", FakeReply::json(itunes(rows))); },
         R"({"kind":"feature-movie","trackId":8,"trackName":"Collateral"})",
         R"({"kind":"feature-movie","trackId":7,"trackName":"Heat","releaseDate":"1995-12-15T08:00:00Z",)"
         R"("trackTimeMillis":10200000})",
         {"true", R"({"kind":"feature-movie","trackId":"7","trackName":"Heat"})",
          R"({"kind":"feature-movie","trackId":7,"trackName":5})"},
         "No film called “Heat” on iTunes Store"},
        {"apple shows",
         "apple show",
         "Apple TV",
         show,
         [&](const std::string& rows) { server.on("/uts/v3/search", FakeReply::json(shelf(rows))); },
         R"({"id":"umc.cmc.2","type":"Show","title":"Other Show"})",
         appleShow,
         {R"("Kitchen Table")", R"({"id":5,"type":"Show","title":"Kitchen Table"})",
          R"({"id":"umc.cmc.1","type":5,"title":"Kitchen Table"})", R"({"id":"umc.cmc.1","type":"Show","title":5})",
          R"({"type":"Show","title":"Kitchen Table"})"},
         "No show called “Kitchen Table” on Apple TV"},
        {"apple seasons",
         "apple show",
         "Apple TV",
         season,
         [&](const std::string& rows) {
             // The summaries are under test here, and the good episode stays on the page, so the
             // season list alone decides the outcome.
             server.on("/uts/v3/shows/umc.cmc.1/episodes",
                       FakeReply::json(R"({"data":{"seasonSummaries":)" + rows + R"(,"episodes":)" +
                                       list("", appleEpisode) + "}}"));
         },
         R"({"seasonNumber":3,"episodeCount":1})",
         appleSummary,
         {"[]", R"({"seasonNumber":"two","episodeCount":1})", R"({"seasonNumber":2})"},
         "Season 2 isn't on Apple TV for “Kitchen Table”"},
        {"apple episodes",
         "apple show",
         "Apple TV",
         episode,
         [&](const std::string& rows) {
             // The season counts as many episodes as its page holds.
             const size_t count = nlohmann::json::parse(rows).size();
             // Doubled braces come out as single ones and {} takes the count. As the count
             // includes each row, odd ones too, it never cuts the list short, and the over-long
             // case meets the general limit on rows instead.
             server.on(
                 "/uts/v3/shows/umc.cmc.1/episodes",
                 FakeReply::json(
                     fmt::format(R"({{"data":{{"seasonSummaries":[{{"seasonNumber":2,"episodeCount":{}}}],)", count) +
                     R"("episodes":)" + rows + "}}"));
         },
         R"({"seasonNumber":2,"episodeNumber":2,"title":"Other"})",
         appleEpisode,
         {"7", R"({"seasonNumber":2,"episodeNumber":"one","title":"Date Night"})",
          R"({"seasonNumber":2,"episodeNumber":1,"title":5})"},
         "Episode 1 isn't in season 2 on Apple TV"},
        {"apple films",
         "apple film",
         "Apple TV",
         film,
         [&](const std::string& rows) { server.on("/uts/v3/search", FakeReply::json(shelf(rows))); },
         R"({"id":"umc.cmc.n","type":"Movie","title":"Collateral"})",
         appleFilm,
         {"null", R"({"id":7,"type":"Movie","title":"Heat"})", R"({"id":"umc.cmc.m","type":"Movie","title":[]})"},
         "No film called “Heat” on Apple TV"},
    };
    for (const Case& c : cases) {
        // For iTunes' seasons this gives "iTunes Store answered with a season Corvel couldn't
        // read", and the line after it "iTunes Store answered with more seasons than Corvel
        // reads".
        const std::string leftOut = fmt::format("{} answered with {} Corvel couldn't read", c.name, c.noun.one);
        const std::string past = fmt::format("{} answered with more {} than Corvel reads", c.name, c.noun.many);
        // Rows of other ones up to the most that are read of a list, and the one asked for after them.
        std::string overLong;
        // Each copy brings its comma, so the wanted row can follow directly. It is then number
        // maxResults + 1, the first that isn't read.
        for (size_t i = 0; i < AnswerJson::maxResults; ++i) overLong += c.other + ",";
        struct Answer {
            std::string rows;
            std::optional<std::string> reason;  // none: the one asked for is found
        };
        // The same other row fills the first answer alone, stands before the wanted row in the
        // second, and fills the third up to the limit.
        std::vector<Answer> answers = {{list("", c.other.c_str()), c.notFound},
                                       {list(c.other, c.wanted.c_str()), std::nullopt},
                                       {"[" + overLong + c.wanted + "]", past}};
        // The readable row behind the odd one is needed: a list with no readable row would count
        // as an unreadable answer and give a different reason.
        for (const std::string& odd : c.odd) answers.push_back({list(odd, c.other.c_str()), leftOut});
        for (const Answer& answer : answers) {
            // The over-long lists would swamp the trace, so it shows their first 200 characters.
            SCOPED_TRACE(std::string(c.list) + ": " + answer.rows.substr(0, 200));
            // The order matters: the usual answers go in first, clearing what the last round left,
            // and then the one list under test is replaced.
            serve("", "", std::nullopt);
            c.serve(answer.rows);
            const ResolvedFile result = ask(c.catalogue);
            // No reason stands for the case in which the wanted row is found. Having a match is
            // enough there; that such a match is certain is checked in the test of odd rows.
            if (!answer.reason) {
                EXPECT_TRUE(result.match) << (result.verdict.reasons().empty() ? "" : result.verdict.reasons()[0]);
                continue;
            }
            EXPECT_FALSE(result.match);
            EXPECT_EQ(result.verdict.reasons(), Reasons{*answer.reason});
        }
    }
}

// Missing details don't undo a match. They are told in its notes, in one of two forms: the show's
// details couldn't be loaded, with the cause, or the answer was too long and was read only in
// part. A 404 leaves no note, because it says there is nothing to load.
TEST_F(CatalogueRowsTest, DetailsThatCouldntBeHadAreSaidWithTheMatch) {
    const std::string show = "The show's details and pictures couldn't be loaded: ";
    const auto cut = [](const char* catalogue) {
        return fmt::format("Some details may be missing: {}'s answer held more than Corvel reads", catalogue);
    };
    // A list longer than any catalogue gives, so the answer that holds it is read only in part.
    std::string overLong = "[0";
    // Together with the first 0 this makes maxElements + 1 elements, one more than the limit.
    for (size_t i = 0; i < AnswerJson::maxElements; ++i) overLong += ",0";
    overLong += "]";
    const std::string itunesFilm =
        R"({"kind":"feature-movie","trackId":7,"trackName":"Heat","releaseDate":"1995-12-15T08:00:00Z",)"
        R"("trackTimeMillis":10200000)";
    // An empty `path` means that nothing is replaced; the reply is then used only in the trace.
    struct Case {
        const char* path;  // the details asked for
        FakeReply reply;
        const char* catalogue;
        std::vector<std::string> notes;
    };
    // The cause follows the kind of failure: a 503 is a catalogue too busy to answer, while text
    // that isn't JSON, or details under another id, is an answer that couldn't be read.
    const Case cases[] = {
        {"/uts/v3/shows/umc.cmc.1",
         FakeReply::json("not json"),
         "apple show",
         {show + "Apple TV answered with something Corvel couldn't read"}},
        {"/uts/v3/shows/umc.cmc.1",
         FakeReply::withStatus(503),
         "apple show",
         {show + "Apple TV was too busy to answer"}},
        // Details of another show than the one asked for are none of this one's.
        {"/uts/v3/shows/umc.cmc.1",
         FakeReply::json(R"({"data":{"content":{"id":"umc.cmc.9"}}})"),
         "apple show",
         {show + "Apple TV answered with something Corvel couldn't read"}},
        {"/lookup",
         FakeReply::json("not json"),
         "itunes show",
         {show + "iTunes Store answered with something Corvel couldn't read"}},
        // The season's row of another collection than the one asked for holds none of its pictures.
        {"/lookup",
         FakeReply::json(
             R"({"resultCount":1,"results":[{"collectionId":900,"artworkUrl100":"http://a.b/100x100bb.jpg"}]})"),
         "itunes show",
         {show + "iTunes Store answered with something Corvel couldn't read"}},
        {"/uts/v3/shows/umc.cmc.1",
         FakeReply::json(R"({"data":{"content":{"id":"umc.cmc.1","rolesSummary":{"cast":)" + overLong + "}}}}"),
         "apple show",
         {cut("Apple TV")}},
        {"/uts/v3/movies/umc.cmc.m",
         FakeReply::json(R"({"data":{"content":{"id":"umc.cmc.m","title":"Heat","releaseDate":818985600000,)"
                         R"("duration":10200,"rolesSummary":{"cast":)" +
                         overLong + "}}}}"),
         "apple film",
         {cut("Apple TV")}},
        {"/search",
         FakeReply::json(R"({"resultCount":1,"results":[)" + itunesFilm + R"(,"x":)" + overLong + "}]}"),
         "itunes film",
         {cut("iTunes Store")}},
        {"/lookup",
         FakeReply::json(R"({"resultCount":1,"results":[{"collectionId":200,"x":)" + overLong + "}]}"),
         "itunes show",
         {cut("iTunes Store")}},
        // The catalogue's own answers, and its word that it has no details, leave nothing to say.
        {"", FakeReply::json("{}"), "apple show", {}},
        {"", FakeReply::json("{}"), "apple film", {}},
        {"", FakeReply::json("{}"), "itunes show", {}},
        {"/search", FakeReply::json(R"({"resultCount":1,"results":[)" + itunesFilm + "}]}"), "itunes film", {}},
        {"/uts/v3/shows/umc.cmc.1", FakeReply::withStatus(404), "apple show", {}},
        {"/uts/v3/movies/umc.cmc.m", FakeReply::withStatus(404), "apple film", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.catalogue) + " " + c.path + " " + std::to_string(c.reply.status) + " " +
                     c.reply.body);
        serve("", "", std::nullopt);
        // The usual shelf holds only the show. Here the show and the film lie on it together, so
        // one answer serves both Apple TV questions and the right row has to be picked from the
        // two.
        server.on("/uts/v3/search", FakeReply::json(R"({"data":{"canvas":{"shelves":[{"items":[)" +
                                                    std::string(appleShow) + "," + appleFilm + "]}]}}}"));
        // This path also answers for seasons and episodes, so replacing it outright would lose the
        // match itself. Those two keep their good rows, and the case's reply goes to the look-up
        // by id alone.
        if (std::string(c.path) == "/lookup") {
            // The season's own row, asked for by its id alone, holds the show's pictures.
            server.on("/lookup", [&c](const FakeRequest& request) {
                if (request.param("entity") == "tvSeason")
                    return FakeReply::json(R"({"resultCount":1,"results":)" + list("", itunesSeason) + "}");
                if (request.param("entity") == "tvEpisode")
                    return FakeReply::json(R"({"resultCount":1,"results":)" + list("", itunesEpisode) + "}");
                return c.reply;
            });
        } else if (*c.path) {
            server.on(c.path, c.reply);
        }
        const ResolvedFile result = ask(c.catalogue);
        // An assertion that ends the test, because the lines below reach through both the match
        // and its manual details.
        ASSERT_TRUE(result.match && result.match->manual)
            << (result.verdict.reasons().empty() ? "" : result.verdict.reasons()[0]);
        // The names of the questions end in "film" or "show", which tells which title to expect.
        EXPECT_EQ(result.match->title, std::string(c.catalogue).ends_with("film") ? "Heat" : "Kitchen Table");
        EXPECT_EQ(result.match->manual->notes, c.notes);
        // The draft the file is written from carries them into its result and its History entry.
        EXPECT_EQ(DetailsLoader::loadExternal(*result.match, *result.match->manual).notes, c.notes);
    }
}

// Here the search succeeds and there is a match, but the full details fail when they are loaded
// for writing. Then there must be no draft at all, and the failure names the cause. The film's
// 404, which added no note in the test before, stops the load here.
TEST_F(CatalogueRowsTest, AFilmWhoseDetailsCouldntBeHadIsNotWrittenAndSaysWhy) {
    const std::string unloaded = ", so its details couldn't be loaded";
    const std::string database = "The database answered with something Corvel couldn't read" + unloaded;
    const std::string apple = "Apple TV answered with something Corvel couldn't read" + unloaded;
    // TMDB's full details are asked for with more than the resolver's question: only they fail.
    const auto tmdbFull = [](const char* resolved) -> test::FakeServer::Handler {
        // Holds only a pointer to the text, which is enough because the rows passed in are
        // constants that last as long as the program.
        return [resolved](const FakeRequest& request) {
            return request.param("append_to_response") ? FakeReply::withStatus(500) : FakeReply::json(resolved);
        };
    };
    // The reply is copied into the handler and given to each request, so trying again doesn't turn
    // a failure into a success.
    const auto always = [](FakeReply reply) -> test::FakeServer::Handler {
        return [reply](const FakeRequest&) { return reply; };
    };
    // `found` comes last and has a default, so the rows that use the usual film can leave it out.
    struct Case {
        const char* catalogue;
        const char* path;  // the details asked for
        test::FakeServer::Handler reply;
        std::string reason;
        // The film as the search lists it, when not the usual one.
        std::string found = appleFilm;
    };
    // The usual film's row under another id. All else stays equal, so the match is still made and
    // only the id can stop the details from being asked for.
    const auto withID = [](const char* id) {
        return fmt::format(R"({{"id":"{}","type":"Movie","title":"Heat","releaseDate":818985600000}})", id);
    };
    // A 500, data of the wrong kind, another film's id and an empty object all count as an
    // unreadable answer. A 429 and a 404 keep causes of their own.
    const Case cases[] = {
        {"tmdb film", "/3/movie/12", tmdbFull(tmdbFilm), database},
        {"tmdb show", "/3/tv/100/season/2/episode/1", tmdbFull(tmdbEpisode), database},
        {"apple film", "/uts/v3/movies/umc.cmc.m", always(FakeReply::withStatus(500)), apple},
        {"apple film", "/uts/v3/movies/umc.cmc.m", always(FakeReply::json(R"({"data":"Heat"})")), apple},
        // Details of another film than the one asked for are none of this one's.
        {"apple film", "/uts/v3/movies/umc.cmc.m",
         always(FakeReply::json(R"({"data":{"content":{"id":"umc.cmc.9","releaseDate":818985600000}}})")), apple},
        {"apple film", "/uts/v3/movies/umc.cmc.m", always(FakeReply::withStatus(429)),
         "Apple TV was too busy to answer" + unloaded},
        {"apple film", "/uts/v3/movies/umc.cmc.m", always(FakeReply::withStatus(404)),
         "Apple TV has no such entry" + unloaded},
        {"apple film", "/uts/v3/movies/umc.cmc.m", always(FakeReply::json("{}")), apple},
        // An id that can't stand as one segment of the address is never asked for.
        {"apple film", "/uts/v3/movies/a", always(FakeReply::json(appleFilm)), apple, withID("a/b")},
        {"apple film", "/uts/v3/movies/a", always(FakeReply::json(appleFilm)), apple, withID("a b")},
        {"apple film", "/uts/v3/movies/..", always(FakeReply::json(appleFilm)), apple, withID("..")},
        {"apple film", "/uts/v3/movies/", always(FakeReply::json(appleFilm)), apple, withID("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.catalogue) + " " + c.path);
        serve("", "", std::nullopt);
        // Replaces the search that serve() has just laid out, so it has to come after it.
        server.on("/uts/v3/search",
                  FakeReply::json(R"({"data":{"canvas":{"shelves":[{"items":[)" + c.found + "]}]}}}"));
        server.on(c.path, c.reply);
        // The server still has the requests of earlier cases, and some cases share a path, so the
        // count from before the question is what the later one is compared with.
        const size_t asked = server.requestsTo(c.path).size();
        const ResolvedFile result = ask(c.catalogue);
        // An odd id doesn't hinder the match, as the search row itself holds what that needs. The
        // test ends here without one, since the next step reads it.
        ASSERT_TRUE(result.match) << (result.verdict.reasons().empty() ? "" : result.verdict.reasons()[0]);
        // Nothing is written over the file's own details, its release date among them.
        const DetailsLoader::Loaded loaded = DetailsLoader::loadOrSayWhy(*result.match, {}, *matcher->tmdb());
        EXPECT_FALSE(loaded.draft);
        EXPECT_EQ(loaded.failure, c.reason);
        // Only the rows with an id of their own. An unchanged count shows that neither the
        // resolver nor the loader sent a request to that path, although a good reply was waiting
        // there.
        if (c.found != appleFilm) {
            EXPECT_EQ(server.requestsTo(c.path).size(), asked);
        }
    }
}

// A number alone doesn't make a row the right one. Beside the unreadable row stands one with the
// same season or episode number that belongs to something else, and taking it would give a wrong
// match in place of a reason.
TEST_F(CatalogueRowsTest, ARowOfAnotherShowOrPastWhatIsReadIsNeverTakenForTheOneAskedFor) {
    // This one adds the brackets itself, so it takes bare rows joined by commas, and an empty text
    // gives an empty list.
    const auto itunes = [](const std::string& rows) {
        return FakeReply::json(R"({"resultCount":1,"results":[)" + rows + "]}");
    };
    // The lookups of Kitchen Table (55): its seasons' rows, and those of a season by its id.
    const auto lookups = [&](std::string seasons, std::string episodes) {
        // All is captured by value, because the handler is called after `lookups` has returned and
        // its arguments are gone.
        server.on("/lookup", [=](const FakeRequest& request) {
            if (request.param("entity") == "tvSeason") return itunes(seasons);
            if (request.param("entity") == "tvEpisode") return itunes(episodes);
            return itunes("");
        });
    };
    // Season 2 and its episode 1 of another show, collection 900.
    const std::string otherSeason =
        R"({"wrapperType":"collection","artistId":56,"collectionId":900,"collectionName":"Other Show, Season 2"})";
    // Number, title and running time are those of the wanted episode; the collection, 900 and not
    // 200, is all that tells them apart.
    const std::string otherEpisode = R"({"wrapperType":"track","collectionId":900,"trackNumber":1,)"
                                     R"("trackName":"Date Night","trackTimeMillis":2700000})";
    struct Case {
        const char* list;  // for the trace
        const char* catalogue;
        std::function<void()> serveRows;
        std::string reason;
    };
    const Case cases[] = {
        // The show's own row of the season can't be read, and another show's row of it stands beside it.
        {"itunes seasons", "itunes show",
         [&] {
             // The show's own row has its collectionId as text, so it can't be read. The row
             // beside it is a good season 2, but of artist 56 and not 55.
             lookups(R"({"wrapperType":"collection","artistId":55,"collectionId":"200",)"
                     R"("collectionName":"Kitchen Table, Season 2"},)" +
                         otherSeason,
                     otherEpisode);
         },
         "iTunes Store answered with a season Corvel couldn't read"},
        // The season's own row of the episode can't be read, and another collection's episode 1 stands
        // beside it.
        {"itunes episodes", "itunes show",
         [&] {
             // The season is found as usual. Its own episode has the number "1" as text, and the
             // readable episode 1 belongs to collection 900.
             lookups(itunesSeason,
                     R"({"wrapperType":"track","collectionId":200,"trackNumber":"1","trackName":"Date Night"},)" +
                         otherEpisode);
         },
         "iTunes Store answered with an episode Corvel couldn't read"},
        // A page holds more of the season's episodes than its count, the one asked for past them.
        {"apple episodes", "apple show",
         [&] {
             // The count of 1 lets one row be read, and that is episode 2. Episode 1 is on the
             // page but past the count, so the reason speaks of more episodes than are read and
             // doesn't say that the season lacks it.
             server.on("/uts/v3/shows/umc.cmc.1/episodes",
                       FakeReply::json(R"({"data":{"seasonSummaries":[{"seasonNumber":2,"episodeCount":1}],)"
                                       R"("episodes":[{"seasonNumber":2,"episodeNumber":2,"title":"Other"},)" +
                                       std::string(appleEpisode) + "]}}"));
         },
         "Apple TV answered with more episodes than Corvel reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        serve("", "", std::nullopt);
        // Replaces the usual answer of one path, so it must run after serve().
        c.serveRows();
        const ResolvedFile result = ask(c.catalogue);
        EXPECT_FALSE(result.match);
        EXPECT_EQ(result.verdict.reasons(), Reasons{c.reason});
    }
}

// After a failure the source holds back for a while. A second question in that time must give the
// cause of the first, and not claim that nothing was found. The first asks for a film and the
// second for a show, so the cause has to carry over from one kind of question to the other.
TEST_F(CatalogueRowsTest, ARequestHeldBackAfterAFailureIsSaidAsThatFailure) {
    // Started only to get an address and then stopped, so that requests to it find nobody there.
    test::FakeServer gone;
    const std::string nobody = gone.baseUrl();
    gone.stop();
    struct Case {
        const char* catalogue;
        const char* search;         // the path both searches go to
        std::optional<int> status;  // none: nobody answers
        std::string reason;
    };
    // The 500 rows are told as an unreadable answer, yet the check at the end of the loop expects
    // the source to hold back after them too.
    const Case cases[] = {
        {"iTunes Store", "/search", std::nullopt, "Couldn't reach iTunes Store"},
        {"iTunes Store", "/search", 429, "iTunes Store was too busy to answer"},
        {"iTunes Store", "/search", 503, "iTunes Store was too busy to answer"},
        {"Apple TV", "/uts/v3/search", std::nullopt, "Couldn't reach Apple TV"},
        {"Apple TV", "/uts/v3/search", 429, "Apple TV was too busy to answer"},
        {"Apple TV", "/uts/v3/search", 503, "Apple TV was too busy to answer"},
        // An answer that can't be read is no sign of a catalogue too busy to answer.
        {"iTunes Store", "/search", 500, "iTunes Store answered with something Corvel couldn't read"},
        {"Apple TV", "/uts/v3/search", 500, "Apple TV answered with something Corvel couldn't read"},
    };
    // The same guesses as in ask(), which can't be used here: it makes a new source for each
    // question, and both questions must go to the same one.
    const Guess episode{MediaKind::tv, "Kitchen Table", std::nullopt, 2, 1, "Date Night"};
    const Guess film{MediaKind::movie, "Heat", 1995};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.catalogue) + " " + (c.status ? std::to_string(*c.status) : "no answer"));
        serve("", "", std::nullopt);
        // Without a status the options point to the stopped server instead, and the answers laid
        // out here are never reached.
        if (c.status) server.on(c.search, FakeReply::withStatus(*c.status));
        // One moment throughout: the back-off the first failure began lasts for the second question.
        const auto moment = std::chrono::system_clock::now();
        // No time passes on this clock, so the back-off can't run out between the questions,
        // however slow the machine is.
        Catalogue::ClientOptions held{c.status ? server.baseUrl() : nobody, [moment] { return moment; }, recordSleeps(),
                                      nullptr};
        AppleTVSource apple(held);
        ITunesSource itunes(held);
        const bool isApple = std::string(c.catalogue) == "Apple TV";
        // The two classes are different types, so one side is cast to the base for the conditional
        // to have a common type. Only the chosen source is asked.
        ExternalSource* source = isApple ? static_cast<ExternalSource*>(&apple) : &itunes;
        const ResolvedFile first = matcher->resolveMovieExternal(*source, fileOf("Heat.1995.mkv", 171), film);
        EXPECT_EQ(first.verdict.reasons(), Reasons{c.reason});
        const ResolvedFile next = matcher->resolveSeasonExternal(*source, {fileOf("a.mkv", 45)}, {episode}).at(0);
        // The reason must equal the first one word for word, though this question was about a
        // show.
        EXPECT_EQ(next.verdict.reasons(), Reasons{c.reason});
        // Asked by the same still clock, the source must go on refusing calls, which shows that
        // the second question did fall within the back-off.
        EXPECT_FALSE((isApple ? apple.politeness() : itunes.politeness()).mayCall());
    }
}

}  // namespace
}  // namespace corvel
