// Two arbitrary files as an original and its rebuilt copy: putting the original's header dates and
// languages back, and reading and enabling the rebuilt file's tracks, must fail cleanly or write
// only bytes of equal length, so the rebuilt file never changes size. The control byte chooses the
// kept tracks and the tracks to enable.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "tagging/in_place_tracks.h"
#include "tagging/track_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvel;
    fuzz::TwoFiles files;
    if (!fuzz::split(data, size, files)) return 0;
    const FileOps::Flush noFlush = fuzz::noFlush;
    const auto sizeBefore = fuzz::contents(files.second).size();

    std::optional<std::vector<int64_t>> keep;
    if (files.control & 1) keep = std::vector<int64_t>{files.control >> 5, (files.control >> 3) & 3, 0, 9};
    try {
        for (const auto& note : TrackHeaders::restore(files.first, files.second, keep, noFlush))
            if (note.empty()) __builtin_trap();
    } catch (const std::exception&) {
    }
    if (fuzz::contents(files.second).size() != sizeBefore) __builtin_trap();

    size_t total = 0;
    std::vector<int64_t> indices;
    for (const auto& track : InPlaceTracks::read(files.second)) {
        total += track.label().size() + track.layout().size();
        if ((files.control >> (track.index % 8)) & 1) indices.push_back(track.index);
    }
    total += InPlaceTracks::summary(InPlaceTracks::read(files.first)).size();
    volatile size_t sink = total;
    (void)sink;
    try {
        InPlaceTracks::enable(files.second, indices, noFlush);
    } catch (const std::exception&) {
    }
    if (fuzz::contents(files.second).size() != sizeBefore) __builtin_trap();
    return 0;
}
