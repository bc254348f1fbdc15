/*
 * Feeds JSON written in the tests to the static readers of AppleTVSource and compares what they
 * return; no source object is made and nothing is sent. The readers of lists return the rows that
 * read, with a ListRead counting rows seen and rows left out, and throw CatalogueError when the
 * answer has the wrong shape or holds rows of which none reads. The readers of one show or film
 * give an empty optional when its content is missing or belongs to another id. Helpers for
 * numbers, dates, pictures and the key search are checked by themselves too.
 */
#include <gtest/gtest.h>

#include "sources/answer_json.h"
#include "sources/apple_tv_source.h"

namespace corvel {
namespace {

using Json = nlohmann::json;
using TV = AppleTVSource;

// A null width or height leaves the member out, so that a test can build an entry whose shape is
// unknown.
Json picture(const std::string& url, Json width, Json height) {
    Json entry = {{"url", url}};
    if (!width.is_null()) entry["width"] = width;
    if (!height.is_null()) entry["height"] = height;
    return entry;
}

TEST(AppleTVReadingTest, SearchTellsShowsAndFilmsApartWithTheYear) {
    const Json answer = Json::parse(R"({"data":{"canvas":{"shelves":[
        {"id":"uts.col.search.SH","items":[{"id":"umc.cmc.show1","type":"Show","title":"Night Harbour",
          "releaseDate":599616000000,"images":{"posterArt":{"url":"https://x/y/{w}x{h}CA.TVA23C01.{f}","width":2000,"height":3000}}}]},
        {"id":"uts.col.search.MV","items":[{"id":"umc.cmc.mov1","type":"Movie","title":"Night Harbour Movie",
          "releaseDate":1185494400000},
          {"id":"umc.cmc.show1","type":"Show","title":"again"},
          {"id":"umc.cmc.show1","type":"Movie","title":"same id, other type"},
          {"id":"x","title":"no type"},
          {"id":"y","type":"Episode","title":"other type"}]}]}}})");
    const auto result = TV::parseSearch(answer);
    ASSERT_EQ(result.shows.size(), 1u);
    // 599616000000 is 6,940 days in milliseconds, which is 1989-01-01 at 00:00 UTC, so the year is
    // 1989. The picture's {w}, {h} and {f} become 300, 450 and jpg, and the rest of the address
    // stays as it was.
    EXPECT_EQ(result.shows[0], (ExtShow{SourceID::appleTV, "umc.cmc.show1", "Night Harbour", 1989, "",
                                        "https://x/y/300x450CA.TVA23C01.jpg"}));
    ASSERT_EQ(result.movies.size(), 2u);
    EXPECT_EQ(result.movies[0].title, "Night Harbour Movie");
    EXPECT_EQ(result.movies[0].year, 2007);
    EXPECT_FALSE(result.movies[0].poster);
    EXPECT_FALSE(result.movies[0].minutes);
    EXPECT_EQ(result.movies[1].id, "umc.cmc.show1");

    EXPECT_TRUE(TV::parseSearch(Json::object()).shows.empty());
    // A shelf or an item that is no object is left out, and what follows it is read.
    EXPECT_EQ(
        TV::parseSearch(Json::parse(R"({"data":{"canvas":{"shelves":[1,{"items":[null,{"id":"a","type":"Show"}]}]}}})"))
            .shows.size(),
        1u);
    // A list of shelves that is none, or holds no shelf at all, is no answer to go by.
    for (const char* shelves : {R"("none")", "[1,[],true]", "{}"})
        EXPECT_THROW(TV::parseSearch(Json::parse(std::string(R"({"data":{"canvas":{"shelves":)") + shelves + "}}}")),
                     CatalogueError)
            << shelves;
}

TEST(AppleTVReadingTest, SearchSaysWhichItemsItCouldntRead) {
    struct Case {
        const char* answer;
        std::optional<ListRead> read;  // none: the answer can't be read
    };
    // A ListRead here gives rows seen, rows left out, and whether the list went on. In the second
    // answer five items are seen and four fall out: a numeric id, a numeric type, no id, and a
    // numeric title. The first item stays, since a title may be missing. In the third, the
    // unreadable shelf counts as one row, which with the readable item makes two seen and one left
    // out.
    const Case cases[] = {
        {R"({"data":{"canvas":{"shelves":[{"items":[{"id":"a","type":"Show","title":"A"}]}]}}})",
         ListRead{1, 0, false}},
        // An item without what it is, or with a title that is no text, is left out.
        {R"({"data":{"canvas":{"shelves":[{"items":[{"id":"a","type":"Show"},{"id":5,"type":"Show"},)"
         R"({"id":"b","type":5},{"type":"Show"},{"id":"c","type":"Show","title":5}]}]}}})",
         ListRead{5, 4, false}},
        // A shelf whose items are no list is left out with whatever it held.
        {R"({"data":{"canvas":{"shelves":[{"items":"x"},{"items":[{"id":"a","type":"Show"}]}]}}})",
         ListRead{2, 1, false}},
        {R"({"data":{"canvas":{"shelves":[{"id":"empty"}]}}})", ListRead{}},
        {R"({})", ListRead{}},
        // What the list lies in is of its kind, or the answer can't be read.
        {R"({"data":"x"})", std::nullopt},
        {R"({"data":{"canvas":"x"}})", std::nullopt},
        {R"({"data":{"canvas":{"shelves":[{"items":"x"}]}}})", std::nullopt},
        {R"({"data":{"canvas":{"shelves":[{"items":[{"id":5,"type":"Show"}]}]}}})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const Json answer = Json::parse(c.answer);
        if (!c.read) {
            EXPECT_THROW(TV::parseSearch(answer), CatalogueError);
            continue;
        }
        const auto result = TV::parseSearch(answer);
        // Shows and films are sorted out of the same items, so both lists carry the same count of
        // what was seen and left out.
        EXPECT_EQ(result.shows.read, *c.read);
        EXPECT_EQ(result.movies.read, *c.read);
    }
    EXPECT_THROW(TV::parseSeasonSummaries(Json::parse(R"({"data":"x"})")), CatalogueError);
    EXPECT_THROW(TV::parseEpisodes(Json::parse(R"({"data":"x"})")), CatalogueError);

    // However the items are shelved, the first results are read and the list says it went on.
    Json items = Json::array();
    // One film short of the limit, so that show "a" on the next shelf takes the last place and "b"
    // is the first item past it. The limit runs across shelves and types; counted for each shelf
    // or type, it would let "b" in.
    for (size_t i = 0; i < AnswerJson::maxResults - 1; ++i)
        items.push_back({{"id", "f" + std::to_string(i)}, {"type", "Movie"}, {"title", "Filler"}});
    const Json shelves = {{"data",
                           {{"canvas",
                             {{"shelves",
                               {{{"items", items}},
                                {{"items",
                                  {{{"id", "a"}, {"type", "Show"}, {"title", "A"}},
                                   {{"id", "b"}, {"type", "Show"}, {"title", "B"}}}}}}}}}}}};
    const auto result = TV::parseSearch(shelves);
    ASSERT_EQ(result.shows.size(), 1u);
    EXPECT_EQ(result.shows[0].id, "a");
    EXPECT_EQ(result.shows.read, (ListRead{AnswerJson::maxResults, 0, true}));
}

TEST(AppleTVReadingTest, PicturesByShapeAtLargeSizes) {
    // Width over height picks the group: 3840/2160 is about 1.78 and goes to wide, 2000/3000 is
    // about 0.67 and goes to tall, and 4320/3240 is about 1.33 and goes to neither.
    const Json set = {{"a", picture("https://x/{w}x{h}.{f}", 3840, 2160)},
                      {"b", picture("https://x/{w}x{h}CA.{f}", 2000, 3000)},
                      {"c", picture("https://x/{w}x{h}sr.{f}", 4320, 3240)}};
    auto both = TV::pictures(set);
    EXPECT_EQ(both.wide, std::vector<std::string>{"https://x/1920x1080.jpg"});
    EXPECT_EQ(both.tall, std::vector<std::string>{"https://x/1600x2400CA.jpg"});
    EXPECT_EQ(TV::pictures(Json{{"b", set["b"]}}).tall, std::vector<std::string>{"https://x/1600x2400CA.jpg"});

    // A logo strip about six times wider than high is neither wide nor tall.
    auto strip = TV::pictures(Json{{"l", picture("https://x/{w}x{h}.{f}", 7095, 1176)}});
    EXPECT_TRUE(strip.wide.empty());
    EXPECT_TRUE(strip.tall.empty());

    struct Case {
        int width;
        int height;
        bool wide;
        bool tall;
    };
    // These pin the edges of both ranges. Ratios 1.60 and 2.05 are wide and 2.06 is not; 0.50 and
    // 0.80 are tall and 0.49 is not. Between the ranges, 1.00 and 1.33 belong to neither.
    const Case bounds[] = {{160, 100, true, false}, {205, 100, true, false}, {206, 100, false, false},
                           {50, 100, false, true},  {80, 100, false, true},  {100, 100, false, false},
                           {133, 100, false, false}, {49, 100, false, false}};
    for (const auto& c : bounds) {
        // {c} has to be filled as well: a placeholder left in the address makes the picture be
        // passed over, and the wide and tall rows would come out empty.
        auto p = TV::pictures(Json{{"p", picture("https://x/{w}{c}.{f}", c.width, c.height)}});
        EXPECT_EQ(p.wide.size(), c.wide ? 1u : 0u) << c.width << "x" << c.height;
        EXPECT_EQ(p.tall.size(), c.tall ? 1u : 0u) << c.width << "x" << c.height;
    }
    EXPECT_TRUE(TV::pictures(Json{{"p", picture("https://x/{w}", 2000, nullptr)}}).wide.empty());
    // An address that stays invalid after filling is passed over.
    EXPECT_TRUE(TV::pictures(Json{{"p", picture("https://x/{w}/{unknown}", 3840, 2160)}}).wide.empty());
    EXPECT_TRUE(TV::pictures(Json("text")).wide.empty());
}

TEST(AppleTVReadingTest, ListPicturePrefersPortrait) {
    const Json square = picture("https://x/square/{w}x{h}.{f}", 1000, 1000);
    const Json landscape = picture("https://x/wide/{w}x{h}.{f}", 1920, 1080);
    const Json portrait = picture("https://x/tall/{w}x{h}.{f}", 2000, 3000);
    // Portrait comes first, then square, then landscape, whatever their order in the object. The
    // address is filled with 300 and 450 even for a shape those numbers don't match.
    EXPECT_EQ(TV::listPicture(Json{{"a", landscape}, {"b", square}, {"c", portrait}}), "https://x/tall/300x450.jpg");
    EXPECT_EQ(TV::listPicture(Json{{"a", landscape}, {"b", square}}), "https://x/square/300x450.jpg");
    EXPECT_EQ(TV::listPicture(Json{{"a", landscape}}), "https://x/wide/300x450.jpg");
    // On equal rank the first one visited stays. nlohmann::json keeps object members sorted by
    // name, so "m" is visited before "z" although it is written second.
    EXPECT_EQ(TV::listPicture(Json{{"z", picture("https://x/z{w}", 2, 3)}, {"m", picture("https://x/m{w}", 2, 3)}}),
              "https://x/m300");
    // Without a width the shape is unknown and ranks like a square.
    EXPECT_EQ(TV::listPicture(Json{{"a", landscape}, {"b", picture("https://x/n{w}", nullptr, 10)}}), "https://x/n300");
    EXPECT_FALSE(TV::listPicture(Json{{"a", Json{{"width", 2}}}}));
    EXPECT_FALSE(TV::listPicture(Json()));
}

TEST(AppleTVReadingTest, SeasonCountsAndOffsets) {
    // Numbers written as text are read too, so "4" becomes season 4, and its count of 0 is kept as
    // a real entry.
    const Json answer = Json::parse(R"({"data":{"seasonSummaries":[
        {"seasonNumber":1,"episodeCount":13},{"seasonNumber":2,"episodeCount":22},{"seasonNumber":37,"episodeCount":18},
        {"seasonNumber":"4","episodeCount":0},{"seasonNumber":5}]}})");
    const auto seasons = TV::parseSeasonSummaries(answer);
    EXPECT_EQ(seasons.counts, (std::map<int, int>{{1, 13}, {2, 22}, {4, 0}, {37, 18}}));
    // A summary without its count can't be read, and the list says a row was left out.
    EXPECT_EQ(seasons.read, (ListRead{5, 1, false}));
    const std::map<int, int> three{{1, 13}, {2, 22}, {37, 18}};
    // The offset is the sum of the counts of the seasons numbered below the one asked for: 13 + 22
    // = 35 for season 37. Seasons 3 to 36 have no count and add nothing.
    EXPECT_EQ(TV::offset(37, three), 35);
    EXPECT_EQ(TV::offset(1, three), 0);
    EXPECT_EQ(TV::offset(3, (std::map<int, int>{{0, 5}, {1, 10}, {2, 12}, {3, 150}})), 27);  // specials count too
}

TEST(AppleTVReadingTest, EpisodesWithMinutesAndUtcDates) {
    // Durations are seconds and become whole minutes: 1320 / 60 = 22. A duration that is given
    // counts for at least one minute, so 20 and 0 both give 1, while a missing one stays empty.
    // The row without an episode number is the one left out of seven.
    const Json answer = Json::parse(R"({"data":{"episodes":[
        {"seasonNumber":37,"episodeNumber":17,"title":"Harbourlight","description":"A ship comes in.","duration":1320,"releaseDate":1783036800000},
        {"seasonNumber":37,"episodeNumber":18,"duration":30},
        {"seasonNumber":37,"episodeNumber":19,"duration":20},
        {"seasonNumber":37,"episodeNumber":20,"duration":0},
        {"seasonNumber":37,"episodeNumber":21,"duration":1320.7,"releaseDate":"1783036800000"},
        {"seasonNumber":37,"title":"no number"},
        {"seasonNumber":"37","episodeNumber":"22"}]}})");
    const auto episodes = TV::parseEpisodes(answer);
    ASSERT_EQ(episodes.size(), 6u);
    // 1783036800000 falls exactly on 2026-07-03 at 00:00 UTC, so a conversion through a local time
    // behind UTC would give the day before.
    EXPECT_EQ(episodes[0], (ExtEpisode{37, 17, "Harbourlight", "A ship comes in.", "2026-07-03", 22}));
    EXPECT_EQ(episodes[1].minutes, 1);
    EXPECT_EQ(episodes[2].minutes, 1);
    EXPECT_EQ(episodes[3].minutes, 1);
    EXPECT_EQ(episodes[4].minutes, 22);
    EXPECT_EQ(episodes[4].date, "");  // a date as text is no date
    EXPECT_EQ(episodes[5].number, 22);
    EXPECT_FALSE(episodes[5].minutes);
    EXPECT_EQ(episodes.read, (ListRead{7, 1, false}));

    EXPECT_EQ(
        TV::parseEpisodes(Json::parse(R"({"data":{"episodes":[7,{"seasonNumber":1,"episodeNumber":1}]}})")).size(), 1u);
    EXPECT_THROW(TV::parseEpisodes(Json::parse(R"({"data":{"episodes":[7,"x"]}})")), CatalogueError);
    EXPECT_TRUE(TV::parseEpisodes(Json::parse(R"({"data":{"episodes":[]}})")).empty());
}

TEST(AppleTVReadingTest, ValueReaders) {
    struct Case {
        Json value;
        std::optional<int64_t> integer;
    };
    // The whole text must be a number: a sign may lead it, but a space before, a letter after, or
    // a sign alone gives none. Fractions are cut towards zero, so -2.9 gives -2. What does not fit
    // in 64 signed bits gives none: 1e300, twenty nines, and 18446744073709551615, which is 2^64 -
    // 1.
    const Case cases[] = {{3, 3},          {"3", 3},         {"+3", 3},        {"-3", -3},     {"3a", {}},
                          {" 3", {}},      {"", {}},         {"+", {}},        {1320.7, 1320}, {-2.9, -2},
                          {1e300, {}},     {true, {}},       {Json(), {}},     {Json::array(), {}},
                          {"99999999999999999999", {}},      {18446744073709551615ULL, {}}};
    for (const auto& c : cases) EXPECT_EQ(TV::integer(c.value), c.integer) << c.value.dump();

    EXPECT_EQ(TV::year(599616000000), 1989);
    EXPECT_EQ(TV::year(599615999999.5), 1988);  // the last moment of 1988, fractions included
    // One millisecond before 1970 lies in 1969, so times have to be rounded down; cutting towards
    // zero would land on 1970.
    EXPECT_EQ(TV::year(-1), 1969);
    EXPECT_FALSE(TV::year("599616000000"));
    EXPECT_FALSE(TV::year(1e300));
    EXPECT_EQ(TV::isoDate(1783036800000), "2026-07-03");
    EXPECT_EQ(TV::isoDate(1783036800000 - 1), "2026-07-02");
    EXPECT_EQ(TV::isoDate(Json("2026-07-03")), "");
}

TEST(AppleTVReadingTest, ShowDetails) {
    const Json answer = Json::parse(R"({"data":{"content":{"description":"Boats.","genres":[{"name":"Drama"},{"name":"Crime"}],
        "rating":{"displayName":"TV-14"},"releaseDate":599616000000,"rolesSummary":{"cast":["A","B"]},
        "images":{"wide":{"url":"https://x/{w}x{h}.{f}","width":1920,"height":1080}}},
        "seasons":{"s1":{"seasonNumber":1,"images":{"p":{"url":"https://x/s1/{w}x{h}.{f}","width":2,"height":3}}},
                   "s2":{"seasonNumber":2,"images":{"p":{"url":"https://x/s2/{w}.{f}","width":16,"height":9}}},
                   "s3":{"images":{"p":{"url":"https://x/s3/{w}.{f}","width":2,"height":3}}}}}})");
    auto info = TV::parseShowInfo(answer, "umc.cmc.1");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->overview, "Boats.");
    EXPECT_EQ(info->genre, "Drama");
    EXPECT_EQ(info->rating, "TV-14");
    EXPECT_EQ(info->date, "1989-01-01");
    EXPECT_EQ(info->cast, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(info->wide, std::vector<std::string>{"https://x/1920x1080.jpg"});
    EXPECT_TRUE(info->tall.empty());
    // A season needs both its number and a tall picture: s2 is 16 by 9 and s3 has no number. The 2
    // by 3 given for s1 serves as a shape and not as a limit on size, since 1600x2400 is asked
    // for.
    EXPECT_EQ(info->seasonTall, (std::map<int, std::vector<std::string>>{{1, {"https://x/s1/1600x2400.jpg"}}}));

    EXPECT_FALSE(TV::parseShowInfo(Json::parse(R"({"data":{"seasons":{}}})"), "umc.cmc.1"));
    // An element of a list of details that does not read is left out.
    auto sparse = TV::parseShowInfo(
        Json::parse(
            R"({"data":{"content":{"genres":["Comedy",{"name":7},{"name":"Crime"}],"rolesSummary":{"cast":["A",1]}}}})"),
        "umc.cmc.1");
    ASSERT_TRUE(sparse);
    // The first genre that reads is taken: "Comedy" is bare text where an object with a name is
    // expected, and the next name is a number.
    EXPECT_EQ(sparse->genre, "Crime");
    EXPECT_EQ(sparse->cast, std::vector<std::string>{"A"});
}

TEST(AppleTVReadingTest, DetailsOfAnotherOneThanAskedForAreNone) {
    const Json show = Json::parse(R"({"data":{"content":{"id":"umc.cmc.2","description":"Other boats."}}})");
    EXPECT_FALSE(TV::parseShowInfo(show, "umc.cmc.1"));
    EXPECT_TRUE(TV::parseShowInfo(show, "umc.cmc.2"));
    const Json film = Json::parse(R"({"data":{"content":{"id":"umc.cmc.2","title":"Other","duration":5400}}})");
    EXPECT_FALSE(TV::parseMovie(film, "umc.cmc.1"));
    EXPECT_TRUE(TV::parseMovie(film, "umc.cmc.2"));
}

TEST(AppleTVReadingTest, FilmDetails) {
    const Json answer = Json::parse(R"({"data":{"content":{"title":"Harbour","releaseDate":1185494400000,"description":"D",
        "duration":20,"rolesSummary":{"cast":["A"],"directors":["Z"]},"genres":[],"rating":{"displayName":"PG"},
        "images":{"a":{"url":"https://x/a/{w}x{h}.{f}","width":2000,"height":3000},"b":{"url":"https://x/b/{w}x{h}.{f}","width":2000,"height":3000}}}}})");
    auto movie = TV::parseMovie(answer, "umc.cmc.1");
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->source, SourceID::appleTV);
    EXPECT_EQ(movie->id, "umc.cmc.1");
    EXPECT_EQ(movie->year, 2007);
    EXPECT_EQ(movie->date, "2007-07-27");
    EXPECT_EQ(movie->minutes, 0);  // not raised to 1 for a film
    // The poster is the first of the tall pictures; "a" comes before "b" in the object's sorted
    // order.
    EXPECT_EQ(movie->poster, "https://x/a/1600x2400.jpg");
    EXPECT_EQ(movie->tall.size(), 2u);
    EXPECT_EQ(movie->directors, std::vector<std::string>{"Z"});
    EXPECT_EQ(movie->genre, "");
    EXPECT_EQ(movie->rating, "PG");
    EXPECT_FALSE(TV::parseMovie(Json::parse(R"({"data":{}})"), "x"));
}

TEST(AppleTVReadingTest, TextsComeWithoutControlCharactersAndWithinTheirLimits) {
    // The length 9 is needed because the text holds a NUL: built from the pointer alone, it would
    // end at "Har".
    Json content = {{"title", std::string("Har\0bour\x1B", 9)},
                    {"description", "Boats\x07.\r\n" + std::string(5000, 'd')},
                    {"genres", {{{"name", "Dra\x08ma"}}}},
                    {"rating", {{"displayName", "PG\x7F"}}},
                    {"rolesSummary",
                     {{"cast",
                       {"A\x1B"
                        "nn",
                        "B\tBo"}},
                      {"directors", {std::string(600, 'z')}}}}};
    auto movie = TV::parseMovie(Json{{"data", {{"content", content}}}}, "umc.cmc.1");
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->title, "Harbour");
    // The bell and the carriage return go, the line feed stays. "Boats.\n" is 7 characters, so
    // 3,993 of the 5,000 letters fit within 4,000; the limit applies after the cleaning.
    EXPECT_EQ(movie->overview, "Boats.\n" + std::string(3993, 'd'));
    EXPECT_EQ(movie->genre, "Drama");
    EXPECT_EQ(movie->rating, "PG");
    EXPECT_EQ(movie->cast, (std::vector<std::string>{"Ann", "B Bo"}));
    EXPECT_EQ(movie->directors, std::vector<std::string>{std::string(500, 'z')});

    auto info = TV::parseShowInfo(Json{{"data", {{"content", content}}}}, "umc.cmc.1");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->overview, movie->overview);
    EXPECT_EQ(info->cast, movie->cast);
    const auto episodes = TV::parseEpisodes(Json::parse(
        R"({"data":{"episodes":[{"seasonNumber":1,"episodeNumber":2,"title":"P\u0000ier","description":"N\u001bight"}]}})"));
    ASSERT_EQ(episodes.size(), 1u);
    EXPECT_EQ(episodes[0].title, "Pier");
    EXPECT_EQ(episodes[0].overview, "Night");
}

TEST(AppleTVReadingTest, KeySearchGoesDepthFirst) {
    const Json nested = Json::parse(R"({"a":{"utsk":""},"b":[{"c":{"utsk":5}},{"d":{"utsk":"KEY"}}]})");
    // An empty text and a number are passed over and the search goes on, through "a" and then the
    // array in "b", until a text that is not empty turns up.
    EXPECT_EQ(TV::find(nested, "utsk"), "KEY");
    EXPECT_FALSE(TV::find(nested, "pfm"));
    Json deep = Json::object();
    Json* at = &deep;
    // Builds 500 objects, each inside the last, and leaves `at` on the innermost. The key is put
    // there, so a search without a depth limit would find it.
    for (int i = 0; i < 500; ++i) at = &((*at)["n"] = Json::object());
    (*at)["utsk"] = "too deep";
    EXPECT_FALSE(TV::find(deep, "utsk"));
}

}  // namespace
}  // namespace corvel
