// Draws one picture subtitle the way the text recogniser wants to see it: the event's objects over
// opaque black with a margin, then twice the size in 8-bit grey. No recogniser is needed here, so the
// drawing can be exercised (and fuzzed) on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "convert/pgs_parser.h"

namespace corvel::PGSOCR {

// The drawn subtitle before scaling: red, green, blue and alpha bytes per pixel, rows top first.
struct Canvas {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> rgba;  // w × h × 4
};

// What the recogniser receives: one grey byte per pixel, rows top first.
struct Image {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> grey;  // w × h
};

// Free room around the subtitle on every side, so no glyph touches an edge.
inline constexpr int canvasMargin = 12;
// A 4,096-pixel picture side with its margins.
inline constexpr int maxCanvasSide = 4096 + 2 * canvasMargin;
// 4,096 × 2,304: a 3,840 × 2,160 frame with its margins fits. Positions and sizes come from the
// stream, and without this bound one event could ask for gigabytes in every worker.
inline constexpr int64_t maxCanvasPixels = 4096LL * 2304;

// The event's objects that have a picture, drawn in order (later over earlier) on opaque black; none
// when no object has a picture, when their box is empty, or when the canvas would pass the bounds.
std::optional<Canvas> canvas(const PGSParser::Event& event);

// The canvas at twice its size, bilinear, in grey.
Image scaled(const Canvas& canvas);

// canvas, then scaled.
std::optional<Image> image(const PGSParser::Event& event);

}  // namespace corvel::PGSOCR
