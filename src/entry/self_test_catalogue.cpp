// Self-test area 11: the TMDB client's rules for saved answers and season bundles, without network.
#include <chrono>

#include <nlohmann/json.hpp>

#include "entry/self_test.h"
#include "sources/service_address.h"
#include "sources/tmdb_cache.h"
#include "sources/tmdb_client.h"
#include "sources/tmdb_records.h"

namespace corvel::SelfTest::Areas {

namespace {

// A saved season answer whose "Date" header lies the given hours in the past.
SavedAnswer cached(double hoursAgo) {
    // The hours are a double, so the seconds come out as a floating-point duration; the cast
    // brings them back to the clock's own tick and keeps `when` an ordinary system_clock time.
    // cached(10) lies 36000 seconds back.
    const auto when = std::chrono::system_clock::now() -
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::duration<double>(hoursAgo * 3600));
    SavedAnswer answer;
    answer.url = ServiceAddress::tmdbAPI() + "/tv/456/season/37";
    answer.status = 200;
    // The header is written with the client's own formatter, so the age has to survive being
    // turned into text and read back.
    answer.headers = {{"Date", TMDBClient::formatHTTPDate(when)}};
    return answer;
}

void responseCache(Checker& checker, Context&) {
    checker.check("a show, season or search is a list that can grow; an episode or image is not",
                  TMDBClient::isList("/tv/456") && TMDBClient::isList("/tv/456/season/37") &&
                      TMDBClient::isList("/search/tv") && !TMDBClient::isList("/tv/456/season/37/episode/3") &&
                      !TMDBClient::isList("/movie/12"));

    // Six hours in seconds. Ten hours (36000) lies above the limit and one hour (3600) below it;
    // std::nullopt takes the place of the whole answer and has to count as stale.
    const double maxAge = 21600;
    const bool tenHoursStale = TMDBClient::isStale(cached(10), std::chrono::system_clock::now(), maxAge);
    const bool oneHourStale = TMDBClient::isStale(cached(1), std::chrono::system_clock::now(), maxAge);
    const bool noneStale = TMDBClient::isStale(std::nullopt, std::chrono::system_clock::now(), maxAge);
    checker.check("a saved season older than 6 hours is fetched again, a recent one is kept, one with no date is "
                  "fetched again",
                  tenHoursStale && !oneHourStale && noneStale);

    // Stays false until everything has been read; an exception from the parser or from fromJSON
    // becomes a failed check instead of leaving this function.
    bool bundleRead = false;
    try {
        const auto answer = nlohmann::json::parse(
            R"({"id":1,"season/0":{"season_number":0,"episodes":[{"episode_number":82,"name":"Yellow Planet"}]},)"
            R"("season/37":{"season_number":37,"episodes":[]}})");
        const TMDBSeasonBundle bundle = TMDBSeasonBundle::fromJSON(answer);
        const auto specials = bundle.seasons.find(0);
        // The end and empty tests come first because the later terms dereference the iterator and
        // call front(). Season 37 counts although its episode list is empty, and a size of 2 shows
        // that the plain "id" key was not taken for a season.
        bundleRead = specials != bundle.seasons.end() && !specials->second.episodes.empty() &&
                     specials->second.episodes.front().name == "Yellow Planet" && bundle.seasons.count(37) == 1 &&
                     bundle.seasons.size() == 2;
    } catch (const std::exception&) {
        bundleRead = false;
    }
    checker.check("several seasons in one answer are read by number, Specials included", bundleRead);
}

}  // namespace

std::vector<Area> catalogue() { return {{"the catalogue response cache and season bundles", responseCache}}; }

}  // namespace corvel::SelfTest::Areas
