// Times reading a picture-subtitle track of 200 events as text in process against the `tesseract`
// program run four at a time over the same scaled images written as PGM files, in one run, and prints
// the ratio. Each program run gets OMP_THREAD_LIMIT=1, as the workers in process limit OpenMP too.
// Also prints the peak resident size of the recognition beyond the parsed events. The track is made
// here: lines of text drawn by ffmpeg in DejaVu Sans on a 1080p frame, muxed by mkvmerge.
// Run by hand: corvel_bench_ocr [folder]
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "convert/mkv_file.h"
#include "convert/pgs_image.h"
#include "convert/pgs_ocr.h"
#include "convert/pgs_parser.h"
#include "foundation/run_control.h"
// The display-set writer of the tests, compiled in.
#include "../tests/support/mp4_builder.cpp"
#include "../tests/support/pgs_builder.cpp"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
namespace pgs = corvel::test::pgs;
using corvel::bench::resetPeak;
using corvel::bench::run;
using corvel::bench::seconds;
using corvel::bench::statusKiB;

constexpr int eventCount = 200;
constexpr int lineWidth = 900;
constexpr int lineHeight = 60;

const char* const lines[] = {
    "Where are you going?",         "I told you, home.",          "We should have left an hour ago.",
    "Nobody knows where he is.",    "Close the door behind you.", "Is that what you really think?",
    "The train leaves at seven.",   "Give me one more minute.",   "She never said a word about it.",
    "Then we start again tomorrow.",
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<pgs::DisplaySet> track(const fs::path& dir) {
    std::vector<pgs::Picture> pictures;
    for (const char* line : lines) {
        const fs::path text = dir / "line.txt";
        const fs::path raw = dir / "line.raw";
        std::ofstream(text) << line;
        if (!run(pgs::drawTextCommand(text.string(), raw.string(), lineWidth, lineHeight), true)) return {};
        pictures.push_back(pgs::textPicture(readAll(raw), lineWidth, lineHeight));
    }
    std::vector<pgs::DisplaySet> sets;
    for (int i = 0; i < eventCount; ++i) {
        pgs::DisplaySet show = pgs::showing(1000 + i * 3000LL, {{0, pictures[static_cast<size_t>(i) % pictures.size()]}});
        show.number = static_cast<uint16_t>(2 * i);
        show.palette = pgs::textPalette();
        show.shown[0].x = 510;
        show.shown[0].y = 960;
        sets.push_back(show);
        pgs::DisplaySet clear = pgs::clearing(show.timeMs + 2000);
        clear.number = static_cast<uint16_t>(2 * i + 1);
        sets.push_back(clear);
    }
    return sets;
}

void writePGM(const fs::path& path, const corvel::PGSOCR::Image& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << image.w << ' ' << image.h << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.grey.data()), static_cast<std::streamsize>(image.grey.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) /
                         ("corvel-bench-ocr-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        fs::remove_all(dir);
        return 1;
    };
    const auto sets = track(dir);
    if (sets.empty()) return fail("ffmpeg could not draw the lines");
    const fs::path sup = dir / "track.sup";
    const fs::path mkv = dir / "track.mkv";
    {
        const std::string stream = pgs::sup(sets);
        std::ofstream(sup, std::ios::binary).write(stream.data(), static_cast<std::streamsize>(stream.size()));
    }
    if (!run({"mkvmerge", "-q", "-o", mkv.string(), "--compression", "0:none", sup.string()}, true))
        return fail("mkvmerge failed");
    const auto file = corvel::MKVFile::open(mkv);
    if (!file) return fail("cannot open the track");
    const corvel::MKVTrack subtitles = file->tracks().front();

    // In process: parse once for the memory baseline, then the whole read as the converter calls it.
    corvel::RunControl control;
    const auto events = corvel::PGSParser::events(*file, subtitles, control);
    malloc_trim(0);
    const long withEvents = statusKiB("VmRSS");
    resetPeak();
    std::vector<corvel::Cue> cues;
    const double inProcess = seconds([&] { cues = corvel::PGSOCR::cues(*file, subtitles, "eng", false, control); });
    const long peak = statusKiB("VmHWM");
    std::printf("in process: %zu events, %zu cues in %.2f s (%.1f ms per event); peak resident %.1f MiB, "
                "%.1f MiB above the %.1f MiB with the events parsed\n",
                events.size(), cues.size(), inProcess, 1000 * inProcess / static_cast<double>(events.size()),
                peak / 1024.0, (peak - withEvents) / 1024.0, withEvents / 1024.0);
    if (!cues.empty()) std::printf("first cue: %s\n", cues.front().text.c_str());

    // The program, over the same images, four at a time, each with OpenMP held to one thread.
    std::vector<fs::path> images;
    for (size_t i = 0; i < events.size(); ++i) {
        const auto image = corvel::PGSOCR::image(events[i]);
        if (!image) continue;
        images.push_back(dir / ("event-" + std::to_string(i) + ".pgm"));
        writePGM(images.back(), *image);
    }
    setenv("OMP_THREAD_LIMIT", "1", 1);
    const std::string data = corvel::PGSOCR::dataFolder().string();
    std::vector<int> failed(4, 0);
    const double program = seconds([&] {
        std::vector<std::jthread> workers;
        for (size_t k = 0; k < 4; ++k) {
            workers.emplace_back([&, k] {
                for (size_t i = k; i < images.size(); i += 4) {
                    const std::string out = (dir / ("text-" + std::to_string(i))).string();
                    if (!run({"tesseract", images[i].string(), out, "--tessdata-dir", data, "-l", "eng", "--oem", "1",
                              "--psm", "6", "quiet"},
                             true))
                        ++failed[k];
                }
            });
        }
    });
    int failures = 0;
    for (int f : failed) failures += f;
    std::printf("tesseract program: %zu images in %.2f s (%.1f ms per image), %d failed runs\n", images.size(), program,
                1000 * program / static_cast<double>(images.size()), failures);
    std::printf("ratio in process / program: %.3f (aim: at most 0.333)\n", inProcess / program);
    fs::remove_all(dir);
    return 0;
}
