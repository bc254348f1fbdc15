// The Apple TV app's public catalogue: shows, seasons, episodes and films, read from its JSON
// answers. The client fetches the service's access key from the service itself, paces its requests
// (0.35 s apart, back-off after failures), keeps good answers in the saved answers and remembers
// each show's season counts. Failures are told as ExternalSource says.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sources/catalogue_support.h"
#include "sources/external_source.h"
#include "sources/politeness.h"

namespace corvel {

class HttpSession;

class AppleTVSource : public ExternalSource {
public:
    using Json = nlohmann::json;
    using Params = Catalogue::Params;

    // The address is the catalogue host without "/uts/v3/" ("appleTVBaseURL" when none); the client
    // keeps a session of its own when none is given.
    using Options = Catalogue::ClientOptions;

    AppleTVSource();
    explicit AppleTVSource(Options options);
    ~AppleTVSource() override;

    static AppleTVSource& shared();

    SourceID id() const override { return SourceID::appleTV; }
    ResultList<ExtShow> searchShows(const std::string& query) override;
    ResultList<ExtMovie> searchMovies(const std::string& query) override;
    std::optional<ExtShowInfo> showInfo(const ExtShow& show) override;
    std::map<int, int> seasons(const ExtShow& show) override;
    ResultList<ExtEpisode> episodes(const ExtShow& show, int season) override;
    ExtMovie movieDetails(const ExtMovie& movie) override;
    // Empties `summaryCache`.
    void forgetRemembered() override;

    Politeness& politeness() { return polite_; }

    // Saved-answer key: "appletv|" store front "|" locale "|" path "|" own parameters sorted
    // ("a=1&b=2"). Neither the common parameters nor the access key are part of it.
    static std::string cacheKey(const std::string& path, const Params& params);
    // "caller", "v", "locale" and "sf".
    static Params common();
    // The number of episodes in the seasons before `season`.
    static int offset(int season, const std::map<int, int>& counts);

    // Answer reading. A member that is missing or of another type takes its default, but a row of a
    // list without what it is (a search item's text "id" and "type", an episode's or a season's
    // numbers) or with a title that is no text can't be read: it is left out (AnswerJson::eachRow)
    // and the list says so. A list, or an object it lies in ("data", "canvas", a shelf's "items"),
    // of the wrong kind, or a list none of whose rows read, throws CatalogueError. Details whose "id"
    // is another than the one asked for are none.
    struct SearchResult {
        ResultList<ExtShow> shows;
        ResultList<ExtMovie> movies;
    };
    // Season number to episode count, and how the list of seasons was read.
    struct Seasons {
        std::map<int, int> counts;
        ListRead read;
    };
    struct Pictures {
        std::vector<std::string> wide;
        std::vector<std::string> tall;
    };
    static SearchResult parseSearch(const Json& answer);
    static std::optional<ExtShowInfo> parseShowInfo(const Json& answer, const std::string& id);
    static Seasons parseSeasonSummaries(const Json& answer);
    static ResultList<ExtEpisode> parseEpisodes(const Json& answer);
    static std::optional<ExtMovie> parseMovie(const Json& answer, const std::string& id);
    // The 300 × 450 poster of a search result: portrait first, then unknown shapes, landscape last.
    static std::optional<std::string> listPicture(const Json& set);
    // Wide (1.6–2.05) and tall (0.5–0.8) pictures in member-name order, filled at 1920 × 1080 and
    // 1600 × 2400.
    static Pictures pictures(const Json& set);
    // A number truncated toward zero, or a text of an optional sign and ASCII digits.
    static std::optional<int64_t> integer(const Json& value);
    // Milliseconds since 1970 as the UTC year.
    static std::optional<int> year(const Json& value);
    // Milliseconds since 1970 as "yyyy-MM-dd" in UTC; "" for anything else.
    static std::string isoDate(const Json& value);
    // Depth-first search for a non-empty text under `name`.
    static std::optional<std::string> find(const Json& value, const std::string& name);

private:
    struct Key {
        std::string utsk;
        std::string pfm;
    };

    // Each of these throws CatalogueError when there is no answer to go by; none is the service
    // saying there is nothing there. `cut`, when given, tells whether the answer held more than
    // was read.
    void ensureKey();
    std::optional<Json> call(const std::string& path, const Params& params, bool* cut = nullptr);
    std::optional<Json> send(const std::string& path, const Params& query, const std::optional<std::string>& cacheKey,
                             bool* cut = nullptr);
    SearchResult search(const std::string& query);
    Seasons seasonSummaries(const ExtShow& show);

    std::optional<std::string> baseUrl_;
    std::shared_ptr<HttpSession> session_;
    Politeness polite_;
    Politeness::NowFunction now_;
    std::mutex mutex_;
    std::optional<Key> key_;
    std::map<std::string, Seasons> summaryCache_;
};

}  // namespace corvel
