// The public iTunes Search API ("iTunes Store"): shows by their season collections and episodes,
// seasons, episodes and films. Every request carries the user's country, is answered from the saved
// answers of the last 6 hours when it can be, is paced one second apart with back-off after
// failures, and a good answer is saved. Failures are told as ExternalSource says.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sources/catalogue_support.h"
#include "sources/external_source.h"
#include "sources/politeness.h"

namespace corvel {

class HttpSession;

class ITunesSource : public ExternalSource {
public:
    using Json = nlohmann::json;
    using Params = Catalogue::Params;

    // The address has no trailing slash ("itunesBaseURL" when none); the shared session when none
    // is given.
    using Options = Catalogue::ClientOptions;

    ITunesSource();
    explicit ITunesSource(Options options);
    ~ITunesSource() override;

    static ITunesSource& shared();

    SourceID id() const override { return SourceID::itunes; }
    ResultList<ExtShow> searchShows(const std::string& term) override;
    std::optional<ExtShowInfo> showInfo(const ExtShow& show) override;
    std::map<int, int> seasons(const ExtShow& show) override;
    ResultList<ExtEpisode> episodes(const ExtShow& show, int season) override;
    ResultList<ExtMovie> searchMovies(const std::string& term) override;
    // The search rows already carry every detail the service has: the film comes back unchanged.
    ExtMovie movieDetails(const ExtMovie& movie) override { return movie; }
    // Empties `seasonIDs`.
    void forgetRemembered() override;

    Politeness& politeness() { return polite_; }

    // Row reading; a member of an unexpected type counts as missing, but a row without what it is
    // read by (a show's id and name, a film's or track's id and name, the kind of an episode's row)
    // can't be read: it is left out and the list says so. A row of a lookup that names another show
    // or collection than the one looked up is another's, never taken. The answer's rows, as
    // AnswerJson::eachRow takes them, moved out of it; none for no answer (nothing there). Throws
    // CatalogueError for an answer without a list of results, and for a list with rows none of which
    // read.
    static ResultList<Json> results(std::optional<Json> answer);
    // The first four characters of a text as a decimal integer.
    static std::optional<int> year(const Json& value);
    // "artworkUrl100" (else "artworkUrl60") with its size part rewritten to `size`x`size`bb.jpg.
    static std::optional<std::string> art(const Json& row, int size);
    // 37 for a collection named "…, Season 37".
    static std::optional<int> seasonNumber(const std::string& name);
    static ResultList<ExtShow> showsFrom(const ResultList<Json>& rows);
    // The tracks of `collection`, each of `season`; a track that names another collection is
    // another's, and passed over.
    static ResultList<ExtEpisode> episodesFrom(const ResultList<Json>& rows, int season, const std::string& collection);
    static ResultList<ExtMovie> moviesFrom(const ResultList<Json>& rows);
    // "itunes|" path "|" parameters sorted by name, country included.
    static std::string cacheKey(const std::string& path, const Params& params);

private:
    // Season number to the id of its collection, and how the list of collections was read.
    struct Collections {
        std::map<int, std::string> ids;
        ListRead read;
    };
    Collections seasonCollections(const ExtShow& show);
    // The answer to a request, saved or asked for; none when the store says there is nothing there.
    // Throws CatalogueError when there is no answer to go by. `cut`, when given, tells whether the
    // answer held more than was read.
    std::optional<Json> fetch(const std::string& path, Params params, bool* cut = nullptr);
    // The rows of that answer (results), the list cut where the answer was; `answerCut`, when given,
    // tells whether the answer was.
    ResultList<Json> rows(const std::string& path, Params params, bool* answerCut = nullptr);

    std::optional<std::string> baseUrl_;
    std::shared_ptr<HttpSession> session_;
    Politeness polite_;
    Politeness::NowFunction now_;
    std::mutex mutex_;
    std::map<std::string, Collections> seasonIDs_;
};

}  // namespace corvel
