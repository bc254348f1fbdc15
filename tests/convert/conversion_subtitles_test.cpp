#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "convert/conversion_tracks.h"
#include "convert/subtitle_text.h"
#include "foundation/run_control.h"
#include "foundation/text_decoding.h"
#include "foundation/tool_location.h"
#include "support/test_support.h"
#include "support/utf8_text.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

using Sub = ConvertPlanSnapshot::Sub;

const std::string srtBody = "1\r\n00:00:01,000 --> 00:00:02,000\r\nCafé señor\r\n";

std::string utf16(const std::u16string& text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// UTF-16 without a byte-order mark, as some tools write it.
std::string unmarkedUtf16(const std::u16string& text, bool bigEndian) { return utf16(text, bigEndian).substr(2); }

TEST(ConversionSidecar, DecodesEachEncodingByteByByteAndDropsNuls) {
    const std::u16string text = u"1\n00:00:01,000 --> 00:00:02,000\nCafé señor 😀\n";
    const std::string expected = "1\n00:00:01,000 --> 00:00:02,000\nCafé señor 😀\n";
    struct Case {
        std::string label;
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases{
        {"UTF-8", expected, expected},
        {"UTF-16 little-endian", utf16(text, false), expected},
        {"UTF-16 big-endian", utf16(text, true), expected},
        {"Windows-1252 accents and its own letters", "Caf\xE9 \x80 \x93ok\x94", "Café € “ok”"},
        // An undefined byte is replaced alone; the accent beside it still reads.
        {"Windows-1252's undefined 0x81", "Caf\xE9 \x81 x", "Café \xEF\xBF\xBD x"},
        {"undefined 0x8D 0x8F 0x90 0x9D", "\x8D\x8F\x90\x9D", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // An unpaired surrogate after a mark is a fault of the text: it alone is replaced.
        {"UTF-16 with a lone surrogate", utf16(u"a", false) + std::string("\x00\xD8", 2), "a\uFFFD"},
        // A NUL ends nothing: ffmpeg would take it for the end of the file.
        {"a NUL inside UTF-8", std::string("Hi\0there", 8), "Hithere"},
        {"a NUL inside Windows-1252", std::string("Caf\xE9\0!", 6), "Café!"},
        {"UTF-16 without a mark, little-endian", unmarkedUtf16(u"Café\r\nFin", false), "Café\r\nFin"},
        {"UTF-16 without a mark, big-endian", unmarkedUtf16(u"Hi there", true), "Hi there"},
        // Beyond Latin-1, with or without a mark.
        {"UTF-16 without a mark, little-endian, ’ and …", unmarkedUtf16(u"don’t…\r\nFin", false),
         "don\u2019t\u2026\r\nFin"},
        {"UTF-16 without a mark, big-endian, ’ and …", unmarkedUtf16(u"don’t…\r\nFin", true),
         "don\u2019t\u2026\r\nFin"},
        {"UTF-32 big-endian with its mark", std::string("\0\0\xFE\xFF\0\0\0H\0\0\x20\x19\0\x01\xF6\0", 16),
         "H\u2019\U0001F600"},
        // Zeros that are not every other byte are no UTF-16.
        {"NULs at both places", std::string("a\0\0b", 4), "ab"},
        {"only NULs", std::string(4, '\0'), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SubtitleText::decode(c.bytes), c.text) << c.label;
    }
}

// SRT of `texts`, one cue each, a second apart.
template <typename Char>
std::basic_string<Char> srtOf(const std::vector<std::basic_string<Char>>& texts) {
    std::basic_string<Char> out;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string block = std::to_string(i + 1) + "\n00:00:" + (i < 10 ? "0" : "") + std::to_string(i) +
                                  ",000 --> 00:00:" + (i < 10 ? "0" : "") + std::to_string(i) + ",900\n";
        out += std::basic_string<Char>(block.begin(), block.end()) + texts[i] + Char('\n') + Char('\n');
    }
    return out;
}

// A sidecar in UTF-16 of either order, with or without its mark, keeps its reading around one unit
// that is no character: half a unit at the end (one byte more, or the file cut at an odd byte) is
// left out, a NUL unit is dropped with the other NULs, and a surrogate without its pair is replaced.
TEST(ConversionSidecar, Utf16WithOneBadUnitKeepsItsReading) {
    const std::vector<std::u16string> cues{u"Привет, как дела?", u"Всё хорошо.\nПойдём домой.", u"Где ты был?",
                                           u"Я ждал тебя весь день."};
    const std::u16string text = srtOf(cues);
    const std::string utf8 = test::utf8(std::u32string(text.begin(), text.end()));
    const size_t at = text.find(u"хорошо");  // where a unit is put in
    const std::string before = test::utf8(std::u32string(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at)));
    const std::string after = utf8.substr(before.size());
    struct Case {
        const char* fault;
        std::string bytes;  // unmarked, little-endian: each is turned around for big-endian
        std::string text;
    };
    const std::string units = unmarkedUtf16(text, false);
    const Case cases[] = {
        {"one byte more at the end", units + '\n', utf8},
        {"cut at an odd byte", units.substr(0, units.size() - 1), utf8.substr(0, utf8.size() - 1)},
        {"a NUL unit", units.substr(0, at * 2) + std::string(2, '\0') + units.substr(at * 2), utf8},
        {"a lone high surrogate", units.substr(0, at * 2) + std::string("\x00\xD8", 2) + units.substr(at * 2),
         before + "\uFFFD" + after},
        {"a lone low surrogate", units.substr(0, at * 2) + std::string("\x00\xDC", 2) + units.substr(at * 2),
         before + "\uFFFD" + after},
    };
    for (const Case& c : cases) {
        for (const bool bigEndian : {false, true}) {
            std::string bytes = c.bytes;
            if (bigEndian) {
                for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
            }
            for (const bool mark : {false, true}) {
                const std::string marked = (mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "") + bytes;
                EXPECT_EQ(SubtitleText::decode(marked), c.text)
                    << c.fault << (bigEndian ? ", big-endian" : ", little-endian") << (mark ? ", marked" : "");
            }
        }
    }
}

// A sidecar in UTF-8 with one cue saved in Windows-1252, or the other way round, with or without the
// mark of UTF-8, reads each line as it was written; a Windows-1252 line whose bytes happen to make a
// UTF-8 character ("heiß“" holds those of U+07D3) stays Windows-1252.
TEST(ConversionSidecar, AMixedSidecarReadsEachLineAsWritten) {
    struct Cue {
        std::string bytes;
        std::string text;
    };
    std::vector<Cue> russian;
    for (int i = 1; i <= 20; ++i) {
        const std::string line = "Реплика " + std::to_string(i) + ": всё хорошо, пойдём домой.";
        russian.push_back({line, line});
    }
    const std::vector<Cue> french(20, {"Le caf\xE9 \xE9tait ferm\xE9, d\xE9j\xE0.", "Le café était fermé, déjà."});
    struct Case {
        const char* label;
        std::vector<Cue> cues;
        Cue odd;  // the eighth cue
    };
    const Case cases[] = {
        {"UTF-8 with a Windows-1252 cue", russian, {"It\x92s fine.", "It’s fine."}},
        {"Windows-1252 with a UTF-8 cue", french, {"Привет, как дела?", "Привет, как дела?"}},
        {"Windows-1252 with a line of UTF-8 bytes", french, {"Das ist hei\xDF\x93", "Das ist heiß“"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> written;
        std::vector<std::string> read;
        for (size_t i = 0; i < c.cues.size(); ++i) {
            written.push_back(i == 7 ? c.odd.bytes : c.cues[i].bytes);
            read.push_back(i == 7 ? c.odd.text : c.cues[i].text);
        }
        for (const std::string mark : {"", "\xEF\xBB\xBF"})
            EXPECT_EQ(SubtitleText::decode(mark + srtOf(written)), srtOf(read))
                << c.label << (mark.empty() ? "" : ", marked");
    }
}

// Windows-1252 text of `bytes` in UTF-8, each byte the character code page 1252 gives it.
std::string fromWindows1252(std::string_view bytes) {
    static const char16_t high[32] = {u'€', 0,    u'‚', u'ƒ', u'„', u'…', u'†', u'‡', u'ˆ', u'‰', u'Š',
                                      u'‹', u'Œ', 0,    u'Ž', 0,    0,    u'‘', u'’', u'“', u'”', u'•',
                                      u'–', u'—', u'˜', u'™', u'š', u'›', u'œ', 0,    u'ž', u'Ÿ'};
    std::u32string text;
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        text += b >= 0x80 && b < 0xA0 ? (high[b - 0x80] == 0 ? U'\uFFFD' : char32_t{high[b - 0x80]}) : char32_t{b};
    }
    return test::utf8(text);
}

std::string hexOf(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) out += fmt::format("{:02X}", static_cast<uint8_t>(c));
    return out;
}

// An accented letter of Windows-1252 followed by punctuation as it stands after a word makes two
// bytes of UTF-8 (of N'Ko, IPA or Latin Extended-B, or a Latin-1 letter), yet such a line in a
// Windows-1252 sidecar, or in a cue of two lines of a Windows-1252 track, either line, reads as
// Windows-1252: every letter from À to ß, before …, ’, “, ”, –, —, ›, » and the no-break space
// before ! or ?, at a word's end inside the line, at the line's end and opening the line. Lines that
// are UTF-8 beside them still read so.
TEST(ConversionSidecar, AWindows1252LineIsNeverReadAsUtf8ByChance) {
    struct Punctuation {
        char byte;
        std::string after[2];  // what follows it in the line, as text has it
    };
    const Punctuation punctuation[] = {
        {'\x85', {" Ja.", ""}},        {'\x92', {"s Haus.", ""}},    {'\x93', {" sagte er.", ""}},
        {'\x94', {", sagte er.", ""}}, {'\x96', {" wirklich.", ""}}, {'\x97', {"wirklich.", " wirklich."}},
        {'\x9B', {" und", ""}},        {'\xBB', {" sagte er.", ""}}, {'\xA0', {"!", "?"}},
    };
    const std::vector<std::string> others{"Das Caf\xE9 ist sch\xF6n.", "Noch einmal: gr\xFC\xDF dich."};
    size_t lines = 0;
    for (int letter = 0xC0; letter <= 0xDF; ++letter) {
        for (const Punctuation& p : punctuation) {
            const std::string pair{static_cast<char>(letter), p.byte};
            for (const std::string& line :
                 {"Das ist gro" + pair + p.after[0], "Das ist gro" + pair + p.after[1], pair + p.after[0]}) {
                ++lines;
                const std::string read = fromWindows1252(line);
                const std::string name = hexOf(pair) + " in \"" + read + "\"";
                EXPECT_EQ(SubtitleText::decode(srtOf<char>({others[0], line, others[1]})),
                          srtOf<char>({fromWindows1252(others[0]), read, fromWindows1252(others[1])}))
                    << name << ", sidecar";
                const std::string second = "Sch\xF6n, nicht wahr?";
                EXPECT_EQ(TextDecoding::decodeAll({others[0], line + "\n" + second, others[1]})[1],
                          read + "\n" + fromWindows1252(second))
                    << name << ", track, first line";
                EXPECT_EQ(TextDecoding::decodeAll({others[0], second + "\n" + line, others[1]})[1],
                          fromWindows1252(second) + "\n" + read)
                    << name << ", track, second line";
            }
        }
    }
    EXPECT_EQ(lines, 32u * 9 * 3);
    // Lines of UTF-8 beside Windows-1252 ones read as UTF-8.
    for (const std::string utf8 : {"Привет, как дела?", "Le café était fermé, déjà.", "Schöne Grüße, bis später."}) {
        EXPECT_EQ(SubtitleText::decode(srtOf<char>({others[0], utf8, others[1]})),
                  srtOf<char>({fromWindows1252(others[0]), utf8, fromWindows1252(others[1])}))
            << utf8;
        EXPECT_EQ(TextDecoding::decodeAll({others[0], "Sch\xF6n, nicht wahr?\n" + utf8, others[1]})[1],
                  "Schön, nicht wahr?\n" + utf8)
            << utf8;
    }
}

// A sidecar's timing lines with an invisible format character, sidecars whose lines end at CR alone
// mixing UTF-8 and Windows-1252, and UTF-8 sidecars with a byte in a line that is no UTF-8: every cue
// reads as written, the byte alone replaced.
TEST(ConversionSidecar, InvisibleCharactersLineEndsAndBadBytesReadAsWritten) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Cue> cues;
    };
    const std::string timing = "00:00:01,500 --> 00:00:04,000";
    const std::vector<Cue> hello{{1500, 4000, "Hello"}};
    std::vector<std::string> russian;
    for (int i = 1; i <= 8; ++i) russian.push_back("Реплика " + std::to_string(i) + ": всё хорошо, пойдём домой.");
    const auto withCue = [](std::vector<std::string> texts, size_t at, const std::string& text) {
        texts[at] = text;
        return texts;
    };
    const auto cuesOf = [](const std::vector<std::string>& texts) {
        std::vector<Cue> cues;
        for (size_t i = 0; i < texts.size(); ++i)
            cues.push_back({static_cast<int64_t>(i) * 1000, static_cast<int64_t>(i) * 1000 + 900, texts[i]});
        return cues;
    };
    const auto withCrs = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', '\r');
        return text;
    };
    const std::vector<std::string> french(8, "Le caf\xE9 \xE9tait ferm\xE9, d\xE9j\xE0.");
    const std::vector<std::string> frenchRead(8, "Le café était fermé, déjà.");
    const Case cases[] = {
        {"zero-width space at the end of the timing line", "1\n" + timing + "\u200B\nHello\n", hello},
        {"zero-width non-joiner before the arrow", "1\n00:00:01,500\u200C --> 00:00:04,000\nHello\n", hello},
        {"zero-width joiner after the arrow", "1\n00:00:01,500 -->\u200D00:00:04,000\nHello\n", hello},
        {"word joiner opening the timing line", "1\n\u2060" + timing + "\nHello\n", hello},
        {"left-to-right mark before the position", "1\n" + timing + "\u200EX1:100\nHello\n", hello},
        {"soft hyphen at the end", "1\n" + timing + "\u00AD\nHello\n", hello},
        {"CR line ends, UTF-8 with a Windows-1252 cue", withCrs(srtOf<char>(withCue(russian, 4, "It\x92s fine."))),
         cuesOf(withCue(russian, 4, "It’s fine."))},
        {"CR line ends, Windows-1252 with a UTF-8 cue", withCrs(srtOf<char>(withCue(french, 4, "Привет, как дела?"))),
         cuesOf(withCue(frenchRead, 4, "Привет, как дела?"))},
        {"UTF-8 with a bad byte in a line", srtOf<char>(withCue(russian, 4, "Всё хорошо\xFF, пойдём.")),
         cuesOf(withCue(russian, 4, "Всё хорошо\uFFFD, пойдём."))},
        {"marked UTF-8 with a bad byte in a line",
         "\xEF\xBB\xBF" + srtOf<char>(withCue(russian, 4, "Всё хорошо\xFF, пойдём.")),
         cuesOf(withCue(russian, 4, "Всё хорошо\uFFFD, пойдём."))},
        {"UTF-8 with a Windows-1252 cue whose ß— makes a UTF-8 character",
         srtOf<char>(withCue(russian, 4, "Das ist gro\xDF\x97wirklich sch\xF6n.")),
         cuesOf(withCue(russian, 4, "Das ist groß—wirklich schön."))},
        {"UTF-8 French with a character cut short in a line",
         srtOf<char>(withCue(frenchRead, 4, "C’est déjà l’été\xC3")),
         cuesOf(withCue(frenchRead, 4, "C’est déjà l’été\uFFFD"))},
    };
    for (const Case& c : cases) EXPECT_EQ(SubtitleText::parseSRT(SubtitleText::decode(c.bytes)), c.cues) << c.name;
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ConversionSubtitles, WritesWhatCanBeReadAndNotesTheRest) {
    const auto mkv = MKVFile::open(test::fixture("conversion.mkv"));
    ASSERT_TRUE(mkv);
    test::TempDir side;
    // Its second cue is markup alone, which a new file's text track does not show.
    test::writeFile(
        side / "le.srt",
        utf16(u"1\n00:00:01,000 --> 00:00:02,000\nÉté\n\n2\n00:00:03,000 --> 00:00:04,000\n<i></i>\n", false));
    test::writeFile(side / "cp1252.srt", "1\r\n00:00:03,000 --> 00:00:04,000\r\nGar\xE7on\r\n");
    test::writeFile(side / "bad.srt", "1\r\n00:00:03,000 --> 00:00:04,000\r\nGar\xE7on \x81\r\n");
    {
        // Sparse: larger than any real subtitle file, never read.
        const int fd = ::open((side / "huge.srt").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(Converter::maxSidecarBytes + 1)), 0);
        ::close(fd);
    }
    ConvertPlanSnapshot plan;
    plan.subs = {
        {.track = 6, .kind = 0, .language = "eng", .name = "English: \"Full\""},
        {.track = 42, .kind = 0, .language = "eng", .name = "Missing track"},
        {.sidecar = side / "absent.srt", .kind = 2, .language = "eng", .name = "Absent"},
        {.sidecar = side / "le.srt", .kind = 2, .language = "fre", .name = "French", .forced = true},
        {.sidecar = side / "bad.srt", .kind = 2, .language = "ger", .name = "Undefined byte"},
        {.sidecar = side / "huge.srt", .kind = 2, .language = "ger", .name = "Huge"},
        {.track = 6, .kind = 1, .language = "eng", .name = "Forced pictures", .forced = true, .splitForced = true},
        {.track = 6, .kind = 1, .language = "jpn", .name = "Japanese"},
        {.track = 6, .kind = 1, .language = "ita", .name = "Italian"},
        {.sidecar = side / "cp1252.srt", .kind = 2, .language = "pt-BR", .name = "Portuguese"},
        {.track = 6, .kind = 7, .language = "eng", .name = "Odd kind"},
    };
    // The recogniser stands in for text recognition: forced-only asks find nothing, Japanese can't be
    // read, anything else gives one line.
    std::vector<std::pair<std::string, bool>> asked;
    const Converter::PictureCues recogniser = [&](const MKVFile&, const MKVTrack& track, std::string_view language,
                                                  bool forcedOnly, RunControl&) -> std::vector<Cue> {
        asked.emplace_back(std::string(language), forcedOnly);
        if (forcedOnly) return {};
        if (language == "jpn") throw MFError("the text of this subtitle track could not be recognised");
        return {{0, 1000, fmt::format("picture of track {}", track.number)}};
    };
    test::TempDir work;
    ConversionTracks tracks;
    std::vector<std::pair<double, std::string>> steps;
    RunControl control;
    Converter::prepareSubtitles(
        *mkv, plan, work.path(), control, [&](double f, const std::string& t) { steps.emplace_back(f, t); }, recogniser,
        tracks);

    EXPECT_EQ(steps, (std::vector<std::pair<double, std::string>>{{0.36, "Preparing subtitles"}}));
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{"eng", true}, {"jpn", false}, {"ita", false}}));
    const auto w = work.path();
    const auto fullCount = static_cast<int64_t>(SubtitleText::cues(*mkv, mkv->tracks()[5]).size());
    ASSERT_GT(fullCount, 0);
    EXPECT_EQ(tracks.subtitles, (std::vector<SubtitleInput>{
                                    {false, w / "s1.srt", "eng", "English - Full", fullCount},
                                    {true, w / "s2.srt", "fre", "French", 2},
                                    {false, w / "s3.srt", "ger", "Undefined byte", 1},
                                    {false, w / "s4.srt", "ita", "Italian", 1},
                                    {false, w / "s5.srt", "und", "Portuguese", 1},
                                }));
    EXPECT_EQ(filesIn(w), (std::vector<std::string>{"s1.srt", "s2.srt", "s3.srt", "s4.srt", "s5.srt"}));
    EXPECT_EQ(tracks.notes, (std::vector<std::string>{
                                "Missing track: no subtitle lines could be read; left out",
                                "Absent: no subtitle lines could be read; left out",
                                "Huge: no subtitle lines could be read; left out",
                                "Forced pictures: no subtitle lines could be read; left out",
                                "Japanese: the text of this subtitle track could not be recognised",
                                "Odd kind: no subtitle lines could be read; left out",
                            }));
    // The verification asks for every cue with text to show.
    struct Wanted {
        bool forced;
        std::string language;
        int64_t lines;
    };
    const std::vector<Wanted> wanted{
        {false, "eng", fullCount}, {true, "fre", 1}, {false, "ger", 1}, {false, "ita", 1}, {false, "und", 1}};
    ASSERT_EQ(tracks.expected.size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        const auto* sub = std::get_if<ConvertVerify::Expected::Sub>(&tracks.expected[i].kind);
        ASSERT_TRUE(sub) << i;
        EXPECT_EQ(sub->forced, wanted[i].forced) << i;
        EXPECT_EQ(sub->lines, wanted[i].lines) << i;
        EXPECT_EQ(tracks.expected[i].language, wanted[i].language) << i;
    }
    // Every file is UTF-8 SRT numbered from 1.
    EXPECT_EQ(test::readFile(w / "s1.srt"), SubtitleText::writeSRT(SubtitleText::cues(*mkv, mkv->tracks()[5])));
    EXPECT_THAT(test::readFile(w / "s2.srt"), testing::HasSubstr("1\n00:00:01,000 --> 00:00:02,000\nÉté"));
    EXPECT_THAT(test::readFile(w / "s3.srt"), testing::HasSubstr("Garçon \xEF\xBF\xBD"));
    EXPECT_THAT(test::readFile(w / "s4.srt"), testing::HasSubstr("picture of track 6"));
    EXPECT_THAT(test::readFile(w / "s5.srt"), testing::HasSubstr("Garçon"));
}

// A crowded sidecar: 300 cues of 40 bytes, one begun every 100 ms and each on for 5 s, 50 on at a
// time, whose samples make far more SRT than its own. With the track's bound at 100 KB the file holds
// no more, the samples are those made without the bound up to the first that would pass it, and the
// note counts the cues on from where that one would begin.
TEST(ConversionSubtitles, ACrowdedTracksTextStopsWholeAtItsBound) {
    const auto mkv = MKVFile::open(test::fixture("conversion.mkv"));
    ASSERT_TRUE(mkv);
    std::vector<Cue> cues;
    for (int64_t i = 0; i < 300; ++i) {
        std::string text = fmt::format("Cue {:04} ", i);
        text.resize(40, '.');
        cues.push_back({i * 100, i * 100 + 5000, text});
    }
    test::TempDir side;
    test::writeFile(side / "crowded.srt", SubtitleText::writeSRT(cues));
    ConvertPlanSnapshot plan;
    plan.subs = {{.sidecar = side / "crowded.srt", .kind = 2, .language = "eng", .name = "Crowded"}};
    const auto layOut = [&](const fs::path& work, std::optional<uint64_t> bound) {
        ConversionTracks tracks;
        RunControl control;
        const auto progress = [](double, const std::string&) {};
        const Converter::PictureCues none = [](const MKVFile&, const MKVTrack&, std::string_view, bool, RunControl&) {
            return std::vector<Cue>{};
        };
        if (bound) {
            Converter::prepareSubtitles(*mkv, plan, work, control, progress, none, tracks, *bound);
        } else {
            Converter::prepareSubtitles(*mkv, plan, work, control, progress, none, tracks);
        }
        return tracks;
    };
    test::TempDir wholeWork, boundWork;
    const ConversionTracks whole = layOut(wholeWork.path(), std::nullopt);
    const ConversionTracks bounded = layOut(boundWork.path(), 100'000);
    EXPECT_EQ(whole.notes, std::vector<std::string>{});
    const std::string all = test::readFile(wholeWork / "s1.srt");
    const std::string kept = test::readFile(boundWork / "s1.srt");
    ASSERT_GT(all.size(), 500'000u);
    EXPECT_LE(kept.size(), 100'000u);
    ASSERT_TRUE(all.starts_with(kept));
    ASSERT_TRUE(kept.ends_with("\n\n"));
    // The next sample would pass the bound.
    const std::string rest = all.substr(kept.size());
    const size_t next = rest.find("\n\n") + 2;
    EXPECT_GT(kept.size() + next, 100'000u);
    const std::vector<Cue> shown = SubtitleText::parseSRT(kept);
    const std::vector<Cue> left = SubtitleText::parseSRT(rest);
    ASSERT_FALSE(left.empty());
    const int64_t from = left.front().startMs;
    const auto on =
        static_cast<size_t>(std::count_if(cues.begin(), cues.end(), [&](const Cue& cue) { return cue.endMs > from; }));
    EXPECT_EQ(bounded.notes, std::vector<std::string>{fmt::format(
                                 "Crowded: {} subtitle lines left out from 0:00:{:02} on, where the track would hold "
                                 "more than 100 KB of text",
                                 on, from / 1000)});
    ASSERT_EQ(bounded.subtitles.size(), 1u);
    EXPECT_EQ(bounded.subtitles[0].cueCount, static_cast<int64_t>(shown.size()));
    const auto* sub = std::get_if<ConvertVerify::Expected::Sub>(&bounded.expected.at(0).kind);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->lines, static_cast<int64_t>(shown.size()));
}

TEST(ConversionSubtitles, CancellationInsideRecognitionEndsTheStep) {
    const auto mkv = MKVFile::open(test::fixture("conversion.mkv"));
    ASSERT_TRUE(mkv);
    ConvertPlanSnapshot plan;
    plan.subs = {{.track = 6, .kind = 1, .language = "eng", .name = "Pictures"}};
    test::TempDir work;
    ConversionTracks tracks;
    RunControl control;
    EXPECT_THROW(Converter::prepareSubtitles(
                     *mkv, plan, work.path(), control, [](double, const std::string&) {},
                     [](const MKVFile&, const MKVTrack&, std::string_view, bool, RunControl&) -> std::vector<Cue> {
                         throw CancelError();
                     },
                     tracks),
                 CancelError);
}

// A fake ffprobe that prints `output` whatever it is asked, records its arguments and its process
// number, and ends with `status`.
struct FakeProbe {
    test::TempDir dir;
    fs::path tool;
    explicit FakeProbe(const std::string& output, int status = 0, const std::string& then = "") {
        test::writeFile(dir / "out.txt", output);
        tool = test::writeScript(dir / "ffprobe", "printf '%s\\n' \"$@\" > '" + (dir / "args.txt").string() +
                                                      "'\necho $$ > '" + (dir / "pid").string() + "'\ncat '" +
                                                      (dir / "out.txt").string() + "'\n" + then + "exit " +
                                                      std::to_string(status) + "\n");
    }
};

TEST(ConversionTrackCheck, ContradictionsFailAndEverythingElsePasses) {
    const auto mkv = MKVFile::open(test::fixture("conversion.mkv"));
    ASSERT_TRUE(mkv);
    ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.audio = {{.track = 2}, {.track = 3}};
    auto streams = [](std::vector<std::string> types) {
        nlohmann::json list = nlohmann::json::array();
        for (size_t i = 0; i < types.size(); ++i) list.push_back({{"index", i}, {"codec_type", types[i]}});
        return nlohmann::json{{"programs", nlohmann::json::array()}, {"streams", list}}.dump(2);
    };
    const std::vector<std::pair<std::string, std::string>> cases{
        {streams({"video", "audio", "audio"}), "no error"},
        {streams({"video", "subtitle", "audio"}), "track 2 is not the kind of track Corvel expected (subtitle)"},
        {streams({"audio", "audio", "audio"}), "track 1 is not the kind of track Corvel expected (audio)"},
        {streams({"video", "audio", "video"}), "track 3 is not the kind of track Corvel expected (video)"},
        // Index 2 (track 3) not listed.
        {streams({"video", "audio"}), "no error"},
        {"not json at all", "no error"},
        {"{\"streams\": []}", "no error"},
        {"", "no error"},
        // An error line before the listing of a probe that still succeeded.
        {"[matroska @ 0x1] Unknown entry 0x55B0\n" + streams({"audio", "audio", "audio"}),
         "track 1 is not the kind of track Corvel expected (audio)"},
    };
    test::TempDir link;
    fs::create_symlink(test::fixture("conversion.mkv"), link / "source.mkv");
    for (const auto& [output, sentence] : cases) {
        FakeProbe probe(output);
        RunControl control;
        EXPECT_EQ(
            test::errorOf([&] { Converter::checkTrackIDs(probe.tool, link / "source.mkv", *mkv, plan, control); }),
            sentence)
            << output;
        EXPECT_EQ(test::readFile(probe.dir / "args.txt"),
                  "-v\nerror\n-print_format\njson\n-show_entries\nstream=index,codec_type\nfile:" +
                      (link / "source.mkv").string() + "\n");
    }
}

TEST(ConversionTrackCheck, AProbeThatFailsFailsTheCheckWithItsLastLine) {
    const auto mkv = MKVFile::open(test::fixture("conversion.mkv"));
    ASSERT_TRUE(mkv);
    ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.audio = {{.track = 2}};
    // Even a listing that would pass does not count once the probe failed.
    FakeProbe probe(R"({"streams": []})"
                    "\nfile:/x/source.mkv: Invalid data found when processing input\n",
                    1);
    RunControl control;
    EXPECT_EQ(test::errorOf(
                  [&] { Converter::checkTrackIDs(probe.tool, test::fixture("conversion.mkv"), *mkv, plan, control); }),
              "ffprobe failed (exit 1): file:/x/source.mkv: Invalid data found when processing input");
}

TEST(ConversionTrackCheck, AProbeThatHangsIsCancelled) {
    const auto mkv = MKVFile::open(test::fixture("conversion.mkv"));
    ASSERT_TRUE(mkv);
    ConvertPlanSnapshot plan;
    plan.video = 1;
    FakeProbe probe("", 0, "exec sleep 600\n");
    RunControl control;
    auto checked = std::async(std::launch::async, [&] {
        try {
            Converter::checkTrackIDs(probe.tool, test::fixture("conversion.mkv"), *mkv, plan, control);
        } catch (const CancelError&) {
            return true;
        }
        return false;
    });
    // Started and waiting: the probe wrote its number before it began to sleep.
    const bool started =
        test::eventually([&] { return !test::readFile(probe.dir / "pid").empty(); }, std::chrono::seconds(60));
    control.cancel();
    ASSERT_TRUE(started);
    const pid_t child = std::stoi(test::readFile(probe.dir / "pid"));
    ASSERT_EQ(checked.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(checked.get()) << "the check ended other than cancelled";
    EXPECT_EQ(test::processState(child), "") << "the probe was left running";
}

TEST(ConversionTrackCheck, RealFfprobeAgreesAndAMissingOneThrows) {
    const auto mkv = MKVFile::open(test::fixture("conversion.mkv"));
    ASSERT_TRUE(mkv);
    ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.audio = {{.track = 2}, {.track = 3}, {.track = 4}, {.track = 5}};
    const auto ffprobe = ToolLocation::find("ffprobe");
    ASSERT_TRUE(ffprobe);
    RunControl control;
    EXPECT_EQ(test::errorOf(
                  [&] { Converter::checkTrackIDs(*ffprobe, test::fixture("conversion.mkv"), *mkv, plan, control); }),
              "no error");
    plan.audio.push_back({.track = 6});
    EXPECT_EQ(test::errorOf(
                  [&] { Converter::checkTrackIDs(*ffprobe, test::fixture("conversion.mkv"), *mkv, plan, control); }),
              "track 6 is not the kind of track Corvel expected (subtitle)");
    test::TempDir dir;
    EXPECT_THROW(
        Converter::checkTrackIDs(dir / "no-such-ffprobe", test::fixture("conversion.mkv"), *mkv, plan, control),
        std::system_error);
}

}  // namespace
}  // namespace corvel
