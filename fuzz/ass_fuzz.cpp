// Outside ASS/SSA event lines through the text extraction: no crash, valid text out of valid text, and
// no line-break code left in a line whose text field was taken.
#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/subtitle_text.h"
#include "foundation/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvel;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)SubtitleText::assText(bytes);
    const std::string line = Text::sanitizeUtf8(bytes);
    const std::string text = SubtitleText::assText(line);
    if (!Text::isValidUtf8(text)) __builtin_trap();
    if (text != line && (text.find("\\N") != std::string::npos || text.find("\\h") != std::string::npos))
        __builtin_trap();
    return 0;
}
