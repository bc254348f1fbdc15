// How long one frame of a Matroska sound track lasts, read from the frame itself for the codecs whose
// frames vary in length: a FLAC frame names its block size in its header, and PCM lasts as long as its
// bytes. The last frame of such a track is mostly shorter than the others, so a length taken from
// frame counts or the gap between blocks would count it as a whole one.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/bytes.h"

namespace corvel {

struct MKVTrack;

namespace SoundFrames {

// Nanoseconds of sound in `frame` (its bytes as the encoder made them; for FLAC its first 16 are
// enough); none for other codecs, for a FLAC frame whose header does not read or whose checksum is
// wrong, and for a track whose sample rate, channels or sample size leave the length unknown.
std::optional<int64_t> lengthNs(const MKVTrack& track, ByteView frame);

}  // namespace SoundFrames
}  // namespace corvel
