// The top level of a Matroska file as a walk of its element headers finds it, and the length of the
// film it holds by its picture and sound alone. A subtitle line may be given any length (mkvmerge
// keeps a line shown "until 1,193 hours" as it is told) and the segment's Duration counts it, so the
// file list, the matcher and the conversion's plan take a film's length from here, never from the
// Duration while the blocks can tell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace corvel::EBML {

struct Layout {
    uint64_t segmentStart = 0;  // of the Segment's data
    uint64_t segmentEnd = 0;    // as its size gives it, never past the end of the file
    bool segmentSizeKnown = false;
    // Just past the last element the walk could read: where the content ends as far as the elements
    // tell, whatever sizes the Segment and its clusters were written with.
    uint64_t contentEnd = 0;
    // The walk reached the Segment's end; otherwise it stopped at bytes that hold no element, at an
    // element whose end can't be known, or at the limit of its walk.
    bool walkedThrough = false;
    bool overLimit = false;  // the walk stopped at its limit, so later clusters were never seen
    // Offsets of the last clusters met, up to `clustersKept`, in file order.
    std::vector<uint64_t> lastClusters;
    uint64_t timestampScale = 1'000'000;
    std::optional<double> durationTicks;
    // The picture and sound tracks by number, each with its DefaultDuration in nanoseconds.
    std::map<uint64_t, std::optional<uint64_t>> pictureAndSound;
};

// Subtitle clusters may follow a film's last picture (a line at 1,000 hours sits in a cluster of its
// own), so this many of the last clusters are kept to look back through.
inline constexpr size_t clustersKept = 64;
// No real film has this many elements at the top level and inside clusters of unknown size (a
// three-hour film written live has under a million blocks); a walk stops here.
inline constexpr int64_t walkLimit = 4'000'000;

// The walk of the file open on `fd` from its Segment: element headers only, and the data of Info,
// Tracks, SeekHead and Cues when each is at most 16 MiB. The Cues let the walk step over the clusters
// before the next-to-last one they name. Nothing when no Segment comes before an element of unknown
// size or bytes that hold no element.
std::optional<Layout> walkLayout(int fd);

// The film's length in seconds: to the end of the latest picture or sound block of the last clusters
// that hold any. A block lasts its BlockDuration, its frames' DefaultDuration or, without either, as
// long as the step to it from its track's block before; the segment's Duration when it ends within
// the latest block, which it then tells more exactly. The Duration alone only when no such block can
// be found (a file without clusters, or one whose walk stopped at its limit); none without either, or
// for a length that is not a finite number above 0.
std::optional<double> filmSeconds(int fd);
std::optional<double> filmSeconds(const std::filesystem::path& path);

}  // namespace corvel::EBML
