/*
 * Builds EBML elements from the inside out as plain byte strings: a child's bytes become the data
 * of its parent, so a parent's size is known when its header is written. The element builders end
 * in rawSized(), mostly by way of el(), which picks the width of the size field. Block builders
 * first run their frames through laced() and blockData(), then wrap the result as an element. The
 * functions share no state beyond the constant unknownSize, so they can be called in any order.
 */
#include "ebml_builder.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <stdexcept>

namespace corvel::test::ebml {

// The leading 0x01 is the length marker of an 8-byte integer; the 56 value bits after it are all
// ones, the pattern EBML reserves for "size unknown".
const Bytes unknownSize{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes idBytes(uint32_t elementID) {
    Bytes out;
    // Leading zero bytes are skipped, but once a byte is out the later ones are kept even if zero.
    // 0x4282 gives 42 82, and 0xEC gives the single byte EC.
    for (int shift = 24; shift >= 0; shift -= 8)
        if (elementID >> shift || !out.empty()) out.push_back(static_cast<uint8_t>(elementID >> shift));
    return out;
}

// Bits above `length` bytes are dropped: be(0x1234, 1) gives 34.
Bytes be(uint64_t value, int length) {
    Bytes out;
    for (int i = length - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

Bytes vint(uint64_t value, int length) {
    if (length < 1 || length > 8) throw std::invalid_argument("an EBML integer has 1 to 8 bytes");
    Bytes out = be(value, length);
    // The marker bit's position tells the length: 0x80 for one byte, 0x40 for two, down to 0x01
    // for eight. vint(500, 2) turns 01 F4 into 41 F4. The value must fit in 7 * length bits, or it
    // runs into the marker.
    out[0] = static_cast<uint8_t>(out[0] | (0x80 >> (length - 1)));
    return out;
}

Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }
// The bit pattern is stored, not a converted number: 1.0f becomes 3F 80 00 00.
Bytes f32(float value) { return be(std::bit_cast<uint32_t>(value), 4); }
Bytes f64(double value) { return be(std::bit_cast<uint64_t>(value), 8); }

Bytes uintData(uint64_t value) {
    // Testing the length first keeps the shift below 64 bits, where it would be undefined. 255
    // takes one byte, 256 takes two (01 00).
    int length = 1;
    while (length < 8 && value >> (8 * length)) ++length;
    return be(value, length);
}

Bytes rawSized(uint32_t elementID, const Bytes& sizeField, const Bytes& data) {
    return cat({idBytes(elementID), sizeField, data});
}

Bytes el(uint32_t elementID, const Bytes& data) {
    // 127 in one byte would be FF, which means "unknown size", so the short form ends at 126 (FE).
    // 127 bytes of data get the size 01 00 00 00 00 00 00 7F.
    return rawSized(elementID, data.size() < 127 ? vint(data.size(), 1) : vint(data.size(), 8), data);
}

Bytes unknown(uint32_t elementID, const Bytes& data) { return rawSized(elementID, unknownSize, data); }
Bytes uintEl(uint32_t elementID, uint64_t value) { return el(elementID, uintData(value)); }
Bytes textEl(uint32_t elementID, const std::string& value) { return el(elementID, text(value)); }

Bytes header() { return el(id::ebmlHeader, textEl(id::docType, "matroska")); }
Bytes file(const Bytes& segmentData) { return cat({header(), el(id::segment, segmentData)}); }

void write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers both
    // opening and writing.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {

// The fewest bytes of an EBML integer for `value`; all value bits set is reserved, so it needs one more.
int vintLength(uint64_t value) {
    // The largest value for n bytes is 2^(7n) - 2: 126 fits in one byte, 127 takes two.
    int length = 1;
    while (length < 8 && value > (uint64_t{1} << (7 * length)) - 2) ++length;
    return length;
}

// A signed lace-size difference in the fewest bytes: the value plus the middle of the range.
Bytes signedVint(int64_t difference) {
    for (int length = 1; length <= 8; ++length) {
        // The bias maps the signed range onto unsigned values. One byte has bias 63 and holds -63
        // to 63, so 0 is stored as BF. -64 moves on to two bytes with bias 8191: raw 8127, stored
        // as 5F BF.
        const int64_t bias = (int64_t{1} << (7 * length - 1)) - 1;
        const int64_t raw = difference + bias;
        if (raw >= 0 && raw <= (int64_t{1} << (7 * length)) - 2) return vint(static_cast<uint64_t>(raw), length);
    }
    throw std::invalid_argument("lace size difference too large");
}

}  // namespace

Bytes laced(Lacing lacing, const std::vector<Bytes>& frames) {
    Bytes out;
    // Without lacing there is no header, so the frames are simply joined, and an empty list gives
    // no bytes.
    if (lacing == Lacing::none) {
        for (const Bytes& frame : frames) out.insert(out.end(), frame.begin(), frame.end());
        return out;
    }
    if (frames.empty() || frames.size() > 256) throw std::invalid_argument("a lace holds 1 to 256 frames");
    // The count is stored minus one, which lets 256 frames fit in a byte as FF.
    out.push_back(static_cast<uint8_t>(frames.size() - 1));
    // The last frame's size is left out because a reader gets it from what remains of the block.
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        const auto size = static_cast<int64_t>(frames[i].size());
        if (lacing == Lacing::xiph) {
            // The byte below 255 ends the run, so an exact multiple needs a closing zero: 600
            // gives FF FF 5A, and 255 gives FF 00.
            for (int64_t left = size; ; left -= 255) {
                out.push_back(static_cast<uint8_t>(std::min<int64_t>(left, 255)));
                if (left < 255) break;
            }
        } else if (lacing == Lacing::fixed) {
            // Fixed lacing stores no sizes; a reader divides the remaining bytes by the frame
            // count, which works only with equal frames.
            if (frames[i].size() != frames.back().size()) throw std::invalid_argument("fixed lacing needs equal frames");
        } else {
            // The first size is unsigned and later ones are differences from the frame before.
            // Sizes 100 and 90 give E4, then B5 (-10 + 63 = 53).
            const Bytes field = i == 0 ? vint(static_cast<uint64_t>(size), vintLength(static_cast<uint64_t>(size)))
                                       : signedVint(size - static_cast<int64_t>(frames[i - 1].size()));
            out.insert(out.end(), field.begin(), field.end());
        }
    }
    for (const Bytes& frame : frames) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

Bytes blockData(uint64_t track, int16_t timecode, uint8_t flags, const Bytes& payload) {
    // The track number has one byte, so it must be at most 126 to stay clear of the reserved
    // pattern. A negative timecode is written in two's complement: -2 becomes FF FE.
    return cat({vint(track, 1), be(static_cast<uint16_t>(timecode), 2), Bytes{flags}, payload});
}

Bytes simpleBlock(uint64_t track, int16_t timecode, const std::vector<Bytes>& frames, bool keyframe, Lacing lacing) {
    // The lacing value moves up one bit: a key frame with EBML lacing has flags 0x80 | 0x06 =
    // 0x86.
    const auto flags = static_cast<uint8_t>((keyframe ? 0x80 : 0) | (static_cast<uint8_t>(lacing) << 1));
    return el(id::simpleBlock, blockData(track, timecode, flags, laced(lacing, frames)));
}

Bytes blockGroup(uint64_t track, int16_t timecode, const std::vector<Bytes>& frames, uint64_t duration,
                 DurationPlace place, Lacing lacing) {
    // The flags hold just the lacing here, as the 0x80 key-frame bit belongs to SimpleBlock.
    const Bytes block =
        el(id::block, blockData(track, timecode, static_cast<uint8_t>(static_cast<uint8_t>(lacing) << 1),
                                laced(lacing, frames)));
    // With DurationPlace::none this element is dropped and `duration` has no effect.
    const Bytes durationEl = uintEl(id::blockDuration, duration);
    switch (place) {
    case DurationPlace::before: return el(id::blockGroup, cat({durationEl, block}));
    case DurationPlace::after: return el(id::blockGroup, cat({block, durationEl}));
    case DurationPlace::none: break;
    }
    return el(id::blockGroup, block);
}

Bytes cluster(uint64_t timestamp, const Bytes& children) {
    // The Timestamp goes first because block timecodes are relative to it, so a reader knows it
    // before the first block.
    return el(id::cluster, cat({uintEl(id::timestamp, timestamp), children}));
}

Bytes trackEntry(uint64_t number, uint64_t type, const std::string& codec, const Bytes& extra) {
    return el(id::trackEntry,
              cat({uintEl(id::trackNumber, number), uintEl(id::trackType, type), textEl(id::codecID, codec), extra}));
}

// Recursive: nested atoms follow this atom's own fields, to whatever depth the tree has. The
// hidden flag is written just when set, so a visible atom has no ChapterFlagHidden.
Bytes chapterAtom(const Atom& atom) {
    Bytes children = uintEl(id::chapterTimeStart, atom.startNs);
    if (atom.hidden) children = cat({children, uintEl(id::chapterFlagHidden, 1)});
    // One of the two is enough for a ChapterDisplay, so a language without a title can be made. An
    // empty title still counts as present and gives a ChapString of size 0.
    if (atom.title || atom.language) {
        Bytes display;
        if (atom.title) display = textEl(id::chapString, *atom.title);
        if (atom.language) display = cat({display, textEl(id::chapLanguage, *atom.language)});
        children = cat({children, el(id::chapterDisplay, display)});
    }
    for (const Atom& nested : atom.nested) children = cat({children, chapterAtom(nested)});
    return el(id::chapterAtom, children);
}

Bytes edition(const std::vector<Atom>& atoms) {
    Bytes children;
    for (const Atom& atom : atoms) children = cat({children, chapterAtom(atom)});
    return el(id::editionEntry, children);
}

Bytes chapters(const std::vector<Bytes>& editions) {
    Bytes children;
    for (const Bytes& one : editions) children = cat({children, one});
    return el(id::chapters, children);
}

}  // namespace corvel::test::ebml
