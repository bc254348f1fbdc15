// A large History for the benchmarks: entries over about 200 days, newest first, seasons written
// in runs of 20 episodes between films, one entry in 17 failed.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/history_entry.h"

namespace corvel::bench {

// `posterOf(run)`, when given, names the poster of the entries of a run of 20.
inline std::vector<HistoryEntry> largeHistory(size_t count,
                                              const std::function<std::optional<std::string>(size_t)>& posterOf = {}) {
    std::vector<HistoryEntry> entries;
    entries.reserve(count);
    const auto now = std::chrono::system_clock::now();
    // Seconds between two neighbouring entries: 2,000 entries give 8,640, so one every 2.4 hours.
    // A count of zero makes this infinite, but the loop that uses it never runs then.
    const double spacing = 200.0 * 24 * 3600 / static_cast<double>(count);
    for (size_t i = 0; i < count; ++i) {
        HistoryEntry e;
        e.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
        e.date = now - std::chrono::seconds(static_cast<int64_t>(spacing * static_cast<double>(i)));
        const size_t run = i / 20;
        // Two runs of episodes, then one of films: entries 0 to 39 are episodes, 40 to 59 films.
        if (run % 3 == 2) {
            e.title = fmt::format("Film number {}", i);
            e.path = fmt::format("/media/Films/Film number {}.m4v", i);
            e.isMovie = true;
            e.year = 1990 + static_cast<int>(i % 30);
            e.how = "New .m4v";
        } else {
            // A show comes back after 97 runs with another season: run 0 is season 1 of Show 0,
            // run 97 is its season 7.
            e.show = fmt::format("Show {}", run % 97);
            e.season = static_cast<int>(run % 7) + 1;
            // Counts down because later entries are older: entry 0 is episode 20, entry 19 is
            // episode 1.
            e.episode = static_cast<int>(20 - i % 20);
            e.title = fmt::format("Episode title {}", i);
            e.path = fmt::format("/media/Shows/Show {}/Season {}/Episode {}.mp4", run % 97, *e.season, *e.episode);
            // The 20 episodes of a run share one batch; films get none.
            e.batchID = fmt::format("B0000000-0000-4000-8000-{:012}", run);
            e.how = "Changed in place";
            e.summary = "details and cover art";
        }
        e.changes = {"Title changed: A \u2192 B", "Cover added", "Long description changed"};
        e.before = 1.4;
        e.after = 0.6;
        // 17 and 20 share no factor, so the failures fall on different places from run to run.
        if (i % 17 == 0) {
            e.result = "failed";
            e.message = "Verification failed: the track sizes differ";
        } else {
            e.result = "done";
        }
        if (posterOf) e.posterPath = posterOf(run);
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace corvel::bench
