// One track of an MP4 index box: its header fields, language and full sample tables (sizes,
// durations, composition offsets, sync samples, chunks), with digests of its sample description and
// edit list. What the sound-layout measure, the rebuild verifier and the track tools read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/mp4_box.h"
#include "foundation/sample_list.h"

namespace corvel {

struct Chunk {
    uint64_t offset = 0;  // in the file
    int64_t first = 0;    // index of its first sample, from 0
    int64_t count = 0;
    uint32_t description = 1;  // its samples' sample-description index ("stsc"), from 1
    bool operator==(const Chunk&) const = default;
};

struct Track {
    int64_t index = 0;  // position among all "trak" boxes, skipped ones counted
    int64_t id = 0;
    int64_t tkhdFlags = 0;  // bit 0: enabled
    int64_t altGroup = 0;
    int64_t timescale = 1;
    std::string handler;  // "soun", "vide", "text", "sbtl" …
    std::string codec;    // first sample entry's type; empty without detail
    std::string language;
    SampleSizes sizes;
    RunList<uint32_t> durations;
    RunList<int64_t> ctts;  // empty without "ctts" or without detail
    std::vector<uint32_t> sync;  // "stss" sample numbers as stored (from 1)
    std::vector<Chunk> chunks;
    std::string stsdDigest;
    std::string elstDigest;
    Bytes stsd;
    std::vector<int64_t> chapRefs;
    uint64_t tkhdCreated = 0;
    uint64_t tkhdModified = 0;
    Bytes tkhdRest;  // layer, alternate group, volume, reserved, matrix, width, height
    uint64_t mdhdCreated = 0;
    uint64_t mdhdModified = 0;
    int64_t langRaw = 0;
    int64_t mdhdPredefined = 0;
    double presOffset = 0;  // seconds on the movie timeline where media time 0 lies

    bool isEnabled() const { return (tkhdFlags & 1) != 0; }
};

// Reads one "trak" box. No track (and no error) without "hdlr" or "mdhd", or when `detail` is false
// and the track is not sound. `fileSize` bounds what a fixed sample size may claim. Throws MFError
// for damaged sample tables.
std::optional<Track> parseTrack(ByteView moov, const Box& trak, bool detail, int64_t movieScale, uint64_t fileSize);

struct EditTimes {
    double offset = 0;              // seconds
    std::optional<double> length;  // absent exactly when the track has no edit list
};
EditTimes editTimes(ByteView moov, const Box& trak, int64_t movieScale, int64_t mediaScale);

// The three letters of a packed ISO 639-2 media-header language.
std::string unpackLanguage(uint16_t packed);

}  // namespace corvel
