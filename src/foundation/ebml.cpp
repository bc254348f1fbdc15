#include "foundation/ebml.h"

#include <bit>

namespace corvel::EBML {

namespace {

// The count of leading zero bits of the first byte, plus one, is the length of the integer.
int64_t markedLength(uint8_t first) { return std::countl_zero(first) + 1; }

bool fits(ByteView bytes, int64_t at, int64_t length) {
    return at >= 0 && static_cast<uint64_t>(at) < bytes.size() &&
           static_cast<uint64_t>(length) <= bytes.size() - static_cast<uint64_t>(at);
}

}  // namespace

std::optional<ElementID> readID(ByteView bytes, int64_t at) {
    if (at < 0 || static_cast<uint64_t>(at) >= bytes.size()) return std::nullopt;
    const uint8_t first = bytes[at];
    if (first < 0x10) return std::nullopt;
    const int64_t length = markedLength(first);
    if (!fits(bytes, at, length)) return std::nullopt;
    int64_t id = 0;
    for (int64_t i = 0; i < length; ++i) id = (id << 8) | bytes[at + i];
    return ElementID{id, length};
}

std::optional<ElementSize> readSize(ByteView bytes, int64_t at) {
    if (at < 0 || static_cast<uint64_t>(at) >= bytes.size()) return std::nullopt;
    const uint8_t first = bytes[at];
    if (first == 0) return std::nullopt;
    const int64_t length = markedLength(first);
    if (!fits(bytes, at, length)) return std::nullopt;
    const uint8_t valueBits = static_cast<uint8_t>(0xFF >> length);
    uint64_t value = first & valueBits;
    bool allOnes = (first & valueBits) == valueBits;
    for (int64_t i = 1; i < length; ++i) {
        const uint8_t byte = bytes[at + i];
        value = (value << 8) | byte;
        allOnes = allOnes && byte == 0xFF;
    }
    return ElementSize{value, length, allOnes};
}

}  // namespace corvel::EBML
