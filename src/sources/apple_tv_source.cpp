#include "sources/apple_tv_source.h"

#include <algorithm>
#include <utility>

#include "foundation/http_client.h"
#include "sources/answer_json.h"
#include "sources/region.h"
#include "sources/service_address.h"
#include "sources/source_cache.h"

namespace corvel {

namespace {

constexpr double appleTVGap = 0.35;
constexpr int pageSize = 100;

}  // namespace

AppleTVSource::AppleTVSource() : AppleTVSource(Options{}) {}

AppleTVSource::AppleTVSource(Options options)
    : baseUrl_(std::move(options.baseUrl)),
      // A session of its own: no cookies and no HTTP cache below the saved answers.
      session_(options.session ? std::move(options.session) : std::make_shared<HttpSession>()),
      polite_(appleTVGap, options.now, options.sleep),
      now_(Catalogue::clockOr(std::move(options.now))) {}

AppleTVSource::~AppleTVSource() = default;

AppleTVSource& AppleTVSource::shared() {
    static AppleTVSource instance;
    return instance;
}

void AppleTVSource::forgetRemembered() {
    std::lock_guard guard(mutex_);
    summaryCache_.clear();
}

AppleTVSource::Params AppleTVSource::common() {
    return {{"caller", "js"}, {"v", "82"}, {"locale", Region::locale()}, {"sf", std::to_string(Region::storefront())}};
}

std::string AppleTVSource::cacheKey(const std::string& path, const Params& params) {
    return "appletv|" + std::to_string(Region::storefront()) + "|" + Region::locale() + "|" + path + "|" +
           Catalogue::keyQuery(params);
}

std::optional<AppleTVSource::Json> AppleTVSource::send(const std::string& path, const Params& query,
                                                       const std::optional<std::string>& key, bool* cut) {
    Catalogue::refuseDuringBackOff(polite_);
    const std::string base = (baseUrl_ ? *baseUrl_ : ServiceAddress::appleTV()) + "/uts/v3/";
    // The map keeps the pairs sorted by name, so one request always has one address.
    std::vector<std::pair<std::string, std::string>> items(query.begin(), query.end());
    const auto sent = Catalogue::send(*session_, polite_, base + path + "?" + Http::queryString(items));
    if (!sent) throw CatalogueError(CatalogueError::Kind::unreachable);
    const HttpResponse& response = *sent;
    if (response.status == 429) {
        polite_.failed(true);
        throw CatalogueError(CatalogueError::Kind::busy);
    }
    if (response.status >= 500) {
        polite_.failed(false);
        throw CatalogueError(response.status == 503 ? CatalogueError::Kind::busy : CatalogueError::Kind::unreadable);
    }
    if (response.status == 404) return std::nullopt;
    if (response.status != 200) throw CatalogueError(CatalogueError::Kind::unreadable);
    auto object = Catalogue::parseObject(response.body, cut);
    if (!object) throw CatalogueError(CatalogueError::Kind::unreadable);
    polite_.succeeded();
    if (key) SourceCache::write(response.body, *key);
    return object;
}

void AppleTVSource::ensureKey() {
    {
        std::lock_guard guard(mutex_);
        if (key_) return;
    }
    auto answer = send("configurations", common(), std::nullopt);
    auto utsk = answer ? find(*answer, "utsk") : std::nullopt;
    // Without the key no question can be asked: the answer was not the one the service gives.
    if (!utsk) throw CatalogueError(CatalogueError::Kind::unreadable);
    std::lock_guard guard(mutex_);
    key_ = Key{*utsk, find(*answer, "pfm").value_or("desktop")};
}

std::optional<AppleTVSource::Json> AppleTVSource::call(const std::string& path, const Params& params, bool* cut) {
    Catalogue::refuseDuringBackOff(polite_);
    const std::string key = cacheKey(path, params);
    if (auto saved = SourceCache::read(key, now_()))
        if (auto object = Catalogue::parseObject(*saved, cut)) return object;

    // The key may have expired: a first request that gets no answer is asked again with a new one.
    for (int attempt = 1;; ++attempt) {
        ensureKey();
        Params query = common();
        for (const auto& [name, value] : params) query[name] = value;
        {
            std::lock_guard guard(mutex_);
            if (!key_) throw CatalogueError(CatalogueError::Kind::unreadable);
            query["utsk"] = key_->utsk;
            query["pfm"] = key_->pfm;
        }
        std::optional<Json> answer;
        try {
            answer = send(path, query, key, cut);
        } catch (const CatalogueError&) {
            if (attempt == 2) throw;
        }
        if (answer || attempt == 2) return answer;
        std::lock_guard guard(mutex_);
        key_.reset();
    }
}

std::vector<ExtShow> AppleTVSource::searchShows(const std::string& query) {
    auto answer = call("search", {{"searchTerm", query}});
    return answer ? parseSearch(*answer).shows : std::vector<ExtShow>{};
}

std::vector<ExtMovie> AppleTVSource::searchMovies(const std::string& query) {
    auto answer = call("search", {{"searchTerm", query}});
    return answer ? parseSearch(*answer).movies : std::vector<ExtMovie>{};
}

std::optional<ExtShowInfo> AppleTVSource::showInfo(const ExtShow& show) {
    if (!Catalogue::isPlainSegment(show.id)) return std::nullopt;
    bool cut = false;
    auto answer = call("shows/" + show.id, {}, &cut);
    if (!answer) return std::nullopt;
    auto info = parseShowInfo(*answer, show.id);
    if (!info) throw CatalogueError(CatalogueError::Kind::unreadable);
    info->cut = cut;
    return info;
}

std::map<int, int> AppleTVSource::seasons(const ExtShow& show) {
    if (!Catalogue::isPlainSegment(show.id)) return {};
    {
        std::lock_guard guard(mutex_);
        if (auto it = summaryCache_.find(show.id); it != summaryCache_.end()) return it->second;
    }
    auto answer = call("shows/" + show.id + "/episodes", {{"includeSeasonSummary", "true"}, {"nextToken", "0:1"}});
    if (!answer) return {};
    auto counts = parseSeasonSummaries(*answer);
    if (!counts.empty()) {
        std::lock_guard guard(mutex_);
        summaryCache_[show.id] = counts;
    }
    return counts;
}

std::vector<ExtEpisode> AppleTVSource::episodes(const ExtShow& show, int season) {
    const auto counts = seasons(show);
    auto it = counts.find(season);
    if (it == counts.end() || it->second < 1) return {};
    // A season's first episodes only: no season is longer, and each page costs a paced request.
    const int count = std::min(it->second, static_cast<int>(AnswerJson::maxResults));
    const int start = offset(season, counts);

    // A season longer than one page is read page by page; an empty or short page ends it, and a page
    // that fails fails the season: the episodes after it are not known to be missing.
    std::vector<ExtEpisode> result;
    for (int done = 0; done < count;) {
        const int size = std::min(count - done, pageSize);
        auto answer = call("shows/" + show.id + "/episodes",
                           {{"nextToken", std::to_string(start + done) + ":" + std::to_string(size)}});
        if (!answer) break;
        const auto page = parseEpisodes(*answer);
        for (const ExtEpisode& episode : page)
            if (episode.season == season && std::cmp_less(result.size(), count)) result.push_back(episode);
        if (static_cast<int>(page.size()) < size) break;
        done += size;
    }
    return result;
}

ExtMovie AppleTVSource::movieDetails(const ExtMovie& movie) {
    if (!Catalogue::isPlainSegment(movie.id)) return movie;
    bool cut = false;
    auto answer = call("movies/" + movie.id, {}, &cut);
    if (!answer) return movie;
    auto full = parseMovie(*answer, movie.id);
    if (!full) throw CatalogueError(CatalogueError::Kind::unreadable);
    full->cut = cut;
    return *full;
}

}  // namespace corvel
