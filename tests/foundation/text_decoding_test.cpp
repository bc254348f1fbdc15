#include "foundation/text_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/utf8_text.h"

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

// UTF-8, UTF-16 or UTF-32 (width 1, 2 or 4) of `text` in the order asked, with the byte-order mark when `mark` is set.
std::string encoded(const std::u32string& text, int width, bool bigEndian, bool mark) {
    if (width == 1) return (mark ? "\xEF\xBB\xBF" : "") + test::utf8(text);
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

// Bytes as a converter muxed them: the text in UTF-8, Windows-1252 (Latin-1 letters only), or UTF-16
// in either order, with or without its mark.
std::string inForm(const std::u32string& text, const std::string& form) {
    if (form == "UTF-8") return encoded(text, 1, false, false);
    if (form == "UTF-8 marked") return "\xEF\xBB\xBF" + encoded(text, 1, false, false);
    if (form == "Windows-1252") {
        std::string out;
        for (char32_t c : text) out += static_cast<char>(c);
        return out;
    }
    return encoded(text, 2, form.starts_with("UTF-16BE"), form.ends_with("marked"));
}

// Every script in every form reads as the same text; UTF-8 and Windows-1252 keep their own reading.
TEST(TextDecoding, EveryScriptIsReadInEveryByteOrderWithAndWithoutAMark) {
    struct Case {
        const char* script;
        std::u32string text;
    };
    const Case cases[] = {
        {"Cyrillic", U"Привет, как дела?\nВсё хорошо."},
        {"Cyrillic, one word", U"Привет"},
        {"Greek", U"Καλημέρα, τι κάνεις;"},
        {"Greek, one word", U"Ευχαριστώ"},
        {"CJK", U"你好，世界。\n我们明天见！"},
        {"Japanese", U"こんにちは。\n元気ですか？"},
        {"Arabic", U"مرحبا، كيف حالك؟"},
        {"Arabic, one word", U"شكرا"},
        {"Latin", U"Ça va? Très bien, merci… à demain."},
        {"ASCII only", U"Hello there.\nGeneral Kenobi!"},
        {"Russian subtitles",
         U"1\n00:00:01,000 --> 00:00:03,000\nПривет, как дела?\nВсё хорошо.\n\n"
         U"2\n00:00:04,000 --> 00:00:06,000\nПойдём домой.\nУже поздно.\n\n"
         U"3\n00:00:07,000 --> 00:00:09,000\nГде ты был?\nЯ ждал тебя весь день.\n"},
    };
    for (const Case& c : cases) {
        const std::string utf8 = encoded(c.text, 1, false, false);
        for (const char* form : {"UTF-16LE", "UTF-16BE", "UTF-16LE marked", "UTF-16BE marked", "UTF-8", "UTF-8 marked"})
            EXPECT_EQ(TextDecoding::decode(inForm(c.text, form)), utf8) << c.script << " in " << form;
    }
    // Latin-1 letters without a mark in one byte each: Windows-1252, never UTF-16.
    for (const std::u32string text : {U"Caf\u00E9 cr\u00E8me br\u00FBl\u00E9e.\nD\u00E9j\u00E0 vu", U"\u00C9t\u00E9",
                                      U"Ni\u00F1o \u00A1Ol\u00E9!"}) {
        EXPECT_EQ(TextDecoding::decode(inForm(text, "Windows-1252")), encoded(text, 1, false, false));
    }
}

// The cues of one track in each script, judged together: a cue of one word, or of Chinese without a
// space or a line break, shows too little of its own.
TEST(TextDecoding, EveryScriptsCuesAreReadTogetherInEitherOrder) {
    struct Case {
        const char* script;
        std::vector<std::u32string> cues;
    };
    const Case cases[] = {
        {"Cyrillic", {U"Привет, как дела?", U"Да", U"Всё хорошо.\nПойдём домой."}},
        {"Greek", {U"Καλημέρα", U"Τι κάνεις;", U"Ναι"}},
        {"Arabic", {U"مرحبا", U"كيف حالك؟", U"نعم"}},
        {"CJK with line breaks", {U"你好", U"我们明天见！\n好的。"}},
        {"CJK without a space",
         {U"我们走吧", U"你在哪里", U"他不知道",     U"这是什么",     U"没有问题", U"明天见",   U"我很高兴认识你",
          U"快点过来", U"别担心",   U"谢谢你的帮助", U"今天天气很好", U"我想回家", U"你说得对", U"小心后面",
          U"等一下",   U"我爱你",   U"为什么不行",   U"发生了什么事", U"请坐",     U"对不起"}},
        {"Latin", {U"Déjà vu", U"Où?", U"Ça va."}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> utf8;
        for (const auto& cue : c.cues) utf8.push_back(encoded(cue, 1, false, false));
        for (const char* form : {"UTF-16LE", "UTF-16BE", "UTF-8"}) {
            std::vector<std::string> bytes;
            for (const auto& cue : c.cues) bytes.push_back(inForm(cue, form));
            EXPECT_EQ(TextDecoding::decodeAll(std::vector<std::string_view>(bytes.begin(), bytes.end())), utf8)
                << c.script << " in " << form;
        }
    }
}

// Text that merely holds a stray control keeps its one-byte reading: its two places vary alike.
TEST(TextDecoding, OneByteTextWithAStrayControlIsNoUtf16) {
    const std::string cases[] = {
        std::string("Hello world\0", 12),
        std::string("Hello\0world!", 12),
        "Wait\x1B what is this?!",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\x01!",
        "\xE4\xBD\xA0\xE5\xA5\xBD\x0C\xE4\xB8\x96\xE7\x95\x8C\x0C",
    };
    for (const std::string& bytes : cases) EXPECT_EQ(TextDecoding::decode(bytes), bytes) << bytes;
}

// Short Windows-1252 text that UTF-16 would read only around a unit that is no character (half a
// unit at its end, a lone surrogate) stays as written, though its letters read a unit at a time make
// ideographs and syllables that read well: nothing in the places of its bytes shows a byte order.
TEST(TextDecoding, ShortOneByteTextThatUtf16ReadsOnlyAroundABadUnitIsNoUtf16) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"half a unit at the end, big-endian",
         "tw\xD7 ag\x9B\xDB\xC0mVx\xB3 E\xAD DOP\xB2 U\xF4Uf\x95Roa\xC7 PVsTP\xD5"
         "bO\x9D",
         "tw\u00D7 ag\u203A\u00DB\u00C0mVx\u00B3 E\u00AD DOP\u00B2 U\u00F4Uf\u2022Roa\u00C7 "
         "PVsTP\u00D5bO\uFFFD"},
        {"half a unit at the end, little-endian",
         "PA \x8APa\xE2U\xA9\xD5 YI\x8C"
         "E\x9EQ\xB2mP\xF7N tFZJ K Sd\xBB\xC8\x9D",
         "PA \u0160Pa\u00E2U\u00A9\u00D5 YI\u0152E\u017EQ\u00B2mP\u00F7N tFZJ K Sd\u00BB\u00C8\uFFFD"},
        {"a lone low surrogate, big-endian",
         "zQZqsjZdpKtboZ\xE5\xFB\xC3\xFEi c\xD3"
         "cTigJ\xE7\xD0\xFB\xC5s\xDD\xE3gG",
         "zQZqsjZdpKtboZ\u00E5\u00FB\u00C3\u00FEi c\u00D3cTigJ\u00E7\u00D0\u00FB\u00C5s\u00DD\u00E3gG"},
    };
    for (const Case& c : cases) EXPECT_EQ(TextDecoding::decode(c.bytes), c.text) << c.label;
}

// A text longer than what is judged of it reads as its opening shows, wherever that opening ends:
// between two lines, in a line, or between the two units of one character.
TEST(TextDecoding, ALongTextIsJudgedByItsOpening) {
    std::u32string lines;
    for (int i = 0; i < 12'000; ++i) lines += U"Don’t go 😀\n";  // 12 units of UTF-16 a line
    for (size_t pad = 0; pad < 12; ++pad) {
        const std::u32string text = std::u32string(pad, U'a') + lines;
        for (const bool bigEndian : {false, true})
            EXPECT_EQ(TextDecoding::decode(encoded(text, 2, bigEndian, false)), encoded(text, 1, false, false))
                << pad << (bigEndian ? " big-endian" : " little-endian");
    }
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

// SRT of `cues`, one block each, as a sidecar holds them.
std::u32string srtOf(const std::vector<std::u32string>& cues) {
    std::u32string text;
    for (size_t i = 0; i < cues.size(); ++i) {
        const std::string timing = std::to_string(i + 1) + "\n00:00:" + (i < 5 ? "0" : "") + std::to_string(i * 2) +
                                   ",000 --> 00:00:" + (i < 4 ? "0" : "") + std::to_string(i * 2 + 1) + ",500\n";
        text += std::u32string(timing.begin(), timing.end()) + cues[i] + U"\n\n";
    }
    return text;
}

// A stray NUL, form feed, SUB or ESC anywhere in text that reads as one-byte text (beside a space, a
// line break, a letter, as the first or the last byte) is no sign of UTF-16: the text stays as
// written, control and all, alone as a sidecar and among the cues of a track.
TEST(TextDecoding, AStrayControlAnywhereLeavesOneByteTextAsWritten) {
    struct Case {
        const char* label;
        std::u32string text;
        const char* form;
    };
    const std::u32string accented = U"2\n00:00:03,000 --> 00:00:04,000\nLe café était fermé, déjà.\n";
    const Case cases[] = {
        {"an ASCII SRT block", U"1\n00:00:01,000 --> 00:00:02,000\nWhere are you going?\n", "UTF-8"},
        {"an ASCII SRT block with CR LF", U"1\r\n00:00:01,000 --> 00:00:02,500\r\nWhere are you going tonight?\r\n",
         "UTF-8"},
        {"an SRT block with accents in UTF-8", accented, "UTF-8"},
        {"an SRT block with accents in Windows-1252", accented, "Windows-1252"},
        {"a Cyrillic line in UTF-8", U"Привет, как дела?", "UTF-8"},
        {"one Cyrillic word in UTF-8", U"Привет", "UTF-8"},
        {"an ASCII line", U"Hello there, General Kenobi", "UTF-8"},
        {"one ASCII word", U"Hithere", "UTF-8"},
        {"Latin letters in Windows-1252", U"Très bien, merci", "Windows-1252"},
    };
    const std::vector<std::u32string> others{U"Thank you.", U"See you later."};
    for (const Case& c : cases) {
        for (const char32_t control : {U'\0', U'\f', U'\x1A', U'\x1B'}) {
            for (size_t at = 0; at <= c.text.size(); ++at) {
                std::u32string text = c.text;
                text.insert(at, 1, control);
                const std::string bytes = inForm(text, c.form);
                const std::string utf8 = encoded(text, 1, false, false);
                SCOPED_TRACE(std::string(c.label) + ", control " + std::to_string(control) + " at " +
                             std::to_string(at));
                EXPECT_EQ(TextDecoding::decode(bytes), utf8);
                std::vector<std::string> track{inForm(others[0], c.form), bytes, inForm(others[1], c.form)};
                EXPECT_EQ(TextDecoding::decodeAll(std::vector<std::string_view>(track.begin(), track.end())),
                          (std::vector<std::string>{encoded(others[0], 1, false, false), utf8,
                                                    encoded(others[1], 1, false, false)}));
            }
        }
    }
    // Twelve one-word cues in UTF-8, one ending in a form feed.
    const std::vector<std::u32string> words{U"Привет",       U"Спасибо", U"Пока",  U"Хорошо",
                                            U"Конечно",      U"Ладно",   U"Давай", U"Понятно",
                                            U"Здравствуйте", U"Молодец", U"Ого",   U"Отлично\f"};
    std::vector<std::string> track;
    std::vector<std::string> utf8;
    for (const auto& word : words) {
        track.push_back(encoded(word, 1, false, false));
        utf8.push_back(track.back());
    }
    EXPECT_EQ(TextDecoding::decodeAll(std::vector<std::string_view>(track.begin(), track.end())), utf8);
}

// Each script in UTF-16 of either order, with and without its mark, reads as written: a track of 3
// cues, one of 20, and the same cues as a sidecar. Short cues of Chinese, or of kana or Hangul alone,
// show little of their own; the track's cues are judged together.
TEST(TextDecoding, EveryScriptReadsRightInUtf16TracksAndSidecars) {
    struct Case {
        const char* script;
        std::vector<std::u32string> cues;  // 20
    };
    const Case cases[] = {
        {"Chinese",
         {U"你好，世界",     U"我们走吧",   U"你在哪里？", U"他不知道。",   U"这是什么",     U"没有问题", U"明天见",
          U"我很高兴认识你", U"快点过来！", U"别担心",     U"谢谢你的帮助", U"今天天气很好", U"我想回家", U"你说得对",
          U"小心后面",       U"等一下",     U"我爱你",     U"为什么不行？", U"发生了什么事", U"请坐"}},
        {"kana only",
         {U"こんにちは",     U"ありがとう", U"さようなら",   U"おはよう", U"すみません", U"はい",       U"いいえ",
          U"おやすみ",       U"どうぞ",     U"だいじょうぶ", U"まって",   U"いこう",     U"ほんとう？", U"わかった",
          U"ちょっとまって", U"コーヒー",   U"テレビ",       U"ラーメン", U"そうですね", U"よろしく"}},
        {"Hangul only", {U"안녕하세요", U"감사합니다", U"네",       U"아니요",    U"괜찮아요", U"사랑해", U"잘 가",
                         U"뭐라고?",    U"어디 가?",   U"빨리 와!", U"미안해",    U"알겠어",   U"좋아요", U"진짜?",
                         U"잠깐만",     U"여보세요",   U"배고파",   U"집에 가자", U"고마워",   U"왜?"}},
        {"Cyrillic single words", {U"Привет",  U"Спасибо", U"Да",    U"Нет",          U"Пока",  U"Хорошо", U"Почему?",
                                   U"Конечно", U"Стой!",   U"Иди",   U"Здравствуйте", U"Ладно", U"Что?",   U"Где",
                                   U"Может",   U"Всё",     U"Давай", U"Ура!",         U"Тихо",  U"Понятно"}},
        {"Greek", {U"Καλημέρα", U"Τι κάνεις;", U"Ναι",      U"Όχι",      U"Ευχαριστώ", U"Γεια σου", U"Πού είσαι;",
                   U"Εντάξει",  U"Έλα!",       U"Περίμενε", U"Σ' αγαπώ", U"Γιατί;",    U"Φύγε",     U"Καληνύχτα",
                   U"Αλήθεια;", U"Βοήθεια!",   U"Σιγά",     U"Τέλεια",   U"Μπράβο",    U"Πάμε"}},
        {"Arabic", {U"مرحبا", U"كيف حالك؟", U"نعم",   U"لا",   U"شكرا",   U"مع السلامة", U"أين أنت؟",
                    U"حسنا",  U"تعال!",     U"انتظر", U"أحبك", U"لماذا؟", U"اذهب",       U"تصبح على خير",
                    U"حقا؟",  U"النجدة!",   U"بهدوء", U"رائع", U"أحسنت",  U"هيا بنا"}},
        {"Latin", {U"Déjà vu",      U"Où?",
                   U"Ça va.",       U"Très bien, merci.",
                   U"À demain!",    U"Qu'est-ce que c'est?",
                   U"Señor",        U"¿Dónde está?",
                   U"Grüß dich",    U"Schön",
                   U"Mañana",       U"Élève",
                   U"Voilà",        U"Fräulein",
                   U"Café crème",   U"Naïve",
                   U"Crème brûlée", U"Ñandú",
                   U"Über alles",   U"Où est-il?"}},
        {"ASCII", {U"Hello there.", U"Where are you?",    U"I don't know.",  U"Come on!",      U"OK",    U"Yes",
                   U"No",           U"Wait for me.",      U"Let's go home.", U"What is this?", U"Stop!", U"Run",
                   U"Thank you",    U"See you tomorrow.", U"Good night",     U"Really?",       U"Help!", U"Quiet",
                   U"Great",        U"Well done"}},
    };
    for (const Case& c : cases) {
        for (const bool bigEndian : {false, true}) {
            for (const bool mark : {false, true}) {
                SCOPED_TRACE(std::string(c.script) + (bigEndian ? ", big-endian" : ", little-endian") +
                             (mark ? ", marked" : ", unmarked"));
                for (const size_t count : {3, 20}) {
                    std::vector<std::string> track;
                    std::vector<std::string> utf8;
                    for (size_t i = 0; i < count; ++i) {
                        track.push_back(encoded(c.cues[i], 2, bigEndian, mark));
                        utf8.push_back(encoded(c.cues[i], 1, false, false));
                    }
                    EXPECT_EQ(TextDecoding::decodeAll(std::vector<std::string_view>(track.begin(), track.end())), utf8)
                        << count << " cues";
                }
                const std::u32string sidecar = srtOf(c.cues);
                EXPECT_EQ(TextDecoding::decode(encoded(sidecar, 2, bigEndian, mark)), encoded(sidecar, 1, false, false))
                    << "sidecar";
            }
        }
    }
}

}  // namespace
}  // namespace corvel
