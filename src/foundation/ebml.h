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

// An unsigned integer element's data, big-endian; of data longer than eight bytes the last eight
// count, and empty data reads as 0.
uint64_t unsignedOf(ByteView data);
// A float element's data: eight bytes as a double, four as a float widened; none for any other length.
std::optional<double> floatOf(ByteView data);

// One element's header as read from an open file, its data cut to the end of its parent, so that
// walks nested in one another never look past the element that holds them.
struct Header {
    int64_t id = 0;
    uint64_t offset = 0;  // of the ID
    uint64_t dataStart = 0;
    uint64_t dataEnd = 0;  // the parent's end for an element of unknown size or one that would pass it
    bool unknownSize = false;
    uint64_t size = 0;  // as written, also when it passes the parent; meaningless when unknown

    bool operator==(const Header&) const = default;
};

// The header at `at` of the file open on `fd`, inside a parent that ends at `parentEnd`; none when
// it can't be read, its ID or size is invalid or the header itself runs past the parent.
std::optional<Header> readHeader(int fd, uint64_t at, uint64_t parentEnd);

}  // namespace corvel::EBML
