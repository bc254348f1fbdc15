// Picture-subtitle frames through the parser, as (time, frame) pairs the way the block walk hands them
// over, through forcedStats' frame test, and small pictures through the run-length decoder; every event
// is then drawn as the text recogniser would get it (without recognising it): no crash, no read or
// write out of bounds, and what comes back keeps its shape and its bounds.
#include <cstddef>
#include <cstdint>

#include "convert/pgs_image.h"
#include "convert/pgs_parser.h"

using namespace corvel::PGSParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes input(data, size);
    if (size >= 2) {
        const int w = data[0] % 40;
        const int h = data[1] % 40;
        if (decodeRLE(input.subspan(2), w, h).size() != static_cast<size_t>(w * h)) __builtin_trap();
    }

    // Each frame: a time step (1 byte, 0 keeps the time), a length (2 bytes), then its bytes.
    Parser parser;
    int64_t timeMs = 0;
    for (size_t at = 0; at + 3 <= size;) {
        timeMs += data[at] * 40;
        const size_t length = std::min<size_t>((data[at + 1] << 8) | data[at + 2], size - at - 3);
        const Bytes frame = input.subspan(at + 3, length);
        (void)shownFrame(frame);
        parser.frame(timeMs, frame);
        at += 3 + length;
    }
    const auto events = std::move(parser).finish();
    int64_t lastEnd = 0;
    for (const auto& event : events) {
        if (event.startMs >= event.endMs || event.endMs < lastEnd) __builtin_trap();
        lastEnd = event.endMs;
        for (const auto& [id, picture] : event.bitmaps) {
            if (!picture || picture->idx.size() != static_cast<size_t>(picture->w) * static_cast<size_t>(picture->h))
                __builtin_trap();
        }
        const auto canvas = corvel::PGSOCR::canvas(event);
        if (!canvas) continue;
        if (canvas->w > corvel::PGSOCR::maxCanvasSide || canvas->h > corvel::PGSOCR::maxCanvasSide ||
            int64_t{canvas->w} * canvas->h > corvel::PGSOCR::maxCanvasPixels ||
            canvas->rgba.size() != static_cast<size_t>(canvas->w) * static_cast<size_t>(canvas->h) * 4)
            __builtin_trap();
        const auto image = corvel::PGSOCR::scaled(*canvas);
        if (image.w != 2 * canvas->w || image.h != 2 * canvas->h ||
            image.grey.size() != static_cast<size_t>(image.w) * static_cast<size_t>(image.h))
            __builtin_trap();
    }
    return 0;
}
