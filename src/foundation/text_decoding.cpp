#include "foundation/text_decoding.h"

#include <algorithm>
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

// UTF-32 code units in the given byte order; fails on a length that is no multiple of 4 or a unit that is
// no character.
std::optional<std::string> fromUtf32(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t u = 0;
        for (size_t k = 0; k < 4; ++k) {
            u = u << 8 | static_cast<uint8_t>(bytes[bigEndian ? i + k : i + 3 - k]);
        }
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return std::nullopt;
        appendUtf8(out, u);
    }
    return out;
}

// The text after a byte-order mark, read as the mark says; none without a mark or when the rest does
// not read so. The UTF-32 marks come first: FF FE 00 00 would read as UTF-16 beginning with a NUL.
std::optional<std::string> fromMarked(std::string_view bytes) {
    if (bytes.starts_with(std::string_view("\x00\x00\xFE\xFF", 4))) return fromUtf32(bytes.substr(4), true);
    if (bytes.starts_with(std::string_view("\xFF\xFE\x00\x00", 4))) {
        if (auto text = fromUtf32(bytes.substr(4), false)) return text;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        if (Text::isValidUtf8(bytes.substr(3))) return std::string(bytes.substr(3));
        return std::nullopt;
    }
    if (bytes.starts_with("\xFF\xFE")) return fromUtf16(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) return fromUtf16(bytes.substr(2), true);
    return std::nullopt;
}

bool isMarked(std::string_view bytes) {
    return bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") ||
           bytes.starts_with(std::string_view("\x00\x00\xFE\xFF", 4));
}

// Zero bytes counted apart by their place in 16-bit units: UTF-16 without a byte-order mark shows
// itself by them, as the high byte of every character below U+0100 (Latin letters, digits, spaces,
// the line breaks and numbers of SRT) is 0.
struct ZeroTally {
    uint64_t units = 0;
    uint64_t even = 0;
    uint64_t odd = 0;

    void add(std::string_view bytes) {
        if (bytes.size() % 2 != 0) return;
        units += bytes.size() / 2;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\0') ++(i % 2 == 0 ? even : odd);
        }
    }

    // Whether the bytes look like UTF-16 in big-endian order; none when they do not look like UTF-16:
    // zeros in one place in most units and hardly any in the other, as text beyond Latin-1 (’, …, €)
    // has no zero in either place.
    std::optional<bool> utf16Order() const {
        const uint64_t most = std::max(even, odd);
        const uint64_t other = std::min(even, odd);
        if (most * 2 <= units || other * 4 >= most) return std::nullopt;
        return even > odd;
    }
};

// UTF-16 that decodes cleanly: every surrogate paired, and no U+FFFE or U+FFFF, which only bytes
// taken in the wrong order give.
std::optional<std::string> cleanUtf16(std::string_view bytes, bool bigEndian) {
    auto text = fromUtf16(bytes, bigEndian);
    if (!text || text->find("\xEF\xBF\xBE") != std::string::npos || text->find("\xEF\xBF\xBF") != std::string::npos)
        return std::nullopt;
    return text;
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

// Bytes without a mark: UTF-16 in `utf16Order` where they decode cleanly so, else UTF-8, else
// Windows-1252.
std::string fromUnmarked(std::string_view bytes, std::optional<bool> utf16Order) {
    if (utf16Order) {
        if (auto text = cleanUtf16(bytes, *utf16Order)) return std::move(*text);
    }
    if (Text::isValidUtf8(bytes)) return std::string(bytes);
    return fromWindows1252(bytes);
}

// The bytes as their mark says, else as unmarked text: UTF-16 in `utf16Order` when it is given,
// else in the order their own zeros show.
std::string decodeIn(std::string_view bytes, std::optional<bool> utf16Order) {
    if (auto text = fromMarked(bytes)) return std::move(*text);
    if (!utf16Order) {
        ZeroTally tally;
        tally.add(bytes);
        utf16Order = tally.utf16Order();
    }
    return fromUnmarked(bytes, utf16Order);
}

}  // namespace

std::string decode(std::string_view bytes) { return decodeIn(bytes, std::nullopt); }

std::vector<std::string> decodeAll(const std::vector<std::string_view>& pieces) {
    ZeroTally together;
    for (std::string_view piece : pieces) {
        if (!isMarked(piece)) together.add(piece);
    }
    const std::optional<bool> order = together.utf16Order();
    std::vector<std::string> texts;
    texts.reserve(pieces.size());
    for (std::string_view piece : pieces) texts.push_back(decodeIn(piece, order));
    return texts;
}

std::string nameText(std::string_view bytes) { return decode(bytes); }

}  // namespace corvel::TextDecoding
