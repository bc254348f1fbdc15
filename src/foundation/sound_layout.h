// The sound layout of a file: the playing time, in seconds, of the longest stretch of one sound
// track whose chunks lie back to back in the file. Apple TV wants it at most 1.0 s.
#pragma once

#include <cstdint>
#include <filesystem>

#include "foundation/mp4_summary.h"

namespace corvel {

// To the nearest hundredth; considers every track of `summary` (callers pass one made without
// detail, which holds only sound tracks). Never fails.
double measure(const MP4Summary& summary);

// The largest sample duration that counts in full: 4 × the most frequent non-zero duration; all
// bits set when there is none.
uint64_t gapCap(const RunList<uint32_t>& durations);

// loadMoov, parseSummary without detail, then measure.
double measureInterleave(const std::filesystem::path& path);

}  // namespace corvel
