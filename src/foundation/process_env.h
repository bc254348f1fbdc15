// The command line and environment, captured once in main; tests may replace them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvel::ProcessEnv {

// Takes argv (the program path first) and the process environment.
void capture(int argc, char** argv);
// Replaces both for a test; `reset` goes back to the captured values.
void setForTests(std::vector<std::string> arguments, std::map<std::string, std::string> environment);
void reset();

std::vector<std::string> arguments();
std::optional<std::string> get(const std::string& name);

}  // namespace corvel::ProcessEnv
