// The two sound jobs ffmpeg does for a conversion: decoding the extracted track to WAV and encoding
// the 5.1 FLAC to AC3.
#include <string>
#include <vector>

#include "convert/audio_convert.h"
#include "foundation/file_ops.h"
#include "foundation/run_control.h"
#include "foundation/tool_location.h"
#include "foundation/tool_runner.h"

namespace corvel::AudioConvert {
namespace {

// Smallest results that can hold anything: a WAV header and one sample byte, an AC3 frame and more.
constexpr uint64_t minimumWAVSize = 45;
constexpr uint64_t minimumAC3Size = 1001;

std::filesystem::path requireFFmpeg() {
    const auto ffmpeg = ToolLocation::ffmpeg();
    if (!ffmpeg) throw MFError("the media tool (ffmpeg) is not installed on this computer");
    return *ffmpeg;
}

}  // namespace

std::vector<std::string> decodeArguments(const std::filesystem::path& single, double sampleRate,
                                         const std::filesystem::path& out) {
    std::vector<std::string> arguments{
        "-nostdin", "-hide_banner", "-v",   "error",    "-y", "-i", ToolRunner::filePath(single),
        "-map",     "0:a:0",        "-c:a", "pcm_s16le"};
    if (sampleRate > 48000) arguments.insert(arguments.end(), {"-ar", "48000"});
    // Past 4 GiB a plain WAV header can't hold the size; "auto" writes RF64 only then.
    arguments.insert(arguments.end(), {"-rf64", "auto", "-f", "wav", ToolRunner::filePath(out)});
    return arguments;
}

void decodeToWAV(const std::filesystem::path& single, double sampleRate, const std::filesystem::path& out,
                 RunControl& control) {
    const auto ffmpeg = requireFFmpeg();
    ToolRunner::run(ffmpeg, decodeArguments(single, sampleRate, out), control);
    if (FileOps::size(out) < minimumWAVSize) throw MFError("the sound track could not be decoded");
}

void ac3(const std::filesystem::path& flac, const std::filesystem::path& out, RunControl& control) {
    const auto ffmpeg = requireFFmpeg();
    ToolRunner::run(ffmpeg,
                    {"-nostdin", "-hide_banner", "-v", "error", "-y", "-i", ToolRunner::filePath(flac), "-map", "0:a:0",
                     "-c:a", "ac3", "-b:a", "640k", "-f", "ac3", ToolRunner::filePath(out)},
                    control);
    if (FileOps::size(out) < minimumAC3Size) throw MFError("the AC3 5.1 track could not be made");
}

}  // namespace corvel::AudioConvert
