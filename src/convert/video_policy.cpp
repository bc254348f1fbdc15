/*
 * Decides from a track's codec ID and private bytes whether its picture is copied or refused with
 * a reason. `check` chooses by codec ID, and only H.264 and HEVC have their private bytes
 * examined. For H.264, `avcBitDepth` finds the first parameter set in the avcC record and reads it
 * through SPSBits, which has no way back, so fields must be read in stream order. A record too
 * short to tell leads to a copy.
 */
#include "convert/video_policy.h"

#include <algorithm>
#include <array>

namespace corvel {

// Drops each 03 that follows two zero bytes, so 00 00 03 01 is stored as 00 00 01.
SPSBits::SPSBits(std::span<const uint8_t> bytes) {
    data_.reserve(bytes.size());
    int zeros = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t byte = bytes[i];
        if (zeros >= 2 && byte == 0x03) {
            if (i + 1 == bytes.size()) break;
            // The byte after an emulation-prevention byte is data even when it is 0x03.
            ++i;
            byte = bytes[i];
            data_.push_back(byte);
            // The count starts afresh after a dropped byte. If it ran on, the second 03 of 00 00
            // 03 00 03 would be taken out too, though it is data.
            zeros = byte == 0 ? 1 : 0;
            continue;
        }
        data_.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
}

// At the end the position stays put, so further calls keep answering 0.
int SPSBits::bit() {
    if (position_ >= data_.size() * 8) return 0;
    int value = (data_[position_ / 8] >> (7 - position_ % 8)) & 1;
    ++position_;
    return value;
}

// Counts zeros up to the first 1, which the loop consumes, then reads as many bits again: 00101
// has two zeros and the rest 01, giving 3 + 1 = 4.
uint64_t SPSBits::ue() {
    int zeros = 0;
    while (zeros < 32 && position_ < data_.size() * 8 && bit() == 0) ++zeros;
    uint64_t rest = 0;
    for (int i = 0; i < zeros; ++i) rest = (rest << 1) | static_cast<uint64_t>(bit());
    return ((uint64_t{1} << zeros) - 1) + rest;
}

namespace VideoPolicy {

namespace {

// Callers wrap it in std::string because a string and a string_view can't be joined with `+`.
const std::string_view neverReencodes = ", and Corvel never re-encodes video";

// The profiles whose parameter set carries the chroma format and the bit depths.
constexpr std::array<int, 13> highProfiles = {44, 83, 86, 100, 110, 118, 122, 128, 134, 135, 138, 139, 244};

VideoVerdict checkAVC(const std::vector<uint8_t>& codecPrivate) {
    // Tested before the profile, so a 10-bit 4:2:2 track is refused for its depth. An unreadable
    // depth falls through to the profile byte.
    if (auto depth = avcBitDepth(codecPrivate); depth && *depth >= 9) {
        return VideoVerdict::unsupported("10-bit H.264 (Hi10P): Apple TV can't play it");
    }
    if (codecPrivate.size() >= 2 && codecPrivate[0] == 1 &&
        (codecPrivate[1] == 44 || codecPrivate[1] == 122 || codecPrivate[1] == 244)) {
        return VideoVerdict::unsupported("H.264 4:2:2 or 4:4:4: Apple TV can't play it");
    }
    return VideoVerdict::copy();
}

VideoVerdict checkHEVC(const std::vector<uint8_t>& codecPrivate) {
    // A record too short to say its chroma format is no reason to refuse the file.
    if (codecPrivate.size() < 18 || (codecPrivate[16] & 0x03) == 1) return VideoVerdict::copy();
    return VideoVerdict::unsupported("HEVC 4:2:2 or 4:4:4: Apple TV can't play it");
}

}  // namespace

std::optional<int64_t> avcBitDepth(std::span<const uint8_t> avcC) {
    if (avcC.size() < 9 || avcC[0] != 1 || (avcC[5] & 0x1F) == 0) return std::nullopt;
    // The length is big-endian: 00 1A means 26 bytes, so the record needs at least 34.
    size_t length = (size_t{avcC[6]} << 8) | avcC[7];
    // Five bytes keep the profile at `sps[1]` and the data from `sps[4]` on within the set.
    if (length < 5 || avcC.size() < length + 8) return std::nullopt;
    std::span<const uint8_t> sps = avcC.subspan(8, length);
    // Other profiles carry no depth fields, so reading on would misread what follows as a depth.
    if (std::find(highProfiles.begin(), highProfiles.end(), sps[1]) == highProfiles.end()) return 8;
    SPSBits bits(sps.subspan(4));
    bits.ue();  // seq_parameter_set_id
    if (bits.ue() == 3) bits.bit();  // separate_colour_plane_flag
    // The stored value is the depth less 8: bits 011 read as 2, which means 10 bits.
    uint64_t lumaMinus8 = bits.ue();
    return static_cast<int64_t>(lumaMinus8) + 8;
}

VideoVerdict check(const MKVTrack& track) {
    const std::string& codec = track.codecID;
    if (codec == "V_MPEG4/ISO/AVC") return checkAVC(track.codecPrivate);
    if (codec == "V_MPEGH/ISO/HEVC") return checkHEVC(track.codecPrivate);
    if (codec == "V_VP9") return VideoVerdict::unsupported("VP9: Apple TV can't play it" + std::string(neverReencodes));
    if (codec == "V_AV1") return VideoVerdict::unsupported("AV1: Apple TV can't play it" + std::string(neverReencodes));
    if (codec == "V_MPEG2") {
        return VideoVerdict::unsupported("MPEG-2 video: not an Apple TV format" + std::string(neverReencodes));
    }
    if (codec == "V_VP8") return VideoVerdict::unsupported("VP8: Apple TV can't play it" + std::string(neverReencodes));
    if (codec.starts_with("V_MS/VFW")) {
        return VideoVerdict::unsupported("an old video format (Xvid, DivX or VC-1): Apple TV can't play it" +
                                         std::string(neverReencodes));
    }
    // Any ID not matched above is refused, with the ID itself in the sentence.
    return VideoVerdict::unsupported(codec + ": not an Apple TV format" + std::string(neverReencodes));
}

}  // namespace VideoPolicy

}  // namespace corvel
