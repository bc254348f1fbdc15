/*
 * Builds a Track from one "trak" box, expanding its sample tables into lists the rest of the
 * program can index. parseTrack reads the headers first, then "stsz", whose sample count bounds
 * the durations, chunks and composition offsets read after it. Each table reader checks that its
 * declared entries lie within the loaded bytes before it reserves memory or uses the unchecked
 * load32 and load64. A table that fails its check throws MFError, so no half-read track is
 * returned. editTimes stands apart, since the summary also uses it to find where pictures end.
 */
#include "foundation/mp4_track.h"

#include <map>

#include "foundation/huge_pages.h"
#include "foundation/run_control.h"
#include "foundation/sha256.h"
#include "foundation/tkhd.h"

namespace corvel {
namespace {

// A legal table never lists more samples than "stsz" plus this slack.
constexpr uint64_t kCountSlack = 0x1000000;

bool isVersion1(ByteView b, const Box& box) {
    return u8(b, box.start) == 1;
}

// True when [from, from + length) lies within the whole byte list (not only within the box).
bool fits(ByteView b, int64_t from, int64_t length) {
    // `length` is subtracted instead of added to `from`, so a large position can't overflow the
    // sum.
    return from >= 0 && length >= 0 && from <= static_cast<int64_t>(b.size()) - length;
}

// Big-endian numbers at a place `fits` has already vouched for; the tables' loops read millions.
uint32_t load32(ByteView b, int64_t at) {
    const uint8_t* p = b.data() + at;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint64_t load64(ByteView b, int64_t at) { return (uint64_t{load32(b, at)} << 32) | load32(b, at + 4); }

Bytes slice(ByteView b, int64_t from, int64_t to) {
    // Both ends are clamped to the list, and a range that is empty or reversed gives no bytes.
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, static_cast<int64_t>(b.size()));
    if (from >= to) return {};
    return Bytes(b.begin() + from, b.begin() + to);
}

SampleSizes readSizes(ByteView b, const Box& stsz, uint64_t fileSize) {
    const uint32_t fixed = u32(b, stsz.start + 4);
    const uint32_t count = u32(b, stsz.start + 8);
    if (fixed != 0) {
        // Every sample of a fixed size must fit in the file: the count is otherwise unbounded.
        if (static_cast<unsigned __int128>(count) * fixed > fileSize) throw MFError("bad stsz");
        // A fixed size needs no table in the box, so only the size and the count are handed on.
        return SampleSizes::fixed(fixed, count);
    }
    const int64_t from = stsz.start + 12;
    // Checked ahead of the reserve, so a false count can't ask for more memory than the loaded
    // bytes could fill.
    if (!fits(b, from, 4 * static_cast<int64_t>(count))) throw MFError("bad stsz");
    std::vector<uint32_t> sizes;
    sizes.reserve(count);
    preferHugePages(sizes.data(), sizes.capacity() * sizeof(uint32_t));
    sizes.resize(count);
    for (uint32_t i = 0; i < count; ++i) sizes[i] = load32(b, from + 4 * static_cast<int64_t>(i));
    return SampleSizes::listed(std::move(sizes));
}

// A table of (count, value) runs after the version and flags; the counts together may not pass
// the track's samples by more than the slack, which also bounds what a damaged table can ask for.
template <typename T, typename ValueOf>
RunList<T> readRuns(ByteView b, const Box& box, uint64_t sampleCount, const char* error, ValueOf valueOf) {
    // Each entry is 8 bytes, a sample count and then a value. The entries (3, 1024) and (1, 512)
    // stand for four samples, the last of them 512.
    const uint32_t entries = u32(b, box.start + 4);
    const int64_t from = box.start + 8;
    if (!fits(b, from, 8 * static_cast<int64_t>(entries))) throw MFError(error);
    RunList<T> runs;
    runs.reserveRuns(entries);
    uint64_t total = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const int64_t at = from + 8 * static_cast<int64_t>(i);
        const uint32_t count = load32(b, at);
        total += count;
        // The total is 64 bits wide and is tested at each entry, before the run is added.
        if (total > sampleCount + kCountSlack) throw MFError(error);
        runs.append(valueOf(load32(b, at + 4)), count);
    }
    return runs;
}

RunList<uint32_t> readDurations(ByteView b, const Box& stts, uint64_t sampleCount) {
    // A negative delta plays no time.
    return readRuns<uint32_t>(b, stts, sampleCount, "bad stts",
                              [](uint32_t delta) { return (delta & 0x80000000u) ? 0u : delta; });
}

RunList<int64_t> readCompositionOffsets(ByteView b, const Box& ctts, uint64_t sampleCount) {
    // Version 0 offsets are unsigned, later ones signed: the raw value 0xFFFFFC00 reads as
    // 4294966272 in version 0 and as -1024 otherwise.
    const bool isSigned = u8(b, ctts.start) != 0;
    return readRuns<int64_t>(b, ctts, sampleCount, "bad ctts", [isSigned](uint32_t raw) {
        return isSigned ? static_cast<int64_t>(static_cast<int32_t>(raw)) : static_cast<int64_t>(raw);
    });
}

// The chunk offset table ("stco" or, 64-bit, "co64"), read in place.
class ChunkOffsets {
public:
    // Checks the whole table once, so that indexing needs no check of its own. It keeps a view,
    // not a copy: the bytes must outlive this object.
    ChunkOffsets(ByteView b, const Box& box, bool wide)
        : b_(b), from_(box.start + 8), width_(wide ? 8 : 4), count_(u32(b, box.start + 4)) {
        if (!fits(b, from_, width_ * static_cast<int64_t>(count_))) throw MFError("bad chunk offsets");
    }
    uint64_t size() const { return count_; }
    // `index` counts from 0 and must be below size(); nothing is checked here.
    uint64_t operator[](uint64_t index) const {
        const int64_t at = from_ + width_ * static_cast<int64_t>(index);
        return width_ == 8 ? load64(b_, at) : load32(b_, at);
    }

private:
    ByteView b_;
    int64_t from_;
    int64_t width_;
    uint32_t count_;
};

// Expands the runs of "stsc" into one Chunk per chunk, with `f` counting samples so far. With 5
// chunks and the entries (1, 10) and (4, 6), chunks 1 to 3 hold 10 samples and chunks 4 and 5 hold
// 6, so their first samples are 0, 10, 20, 30 and 36.
std::vector<Chunk> readChunks(ByteView b, const Box& stsc, const ChunkOffsets& offsets, uint64_t sampleCount) {
    const uint32_t entries = u32(b, stsc.start + 4);
    const int64_t from = stsc.start + 8;
    if (!fits(b, from, 12 * static_cast<int64_t>(entries))) throw MFError("bad stsc");
    const uint64_t chunkCount = offsets.size();
    std::vector<Chunk> chunks;
    // The chunk count has passed the ChunkOffsets check, so the loaded bytes bound this reserve.
    chunks.reserve(chunkCount);
    preferHugePages(chunks.data(), chunks.capacity() * sizeof(Chunk));
    uint64_t f = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const int64_t at = from + 12 * static_cast<int64_t>(i);
        // stsc entries are 1-based chunk numbers; each runs up to the next entry's first chunk.
        const uint64_t firstChunk = load32(b, at);
        const uint32_t perChunk = load32(b, at + 4);
        const uint32_t description = load32(b, at + 8);
        // at + 12 is the first chunk of the following entry. The last entry has none and runs
        // through the final chunk, hence the end of chunkCount + 1.
        const uint64_t next = i + 1 < entries ? load32(b, at + 12) : chunkCount + 1;
        // Clamping to 1 and chunkCount + 1 keeps k - 1 a valid index into the offsets, whatever
        // chunk numbers the table names.
        const uint64_t lo = std::max<uint64_t>(firstChunk, 1);
        const uint64_t hi = std::min<uint64_t>(next, chunkCount + 1);
        // Runs that overlap name chunks again; a legal table names each chunk once, and without
        // this bound a small table could ask for billions of entries.
        if (hi > lo && chunks.size() + (hi - lo) > chunkCount) throw MFError("bad stsc");
        for (uint64_t k = lo; k < hi; ++k) {
            chunks.push_back({offsets[k - 1], static_cast<int64_t>(f), perChunk, description});
            f += perChunk;
        }
    }
    // Chunks may cover fewer samples than "stsz" lists, but not more.
    if (f > sampleCount) throw MFError("sample table inconsistent");
    return chunks;
}

}  // namespace

// Each letter is five bits counted from 0x60, and the top bit is ignored: 0x15C7 splits into 5, 14
// and 7, giving "eng".
std::string unpackLanguage(uint16_t packed) {
    std::string out(3, '\0');
    out[0] = static_cast<char>(0x60 + ((packed >> 10) & 0x1F));
    out[1] = static_cast<char>(0x60 + ((packed >> 5) & 0x1F));
    out[2] = static_cast<char>(0x60 + (packed & 0x1F));
    return out;
}

// Segment lengths count in the movie timescale, media times in the track's own. At scales 1000 and
// 48000, an empty edit of 500 followed by an edit of 10000 from media time 4800 gives an offset of
// 0.5 - 0.1 = 0.4 s and a length of 10.5 s.
EditTimes editTimes(ByteView moov, const Box& trak, int64_t movieScale, int64_t mediaScale) {
    const auto elst = find(moov, trak, {"edts", "elst"});
    if (!elst) return {};
    const bool wide = isVersion1(moov, *elst);
    const int64_t entrySize = wide ? 20 : 12;
    const uint32_t entries = u32(moov, elst->start + 4);
    const double movie = static_cast<double>(std::max<int64_t>(movieScale, 1));
    const double media = static_cast<double>(std::max<int64_t>(mediaScale, 1));
    double total = 0;
    double empties = 0;
    std::optional<double> offset;
    for (uint32_t i = 0; i < entries; ++i) {
        const int64_t at = elst->start + 8 + entrySize * static_cast<int64_t>(i);
        // The declared entry count isn't checked beforehand; the first entry that doesn't fit in
        // the box ends the loop.
        if (at + entrySize > elst->end) break;
        const uint64_t segment = wide ? u64(moov, at) : u32(moov, at);
        // The 32-bit form has to be sign-extended, or the -1 that marks an empty edit would read
        // as a huge positive time.
        const int64_t mediaTime = wide ? static_cast<int64_t>(u64(moov, at + 8))
                                       : static_cast<int64_t>(static_cast<int32_t>(u32(moov, at + 4)));
        const double seconds = static_cast<double>(segment) / movie;
        total += seconds;
        if (mediaTime < 0) {
            // Only empty edits ahead of the first real one delay the media; later ones add to the
            // length alone.
            if (!offset) empties += seconds;
        } else if (!offset) {
            offset = empties - static_cast<double>(mediaTime) / media;
        }
    }
    // A list made up of empty edits has no media start, so their sum is the offset.
    return {offset.value_or(empties), total};
}

std::optional<Track> parseTrack(ByteView moov, const Box& trak, bool detail, int64_t movieScale, uint64_t fileSize) {
    const auto hdlr = find(moov, trak, {"mdia", "hdlr"});
    if (!hdlr) return std::nullopt;
    Track t;
    t.handler = fourCC(moov, hdlr->start + 8);
    if (!detail && t.handler != "soun") return std::nullopt;

    const auto mdhd = find(moov, trak, {"mdia", "mdhd"});
    if (!mdhd) return std::nullopt;
    const int64_t m = mdhd->start;
    uint32_t scale = 0;
    // With 8-byte dates and duration, the version 1 language field lies at 4 + 8 + 8 + 4 + 8 = 32;
    // in version 0 it lies at 20.
    if (isVersion1(moov, *mdhd)) {
        t.mdhdCreated = u64(moov, m + 4);
        t.mdhdModified = u64(moov, m + 12);
        scale = u32(moov, m + 20);
        t.langRaw = u16(moov, m + 32);
        t.mdhdPredefined = u16(moov, m + 34);
    } else {
        t.mdhdCreated = u32(moov, m + 4);
        t.mdhdModified = u32(moov, m + 8);
        scale = u32(moov, m + 12);
        t.langRaw = u16(moov, m + 20);
        t.mdhdPredefined = u16(moov, m + 22);
    }
    // Set before editTimes is called, which needs this scale to turn media times into seconds.
    t.timescale = std::max<int64_t>(scale, 1);
    t.presOffset = editTimes(moov, trak, movieScale, t.timescale).offset;
    t.language = unpackLanguage(static_cast<uint16_t>(t.langRaw));

    if (const auto box = find(moov, trak, {"tkhd"})) {
        const Tkhd tkhd(moov, *box);
        t.tkhdFlags = tkhd.flags();
        t.tkhdCreated = tkhd.created();
        t.tkhdModified = tkhd.modified();
        t.id = tkhd.id();
        t.altGroup = tkhd.alternateGroup();
        t.tkhdRest = slice(moov, tkhd.restAt(), box->end);
    }

    const auto stbl = find(moov, trak, {"mdia", "minf", "stbl"});
    if (!stbl) throw MFError("track without sample table");
    std::map<std::string, Box> tables;
    // When a type occurs twice, the later box replaces the earlier one here, whereas find takes
    // the first.
    for (Box& child : children(moov, stbl->start, stbl->end)) tables[child.type] = child;
    auto table = [&](const char* type) -> const Box* {
        auto it = tables.find(type);
        return it == tables.end() ? nullptr : &it->second;
    };
    // "co64" wins when both offset tables are present. The pointer chosen here also tells
    // ChunkOffsets below which entry width to read.
    const Box* offsetsBox = table("co64") ? table("co64") : table("stco");
    if (!table("stsz") || !table("stts") || !table("stsc") || !offsetsBox) throw MFError("incomplete sample table");

    // Must come before the other tables: its count is the limit they are checked against.
    t.sizes = readSizes(moov, *table("stsz"), fileSize);
    const uint64_t sampleCount = t.sizes.size();
    t.durations = readDurations(moov, *table("stts"), sampleCount);
    t.chunks =
        readChunks(moov, *table("stsc"), ChunkOffsets(moov, *offsetsBox, offsetsBox == table("co64")), sampleCount);

    // The tables above are read for sound tracks even without `detail`; the codec, digests, sync
    // samples and chapter references below stay empty then.
    if (!detail) return t;
    if (const Box* stsd = table("stsd")) {
        t.codec = fourCC(moov, stsd->start + 12);
        t.stsd = slice(moov, stsd->start, stsd->end);
        t.stsdDigest = sha256Hex(t.stsd);
    }
    if (const Box* ctts = table("ctts")) t.ctts = readCompositionOffsets(moov, *ctts, sampleCount);
    if (const Box* stss = table("stss")) {
        const uint32_t entries = u32(moov, stss->start + 4);
        // Checked before the resize and before load32, which does no range check.
        if (!fits(moov, stss->start + 8, 4 * static_cast<int64_t>(entries))) throw MFError("bad stss");
        t.sync.resize(entries);
        for (uint32_t i = 0; i < entries; ++i) t.sync[i] = load32(moov, stss->start + 8 + 4 * static_cast<int64_t>(i));
    }
    if (const auto elst = find(moov, trak, {"edts", "elst"})) {
        t.elstDigest = sha256Hex(slice(moov, elst->start, elst->end));
    }
    if (const auto chap = find(moov, trak, {"tref", "chap"})) {
        // "chap" is a bare list of 32-bit track IDs with no version or count, so the box's end
        // sets how many there are. One to three leftover bytes are ignored.
        for (int64_t at = chap->start; at + 4 <= chap->end; at += 4) t.chapRefs.push_back(u32(moov, at));
    }
    return t;
}

}  // namespace corvel
