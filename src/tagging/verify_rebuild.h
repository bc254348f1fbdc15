// Proof that a rebuilt MP4 carries the same media as its source: the index boxes compared track by
// track and box by box, every sample's bytes compared through digests, the chapters, optionally the
// metadata items, and the sound layout of both files. Never writes to either file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/mp4_summary.h"
#include "foundation/run_control.h"

namespace corvel {

struct VerifyReport {
    std::vector<std::string> reasons;  // differences that make the rebuilt file unacceptable
    std::vector<std::string> notes;    // differences examined and accepted
    double before = 0;                 // sound layout of the source, seconds
    double after = 0;                  // sound layout of the rebuilt file, seconds
    bool ok() const { return reasons.empty(); }
};

// `keepIndices`: positions of the source tracks the rebuilt file keeps, in its order; absent when
// no track was dropped. `enabledOnPurpose`: source track IDs whose enabled flag the caller turned
// on. `progress` gets the fraction of sample bytes read over both files.
VerifyReport verifyRebuild(const std::filesystem::path& original, const std::filesystem::path& rebuilt, double maxAfter,
                           bool allowTagChange, bool lenientSampleEntries,
                           const std::optional<std::vector<int64_t>>& keepIndices,
                           const std::set<int64_t>& enabledOnPurpose, RunControl& control,
                           const std::function<void(double)>& progress);

// Lower-case hex SHA-256 of all sample bytes of `track`, read in 8 MiB blocks.
std::string hashTrack(const std::filesystem::path& path, const Track& track, uint64_t fileSize, RunControl& control,
                      const std::function<void(uint64_t)>& bytesRead);

// The most chapters read from a chapter text track. A track holding more is refused rather than read
// one sample at a time into memory.
inline constexpr size_t maxTextChapters = 4096;

// The chapters stored as the samples of a text track. Throws MFError "it holds more than 4096
// chapters" past `maxTextChapters`, and the file system's errors.
std::vector<Chapter> textTrackChapters(const std::filesystem::path& path, const Track& track);

// The reason the chapters of a chapter text track, numbered `number` in the report, did not come
// through the rebuild (they differ, or one side can't be read); none when they did.
std::optional<std::string> chapterProblem(const std::filesystem::path& original, const Track& s,
                                          const std::filesystem::path& rebuilt, const Track& r, size_t number);

// Same count, starts within 10 ms and equal titles.
bool chaptersMatch(const std::vector<Chapter>& a, const std::vector<Chapter>& b);

}  // namespace corvel
