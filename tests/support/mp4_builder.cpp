/*
 * Turns a SynthFile description into the bytes of an MP4 file. Boxes are built as strings from the
 * inside out, so a box's size is known when its header is written. build() finds where the media
 * data starts, moovBox() writes the tables through trak() and stbl(), and mediaData() writes the
 * samples. Both sides take their chunk order from planChunks() with the same start, which is what
 * makes the chunk offsets point at the right bytes; change the sample walk in one and the other
 * must follow.
 */
#include "mp4_builder.h"

#include <algorithm>
#include <fstream>
#include <numeric>
#include <stdexcept>

namespace corvel::test::mp4 {

// Sets the track up for video with one duration for its frames; sample sizes and chunks stay at
// SynthTrack's defaults until the caller fills them in.
SynthTrack pictureTrack(uint32_t timescale, uint32_t frameDuration) {
    SynthTrack track;
    track.id = 1;
    track.handler = "vide";
    track.codec = "avc1";
    track.timescale = timescale;
    track.defaultDuration = frameDuration;
    return track;
}

// The braces build the string from a list of characters, so zero bytes are kept: be16(1) is the
// two bytes 00 01.
std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be24(uint32_t v) { return {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v)); }
std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }

// Box types are four Latin-1 bytes, but a "©" in a UTF-8 source file is two. C2 or C3 and the byte
// after it are folded into one: C2 A9 becomes A9, so "©nam" comes out as A9 6E 61 6D. A lone A9
// byte passes unchanged.
std::string type4(std::string_view type) {
    std::string out;
    for (size_t i = 0; i < type.size(); ++i) {
        auto c = static_cast<uint8_t>(type[i]);
        if ((c == 0xC2 || c == 0xC3) && i + 1 < type.size()) {
            out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<uint8_t>(type[++i]) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    // Checked after the folding, since "©nam" has five bytes on the way in.
    if (out.size() != 4) throw std::invalid_argument("box type must be four characters");
    return out;
}

std::string box(std::string_view type, std::string_view payload) {
    // The size counts its own 8 header bytes, so an empty box has size 8.
    return be32(static_cast<uint32_t>(8 + payload.size())) + type4(type) + std::string(payload);
}

std::string box64(std::string_view type, std::string_view payload) {
    // A 32-bit size of 1 tells the reader that the real size follows the type as 64 bits, which
    // makes the header 16 bytes long.
    return be32(1) + type4(type) + be64(16 + payload.size()) + std::string(payload);
}

std::string fullBox(std::string_view type, uint8_t version, uint32_t flags, std::string_view payload) {
    return box(type, std::string(1, static_cast<char>(version)) + be24(flags) + std::string(payload));
}

// The type indicator sits in the flags of the inner "data" box. The four zero bytes before the
// value are the locale field.
std::string dataItem(std::string_view type, uint32_t typeIndicator, std::string_view value) {
    return box(type, fullBox("data", 0, typeIndicator, be32(0) + std::string(value)));
}

std::string textItem(std::string_view type, std::string_view text) { return dataItem(type, 1, text); }

std::string freeformItem(std::string_view mean, std::string_view name, std::string_view text) {
    // In "mean" and "name" the text starts right after version and flags; only "data" has the four
    // locale bytes in between.
    return box("----", fullBox("mean", 0, 0, mean) + fullBox("name", 0, 0, name) +
                           fullBox("data", 0, 1, be32(0) + std::string(text)));
}

std::string udtaMetaIlst(const std::vector<std::string>& items) {
    // The nine zero bytes are the last two reserved words and the end of an empty handler name.
    const std::string hdlr = fullBox("hdlr", 0, 0, be32(0) + "mdir" + "appl" + std::string(9, '\0'));
    return box("udta", fullBox("meta", 0, 0, hdlr + box("ilst", std::accumulate(items.begin(), items.end(), std::string()))));
}

std::string chplBox(uint8_t version, const std::vector<ChplEntry>& entries, std::optional<uint8_t> count) {
    // Version 1 has four more bytes ahead of the entry count than version 0.
    std::string payload = version == 1 ? be32(0) : std::string();
    // A given `count` replaces the real number of entries, so a test can make the two disagree.
    payload.push_back(static_cast<char>(count.value_or(static_cast<uint8_t>(entries.size()))));
    for (const auto& e : entries) {
        // Start times are in units of 100 ns, so one second is 10,000,000. The title length below
        // has one byte, which limits a title to 255 bytes.
        payload += be64(e.start100ns);
        payload.push_back(static_cast<char>(e.title.size()));
        payload += e.title;
    }
    return fullBox("chpl", version, 0, payload);
}

// The content depends on track, sample index and position, so a test can work out what a correct
// read must return. Sample 2 of track 1 starts with 31 + 14 + 0 = 45 (0x2D).
std::string sampleBytes(uint32_t trackId, uint32_t index, uint32_t size) {
    std::string out(size, '\0');
    for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<char>((trackId * 31 + index * 7 + i) & 0xFF);
    return out;
}

namespace {

// One chunk of one track. `first` is the zero-based index of its first sample within the track,
// and `offset` stays 0 until planChunks() has settled the order.
struct ChunkPlan {
    size_t track = 0;
    size_t chunk = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    double start = 0;  // seconds
    uint64_t offset = 0;
};

// A non-empty `durations` must have an entry for every sample, as the index is not checked.
uint32_t durationOf(const SynthTrack& t, size_t i) { return t.durations.empty() ? t.defaultDuration : t.durations[i]; }

std::vector<uint32_t> chunkSamplesOf(const SynthTrack& t) {
    if (!t.chunkSamples.empty()) return t.chunkSamples;
    // With no chunk layout given, each sample gets a chunk of its own.
    return std::vector<uint32_t>(t.sizes.size(), 1);
}

// Every chunk of every track, in the order they are written, with their offsets.
std::vector<ChunkPlan> planChunks(const SynthFile& file, uint64_t mediaStart) {
    std::vector<ChunkPlan> plan;
    for (size_t t = 0; t < file.tracks.size(); ++t) {
        const SynthTrack& track = file.tracks[t];
        uint32_t first = 0;
        uint64_t time = 0;
        const auto counts = chunkSamplesOf(track);
        for (size_t k = 0; k < counts.size(); ++k) {
            // The start is turned into seconds so that tracks with different timescales can be
            // compared when sorting.
            plan.push_back({t, k, first, counts[k], static_cast<double>(time) / track.timescale, 0});
            // Chunk counts may promise more samples than `sizes` has; the surplus adds neither
            // time here nor bytes further down.
            for (uint32_t s = first; s < first + counts[k] && s < track.sizes.size(); ++s) time += durationOf(track, s);
            first += counts[k];
        }
    }
    if (file.layout == Layout::Interleaved) {
        // Orders chunks by start time, with the lower track index first on a tie. Chunks at 0 s
        // and 1 s in track 0 and at 0 s and 0.5 s in track 1 are written as 0, 1, 1, 0 by track.
        // The stable sort keeps a track's own chunks in order when zero durations give them the
        // same start.
        std::stable_sort(plan.begin(), plan.end(), [](const ChunkPlan& a, const ChunkPlan& b) {
            return a.start != b.start ? a.start < b.start : a.track < b.track;
        });
    }
    // Offsets depend on the final order, so they are added up after the sort. With a start of 40,
    // chunks of 100 and 50 bytes lie at 40 and 140.
    uint64_t at = mediaStart;
    for (auto& c : plan) {
        c.offset = at;
        const SynthTrack& track = file.tracks[c.track];
        for (uint32_t s = c.first; s < c.first + c.count && s < track.sizes.size(); ++s) at += track.sizes[s];
    }
    return plan;
}

std::string mediaData(const SynthFile& file, const std::vector<ChunkPlan>& plan) {
    std::string out;
    for (const auto& c : plan) {
        const SynthTrack& track = file.tracks[c.track];
        // The same bounds as in planChunks(), so the bytes written add up to the offsets planned
        // there.
        for (uint32_t s = c.first; s < c.first + c.count && s < track.sizes.size(); ++s) {
            out += sampleBytes(track.id, s, track.sizes[s]);
        }
    }
    return out;
}

uint16_t packLanguage(const std::string& lang) {
    if (lang.size() != 3) return 0;
    // Packs three lower-case letters into 5 bits each, with "a" as 1: "eng" is 5, 14, 7 and gives
    // 0x15C7. Codes of another length are stored as 0.
    return static_cast<uint16_t>(((lang[0] - 0x60) << 10) | ((lang[1] - 0x60) << 5) | (lang[2] - 0x60));
}

uint64_t mediaDuration(const SynthTrack& t) {
    uint64_t total = 0;
    for (size_t i = 0; i < t.sizes.size(); ++i) total += durationOf(t, i);
    return total;
}

std::string matrix() {
    // The identity matrix: 0x00010000 is 1.0 in 16.16 fixed point, and the last value is 1.0 in
    // 2.30.
    return be32(0x00010000) + be32(0) + be32(0) + be32(0) + be32(0x00010000) + be32(0) + be32(0) + be32(0) +
           be32(0x40000000);
}

std::string stbl(const SynthTrack& t, const std::vector<uint64_t>& offsets) {
    // A raw table replaces everything below, so the offsets passed in go unused.
    if (t.rawStbl) return *t.rawStbl;
    // The default bodies start with six reserved bytes and data reference 1. Sound then gets two
    // channels, 16 bits and the timescale as its sample rate in 16.16, so that timescale must fit
    // in 16 bits. Other handlers, not just "vide", get the 160 x 90 picture layout.
    std::string entry = t.sampleEntryBody ? *t.sampleEntryBody
                        : t.handler == "soun"
                            ? std::string(6, '\0') + be16(1) + std::string(8, '\0') + be16(2) + be16(16) + be32(0) +
                                  be32(t.timescale << 16)
                            : std::string(6, '\0') + be16(1) + std::string(16, '\0') + be16(160) + be16(90) +
                                  std::string(50, '\0');
    entry += t.sampleEntryExtra;
    std::string out = fullBox("stsd", 0, 0, be32(1) + box(t.codec, entry));

    std::vector<std::pair<uint32_t, uint32_t>> stts;
    for (size_t i = 0; i < t.sizes.size(); ++i) {
        const uint32_t d = durationOf(t, i);
        // Equal neighbours are merged into runs: durations 10, 10, 20 give (2, 10) and (1, 20).
        if (!stts.empty() && stts.back().second == d) {
            ++stts.back().first;
        } else {
            stts.emplace_back(1, d);
        }
    }
    std::string sttsPayload = be32(static_cast<uint32_t>(stts.size()));
    for (auto [c, d] : stts) sttsPayload += be32(c) + be32(d);
    out += fullBox("stts", 0, 0, sttsPayload);

    if (!t.ctts.empty()) {
        std::string p = be32(static_cast<uint32_t>(t.ctts.size()));
        // These offsets are not merged; each gets an entry with count 1. The cast keeps the bits
        // of a negative offset, which version 1 reads as signed.
        for (int32_t o : t.ctts) p += be32(1) + be32(static_cast<uint32_t>(o));
        out += fullBox("ctts", t.cttsVersion, 0, p);
    }
    // Leaving "stss" out means that every sample is a sync sample, so an empty list does not stand
    // for "no key frames".
    if (!t.sync.empty()) {
        std::string p = be32(static_cast<uint32_t>(t.sync.size()));
        for (uint32_t s : t.sync) p += be32(s);
        out += fullBox("stss", 0, 0, p);
    }

    const auto counts = chunkSamplesOf(t);
    std::vector<std::pair<uint32_t, uint32_t>> stsc;
    for (size_t k = 0; k < counts.size(); ++k) {
        // An entry is written where the samples per chunk change, with chunks numbered from 1:
        // counts 3, 3, 2 give (1, 3) and (3, 2). The closing 1 in each record is the sample
        // description index.
        if (stsc.empty() || stsc.back().second != counts[k]) stsc.emplace_back(static_cast<uint32_t>(k + 1), counts[k]);
    }
    std::string stscPayload = be32(static_cast<uint32_t>(stsc.size()));
    for (auto [first, n] : stsc) stscPayload += be32(first) + be32(n) + be32(1);
    out += fullBox("stsc", 0, 0, stscPayload);

    if (t.fixedSize) {
        // A size other than 0 in the first field applies to all samples and no list follows, so
        // `fixedSize` needs equal sizes. The other branch writes 0 there and then the list.
        out += fullBox("stsz", 0, 0, be32(t.sizes.empty() ? 0 : t.sizes[0]) + be32(static_cast<uint32_t>(t.sizes.size())));
    } else {
        std::string p = be32(0) + be32(static_cast<uint32_t>(t.sizes.size()));
        for (uint32_t s : t.sizes) p += be32(s);
        out += fullBox("stsz", 0, 0, p);
    }

    std::string co = be32(static_cast<uint32_t>(offsets.size()));
    // An entry takes 8 or 4 bytes whatever its value, so the table's length does not depend on the
    // offsets. build() relies on this.
    for (uint64_t o : offsets) co += t.co64 ? be64(o) : be32(static_cast<uint32_t>(o));
    out += fullBox(t.co64 ? "co64" : "stco", 0, 0, co);
    return out;
}

std::string trak(const SynthFile& file, const SynthTrack& t, const std::vector<uint64_t>& offsets) {
    const uint64_t mediaDur = mediaDuration(t);
    // The track header counts in the movie's timescale, the media header in the track's own: 90000
    // units at 30000 become 3000 in a movie timescale of 1000. The max() avoids a division by zero
    // for a timescale of 0.
    const uint64_t movieDur = mediaDur * file.movieTimescale / std::max<uint32_t>(t.timescale, 1);
    const bool isSound = t.handler == "soun";
    // Volume is 8.8 fixed point, 1.0 for sound and 0 otherwise; width and height are 16.16 and
    // zero for sound.
    const std::string tkhd =
        fullBox("tkhd", 0, t.tkhdFlags,
                be32(0) + be32(0) + be32(t.id) + be32(0) + be32(static_cast<uint32_t>(movieDur)) + std::string(8, '\0') +
                    be16(0) + be16(t.altGroup) + be16(isSound ? 0x0100 : 0) + be16(0) + matrix() +
                    be32(isSound ? 0 : 160u << 16) + be32(isSound ? 0 : 90u << 16));
    std::string out = tkhd;
    if (t.edits) {
        bool wide = false;
        // One version covers the whole list, so a single entry too big for 32 bits moves all
        // entries to the 64-bit layout.
        for (const auto& e : *t.edits) wide = wide || e.duration > 0xFFFFFFFFu || e.mediaTime > INT32_MAX;
        std::string p = be32(static_cast<uint32_t>(t.edits->size()));
        for (const auto& e : *t.edits) {
            p += wide ? be64(e.duration) + be64(static_cast<uint64_t>(e.mediaTime))
                      : be32(static_cast<uint32_t>(e.duration)) + be32(static_cast<uint32_t>(e.mediaTime));
            // The playback rate, 1.0 in 16.16.
            p += be32(0x00010000);
        }
        out += box("edts", fullBox("elst", wide ? 1 : 0, 0, p));
    }
    if (!t.chapRefs.empty()) {
        std::string p;
        for (uint32_t id : t.chapRefs) p += be32(id);
        out += box("tref", box("chap", p));
    }
    const std::string mdhd = fullBox("mdhd", 0, 0,
                                     be32(0) + be32(0) + be32(t.timescale) + be32(static_cast<uint32_t>(mediaDur)) +
                                         be16(packLanguage(t.language)) + be16(0));
    const std::string hdlr = fullBox("hdlr", 0, 0, be32(0) + type4(t.handler) + std::string(12, '\0') + "Handler" + '\0');
    // The media header box follows the handler; handlers other than sound and video, such as text,
    // get the empty "nmhd".
    std::string header = isSound ? fullBox("smhd", 0, 0, be32(0))
                         : t.handler == "vide" ? fullBox("vmhd", 0, 1, std::string(8, '\0'))
                                               : fullBox("nmhd", 0, 0, "");
    // Flag 1 on "url " says that the media data is in this same file, so no address follows.
    const std::string dinf = box("dinf", fullBox("dref", 0, 0, be32(1) + fullBox("url ", 0, 1, "")));
    out += box("mdia", mdhd + hdlr + box("minf", header + dinf + (t.omitStbl ? "" : box("stbl", stbl(t, offsets)))));
    return box("trak", out);
}

}  // namespace

std::string moovBox(const SynthFile& file, uint64_t mediaStart) {
    const auto plan = planChunks(file, mediaStart);
    uint64_t movieDur = 0;
    for (const auto& t : file.tracks) {
        // The movie lasts as long as its longest track, measured in the movie's timescale.
        movieDur = std::max(movieDur, mediaDuration(t) * file.movieTimescale / std::max<uint32_t>(t.timescale, 1));
    }
    // The last field is the next free track ID; count + 1 fits tracks numbered from 1 without
    // gaps.
    std::string payload = fullBox("mvhd", 0, 0,
                                  be32(0) + be32(0) + be32(file.movieTimescale) + be32(static_cast<uint32_t>(movieDur)) +
                                      be32(0x00010000) + be16(0x0100) + std::string(10, '\0') + matrix() +
                                      std::string(24, '\0') + be32(static_cast<uint32_t>(file.tracks.size() + 1)));
    for (size_t t = 0; t < file.tracks.size(); ++t) {
        std::vector<uint64_t> offsets(chunkSamplesOf(file.tracks[t]).size());
        for (const auto& c : plan) {
            // The plan is in file order, which may mix tracks, while the offset table needs this
            // track's chunks in their own order.
            if (c.track == t) offsets[c.chunk] = c.offset;
        }
        payload += trak(file, file.tracks[t], offsets);
    }
    if (!file.items.empty() || file.chpl) {
        std::string udta;
        if (file.chpl) udta += *file.chpl;
        if (!file.items.empty()) {
            const std::string meta = udtaMetaIlst(file.items);
            // Chapters and tags share one "udta". udtaMetaIlst() returns a complete "udta" box, so
            // its 8 header bytes are cut off to leave just the "meta" box.
            udta += meta.substr(8);
        }
        payload += box("udta", udta);
    }
    for (const auto& extra : file.moovExtra) payload += extra;
    return box("moov", payload);
}

std::string build(const SynthFile& file) {
    const std::string ftyp = box("ftyp", file.brand + be32(0x200) + file.brand + "mp41");
    // `freeAfterMoov` is the full size of the box with its header, so values below 8 give no box.
    const std::string freeBox = file.freeAfterMoov >= 8 ? box("free", std::string(file.freeAfterMoov - 8, '\0')) : "";
    const uint64_t mdatHeader = file.mdat64 ? 16 : 8;
    uint64_t mediaStart = ftyp.size() + mdatHeader;
    // With "moov" in front, the media start depends on the size of "moov", which itself holds the
    // offsets. A first build with start 0 measures it; the real one has the same length because
    // offsets have a fixed width.
    if (file.moovFirst) mediaStart += moovBox(file, 0).size() + freeBox.size();
    const std::string moov = moovBox(file, mediaStart);
    // Planned again with the same start that moovBox() used, so the samples land where its tables
    // say.
    const std::string media = mediaData(file, planChunks(file, mediaStart));
    const std::string mdat = file.mdat64 ? box64("mdat", media) : box("mdat", media);
    return file.moovFirst ? ftyp + moov + freeBox + mdat : ftyp + mdat + moov + freeBox;
}

void write(const std::filesystem::path& path, const SynthFile& file) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = build(file);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, which leaves the stream in a failed state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace corvel::test::mp4
