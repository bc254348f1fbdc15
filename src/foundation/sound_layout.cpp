#include "foundation/sound_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace corvel {
namespace {

struct Entry {
    uint64_t off = 0;
    uint64_t size = 0;
    double dur = 0;
};

// Walks a track's durations forward: asked for samples in ascending order, as chunks list them, it
// steps over each run once instead of searching the list for every chunk.
class DurationWalker {
public:
    explicit DurationWalker(const RunList<uint32_t>& durations) : runs_(durations.runs()) {}

    // Sum of durations [0, index).
    uint64_t before(uint64_t index) {
        seek(index);
        return sumBefore_ + (run_ < runs_.size() ? uint64_t{runs_[run_].value} * (index - runStart_) : 0);
    }

    // Calls fn(value, count) for the runs covering [from, to), cut to that range.
    template <typename Fn>
    void forEachRun(uint64_t from, uint64_t to, Fn&& fn) {
        if (from >= to) return;
        seek(from);
        uint64_t start = runStart_;
        for (size_t r = run_; r < runs_.size() && start < to; start += runs_[r].count, ++r) {
            const uint64_t lo = std::max(from, start);
            const uint64_t hi = std::min(to, start + runs_[r].count);
            fn(runs_[r].value, hi - lo);
        }
    }

private:
    // Moves to the run holding `index` (past the last run when none does).
    void seek(uint64_t index) {
        if (index < runStart_) {
            run_ = 0;
            runStart_ = 0;
            sumBefore_ = 0;
        }
        while (run_ < runs_.size() && runStart_ + runs_[run_].count <= index) {
            sumBefore_ += uint64_t{runs_[run_].value} * runs_[run_].count;
            runStart_ += runs_[run_].count;
            ++run_;
        }
    }

    const std::vector<RunList<uint32_t>::Run>& runs_;
    size_t run_ = 0;
    uint64_t runStart_ = 0;   // index of the first sample of runs_[run_]
    uint64_t sumBefore_ = 0;  // durations of the samples before it
};

}  // namespace

uint64_t gapCap(const RunList<uint32_t>& durations) {
    std::map<uint32_t, uint64_t> counts;
    for (const auto& run : durations.runs()) {
        if (run.value != 0) counts[run.value] += run.count;
    }
    if (counts.empty()) return std::numeric_limits<uint64_t>::max();
    auto most = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    return uint64_t{most->first} * 4;
}

double measure(const MP4Summary& summary) {
    double best = 0;
    for (const Track& t : summary.tracks) {
        const uint64_t cap = gapCap(t.durations);
        const double ts = static_cast<double>(t.timescale);
        const uint64_t durationCount = t.durations.size();
        DurationWalker timeline(t.durations);
        DurationWalker span(t.durations);
        auto entryOf = [&](const Chunk& c) {
            const auto f = static_cast<uint64_t>(std::max<int64_t>(c.first, 0));
            const uint64_t g = f + static_cast<uint64_t>(std::max<int64_t>(c.count, 0));
            const uint64_t e = std::min(g, durationCount);
            double dur = 0;
            if (e > f) {
                uint64_t counted = 0;
                uint64_t full = 0;
                span.forEachRun(f, e, [&](uint32_t value, uint64_t count) {
                    counted += std::min<uint64_t>(cap, value) * count;
                    full += uint64_t{value} * count;
                });
                dur = static_cast<double>(counted) / ts;
                if (summary.videoEnd) {
                    const double start = t.presOffset + static_cast<double>(timeline.before(f)) / ts;
                    const double end = start + static_cast<double>(full) / ts;
                    const double visible = std::max(std::min(*summary.videoEnd, end) - start, 0.0);
                    dur = std::min(visible, dur);
                }
            }
            return Entry{c.offset, t.sizes.sum(f, g), dur};
        };
        auto walk = [&best](const auto& entries, auto&& entryAt) {
            double run = 0;
            Entry previous;
            for (size_t i = 0; i < entries.size(); ++i) {
                const Entry entry = entryAt(entries[i]);
                const bool adjoins = i > 0 && entry.off == previous.off + previous.size;
                run = adjoins ? run + entry.dur : entry.dur;
                best = std::max(best, run);
                previous = entry;
            }
        };
        // Chunks listed in file order, as writers lay them out, are measured as they come; only
        // others are sorted by their place in the file first.
        const bool inFileOrder = std::is_sorted(t.chunks.begin(), t.chunks.end(),
                                                [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
        if (inFileOrder) {
            walk(t.chunks, entryOf);
            continue;
        }
        std::vector<Entry> entries;
        entries.reserve(t.chunks.size());
        for (const Chunk& c : t.chunks) entries.push_back(entryOf(c));
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.off < b.off; });
        walk(entries, [](const Entry& entry) { return entry; });
    }
    return std::round(best * 100) / 100;
}

double measureInterleave(const std::filesystem::path& path) {
    const Bytes moov = loadMoov(path);
    return measure(parseSummary(moov, path, false));
}

}  // namespace corvel
