#include "convert/sound_frames.h"

#include <array>
#include <cmath>
#include <string>

#include "convert/mkv_file.h"

namespace corvel::SoundFrames {
namespace {

// A frame header's sample count and, when it names one, its sample rate.
struct FlacBlock {
    int64_t samples = 0;
    double rate = 0;
};

// The CRC-8 that closes a FLAC frame header: polynomial x^8 + x^2 + x + 1, starting at 0.
uint8_t crc8(ByteView bytes) {
    uint8_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// The header of a FLAC frame: sync code, block size and sample rate codes, the frame or sample number
// coded as UTF-8 is, then the block size and the rate where their codes say they follow, and the CRC-8.
std::optional<FlacBlock> flacBlock(ByteView f) {
    if (f.size() < 6 || f[0] != 0xFF || (f[1] & 0xFE) != 0xF8) return std::nullopt;
    const int sizeCode = f[2] >> 4;
    const int rateCode = f[2] & 0x0F;
    size_t at = 4;
    // The number's first byte says by its leading ones how many bytes it takes, as in UTF-8, up to 7.
    const uint8_t lead = f[at++];
    int ones = 0;
    while (ones < 8 && (lead & (0x80 >> ones))) ++ones;
    if (ones == 1 || ones == 8) return std::nullopt;
    for (int i = 1; i < ones; ++i) {
        if (at >= f.size() || (f[at++] & 0xC0) != 0x80) return std::nullopt;
    }
    auto next = [&](int count) -> std::optional<int64_t> {
        if (at + static_cast<size_t>(count) > f.size()) return std::nullopt;
        int64_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 8) | f[at++];
        return value;
    };
    FlacBlock block;
    if (sizeCode == 0) return std::nullopt;
    if (sizeCode == 1) {
        block.samples = 192;
    } else if (sizeCode <= 5) {
        block.samples = int64_t{576} << (sizeCode - 2);
    } else if (sizeCode <= 7) {
        const auto stored = next(sizeCode == 6 ? 1 : 2);
        if (!stored) return std::nullopt;
        block.samples = *stored + 1;
    } else {
        block.samples = int64_t{256} << (sizeCode - 8);
    }
    static constexpr std::array<double, 12> rates = {0,     88200, 176400, 192000, 8000,  16000,
                                                     22050, 24000, 32000,  44100,  48000, 96000};
    if (rateCode < 12) {
        block.rate = rates[static_cast<size_t>(rateCode)];
    } else if (rateCode < 15) {
        const auto stored = next(rateCode == 12 ? 1 : 2);
        if (!stored) return std::nullopt;
        block.rate = static_cast<double>(*stored) * (rateCode == 12 ? 1000 : rateCode == 13 ? 1 : 10);
    } else {
        return std::nullopt;
    }
    if (at >= f.size() || crc8(f.first(at)) != f[at]) return std::nullopt;
    return block;
}

std::optional<int64_t> nanoseconds(int64_t samples, double rate) {
    if (!(rate > 0) || !std::isfinite(rate)) return std::nullopt;
    return std::llround(static_cast<double>(samples) * 1e9 / rate);
}

}  // namespace

std::optional<int64_t> lengthNs(const MKVTrack& track, ByteView frame) {
    if (track.codecID == "A_FLAC") {
        const auto block = flacBlock(frame);
        if (!block) return std::nullopt;
        // Rate code 0 leaves the rate to the stream's header, which the track's rate repeats.
        return nanoseconds(block->samples, block->rate > 0 ? block->rate : track.sampleRate);
    }
    if (track.codecID.starts_with("A_PCM/")) {
        if (!track.bitDepth || *track.bitDepth <= 0 || *track.bitDepth % 8 != 0 || track.channels <= 0)
            return std::nullopt;
        const int64_t frameBytes = *track.bitDepth / 8 * track.channels;
        return nanoseconds(static_cast<int64_t>(frame.size()) / frameBytes, track.sampleRate);
    }
    return std::nullopt;
}

}  // namespace corvel::SoundFrames
