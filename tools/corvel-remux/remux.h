// The work of corvel-remux: reading one or more MP4, M4V or MOV files and laying their kept tracks
// out anew in one MP4 file ("ftyp", one "moov", room for metadata, then the media data). Every kept
// track keeps its boxes byte for byte; only its chunk offsets and sample-to-chunk table change, and
// its samples are regrouped into chunks of at most the slice length, interleaved by time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/mp4_summary.h"

namespace corvel::Remux {

struct Input {
    std::filesystem::path path;
    std::optional<int64_t> trackId;  // "-add FILE#ID": only that track; absent: every track
};

// The command line, in the option forms the callers pass.
struct Arguments {
    std::filesystem::path tmpDir;
    int64_t interMs = 500;
    uint64_t moovPad = 0;
    std::vector<int64_t> remove;  // track IDs to drop ("-rem")
    std::vector<Input> inputs;
    std::filesystem::path output;
    bool isNewFile = false;  // "-new": the new file gets the .m4v file type
    // A new file larger than this gets a 64-bit "mdat" size and "co64" offsets. Only tests lower it,
    // so that a small file takes the path of a file past 4 GiB; no option sets it.
    uint64_t largeAbove = 0xFFFFFFFFull;
};

// Throws MFError with a one-line message for an argument list that does not parse.
Arguments parseArguments(const std::vector<std::string>& args);

// One contiguous run of source bytes.
struct Extent {
    size_t input = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct OutChunk {
    size_t track = 0;    // position in Plan::tracks
    uint64_t first = 0;  // first sample
    uint64_t count = 0;
    uint32_t description = 1;
    uint64_t window = 0;  // the slice window its first sample begins in, for interleaving
    uint64_t bytes = 0;
    size_t firstExtent = 0;  // into Plan::extents
    size_t extentCount = 0;
    uint64_t offset = 0;  // in the new file
};

struct Plan {
    std::vector<std::string> inputPaths;
    std::string header;  // "ftyp", "moov" and the padding "free" box
    uint64_t mediaBytes = 0;
    bool isLarge = false;  // 64-bit "mdat" size and "co64" offsets
    std::vector<OutChunk> chunks;  // in file order
    std::vector<Extent> extents;
    size_t trackCount = 0;
};

// Reads the inputs and lays the new file out. Throws MFError for any box or size that does not
// add up, and for tracks that cannot be carried over.
Plan makePlan(const Arguments& args);

// Writes the planned file through a new temporary file in `tmpDir`, then moves it to `output`.
// `progress` gets whole percentages.
void writePlan(const Plan& plan, const Arguments& args, const std::function<void(int)>& progress);

}  // namespace corvel::Remux
