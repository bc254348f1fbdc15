// The command line checked before anything starts: every option the program knows, whether it
// takes a value, and the help that lists the modes. A command line that cannot run as written is
// refused at once instead of starting an application with nothing to do.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvel::Options {

// What is wrong with `arguments` (the whole command line, program path first), as the words that
// follow "corvel: "; none when it can run. Without any option every argument is a file to open;
// with one, each argument must be a known option, with its value when it takes one, or the value
// of the option before it.
std::optional<std::string> problem(const std::vector<std::string>& arguments);

// The line printed under a problem.
inline constexpr const char* usageHint = "usage: corvel [FILE...] or corvel MODE [OPTION...]; corvel --help lists them";

// Whether the command line asks for the help: "--help" as an element of its own, or "-h" alone.
bool wantsHelp(const std::vector<std::string>& arguments);
// The help: the modes and the options every mode takes, in short, and the exit statuses.
std::string helpText();

}  // namespace corvel::Options
