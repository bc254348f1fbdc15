// Read-only facts about the running build: the version set in the project, the build number
// given when the build was configured (by default the number of commits), and when the running
// program was built and where it lies. The last two are read afresh at every call.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::BuildInfo {

// Each answers "?" when the build carries no value.
std::string version();
std::string build();
// "Version 1.4 (build 212)".
std::string versionLine();

// The same line for any pair of values; an empty value reads "?".
std::string versionLine(std::string_view version, std::string_view build);

using Date = std::chrono::system_clock::time_point;

// The running program's file; empty when the system does not tell.
std::filesystem::path executablePath();
// When the running program's file was last changed; none when that cannot be read.
std::optional<Date> builtDate();
std::optional<Date> builtDate(const std::filesystem::path& executable);
// "Built " and the date (medium style) and time (short style) in the user's locale and time zone;
// "Build date unknown" without a date.
std::string builtLine();
// The same in an ICU locale ("en_US") and time zone ("America/New_York"); empty ones mean the
// user's own.
std::string builtLine(std::optional<Date> date, const std::string& locale, const std::string& timeZone);

}  // namespace corvel::BuildInfo
