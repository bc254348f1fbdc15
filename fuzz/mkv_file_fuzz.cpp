// Arbitrary bytes as a Matroska file: opening it, walking every block, reading every frame (whole and
// cut short, undoing the track's compression) and counting frames per track must never crash, hang,
// read out of bounds or ask for memory out of proportion to the input. The bytes go into an in-memory file, read through its descriptor.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/mkv_file.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = corvel::fuzz::memoryFile(data, size);
    if (fd < 0) return 0;
    if (const auto mkv = corvel::MKVFile::open("/proc/self/fd/" + std::to_string(fd))) {
        size_t total = mkv->title().value_or("").size();
        for (const auto& track : mkv->tracks()) {
            total += track.codecPrivate.size() + track.language.size() + track.undecodableReason().value_or("").size();
        }
        for (const auto& chapter : mkv->chapters()) total += chapter.title.size();
        mkv->forEachBlock({}, [&](double fraction) { return fraction >= 0.0; }, [&](const corvel::MKVBlock& block) {
            for (const auto& frame : mkv->data(block)) total += frame.size();
            for (const auto& frame : mkv->data(block, 64)) total += frame.size();
            return true;
        });
        for (const auto& [track, stats] : mkv->blockStats()) total += static_cast<size_t>(stats.count);
        volatile size_t sink = total;
        (void)sink;
    }
    ::close(fd);
    return 0;
}
