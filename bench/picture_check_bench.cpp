// The check a catalogue picture passes before a job is queued with it as the cover: the largest
// picture the limits allow (8000 × 5000) as a progressive JPEG of the usual 10 scans, and as one of
// 2,000 scans, which is refused at the scan bound. Reports each file's size and the time of the check
// (best of a few runs), and of the scan count that the screens' picture loader makes instead.
// Making the 2,000-scan picture takes a while: libjpeg passes over the picture once per scan.
//
// Run by hand: corvel_bench_picture_check [width height scans]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/support/progressive_jpeg.cpp"
#include "tagging/picture_check.h"

namespace {

using Steady = std::chrono::steady_clock;

template <class Run>
double bestMilliseconds(int times, Run run) {
    double fastest = 1e300;
    for (int i = 0; i < times; ++i) {
        const auto start = Steady::now();
        run();
        fastest = std::min(fastest, std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
    return fastest;
}

void report(const char* name, int width, int height, int scans) {
    const auto making = Steady::now();
    const std::string picture = corvel::test::progressiveJPEG(width, height, true, scans);
    const double made = std::chrono::duration<double>(Steady::now() - making).count();
    bool readable = false;
    const double check = bestMilliseconds(3, [&] { readable = corvel::PictureCheck::readable(picture).has_value(); });
    bool within = false;
    const double count = bestMilliseconds(3, [&] { within = corvel::PictureCheck::withinScanLimit(picture); });
    std::printf("%s: %d x %d, %d scans, %.2f MB (made in %.1f s): check %.0f ms (%s), scan count %.2f ms (%s)\n", name,
                width, height, scans, picture.size() / 1e6, made, check, readable ? "taken" : "refused", count,
                within ? "within" : "past the bound");
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 3 ? std::atoi(argv[1]) : 8000;
    const int height = argc > 3 ? std::atoi(argv[2]) : 5000;
    const int scans = argc > 3 ? std::atoi(argv[3]) : 2000;
    report("usual", width, height, 10);
    report("at the bound", width, height, corvel::PictureCheck::maxScans);
    report("many scans", width, height, scans);
    return 0;
}
