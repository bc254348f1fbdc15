/*
 * Turns a DisplaySet into bytes in layers. The payload builders hand their fields to segment(),
 * which puts the type and size in front; segments() calls them in stream order, and frame() and
 * sup() join the result, the latter with a timed header before each segment. Object pictures go
 * through rle() first and are then cut into pieces by objectSegments(). No function keeps state
 * between calls, so equal arguments give equal bytes.
 */
#include "support/pgs_builder.h"

#include <algorithm>
#include <stdexcept>

#include "support/mp4_builder.h"

namespace corvel::test::pgs {

namespace {

using mp4::be16;
using mp4::be24;
using mp4::be32;

// Keeps the low eight bits only, so a count of 256 comes out as 0.
std::string u8(unsigned v) {
    return std::string(1, static_cast<char>(v & 0xFF));
}

// Runs longer than 14 bits are written in pieces.
constexpr size_t longestRun = 0x3FFF;

// Zero is the escape byte: 00 and a length mean colour 0, and bit 0x80 in the length says that a
// colour byte follows. Bit 0x40 marks a 14-bit length. Three pixels of colour 5 give 00 83 05, 100
// pixels of colour 1 give 00 C0 64 01, and 300 of colour 0 give 00 41 2C. A length of 0 writes
// nothing, since 00 00 would end the line.
void appendRun(std::string& out, uint8_t colour, size_t length) {
    while (length > 0) {
        // A run of 20000 becomes 16383 and then 3617.
        const size_t n = std::min(length, longestRun);
        length -= n;
        // One or two pixels are shorter as plain bytes than as a three-byte code. Colour 0 can't
        // be written this way, so even a single pixel of it is coded, as 00 01.
        if (colour != 0 && n <= 2) {
            out.append(n, static_cast<char>(colour));
        } else if (colour == 0) {
            out += n < 64 ? u8(0) + u8(static_cast<unsigned>(n)) : u8(0) + u8(0x40 | n >> 8) + u8(n & 0xFF);
        } else {
            out += n < 64 ? u8(0) + u8(0x80 | n) + u8(colour) : u8(0) + u8(0xC0 | n >> 8) + u8(n & 0xFF) + u8(colour);
        }
    }
}

// The largest payload a segment's 16-bit size can give.
constexpr size_t maxPayload = 0xFFFF;

}  // namespace

DisplaySet showing(int64_t timeMs, std::vector<Object> objects, bool forced) {
    DisplaySet set;
    set.timeMs = timeMs;
    set.palette = {white(1)};
    // The ids are read here, before `objects` is moved from below.
    for (const auto& o : objects) set.shown.push_back({o.id, static_cast<uint16_t>(10 * o.id), 20, forced});
    set.objects = std::move(objects);
    return set;
}

// With nothing shown and no palette or objects, segments() writes a composition with a count of 0,
// an all-zero window and the end segment.
DisplaySet clearing(int64_t timeMs) {
    DisplaySet set;
    set.timeMs = timeMs;
    set.epochStart = false;
    return set;
}

// The size check keeps the row pointers inside `idx`. Runs stop at the row's end, so a row 1 1 0 0
// 0 becomes 01 01 00 03 and then 00 00.
std::string rle(const Picture& picture) {
    if (picture.idx.size() != static_cast<size_t>(picture.w) * static_cast<size_t>(picture.h))
        throw std::invalid_argument("picture size does not match its indexes");
    std::string out;
    for (int row = 0; row < picture.h; ++row) {
        const auto* line = picture.idx.data() + static_cast<size_t>(row) * picture.w;
        for (int col = 0; col < picture.w;) {
            // The pixel at `col` equals itself, so a run has at least one pixel and the loop
            // advances.
            int end = col;
            while (end < picture.w && line[end] == line[col]) ++end;
            appendRun(out, line[col], static_cast<size_t>(end - col));
            col = end;
        }
        out += u8(0) + u8(0);
    }
    return out;
}

std::string segment(uint8_t type, std::string_view payload) {
    // Without this check the cast below would store 65536 as 0.
    if (payload.size() > maxPayload) throw std::invalid_argument("segment payload too large");
    return u8(type) + be16(static_cast<uint16_t>(payload.size())) + std::string(payload);
}

// The payload is 11 bytes, then 8 for each placement and 8 more for a cropped one. The placement
// count is a single byte.
std::string compositionSegment(const DisplaySet& set) {
    std::string p = be16(set.videoWidth) + be16(set.videoHeight) + u8(0x10) + be16(set.number) +
                    u8(set.epochStart ? 0x80 : 0x00) + u8(0) + u8(0) + u8(static_cast<unsigned>(set.shown.size()));
    for (const auto& s : set.shown) {
        p += be16(s.objectId) + u8(0) + u8((s.cropped ? 0x80 : 0) | (s.forced ? 0x40 : 0)) + be16(s.x) + be16(s.y);
        // The crop rectangle is fixed at 0, 0 with a size of 16 × 16, whatever the picture's size.
        if (s.cropped) p += be16(0) + be16(0) + be16(16) + be16(16);
    }
    return segment(0x16, p);
}

// Writes one window with id 0, the window id that compositionSegment() gives its placements.
std::string windowSegment(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    return segment(0x17, u8(1) + u8(0) + be16(x) + be16(y) + be16(w) + be16(h));
}

std::string paletteSegment(const std::vector<Colour>& colours) {
    std::string p = u8(0) + u8(0);
    // Five bytes an entry, Cr before Cb: white(1) gives 01 EB 80 80 FF.
    for (const auto& c : colours) p += u8(c.index) + u8(c.y) + u8(c.cr) + u8(c.cb) + u8(c.alpha);
    return segment(0x14, p);
}

// Splits the code into at least `fragments` pieces, with more when the 16-bit segment size forces
// it. Ten bytes in three fragments become 4, 4 and 2; 100000 bytes in one fragment become 65524
// and 34476.
std::vector<std::string> objectSegments(const Object& object) {
    const std::string code = rle(object.picture);
    // The first fragment also carries the data length (3 bytes) and the size (4 bytes).
    const size_t firstRoom = maxPayload - 11;
    // Id, version and flags take 4 bytes in each fragment.
    const size_t otherRoom = maxPayload - 4;
    // At least 1, as the next line divides by it.
    const size_t wanted = std::max<size_t>(1, static_cast<size_t>(std::max(object.fragments, 1)));
    const size_t even = (code.size() + wanted - 1) / wanted;

    std::vector<std::string> pieces;
    size_t at = 0;
    // Runs until the code is used up and the wanted count is reached. Two bytes in five fragments
    // give pieces of 1, 1, 0, 0 and 0, and an empty code still gives one segment.
    do {
        const size_t room = pieces.empty() ? firstRoom : otherRoom;
        // The last wanted piece takes the rest; earlier ones an even share.
        const size_t n = std::min({room, code.size() - at, pieces.size() + 1 < wanted ? even : code.size()});
        pieces.push_back(code.substr(at, n));
        at += n;
    } while (at < code.size() || pieces.size() < wanted);

    std::vector<std::string> out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // 0x80 marks the first fragment and 0x40 the last, so an undivided object has 0xC0.
        const unsigned flags = (i == 0 ? 0x80 : 0) | (i + 1 == pieces.size() ? 0x40 : 0);
        std::string p = be16(object.id) + u8(0) + u8(flags);
        // The length covers the code of all fragments together, plus the 4 bytes of width and
        // height.
        if (i == 0)
            p += be24(static_cast<uint32_t>(code.size() + 4)) + be16(static_cast<uint16_t>(object.picture.w)) +
                 be16(static_cast<uint16_t>(object.picture.h));
        out.push_back(segment(0x15, p + pieces[i]));
    }
    return out;
}

std::string endSegment() {
    return segment(0x80, "");
}

std::vector<std::string> segments(const DisplaySet& set) {
    std::vector<std::string> out = {compositionSegment(set)};
    if (set.window) {
        // The edges start inside out, so that the first placement sets them and a set without
        // placements is caught by the check after the loop.
        int right = 0;
        int bottom = 0;
        int left = set.videoWidth;
        int top = set.videoHeight;
        for (const auto& s : set.shown) {
            const auto object = std::find_if(set.objects.begin(), set.objects.end(),
                                             [&](const Object& o) { return o.id == s.objectId; });
            // A placement may name an object that this set does not define; it then counts as a
            // point at its position.
            const int w = object == set.objects.end() ? 0 : object->picture.w;
            const int h = object == set.objects.end() ? 0 : object->picture.h;
            left = std::min<int>(left, s.x);
            top = std::min<int>(top, s.y);
            right = std::max(right, s.x + w);
            bottom = std::max(bottom, s.y + h);
        }
        if (right <= left || bottom <= top) left = top = right = bottom = 0;
        out.push_back(windowSegment(static_cast<uint16_t>(left), static_cast<uint16_t>(top),
                                    static_cast<uint16_t>(right - left), static_cast<uint16_t>(bottom - top)));
    }
    if (!set.palette.empty()) out.push_back(paletteSegment(set.palette));
    for (const auto& object : set.objects) {
        for (auto& s : objectSegments(object)) out.push_back(std::move(s));
    }
    if (set.end) out.push_back(endSegment());
    return out;
}

std::string frame(const DisplaySet& set) {
    std::string out;
    for (const auto& s : segments(set)) out += s;
    return out;
}

std::string sup(const std::vector<DisplaySet>& sets) {
    std::string out;
    for (const auto& set : sets) {
        // Milliseconds to 90 kHz ticks: 1000 becomes 90000. The field has 32 bits and wraps after
        // about 13 hours.
        const std::string pts = be32(static_cast<uint32_t>(set.timeMs * 90));
        for (const auto& s : segments(set)) out += "PG" + pts + pts + s;
    }
    return out;
}

std::vector<std::string> drawTextCommand(const std::string& textFile, const std::string& rawOut, int w, int h,
                                         int fontSize) {
    // A text file spares the filter graph's escaping of commas and colons in the line.
    const std::string draw = "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:textfile=" + textFile +
                             ":fontcolor=white:fontsize=" + std::to_string(fontSize) + ":x=8:y=(h-text_h)/2";
    // The colour source has no end of its own, so one frame is asked for. The "gray" format gives
    // one byte a pixel, the `w` × `h` bytes that textPicture() checks for.
    return {"ffmpeg", "-v",     "error", "-y",    "-f",       "lavfi",  "-i",
            "color=c=black:s=" + std::to_string(w) + "x" + std::to_string(h), "-vf", draw,
            "-frames:v", "1",   "-f",    "rawvideo", "-pix_fmt", "gray", rawOut};
}

Picture textPicture(std::string_view grey, int w, int h) {
    if (grey.size() != static_cast<size_t>(w) * static_cast<size_t>(h))
        throw std::invalid_argument("grey image size does not match");
    // Smoothed glyph edges are split at half brightness, as the result has no shades between.
    const auto isText = [&](int x, int y) { return static_cast<uint8_t>(grey[static_cast<size_t>(y) * w + x]) >= 128; };
    Picture p{w, h, std::vector<uint8_t>(grey.size(), 0)};
    constexpr int outline = 2;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (isText(x, y)) {
                p.idx[static_cast<size_t>(y) * w + x] = 1;
                continue;
            }
            // Looks for text in the 5 × 5 square around the pixel, corners included. It tests the
            // grey input and not `p`, so outline pixels do not grow an outline of their own. The
            // loop's condition ends the search after the first hit.
            for (int dy = -outline; dy <= outline && p.idx[static_cast<size_t>(y) * w + x] == 0; ++dy) {
                for (int dx = -outline; dx <= outline; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < w && ny < h && isText(nx, ny)) {
                        p.idx[static_cast<size_t>(y) * w + x] = 2;
                        break;
                    }
                }
            }
        }
    }
    return p;
}

std::vector<Colour> textPalette() {
    Colour clear = black(0);
    // Black in colour but with alpha 0, so the background does not show.
    clear.alpha = 0;
    return {clear, white(1), {2, 32, 128, 128, 255}};
}

// The pattern depends on the size and seed alone, so tests can rebuild it for comparison.
Picture strokes(int w, int h, uint8_t seed) {
    Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h), 0)};
    for (int row = 0; row < h; ++row) {
        // Letter-like strokes: short marks, a few long bars and single dots, varying by row.
        for (int col = (row * 7 + seed) % 11; col < w; col += 9 + (row + col + seed) % 23) {
            // Every fifth row has bars of 70 to 159 pixels, past the 63 that a short run code can
            // hold; the other rows have marks of 1 to 6.
            const int length = (row % 5 == 0) ? 70 + (col % 90) : 1 + (col + row + seed) % 6;
            for (int k = col; k < std::min(w, col + length); ++k) p.idx[static_cast<size_t>(row) * w + k] = 1;
            // The loop header then adds a gap of 9 to 31. In row 0 with seed 0 the first bar
            // covers columns 0 to 69 and the next starts at 80.
            col += length;
        }
    }
    return p;
}

}  // namespace corvel::test::pgs
