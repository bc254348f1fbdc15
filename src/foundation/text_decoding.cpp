#include "foundation/text_decoding.h"

#include <algorithm>
#include <array>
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

// Whether a code point is a control that text does not hold (C0 other than TAB, LF and CR, DEL, C1),
// or U+FFFE or U+FFFF, which only bytes taken in the wrong order give.
constexpr bool isStray(uint32_t u) {
    return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || (u >= 0x7F && u < 0xA0) || u == 0xFFFE || u == 0xFFFF;
}

// UTF-16 code units in the given byte order; fails on an odd length or an unpaired surrogate, and when
// `clean` is set on a stray code point too.
std::optional<std::string> fromUtf16(std::string_view bytes, bool bigEndian, bool clean = false) {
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
        if (clean && isStray(u)) return std::nullopt;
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

// Whether the bytes hold what ordinary text in a one-byte encoding (UTF-8, Windows-1252) never does:
// a control other than TAB, LF and CR, NUL among them. A run of NULs at the very end is a terminator
// some muxers add, not a character. Bytes without one are never taken for UTF-16.
bool holdsControls(std::string_view bytes) {
    size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == '\0') --end;
    return std::any_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
        const auto b = static_cast<uint8_t>(c);
        return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
    });
}

// The bytes of unmarked text, each 16-bit unit's two bytes counted apart by their place (even or
// odd), to judge whether they are UTF-16 and in which order. In UTF-16 one place holds the high
// byte, which varies little: 0 for spaces, line breaks, digits and Latin letters, one block value
// such as 0x04 for Cyrillic or 0x03 for Greek, a band of some 80 values for Chinese; the other
// place holds the low byte, which varies as the letters do. In one-byte text both places vary
// alike.
struct UnitTally {
    uint64_t units = 0;
    std::array<std::array<uint64_t, 256>, 2> values{};  // [place][byte]
    std::array<uint64_t, 2> latin{};                    // units whose byte in that place is 0 and whose other is not
    std::array<uint64_t, 2> spaces{};                   // of those, TAB, LF, CR or space, which stand for little else

    void add(std::string_view bytes) {
        if (bytes.size() % 2 != 0) return;
        units += bytes.size() / 2;
        for (size_t i = 0; i < bytes.size(); i += 2) {
            const auto even = static_cast<uint8_t>(bytes[i]);
            const auto odd = static_cast<uint8_t>(bytes[i + 1]);
            ++values[0][even];
            ++values[1][odd];
            if ((even == 0) != (odd == 0)) {
                const size_t place = even == 0 ? 0 : 1;
                const uint8_t other = even == 0 ? odd : even;
                ++latin[place];
                if (other == '\t' || other == '\n' || other == '\r' || other == ' ') ++spaces[place];
            }
        }
    }

    // Units whose byte in `place` is 0 or the one value most common there.
    uint64_t steady(size_t place) const {
        return values[place][0] + *std::max_element(values[place].begin() + 1, values[place].end());
    }

    size_t distinct(size_t place) const {
        return static_cast<size_t>(
            std::count_if(values[place].begin(), values[place].end(), [](uint64_t n) { return n > 0; }));
    }

    // Whether `place` holds the high bytes, judged against the other place by three signs, any of
    // which is enough: zeros fall there (in most units, or with the spaces and line breaks of the
    // text), it keeps to one value (a script of one block), or it takes far fewer values (a script
    // of many blocks, over enough text to tell).
    bool looksHigh(size_t place) const {
        const size_t other = 1 - place;
        const bool zeros =
            latin[place] > latin[other] * 4 && (latin[place] * 2 > units || spaces[place] > spaces[other] * 4);
        const bool oneBlock = units >= 2 && steady(place) * 10 >= units * 9 && steady(other) * 10 < units * 6;
        const bool fewValues = units >= 64 && distinct(other) * 2 >= distinct(place) * 3;
        return zeros || oneBlock || fewValues;
    }

    // Whether the bytes look like UTF-16 in big-endian order; none when their two places look alike.
    std::optional<bool> utf16Order() const {
        if (units == 0) return std::nullopt;
        const bool evenHigh = looksHigh(0);
        if (evenHigh == looksHigh(1)) return std::nullopt;
        return evenHigh;
    }
};

// UTF-16 that decodes cleanly: every surrogate paired, and no stray code point (NULs only as a
// terminator at the end).
std::optional<std::string> cleanUtf16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    size_t end = bytes.size();
    while (end >= 2 && bytes[end - 1] == '\0' && bytes[end - 2] == '\0') end -= 2;
    auto text = fromUtf16(bytes.substr(0, end), bigEndian, true);
    if (text) text->append((bytes.size() - end) / 2, '\0');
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

std::string fromOneByte(std::string_view bytes) {
    if (Text::isValidUtf8(bytes)) return std::string(bytes);
    return fromWindows1252(bytes);
}

// Unmarked bytes in the order their two places show, when they look like UTF-16 at all.
std::optional<bool> utf16Order(std::string_view bytes) {
    if (!holdsControls(bytes)) return std::nullopt;
    UnitTally tally;
    tally.add(bytes);
    return tally.utf16Order();
}

}  // namespace

std::string decode(std::string_view bytes) {
    if (auto text = fromMarked(bytes)) return std::move(*text);
    if (const auto order = utf16Order(bytes)) {
        if (auto text = cleanUtf16(bytes, *order)) return std::move(*text);
    }
    return fromOneByte(bytes);
}

std::vector<std::string> decodeAll(const std::vector<std::string_view>& pieces) {
    std::vector<std::optional<std::string>> texts(pieces.size());
    std::vector<size_t> unmarked;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!isMarked(pieces[i])) unmarked.push_back(i);
    }
    // UTF-16 judged over all the pieces together and confirmed when nearly every one decodes cleanly
    // so; a piece that does not, or one with a mark, has its own reading, and one without a control
    // is one-byte text.
    std::vector<bool> controls(pieces.size());
    for (size_t i : unmarked) controls[i] = holdsControls(pieces[i]);
    if (std::find(controls.begin(), controls.end(), true) != controls.end()) {
        UnitTally together;
        for (size_t i : unmarked) together.add(pieces[i]);
        if (const auto order = together.utf16Order()) {
            size_t unclean = 0;
            for (size_t i : unmarked) {
                texts[i] = cleanUtf16(pieces[i], *order);
                if (!texts[i]) ++unclean;
            }
            if (unclean * 10 > unmarked.size()) std::fill(texts.begin(), texts.end(), std::nullopt);
        }
    }
    std::vector<std::string> out;
    out.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (texts[i]) {
            out.push_back(std::move(*texts[i]));
        } else if (controls[i] || isMarked(pieces[i])) {
            out.push_back(decode(pieces[i]));
        } else {
            out.push_back(fromOneByte(pieces[i]));
        }
    }
    return out;
}

std::string nameText(std::string_view bytes) { return decode(bytes); }

}  // namespace corvel::TextDecoding
