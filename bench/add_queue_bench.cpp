// "Add to Queue" of 300 matched MP4 files whose drafts are loaded: 15 seasons of 20 episodes, each
// file with artwork of its own and each season with one History poster, served by a fake TMDB image
// service on 127.0.0.1 through the real client. Reports files per second and the longest stretch
// of main-thread work in one step.
//
// corvel_bench_add_queue [rounds] [artwork KiB]
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/fake_server.cpp"
#include "app/app_model.h"
#include "app/clock.h"
#include "app/history_posters.h"
#include "scan_library.h"
#include "timed_main_thread.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int seasons = 15;
constexpr int episodes = 20;

// JPEG-signed bytes of the given size; the writer never sees them here.
std::string picture(size_t bytes) {
    std::string data = "\xFF\xD8\xFF\xE0";
    data.resize(bytes, 'x');
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const size_t artworkKiB = argc > 2 ? std::max(1, std::atoi(argv[2])) : 250;
    const fs::path root = corvel::bench::throwAwayHome("corvel-add-queue-bench", argc, argv);

    const std::string artwork = picture(artworkKiB * 1024);
    const std::string poster = picture(6 * 1024);
    corvel::test::FakeServer server;
    server.fallback([&](const corvel::test::FakeRequest& request) {
        corvel::test::FakeReply reply;
        reply.contentType = "image/jpeg";
        reply.body = request.path.starts_with("/t/p/w92/") ? poster : artwork;
        return reply;
    });
    corvel::bench::useFakeTMDB(server);

    // The Review list and the drafts, as the scan and the inspector leave them.
    std::vector<corvel::ResolvedFile> files;
    for (int season = 1; season <= seasons; ++season)
        for (int episode = 1; episode <= episodes; ++episode) {
            corvel::ResolvedFile file;
            file.file.url = root / "Library" / fmt::format("Show S{:02}E{:02}.mp4", season, episode);
            file.file.size = 1'000'000'000;
            file.match = corvel::Match{};
            file.match->tmdbID = 4000;
            file.match->kind = corvel::MediaKind::tv;
            file.match->title = "Amber Harbor";
            file.match->season = season;
            file.match->episode = episode;
            file.match->posterPath = fmt::format("/season-{}.jpg", season);
            file.match->year = 2001;
            file.verdict = corvel::Verdict::certain();
            files.push_back(std::move(file));
        }

    for (int round = 1; round <= rounds; ++round) {
        std::error_code ec;
        fs::remove_all(corvel::HistoryPosters::dir(), ec);
        corvel::bench::TimedMainThread mainThread;
        corvel::ThreadWorkers workers(mainThread);
        corvel::HistoryStore history(root / fmt::format("history{}.json", round), corvel::Clock::system());
        corvel::AppModel::Services services{corvel::Runtime{mainThread, workers, corvel::Clock::system()}, history};
        // A fresh picture cache each round, so every picture is downloaded.
        services.catalogues.tmdb = [cache = root / fmt::format("cache{}", round)](bool refresh,
                                                                                  corvel::TMDBClientSetup setup) {
            setup.cacheFolder = cache;
            return std::shared_ptr<corvel::TMDBLookups>(
                corvel::TMDBClient::make(std::string("bench-token"), refresh, std::move(setup)));
        };
        corvel::AppModel model(std::move(services));
        model.setItems(corvel::Matcher::group(files));
        for (const corvel::ResolvedFile& file : files) {
            corvel::FileDraft draft;
            draft.details.kind = corvel::MediaKind::tv;
            draft.details.title = fmt::format("Episode {}", *file.match->episode);
            draft.details.show = "Amber Harbor";
            draft.details.season = file.match->season;
            draft.details.episode = file.match->episode;
            draft.details.description = std::string(400, 'd');
            draft.original = draft.details;
            corvel::ArtworkOption wide;
            wide.path = fmt::format("/art-{}-{}.jpg", *file.match->season, *file.match->episode);
            draft.wide = {wide};
            model.setDraft(file.file.url, std::move(draft));
        }

        bool added = false;
        const auto started = Steady::now();
        mainThread.post([&] { model.addToQueueNow(model.items(), [&] { added = true; }); });
        mainThread.runUntil([&] { return added; });
        const double wall = Seconds(Steady::now() - started).count();

        std::printf(
            "round %d: %zu jobs, %zu images asked; %.0f files/s (%.2f s); main thread %.1f ms in %zu calls, "
            "longest %.2f ms; notice \"%s\"\n",
            round, model.queue().jobs().size(), server.requestCount(), files.size() / wall, wall,
            mainThread.busy * 1000, mainThread.calls, mainThread.longest * 1000, model.notice().value_or("").c_str());
        server.clearLog();
    }
    fs::remove_all(root);
    return 0;
}
