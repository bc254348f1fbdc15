// Outside text (tags, track names, catalogue dates) through the text helpers: no crash, no
// out-of-range offset, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/iso_time.h"
#include "foundation/lang.h"
#include "foundation/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    corvel::IsoTime::parse(bytes);
    const std::string text = corvel::Text::sanitizeUtf8(bytes);
    if (!corvel::Text::isValidUtf8(text)) __builtin_trap();
    const size_t count = corvel::Text::graphemeCount(text);
    if (corvel::Text::graphemePrefix(text, count) != text) __builtin_trap();
    corvel::Text::trim(text);
    corvel::Lang::descriptor(text);
    corvel::Lang::parseList(text);
    static const corvel::Regex words("\\b(\\w+)\\b");
    for (const auto& match : words.allMatches(bytes))
        if (match.end() > bytes.size() || match.begin() > match.end()) __builtin_trap();
    return 0;
}
