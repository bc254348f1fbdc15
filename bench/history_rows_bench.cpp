// The History list over a large History: 100,000 entries over about 200 days, seasons written in
// runs of 20 episodes, one entry in 17 failed, a saved original for one file in ten. Reports the
// time to make the rows' index, one filter-and-search pass (as per keystroke), and the worded row
// with details of one 20-episode row (the disk is asked only there).
// Run by hand: corvel_bench_history_rows [entries]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "large_history.h"
#include "screens/main/history_rows.h"
#include "tagging/restore_points.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using corvel::HistoryEntry;

double millisecondsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

template <class Run>
double best(int times, Run run) {
    double fastest = 1e300;
    for (int i = 0; i < times; ++i) {
        const auto start = Steady::now();
        run();
        fastest = std::min(fastest, millisecondsSince(start));
    }
    return fastest;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::stoul(argv[1]) : 100'000;
    const fs::path home = fs::temp_directory_path() / fmt::format("corvel-rows-bench-{}", ::getpid());
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

    const std::vector<HistoryEntry> entries = corvel::bench::largeHistory(count);
    for (size_t i = 0; i < entries.size(); i += 10) {
        const fs::path point = corvel::RestorePoints::folder(entries[i].path);
        fs::create_directories(point);
        std::ofstream(point / "ilst.bin") << "x";
    }
    const auto environment = corvel::HistoryRows::Environment::current();

    std::optional<corvel::HistoryRows::Index> index;
    const double made = best(3, [&] { index.emplace(entries, environment); });
    size_t rows = 0;
    const double all = best(10, [&] { rows = index->count(0, ""); });
    const double copied = best(10, [&] { index->pass(0, ""); });
    size_t visited = 0;
    const double walked = best(10, [&] {
        visited = 0;
        index->each(0, "", [&](auto, const std::string&, const corvel::HistoryRow&) { ++visited; });
    });
    size_t found = 0;
    const double search = best(10, [&] { found = index->pass(0, "show 42").size(); });
    size_t failed = 0;
    const double filtered = best(10, [&] { failed = index->count(2, "  show 4 "); });
    // A 20-episode run without saved originals: every entry's restore point is looked for.
    std::vector<HistoryEntry> season(entries.begin() + 1, entries.begin() + 21);
    for (auto& e : season) {
        e.path += ".none";
        e.result = "done";
    }
    const double opened = best(20, [&] { corvel::HistoryRows::row(season, environment); });

    fmt::print("entries {}, rows {}\n", entries.size(), rows);
    fmt::print("index made: {:.1f} ms (aim 1000 ms)\n", made);
    fmt::print("count, no query: {:.1f} ms; pass copying every row: {:.1f} ms; each, every row: {:.1f} ms ({})\n", all,
               copied, walked, visited);
    fmt::print(
        "pass, \"show 42\": {:.1f} ms ({} days); failed + query: {:.1f} ms ({} rows) "
        "(aim 50 ms)\n",
        search, found, filtered, failed);
    fmt::print("row() of 20 episodes with details: {:.3f} ms (aim 5 ms)\n", opened);
    fs::remove_all(home);
    return 0;
}
