// Sound of a conversion: decoding the one-track Matroska file and encoding AC3 5.1 (7.1 folded down)
// and AAC stereo (or mono) from the samples as they stream, the downmix lowered as a whole when it
// would clip; and the same steps through files: decoding to a WAV of 16-bit samples with ffmpeg,
// reading a WAV's header, writing 5.1 FLAC and having ffmpeg make AC3 5.1 of it, and AAC of a WAV.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvel {

class RunControl;

namespace AudioConvert {

// What a WAV header says about the file's samples.
struct WAV {
    int64_t channels = 0;
    double sampleRate = 0;
    int64_t bitsPerSample = 0;
    bool isFloat = false;         // format tag 3, after an extensible header's sub-format
    uint64_t dataOffset = 0;      // of the first sample byte
    uint64_t dataLength = 0;      // sample bytes to use

    bool operator==(const WAV&) const = default;
};

inline constexpr const char* unreadableWAV = "the decoded sound isn't a readable WAV file";

// The ffmpeg arguments that decode `single`'s sound to 16-bit WAV at `out`, resampled to 48 kHz only
// above that rate.
std::vector<std::string> decodeArguments(const std::filesystem::path& single, double sampleRate,
                                         const std::filesystem::path& out);
// Runs ffmpeg with those arguments under `control`; a result under 45 bytes is "the sound track
// could not be decoded".
void decodeToWAV(const std::filesystem::path& single, double sampleRate, const std::filesystem::path& out,
                 RunControl& control);

// Checks that the file begins with "RIFF" (or "RF64") and "WAVE", then walks the RIFF chunks from
// offset 12 to the "data" chunk that follows a "fmt " chunk. Throws MFError `unreadableWAV` when
// the file begins otherwise, when a chunk's identifier is not four printable ASCII characters, or
// when no such "data" chunk comes within the file's end or its first 1,000 chunks; std::system_error
// when the file can't be read.
WAV readWAVHeader(const std::filesystem::path& file);

// Writes the WAV's 6 channels, or its 8 folded to 6, of 16-bit sound as a 6-channel 16-bit FLAC.
void surround51FLAC(const std::filesystem::path& wav, const std::filesystem::path& out, RunControl& control);
// Has ffmpeg encode the FLAC to AC3 at 640 kb/s; an output under 1,001 bytes is "the AC3 5.1 track
// could not be made".
void ac3(const std::filesystem::path& flac, const std::filesystem::path& out, RunControl& control);

// Stereo downmix gains: one row per output channel (one for mono input, else left and right), one
// gain per input channel.
std::vector<std::vector<float>> mixMatrix(int64_t channels);

struct AACResult {
    int64_t inChannels = 0;
    float peakGain = 1.0f;
};
using Progress = std::function<void(double)>;
// Encodes the WAV as AAC in an .m4a: mono at 128 kb/s, anything else as stereo at 192 kb/s, mixed down
// with `mixMatrix` and, from three channels on, lowered by 0.98 ÷ the mix's peak when that is above
// 0.98. Progress runs to 0.3 through the peak pass and from 0.3 to 1 through the encoding.
AACResult aacStereo(const std::filesystem::path& wav, const std::filesystem::path& out, RunControl& control,
                    const Progress& progress = {});

// What makeSound made of a track: its decoded channel count and the stereo mix's gain.
struct MadeSound {
    int64_t inChannels = 0;
    float peakGain = 1.0f;
};
// Decodes the sound of the one-track file `single` in process (the samples decodeToWAV would write,
// resampled to 48 kHz only above that rate, `sampleRate` being the rate the file lists) and encodes
// it as it streams, with no decoded file between: AC3 5.1 at 640 kb/s into `ac3` unless that is
// empty (6 channels, or 8 folded to 6 as surround51FLAC folds them; any other count is refused), and
// AAC into `aac` unless that is empty, mixed and lowered as aacStereo does. A mix of three channels
// or more is measured first by a decoding of its own, since its gain must be known before its first
// frame is encoded. Progress runs from 0 to 1 over every decoding. Throws MFError "the sound track
// could not be decoded" when nothing decodes, "the AC3 5.1 track could not be made" for an AC3 under
// 1,001 bytes, and CancelError.
MadeSound makeSound(const std::filesystem::path& single, double sampleRate, const std::filesystem::path& ac3,
                    const std::filesystem::path& aac, RunControl& control, const Progress& progress = {});

}  // namespace AudioConvert
}  // namespace corvel
