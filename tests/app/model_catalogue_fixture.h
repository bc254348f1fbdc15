// A model whose catalogues are fakes: the in-memory TMDB and other catalogues of the matcher tests,
// a details loader scripted by the test, a track reader that counts its reads, and workers held
// until the test releases them.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "app/manual_executor.h"
#include "matching/fake_catalogues.h"
#include "matching/matcher.h"
#include "support/test_support.h"

namespace corvel::test {

// A file as the scan leaves it: an episode of show `show` when `episode` is set, else a film.
inline ResolvedFile scanned(const std::filesystem::path& path, std::optional<int64_t> show = {},
                            std::optional<int64_t> season = {}, std::optional<int64_t> episode = {},
                            bool matched = true) {
    ResolvedFile f;
    f.file.url = FileKey(path).path();
    f.guess = Guess{};
    f.guess->title = show ? fmt::format("Show {}", *show) : path.stem().string();
    if (episode) {
        f.guess->kind = MediaKind::tv;
        f.guess->season = season;
        f.guess->episode = episode;
    }
    if (matched) {
        f.match = Match{};
        f.match->tmdbID = show.value_or(900);
        f.match->kind = episode ? MediaKind::tv : MediaKind::movie;
        f.match->title = f.guess->title;
        f.match->season = season;
        f.match->episode = episode;
    }
    f.verdict = Verdict::needsLook({"Check it"});
    return f;
}

// The draft the fake loader gives for a match: its title, and the season key of an episode.
inline FileDraft draftOf(const Match& match) {
    FileDraft draft;
    draft.details.title = match.title;
    draft.original = draft.details;
    if (match.kind == MediaKind::tv && match.season)
        draft.seasonKey = fmt::format("{}-S{}", match.tmdbID, *match.season);
    return draft;
}

inline ArtworkOption option(ArtworkOption::Shape shape, std::string path, bool still = false) {
    ArtworkOption o;
    o.shape = shape;
    o.path = std::move(path);
    o.isStill = still;
    return o;
}

class ModelCatalogueTest : public testing::Test {
protected:
    void SetUp() override { model = makeModel(workers); }

    std::unique_ptr<AppModel> makeModel(Workers& background) {
        AppModel::Services services{Runtime{main, background, clock}, history};
        services.catalogues.tmdb = [this](bool refresh, TMDBClientSetup setup) -> std::shared_ptr<TMDBLookups> {
            std::lock_guard lock(mutex);
            clients.push_back({refresh, std::move(setup)});
            if (!hasToken) return nullptr;
            return tmdb;
        };
        services.catalogues.loadDetails = [this](const Match& match, const ScannedFile& file,
                                                 TMDBLookups&) -> DetailsLoader::Loaded {
            {
                std::lock_guard lock(mutex);
                loaded.push_back(file.url.filename().string());
            }
            const int now = ++running;
            for (int seen = maxRunning.load(); now > seen && !maxRunning.compare_exchange_weak(seen, now);) {
            }
            std::optional<FileDraft> draft;
            if (loader)
                draft = loader(match, file);
            else
                draft = draftOf(match);
            --running;
            if (!draft) return {std::nullopt, unloaded, unloadedCause};
            return {std::move(draft), {}};
        };
        services.catalogues.matcher = [this](std::shared_ptr<TMDBLookups> client) {
            Matcher::Options options;
            options.order = order;
            for (const auto& external : externals) options.externals[external->id()] = external;
            return Matcher(std::move(client), options);
        };
        services.catalogues.sharedSources = [this] {
            std::vector<ExternalSource*> sources;
            for (const auto& external : externals) sources.push_back(external.get());
            return sources;
        };
        if (scanMatch) services.match = scanMatch;
        services.readTracks = [this](const std::filesystem::path& file) {
            ++trackReads;
            return InPlaceTracks::load(file);
        };
        return std::make_unique<AppModel>(std::move(services));
    }

    // Runs the held work and the main thread until both are idle.
    void settle() {
        workers.settle([&] { main.drain(); });
    }

    // Fields told, in order, while the subscription lives.
    std::vector<AppModelField> told;
    Subscription watch() {
        told.clear();
        return model->observe([this](AppModelField field) { told.push_back(field); });
    }

    TempDir dir;
    ManualClock clock;
    ManualExecutor main{clock};
    ManualWorkers workers{main, ManualWorkers::Mode::hold};
    HistoryStore history{dir / "data" / "history.json", clock};

    std::mutex mutex;
    bool hasToken = true;
    std::shared_ptr<FakeTMDB> tmdb = std::make_shared<FakeTMDB>();
    struct Client {
        bool refresh;
        TMDBClientSetup setup;
    };
    std::vector<Client> clients;
    std::vector<std::shared_ptr<FakeExternal>> externals;
    std::optional<std::vector<SourceID>> order = std::vector<SourceID>{SourceID::tmdb};
    // The loader's answer; the draft of the match when unset. Called on the worker.
    std::function<std::optional<FileDraft>(const Match&, const ScannedFile&)> loader;
    // The scan's matcher, when the test scans; the real one otherwise.
    ScanMatch scanMatch;
    // Why the loader gives no draft when it gives none.
    std::string unloaded = "Couldn't reach the database, so its details couldn't be loaded";
    // And what failed then.
    std::exception_ptr unloadedCause;
    std::vector<std::string> loaded;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<int> trackReads{0};

    std::unique_ptr<AppModel> model;
};

}  // namespace corvel::test
