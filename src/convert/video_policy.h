// Whether the picture of a Matroska file can go into an .m4v as it is. The picture is never
// re-encoded: a track Apple TV can't play refuses the whole file, with a sentence that says why.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/mkv_file.h"

namespace corvel {

// Copy, or refused with a sentence for the user.
struct VideoVerdict {
    std::optional<std::string> unsupportedReason;

    static VideoVerdict copy() { return {}; }
    static VideoVerdict unsupported(std::string reason) { return {std::move(reason)}; }
    bool isCopy() const { return !unsupportedReason; }

    bool operator==(const VideoVerdict&) const = default;
};

// An H.264 parameter set read bit by bit, most significant bit first, with the emulation-prevention
// bytes taken out. Reading past the end answers zero bits, so a short or damaged set never fails.
class SPSBits {
public:
    explicit SPSBits(std::span<const uint8_t> bytes);

    int bit();
    // Unsigned Exp-Golomb; up to 32 leading zeros, so the value can need more than 32 bits.
    uint64_t ue();

private:
    std::vector<uint8_t> data_;
    size_t position_ = 0;  // in bits
};

namespace VideoPolicy {

VideoVerdict check(const MKVTrack& track);
// The luma bit depth from an avcC record; none when the record can't be read that far.
std::optional<int64_t> avcBitDepth(std::span<const uint8_t> avcC);

}  // namespace VideoPolicy

}  // namespace corvel
