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

std::vector<HistoryEntry> makeHistory(size_t count) {
    std::vector<HistoryEntry> entries;
    entries.reserve(count);
    const auto now = std::chrono::system_clock::now();
    const double spacing = 200.0 * 24 * 3600 / static_cast<double>(count);
    for (size_t i = 0; i < count; ++i) {
        HistoryEntry e;
        e.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
        e.date = now - std::chrono::seconds(static_cast<int64_t>(spacing * static_cast<double>(i)));
        const size_t run = i / 20;
        if (run % 3 == 2) {
            e.title = fmt::format("Film number {}", i);
            e.path = fmt::format("/media/Films/Film number {}.m4v", i);
            e.isMovie = true;
            e.year = 1990 + static_cast<int>(i % 30);
            e.how = "New .m4v";
        } else {
            e.show = fmt::format("Show {}", run % 97);
            e.season = static_cast<int>(run % 7) + 1;
            e.episode = static_cast<int>(20 - i % 20);
            e.title = fmt::format("Episode title {}", i);
            e.path = fmt::format("/media/Shows/Show {}/Season {}/Episode {}.mp4", run % 97, *e.season, *e.episode);
            e.batchID = fmt::format("B0000000-0000-4000-8000-{:012}", run);
            e.how = "Changed in place";
            e.summary = "details and cover art";
        }
        e.changes = {"Title changed: A \u2192 B", "Cover added", "Long description changed"};
        e.before = 1.4;
        e.after = 0.6;
        if (i % 17 == 0) {
            e.result = "failed";
            e.message = "Verification failed: the track sizes differ";
        } else {
            e.result = "done";
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::stoul(argv[1]) : 100'000;
    const fs::path home = fs::temp_directory_path() / fmt::format("corvel-rows-bench-{}", ::getpid());
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

    const std::vector<HistoryEntry> entries = makeHistory(count);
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
