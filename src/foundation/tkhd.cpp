/*
 * Finds each field by the version byte at the start of the view: version 1 stores times and
 * duration in 64 bits, version 0 in 32, so every later field shifts. The setters take their
 * positions from the view's own bytes but write into the caller's.
 */
#include "foundation/tkhd.h"

namespace corvel {

uint32_t Tkhd::flags() const {
    return (uint32_t{u8(bytes_, start_ + 1)} << 16) | (uint32_t{u8(bytes_, start_ + 2)} << 8) | u8(bytes_, start_ + 3);
}

uint64_t Tkhd::created() const { return isVersion1() ? u64(bytes_, start_ + 4) : u32(bytes_, start_ + 4); }

uint64_t Tkhd::modified() const { return isVersion1() ? u64(bytes_, start_ + 12) : u32(bytes_, start_ + 8); }

uint32_t Tkhd::id() const { return u32(bytes_, start_ + (isVersion1() ? 20 : 12)); }

uint64_t Tkhd::duration() const { return isVersion1() ? u64(bytes_, durationAt()) : u32(bytes_, durationAt()); }

void Tkhd::setEnabled(std::span<uint8_t> bytes, bool isEnabled) const {
    uint8_t& low = bytes[static_cast<size_t>(enabledAt())];
    // Only bit 0 changes, so 0x07 becomes 0x06 when disabled.
    low = static_cast<uint8_t>((low & ~1u) | (isEnabled ? 1u : 0u));
}

void Tkhd::setAlternateGroup(std::span<uint8_t> bytes, uint16_t group) const {
    const auto at = static_cast<size_t>(alternateGroupAt());
    bytes[at] = static_cast<uint8_t>(group >> 8);
    bytes[at + 1] = static_cast<uint8_t>(group);
}

}  // namespace corvel
