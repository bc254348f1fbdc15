/*
 * These helpers work on bytes and keep no state; only digitsValue decodes UTF-8, because its
 * digits may come from any script.
 */
#include "identify/text_pieces.h"

#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvel::TextPieces {

std::string replacePlain(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` would be found again and again without moving `pos`, and the loop would
    // never end.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        const size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t next = text.find(' ', pos);
        if (next == std::string_view::npos) next = text.size();
        // Leading, trailing and doubled spaces give empty pieces, so " a  b" yields just "a" and
        // "b".
        if (next > pos) out.emplace_back(text.substr(pos, next - pos));
        pos = next + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(words[i]);
    }
    return out;
}

int64_t digitsValue(std::string_view digits) {
    constexpr int64_t limit = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    int32_t i = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(digits.data());
    const auto length = static_cast<int32_t>(digits.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        const int32_t digit = c < 0 ? -1 : u_charDigitValue(c);
        // Ill-formed bytes and characters that are no digits are skipped: "1x2" gives 12.
        if (digit < 0) continue;
        // The test comes before the multiplication, so nothing overflows; once at the limit, the
        // value stays there for further digits.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return value;
}

}  // namespace corvel::TextPieces
