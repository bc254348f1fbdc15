// Pictures for the tests of what Corvel does with a catalogue's pictures: real ones made by ffmpeg,
// and the hostile kinds a catalogue might send, a JPEG cut short and pictures of a few hundred bytes
// whose headers claim sizes far past any limit.
#pragma once

#include <cstdint>
#include <string>

namespace corvel::test {

// A picture of `width` × `height` made by ffmpeg (its test pattern); `extension` is "jpg" or "png".
std::string madePicture(const std::string& extension, int width, int height);
// The first third of a real 320 × 180 JPEG: its headers whole, its coded data cut and no end marker.
std::string cutJPEG();
// A PNG whose IHDR claims `width` × `height` (8-bit RGB), with one row of zeros compressed as all of
// its data, and its end chunk; every check sum right.
std::string pngClaiming(uint32_t width, uint32_t height);
// A real 16 × 16 JPEG whose frame header is changed to claim `width` × `height`.
std::string jpegClaiming(uint16_t width, uint16_t height);

}  // namespace corvel::test
