// AAC stereo (or mono) of a decoded WAV, encoded in process with libavcodec's AAC encoder into an
// .m4a written by libavformat.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "convert/audio_convert.h"
#include "convert/sound_encoding.h"
#include "convert/wav_samples.h"
#include "foundation/run_control.h"

namespace corvel::AudioConvert {
namespace {

constexpr int64_t blockFrameLimit = 32'768;
constexpr double peakPassShare = 0.3;

// One sample of the WAV's kind as a float in −1 … 1.
float sampleValue(const uint8_t* p, int64_t bits, bool isFloat) {
    switch (bits) {
    case 16:
        return static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8))) * 0x1p-15f;
    case 24: {
        const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                                   static_cast<uint32_t>(p[2]) << 24) >>
                              8;
        return static_cast<float>(value) * 0x1p-23f;
    }
    default: {
        uint32_t raw = 0;
        std::memcpy(&raw, p, 4);  // little-endian on every machine Corvel runs on
        if (isFloat) return std::bit_cast<float>(raw);
        return static_cast<float>(static_cast<int32_t>(raw)) * 0x1p-31f;
    }
    }
}

// The WAV's frames, converted and mixed block by block.
class Blocks {
public:
    Blocks(const std::filesystem::path& file, const WAV& wav)
        : wav_(wav),
          bytesPerSample_(wav.bitsPerSample / 8),
          channels_(wav.channels),
          mix_(wav.channels),
          samples_(file, wav, wav.channels * (wav.bitsPerSample / 8)) {}

    int64_t total() const { return samples_.totalFrames(); }
    int64_t blockFrames() const { return samples_.blockFrames(blockFrameLimit); }

    // Reads `n` frames from `first` into one float list per output row: mixed through the gain rows
    // from three channels on, else the channels as they are. False when fewer than `n` whole frames
    // could be read.
    bool read(int64_t first, int64_t n, std::vector<std::vector<float>>& out) {
        const auto& bytes = samples_.read(first, n);
        if (static_cast<int64_t>(bytes.size()) / bytesPerSample_ != n * channels_) return false;
        const size_t count = static_cast<size_t>(n * channels_);
        values_.resize(count);
        const uint8_t* p = bytes.data();
        if (wav_.bitsPerSample == 16) {
            // The decoder always writes 16-bit sound, so that kind gets a loop of its own.
            for (size_t k = 0; k < count; ++k, p += 2)
                values_[k] = static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8))) * 0x1p-15f;
        } else {
            for (size_t k = 0; k < count; ++k, p += bytesPerSample_)
                values_[k] = sampleValue(p, wav_.bitsPerSample, wav_.isFloat);
        }
        mix_.mix(values_.data(), n, out);
        return true;
    }

private:
    WAV wav_;
    int64_t bytesPerSample_;
    int64_t channels_;
    DownMix mix_;
    WAVSamples samples_;
    std::vector<float> values_;
};

}  // namespace

AACResult aacStereo(const std::filesystem::path& wavFile, const std::filesystem::path& out, RunControl& control,
                    const Progress& progress) {
    quietLibraries();
    const WAV wav = readWAVHeader(wavFile);
    const int64_t bits = wav.bitsPerSample;
    if (wav.channels < 1 || (bits != 16 && bits != 24 && bits != 32))
        throw MFError(fmt::format("unsupported decoded format ({}-bit, {} channels)", bits, wav.channels));

    Blocks blocks(wavFile, wav);
    const int64_t total = blocks.total();
    const int64_t blockFrames = blocks.blockFrames();
    auto report = [&](double fraction) {
        if (progress) progress(fraction);
    };
    std::vector<std::vector<float>> mixed;

    float gain = 1.0f;
    if (wav.channels >= 3 && total > 0) {
        float peak = 0;
        for (int64_t done = 0; done < total;) {
            control.checkpoint();
            const int64_t n = std::min(total - done, blockFrames);
            if (!blocks.read(done, n, mixed)) break;
            for (const auto& row : mixed)
                for (float value : row) peak = std::max(peak, std::fabs(value));
            done += n;
            report(static_cast<double>(done) / static_cast<double>(total) * peakPassShare);
        }
        if (peak > peakCeiling) gain = peakCeiling / peak;
    }

    if (wav.sampleRate > 48000) throw MFError("sample rate above 48 kHz reached the encoder");
    EncodedFile aac(out, aacKind(wav.channels), static_cast<int>(wav.sampleRate), wav.channels == 1 ? 1 : 2);
    for (int64_t done = 0; done < total;) {
        control.checkpoint();
        const int64_t n = std::min(total - done, blockFrames);
        if (!blocks.read(done, n, mixed)) break;
        aac.add(mixed, gain);
        done += n;
        report(peakPassShare + static_cast<double>(done) / static_cast<double>(total) * (1 - peakPassShare));
    }
    aac.finish();
    return {wav.channels, gain};
}

}  // namespace corvel::AudioConvert
