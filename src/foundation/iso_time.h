// ISO 8601 times as the program's own data files store them ("2026-12-14T09:04:15Z"), and the time
// of day as a sentence tells it to the user.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::IsoTime {

using TimePoint = std::chrono::system_clock::time_point;

// UTC, whole seconds, "Z".
std::string format(TimePoint time);
// Accepts "Z" or a "+hh:mm" offset and optional fractional seconds.
std::optional<TimePoint> parse(std::string_view text);
// The local time of day, whole seconds rounded up so that a moment still to come never reads as
// passed: "14:05:10".
std::string timeOfDay(TimePoint time);

}  // namespace corvel::IsoTime
