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
    const fs::path root = corvel::bench::throwAwayHome("corvel-matcher-bench", argc, argv);
    const Library library = corvel::bench::makeLibrary(root / "Library");
    corvel::test::FakeServer server;
    corvel::bench::serve(server, library);
    corvel::bench::useFakeTMDB(server);

    for (int round = 1; round <= 3; ++round) {
        server.clearLog();
        const auto started = std::chrono::steady_clock::now();
        // A fresh cache each round, so every round asks TMDB as a first scan would.
        const auto items = corvel::bench::scanLibrary(root / fmt::format("cache{}", round), {}, {root / "Library"}, {});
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
