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

// Running sums of a track's durations, walked forward chunk by chunk.
class TimeCursor {
public:
    explicit TimeCursor(const RunList<uint32_t>& durations) : durations_(durations) {}

    // Sum of durations [0, index).
    uint64_t before(uint64_t index) {
        if (index < pos_) {
            pos_ = 0;
            sum_ = 0;
        }
        durations_.forEachRun(pos_, index, [&](uint32_t value, uint64_t count) { sum_ += value * count; });
        pos_ = index;
        return sum_;
    }

private:
    const RunList<uint32_t>& durations_;
    uint64_t pos_ = 0;
    uint64_t sum_ = 0;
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
        TimeCursor cursor(t.durations);
        std::vector<Entry> entries;
        entries.reserve(t.chunks.size());
        for (const Chunk& c : t.chunks) {
            const auto f = static_cast<uint64_t>(std::max<int64_t>(c.first, 0));
            const uint64_t g = f + static_cast<uint64_t>(std::max<int64_t>(c.count, 0));
            const uint64_t e = std::min(g, durationCount);
            double dur = 0;
            if (e > f) {
                uint64_t counted = 0;
                uint64_t full = 0;
                t.durations.forEachRun(f, e, [&](uint32_t value, uint64_t count) {
                    counted += std::min<uint64_t>(cap, value) * count;
                    full += uint64_t{value} * count;
                });
                dur = static_cast<double>(counted) / ts;
                if (summary.videoEnd) {
                    const double start = t.presOffset + static_cast<double>(cursor.before(f)) / ts;
                    const double end = start + static_cast<double>(full) / ts;
                    const double visible = std::max(std::min(*summary.videoEnd, end) - start, 0.0);
                    dur = std::min(visible, dur);
                }
            }
            entries.push_back({c.offset, t.sizes.sum(f, g), dur});
        }
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.off < b.off; });
        double run = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const bool adjoins = i > 0 && entries[i].off == entries[i - 1].off + entries[i - 1].size;
            run = adjoins ? run + entries[i].dur : entries[i].dur;
            best = std::max(best, run);
        }
    }
    return std::round(best * 100) / 100;
}

double measureInterleave(const std::filesystem::path& path) {
    const Bytes moov = loadMoov(path);
    return measure(parseSummary(moov, path, false));
}

}  // namespace corvel
