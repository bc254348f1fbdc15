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
    const HttpResponse response = Catalogue::send(*session_, polite_, base + path + "?" + Http::queryString(items));
    if (response.status == 429) Catalogue::backOff(polite_, true, CatalogueError::Kind::busy);
    if (response.status >= 500)
        Catalogue::backOff(polite_, false,
                           response.status == 503 ? CatalogueError::Kind::busy : CatalogueError::Kind::unreadable);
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

AppleTVSource::SearchResult AppleTVSource::search(const std::string& query) {
    bool cut = false;
    auto answer = call("search", {{"searchTerm", query}}, &cut);
    if (!answer) return {};
    SearchResult found = parseSearch(*answer);
    found.shows.read.cut = found.shows.read.cut || cut;
    found.movies.read.cut = found.movies.read.cut || cut;
    return found;
}

ResultList<ExtShow> AppleTVSource::searchShows(const std::string& query) { return search(query).shows; }

ResultList<ExtMovie> AppleTVSource::searchMovies(const std::string& query) { return search(query).movies; }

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

AppleTVSource::Seasons AppleTVSource::seasonSummaries(const ExtShow& show) {
    if (!Catalogue::isPlainSegment(show.id)) return {};
    {
        std::lock_guard guard(mutex_);
        if (auto it = summaryCache_.find(show.id); it != summaryCache_.end()) return it->second;
    }
    bool cut = false;
    auto answer =
        call("shows/" + show.id + "/episodes", {{"includeSeasonSummary", "true"}, {"nextToken", "0:1"}}, &cut);
    if (!answer) return {};
    Seasons found = parseSeasonSummaries(*answer);
    found.read.cut = found.read.cut || cut;
    if (!found.counts.empty()) {
        std::lock_guard guard(mutex_);
        summaryCache_[show.id] = found;
    }
    return found;
}

std::map<int, int> AppleTVSource::seasons(const ExtShow& show) { return seasonSummaries(show).counts; }

ResultList<ExtEpisode> AppleTVSource::episodes(const ExtShow& show, int season) {
    const Seasons summaries = seasonSummaries(show);
    auto it = summaries.counts.find(season);
    if (it == summaries.counts.end()) {
        // The season may be one of those the list left unread.
        if (summaries.read.isPartial()) throw CatalogueError(CatalogueError::PartList{RowKind::season, summaries.read});
        return {};
    }
    if (it->second < 1) return {};
    // A season's first episodes only: no season is longer, and each page costs a paced request.
    const int count = std::min(it->second, static_cast<int>(AnswerJson::maxResults));
    const int start = offset(season, summaries.counts);

    // A season longer than one page is read page by page; an empty or short page ends it, and a page
    // that fails fails the season: the episodes after it are not known to be missing.
    ResultList<ExtEpisode> result;
    result.read.cut = it->second > count;
    for (int done = 0; done < count;) {
        const int size = std::min(count - done, pageSize);
        bool cut = false;
        auto answer = call("shows/" + show.id + "/episodes",
                           {{"nextToken", std::to_string(start + done) + ":" + std::to_string(size)}}, &cut);
        if (!answer) break;
        ResultList<ExtEpisode> page = parseEpisodes(*answer);
        page.read.cut = page.read.cut || cut;
        result.read += page.read;
        for (ExtEpisode& episode : page) {
            if (episode.season != season) continue;
            // An episode past those the season is read to may be the one asked for.
            if (std::cmp_less(result.size(), count))
                result.push_back(std::move(episode));
            else
                result.read.cut = true;
        }
        if (std::cmp_less(page.read.rows, size)) break;
        done += size;
    }
    // Pages that ended before the season's count was read hold only part of the season.
    if (std::cmp_less(result.size(), count)) result.read.endedShort = true;
    return result;
}

ExtMovie AppleTVSource::movieDetails(const ExtMovie& movie) {
    // The film's own details or none: its search row lacks most of what its file is written with.
    if (!Catalogue::isPlainSegment(movie.id)) throw CatalogueError(CatalogueError::Kind::unreadable);
    bool cut = false;
    auto answer = call("movies/" + movie.id, {}, &cut);
    if (!answer) throw CatalogueError(CatalogueError::Kind::notFound);
    auto full = parseMovie(*answer, movie.id);
    if (!full) throw CatalogueError(CatalogueError::Kind::unreadable);
    full->cut = cut;
    return *full;
}

}  // namespace corvel
