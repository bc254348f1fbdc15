// The sample data of a decoded WAV file read in blocks of whole frames, for the two encoders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "convert/audio_convert.h"
#include "foundation/fd.h"

namespace corvel::AudioConvert {

class WAVSamples {
public:
    // Opens `file` for reading; std::system_error when it can't be opened.
    WAVSamples(const std::filesystem::path& file, const WAV& wav, int64_t bytesPerFrame);

    int64_t totalFrames() const { return totalFrames_; }
    // Frames per block: at most `frames`, and no more than a sample-byte budget allows, so a header
    // that claims a huge frame can't make one read of gigabytes. At least one.
    int64_t blockFrames(int64_t frames) const;
    // The bytes of `count` frames from frame `first`; fewer where the file ends. A failing read
    // throws std::system_error.
    const std::vector<uint8_t>& read(int64_t first, int64_t count);

    static constexpr int64_t blockByteBudget = 8 * 1024 * 1024;

private:
    std::filesystem::path path_;
    Fd fd_;
    uint64_t dataOffset_ = 0;
    int64_t bytesPerFrame_ = 0;
    int64_t totalFrames_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace corvel::AudioConvert
