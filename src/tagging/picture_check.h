// Pictures from outside (a catalogue's covers and posters) judged before anything uses them: the
// size that a picture's own header claims is read first, without decoding anything, and only a
// picture within the limits below is then decoded in full to prove it whole. Decoding goes a row at
// a time into one row's buffer, so a check never holds the picture's pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvel::PictureCheck {

enum class Format { png, jpeg };

struct Header {
    Format format = Format::jpeg;
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(const Header&) const = default;
};

// As image libraries bound what they allocate: no side longer than 8192 pixels and no more than 40
// million pixels (an 8K frame holds 33 million). Catalogue artwork is far smaller; a picture that
// claims more is refused before anything is allocated for it.
inline constexpr uint32_t maxSide = 8192;
inline constexpr uint64_t maxPixels = 40'000'000;
// A JPEG's scans each pass over the whole picture again, so a file of a few MB that holds thousands
// of them keeps a decoder busy for half a minute. Encoders write a few: 10 for a colour picture by
// the usual progressive script, a few dozen at the most.
inline constexpr int maxScans = 100;

// The format and size in the picture's header: a PNG's IHDR chunk, or the frame header (SOF) of a
// JPEG, found by walking its segments. None for any other bytes, a header cut short, a malformed
// segment, or a side of 0.
std::optional<Header> header(std::string_view bytes);
// Whether a picture of that size may be decoded.
bool withinLimits(const Header& header);
// False only for a JPEG of more than maxScans scans, counted by walking its markers and coded data
// without decoding anything: for decoders that can't be told the limit themselves.
bool withinScanLimit(std::string_view bytes);
// The picture's format when its header is within the limits and the whole picture decodes without
// a fault: a PNG through its end chunk with every chunk's check sum right, a JPEG through its end
// marker with its coded data neither cut short nor damaged and no more than maxScans scans (the
// decode stops at the first scan past them). None otherwise.
std::optional<Format> readable(std::string_view bytes);

}  // namespace corvel::PictureCheck
