#include "foundation/text_decoding.h"

#include <cstdint>
#include <optional>

#include "foundation/text.h"

namespace corvel::TextDecoding {

namespace {

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 code units in the given byte order; fails on an odd length or an unpaired surrogate.
std::optional<std::string> fromUtf16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    auto unit = [&](size_t i) {
        const auto hi = static_cast<uint8_t>(bytes[bigEndian ? i : i + 1]);
        const auto lo = static_cast<uint8_t>(bytes[bigEndian ? i + 1 : i]);
        return static_cast<uint32_t>(hi << 8 | lo);
    };
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); i += 2) {
        const uint32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return std::nullopt;
            const uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

// UTF-16 written without a byte-order mark shows itself in Latin text, whose every other byte is 0:
// the high byte of each unit. Answers whether the bytes are such text in big-endian order; none when
// they are not UTF-16 of that kind at all.
std::optional<bool> unmarkedUtf16Order(std::string_view bytes) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
    bool evenZero = true;
    bool oddZero = true;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\0') (i % 2 == 0 ? evenZero : oddZero) = false;
    }
    if (evenZero == oddZero) return std::nullopt;
    return evenZero;
}

// Code page 1252 from 0x80 to 0x9F; 0 marks the five bytes it leaves undefined.
constexpr uint16_t windows1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                          0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
constexpr uint32_t replacementCharacter = 0xFFFD;

// An undefined byte stands for nothing the text could have meant: it alone becomes U+FFFD.
std::string fromWindows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (b >= 0x80 && b < 0xA0) {
            const uint16_t cp = windows1252High[b - 0x80];
            appendUtf8(out, cp == 0 ? replacementCharacter : cp);
        } else {
            appendUtf8(out, b);
        }
    }
    return out;
}

}  // namespace

std::string decode(std::string_view bytes) {
    std::optional<std::string> text;
    // Before UTF-8: Latin text in unmarked UTF-16 is valid UTF-8 too, full of NULs.
    if (const auto bigEndian = unmarkedUtf16Order(bytes)) text = fromUtf16(bytes, *bigEndian);
    if (!text && Text::isValidUtf8(bytes)) text = std::string(bytes);
    if (!text && bytes.size() >= 2) {
        const auto b0 = static_cast<uint8_t>(bytes[0]);
        const auto b1 = static_cast<uint8_t>(bytes[1]);
        if (b0 == 0xFF && b1 == 0xFE) text = fromUtf16(bytes.substr(2), false);
        if (b0 == 0xFE && b1 == 0xFF) text = fromUtf16(bytes.substr(2), true);
    }
    return text ? std::move(*text) : fromWindows1252(bytes);
}

std::string nameText(std::string_view bytes) { return decode(bytes); }

}  // namespace corvel::TextDecoding
