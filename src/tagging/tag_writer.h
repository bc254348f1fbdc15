// The in-place writer: runs one details, restore or copy job on an MP4/M4V file under the safety
// order (staged copy, restore point, verified candidate, critical section, byte comparison), or
// rebuilds the file through corvel-remux. An instance holds nothing between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvel {

class RunControl;

class TagWriter {
public:
    TagWriter() = default;

    // Sound-slice lengths in milliseconds that rebuilds try in turn; the converter reads them too.
    static inline const std::vector<int> interleaveSteps = {500, 250, 100};

    // Rebuilds `input` into `output` through the remux tool `tool`: sound laid out in slices of
    // `inter` ms, `pad` bytes reserved in the index box, the tracks `remove` left out. Throws
    // std::system_error when the tool cannot start, CancelError (even inside a critical section),
    // MFError "<tool> failed (exit N): <its output, trimmed>" for a failing exit.
    void runMP4Box(const std::filesystem::path& tool, const std::filesystem::path& input,
                   const std::filesystem::path& output, const std::filesystem::path& tmp, int64_t pad, int inter,
                   const std::vector<int>& remove, RunControl& control, const std::function<void(double)>& progress);

    // The names of other processes holding `file` open for writing, once per descriptor, in the
    // order found; empty when there are none or the question cannot be asked. Never throws.
    static std::vector<std::string> openForWriting(const std::filesystem::path& file);
};

}  // namespace corvel
