// Small text helpers of the name rules: plain replacement, splitting on spaces, digit values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::TextPieces {

// Literal, case-sensitive replacement of every occurrence, left to right.
std::string replacePlain(std::string_view text, std::string_view from, std::string_view to);
// Splits on " ", dropping empty pieces.
std::vector<std::string> words(std::string_view text);
std::string join(const std::vector<std::string>& words, std::string_view separator);
// The value of a run of decimal digits of any script (ICU's \d matches them all); digits past the
// range of int64 saturate rather than fail.
int64_t digitsValue(std::string_view digits);

}  // namespace corvel::TextPieces
