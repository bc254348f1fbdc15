/*
 * Feeds JSON text to decode and checks the typed record that comes back, or the DecodingError
 * thrown in its place. The cases together mark the line between strict and lenient reading: a
 * missing required field or a wrongly typed part fails the whole answer, while a bad element
 * inside a well-formed list is dropped and its neighbours stay. Further cases cover nesting depth,
 * cleaned and shortened texts, refused picture paths, and the values worked out from a record by
 * year() and certification(). The tests share no state, so they can run in any order.
 */
#include "sources/tmdb_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "catalogue_test_support.h"

namespace corvel {
namespace {

using TMDBRecords::decode;

TEST(TMDBRecords, SeasonBundleReadsSeasonsByTheNumberInTheirKey) {
    // The body is one JSON object written as two adjacent raw literals, which the compiler joins.
    // Season 0 is a valid key here, and an empty episodes list still makes a season, so both
    // entries count.
    const std::string body =
        R"({"id":1,"season/0":{"season_number":0,"episodes":[{"episode_number":82,"name":"Yellow Planet"}]},)"
        R"("season/37":{"season_number":37,"episodes":[]}})";
    const auto bundle = decode<TMDBSeasonBundle>(body);
    ASSERT_EQ(bundle.seasons.size(), 2u);
    ASSERT_TRUE(bundle.seasons.count(0));
    // Stops the test before episodes[0] is read, since indexing an empty vector is undefined
    // behaviour.
    ASSERT_FALSE(bundle.seasons.at(0).episodes.empty());
    EXPECT_EQ(bundle.seasons.at(0).episodes[0].name, "Yellow Planet");
    EXPECT_TRUE(bundle.seasons.count(37));
}

TEST(TMDBRecords, SeasonBundleDropsBrokenEntriesAndOddKeys) {
    // Only season/2 survives. season/5 has no episodes, "season/" has no number, "season/x1" has a
    // suffix that is not a number, and season/3 holds a string where an object is needed. The
    // plain "name" key is not a season at all.
    const std::string body =
        R"({"season/5":{"season_number":5},"season/":{"season_number":1,"episodes":[]},)"
        R"("season/x1":{"season_number":1,"episodes":[]},"season/2":{"season_number":9,"episodes":[]},)"
        R"("season/3":"nope","name":"Show"})";
    const auto bundle = decode<TMDBSeasonBundle>(body);
    ASSERT_EQ(bundle.seasons.size(), 1u);
    // Keyed by the number in the key, not by the number inside.
    ASSERT_TRUE(bundle.seasons.count(2));
    EXPECT_EQ(bundle.seasons.at(2).season_number, 9);
    // Dropping applies to entries inside the object. When the answer itself is not an object,
    // there is nothing to pick entries from, so the call throws rather than giving an empty
    // bundle.
    EXPECT_THROW(decode<TMDBSeasonBundle>("[1]"), DecodingError);
}

TEST(TMDBRecords, RequiredFieldsAndTypesAreStrict) {
    struct Case {
        const char* body;
        bool reads;
    };
    // The id must be a whole number, not a spelling of one: 12 and 12.0 read, "12" and 12.5 do
    // not. A null is accepted for runtime, which may be missing, but not for title, which is
    // required. An optional field of the wrong type, such as the runtime "170", still fails the
    // record, while unknown keys are ignored.
    const Case films[] = {
        {R"({"id":12,"title":"Heat","runtime":null})", true},
        {R"({"id":12})", false},
        {R"({"id":12,"title":null})", false},
        {R"({"id":"12","title":"Heat"})", false},
        {R"({"id":12,"title":"Heat","runtime":"170"})", false},
        {R"({"id":12,"title":"Heat","unknown":[1,2]})", true},
        {R"({"id":12.0,"title":"Heat"})", true},
        {R"({"id":12.5,"title":"Heat"})", false},
        {"not json", false},
    };
    for (const auto& film : films) {
        if (film.reads)
            EXPECT_NO_THROW(decode<TMDBMovie>(film.body)) << film.body;
        else
            EXPECT_THROW(decode<TMDBMovie>(film.body), DecodingError) << film.body;
    }
    // Reading without an exception is not enough: the null runtime must come out as no value, not
    // as 0.
    const auto heat = decode<TMDBMovie>(R"({"id":12,"title":"Heat","runtime":null})");
    EXPECT_EQ(heat.runtime, std::nullopt);
}

TEST(TMDBRecords, ANestedOptionalPartIsReadInFull) {
    // A part of the wrong kind, or a part that lacks what it needs, still fails the whole answer.
    const char* broken[] = {
        R"({"id":1,"title":"F","credits":[]})",
        R"({"id":1,"title":"F","genres":"Comedy"})",
        R"({"id":1,"title":"F","images":{"posters":{}}})",
        R"({"id":1,"title":"F","release_dates":{}})",
        R"({"id":1,"title":"F","release_dates":{"results":"US"}})",
    };
    // A film may come without any of these parts, but once a part is present it has to fit:
    // credits as a list, genres as a word, posters as an object, release_dates with no results,
    // and results as a word each throw.
    for (const char* body : broken) EXPECT_THROW(decode<TMDBMovieFull>(body), DecodingError) << body;
    EXPECT_THROW(decode<TMDBShowFull>(R"({"id":1,"name":"S","content_ratings":{"results":"US"}})"), DecodingError);
    const auto episode = decode<TMDBEpisodeFull>(
        R"({"episode_number":1,"name":"E","images":{"stills":[{"file_path":"/a.jpg","vote_average":5}]},)"
        R"("guest_stars":[{"name":"G","order":2}]})");
    // Both levels are optional, so they are checked from the outside in before the still is read.
    // The integer 5 in the JSON must arrive as the floating-point 5.0.
    ASSERT_TRUE(episode.images && episode.images->stills);
    EXPECT_EQ(episode.images->stills->at(0).vote_average, 5.0);
    EXPECT_EQ(episode.guest_stars->at(0).order, 2);
}

TEST(TMDBRecords, AnElementOfADetailsListThatDoesntReadIsLeftOut) {
    // One entry per list is good, apart from guest_stars and backdrops, which have none. "Bo" is
    // dropped because its order is the string "1", although order may be missing, as "Cy" shows.
    // The poster {} goes because it has no file_path.
    const auto film = decode<TMDBMovieFull>(
        R"({"id":1,"title":"F","genres":["Comedy",{"name":null},[],{"name":"Drama"}],)"
        R"("credits":{"cast":[["Ann"],{"job":"x"},{"name":"Bo","order":"1"},{"name":"Cy"}],)"
        R"("crew":[[1],{"name":"Di","job":"Director"}],"guest_stars":[7]},)"
        R"("images":{"posters":[[],{},{"file_path":"/p.jpg"}],"backdrops":[1]},)"
        R"("release_dates":{"results":[[],{"iso_3166_1":"US","release_dates":[["x"],{"type":3},{"certification":"PG"}]}]}})");
    ASSERT_TRUE(film.genres && film.credits && film.images && film.release_dates);
    ASSERT_EQ(film.genres->size(), 1u);
    EXPECT_EQ(film.genres->front().name, "Drama");
    ASSERT_TRUE(film.credits->cast && film.credits->crew && film.credits->guest_stars);
    ASSERT_EQ(film.credits->cast->size(), 1u);
    EXPECT_EQ(film.credits->cast->front().name, "Cy");
    ASSERT_EQ(film.credits->crew->size(), 1u);
    EXPECT_EQ(film.credits->crew->front().name, "Di");
    // A list whose elements were all dropped is present and empty, which differs from a list that
    // was never sent. Callers can tell the two apart through the optional.
    EXPECT_TRUE(film.credits->guest_stars->empty());
    ASSERT_TRUE(film.images->posters && film.images->backdrops);
    ASSERT_EQ(film.images->posters->size(), 1u);
    EXPECT_EQ(film.images->posters->front().file_path, "/p.jpg");
    EXPECT_TRUE(film.images->backdrops->empty());
    // The empty array among the countries and the ["x"] among the US dates are dropped, and the
    // date with only a type gives no certification, so the search goes on to "PG".
    EXPECT_EQ(film.certification(), "PG");

    const auto show = decode<TMDBShowFull>(
        R"({"id":1,"name":"S","genres":[{"name":"Drama"},"Comedy"],"images":{"posters":[["x"]]},)"
        R"("content_ratings":{"results":[{"iso_3166_1":"US"},"US",{"iso_3166_1":"US","rating":"TV-14"}]}})");
    ASSERT_TRUE(show.genres && show.images && show.images->posters);
    EXPECT_EQ(show.genres->size(), 1u);
    EXPECT_TRUE(show.images->posters->empty());
    // The first US entry has no rating and the bare "US" string is not an object. Neither stops
    // the search from reaching the third element.
    EXPECT_EQ(show.certification(), "TV-14");

    const auto episode =
        decode<TMDBEpisodeFull>(R"({"episode_number":1,"name":"E","images":{"stills":[{}]},"crew":[[]],)"
                                R"("guest_stars":[{"order":1},{"name":"G"}]})");
    ASSERT_TRUE(episode.images && episode.images->stills && episode.crew && episode.guest_stars);
    EXPECT_TRUE(episode.images->stills->empty());
    EXPECT_TRUE(episode.crew->empty());
    ASSERT_EQ(episode.guest_stars->size(), 1u);
    EXPECT_EQ(episode.guest_stars->front().name, "G");

    // The rule for list elements holds for a season's separately decoded pictures too: the [] is
    // dropped and the poster after it is kept.
    const auto posters = decode<TMDBSeasonImages>(R"({"posters":[[],{"file_path":"/s.jpg"}]})");
    ASSERT_TRUE(posters.posters);
    ASSERT_EQ(posters.posters->size(), 1u);
    EXPECT_EQ(posters.posters->front().file_path, "/s.jpg");
}

TEST(TMDBRecords, AnAnswerNestedDeepAnywhereIsRefusedAsUnreadable) {
    // Each answer with the deep value standing for one part a record reads, or for a key none reads.
    const std::string deep = test::deepValue();
    // The returned function holds its own copy of the body, because the string joined at the call
    // is a temporary that is gone by the time the loop runs the function. The [&] lambdas in the
    // table refer to named locals instead, which outlive the loop.
    const auto decodes = [](const std::string& body) -> std::function<void()> {
        return [body] { decode<TMDBMovieFull>(body); };
    };
    struct Case {
        std::string where;
        std::function<void()> decodeIt;
    };
    // These prefixes are left open after the comma. Each case adds one key with its value and the
    // closing brackets, so the depth of the value is what makes the answer unreadable.
    const std::string film = R"({"id":1,"title":"F",)";
    const std::string show = R"({"id":1,"name":"S",)";
    const std::string episode = R"({"episode_number":1,"name":"E",)";
    // Depth overrides the lenient rules seen elsewhere. A deep list element, a deep season of a
    // bundle and a deep value under an unknown key would otherwise be dropped or ignored, but here
    // each must fail the whole answer.
    const Case cases[] = {
        {"release_dates", decodes(film + R"("release_dates":)" + deep + "}")},
        {"release_dates.results", decodes(film + R"("release_dates":{"results":)" + deep + "}}")},
        {"a release country",
         decodes(film + R"("release_dates":{"results":[{"iso_3166_1":"US","release_dates":)" + deep + "}]}}")},
        {"a release date",
         decodes(film + R"("release_dates":{"results":[{"iso_3166_1":"US","release_dates":[)" + deep + "]}]}}")},
        {"genres", decodes(film + R"("genres":[)" + deep + "]}")},
        {"credits", decodes(film + R"("credits":{"cast":[)" + deep + "]}}")},
        {"images", decodes(film + R"("images":{"posters":)" + deep + "}}")},
        {"a key no record reads", decodes(film + R"("unknown":)" + deep + "}")},
        {"content_ratings", [&] { decode<TMDBShowFull>(show + R"("content_ratings":)" + deep + "}"); }},
        {"a content rating", [&] { decode<TMDBShowFull>(show + R"("content_ratings":{"results":[)" + deep + "]}}"); }},
        {"a show's genres", [&] { decode<TMDBShowFull>(show + R"("genres":)" + deep + "}"); }},
        {"an episode's crew", [&] { decode<TMDBEpisodeFull>(episode + R"("crew":[)" + deep + "]}"); }},
        {"an episode's stills", [&] { decode<TMDBEpisodeFull>(episode + R"("images":{"stills":)" + deep + "}}"); }},
        {"a search result", [&] { decode<SearchResponse>(R"({"results":[)" + deep + "]}"); }},
        {"a season's episodes", [&] { decode<TMDBSeason>(R"({"season_number":1,"episodes":)" + deep + "}"); }},
        {"a season of a bundle", [&] { decode<TMDBSeasonBundle>(R"({"season/1":)" + deep + "}"); }},
        {"season posters", [&] { decode<TMDBSeasonImages>(R"({"posters":[)" + deep + "]}"); }},
        {"a short film", [&] { decode<TMDBMovie>(film + R"("runtime":)" + deep + "}"); }},
        {"a short show", [&] { decode<TMDBShow>(show + R"("overview":)" + deep + "}"); }},
    };
    // The exception type matters: any other exception fails the case as well. The label in where
    // names the part at fault, as the bodies are not printed.
    for (const Case& c : cases) EXPECT_THROW(c.decodeIt(), DecodingError) << c.where;
}

TEST(TMDBRecords, FilmCertificationIsTheFirstNonEmptyOfTheFirstUSEntry) {
    struct Case {
        const char* releases;
        std::optional<std::string> expected;
    };
    // In the first case DE is skipped and the empty US certification is passed over, giving
    // "PG-13". In the second, the first US entry has only an empty certification, and the "R" in
    // the second US entry is not used. Country codes match by exact case, so "us" finds nothing.
    const Case cases[] = {
        {R"({"results":[{"iso_3166_1":"DE","release_dates":[{"certification":"12"}]},)"
         R"({"iso_3166_1":"US","release_dates":[{"certification":""},{"certification":"PG-13","type":3}]}]})",
         "PG-13"},
        {R"({"results":[{"iso_3166_1":"US","release_dates":[{"certification":""}]},)"
         R"({"iso_3166_1":"US","release_dates":[{"certification":"R"}]}]})",
         std::nullopt},
        {R"({"results":[{"iso_3166_1":"us","release_dates":[{"certification":"R"}]}]})", std::nullopt},
        {R"({"results":[]})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto film =
            decode<TMDBMovieFull>(std::string(R"({"id":1,"title":"F","release_dates":)") + c.releases + "}");
        EXPECT_EQ(film.certification(), c.expected) << c.releases;
    }
    EXPECT_EQ(decode<TMDBMovieFull>(R"({"id":1,"title":"F"})").certification(), std::nullopt);
}

TEST(TMDBRecords, ShowCertificationPassesOverEmptyUSRatings) {
    // Unlike films, shows do not stop at the first US entry: the empty US rating is passed over
    // and the next US entry supplies "TV-14". The British "15" is not used as a substitute.
    const auto show = decode<TMDBShowFull>(
        R"({"id":1,"name":"S","content_ratings":{"results":[{"iso_3166_1":"GB","rating":"15"},)"
        R"({"iso_3166_1":"US","rating":""},{"iso_3166_1":"US","rating":"TV-14"}]}})");
    EXPECT_EQ(show.certification(), "TV-14");
    EXPECT_EQ(decode<TMDBShowFull>(R"({"id":1,"name":"S"})").certification(), std::nullopt);
}

TEST(TMDBRecords, YearsFromOddDates) {
    struct Case {
        const char* hit;
        std::optional<int> year;
    };
    // first_air_date is used only when release_date is missing: an empty release_date gives no
    // year even with 2010 beside it. A short "199" reads as the year 199, while "19x9" gives none,
    // because a non-digit within the first four characters spoils the year.
    const Case cases[] = {
        {R"({"id":1,"release_date":"1999-03-31"})", 1999},
        {R"({"id":1,"release_date":"","first_air_date":"2010-01-17"})", std::nullopt},
        {R"({"id":1,"first_air_date":"2010-01-17"})", 2010},
        {R"({"id":1,"release_date":"TBA"})", std::nullopt},
        {R"({"id":1,"release_date":"199"})", 199},
        {R"({"id":1,"release_date":"19x9-01-01"})", std::nullopt},
        {R"({"id":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto results = decode<SearchResponse>(std::string(R"({"results":[)") + c.hit + "]}").results;
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].year(), c.year) << c.hit;
    }
    EXPECT_EQ(decode<TMDBShow>(R"({"id":1,"name":"S","first_air_date":"2004-09-22"})").year(), 2004);
    EXPECT_EQ(decode<TMDBMovie>(R"({"id":1,"title":"F"})").year(), std::nullopt);
}

TEST(TMDBRecords, TextsComeWithoutControlCharactersAndWithinTheirLimits) {
    using Json = nlohmann::json;
    const std::string megabyteWord(1 << 20, 'w');
    // Strings holding a zero byte are built with an explicit length, as the constructor would
    // otherwise stop at that byte. Literals such as "Pa\x07" "cino" are split because a hex escape
    // swallows every hex digit after it, and c is one. The extra braces around {"name", ...} make
    // a list holding one object rather than the object itself.
    const Json film = {
        {"id", 7},
        {"title", std::string("He\0at\x1B\x07", 7)},
        {"overview", "One.\r\nTwo.\x1B[2J\tThree."},
        {"release_date", "1995-12-15\x07"},
        {"genres", {{{"name", std::string("Cri\0me", 6)}}}},
        {"credits",
         {{"cast",
           {{{"name",
              "Al\x1B Pa\x07"
              "cino"},
             {"order", 0}}}},
          {"crew",
           {{{"name",
              "Mi\x08"
              "chael\x7F"},
             {"job", "Director"}}}}}},
        {"release_dates", {{"results", {{{"iso_3166_1", "US"}, {"release_dates", {{{"certification", "R\x1B"}}}}}}}}}};
    // dump() writes control characters as JSON escapes, so the body is valid JSON and the
    // characters reappear on parsing. The cleaning is therefore tested on decoded text.
    const auto read = decode<TMDBMovieFull>(film.dump());
    EXPECT_EQ(read.title, "Heat");
    // An overview keeps its line breaks, with \r\n reduced to \n, and a tab turns into a space.
    // Only the escape character itself is removed, so the printable "[2J" after it stays.
    EXPECT_EQ(read.overview, "One.\nTwo.[2J Three.");
    EXPECT_EQ(read.release_date, "1995-12-15");
    ASSERT_TRUE(read.genres && read.genres->size() == 1);
    EXPECT_EQ(read.genres->front().name, "Crime");
    ASSERT_TRUE(read.credits && read.credits->cast && read.credits->crew);
    EXPECT_EQ(read.credits->cast->front().name, "Al Pacino");
    EXPECT_EQ(read.credits->crew->front().name, "Michael");
    EXPECT_EQ(read.certification(), "R");

    // Each text is 1,048,576 letters long. The name is cut to 500 and the overview to 4000, and
    // the over-long text does not make the record fail.
    const Json show = {{"id", 8}, {"name", megabyteWord}, {"overview", megabyteWord}};
    const auto bounded = decode<TMDBShowFull>(show.dump());
    EXPECT_EQ(bounded.name, std::string(500, 'w'));
    EXPECT_EQ(bounded.overview, std::string(4000, 'w'));
    const Json episode = {{"episode_number", 1}, {"name", "Pilot\r\n"}, {"overview", "\x1B"}};
    const auto pilot = decode<TMDBEpisodeFull>(episode.dump());
    // In a name, the \r\n becomes one space instead of a line break, and that trailing space is
    // not trimmed. An overview made only of control characters ends up empty.
    EXPECT_EQ(pilot.name, "Pilot ");
    EXPECT_EQ(pilot.overview, "");
}

TEST(TMDBRecords, APicturePathThatNamesNoPictureIsRefused) {
    using Json = nlohmann::json;
    // Paths are refused whole, not cleaned as titles are. The list covers an escape character, a
    // tab, a zero byte, a line break, the right-to-left override U+202E, which changes how the
    // text is displayed, and a path of more than 100,000 characters.
    const std::string refused[] = {
        "/a\x1B[31m.jpg",
        "/a\tb.jpg",
        std::string("/a\0b.jpg", 8),
        "/a\nb.jpg",
        "/_example\u202E-film-poster.jpg",
        "/" + std::string(100'000, 'p') + ".jpg",
    };
    for (const std::string& path : refused) {
        // Names the failing path in the output, cut to 40 bytes so that the huge one does not
        // flood the log.
        SCOPED_TRACE(path.substr(0, 40));
        // Where a picture may be missing, it is taken as missing.
        const Json film = {{"id", 7}, {"title", "Heat"}, {"poster_path", path}, {"backdrop_path", path}};
        const auto heat = decode<TMDBMovieFull>(film.dump());
        EXPECT_EQ(heat.poster_path, std::nullopt);
        EXPECT_EQ(heat.backdrop_path, std::nullopt);
        EXPECT_EQ(decode<TMDBMovie>(film.dump()).poster_path, std::nullopt);
        const Json season = {{"season_number", 1},
                             {"poster_path", path},
                             {"episodes", {{{"episode_number", 1}, {"name", "Pilot"}, {"still_path", path}}}}};
        const auto one = decode<TMDBSeason>(season.dump());
        EXPECT_EQ(one.poster_path, std::nullopt);
        // A bad still_path costs the episode only its picture. at(0) would throw if the episode
        // itself had been dropped.
        EXPECT_EQ(one.episodes.at(0).still_path, std::nullopt);
        // A picture of a list is nothing without its path: none is read with it.
        const Json images = {{"posters", {{{"file_path", path}}}}};
        // Both outcomes are accepted: the poster left out, or the whole answer refused. The test
        // fails only if a poster is read with such a path.
        try {
            const auto read = decode<TMDBSeasonImages>(images.dump());
            EXPECT_TRUE(!read.posters || read.posters->empty());
        } catch (const DecodingError&) {
        }
    }
    // An ordinary path must come through unchanged, otherwise a decoder that discarded every path
    // would pass the loop above.
    const Json film = {{"id", 7}, {"title", "Heat"}, {"poster_path", "/kept.jpg"}};
    EXPECT_EQ(decode<TMDBMovieFull>(film.dump()).poster_path, "/kept.jpg");
    const auto kept = decode<TMDBSeasonImages>(R"({"posters":[{"file_path":"/kept.jpg"}]})");
    ASSERT_TRUE(kept.posters && kept.posters->size() == 1);
    EXPECT_EQ(kept.posters->front().file_path, "/kept.jpg");
}

TEST(TMDBRecords, PicturesDifferingOnlyInVotesAreDifferent) {
    const auto a = decode<TMDBSeasonImages>(
        R"({"posters":[{"file_path":"/p.jpg","vote_average":5.2},{"file_path":"/p.jpg","vote_average":6}]})");
    ASSERT_TRUE(a.posters);
    ASSERT_EQ(a.posters->size(), 2u);
    EXPECT_NE(a.posters->at(0), a.posters->at(1));
    // The set compares pictures with the same equality as EXPECT_NE, so votes 5.2 and 6 on one
    // path stay two entries. If equality looked at the path alone, the set would shrink to one.
    std::unordered_set<TMDBImage, TMDBImageHash> set(a.posters->begin(), a.posters->end());
    EXPECT_EQ(set.size(), 2u);
    // An empty object is a valid answer here, and posters then has no value rather than an empty
    // list.
    EXPECT_FALSE(decode<TMDBSeasonImages>("{}").posters.has_value());
}

}  // namespace
}  // namespace corvel
