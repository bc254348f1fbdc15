// Writes synthetic MP4 files box by box for tests, so that every layout the reader, the editor
// and the remux must handle can be made exactly: tracks with chosen sample sizes, timings and chunk
// layouts, metadata items, chapter lists, 64-bit sizes and unusual box orders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::test::mp4 {

// Big-endian field writers; the result is raw bytes in a std::string.
std::string be16(uint16_t v);
std::string be24(uint32_t v);
std::string be32(uint32_t v);
std::string be64(uint64_t v);
// A box type given as text ("©nam" → A9 6E 61 6D).
std::string type4(std::string_view type);

// A box with a 32-bit size; `box64` writes size 1 and a 64-bit size; `fullBox` puts the version and
// flags before the payload.
std::string box(std::string_view type, std::string_view payload);
std::string box64(std::string_view type, std::string_view payload);
std::string fullBox(std::string_view type, uint8_t version, uint32_t flags, std::string_view payload);

// Metadata items of an "ilst".
std::string textItem(std::string_view type, std::string_view text);
std::string dataItem(std::string_view type, uint32_t typeIndicator, std::string_view value);
std::string freeformItem(std::string_view mean, std::string_view name, std::string_view text);
// "udta"/"meta"(+"hdlr" mdir)/"ilst" holding the given item boxes.
std::string udtaMetaIlst(const std::vector<std::string>& items);

struct ChplEntry {
    uint64_t start100ns = 0;
    std::string title;
};
// A "chpl" box; `count` overrides the stored chapter count.
std::string chplBox(uint8_t version, const std::vector<ChplEntry>& entries, std::optional<uint8_t> count = {});

struct Edit {
    uint64_t duration = 0;  // movie timescale units
    int64_t mediaTime = 0;  // -1 for an empty edit
};

struct SynthTrack {
    uint32_t id = 1;
    std::string handler = "soun";
    std::string codec = "mp4a";
    uint32_t timescale = 48000;
    uint32_t tkhdFlags = 3;  // enabled, in movie
    uint16_t altGroup = 0;
    std::string language = "eng";
    // One entry per sample. An empty `durations` gives every sample `defaultDuration`.
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> durations;
    uint32_t defaultDuration = 1024;
    bool fixedSize = false;  // write "stsz" with one size for all samples (sizes must be equal)
    std::vector<int32_t> ctts;
    uint8_t cttsVersion = 0;
    std::vector<uint32_t> sync;
    // Samples per chunk, in order; must add up to the sample count. Empty: one chunk per sample.
    std::vector<uint32_t> chunkSamples;
    bool co64 = false;
    std::optional<std::vector<Edit>> edits;
    std::vector<uint32_t> chapRefs;
    std::string sampleEntryExtra;  // bytes appended to the sample entry (codec configuration)
    // Replaces the sample entry's fields after its header (before `sampleEntryExtra`).
    std::optional<std::string> sampleEntryBody;
    // Replaces the whole "stbl" payload (for damaged tables); chunk offsets are then not patched.
    std::optional<std::string> rawStbl;
    bool omitStbl = false;  // a track without any sample table box
};

// A picture track: id 1, "vide" with "avc1" samples, each `frameDuration` of `timescale` long.
SynthTrack pictureTrack(uint32_t timescale = 25, uint32_t frameDuration = 1);

enum class Layout {
    Interleaved,  // chunks of all tracks in order of their start time
    Sequential,   // all chunks of track 1, then track 2, …
};

struct SynthFile {
    std::vector<SynthTrack> tracks;
    Layout layout = Layout::Interleaved;
    uint32_t movieTimescale = 1000;
    std::string brand = "isom";
    bool moovFirst = false;
    bool mdat64 = false;         // "mdat" with a 64-bit size
    uint64_t freeAfterMoov = 0;  // a "free" box of this size after "moov" (0: none)
    std::vector<std::string> items;     // ilst items under udta/meta
    std::optional<std::string> chpl;    // a chpl box, placed in udta
    std::vector<std::string> moovExtra; // further boxes appended to moov
};

// The whole file. Sample bytes are a pattern of the track id and sample number, so two files can
// be compared sample by sample.
std::string build(const SynthFile& file);
void write(const std::filesystem::path& path, const SynthFile& file);
// The sample bytes `build` writes for sample `index` (from 0) of the track with id `trackId`.
std::string sampleBytes(uint32_t trackId, uint32_t index, uint32_t size);

// The "moov" box alone as `build` makes it, with chunk offsets as if media started at `mediaStart`.
std::string moovBox(const SynthFile& file, uint64_t mediaStart);

}  // namespace corvel::test::mp4
