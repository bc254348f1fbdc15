// The variable-length integers of EBML, the binary format Matroska is built on: element IDs and
// element sizes. Shared by the Matroska header reader and the full Matroska reader of conversion.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/bytes.h"

namespace corvel::EBML {

struct ElementID {
    int64_t id = 0;      // with its length-marker bits, as Matroska writes IDs (Segment: 0x18538067)
    int64_t length = 0;  // 1 to 4

    bool operator==(const ElementID&) const = default;
};

struct ElementSize {
    uint64_t value = 0;   // as read, also when unknown
    int64_t length = 0;   // 1 to 8
    bool unknown = false;  // every value bit set: the reserved "unknown size"

    bool operator==(const ElementSize&) const = default;
};

// None when `at` is not inside `bytes`, when the first byte is below 0x10 (an ID longer than four
// bytes) or when the bytes end before the ID does.
std::optional<ElementID> readID(ByteView bytes, int64_t at);

// None when `at` is not inside `bytes`, when the first byte is 0 (a size longer than eight bytes)
// or when the bytes end before the size does.
std::optional<ElementSize> readSize(ByteView bytes, int64_t at);

}  // namespace corvel::EBML
