// Runs one media tool (ffmpeg, or Corvel's own corvel-remux) as a child process for a long
// operation: keeps the end of its output for messages, turns its progress figures into a fraction,
// follows the operation's RunControl, and turns a failing exit into an MFError.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvel {

class RunControl;

namespace ToolRunner {

using Progress = std::function<void(double)>;

// Characters of output kept, and the part of them quoted when the tool fails.
inline constexpr size_t keptCharacters = 2000;
inline constexpr size_t quotedCharacters = 400;

// A path as ffmpeg, ffprobe and their libraries are handed it: "file:" keeps it from being read as
// another protocol or as an option.
std::string filePath(const std::filesystem::path& path);

// Runs `tool` with `arguments` exactly as given (no shell, no quoting: callers hand ffmpeg its
// paths through `filePath`). Progress comes from figures "(NN/100)" in the output. Answers the kept
// output once the tool has exited with status 0. Throws std::system_error when the tool cannot be
// started, CancelError when `control` is cancelled while it runs, MFError
// "<tool file name> failed (exit N): <end of output>" for any other status. `progress` is called
// on the reader thread.
std::string run(const std::filesystem::path& tool, const std::vector<std::string>& arguments, RunControl& control,
                Progress progress = {});

// The same for an ffmpeg run whose arguments include "-progress pipe:1": the fraction is the
// reported output time over `duration` (seconds), capped at 1; no progress without a duration.
// ffmpeg's progress lines are read, not kept as output.
std::string runFFmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& arguments,
                      std::optional<double> duration, RunControl& control, Progress progress = {});

// What one run of a tool left: its exit status (a signal's number when a signal ended it) and the
// last `keep` characters of its output.
struct Collected {
    int status = 0;
    std::string output;
};
// Runs `tool` under `control` as `run` does, keeping `keep` characters and reporting "(NN/100)"
// figures, but leaves the judging of the exit to the caller.
Collected collect(const std::filesystem::path& tool, const std::vector<std::string>& arguments, RunControl& control,
                  const Progress& progress, size_t keep);

// The first "(NN/100)" figure of one batch of output as a fraction capped at 1, if any.
std::optional<double> progressFigure(const std::string& text);

}  // namespace ToolRunner
}  // namespace corvel
