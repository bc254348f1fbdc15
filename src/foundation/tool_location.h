// Where the media tools are: beside the running corvel executable first, then on PATH. The first
// time a tool is found in a process it is noted in the tool log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvel {

namespace ToolLocation {

// The folder of the running executable (tests may point it elsewhere).
std::filesystem::path helpersDir();
void setHelpersDirForTests(std::optional<std::filesystem::path> folder);

// The executable regular file `name` beside the executable, else the first one in a PATH folder.
// Only absolute PATH entries count: an empty or relative entry would run whatever the current
// folder holds.
std::optional<std::filesystem::path> find(const std::string& name);

// The ffmpeg that does the jobs designed for gpac, found by the same rule on its own.
std::optional<std::filesystem::path> ffmpeg();

}  // namespace ToolLocation

// Corvel's own rebuilding tool, corvel-remux, in the role of MP4Box.
namespace MP4BoxLocator {

inline constexpr const char* toolName = "corvel-remux";

std::filesystem::path helpersDir();
// An empty `custom` looks the tool up; otherwise that file is taken when it is an executable.
std::optional<std::filesystem::path> find(const std::string& custom = "");

}  // namespace MP4BoxLocator

}  // namespace corvel
