// The track header box ("tkhd") over the bytes that hold it: where each field lies for the
// header's version, read as every box read is (0 outside the bytes), and the two fields Corvel
// changes in place, whether enabled and the alternate group.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/mp4_box.h"

namespace corvel {

class Tkhd {
public:
    // `box` is the header as found in `bytes`.
    Tkhd(ByteView bytes, const Box& box) : bytes_(bytes), start_(box.start) {}

    bool isVersion1() const { return u8(bytes_, start_) == 1; }
    uint32_t flags() const;  // 24 bits; bit 0: enabled
    bool isEnabled() const { return (flags() & 1) != 0; }
    uint64_t created() const;
    uint64_t modified() const;
    uint32_t id() const;
    uint64_t duration() const;  // in the movie's time scale
    uint16_t alternateGroup() const { return u16(bytes_, alternateGroupAt()); }

    // Positions in the bytes: of the flag byte that holds "enabled", of the duration, of the alternate
    // group, and of what follows the duration (layer, alternate group, volume, matrix, display size).
    int64_t enabledAt() const { return start_ + 3; }
    int64_t durationAt() const { return start_ + (isVersion1() ? 28 : 20); }
    int64_t alternateGroupAt() const { return start_ + (isVersion1() ? 46 : 34); }
    int64_t restAt() const { return start_ + (isVersion1() ? 44 : 32); }

    // Writes into `bytes`, which must hold the fields at the places this view reads.
    void setEnabled(std::span<uint8_t> bytes, bool isEnabled) const;
    void setAlternateGroup(std::span<uint8_t> bytes, uint16_t group) const;

private:
    ByteView bytes_;
    int64_t start_;
};

}  // namespace corvel
