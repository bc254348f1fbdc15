// Read-only facts about the running build: the version set in the project and the build number
// given when the build was configured (by default the number of commits).
#pragma once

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

}  // namespace corvel::BuildInfo
