// Notes, once per process and per tool path, that a media tool was located or run: one line in the
// system log and one line in "tools.log" in the logs folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace corvel::ToolLog {

// Never fails: file errors are swallowed, and the path stays noted so a failed write is not retried.
void noteOnce(const std::filesystem::path& tool);

// The file the lines go to.
std::filesystem::path file();

// Tests watch the system-log lines here instead of syslog, and start from an empty set of noted paths.
void setSystemLogForTests(std::function<void(const std::string&)> sink);
void resetForTests();

}  // namespace corvel::ToolLog
