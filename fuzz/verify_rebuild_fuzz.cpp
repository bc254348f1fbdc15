// Two arbitrary files as a source and its rebuild: the verifier, its chapter reading and its track
// digests must fail cleanly, never crash, hang or ask for memory out of proportion to the input.
// A file checked against itself differs in nothing but what no rebuild can mend (a sound layout
// over the limit, chapters too many to read). The control byte picks the options and the kept
// tracks.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "tagging/verify_rebuild.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvel;
    fuzz::TwoFiles files;
    if (!fuzz::split(data, size, files)) return 0;
    const uint8_t control = files.control;
    const bool itself = (control & 4) != 0;
    const auto& rebuilt = itself ? files.first : files.second;
    std::optional<std::vector<int64_t>> keep;
    if (!itself && (control & 8)) keep = std::vector<int64_t>{0, control >> 6};
    RunControl run;
    size_t total = 0;
    try {
        const VerifyReport report = verifyRebuild(files.first, rebuilt, 1.0, control & 1, control & 2, keep, {1, 2},
                                                  run, [](double) {});
        for (const auto& reason : report.reasons) {
            total += reason.size();
            if (itself && reason.rfind("rebuilt file still measures", 0) != 0 &&
                reason.rfind("the chapters in track", 0) != 0)
                __builtin_trap();
        }
        for (const auto& note : report.notes) total += note.size();
    } catch (const std::exception&) {
    }
    try {
        const MP4Summary summary = parseSummary(loadMoov(files.first), files.first, true);
        for (const Track& track : summary.tracks) {
            try {
                const auto chapters = textTrackChapters(files.first, track);
                if (chapters.size() > maxTextChapters || !chaptersMatch(chapters, chapters)) __builtin_trap();
                for (const auto& chapter : chapters) total += chapter.title.size();
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    volatile size_t sink = total;
    (void)sink;
    return 0;
}
