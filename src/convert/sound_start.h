// Where each sound track of a conversion begins against the picture. A Matroska track may start late
// (a delayed sound track) or early; ffmpeg keeps a copied track in its place with an edit list, but a
// track Corvel makes starts at 0 in its own file. Everything that puts a made track where its source
// began lives here: the source times, the common zero of the new file's timeline, the offset ffmpeg
// is given for each made input, and the edit list that skips the encoder's priming afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/mp4_box.h"

namespace corvel {

class MKVFile;
struct ConvertPlanSnapshot;
struct SoundInput;

namespace SoundStart {

// The earliest block time of a Matroska track, in nanoseconds, among its first blocks: blocks are
// stored in decode order, so a reordered picture's earliest time lies among its first few. None
// without blocks.
std::optional<int64_t> firstTimeNs(const MKVFile& mkv, int64_t track);

// The source time that becomes 0 on the new file's timeline: the earliest first time of the picture
// and of every sound track the plan takes, copied or made; 0 when none has blocks.
int64_t timelineZeroNs(const MKVFile& mkv, const ConvertPlanSnapshot& plan);

// Where a sound track made from Matroska track `track` begins on the new file's timeline.
int64_t madeStartNs(const MKVFile& mkv, int64_t track, int64_t zeroNs);

// The media time at which a made file's sound begins, in the file's own time scale: what its edit list
// skips of the encoder's priming. None for a file without one, or one that is not an MP4 (raw AC3).
struct Lead {
    int64_t mediaTime = 0;
    int64_t timescale = 1;
    int64_t ns() const;
};
std::optional<Lead> leadOf(const std::filesystem::path& made);

// How far ffmpeg must shift a made input: to its start, and for a late start also past its priming,
// so that ffmpeg writes an empty edit of exactly the start followed by the whole media.
int64_t inputOffsetNs(const SoundInput& sound);

// An offset as ffmpeg's "-itsoffset" takes it, in whole microseconds.
std::string offsetArgument(int64_t ns);

// Rewrites, in the index box `moov` of the built file, the edit list of every made sound track that
// starts late and has priming: ffmpeg shows the priming from the empty edit on, and the edit list
// then skips it instead, as it does for a track that starts at 0. The track and movie durations
// follow. Sound tracks of the box pair with `sound` in order; nothing changes size.
void skipPriming(Bytes& moov, const std::vector<SoundInput>& sound);

}  // namespace SoundStart
}  // namespace corvel
