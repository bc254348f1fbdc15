// Files per second through a whole scan: 2,000 empty files with realistic names in show, season
// and film folders, walked, read, resolved against a fake TMDB on 127.0.0.1 and grouped. The probe
// answers with made-up running times (the files are empty); everything else is the real matcher.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../tests/support/fake_server.cpp"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "identify/ai_guesser.h"
#include "matching/matcher.h"
#include "scan_library.h"
#include "sources/service_address.h"
#include "sources/tmdb_client.h"

namespace {

namespace fs = std::filesystem;
using corvel::bench::Library;

}  // namespace

int main(int argc, char** argv) {
    // Settings and caches go to a throw-away home, never the user's.
    char pattern[] = "/tmp/corvel-matcher-bench-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    for (const auto& [name, sub] : std::vector<std::pair<const char*, const char*>>{
             {"HOME", "home"}, {"XDG_CACHE_HOME", "home/.cache"}, {"XDG_CONFIG_HOME", "home/.config"},
             {"XDG_DATA_HOME", "home/.local/share"}}) {
        fs::create_directories(root / sub);
        setenv(name, (root / sub).c_str(), 1);
    }
    corvel::ProcessEnv::capture(argc, argv);
    corvel::AIGuesser::forceUnavailable = true;

    const Library library = corvel::bench::makeLibrary(root / "Library");
    corvel::test::FakeServer server;
    corvel::bench::serve(server, library);
    corvel::Settings::set(corvel::ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
    corvel::Settings::set(corvel::ServiceAddress::tmdbImagesKey, server.baseUrl() + "/t/p/");
    corvel::Settings::set("tmdbCacheKeyless", true);

    for (int round = 1; round <= 3; ++round) {
        // A fresh cache each round, so every round asks TMDB as a first scan would.
        corvel::TMDBClient::Setup setup;
        setup.cacheFolder = root / fmt::format("cache{}", round);
        setup.wait = [](std::chrono::seconds) {};
        corvel::Matcher::Options options;
        options.order = std::vector<corvel::SourceID>{corvel::SourceID::tmdb};
        corvel::Matcher matcher(corvel::TMDBClient::make(std::string("bench-token"), false, setup), options);
        corvel::ScanSteps steps = matcher.steps();
        steps.probe = [](const fs::path& url) {
            corvel::ScannedFile file;
            file.url = url;
            file.size = 1'000'000'000;
            file.duration = (url.string().find("/TV/") != std::string::npos ? 45 : 110) * 60.0;
            return file;
        };
        server.clearLog();
        const auto started = std::chrono::steady_clock::now();
        const auto items = corvel::ScanPipeline::run(steps, {root / "Library"}, {});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        size_t files = 0, matched = 0;
        for (const auto& item : items)
            for (const auto& file : item.files) {
                ++files;
                if (file.match) ++matched;
            }
        std::map<std::string, int> kinds;
        for (const auto& request : server.requests()) {
            const std::string& path = request.path;
            ++kinds[path.rfind("/3/search/", 0) == 0 ? path : path.find("/season/") != std::string::npos ? "seasons"
                                                                                                        : "films"];
        }
        std::string breakdown;
        for (const auto& [kind, count] : kinds) breakdown += fmt::format("{}{} {}", breakdown.empty() ? "" : ", ", kind, count);
        std::printf("%s\n", fmt::format("round {}: {} files ({} matched) into {} items in {:.2f} s: {:.0f} files/s, "
                                        "{} requests to TMDB ({})",
                                        round, files, matched, items.size(), seconds, files / seconds,
                                        server.requestCount(), breakdown)
                                .c_str());
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
