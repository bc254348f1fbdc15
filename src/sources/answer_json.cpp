#include "sources/answer_json.h"

#include <nlohmann/json.hpp>

#include "foundation/text.h"

namespace corvel::AnswerJson {
namespace {

constexpr std::string_view replacementEscape = "\\uFFFD";
constexpr size_t escapeLength = 6;  // "\uXXXX"

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of a "\uXXXX" escape starting at `at`; none for anything else.
std::optional<unsigned> escapedUnit(std::string_view text, size_t at) {
    if (at + escapeLength > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (size_t i = at + 2; i < at + escapeLength; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

bool isHigh(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One pass from backslash to backslash: an escaped backslash is stepped over whole, so the "\u"
// after it is plain text and left alone.
std::optional<std::string> mendedEscapes(std::string_view text) {
    std::optional<std::string> out;
    size_t copied = 0;
    for (size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
        const std::optional<unsigned> unit = escapedUnit(text, at);
        if (!unit) {
            at += 2;
            continue;
        }
        if (!isHigh(*unit) && !isLow(*unit)) {
            at += escapeLength;
            continue;
        }
        if (isHigh(*unit)) {
            const std::optional<unsigned> next = escapedUnit(text, at + escapeLength);
            if (next && isLow(*next)) {
                at += 2 * escapeLength;
                continue;
            }
        }
        if (!out) out.emplace().reserve(text.size());
        out->append(text.substr(copied, at - copied));
        out->append(replacementEscape);
        at += escapeLength;
        copied = at;
    }
    if (out) out->append(text.substr(copied));
    return out;
}

}  // namespace

std::optional<std::string> mended(std::string_view answer) {
    std::optional<std::string> out = mendedEscapes(answer);
    const std::string_view text = out ? std::string_view(*out) : answer;
    if (!Text::isValidUtf8(text)) return Text::sanitizeUtf8(text);
    return out;
}

nlohmann::json parse(std::string_view answer) {
    const std::optional<std::string> mendedAnswer = mended(answer);
    const std::string_view text = mendedAnswer ? std::string_view(*mendedAnswer) : answer;
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace corvel::AnswerJson
