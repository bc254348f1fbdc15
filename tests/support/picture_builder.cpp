/*
 * Makes pictures in two ways. madePicture() runs ffmpeg and keeps each result in a map for the
 * life of the program, and cutJPEG() and jpegClaiming() change copies of such results, so the kept
 * ones stay whole. pngClaiming() needs no ffmpeg: it puts a PNG together from chunk() and zlib.
 */
#include "support/picture_builder.h"

#include <zlib.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "support/test_support.h"

namespace corvel::test {
namespace {

void putBig32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts the data alone, while the CRC covers the type and the data. "IEND" therefore
// has length 0 but a CRC over its four letters.
std::string chunk(const std::string& type, const std::string& data) {
    std::string out;
    putBig32(out, static_cast<uint32_t>(data.size()));
    const std::string typed = type + data;
    out += typed;
    putBig32(out, static_cast<uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
    return out;
}

}  // namespace

std::string madePicture(const std::string& extension, int width, int height) {
    // Each is made once per test program: many tests ask for the same few.
    static std::mutex mutex;
    static std::map<std::tuple<std::string, int, int>, std::string> made;
    // Held while ffmpeg runs too, so a second thread asking for the same picture waits and then
    // finds it made.
    std::lock_guard guard(mutex);
    const auto key = std::make_tuple(extension, width, height);
    if (auto found = made.find(key); found != made.end()) return found->second;
    TempDir dir;
    const fs::path file = dir / ("picture." + extension);
    const auto ran = runCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                 "testsrc=s=" + std::to_string(width) + "x" + std::to_string(height), "-frames:v", "1",
                                 file.string()});
    // Throws before anything is stored, so a later call tries again.
    if (ran.exitCode != 0) throw std::runtime_error("ffmpeg made no picture: " + ran.output);
    return made[key] = readFile(file);
}

std::string cutJPEG() {
    const std::string whole = madePicture("jpg", 320, 180);
    return whole.substr(0, whole.size() / 3);
}

std::string pngClaiming(uint32_t width, uint32_t height) {
    std::string header;
    putBig32(header, width);
    putBig32(header, height);
    // The explicit length is needed because the literal holds zero bytes.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, not interlaced
    // One row: its filter byte and three bytes a pixel.
    const std::vector<Bytef> row(1 + size_t{width} * 3, 0);
    std::vector<Bytef> packed(compressBound(static_cast<uLong>(row.size())));
    // Goes in as the room available and comes back as the bytes written.
    uLongf packedSize = static_cast<uLongf>(packed.size());
    if (compress2(packed.data(), &packedSize, row.data(), static_cast<uLong>(row.size()), 9) != Z_OK)
        throw std::runtime_error("zlib failed");
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) +
           chunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize)) + chunk("IEND", "");
}

std::string jpegClaiming(uint16_t width, uint16_t height) {
    std::string bytes = madePicture("jpg", 16, 16);
    // Segments after the start marker: FF, the marker, a two-byte length that counts itself.
    for (size_t at = 2; at + 9 < bytes.size() && static_cast<uint8_t>(bytes[at]) == 0xFF;) {
        const auto marker = static_cast<uint8_t>(bytes[at + 1]);
        // After the marker come two length bytes and one of precision, then the height before the
        // width, each big-endian.
        if (marker == 0xC0) {
            bytes[at + 5] = static_cast<char>(height >> 8);
            bytes[at + 6] = static_cast<char>(height & 0xFF);
            bytes[at + 7] = static_cast<char>(width >> 8);
            bytes[at + 8] = static_cast<char>(width & 0xFF);
            return bytes;
        }
        // The length leaves out the two marker bytes, hence the 2: a segment of length 16 moves
        // `at` on by 18.
        at += 2 + (size_t{static_cast<uint8_t>(bytes[at + 2])} << 8 | static_cast<uint8_t>(bytes[at + 3]));
    }
    throw std::runtime_error("ffmpeg's JPEG has no baseline frame header");
}

}  // namespace corvel::test
