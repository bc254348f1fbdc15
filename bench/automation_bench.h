// What the automation benchmarks share: a Review of 2,000 files (1,000 episodes in 50 seasons, the
// first show named "Loki", and 1,000 films, each with a reading, a match and, for some, reasons to
// look), and the timing of a mode run on the automation's thread while the calling thread serves
// its main-thread calls.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/manual_executor.h"
#include "entry/automation/automation.h"
#include "identify/library_item.h"

namespace corvel::bench {

inline std::vector<ResolvedFile> reviewFiles(const std::string& root) {
    std::vector<ResolvedFile> files;
    for (int show = 0; show < 50; ++show) {
        for (int episode = 1; episode <= 20; ++episode) {
            ResolvedFile f;
            const std::string name = show == 0 ? std::string("Loki") : fmt::format("Example Show {:02}", show);
            f.file.url = fmt::format("{}TV Shows/{}/Season 1/{} - S01E{:02} - Episode {}.mkv", root, name, name,
                                     episode, episode);
            f.file.duration = 2580.5 + episode;
            f.guess = Guess{.kind = MediaKind::tv, .title = name, .season = 1, .episode = episode};
            f.guess->episodeTitle = fmt::format("Episode {}", episode);
            f.match = Match{.tmdbID = 1000 + show, .kind = MediaKind::tv, .title = name, .year = 2010, .season = 1};
            f.match->episode = episode;
            f.match->episodeTitle = fmt::format("Episode {}", episode);
            f.match->runtimeMinutes = 43;
            f.verdict = episode % 4 == 0 ? Verdict::needsLook({"Length differs from TMDB", "Check the episode"})
                                         : Verdict::certain();
            files.push_back(std::move(f));
        }
    }
    for (int film = 0; film < 1000; ++film) {
        ResolvedFile f;
        const std::string title = fmt::format("Example Film Number {}", film);
        f.file.url =
            fmt::format("{}Movies/{} ({})/{} ({}).mp4", root, title, 1950 + film % 70, title, 1950 + film % 70);
        f.file.duration = 6000.0 + film;
        f.guess = Guess{.title = title, .year = 1950 + film % 70};
        f.match = Match{.tmdbID = 5000 + film, .title = title, .year = 1950 + film % 70, .runtimeMinutes = 101};
        f.verdict = film % 3 == 0 ? Verdict::needsLook({"Several films fit"}) : Verdict::certain();
        files.push_back(std::move(f));
    }
    return files;
}

// The fastest of five runs of `mode`, in milliseconds; `prepare` runs before each, untimed.
inline double bestOfFive(
    Automation& automation, ManualExecutor& main, const std::function<void(Automation&)>& mode,
    const std::function<void()>& prepare = [] {}) {
    double fastest = 1e9;
    for (int run = 0; run < 5; ++run) {
        prepare();
        std::atomic<bool> done = false;
        const auto start = std::chrono::steady_clock::now();
        automation.start([&](Automation& a) {
            mode(a);
            done = true;
        });
        while (!done) {
            if (main.drain() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        fastest = std::min(fastest,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return fastest;
}

}  // namespace corvel::bench
