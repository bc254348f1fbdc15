// Outside SRT text parsed, written back and parsed again: no crash, and the second reading gives the
// same cues as the first (times before 0 written as 0).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert/subtitle_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvel;
    auto cues = SubtitleText::parseSRT(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto again = SubtitleText::parseSRT(SubtitleText::writeSRT(cues));
    if (again.size() != cues.size()) __builtin_trap();
    for (auto& cue : cues) {
        cue.startMs = std::max<int64_t>(cue.startMs, 0);
        cue.endMs = std::max<int64_t>(cue.endMs, 0);
    }
    if (again != cues) __builtin_trap();
    return 0;
}
