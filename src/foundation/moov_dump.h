// Text dumps of a file's index box for diagnostics: the sample descriptions of every track, the
// metadata items and the whole box tree. A file whose index box cannot be read, or holds more boxes
// side by side than are listed, gives no lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvel {

// No dump line is indented more than this many levels: a range deeper down is one line saying so,
// so that boxes nested without end cost neither the stack nor lines of ever longer indent.
inline constexpr int dumpDepth = 64;
// The line standing for the boxes of a range below `dumpDepth`, after its indent.
inline constexpr const char* deeperNotShown = "(deeper boxes not shown)";

// One block per track: a newline, then one line per sample-description entry and its boxes.
std::vector<std::string> stsdDump(const std::filesystem::path& path);
// Per metadata place: its children, then one line per item with its data boxes.
std::vector<std::string> ilstDump(const std::filesystem::path& path);
// One line per box, indented two spaces per level.
std::vector<std::string> moovTree(const std::filesystem::path& path);

}  // namespace corvel
