/*
 * Turns one subtitle event into a grey picture. canvas goes over the objects twice, first to
 * measure the box around them and then to blend them onto black through the event's palette. Both
 * passes use the same picture check, so what is drawn always lies inside what was measured. scaled
 * then reduces the colours to grey and doubles each side, and image chains the two steps.
 */
#include "convert/pgs_image.h"

#include <algorithm>
#include <limits>

namespace corvel::PGSOCR {

namespace {

// A picture whose indexes don't cover it would be read past its end; it counts as no picture.
const PGSParser::Picture* pictureOf(const PGSParser::Event& event, const PGSParser::Obj& object) {
    const auto found = event.bitmaps.find(object.id);
    if (found == event.bitmaps.end() || !found->second) return nullptr;
    const PGSParser::Picture& picture = *found->second;
    // Negative sides are ruled out first, because the casts to size_t would turn them into huge
    // numbers.
    if (picture.w < 0 || picture.h < 0 ||
        picture.idx.size() != static_cast<size_t>(picture.w) * static_cast<size_t>(picture.h))
        return nullptr;
    return &picture;
}

uint8_t luma(const uint8_t* rgba) {
    // Rec. 601 weights in 8-bit fixed point; they add up to 256, so white stays 255.
    return static_cast<uint8_t>((77 * rgba[0] + 150 * rgba[1] + 29 * rgba[2] + 128) >> 8);
}

}  // namespace

std::optional<Canvas> canvas(const PGSParser::Event& event) {
    // The limits start inside out, so the first picture sets all four edges.
    int64_t left = std::numeric_limits<int64_t>::max();
    int64_t top = std::numeric_limits<int64_t>::max();
    int64_t right = std::numeric_limits<int64_t>::min();
    int64_t bottom = std::numeric_limits<int64_t>::min();
    bool anyPicture = false;
    for (const auto& object : event.objects) {
        const auto* picture = pictureOf(event, object);
        if (!picture) continue;
        anyPicture = true;
        left = std::min<int64_t>(left, object.x);
        top = std::min<int64_t>(top, object.y);
        // Added in 64 bits, since a position near the int limit plus a width could overflow.
        right = std::max<int64_t>(right, int64_t{object.x} + picture->w);
        bottom = std::max<int64_t>(bottom, int64_t{object.y} + picture->h);
    }
    // Pictures of zero width or height can leave the box empty even though objects were found.
    if (!anyPicture || left >= right || top >= bottom) return std::nullopt;

    const int64_t w = right - left + 2 * canvasMargin;
    const int64_t h = bottom - top + 2 * canvasMargin;
    // The sides are tested before the product, which is then at most 4120 × 4120 and can't
    // overflow; the later casts to int rely on this too.
    if (w > maxCanvasSide || h > maxCanvasSide || w * h > maxCanvasPixels) return std::nullopt;

    Canvas out{static_cast<int>(w), static_cast<int>(h), std::vector<uint8_t>(static_cast<size_t>(w * h) * 4, 0)};
    // Only the alpha bytes are set; the zeros already there are the black.
    for (size_t at = 3; at < out.rgba.size(); at += 4) out.rgba[at] = 255;

    for (const auto& object : event.objects) {
        const auto* picture = pictureOf(event, object);
        if (!picture) continue;
        // Moves the object into the canvas: the leftmost one lands in column 12, just inside the
        // margin.
        const int64_t x0 = object.x - left + canvasMargin;
        const int64_t y0 = object.y - top + canvasMargin;
        for (int r = 0; r < picture->h; ++r) {
            const uint8_t* indexes = picture->idx.data() + static_cast<size_t>(r) * picture->w;
            uint8_t* row = out.rgba.data() + static_cast<size_t>((y0 + r) * w + x0) * 4;
            for (int c = 0; c < picture->w; ++c) {
                // A palette entry holds alpha in its top byte and red, green and blue from the
                // lowest byte up, which is why the channel loop shifts by 0, 8 and 16.
                const uint32_t entry = event.palette[indexes[c]];
                const uint32_t alpha = entry >> 24;
                if (alpha == 0) continue;
                uint8_t* pixel = row + static_cast<size_t>(c) * 4;
                for (int channel = 0; channel < 3; ++channel) {
                    const uint32_t value = (entry >> (8 * channel)) & 0xFF;
                    // Mixes by alpha with what is already drawn: 200 at alpha 128 over 50 gives
                    // (25600 + 6350) / 255 = 125. The weights add up to 255, so the result fits in
                    // a byte.
                    pixel[channel] = static_cast<uint8_t>((value * alpha + pixel[channel] * (255 - alpha)) / 255);
                }
            }
        }
    }
    return out;
}

Image scaled(const Canvas& canvas) {
    const int w = canvas.w;
    const int h = canvas.h;
    std::vector<uint8_t> grey(static_cast<size_t>(w) * static_cast<size_t>(h));
    // Grey comes before scaling, so only one channel has to be interpolated.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = luma(canvas.rgba.data() + i * 4);

    // Doubling puts every new pixel centre a quarter of a pixel from its nearest old one, so the
    // bilinear weights are 3/4 and 1/4 on each axis (9, 3, 3 and 1 sixteenths); edges repeat.
    Image out{2 * w, 2 * h, std::vector<uint8_t>(static_cast<size_t>(4) * grey.size())};
    for (int y = 0; y < out.h; ++y) {
        const int near = y / 2;
        // An even row leans on the old row above and an odd one on the row below: row 4 has near 2
        // and far 1, row 5 near 2 and far 3. At the edges far falls back to near.
        const int far = y % 2 == 0 ? std::max(near - 1, 0) : std::min(near + 1, h - 1);
        const uint8_t* rowNear = grey.data() + static_cast<size_t>(near) * w;
        const uint8_t* rowFar = grey.data() + static_cast<size_t>(far) * w;
        uint8_t* target = out.grey.data() + static_cast<size_t>(y) * out.w;
        for (int x = 0; x < out.w; ++x) {
            const int nearX = x / 2;
            const int farX = x % 2 == 0 ? std::max(nearX - 1, 0) : std::min(nearX + 1, w - 1);
            // The weights add up to 16, and the 8 added before dividing rounds to the nearest
            // value.
            const int sum = 9 * rowNear[nearX] + 3 * rowNear[farX] + 3 * rowFar[nearX] + rowFar[farX];
            target[x] = static_cast<uint8_t>((sum + 8) / 16);
        }
    }
    return out;
}

std::optional<Image> image(const PGSParser::Event& event) {
    const auto drawn = canvas(event);
    if (!drawn) return std::nullopt;
    return scaled(*drawn);
}

}  // namespace corvel::PGSOCR
