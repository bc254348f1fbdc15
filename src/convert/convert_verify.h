// The last check of a Matroska conversion before the new file may be saved: the built .m4v is held
// against what the job asked for (one expectation per picture, sound and subtitle track) and against
// its Matroska source, down to every frame of the tracks that were copied. Every finding is a sentence;
// nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/mp4_box.h"

namespace corvel {

class MKVFile;
struct MKVTrack;
struct Track;
class RunControl;
struct ConvertPlanSnapshot;

namespace ConvertVerify {

// What one track of the built file must be.
struct Expected {
    // The source's picture, copied frame for frame from Matroska track `track`.
    struct Video {
        int64_t track = 0;
    };
    // A sound track copied frame for frame from Matroska track `track`.
    struct AudioCopy {
        int64_t track = 0;
    };
    // An AAC track with `channels` channels made from Matroska track `source`.
    struct AudioAAC {
        int64_t channels = 2;
        int64_t source = 0;
    };
    // An AC3 track with 6 channels made from Matroska track `source`.
    struct AudioAC3 {
        int64_t source = 0;
    };
    // A subtitle track, marked forced exactly when `forced` is true, showing at least `lines` of its
    // samples with text when that is given.
    struct Sub {
        bool forced = false;
        std::optional<int64_t> lines;
    };
    using Kind = std::variant<Video, AudioCopy, AudioAAC, AudioAC3, Sub>;

    Kind kind;
    std::optional<std::string> language;  // three-letter ISO 639-2; none for the picture
    // What the user sees a sound track named ("French · Stereo"), which opens its sentences; without
    // one, "sound track" and its position in the new file.
    std::string name;
};

// `reasons` each stop the new file from being saved; `notes` accompany a passing check.
struct Report {
    std::vector<std::string> reasons;
    std::vector<std::string> notes;
};

// Values read straight from one "trak" box of the built file.
struct TrakDetail {
    int64_t id = 0;
    uint64_t duration = 0;  // in the movie time scale
    std::optional<int64_t> channels;
    std::optional<uint32_t> displayFlags;  // of a "tx3g" sample entry
    uint64_t emptyEdits = 0;               // the edit list's leading empty edits, in the movie time scale
    std::optional<int64_t> mediaStart;     // media time of the first edit that shows media
};

// One sample of an MP4 track as it lies in the built file.
struct Ref {
    uint64_t offset = 0;
    int64_t size = 0;
    int64_t pts = 0;  // decode time plus composition offset, in the track's time scale, saturated
};

// Decides from a NAL unit's first byte whether the unit is left out of a digest; null for none.
using NalSkip = bool (*)(uint8_t firstByte);
// Called before the sample of the given index at every checkpoint of a comparison.
using Checkpoint = std::function<void(int64_t sample)>;
using Progress = std::function<void(double fraction)>;

// One Matroska frame as a comparison keeps it, 16 bytes whatever the frame's size: its block's time
// in milliseconds (the smallest 64-bit number for the frames laced after a block's first, which carry
// no time of their own in the file) and its frame digest.
struct SourceFrame {
    int64_t ms = 0;
    uint64_t digest = 0;
};
// The frames of one Matroska track with the settings their digests were made with.
struct SourceTrack {
    NalSkip nalSkip = nullptr;
    int lengthSize = 0;
    std::vector<SourceFrame> frames;
};
// Frames of the source taken before the check, by Matroska track number.
using SourceFrames = std::map<int64_t, SourceTrack>;

// Checks the built file in order: media-track count, then per track its kind, channels, length,
// forced flag and lines, or frames, and language; then alternate groups and chapters. A copied
// track's source frames come from `ahead` when it holds them with the digest settings the check
// uses, else from the source. Throws the index-box reader's errors and CancelError; the built
// file's descriptor is closed on every way out.
Report run(const MKVFile& mkv, const ConvertPlanSnapshot& plan, const std::filesystem::path& built,
           const std::vector<Expected>& expected, RunControl& control, const Progress& progress,
           const SourceFrames* ahead = nullptr);
// The source frames of every picture and copied sound track in `expected`, as `run` would take them,
// read in one walk over the source's clusters so that they can be taken while the job does other
// work. Calls `checkpoint` every 500 blocks; what it throws ends the walk.
SourceFrames sourceFrames(const MKVFile& mkv, const std::vector<Expected>& expected,
                          const std::function<void()>& checkpoint);

// One per "trak" box directly inside an index-box payload, in file order.
std::vector<TrakDetail> trakDetails(ByteView moov);
// The movie header's time scale: 1 when it is 0 or can't be read, 1000 without a movie header.
int64_t movieTimescale(ByteView moov);
// A three-letter language code packed as the media header stores it; 0 for anything else.
int64_t packed(std::string_view language);
// Seconds covered by the blocks of one Matroska track.
double mkvSpan(const MKVFile& mkv, int64_t track);
// Where the last of the blocks of `tracks` ends on the source's timeline, in nanoseconds; none when the
// tracks have no block.
std::optional<int64_t> mkvEndNs(const MKVFile& mkv, const std::set<int64_t>& tracks);

// Proves that `mp4Track` holds exactly the frames of Matroska track `track`, in order and at the same
// times, and adds one reason per kind of finding, or one note, opening with `label`. Reads the built
// file through `fd` (opened and closed by the caller). Throws only CancelError.
void compare(const MKVFile& mkv, int64_t track, const Track& mp4Track, int fd, NalSkip nalSkip, int lengthSize,
             std::string_view label, RunControl& control, Report& report);
// The same with the checkpoint given as a function.
void compare(const MKVFile& mkv, int64_t track, const Track& mp4Track, int fd, NalSkip nalSkip, int lengthSize,
             std::string_view label, const Checkpoint& checkpoint, Report& report);
// The same against source frames taken before.
void compare(const std::vector<SourceFrame>& frames, const Track& mp4Track, int fd, NalSkip nalSkip, int lengthSize,
             std::string_view label, const Checkpoint& checkpoint, Report& report);

// One per entry of the track's sample-size table, in decode order. A sample no chunk covers keeps
// offset 0; a chunk whose first sample lies beyond the table covers nothing.
std::vector<Ref> refs(const Track& track);
// The first 8 bytes of the SHA-256 of a frame (its NAL units without the skipped ones when `skip` is
// given and `lengthSize` is at least 1), read as a little-endian number.
uint64_t frameDigest(ByteView bytes, NalSkip skip, int lengthSize);
// Leaves out parameter sets and access-unit delimiters of H.264 and HEVC; null for other codecs.
NalSkip nalFilter(std::string_view codecID);
// The NAL length-prefix size of a Matroska video track, 0 when its frames are not split into units.
int lengthSize(const MKVTrack& track);

}  // namespace ConvertVerify
}  // namespace corvel
