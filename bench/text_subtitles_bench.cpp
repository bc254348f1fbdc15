// Times reading text subtitles as a conversion does, each input apart: the cues of Matroska text
// tracks (English and Russian, 20,000 two-line cues each, muxed by mkvmerge), sidecar files decoded
// and parsed (English in UTF-8 and in Windows-1252, Russian in UTF-8 with and without its mark, in
// UTF-8 with one cue in Windows-1252, and in UTF-16 with and without a mark), and the cues laid out as
// the new file shows them. The files are made in `folder` on the first run and kept, so that runs can be compared.
// Run by hand: corvel_bench_text_subtitles [folder] [rounds]
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "convert/mkv_file.h"
#include "convert/subtitle_text.h"
#include "foundation/run_control.h"

namespace {

namespace fs = std::filesystem;
using corvel::bench::median;
using corvel::bench::run;
using corvel::bench::seconds;

constexpr int cueCount = 20000;

// SRT of `cueCount` cues, 2.5 s apart, each of two lines made from `words`.
std::string srt(const std::vector<std::string>& words) {
    std::string text;
    for (int i = 0; i < cueCount; ++i) {
        const int64_t start = 1000 + int64_t{i} * 2500;
        const auto time = [](int64_t t) {
            return fmt::format("{:02}:{:02}:{:02},{:03}", t / 3'600'000, t / 60'000 % 60, t / 1000 % 60, t % 1000);
        };
        text += fmt::format("{}\n{} --> {}\n", i + 1, time(start), time(start + 2000));
        for (int line = 0; line < 2; ++line) {
            for (int w = 0; w < 6; ++w) text += words[(i * 7 + line * 3 + w * 5) % words.size()] + (w < 5 ? " " : "");
            text += '\n';
        }
        text += '\n';
    }
    return text;
}

// UTF-8 of Cyrillic and ASCII as UTF-16 little-endian, no mark.
std::string utf16(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<uint8_t>(utf8[i]);
        uint32_t c = b;
        if (b >= 0xC0) {
            c = (b & 0x1F) << 6 | (static_cast<uint8_t>(utf8[i + 1]) & 0x3F);
            i += 2;
        } else {
            ++i;
        }
        out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    }
    return out;
}

void save(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string load(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool make(const fs::path& dir) {
    if (fs::exists(dir / "tracks.mkv") && fs::exists(dir / "mixed.srt")) return true;
    fs::create_directories(dir);
    const std::string english = srt({"Where", "are", "you", "going", "tonight?", "I", "don't", "know,", "maybe",
                                     "home.", "The", "café", "was", "closed", "again."});
    const std::string russian = srt({"Куда", "ты", "идёшь", "сегодня?", "Я", "не", "знаю,", "может", "домой.", "Кафе",
                                     "было", "закрыто", "опять."});
    save(dir / "english.srt", english);
    save(dir / "russian.srt", russian);
    save(dir / "russian16.srt", utf16(russian));
    save(dir / "russian16marked.srt", "\xFF\xFE" + utf16(russian));
    std::string mixed = russian;  // one cue of the Russian one in Windows-1252 halfway: ’ is 92
    mixed.insert(mixed.find("\n\n", mixed.size() / 2) + 2, "0\n00:00:00,000 --> 00:00:01,000\nIt\x92s fine.\n\n");
    save(dir / "mixed.srt", mixed);
    std::string latin;  // the English one in Windows-1252: é is E9
    for (size_t i = 0; i < english.size(); ++i) {
        if (english.compare(i, 2, "\xC3\xA9") == 0) {
            latin += '\xE9';
            ++i;
        } else {
            latin += english[i];
        }
    }
    save(dir / "latin.srt", latin);
    return run({"mkvmerge", "-q", "-o", (dir / "tracks.mkv").string(), (dir / "english.srt").string(),
                (dir / "russian.srt").string()},
               true);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "corvel-bench-text");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!make(dir)) {
        std::fprintf(stderr, "mkvmerge failed\n");
        return 1;
    }
    const auto file = corvel::MKVFile::open(dir / "tracks.mkv");
    if (!file || file->tracks().size() != 2) {
        std::fprintf(stderr, "cannot open %s\n", (dir / "tracks.mkv").c_str());
        return 1;
    }
    struct Input {
        const char* name;
        std::function<std::vector<corvel::Cue>()> read;
    };
    const std::string english = load(dir / "english.srt");
    const std::string latin = load(dir / "latin.srt");
    const std::string russian = load(dir / "russian.srt");
    const std::string russianMarked = "\xEF\xBB\xBF" + russian;
    const std::string mixed = load(dir / "mixed.srt");
    const std::string russian16 = load(dir / "russian16.srt");
    const std::string russian16marked = load(dir / "russian16marked.srt");
    const auto sidecar = [](const std::string& bytes) {
        return corvel::SubtitleText::parseSRT(corvel::SubtitleText::decode(bytes));
    };
    const std::vector<Input> inputs{
        {"English track", [&] { return corvel::SubtitleText::cues(*file, file->tracks()[0]); }},
        {"Russian track", [&] { return corvel::SubtitleText::cues(*file, file->tracks()[1]); }},
        {"UTF-8 sidecar", [&] { return sidecar(english); }},
        {"Windows-1252 sidecar", [&] { return sidecar(latin); }},
        {"Russian UTF-8 sidecar", [&] { return sidecar(russian); }},
        {"marked UTF-8 sidecar", [&] { return sidecar(russianMarked); }},
        {"UTF-8 + 1252 sidecar", [&] { return sidecar(mixed); }},
        {"unmarked UTF-16 sidecar", [&] { return sidecar(russian16); }},
        {"marked UTF-16 sidecar", [&] { return sidecar(russian16marked); }},
    };
    double allRead = 0;
    double allLaid = 0;
    for (const Input& input : inputs) {
        std::vector<double> read;
        std::vector<double> laid;
        size_t shown = 0;
        for (int round = 0; round < rounds; ++round) {
            std::vector<corvel::Cue> cues;
            read.push_back(seconds([&] { cues = input.read(); }));
            corvel::RunControl control;
            laid.push_back(seconds([&] {
                shown = corvel::SubtitleText::shownOn(cues, std::nullopt, control, [](const corvel::Cue&) {}).samples;
            }));
        }
        std::printf("%-24s read %.4f s, laid out %.4f s (%zu cues shown)\n", input.name, median(read), median(laid),
                    shown);
        allRead += median(read);
        allLaid += median(laid);
    }
    std::printf("medians of %d rounds, summed: read %.4f s, laid out %.4f s, all %.4f s\n", rounds, allRead, allLaid,
                allRead + allLaid);
    return 0;
}
