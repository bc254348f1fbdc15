// Feeds arbitrary bytes to the Matroska header reader: it must neither crash nor read out of bounds.
#include <cstddef>
#include <cstdint>

#include "foundation/matroska_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const corvel::ByteView bytes(data, size);
    if (const auto info = corvel::EBML::parse(bytes)) {
        // Touch every field so the sanitizers see each string the reader built.
        size_t total = info->title ? info->title->size() : 0;
        for (const auto& track : info->tracks) total += track.codec.size() + track.language.value_or("").size();
        volatile size_t sink = total;
        (void)sink;
    }
    for (int64_t at = 0; at < static_cast<int64_t>(size) && at < 16; ++at) {
        (void)corvel::EBML::readID(bytes, at);
        (void)corvel::EBML::readSize(bytes, at);
    }
    return 0;
}
