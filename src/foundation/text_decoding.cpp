#include "foundation/text_decoding.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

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

uint32_t utf16Unit(std::string_view bytes, size_t i, bool bigEndian) {
    const auto hi = static_cast<uint8_t>(bytes[bigEndian ? i : i + 1]);
    const auto lo = static_cast<uint8_t>(bytes[bigEndian ? i + 1 : i]);
    return static_cast<uint32_t>(hi << 8 | lo);
}

constexpr uint32_t replacementCharacter = 0xFFFD;

// Units of UTF-16 bytes in the given byte order that are no character: a surrogate without its pair,
// a unit of 0 (which UTF-16 text never holds before its end) and half a unit at an odd end.
size_t badUnits(std::string_view bytes, bool bigEndian) {
    const size_t even = bytes.size() - bytes.size() % 2;
    size_t bad = even == bytes.size() ? 0 : 1;
    for (size_t i = 0; i < even; i += 2) {
        const uint32_t u = utf16Unit(bytes, i, bigEndian);
        if (u >= 0xD800 && u <= 0xDBFF && i + 2 < even) {
            const uint32_t low = utf16Unit(bytes, i + 2, bigEndian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                continue;
            }
        }
        if (u == 0 || (u >= 0xD800 && u <= 0xDFFF)) ++bad;
    }
    return bad;
}

// Calls `each(codePoint, byteCount)` for every character of UTF-16 bytes in that order. A unit that
// is no character leaves the reading around it as it is: a surrogate without its pair is U+FFFD, and
// a byte left over at an odd end, half a unit, is U+FFFD of one byte.
template <typename Each>
void eachUtf16(std::string_view bytes, bool bigEndian, Each&& each) {
    const size_t even = bytes.size() - bytes.size() % 2;
    for (size_t i = 0; i < even; i += 2) {
        const uint32_t u = utf16Unit(bytes, i, bigEndian);
        if (u >= 0xD800 && u <= 0xDBFF && i + 2 < even) {
            const uint32_t low = utf16Unit(bytes, i + 2, bigEndian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                each(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), 4);
                i += 2;
                continue;
            }
        }
        each(u >= 0xD800 && u <= 0xDFFF ? replacementCharacter : u, 2);
    }
    if (even != bytes.size()) each(replacementCharacter, 1);
}

// UTF-16 in that order, a surrogate without its pair as U+FFFD and half a unit at an odd end left out.
std::string fromUtf16(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    eachUtf16(bytes, bigEndian, [&](uint32_t c, int byteCount) {
        if (byteCount > 1) appendUtf8(out, c);
    });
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

// The values a script of many blocks takes as its characters' high bytes.
struct Band {
    uint8_t first;
    uint8_t last;
};
constexpr Band ideographs{0x4E, 0x9F};  // the unified ideographs of Chinese and Japanese
constexpr Band syllables{0xAC, 0xD7};   // Hangul syllables

// The bytes of unmarked text, each 16-bit unit's two bytes counted apart by their place (even or
// odd), to tell which byte order UTF-16 would be in. In UTF-16 one place holds the high byte,
// which varies little: 0 for spaces, line breaks, digits and Latin letters, one block value such
// as 0x04 for Cyrillic, 0x03 for Greek or 0x30 for kana, a band of some 80 values for Chinese; the
// other place holds the low byte, which varies as the letters do. Half a unit at an odd end is
// left out.
struct UnitTally {
    uint64_t units = 0;
    std::array<std::array<uint64_t, 256>, 2> values{};  // [place][byte]
    std::array<uint64_t, 2> latin{};                    // units whose byte in that place is 0 and whose other is not
    std::array<uint64_t, 2> spaces{};                   // of those, TAB, LF, CR or space, which stand for little else

    void add(std::string_view bytes) {
        const size_t whole = bytes.size() - bytes.size() % 2;
        units += whole / 2;
        for (size_t i = 0; i < whole; i += 2) {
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

    // Whether `place` keeps to the high bytes of the band's characters in most units and to those
    // of spaces and punctuation (0x00, 0x20, 0x30, 0xFF) in the rest, while the other place strays
    // from them in a quarter of its units or more, as low bytes do.
    bool keepsTo(size_t place, const Band& band) const {
        const auto within = [&](size_t p) {
            return std::accumulate(values[p].begin() + band.first, values[p].begin() + band.last + 1, uint64_t{0});
        };
        const auto punctuation = [&](size_t p) {
            return values[p][0x00] + values[p][0x20] + values[p][0x30] + values[p][0xFF];
        };
        const size_t other = 1 - place;
        return units >= 2 && within(place) * 2 > units && within(place) + punctuation(place) == units &&
               (within(other) + punctuation(other)) * 4 <= units * 3;
    }

    // Whether `place` holds a byte that is no printable ASCII: the low bytes of UTF-16 characters do
    // in all but the fewest texts, the letters between the accented capitals of one-byte text don't.
    bool holdsBeyondPrintable(size_t place) const {
        const auto& v = values[place];
        return std::any_of(v.begin(), v.begin() + 0x20, [](uint64_t n) { return n > 0; }) ||
               std::any_of(v.begin() + 0x7F, v.end(), [](uint64_t n) { return n > 0; });
    }

    bool keepsToABand(size_t place) const { return keepsTo(place, ideographs) || keepsTo(place, syllables); }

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

    // Whether the places show big-endian order; none when they look alike. Where no sign of
    // `looksHigh` tells either place, one place keeping to the band of Chinese ideographs or of Hangul
    // syllables does: text that repeats a few of them shows its order so however often it repeats.
    std::optional<bool> bigEndian() const {
        if (units == 0) return std::nullopt;
        bool evenHigh = looksHigh(0);
        bool oddHigh = looksHigh(1);
        if (!evenHigh && !oddHigh) {
            evenHigh = keepsToABand(0);
            oddHigh = keepsToABand(1);
        }
        if (evenHigh == oddHigh) return std::nullopt;
        return evenHigh;
    }
};

// Code page 1252 from 0x80 to 0x9F; 0 marks the five bytes it leaves undefined.
constexpr uint16_t windows1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                          0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// A byte of Windows-1252 as the character it stands for; its five undefined bytes stand for nothing
// the text could have meant and each become U+FFFD.
constexpr uint32_t fromWindows1252(uint8_t b) {
    if (b < 0x80 || b >= 0xA0) return b;
    const uint16_t high = windows1252High[b - 0x80];
    return high == 0 ? replacementCharacter : uint32_t{high};
}

// Calls `each(codePoint, byteCount)` for every character of UTF-8 bytes; valid text cut short ends
// in a character cut in two, which is U+FFFD.
template <typename Each>
void eachUtf8(std::string_view bytes, Each&& each) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        each(c < 0 ? replacementCharacter : static_cast<uint32_t>(c), i - start);
    }
}

template <typename Each>
void eachWindows1252(std::string_view bytes, Each&& each) {
    for (const char c : bytes) each(fromWindows1252(static_cast<uint8_t>(c)), 1);
}

void appendWindows1252(std::string& out, std::string_view bytes) {
    size_t ascii = 0;  // where the run of ASCII not yet appended begins
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (b < 0x80) continue;
        out.append(bytes.substr(ascii, i - ascii));
        appendUtf8(out, fromWindows1252(b));
        ascii = i + 1;
    }
    out.append(bytes.substr(ascii));
}

constexpr int16_t noScript = -1;

// The script of a character by ICU, the scripts of Chinese, Japanese and Korean counted as one, and
// none for characters every script shares.
int16_t scriptOf(uint32_t c) {
    UErrorCode error = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &error);
    switch (script) {
        case USCRIPT_HIRAGANA:
        case USCRIPT_KATAKANA:
        case USCRIPT_BOPOMOFO:
        case USCRIPT_HANGUL:
            return USCRIPT_HAN;
        case USCRIPT_COMMON:
        case USCRIPT_INHERITED:
        case USCRIPT_UNKNOWN:
            return noScript;
        default:
            return static_cast<int16_t>(script);
    }
}

// How far one reading of unmarked bytes reads as text, character by character by ICU's properties.
// Letters of the text's one or two main scripts, digits, spaces, punctuation and symbols count for
// it; controls, unassigned code points, U+FFFD and letters of any further script count against it,
// and so does what never stands inside a word of real text: a letter beside a letter of an unrelated
// script, a capital straight after a small letter, letters and digits taking turns, a symbol or a
// bracket between letters or digits. Controls close together (every other byte, as UTF-16 read a
// byte at a time has them) count against a reading too, while a few standing alone (one, and one
// more for every 64 bytes) are stray bytes of one-byte text and count neither way in that reading.
// Marks, format characters and ideographs too rare to tell by count neither way.
class ReadingScore {
public:
    explicit ReadingScore(bool oneByte) : oneByte_(oneByte) {}

    // Judges the characters of one piece, which `walk(each)` gives as `each(codePoint, byteCount)`.
    // Characters of different pieces never stand side by side.
    template <typename Walk>
    void addPiece(Walk&& walk) {
        Window w;
        walk([&](uint32_t c, int bytes) { add(w, c, bytes); });
        for (const Char& c : w.places) settle(c);
    }

    // A piece this reading can't read at all counts wholly against it.
    void addUnreadable(size_t bytes) {
        bytes_ += static_cast<int64_t>(bytes);
        against_ += static_cast<int64_t>(bytes);
    }

    // Judges a new text from nothing, keeping only what it learnt of characters.
    void restart() {
        bytes_ = for_ = against_ = strays_ = strayBytes_ = 0;
        controlsTogether_ = false;
        for (const int16_t script : scripts_) letters_[static_cast<size_t>(script)] = 0;
        scripts_.clear();
    }

    // Whether the reading holds controls close together, as UTF-16 read a byte at a time does.
    bool holdsControlsTogether() const { return controlsTogether_; }

    // From -1 (nothing reads as text) to 1 (all of it does), by bytes.
    double quality() const {
        int64_t first = 0;
        int64_t second = 0;
        int64_t all = 0;
        for (const int16_t script : scripts_) {
            const int64_t n = letters_[static_cast<size_t>(script)];
            all += n;
            if (n > first) {
                second = first;
                first = n;
            } else if (n > second) {
                second = n;
            }
        }
        const int64_t others = all - first - second;
        const int64_t tolerated = oneByte_ ? std::min<int64_t>(strays_, 1 + bytes_ / 64) : 0;
        const int64_t toleratedBytes = strays_ > 0 ? strayBytes_ * tolerated / strays_ : 0;
        const int64_t forIt = for_ + first + second;
        const int64_t against = against_ + others + strayBytes_ - toleratedBytes;
        const int64_t judged = bytes_ - toleratedBytes;
        return judged > 0 ? static_cast<double>(forIt - against) / static_cast<double>(judged) : 0.0;
    }

private:
    enum class Kind : uint8_t { none, space, letter, digit, punctuation, joiner, symbol, control, invalid, other };

    struct Char {
        uint32_t code = 0;
        Kind kind = Kind::none;
        int16_t script = noScript;  // of a letter; the scripts of Chinese, Japanese and Korean count as one
        bool lower = false;
        bool upper = false;
        bool odd = false;  // out of place where it stands
        uint8_t bytes = 0;
    };

    // Whether letters of the two scripts never stand side by side in a word. Chinese, Japanese and
    // Korean write Latin words without a space between.
    static bool unrelated(int16_t a, int16_t b) {
        if (a == b || a == noScript || b == noScript) return false;
        return !((a == USCRIPT_LATIN && b == USCRIPT_HAN) || (a == USCRIPT_HAN && b == USCRIPT_LATIN));
    }

    // Whether a letter and a digit stand side by side, either first.
    static bool alternate(const Char& a, const Char& b) {
        return isCasedOrDigit(a) && isCasedOrDigit(b) && (a.kind == Kind::digit) != (b.kind == Kind::digit);
    }

    static bool isCasedOrDigit(const Char& c) {
        return c.kind == Kind::digit || (c.kind == Kind::letter && (c.lower || c.upper));
    }

    // Punctuation that stands inside words ("don't", "e-mail", "and/or", "U.S.", "file_name").
    static bool isJoiner(uint32_t c) {
        return c == '\'' || c == 0x2019 || c == '-' || c == '.' || c == ',' || c == ':' || c == ';' || c == '!' ||
               c == '?' || c == '/' || c == '&' || c == '_' || c == 0xB7;
    }

    // ASCII, which most text is mostly made of, from a table made once; other characters through a
    // small cache, as a text's letters come again and again.
    Char character(uint32_t c) {
        static const std::array<Char, 0x80> ascii = [] {
            std::array<Char, 0x80> table;
            for (uint32_t a = 0; a < table.size(); ++a) table[a] = classified(a);
            return table;
        }();
        if (c < ascii.size()) return ascii[c];
        Char& seen = seen_[c % seen_.size()];
        if (seen.code != c) seen = classified(c);
        return seen;
    }

    static Char classified(uint32_t c) {
        Char out;
        out.code = c;
        const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
        if (c == '\t' || c == '\n' || c == '\r' || type == U_SPACE_SEPARATOR) {
            out.kind = Kind::space;
        } else if (type == U_CONTROL_CHAR) {
            out.kind = Kind::control;
        } else if (type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR || type == U_SURROGATE ||
                   c == replacementCharacter || (c & 0xFFFE) == 0xFFFE) {
            out.kind = Kind::invalid;
        } else if (type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER || type == U_TITLECASE_LETTER ||
                   type == U_MODIFIER_LETTER || type == U_OTHER_LETTER) {
            out.script = scriptOf(c);
            // A modifier letter of no script is a mark of its own (ˆ, ˜), not part of a word; the
            // ideographs of extension A are too rare in text to tell for it.
            out.kind = type == U_MODIFIER_LETTER && out.script == noScript ? Kind::symbol
                       : ublock_getCode(static_cast<UChar32>(c)) == UBLOCK_CJK_UNIFIED_IDEOGRAPHS_EXTENSION_A
                           ? Kind::other
                           : Kind::letter;
            out.lower = type == U_LOWERCASE_LETTER;
            out.upper = type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER;
        } else if (type == U_DECIMAL_DIGIT_NUMBER) {
            out.kind = Kind::digit;
        } else if (isJoiner(c)) {
            out.kind = Kind::joiner;
        } else if (type == U_DASH_PUNCTUATION || type == U_START_PUNCTUATION || type == U_END_PUNCTUATION ||
                   type == U_CONNECTOR_PUNCTUATION || type == U_OTHER_PUNCTUATION || type == U_INITIAL_PUNCTUATION ||
                   type == U_FINAL_PUNCTUATION) {
            out.kind = Kind::punctuation;
        } else if (type == U_MATH_SYMBOL || type == U_CURRENCY_SYMBOL || type == U_MODIFIER_SYMBOL ||
                   type == U_OTHER_SYMBOL || type == U_OTHER_NUMBER || type == U_LETTER_NUMBER) {
            out.kind = Kind::symbol;
        } else {
            out.kind = Kind::other;  // marks and format characters count neither way
        }
        return out;
    }

    // The last three characters of a piece, whose verdicts can still change, in turn in three places
    // so that none is copied as the next comes.
    struct Window {
        std::array<Char, 3> places{};
        size_t latest = 0;
        Char& last() { return places[latest]; }
        Char& before() { return places[(latest + 2) % 3]; }
        Char& earliest() { return places[(latest + 1) % 3]; }
    };

    void add(Window& w, uint32_t c, int bytes) {
        bytes_ += bytes;
        Char now = character(c);
        now.bytes = static_cast<uint8_t>(bytes);
        Char& last = w.last();
        Char& before = w.before();
        Char& earliest = w.earliest();
        // A CR that no LF follows breaks no line: text ends its lines with LF or CR LF.
        if (last.code == '\r' && last.kind == Kind::space && c != '\n') last.kind = Kind::control;
        if (now.kind == Kind::control) {
            if (last.kind == Kind::control) last.odd = now.odd = true;
            if (before.kind == Kind::control) before.odd = now.odd = true;
        }
        if (now.kind == Kind::letter && last.kind == Kind::letter) {
            if (unrelated(now.script, last.script))
                last.odd = now.odd = true;
            else if (last.lower && now.upper)
                now.odd = true;
        }
        if (isCasedOrDigit(now) && isCasedOrDigit(before) &&
            (last.kind == Kind::symbol || last.kind == Kind::punctuation))
            last.odd = true;
        if (alternate(earliest, before) && alternate(before, last) && alternate(last, now))
            before.odd = last.odd = true;
        settle(earliest);
        earliest = now;
        w.latest = (w.latest + 1) % 3;
    }

    // Counts a character once nothing after it can change its verdict.
    void settle(const Char& c) {
        switch (c.kind) {
            case Kind::space:
                for_ += c.bytes;
                break;
            case Kind::letter:
                if (c.odd) {
                    against_ += c.bytes;
                } else if (c.script == noScript) {
                    for_ += c.bytes;
                } else {
                    int64_t& letters = letters_[static_cast<size_t>(c.script)];
                    if (letters == 0) scripts_.push_back(c.script);
                    letters += c.bytes;
                }
                break;
            case Kind::digit:
            case Kind::punctuation:
            case Kind::joiner:
            case Kind::symbol:
                (c.odd ? against_ : for_) += c.bytes;
                break;
            case Kind::other:
                if (c.odd) against_ += c.bytes;
                break;
            case Kind::control:
                if (c.odd) {
                    against_ += c.bytes;
                    controlsTogether_ = true;
                } else {
                    ++strays_;
                    strayBytes_ += c.bytes;
                }
                break;
            case Kind::invalid:
                against_ += c.bytes;
                break;
            case Kind::none:
                break;
        }
    }

    bool oneByte_;
    int64_t bytes_ = 0;
    int64_t for_ = 0;
    int64_t against_ = 0;
    bool controlsTogether_ = false;
    int64_t strays_ = 0;  // controls standing alone
    int64_t strayBytes_ = 0;
    std::array<int64_t, USCRIPT_CODE_LIMIT> letters_{};  // bytes of letters in place, by script
    std::vector<int16_t> scripts_;                       // those of `letters_` met
    std::array<Char, 256> seen_{};                       // characters beyond ASCII met lately
};

// How much better UTF-16 must read than the one-byte reading to be taken: a clear winner, never a
// near tie.
constexpr double clearMargin = 0.3;
// Characters of UTF-16 that tell too little to be judged by: unless the one-byte reading holds
// controls close together, fewer are one-byte text.
constexpr uint64_t unitsToTell = 8;
// Bytes of unmarked text judged: far less shows how any script reads, and a long sidecar is judged
// by its first few thousand lines.
constexpr size_t judgedBytes = 256 * 1024;
// Characters of UTF-16 over which its places show its byte order whatever its script (`UnitTally`).
constexpr uint64_t unitsToShowOrder = 64;
// Units of UTF-16 among which one that is no character is a fault of the text, not a sign that it
// is no UTF-16.
constexpr size_t unitsPerBadUnit = 16;

// Calls `each(line)` for every line of the bytes, its line end kept: a line ends at LF, at CR LF or at a
// CR alone, as text from any system ends them.
template <typename Each>
void eachLine(std::string_view bytes, Each&& each) {
    while (!bytes.empty()) {
        size_t end = 0;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
        if (end < bytes.size()) end += bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1;
        each(bytes.substr(0, end));
        bytes.remove_prefix(end);
    }
}

// UTF-8 bytes with every piece that is no character replaced by U+FFFD.
void appendUtf8Replacing(std::string& out, std::string_view bytes) {
    if (Text::isValidUtf8(bytes)) {
        out += bytes;
        return;
    }
    eachUtf8(bytes, [&](uint32_t c, int) { appendUtf8(out, c); });
}

// Whether a line of one-byte text that is no valid UTF-8 as a whole reads as UTF-8, judged by what
// each reading makes of the bytes beyond ASCII, where alone the two differ, its first `judgedBytes`.
// Each character UTF-8 makes of them counts for UTF-8 where it is a common one (a letter of Latin-1,
// Latin Extended-A or Latin Extended Additional, a letter beside another of its script, as words of
// Cyrillic or Greek are made, punctuation and signs of Latin-1 and of the general blocks) and against
// it where no text would hold it (a C1 control, an unassigned code point, a letter of a rare block or
// an unrelated script wedged into Latin, as N'Ko, IPA and Latin Extended-B letters are where an
// accented letter of Windows-1252 meets the punctuation after it); each piece that is no UTF-8
// counts against it. The same bytes count for Windows-1252 where they read as an accented letter
// followed by punctuation that stands so after a word (’ and — anywhere; …, ”, », “, – and › before
// no letter or digit; a no-break space before ! ? : ; or » or at the line's end), or as letters and
// signs that are no UTF-8 and no undefined byte, and against it otherwise. UTF-8 is taken only where
// it counts for more, and for something: in text that leans to UTF-8 (`textLeansUtf8`), by any
// margin; in text that leans to Windows-1252, by two characters at least, so that one accented
// letter and the punctuation after it never make a line UTF-8 by chance.
class LineJudgement {
public:
    explicit LineJudgement(bool leansUtf8) : leansUtf8_(leansUtf8) {}

    bool readsAsUtf8(std::string_view line) {
        line = line.substr(0, judgedBytes);
        // Without a character of two bytes or more, UTF-8 has nothing to count for it.
        const auto lead = std::adjacent_find(line.begin(), line.end(), [](char a, char b) {
            return static_cast<uint8_t>(a) >= 0xC2 && (static_cast<uint8_t>(b) & 0xC0) == 0x80;
        });
        if (lead == line.end()) return false;
        const auto* s = reinterpret_cast<const uint8_t*>(line.data());
        const auto length = static_cast<int32_t>(line.size());
        chars_.clear();
        for (int32_t i = 0; i < length;) {
            const int32_t start = i;
            UChar32 c = 0;
            U8_NEXT(s, i, length, c);
            chars_.push_back({c, start, i});
        }
        int64_t forUtf8 = 0;
        int64_t forWindows1252 = 0;
        for (size_t k = 0; k < chars_.size(); ++k) {
            const Spot& spot = chars_[k];
            if (spot.end - spot.start == 1 && spot.code >= 0) continue;  // ASCII reads alike
            const std::string_view bytes =
                line.substr(static_cast<size_t>(spot.start), static_cast<size_t>(spot.end - spot.start));
            const int next = spot.end < length ? s[spot.end] : -1;
            if (spot.code < 0) {
                --forUtf8;
                forWindows1252 +=
                    std::any_of(bytes.begin(), bytes.end(), [](char b) { return isUndefined(static_cast<uint8_t>(b)); })
                        ? -1
                        : 1;
                continue;
            }
            forUtf8 += asUtf8(static_cast<uint32_t>(spot.code), k > 0 ? chars_[k - 1].code : -1,
                              k + 1 < chars_.size() ? chars_[k + 1].code : -1);
            bool punctuation = true;
            for (size_t b = 1; b < bytes.size() && punctuation; ++b)
                punctuation = standsAfterAWord(static_cast<uint8_t>(bytes[b]),
                                               b + 1 < bytes.size() ? static_cast<uint8_t>(bytes[b + 1]) : next);
            forWindows1252 += punctuation ? 1 : -1;
        }
        const int64_t margin = leansUtf8_ ? 1 : 2;
        return forUtf8 >= margin && forUtf8 - forWindows1252 >= margin;
    }

private:
    struct Spot {
        UChar32 code;  // below 0: bytes that are no UTF-8
        int32_t start;
        int32_t end;
    };

    static bool isUndefined(uint8_t b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

    // Whether a byte of Windows-1252 is part of a word: an ASCII letter or digit, or a letter beyond ASCII.
    static bool isWordByte(int b) {
        if (b < 0) return false;
        if (b < 0x80) return std::isalnum(b) != 0;
        if (b >= 0xC0) return b != 0xD7 && b != 0xF7;
        return b == 0x83 || b == 0x8A || b == 0x8C || b == 0x8E || b == 0x9A || b == 0x9C || b == 0x9E || b == 0x9F ||
               b == 0xAA || b == 0xB5 || b == 0xBA;
    }

    // Whether the byte, read as Windows-1252 straight after a letter, is punctuation that stands there
    // in real text, given the byte after it (none: the line's end).
    static bool standsAfterAWord(uint8_t b, int next) {
        switch (b) {
            case 0x92:  // ’
            case 0x97:  // —
                return true;
            case 0x85:  // …
            case 0x93:  // “
            case 0x94:  // ”
            case 0x96:  // –
            case 0x9B:  // ›
            case 0xBB:  // »
                return !isWordByte(next);
            case 0xA0:  // no-break space
                return next < 0 || next == '\r' || next == '\n' || next == '!' || next == '?' || next == ':' ||
                       next == ';' || next == 0xBB;
            default:
                return false;
        }
    }

    struct Class {
        uint32_t code = 0;
        int8_t category = -1;
        int16_t script = noScript;
    };

    // ICU's category and script of a character beyond ASCII, through a small cache: a line's letters
    // come again and again.
    const Class& classOf(uint32_t c) {
        Class& seen = seen_[c % seen_.size()];
        if (seen.category < 0 || seen.code != c) {
            seen.code = c;
            seen.category = static_cast<int8_t>(u_charType(static_cast<UChar32>(c)));
            seen.script = scriptOf(c);
        }
        return seen;
    }

    static bool isLetter(int8_t category) {
        return category == U_UPPERCASE_LETTER || category == U_LOWERCASE_LETTER || category == U_TITLECASE_LETTER ||
               category == U_MODIFIER_LETTER || category == U_OTHER_LETTER;
    }

    // The script of a letter; none for any other character or none at all.
    int16_t letterScript(UChar32 c) {
        if (c < 0) return noScript;
        if (c < 0x80) return std::isalpha(c) != 0 ? static_cast<int16_t>(USCRIPT_LATIN) : noScript;
        const Class& k = classOf(static_cast<uint32_t>(c));
        return isLetter(k.category) ? k.script : noScript;
    }

    // Letters of Latin Extended-B that languages write (Romanian ș ț, Vietnamese ơ ư, the tone marks of
    // Pinyin), which count neither way: the words around them tell.
    static bool isCommonLatin(uint32_t c) {
        return (c >= 0x0218 && c <= 0x021B) || c == 0x01A0 || c == 0x01A1 || c == 0x01AF || c == 0x01B0 ||
               (c >= 0x01CD && c <= 0x01DC);
    }

    // What a character of two bytes or more makes of UTF-8, between the characters before and after it
    // (below 0: none, or no UTF-8).
    int asUtf8(uint32_t c, UChar32 before, UChar32 after) {
        if (c < 0xA0) return -1;  // a C1 control
        const Class& k = classOf(c);
        const auto category = static_cast<UCharCategory>(k.category);
        if (category == U_UNASSIGNED || category == U_PRIVATE_USE_CHAR || category == U_SURROGATE ||
            c == replacementCharacter || (c & 0xFFFE) == 0xFFFE)
            return -1;
        if (isLetter(k.category)) {
            if (k.script == USCRIPT_LATIN) {
                if (c <= 0x17F || (c >= 0x1E00 && c <= 0x1EFF)) return 1;
                return category == U_MODIFIER_LETTER || isCommonLatin(c) ? 0 : -1;
            }
            if (k.script == noScript) return 0;
            const int16_t left = letterScript(before);
            const int16_t right = letterScript(after);
            if (left == k.script || right == k.script) return 1;
            return left == USCRIPT_LATIN || right == USCRIPT_LATIN ? -1 : 0;
        }
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_COMBINING_SPACING_MARK) {
            const int16_t letter = letterScript(before);
            return letter != noScript && (k.script == noScript || k.script == letter) ? 0 : -1;
        }
        if (category == U_SPACE_SEPARATOR || category == U_DASH_PUNCTUATION || category == U_START_PUNCTUATION ||
            category == U_END_PUNCTUATION || category == U_CONNECTOR_PUNCTUATION || category == U_OTHER_PUNCTUATION ||
            category == U_INITIAL_PUNCTUATION || category == U_FINAL_PUNCTUATION || category == U_MATH_SYMBOL ||
            category == U_CURRENCY_SYMBOL || category == U_MODIFIER_SYMBOL || category == U_OTHER_SYMBOL ||
            category == U_OTHER_NUMBER)
            return c <= 0xFF || (c >= 0x2000 && c < 0x2C00) ? 1 : 0;
        return 0;
    }

    bool leansUtf8_;
    std::vector<Spot> chars_;
    std::array<Class, 256> seen_{};
};

// Whether one-byte text that is no valid UTF-8 as a whole leans to UTF-8: whether, over its first
// `judgedBytes`, it holds more characters of UTF-8 beyond ASCII than pieces that are no UTF-8, as UTF-8
// with a line or a cue in another encoding does and text in Windows-1252, whose accented letters are
// no UTF-8 but where they happen to meet the punctuation after them, does not.
bool textLeansUtf8(const std::vector<std::string_view>& pieces) {
    int64_t characters = 0;
    int64_t faults = 0;
    size_t left = judgedBytes;
    for (size_t p = 0; p < pieces.size() && left > 0; ++p) {
        const std::string_view piece = pieces[p].substr(0, left);
        left -= piece.size();
        eachUtf8(piece, [&](uint32_t c, int bytes) {
            if (bytes > 1) {
                ++characters;
            } else if (c == replacementCharacter) {
                ++faults;
            }
        });
    }
    return characters > faults;
}

// One-byte text that is no valid UTF-8 as a whole, read line by line: a line is UTF-8 where that is
// its likely reading (`LineJudgement`), as in a sidecar of UTF-8 with a line or a cue saved in
// Windows-1252, or the other way round, a byte in it that is no UTF-8 replaced by U+FFFD; every other
// line is Windows-1252.
class OneByteLines {
public:
    explicit OneByteLines(bool leansUtf8) : leansUtf8_(leansUtf8) {}

    // Calls `each(codePoint, byteCount)` for every character of the bytes as they read.
    template <typename Each>
    void walk(std::string_view bytes, Each&& each) {
        eachLine(bytes, [&](std::string_view line) {
            if (isUtf8(line)) {
                eachUtf8(line, each);
            } else {
                eachWindows1252(line, each);
            }
        });
    }

    // Whether a line beyond ASCII has been read as UTF-8.
    bool readUtf8() const { return readUtf8_; }

    void append(std::string& out, std::string_view bytes) {
        eachLine(bytes, [&](std::string_view line) {
            if (isUtf8(line)) {
                appendUtf8Replacing(out, line);
            } else {
                appendWindows1252(out, line);
            }
        });
    }

private:
    bool isUtf8(std::string_view line) {
        if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) return true;
        if (!judgement_) judgement_.emplace(leansUtf8_);
        const bool utf8 = judgement_->readsAsUtf8(line);
        readUtf8_ = readUtf8_ || utf8;
        return utf8;
    }

    bool leansUtf8_;
    bool readUtf8_ = false;
    std::optional<LineJudgement> judgement_;  // made for the first line beyond ASCII
};

// Calls `each(codePoint, byteCount)` for every character of one-byte text: valid UTF-8 (`utf8`) as
// UTF-8, else line by line (`OneByteLines`) in a text that leans as `leansUtf8` says.
template <typename Each>
void eachOneByte(std::string_view bytes, bool utf8, bool leansUtf8, Each&& each) {
    if (utf8) {
        eachUtf8(bytes, each);
        return;
    }
    OneByteLines(leansUtf8).walk(bytes, each);
}

std::string fromOneByte(std::string_view bytes, bool utf8, bool leansUtf8) {
    if (utf8) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    OneByteLines(leansUtf8).append(out, bytes);
    return out;
}

// The text after a byte-order mark, read as the mark says; none without a mark or when UTF-32 does not
// read so. The UTF-32 marks come first: FF FE 00 00 would read as UTF-16 beginning with a NUL. After
// the mark of UTF-8, text that is no valid UTF-8 is read line by line, as text that leans to UTF-8.
std::optional<std::string> fromMarked(std::string_view bytes) {
    if (bytes.starts_with(std::string_view("\x00\x00\xFE\xFF", 4))) return fromUtf32(bytes.substr(4), true);
    if (bytes.starts_with(std::string_view("\xFF\xFE\x00\x00", 4))) {
        if (auto text = fromUtf32(bytes.substr(4), false)) return text;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        const std::string_view text = bytes.substr(3);
        return fromOneByte(text, Text::isValidUtf8(text), true);
    }
    if (bytes.starts_with("\xFF\xFE")) return fromUtf16(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) return fromUtf16(bytes.substr(2), true);
    return std::nullopt;
}

// The bytes without the NULs some muxers add at the end as a terminator, `unit` bytes a character;
// bytes that are no whole number of characters as they are.
std::string_view withoutTerminator(std::string_view bytes, size_t unit) {
    size_t end = bytes.size();
    if (end % unit != 0) return bytes;
    while (end >= unit && bytes.substr(end - unit, unit).find_first_not_of('\0') == std::string_view::npos) end -= unit;
    return bytes.substr(0, end);
}

enum class Reading { oneByte, utf16LittleEndian, utf16BigEndian };

// How unmarked pieces of one text read, `utf8` saying which are valid UTF-8: valid UTF-8 with
// characters beyond ASCII is one-byte text, and so is text at least half of whose bytes are in
// such pieces (UTF-8 with a few pieces in another encoding); else UTF-16 when its reading is a
// clear winner over the one-byte reading (in the byte order the places of the bytes show, or else
// the one that reads better); else one-byte text.
Reading judge(const std::vector<std::string_view>& all, const std::vector<bool>& utf8, bool leansUtf8) {
    std::vector<bool> beyondAscii(all.size());
    size_t allBytes = 0;
    size_t utf8Bytes = 0;  // in pieces of valid UTF-8 with characters beyond ASCII
    for (size_t i = 0; i < all.size(); ++i) {
        beyondAscii[i] =
            std::any_of(all[i].begin(), all[i].end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
        allBytes += all[i].size();
        if (utf8[i] && beyondAscii[i]) utf8Bytes += all[i].size();
    }
    const bool allUtf8 = std::find(utf8.begin(), utf8.end(), false) == utf8.end();
    if (utf8Bytes > 0 && (allUtf8 || utf8Bytes * 2 >= allBytes)) return Reading::oneByte;

    // The text judged: the pieces up to `judgedBytes` in all, the last cut short where it passes them.
    std::vector<std::string_view> pieces;
    std::optional<size_t> cut;
    for (size_t left = judgedBytes; pieces.size() < all.size() && left > 0;) {
        const std::string_view piece = all[pieces.size()];
        if (piece.size() > left) cut = pieces.size();
        pieces.push_back(piece.substr(0, cut ? left - left % 2 : piece.size()));
        left -= pieces.back().size();
        if (cut) break;
    }

    // Over enough text UTF-16 always shows which place holds its high bytes: text whose places look
    // alike is one-byte text, and its characters need no judging.
    UnitTally places;
    for (std::string_view piece : pieces) places.add(withoutTerminator(piece, 2));
    const std::optional<bool> placesShowBigEndian = places.bigEndian();
    if (places.units >= unitsToShowOrder && !placesShowBigEndian) return Reading::oneByte;

    ReadingScore oneByte(true);
    OneByteLines lines(leansUtf8);
    bool readUtf8 = false;
    int64_t bytes = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = withoutTerminator(pieces[i], 1);
        bytes += static_cast<int64_t>(piece.size());
        readUtf8 = readUtf8 || (utf8[i] && beyondAscii[i]);
        oneByte.addPiece([&](const auto& each) {
            if (utf8[i]) {
                eachUtf8(piece, each);
            } else {
                lines.walk(piece, each);
            }
        });
    }
    const double oneByteQuality = oneByte.quality();
    // Windows-1252 text never has the high bytes of Hangul syllables in every other byte with bytes
    // beyond printable ASCII in between (UTF-8 has them as the first bytes of Cyrillic or Greek
    // letters), so where the places show them and the one-byte reading is Windows-1252, UTF-16 need
    // only read as text and no worse than that reading: a few syllables often happen to read as
    // letters and signs of Windows-1252 too.
    const size_t high = placesShowBigEndian && *placesShowBigEndian ? 0 : 1;
    const bool showsSyllables = placesShowBigEndian && !readUtf8 && !lines.readUtf8() &&
                                places.keepsTo(high, syllables) && places.holdsBeyondPrintable(1 - high);
    if (bytes == 0 || (oneByteQuality >= 1 - clearMargin && !showsSyllables)) return Reading::oneByte;
    if (places.units < unitsToTell && !oneByte.holdsControlsTogether()) return Reading::oneByte;

    // The quality of UTF-16 in that order. A piece cut short ends before a surrogate the cut parted
    // from its pair. Units that are no character count against it one by one where they are rare in
    // their piece, else the whole piece does: bytes that hold many are no UTF-16. A reading around
    // such units must also show its order in the places of its bytes, as UTF-16 text of any script
    // does: short one-byte text read a unit at a time often makes ideographs and syllables that read
    // well, and only half a unit at its end tells it from UTF-16.
    const auto utf16Quality = [&](bool bigEndian) {
        ReadingScore score(false);
        for (size_t i = 0; i < pieces.size(); ++i) {
            std::string_view piece = withoutTerminator(pieces[i], 2);
            if (cut == i && piece.size() >= 2) {
                const uint32_t u = utf16Unit(piece, piece.size() - 2, bigEndian);
                if (u >= 0xD800 && u <= 0xDBFF) piece.remove_suffix(2);
            }
            const size_t bad = badUnits(piece, bigEndian);
            if (bad * unitsPerBadUnit > piece.size() / 2 || (bad > 0 && !placesShowBigEndian)) {
                score.addUnreadable(piece.size());
                continue;
            }
            score.addPiece([&](const auto& each) { eachUtf16(piece, bigEndian, each); });
        }
        return score.quality();
    };
    std::optional<double> little, big;
    if (placesShowBigEndian) {
        (*placesShowBigEndian ? big : little) = utf16Quality(*placesShowBigEndian);
    } else {
        little = utf16Quality(false);
        big = utf16Quality(true);
        if (*little == *big) return Reading::oneByte;
    }
    const bool takeBig = big && (!little || *big > *little);
    const double best = *(takeBig ? big : little);
    const bool wins =
        showsSyllables ? best >= std::max(oneByteQuality, 1 - clearMargin) : best - oneByteQuality > clearMargin;
    if (!wins) return Reading::oneByte;
    return takeBig ? Reading::utf16BigEndian : Reading::utf16LittleEndian;
}

// A piece of a text judged UTF-16 in that order, NULs at its end kept as they were. A piece that
// can't be read so whole is read as UTF-16 around its units that are no character, unless it reads
// clearly better as one-byte text (a cue muxed apart in another encoding).
std::string fromUnmarkedUtf16(std::string_view bytes, bool utf8, bool leansUtf8, bool bigEndian) {
    const std::string_view text = withoutTerminator(bytes, 2);
    if (badUnits(text, bigEndian) > 0) {
        const std::string_view judged = text.substr(0, judgedBytes);
        ReadingScore asOneByte(true);
        asOneByte.addPiece([&](const auto& each) { eachOneByte(judged, utf8, leansUtf8, each); });
        ReadingScore asUtf16(false);
        asUtf16.addPiece([&](const auto& each) { eachUtf16(judged, bigEndian, each); });
        if (asOneByte.quality() - asUtf16.quality() > clearMargin) return fromOneByte(bytes, utf8, leansUtf8);
    }
    std::string out = fromUtf16(text, bigEndian);
    out.append((bytes.size() - text.size()) / 2, '\0');
    return out;
}

}  // namespace

std::string decode(std::string_view bytes) { return std::move(decodeAll({bytes}).front()); }

std::vector<std::string> decodeAll(const std::vector<std::string_view>& pieces) {
    std::vector<std::optional<std::string>> texts(pieces.size());
    std::vector<std::string_view> unmarked;
    std::vector<bool> utf8;
    for (size_t i = 0; i < pieces.size(); ++i) {
        texts[i] = fromMarked(pieces[i]);
        if (texts[i]) continue;
        unmarked.push_back(pieces[i]);
        utf8.push_back(Text::isValidUtf8(pieces[i]));
    }
    const bool leans = std::find(utf8.begin(), utf8.end(), false) != utf8.end() && textLeansUtf8(unmarked);
    const Reading reading = judge(unmarked, utf8, leans);
    std::vector<std::string> out;
    out.reserve(pieces.size());
    size_t k = 0;  // the unmarked piece
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (texts[i]) {
            out.push_back(std::move(*texts[i]));
        } else if (reading == Reading::oneByte) {
            out.push_back(fromOneByte(pieces[i], utf8[k++], leans));
        } else {
            out.push_back(fromUnmarkedUtf16(pieces[i], utf8[k++], leans, reading == Reading::utf16BigEndian));
        }
    }
    return out;
}

std::string nameText(std::string_view bytes) { return decode(bytes); }

}  // namespace corvel::TextDecoding
