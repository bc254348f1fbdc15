// Reads one generated corpus of unmarked and marked text through the decoding it is built with and
// prints, for every item, its name and what each of its pieces reads as, one item a line. Built twice
// by compare_decoding.sh, against an earlier commit's decoding and this tree's, so that the two
// listings can be compared line by line. Uses only TextDecoding::decode and decodeAll, which every
// version has.
//
// The corpus:
//   letters  every byte from 0xC0 to 0xFF (À to ÿ in Windows-1252) followed by every byte from 0x80
//            to 0xBF, at the start of a line, inside a word, at a word's end and at the line's end,
//            with LF and with CR LF line ends, in a Windows-1252 sidecar, in a sidecar of ASCII, and
//            in a cue of two lines of a Windows-1252 track, either line;
//   scripts  the texts of the encoding tests (Latin, Cyrillic, Greek, Chinese, Japanese, Korean,
//            Arabic, Hebrew, ASCII, Russian subtitles) in UTF-8 with and without its mark, UTF-16 of
//            either order with and without its mark, and every one-byte or two-byte encoding of
//            Windows-1252, ISO-8859-1, Windows-1250, 1251 and 1253, KOI8-R, Shift-JIS, GBK and EUC-KR
//            that holds them, with LF, CR LF and CR line ends, as a sidecar and as a track of a cue
//            a line;
//   mixed    UTF-8 sidecars with a cue in Windows-1252 and the other way round, with each line end;
//   fuzz     10,000 tracks and sidecars of words of Windows-1252 letters and punctuation, drawn by
//            a fixed seed.
#include <unicode/ucnv.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/text_decoding.h"

namespace {

// Printable text: the decoded UTF-8 as it is, controls, backslashes and the separator escaped.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (b == '\\') {
            out += "\\\\";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b < 0x20 || b == 0x7F || b == '|') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string hexOf(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<uint8_t>(c));
        out += hex;
    }
    return out;
}

void sidecar(const std::string& name, const std::string& bytes) {
    std::printf("%s\t%s\n", name.c_str(), escaped(corvel::TextDecoding::decode(bytes)).c_str());
}

void track(const std::string& name, const std::vector<std::string>& cues) {
    const std::vector<std::string_view> pieces(cues.begin(), cues.end());
    std::string out;
    for (const std::string& text : corvel::TextDecoding::decodeAll(pieces)) out += escaped(text) + " | ";
    std::printf("%s\t%s\n", name.c_str(), out.c_str());
}

std::string srt(const std::vector<std::string>& cues, std::string_view end) {
    std::string out;
    for (size_t i = 0; i < cues.size(); ++i) {
        out += std::to_string(i + 1) + std::string(end) + "00:00:0" + std::to_string(i) + ",000 --> 00:00:0" +
               std::to_string(i) + ",900" + std::string(end);
        std::string text = cues[i];
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + end.size()))
            text.replace(at, 1, end);
        out += text + std::string(end) + std::string(end);
    }
    return out;
}

void letters() {
    const std::vector<std::pair<const char*, std::string>> ends{{"LF", "\n"}, {"CRLF", "\r\n"}};
    for (int letter = 0xC0; letter <= 0xFF; ++letter) {
        for (int byte = 0x80; byte <= 0xBF; ++byte) {
            const std::string pair{static_cast<char>(letter), static_cast<char>(byte)};
            const std::vector<std::pair<const char*, std::string>> places{
                {"start", pair + " und so weiter."},
                {"in a word", "Das ist gro" + pair + "wirklich."},
                {"word end", "Das ist gro" + pair + " wirklich."},
                {"line end", "Das ist gro" + pair},
            };
            for (const auto& [place, line] : places) {
                const std::string name = "letters " + hexOf(pair) + " " + place;
                for (const auto& [endName, end] : ends) {
                    sidecar(name + ", Windows-1252 sidecar, " + endName,
                            srt({"Das Caf\xE9 ist sch\xF6n.", line, "Noch einmal: gr\xFC\xDF dich."}, end));
                    sidecar(name + ", ASCII sidecar, " + endName, srt({"Hello there.", line, "Bye."}, end));
                }
                track(name + ", track, first line",
                      {"Das Caf\xE9 ist sch\xF6n.", line + "\nSch\xF6n, nicht wahr?", "Tsch\xFC\xDF!"});
                track(name + ", track, second line",
                      {"Das Caf\xE9 ist sch\xF6n.", "Sch\xF6n, nicht wahr?\n" + line, "Tsch\xFC\xDF!"});
            }
        }
    }
}

// UTF-8 text in an encoding ICU converts to; none when the encoding can't hold every character.
std::optional<std::string> encoded(const std::string& utf8, const char* encoding) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* to = ucnv_open(encoding, &status);
    if (U_FAILURE(status)) return std::nullopt;
    ucnv_setFromUCallBack(to, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    UConverter* from = ucnv_open("UTF-8", &status);
    std::string out(utf8.size() * 4 + 16, '\0');
    char* target = out.data();
    const char* source = utf8.data();
    ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, utf8.data() + utf8.size(), nullptr, nullptr,
                   nullptr, nullptr, true, true, &status);
    ucnv_close(to);
    ucnv_close(from);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(target - out.data()));
    return out;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    lines.push_back(text.substr(from));
    return lines;
}

void scripts() {
    const std::vector<std::pair<const char*, std::string>> texts{
        {"Cyrillic", "Привет, как дела?\nВсё хорошо."},
        {"Cyrillic, one word", "Привет"},
        {"Greek", "Καλημέρα, τι κάνεις;"},
        {"Greek, one word", "Ευχαριστώ"},
        {"Chinese", "你好，世界。\n我们明天见！"},
        {"Japanese", "こんにちは。\n元気ですか？"},
        {"Korean", "안녕하세요.\n잘 지내세요?"},
        {"Arabic", "مرحبا، كيف حالك؟"},
        {"Arabic, one word", "شكرا"},
        {"Hebrew", "שלום, מה שלומך?"},
        {"Latin", "Ça va? Très bien, merci… à demain."},
        {"Latin, German", "Ich weiß… Das ist groß—wirklich. Schöne Grüße!"},
        {"Latin, Portuguese", "É… Não, irmã. Amanhã!"},
        {"Latin, French", "TERMINÉ\u00A0! CAFÉ’S OPEN. « Déjà ? »"},
        {"Latin, Czech", "Příliš žluťoučký kůň úpěl ďábelské ódy."},
        {"Latin, Polish", "Zażółć gęślą jaźń."},
        {"ASCII only", "Hello there.\nGeneral Kenobi!"},
        {"Russian subtitles",
         "1\n00:00:01,000 --> 00:00:03,000\nПривет, как дела?\nВсё хорошо.\n\n"
         "2\n00:00:04,000 --> 00:00:06,000\nПойдём домой.\nУже поздно.\n\n"
         "3\n00:00:07,000 --> 00:00:09,000\nГде ты был?\nЯ ждал тебя весь день.\n"},
    };
    const char* encodings[] = {"UTF-8",           "UTF-8 marked", "UTF-16LE",   "UTF-16BE",     "UTF-16LE marked",
                               "UTF-16BE marked", "windows-1252", "ISO-8859-1", "windows-1250", "windows-1251",
                               "windows-1253",    "KOI8-R",       "Shift_JIS",  "GBK",          "EUC-KR"};
    const std::vector<std::pair<const char*, std::string>> ends{{"LF", "\n"}, {"CRLF", "\r\n"}, {"CR", "\r"}};
    for (const auto& [script, text] : texts) {
        for (const auto& [endName, end] : ends) {
            std::string ended = text;
            for (size_t at = ended.find('\n'); at != std::string::npos; at = ended.find('\n', at + end.size()))
                ended.replace(at, 1, end);
            for (const std::string encoding : encodings) {
                const bool marked = encoding.ends_with(" marked");
                const std::string charset = marked ? encoding.substr(0, encoding.size() - 7) : encoding;
                const auto bytes = encoded(ended, charset.c_str());
                if (!bytes) continue;
                std::string mark;
                if (marked)
                    mark = charset == "UTF-8" ? "\xEF\xBB\xBF" : charset == "UTF-16LE" ? "\xFF\xFE" : "\xFE\xFF";
                const std::string name = std::string("scripts ") + script + ", " + encoding + ", " + endName;
                sidecar(name + ", sidecar", mark + *bytes);
                std::vector<std::string> cues;
                for (const std::string& line : linesOf(text)) {
                    if (auto cue = encoded(line, charset.c_str())) cues.push_back(mark + *cue);
                }
                track(name + ", track", cues);
            }
        }
    }
}

void mixed() {
    const std::vector<std::pair<const char*, std::string>> ends{{"LF", "\n"}, {"CRLF", "\r\n"}, {"CR", "\r"}};
    std::vector<std::string> russian;
    for (int i = 1; i <= 8; ++i) russian.push_back("Реплика " + std::to_string(i) + ": всё хорошо, пойдём домой.");
    const std::vector<std::string> french(8, "Le caf\xE9 \xE9tait ferm\xE9, d\xE9j\xE0.");
    const std::vector<std::pair<const char*, std::string>> odd{
        {"It’s in Windows-1252", "It\x92s fine."},        {"Russian in UTF-8", "Привет, как дела?"},
        {"heiß“ in Windows-1252", "Das ist hei\xDF\x93"}, {"French in UTF-8", "Le café était fermé, déjà."},
        {"German in UTF-8", "Schöne Grüße, bis später."}, {"one bad byte in UTF-8", "Всё хорошо\xFF, пойдём."},
    };
    for (const auto& [endName, end] : ends) {
        for (const auto& [oddName, line] : odd) {
            for (const auto& [baseName, base] :
                 {std::pair<const char*, const std::vector<std::string>*>{"UTF-8 Russian", &russian},
                  {"Windows-1252 French", &french}}) {
                std::vector<std::string> cues = *base;
                cues[4] = line;
                const std::string name = std::string("mixed ") + baseName + " with " + oddName + ", " + endName;
                for (const std::string mark : {"", "\xEF\xBB\xBF"})
                    sidecar(name + (mark.empty() ? "" : ", marked"), mark + srt(cues, end));
                track(name + ", track", cues);
            }
        }
    }
}

void fuzz() {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&](uint64_t n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state % n;
    };
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const auto word = [&] {
        std::string w;
        const uint64_t length = 1 + next(9);
        for (uint64_t i = 0; i < length; ++i) {
            const uint64_t pick = next(10);
            if (pick < 7) {
                w += letters[next(letters.size())];
            } else if (pick < 9) {
                w += static_cast<char>(0xC0 + next(64));  // a letter from À to ÿ
            } else {
                w += static_cast<char>(0x80 + next(64));  // punctuation and signs from 0x80 to 0xBF
            }
        }
        if (next(4) == 0) w += static_cast<char>(0x80 + next(64));
        return w;
    };
    const auto line = [&] {
        std::string l;
        const uint64_t words = 1 + next(7);
        for (uint64_t i = 0; i < words; ++i) l += (i == 0 ? "" : " ") + word();
        return l;
    };
    for (int i = 0; i < 10000; ++i) {
        std::vector<std::string> cues;
        const uint64_t count = 1 + next(5);
        for (uint64_t c = 0; c < count; ++c) cues.push_back(next(3) == 0 ? line() + "\n" + line() : line());
        if (i % 2 == 0) {
            sidecar("fuzz " + std::to_string(i) + ", sidecar", srt(cues, next(2) == 0 ? "\n" : "\r\n"));
        } else {
            track("fuzz " + std::to_string(i) + ", track", cues);
        }
    }
}

}  // namespace

int main() {
    letters();
    scripts();
    mixed();
    fuzz();
    return 0;
}
