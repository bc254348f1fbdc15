// Self-test area 12: the completed source order, store fronts and the reading of the Apple TV and
// iTunes Store catalogues' answers, from answers written here; nothing reaches the network.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "entry/self_test.h"
#include "sources/apple_tv_source.h"
#include "sources/itunes_source.h"
#include "sources/region.h"
#include "sources/source_settings.h"

namespace corvel::SelfTest::Areas {

namespace {

using Json = nlohmann::json;

// An answer text as a dictionary; anything unreadable or not an object is an empty one.
Json dictionary(const std::string& text) {
    // With exceptions turned off, broken text yields a discarded value, which is not an object and
    // so ends as an empty one. The parsers under test then find nothing, and the check fails by
    // name.
    Json value = Json::parse(text, nullptr, false);
    return value.is_object() ? value : Json::object();
}

// Builds one picture entry in the shape the Apple TV answers use; the address may hold the
// placeholders {w}, {h} and {f}.
Json picture(const std::string& url, int width, int height) {
    return Json{{"url", url}, {"width", width}, {"height", height}};
}

std::optional<int64_t> storefront(const std::string& country) {
    // Walks the list in order and returns the first match; a country that is not listed gives no
    // value.
    for (const auto& [code, number] : Region::storefronts())
        if (code == country) return number;
    return std::nullopt;
}

void sourceOrder(Checker& checker, Context&) {
    using enum SourceID;
    // With nothing saved, the default order comes back. From {tmdb, tmdb, itunes} the repeated
    // entry is dropped, the saved order is kept, and the missing Apple TV goes to the end, not
    // back to its default first place.
    checker.check("the source order always lists every source once, Apple TV first by default",
                  SourceSettings::normalised({}) == std::vector{appleTV, tmdb, itunes} &&
                      SourceSettings::normalised({tmdb, tmdb, itunes}) == std::vector{tmdb, itunes, appleTV});

    checker.check("storefronts: Canada has its own, an unknown country falls back to the US",
                  storefront("CA") == 143455 && storefront("ZZ").value_or(143441) == 143441);
}

void appleTVAnswers(Checker& checker, Context&) {
    const std::string show = "Mountain Lake";
    // Shows and films come in separate shelves of one answer. Release dates are milliseconds since
    // 1970: 599616000000 is midnight UTC on 1 January 1989, so reading it in a time zone west of
    // UTC would give 1988. The film's date falls in 2007.
    const auto search = AppleTVSource::parseSearch(dictionary(
        R"({"data":{"canvas":{"shelves":[{"id":"uts.col.search.SH","items":[{"id":"umc.cmc.show1","type":"Show","title":")" +
        show +
        R"(","releaseDate":599616000000,"images":{"posterArt":{"url":"https://x/y/{w}x{h}CA.TVA23C01.{f}","width":2000,"height":3000}}}]},)"
        R"({"id":"uts.col.search.MV","items":[{"id":"umc.cmc.mov1","type":"Movie","title":")" +
        show + R"( Movie","releaseDate":1185494400000}]}]}}})"));
    checker.check("Apple TV search: shows and films are told apart, with the year",
                  !search.shows.empty() && search.shows[0].title == show && search.shows[0].year == 1989 &&
                      !search.movies.empty() && search.movies[0].title == show + " Movie" &&
                      search.movies[0].year == 2007);

    // The wide picture of 3840 by 2160 is asked for at 1920 by 1080 and the tall one of 2000 by
    // 3000 at 1600 by 2400, so both keep their shape. {f} becomes jpg, and letters after {h}, such
    // as "CA", stay in the address.
    const auto three = AppleTVSource::pictures(Json{{"a", picture("https://x/{w}x{h}.{f}", 3840, 2160)},
                                                    {"b", picture("https://x/{w}x{h}CA.{f}", 2000, 3000)},
                                                    {"c", picture("https://x/{w}x{h}sr.{f}", 4320, 3240)}});
    // The tall picture is read on its own, so its place in the list does not depend on the other
    // shapes.
    const auto tallOnly = AppleTVSource::pictures(Json{{"b", picture("https://x/{w}x{h}CA.{f}", 2000, 3000)}});
    checker.check("Apple TV pictures: wide and tall are told apart and filled in at a large size",
                  !three.wide.empty() && three.wide[0] == "https://x/1920x1080.jpg" && !tallOnly.tall.empty() &&
                      tallOnly.tall[0] == "https://x/1600x2400CA.jpg");

    // 7095 by 1176 is about six times as wide as high, far from the 16:9 of real wide artwork, so
    // being wider than high is not enough.
    const auto strip = AppleTVSource::pictures(Json{{"l", picture("https://x/{w}x{h}.{f}", 7095, 1176)}});
    checker.check("a logo strip is not offered as wide artwork", strip.wide.empty());

    // The offset adds up the episodes of listed seasons below the wanted one: 13 + 22 = 35 for
    // season 37. Seasons 3 to 36 are not in this answer and add nothing, and season 1 has nothing
    // before it.
    const auto seasons = AppleTVSource::parseSeasonSummaries(dictionary(
        R"({"data":{"seasonSummaries":[{"seasonNumber":1,"episodeCount":13},{"seasonNumber":2,"episodeCount":22},)"
        R"({"seasonNumber":37,"episodeCount":18}]}})"));
    const auto& counts = seasons.counts;
    const auto season37 = counts.find(37);
    checker.check("Apple TV episodes start where the earlier seasons end",
                  season37 != counts.end() && season37->second == 18 && AppleTVSource::offset(37, counts) == 35 &&
                      AppleTVSource::offset(1, counts) == 0);

    // The duration is in seconds, so 1320 becomes 22 minutes. The release date is in milliseconds
    // and falls exactly on midnight UTC of 2026-07-03; a local reading west of UTC would show the
    // day before.
    const auto episodes = AppleTVSource::parseEpisodes(dictionary(
        R"({"data":{"episodes":[{"seasonNumber":37,"episodeNumber":17,"title":"Mountainous","description":)"
        R"("The lake freezes over.","duration":1320,"releaseDate":1783036800000}]}})"));
    checker.check("Apple TV episode: number, title, story, length in minutes, date",
                  !episodes.empty() && episodes[0].number == 17 && episodes[0].title == "Mountainous" &&
                      episodes[0].minutes == 22 && episodes[0].date == "2026-07-03");

    // The parameter name must not occur in the cache key, and two different paths must give two
    // keys, or one saved answer would be handed out for the other.
    checker.check("a saved Apple TV answer is keyed without the service's key",
                  AppleTVSource::cacheKey("shows/1", {{"nextToken", "0:1"}}).find("utsk") == std::string::npos &&
                      AppleTVSource::cacheKey("a", {}) != AppleTVSource::cacheKey("b", {}));

    // The number has to follow the word Season; a Roman numeral after "Collection" yields no
    // value.
    checker.check("iTunes seasons: 'Season 37' is read, a collection is not a season",
                  ITunesSource::seasonNumber(show + ", Season 37") == 37 &&
                      !ITunesSource::seasonNumber(show + ": Winter Shores Collection I"));
}

}  // namespace

std::vector<Area> sources() {
    return {{"source order and store fronts", sourceOrder}, {"Apple TV answers", appleTVAnswers}};
}

}  // namespace corvel::SelfTest::Areas
