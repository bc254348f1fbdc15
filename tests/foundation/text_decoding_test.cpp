#include "foundation/text_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvel {
namespace {

TEST(TextDecoding, ANameIsReadByItsLetters) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"Caf\xC3\xA9 (2001)", "Caf\xC3\xA9 (2001)"},      // UTF-8 as it is
        {"Caf\xE9 (2001)", "Caf\xC3\xA9 (2001)"},          // Windows-1252
        {"\x80 \x9C", "\xE2\x82\xAC \xC5\x93"},            // its own letters from 0x80 to 0x9F
        {"Ch\xE2teau\x81", "Ch\xC3\xA2teau\xEF\xBF\xBD"},  // an undefined byte alone is replaced
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TextDecoding::nameText(c.bytes), c.text) << c.bytes;
}

// UTF-16 or UTF-32 of `text` in the order asked, with the byte-order mark when `mark` is set.
std::string encoded(const std::u32string& text, int width, bool bigEndian, bool mark) {
    std::vector<uint32_t> units;
    for (char32_t c : mark ? U"\uFEFF" + text : text) {
        if (width == 2 && c > 0xFFFF) {
            units.insert(units.end(), {0xD800 + ((c - 0x10000) >> 10), 0xDC00 + ((c - 0x10000) & 0x3FF)});
        } else {
            units.push_back(c);
        }
    }
    std::string out;
    for (uint32_t u : units) {
        for (int k = 0; k < width; ++k) {
            const int shift = 8 * (bigEndian ? width - 1 - k : k);
            out += static_cast<char>((u >> shift) & 0xFF);
        }
    }
    return out;
}

TEST(TextDecoding, UnmarkedUtf16BeyondLatin1AndEveryMarkAreRead) {
    const std::u32string sentence = U"1\n00:00:01,000 --> 00:00:02,000\nDon’t go… it’s 5 €, “fine” 😀\n";
    const std::string utf8 =
        "1\n00:00:01,000 --> 00:00:02,000\nDon\u2019t go\u2026 it\u2019s 5 \u20AC, \u201Cfine\u201D \U0001F600\n";
    struct Case {
        std::string label;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"UTF-16 little-endian without a mark", encoded(sentence, 2, false, false), utf8},
        {"UTF-16 big-endian without a mark", encoded(sentence, 2, true, false), utf8},
        {"UTF-16 little-endian with its mark", encoded(sentence, 2, false, true), utf8},
        {"UTF-16 big-endian with its mark", encoded(sentence, 2, true, true), utf8},
        {"UTF-32 big-endian with its mark", encoded(sentence, 4, true, true), utf8},
        {"UTF-32 little-endian with its mark", encoded(sentence, 4, false, true), utf8},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8, utf8},
        {"UTF-8", utf8, utf8},
        // Zeros in both places, or in too few units, are no UTF-16.
        {"zeros in both places", std::string("a\0\0b", 4), std::string("a\0\0b", 4)},
        {"a zero in one unit of four", std::string("Hi\0there", 8), std::string("Hi\0there", 8)},
        {"unmarked UTF-32", encoded(U"Hi", 4, false, false), encoded(U"Hi", 4, false, false)},
        // Zeros in one place, yet a lone surrogate: those bytes are no UTF-16.
        {"a lone surrogate", std::string("a\0b\0c\0d\0e\0\0\xD8", 12), std::string("a\0b\0c\0d\0e\0\0\xC3\x98", 13)},
    };
    for (const Case& c : cases) EXPECT_EQ(TextDecoding::decode(c.bytes), c.text) << c.label;
}

// The cues of one track: a cue made only of characters beyond Latin-1 has no zero byte of its own.
TEST(TextDecoding, PiecesOfOneTextAreJudgedTogether) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::string line = encoded(U"Don’t go", 2, bigEndian, false);
        const std::string only = encoded(U"’…", 2, bigEndian, false);
        const std::string marked = encoded(U"Ça va", 4, true, true);
        const std::vector<std::string_view> pieces{line, only, marked, line};
        EXPECT_EQ(TextDecoding::decodeAll(pieces),
                  (std::vector<std::string>{"Don\u2019t go", "\u2019\u2026", "\u00C7a va", "Don\u2019t go"}));
    }
    // Text with no zeros at all keeps its own reading, piece by piece.
    const std::vector<std::string_view> plain{"Caf\xC3\xA9", "Caf\xE9"};
    EXPECT_EQ(TextDecoding::decodeAll(plain), (std::vector<std::string>{"Caf\xC3\xA9", "Caf\xC3\xA9"}));
}

}  // namespace
}  // namespace corvel
