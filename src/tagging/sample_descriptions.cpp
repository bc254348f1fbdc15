/*
 * Compares the sample descriptions of an original file with those of its rebuilt copy and lists
 * the differences that matter as sentences; an empty list means none were found.
 * compareSampleDescriptions pairs the entries by position and their inner boxes by type, then
 * hands codec settings that differ in bytes to a comparison for their format. Those accept a few
 * harmless changes: descriptor lengths written another way, a chroma and bit-depth extension added
 * to avcC that agrees with the SPS, and reserved bits of hvcC set to ones. The same esds parser
 * also serves mp4aChannels, which finds the channel count of a sound entry.
 */
#include "tagging/sample_descriptions.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace corvel {
namespace {

// One sample entry, copied whole with its box header. headerStart is where the payload begins
// within bytes, and headerLen is the length of the fixed fields between there and the first inner
// box. A headerLen of 0 marks a type whose layout isn't known here, so its inner boxes can't be
// located.
struct Entry {
    std::string type;
    Bytes bytes;
    int64_t headerStart = 0;
    int64_t headerLen = 0;
};

std::string hex(ByteView bytes) {
    std::string out;
    for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Clamps both ends to the view, so a range that runs past the data gives a shorter or empty view.
// Callers that need the full length have to check it themselves.
ByteView part(ByteView b, int64_t from, int64_t to) {
    from = std::clamp<int64_t>(from, 0, static_cast<int64_t>(b.size()));
    to = std::clamp<int64_t>(to, from, static_cast<int64_t>(b.size()));
    return b.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// The four-iterator form of std::equal also compares lengths, so a view never equals a longer one
// that begins with it.
bool same(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

std::vector<Entry> entries(ByteView stsd) {
    std::vector<Entry> out;
    // The first 8 bytes of the stsd payload are version, flags and the entry count; the boxes
    // follow them.
    for (const Box& c : children(stsd, 8, static_cast<int64_t>(stsd.size()))) {
        Entry e;
        e.type = c.type;
        const ByteView bytes = part(stsd, c.boxStart, c.end);
        e.bytes.assign(bytes.begin(), bytes.end());
        e.headerStart = c.start - c.boxStart;
        if (e.type == "avc1" || e.type == "avc3" || e.type == "hvc1" || e.type == "hev1") {
            // The 8 bytes common to sample entries and the 70 of a video entry.
            e.headerLen = 78;
        } else if (e.type == "mp4a") {
            // The version of a sound entry follows 6 reserved bytes and the 2-byte data reference
            // index. It decides where the inner boxes begin: 28 bytes into the payload, 44 for
            // version 1 or 64 for version 2.
            const int64_t at = e.headerStart + 8;
            const int version = at + 2 <= static_cast<int64_t>(e.bytes.size()) ? u16(e.bytes, at) : 0;
            e.headerLen = version == 1 ? 44 : version == 2 ? 64 : 28;
        }
        out.push_back(std::move(e));
    }
    return out;
}

struct Descriptor {
    int tag = 0;
    int64_t start = 0;
    int64_t end = 0;
};

// Reads a descriptor's tag and length at `at` and leaves `at` on the first payload byte, not after
// the payload: the caller moves on by setting it to `end`. The length takes up to four bytes of 7
// bits each, a set top bit meaning that another follows, so 80 80 80 22 and a single 22 both mean
// 34. None when the header is cut short or the payload would run past the view.
std::optional<Descriptor> descriptor(ByteView b, int64_t& at) {
    const auto n = static_cast<int64_t>(b.size());
    if (at >= n) return std::nullopt;
    if (at + 1 >= n) {
        at = n;
        return std::nullopt;
    }
    Descriptor d;
    d.tag = b[static_cast<size_t>(at)];
    int64_t p = at + 1;
    int64_t size = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= n) {
            at = n;
            return std::nullopt;
        }
        const uint8_t byte = b[static_cast<size_t>(p++)];
        size = (size << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) break;
    }
    at = p;
    d.start = p;
    d.end = p + size;
    if (d.end > n) return std::nullopt;
    return d;
}

// The part of an avcC that all profiles share: `end` is the offset just after the last PPS, where
// an extension would begin, and `sps` is the first SPS without its length.
struct AvcCore {
    int64_t end = 0;
    Bytes sps;
};

// Walks the length-prefixed parameter sets to find where they stop. With one SPS of 25 bytes and
// one PPS of 4, the PPS count is at 8 + 25 = 33 and `end` is 34 + 2 + 4 = 40. None when the lists
// run past the data.
std::optional<AvcCore> core(ByteView a) {
    const auto n = static_cast<int64_t>(a.size());
    if (n < 7) return std::nullopt;
    AvcCore r;
    const int numSps = a[5] & 31;
    int64_t p = 6;
    if (numSps > 0) {
        // With 7 bytes there is no room for a 2-byte length at offset 6; taking 0 puts p at 8,
        // past the end, and the check below then gives none.
        const int64_t l0 = n == 7 ? 0 : u16(a, 6);
        const ByteView sps = part(a, 8, 8 + l0);
        r.sps.assign(sps.begin(), sps.end());
        p = 8 + l0;
        for (int i = 1; i < numSps; ++i) p += 2 + u16(a, p);
    }
    if (p >= n) return std::nullopt;
    const int numPps = a[static_cast<size_t>(p)];
    ++p;
    for (int i = 0; i < numPps; ++i) p += 2 + u16(a, p);
    if (p > n) return std::nullopt;
    r.end = p;
    return r;
}

// luma and chromaDepth are stored as the bit depth minus 8, as both the SPS and the avcC extension
// write them.
struct Chroma {
    uint64_t chroma = 0;
    uint64_t luma = 0;
    uint64_t chromaDepth = 0;
};

// Reads bits from the most significant down. Past the end every bit is 0, so reading a truncated
// SPS needs no checks in between.
class BitReader {
public:
    explicit BitReader(std::vector<uint8_t> bytes, size_t bit) : bytes_(std::move(bytes)), bit_(bit) {}
    uint64_t bit() {
        const size_t byte = bit_ / 8;
        const uint64_t v = byte < bytes_.size() ? (bytes_[byte] >> (7 - bit_ % 8)) & 1 : 0;
        ++bit_;
        return v;
    }
    // An unsigned Exp-Golomb number: 00101 has two leading zeros, then the 1 that ends them, then
    // 01, giving 3 + 1 = 4. The limit of 32 zeros ends the loop when the data has run out. A
    // number read wholly past the end comes out as 4294967295, which no 2- or 3-bit extension
    // field can equal.
    uint64_t ue() {
        int zeros = 0;
        while (zeros < 32 && bit() == 0) ++zeros;
        uint64_t value = 0;
        for (int i = 0; i < zeros; ++i) value = (value << 1) | bit();
        return (uint64_t{1} << zeros) - 1 + value;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t bit_;
};

std::optional<Chroma> spsChroma(ByteView sps) {
    if (sps.size() < 5) return std::nullopt;
    std::vector<uint8_t> rbsp;
    int zeros = 0;
    // Starts after the NAL header byte and drops the 3 that escapes two zero bytes, so 00 00 03 01
    // becomes 00 00 01. Left in, the escape bytes would shift every later field.
    for (size_t i = 1; i < sps.size(); ++i) {
        if (zeros >= 2 && sps[i] == 3) {
            if (i + 1 == sps.size()) break;
            zeros = 0;
            continue;
        }
        zeros = sps[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(sps[i]);
    }
    if (rbsp.empty()) return std::nullopt;
    const int profile = rbsp[0];
    // Skips profile, constraint flags and level, 8 bits each; the first number read is the SPS's
    // id, which isn't needed.
    BitReader r(rbsp, 24);
    r.ue();
    static const int kHigh[] = {44, 83, 86, 100, 110, 118, 122, 128, 134, 135, 138, 139, 244};
    // Only these profiles write chroma format and bit depths in the SPS. For others the next bits
    // mean something else, so the answer is none.
    if (std::find(std::begin(kHigh), std::end(kHigh), profile) == std::end(kHigh)) return std::nullopt;
    Chroma c;
    c.chroma = r.ue();
    // Chroma format 3 (4:4:4) is followed by a separate-planes flag, which has to be consumed
    // before the depths.
    if (c.chroma == 3) r.bit();
    c.luma = r.ue();
    c.chromaDepth = r.ue();
    return c;
}

// Compares the decoded values, so the same settings with lengths written in one byte or in four
// count as equal.
std::vector<std::string> compareESDS(ByteView a, ByteView b) {
    const auto x = parseESDS(a);
    const auto y = parseESDS(b);
    if (!x || !y) return {"esds could not be decoded"};
    if (*x == *y) return {};
    return {"esds differs: original {" + x->description() + "} vs rebuilt {" + y->description() + "}"};
}

// Here `a` is the original and `b` the rebuilt one, and the order matters: the extension may be
// gained but not lost or altered.
std::vector<std::string> compareAVCC(ByteView a, ByteView b) {
    const auto ra = core(a);
    const auto rb = core(b);
    if (!ra || !rb) return {"avcC could not be decoded"};
    if (!same(part(a, 0, ra->end), part(b, 0, rb->end))) {
        return {"avcC differs in its header, SPS or PPS (not just the extension)"};
    }
    // The caller skips identical boxes and the shared part has just been found equal, so the
    // difference must lie in the bytes after it.
    if (static_cast<int64_t>(a.size()) > ra->end)
        return {"avcC differs: the original already has extension bytes that changed"};
    const ByteView x = part(b, rb->end, static_cast<int64_t>(b.size()));
    if (x.size() != 4) {
        return {fmt::format("avcC: rebuilt file has {} extra bytes, expected the 4-byte chroma/bit-depth extension",
                            x.size())};
    }
    const int profile = a.size() >= 2 ? a[1] : 0;
    if (profile != 100 && profile != 110 && profile != 122 && profile != 144) {
        return {fmt::format("avcC: extension added to profile {}, which does not carry one", profile)};
    }
    // The reserved bits above each value must be ones and the last byte, a count of SPS
    // extensions, zero. FD F8 F8 00 passes and reads as chroma format 1 with depths 8/8.
    if (!(x[0] >= 0xFC && x[1] >= 0xF8 && x[2] >= 0xF8 && x[3] == 0)) {
        return {"avcC: extension bytes are malformed (" + hex(x) + ")"};
    }
    const auto p = spsChroma(ra->sps);
    if (!p) return {"avcC: could not read the SPS to check the extension"};
    if ((x[0] & 3u) == p->chroma && (x[1] & 7u) == p->luma && (x[2] & 7u) == p->chromaDepth) return {};
    return {fmt::format("avcC: extension (chroma {}, depth {}/{}) disagrees with the SPS (chroma {}, depth {}/{})",
                        x[0] & 3, (x[1] & 7) + 8, (x[2] & 7) + 8, p->chroma, p->luma + 8, p->chromaDepth + 8)};
}

std::vector<std::string> compareHVCC(ByteView a, ByteView b) {
    if (a.size() < 23 || a.size() != b.size()) return {"hvcC differs in length or is too short to compare"};
    Bytes x(a.begin(), a.end());
    Bytes y(b.begin(), b.end());
    // Offsets of bytes that mix a value with reserved bits; each mask keeps the value's bits. The
    // length check above keeps these offsets in range.
    const std::pair<size_t, uint8_t> fields[] = {{13, 0x0F}, {15, 0x03}, {16, 0x03}, {17, 0x07}, {18, 0x07}};
    for (auto [at, mask] : fields) {
        const uint8_t reserved = static_cast<uint8_t>(~mask);
        const uint8_t rb = y[at] & reserved;
        // The rebuilt file may keep the original's reserved bits or set them all to ones. At byte
        // 16, 01 may become FD, but 05 is refused. Both sides are then masked, so that the final
        // comparison sees values alone.
        if (rb != reserved && rb != (x[at] & reserved)) {
            return {fmt::format("hvcC: reserved bits at byte {} are neither the original's nor all ones", at)};
        }
        x[at] &= mask;
        y[at] &= mask;
    }
    if (x == y) return {};
    return {"hvcC differs in its profile, level, flags or parameter sets (not just the reserved bits)"};
}

}  // namespace

// Splits the first two bytes into 5 bits of object type, 4 of rate index and 4 of channel
// configuration: 12 10 gives type 2, index 4 (44100) and 2 channels. A rate index above 12 gives a
// rate of 0.
std::optional<ESDS::AudioConfig> ESDS::audioConfig() const {
    if (decoderSpecific.size() < 2) return std::nullopt;
    static const int64_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
    const uint8_t b0 = decoderSpecific[0];
    const uint8_t b1 = decoderSpecific[1];
    const int index = ((b0 & 7) << 1) | (b1 >> 7);
    return AudioConfig{b0 >> 3, index <= 12 ? kRates[index] : 0, (b1 >> 3) & 15};
}

std::string ESDS::description() const {
    std::string out = fmt::format("esID={} objectType=0x{:x} streamType=0x{:x} buffer={} max={} avg={}", esID,
                                  objectType, streamType, bufferSize, maxBitrate, avgBitrate);
    if (const auto c = audioConfig())
        out += fmt::format(" AAC profile(AOT)={} rate={} channels={}", c->aot, c->rate, c->channels);
    return out + " DSI=" + hex(decoderSpecific) + " SL=" + hex(slConfig);
}

// Follows the escapes that lengthen the leading fields, so the channel configuration is found
// wherever it lands. Running out of bytes sets short_, which is checked once after the last read.
// None also when the configuration doesn't settle a count.
std::optional<int64_t> aacConfigChannels(ByteView config) {
    uint64_t at = 0;  // in bits
    bool short_ = false;
    auto bits = [&](int count) {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i, ++at) {
            if (at / 8 >= config.size()) {
                short_ = true;
                return uint64_t{0};
            }
            value = (value << 1) | ((config[at / 8] >> (7 - at % 8)) & 1u);
        }
        return value;
    };
    uint64_t objectType = bits(5);
    if (objectType == 31) objectType = 32 + bits(6);
    if (bits(4) == 15) bits(24);  // a rate given in full
    const uint64_t configuration = bits(4);
    if (short_) return std::nullopt;
    // ISO/IEC 14496-3 channel configurations; 0 leaves the layout to a program config element.
    static constexpr int64_t kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};
    const int64_t channels = kChannels[configuration];
    if (channels == 0) return std::nullopt;
    // Parametric stereo makes two channels of the one it stores.
    if (objectType == 29 && channels == 1) return 2;
    return channels;
}

// `entry` is the offset of the entry's box header, hence the 8 bytes added to each payload offset:
// version at 16, boxes from 36. A size field of 0 or 1 gives none, because `boxes` then lies past
// `end`.
std::optional<int64_t> mp4aChannels(ByteView bytes, int64_t entry) {
    const int64_t end = std::min<int64_t>(entry + u32(bytes, entry), static_cast<int64_t>(bytes.size()));
    // The fields of a sound sample entry: 28 bytes, 16 more in version 1 and 36 more in version 2.
    const uint16_t version = u16(bytes, entry + 16);
    const int64_t boxes = entry + 36 + (version == 1 ? 16 : version == 2 ? 36 : 0);
    if (boxes >= end) return std::nullopt;
    auto esds = find(bytes, boxes, end, {"esds"});
    // QuickTime files can keep the esds inside a wave box instead of directly in the entry.
    if (!esds) esds = find(bytes, boxes, end, {"wave", "esds"});
    if (!esds) return std::nullopt;
    const auto parsed =
        parseESDS(bytes.subspan(static_cast<size_t>(esds->start), static_cast<size_t>(esds->payloadSize())));
    if (!parsed) return std::nullopt;
    return aacConfigChannels(parsed->decoderSpecific);
}

// None only when the outer descriptor can't be read or isn't tag 3. A broken descriptor further in
// just ends its loop, and the fields not reached keep their initial values.
std::optional<ESDS> parseESDS(ByteView p) {
    int64_t at = 4;
    const auto es = descriptor(p, at);
    if (!es || es->tag != 3) return std::nullopt;
    ESDS r;
    const int64_t s = es->start;
    const int64_t e = es->end;
    r.esID = s + 2 <= static_cast<int64_t>(p.size()) ? u16(p, s) : 0;
    const uint8_t flags = u8(p, s + 2);
    int64_t q = s + 3;
    // The flags announce optional fields before the inner descriptors: a 2-byte stream id, a URL
    // with a 1-byte length, and a 2-byte clock reference id. Each must be stepped over for q to
    // land on a tag.
    if (flags & 0x80) q += 2;
    if (flags & 0x40) q += 1 + u8(p, q);
    if (flags & 0x20) q += 2;
    while (q < e) {
        const auto d = descriptor(p, q);
        if (!d) break;
        q = d->end;
        const ByteView payload = part(p, d->start, d->end);
        if (d->tag == 4) {
            // Big-endian number at an offset in the decoder configuration, 0 when it doesn't fit
            // in the payload.
            auto field = [&](int64_t off, int bytes) -> int64_t {
                if (off + bytes > static_cast<int64_t>(payload.size())) return 0;
                int64_t v = 0;
                for (int i = 0; i < bytes; ++i) v = (v << 8) | payload[static_cast<size_t>(off + i)];
                return v;
            };
            r.objectType = field(0, 1);
            // The whole byte, not just the type: audio usually shows as 0x15, with type 5 in the
            // top six bits.
            r.streamType = field(1, 1);
            r.bufferSize = (field(2, 1) << 16) | field(3, 2);
            r.maxBitrate = field(5, 4);
            r.avgBitrate = field(9, 4);
            // The fixed fields take 1 + 1 + 3 + 4 + 4 = 13 bytes; the decoder's own configuration,
            // tag 5, is looked for after them.
            int64_t sub = 13;
            while (sub < static_cast<int64_t>(payload.size())) {
                const auto inner = descriptor(payload, sub);
                if (!inner) break;
                sub = inner->end;
                if (inner->tag == 5) {
                    const ByteView dsi = part(payload, inner->start, inner->end);
                    r.decoderSpecific.assign(dsi.begin(), dsi.end());
                }
            }
        } else if (d->tag == 6) {
            r.slConfig.assign(payload.begin(), payload.end());
        }
    }
    return r;
}

// `a` is the original's stsd payload and `b` the rebuilt file's; swapping them changes the result,
// since the accepted changes go one way.
std::vector<std::string> compareSampleDescriptions(ByteView a, ByteView b) {
    if (same(a, b)) return {};
    const auto ea = entries(a);
    const auto eb = entries(b);
    // Entries are matched by index, so with different counts no pairing would mean anything.
    if (ea.size() != eb.size())
        return {fmt::format("sample description count differs ({} vs {})", ea.size(), eb.size())};
    std::vector<std::string> problems;
    for (size_t i = 0; i < ea.size(); ++i) {
        const Entry& A = ea[i];
        const Entry& B = eb[i];
        if (A.bytes == B.bytes) continue;
        if (A.type != B.type) {
            problems.push_back("sample entry type differs (" + A.type + " vs " + B.type + ")");
            continue;
        }
        if (A.headerLen == 0) {
            problems.push_back(A.type + " sample entry differs");
            continue;
        }
        // The entry's own size field is left out, because an accepted avcC extension makes the
        // entry 4 bytes longer. The two length checks are needed since part() clamps: two entries
        // cut short alike would otherwise compare equal.
        if (!same(part(A.bytes, A.headerStart, A.headerStart + A.headerLen),
                  part(B.bytes, B.headerStart, B.headerStart + B.headerLen)) ||
            A.headerStart + A.headerLen > static_cast<int64_t>(A.bytes.size()) ||
            B.headerStart + B.headerLen > static_cast<int64_t>(B.bytes.size())) {
            problems.push_back(A.type + " sample entry header fields differ");
            continue;
        }
        const auto ca = children(A.bytes, A.headerStart + A.headerLen, static_cast<int64_t>(A.bytes.size()));
        const auto cb = children(B.bytes, B.headerStart + B.headerLen, static_cast<int64_t>(B.bytes.size()));
        std::vector<bool> used(cb.size(), false);
        // Each box pairs with the first rebuilt box of its type not yet paired: a list per type and a
        // place in it keep that linear in the number of boxes.
        std::unordered_map<std::string, std::pair<std::vector<size_t>, size_t>> ofType;
        for (size_t k = 0; k < cb.size(); ++k) ofType[cb[k].type].first.push_back(k);
        for (const Box& c : ca) {
            size_t k = cb.size();
            if (const auto it = ofType.find(c.type); it != ofType.end()) {
                auto& [places, next] = it->second;
                // next stays in the map between boxes, so a second box of a type takes the second
                // place. The order among different types isn't compared.
                if (next < places.size()) k = places[next++];
            }
            if (k == cb.size()) {
                problems.push_back(A.type + ": box '" + c.type + "' missing in rebuilt file");
                continue;
            }
            used[k] = true;
            const Box& d = cb[k];
            // Identical boxes pass here without being decoded, even ones the format comparisons
            // couldn't read.
            if (same(part(A.bytes, c.boxStart, c.end), part(B.bytes, d.boxStart, d.end))) continue;
            const ByteView pa = part(A.bytes, c.start, c.end);
            const ByteView pb = part(B.bytes, d.start, d.end);
            std::vector<std::string> found;
            if (c.type == "esds") {
                found = compareESDS(pa, pb);
            } else if (c.type == "avcC") {
                found = compareAVCC(pa, pb);
            } else if (c.type == "hvcC") {
                found = compareHVCC(pa, pb);
            } else {
                found = {A.type + ": box '" + c.type + "' differs"};
            }
            problems.insert(problems.end(), found.begin(), found.end());
        }
        // What no original box claimed was added by the rebuild. The message shows at most the
        // first 28 bytes, box header included.
        for (size_t k = 0; k < cb.size(); ++k) {
            if (used[k]) continue;
            const Box& x = cb[k];
            problems.push_back(fmt::format("{}: extra box '{}' in rebuilt file ({} bytes: {})", A.type, x.type,
                                           x.end - x.boxStart,
                                           hex(part(B.bytes, x.boxStart, std::min(x.end, x.boxStart + 28)))));
        }
    }
    return problems;
}

}  // namespace corvel
