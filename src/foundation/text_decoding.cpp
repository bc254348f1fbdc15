#include "foundation/text_decoding.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <numeric>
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

uint32_t utf16Unit(std::string_view bytes, size_t i, bool bigEndian) {
    const auto hi = static_cast<uint8_t>(bytes[bigEndian ? i : i + 1]);
    const auto lo = static_cast<uint8_t>(bytes[bigEndian ? i + 1 : i]);
    return static_cast<uint32_t>(hi << 8 | lo);
}

// Whether the bytes are UTF-16 in the given byte order: an even length, every surrogate paired.
bool isUtf16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return false;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        const uint32_t u = utf16Unit(bytes, i, bigEndian);
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return false;
            const uint32_t low = utf16Unit(bytes, i + 2, bigEndian);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            i += 2;
        }
    }
    return true;
}

// Calls `each(codePoint, byteCount)` for every character of bytes that `isUtf16` in that order.
template <typename Each>
void eachUtf16(std::string_view bytes, bool bigEndian, Each&& each) {
    for (size_t i = 0; i < bytes.size(); i += 2) {
        const uint32_t u = utf16Unit(bytes, i, bigEndian);
        if (u >= 0xD800 && u <= 0xDBFF) {
            each(0x10000 + ((u - 0xD800) << 10) + (utf16Unit(bytes, i + 2, bigEndian) - 0xDC00), 4);
            i += 2;
        } else {
            each(u, 2);
        }
    }
}

std::optional<std::string> fromUtf16(std::string_view bytes, bool bigEndian) {
    if (!isUtf16(bytes, bigEndian)) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    eachUtf16(bytes, bigEndian, [&](uint32_t c, int) { appendUtf8(out, c); });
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

// The bytes of unmarked text, each 16-bit unit's two bytes counted apart by their place (even or
// odd), to tell which byte order UTF-16 would be in. In UTF-16 one place holds the high byte,
// which varies little: 0 for spaces, line breaks, digits and Latin letters, one block value such
// as 0x04 for Cyrillic, 0x03 for Greek or 0x30 for kana, a band of some 80 values for Chinese; the
// other place holds the low byte, which varies as the letters do.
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

    // Whether the places show big-endian order; none when they look alike.
    std::optional<bool> bigEndian() const {
        if (units == 0) return std::nullopt;
        const bool evenHigh = looksHigh(0);
        if (evenHigh == looksHigh(1)) return std::nullopt;
        return evenHigh;
    }
};

// Code page 1252 from 0x80 to 0x9F; 0 marks the five bytes it leaves undefined.
constexpr uint16_t windows1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                          0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
constexpr uint32_t replacementCharacter = 0xFFFD;

// Calls `each(codePoint, byteCount)` for every character of one-byte text: UTF-8 when `utf8` (the
// bytes are valid UTF-8), else Windows-1252, whose five undefined bytes stand for nothing the text
// could have meant and each become U+FFFD.
template <typename Each>
void eachOneByte(std::string_view bytes, bool utf8, Each&& each) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    if (utf8) {
        const auto length = static_cast<int32_t>(bytes.size());
        for (int32_t i = 0; i < length;) {
            const int32_t start = i;
            UChar32 c = 0;
            U8_NEXT(s, i, length, c);
            // Valid text cut short ends in a character cut in two.
            each(c < 0 ? replacementCharacter : static_cast<uint32_t>(c), i - start);
        }
        return;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t b = s[i];
        if (b < 0x80 || b >= 0xA0) {
            each(uint32_t{b}, 1);
        } else {
            const uint16_t high = windows1252High[b - 0x80];
            each(high == 0 ? replacementCharacter : uint32_t{high}, 1);
        }
    }
}

std::string fromOneByte(std::string_view bytes) {
    if (Text::isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    eachOneByte(bytes, false, [&](uint32_t c, int) { appendUtf8(out, c); });
    return out;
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

    // Whether the reading holds controls close together, as UTF-16 read a byte at a time does.
    bool holdsControlsTogether() const { return controlsTogether_; }

    // From -1 (nothing reads as text) to 1 (all of it does), by bytes.
    double quality() const {
        std::array<int64_t, USCRIPT_CODE_LIMIT> letters = letters_;
        std::partial_sort(letters.begin(), letters.begin() + 2, letters.end(), std::greater<>());
        const int64_t others = std::accumulate(letters.begin() + 2, letters.end(), int64_t{0});
        const int64_t tolerated = oneByte_ ? std::min<int64_t>(strays_, 1 + bytes_ / 64) : 0;
        const int64_t toleratedBytes = strays_ > 0 ? strayBytes_ * tolerated / strays_ : 0;
        const int64_t forIt = for_ + letters[0] + letters[1];
        const int64_t against = against_ + others + strayBytes_ - toleratedBytes;
        const int64_t judged = bytes_ - toleratedBytes;
        return judged > 0 ? static_cast<double>(forIt - against) / static_cast<double>(judged) : 0.0;
    }

private:
    enum class Kind : uint8_t { none, space, letter, digit, punctuation, joiner, symbol, control, invalid, other };
    static constexpr int16_t noScript = -1;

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

    static int16_t scriptOf(uint32_t c) {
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
                    letters_[static_cast<size_t>(c.script)] += c.bytes;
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

// The bytes without the NULs some muxers add at the end as a terminator, `unit` bytes a character;
// bytes that are no whole number of characters as they are.
std::string_view withoutTerminator(std::string_view bytes, size_t unit) {
    size_t end = bytes.size();
    if (end % unit != 0) return bytes;
    while (end >= unit && bytes.substr(end - unit, unit).find_first_not_of('\0') == std::string_view::npos) end -= unit;
    return bytes.substr(0, end);
}

// Whether bytes of an even length hold a 16-bit unit of 0.
bool holdsNulUnit(std::string_view bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] == '\0' && bytes[i + 1] == '\0') return true;
    }
    return false;
}

enum class Reading { oneByte, utf16LittleEndian, utf16BigEndian };

// How unmarked pieces of one text read: valid UTF-8 with characters beyond ASCII is UTF-8; else
// UTF-16 when its reading is a clear winner over the one-byte reading (in the byte order the places
// of the bytes show, or else the one that reads better); else one-byte text.
Reading judge(const std::vector<std::string_view>& all) {
    std::vector<bool> utf8(all.size());
    bool beyondAscii = false;
    for (size_t i = 0; i < all.size(); ++i) {
        utf8[i] = Text::isValidUtf8(all[i]);
        beyondAscii = beyondAscii ||
                      std::any_of(all[i].begin(), all[i].end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
    }
    if (beyondAscii && std::find(utf8.begin(), utf8.end(), false) == utf8.end()) return Reading::oneByte;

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
    int64_t bytes = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = withoutTerminator(pieces[i], 1);
        bytes += static_cast<int64_t>(piece.size());
        oneByte.addPiece([&](const auto& each) { eachOneByte(piece, utf8[i], each); });
    }
    const double oneByteQuality = oneByte.quality();
    if (bytes == 0 || oneByteQuality >= 1 - clearMargin) return Reading::oneByte;

    // A piece as UTF-16 in that order is judged: a piece cut short ends before a surrogate the cut
    // parted from its pair.
    const auto utf16Piece = [&](size_t i, bool bigEndian) {
        std::string_view piece = withoutTerminator(pieces[i], 2);
        if (cut == i && piece.size() >= 2) {
            const uint32_t u = utf16Unit(piece, piece.size() - 2, bigEndian);
            if (u >= 0xD800 && u <= 0xDBFF) piece.remove_suffix(2);
        }
        return piece;
    };
    // The quality of UTF-16 in that order, or none where even all of it read as text would not win
    // clearly. A piece it can't read counts wholly against it: an odd length, an unpaired surrogate,
    // or a NUL before its end, which UTF-16 text never holds.
    const auto utf16Quality = [&](bool bigEndian) -> std::optional<double> {
        std::vector<bool> readable(pieces.size());
        int64_t all = 0;
        int64_t unreadable = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const std::string_view piece = utf16Piece(i, bigEndian);
            readable[i] = isUtf16(piece, bigEndian) && !holdsNulUnit(piece);
            all += static_cast<int64_t>(piece.size());
            if (!readable[i]) unreadable += static_cast<int64_t>(piece.size());
        }
        if (all == 0 ||
            1 - 2 * static_cast<double>(unreadable) / static_cast<double>(all) - oneByteQuality <= clearMargin)
            return std::nullopt;
        ReadingScore score(false);
        for (size_t i = 0; i < pieces.size(); ++i) {
            const std::string_view piece = utf16Piece(i, bigEndian);
            if (!readable[i]) {
                score.addUnreadable(piece.size());
                continue;
            }
            score.addPiece([&](const auto& each) { eachUtf16(piece, bigEndian, each); });
        }
        return score.quality();
    };
    if (places.units < unitsToTell && !oneByte.holdsControlsTogether()) return Reading::oneByte;
    std::optional<double> little, big;
    if (placesShowBigEndian) {
        (*placesShowBigEndian ? big : little) = utf16Quality(*placesShowBigEndian);
    } else {
        little = utf16Quality(false);
        big = utf16Quality(true);
        if (little && big && *little == *big) return Reading::oneByte;
    }
    const bool takeBig = big && (!little || *big > *little);
    const std::optional<double> best = takeBig ? big : little;
    if (!best || *best - oneByteQuality <= clearMargin) return Reading::oneByte;
    return takeBig ? Reading::utf16BigEndian : Reading::utf16LittleEndian;
}

// A piece as UTF-16 in that order, NULs at its end kept as they were; none when it can't be read so.
std::optional<std::string> fromUnmarkedUtf16(std::string_view bytes, bool bigEndian) {
    const std::string_view text = withoutTerminator(bytes, 2);
    auto out = fromUtf16(text, bigEndian);
    if (out) out->append((bytes.size() - text.size()) / 2, '\0');
    return out;
}

}  // namespace

std::string decode(std::string_view bytes) { return decodeAll({bytes}).front(); }

std::vector<std::string> decodeAll(const std::vector<std::string_view>& pieces) {
    std::vector<std::optional<std::string>> texts(pieces.size());
    std::vector<std::string_view> unmarked;
    for (size_t i = 0; i < pieces.size(); ++i) {
        texts[i] = fromMarked(pieces[i]);
        if (!texts[i]) unmarked.push_back(pieces[i]);
    }
    const Reading reading = judge(unmarked);
    std::vector<std::string> out;
    out.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!texts[i] && reading != Reading::oneByte)
            texts[i] = fromUnmarkedUtf16(pieces[i], reading == Reading::utf16BigEndian);
        out.push_back(texts[i] ? std::move(*texts[i]) : fromOneByte(pieces[i]));
    }
    return out;
}

std::string nameText(std::string_view bytes) { return decode(bytes); }

}  // namespace corvel::TextDecoding
