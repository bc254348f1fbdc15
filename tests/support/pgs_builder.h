// Writes picture-subtitle display sets (PGS) for tests and benchmarks: palettes from Y, Cr, Cb and
// alpha, run-length coded object pictures (optionally in several fragments), compositions with the
// forced and cropped flags, windows and end segments. A display set becomes either the bytes of one
// Matroska block's frame or part of a ".sup" stream that mkvmerge muxes as "S_HDMV/PGS".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::test::pgs {

// One palette entry as the stream stores it.
struct Colour {
    uint8_t index = 0;
    uint8_t y = 16;
    uint8_t cr = 128;
    uint8_t cb = 128;
    uint8_t alpha = 255;
};
inline constexpr Colour white(uint8_t index) {
    return {index, 235, 128, 128, 255};
}
inline constexpr Colour black(uint8_t index) {
    return {index, 16, 128, 128, 255};
}

// Palette indexes, row by row.
struct Picture {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> idx;
};

// An object definition; its coded picture is split into `fragments` object segments (first, middle…,
// last), more when one segment could not hold a piece.
struct Object {
    uint16_t id = 0;
    Picture picture;
    int fragments = 1;
};

// One object of a composition, where it is drawn.
struct Placement {
    uint16_t objectId = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    bool forced = false;
    bool cropped = false;
};

// Segments of one display set, written in stream order: composition, window, palette, objects, end.
struct DisplaySet {
    int64_t timeMs = 0;
    uint16_t videoWidth = 1920;
    uint16_t videoHeight = 1080;
    uint16_t number = 0;
    bool epochStart = true;
    std::vector<Placement> shown;  // none: the set clears the screen
    std::vector<Colour> palette;   // none: no palette segment
    std::vector<Object> objects;   // none: no object segment
    bool window = true;            // a window segment
    bool end = true;               // the end segment
};

// A display set at `timeMs` that starts an epoch with palette entry 1 white and shows `objects`, each
// at (10 × id, 20); `forced` marks every one.
DisplaySet showing(int64_t timeMs, std::vector<Object> objects, bool forced = false);
// A display set at `timeMs` that clears the screen.
DisplaySet clearing(int64_t timeMs);

// The run-length code of a picture: the inverse of the parser's decoding, one end of line per row.
std::string rle(const Picture& picture);

// One segment: type, 16-bit big-endian size, payload.
std::string segment(uint8_t type, std::string_view payload);
std::string compositionSegment(const DisplaySet& set);
std::string windowSegment(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
std::string paletteSegment(const std::vector<Colour>& colours);
std::vector<std::string> objectSegments(const Object& object);
std::string endSegment();

std::vector<std::string> segments(const DisplaySet& set);
// The display set's segments back to back: what one Matroska block of the track holds.
std::string frame(const DisplaySet& set);
// A ".sup" stream: every segment behind a "PG" header with the set's time (90 kHz) as PTS and DTS.
// `mkvmerge -o OUT.mkv IN.sup` muxes it with one block per display set, the composition first.
std::string sup(const std::vector<DisplaySet>& sets);

// The ffmpeg arguments that draw the one line of text held in `textFile` in DejaVu Sans, white on
// black, into `rawOut` as `w` × `h` bytes of 8-bit grey.
std::vector<std::string> drawTextCommand(const std::string& textFile, const std::string& rawOut, int w, int h,
                                         int fontSize = 36);
// Grey text (white on black) as picture subtitles carry it: a transparent background (index 0),
// white text (1) and a dark outline (2) two pixels wide around it.
Picture textPicture(std::string_view grey, int w, int h);
// The palette of textPicture's indexes.
std::vector<Colour> textPalette();

// A picture of `w` × `h` in colour 1 on colour 0 with a pattern of strokes, so its code holds runs of
// every length class.
Picture strokes(int w, int h, uint8_t seed = 0);

}  // namespace corvel::test::pgs
