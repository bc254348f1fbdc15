// Comparing two sample descriptions ("stsd" payloads) of one track before and after a rebuild: the
// harmless rewrites of a codec configuration (an "esds" encoded differently, the chroma/bit-depth
// extension added to a high-profile "avcC", reserved bits of an "hvcC" set) pass; every other
// difference becomes one sentence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/mp4_box.h"

namespace corvel {

// Empty when the two descriptions are equivalent.
std::vector<std::string> compareSampleDescriptions(ByteView a, ByteView b);

// The decoded fields of an MPEG-4 elementary stream descriptor.
struct ESDS {
    int64_t esID = 0;
    int64_t objectType = 0;
    int64_t streamType = 0;
    int64_t bufferSize = 0;
    int64_t maxBitrate = 0;
    int64_t avgBitrate = 0;
    Bytes decoderSpecific;
    Bytes slConfig;
    bool operator==(const ESDS&) const = default;

    struct AudioConfig {
        int64_t aot = 0;
        int64_t rate = 0;
        int64_t channels = 0;
    };
    std::optional<AudioConfig> audioConfig() const;
    std::string description() const;
};

// `payload` is an "esds" box's payload (version and flags first).
std::optional<ESDS> parseESDS(ByteView payload);

// The channels an AAC AudioSpecificConfig describes; none for a channel configuration of 0 (the
// layout is then in a program config element) or one that can't be read.
std::optional<int64_t> aacConfigChannels(ByteView audioSpecificConfig);

// The channels of the "mp4a" sample entry whose box starts at `entry` in `bytes`, from its "esds"
// (also inside a QuickTime "wave" box): the entry's own channel field says 2 whatever the sound in
// files ffmpeg writes. None when the entry has no readable configuration.
std::optional<int64_t> mp4aChannels(ByteView bytes, int64_t entry);

}  // namespace corvel
