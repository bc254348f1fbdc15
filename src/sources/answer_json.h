// The one place catalogue answers are read as JSON. The parser refuses a whole answer for a single
// lone UTF-16 surrogate escape or a single byte that is not UTF-8; a catalogue does send such
// things now and then, so each becomes U+FFFD first and only the text that held it is touched.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::AnswerJson {

// The answer with every surrogate escape that is not part of a high-then-low pair written
// "\uFFFD" and every invalid UTF-8 sequence written U+FFFD; none when there is nothing to mend.
std::optional<std::string> mended(std::string_view answer);

// The mended answer parsed; a discarded value when it still is not JSON.
nlohmann::json parse(std::string_view answer);

}  // namespace corvel::AnswerJson
