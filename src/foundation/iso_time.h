// ISO 8601 times as the program's own data files store them ("2026-12-14T09:04:15Z").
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

}  // namespace corvel::IsoTime
