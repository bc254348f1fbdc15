/*
 * Decodes EBML's variable-length integers from bytes in memory, and whole element headers from an
 * open file. The first byte's leading zeros give an integer's length, which is checked against the
 * bytes at hand before the rest is read. readHeader reads enough for the longest header, decodes
 * the ID and then the size that follows it, and cuts the data's end to the parent's.
 */
#include "foundation/ebml.h"

#include <algorithm>
#include <bit>

#include "foundation/fd.h"

namespace corvel::EBML {

namespace {

// The count of leading zero bits of the first byte, plus one, is the length of the integer.
int64_t markedLength(uint8_t first) { return std::countl_zero(first) + 1; }

bool fits(ByteView bytes, int64_t at, int64_t length) {
    // The offset is checked first so that the subtraction can't wrap below zero.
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
    // The marker bits stay in the ID: 0x18 has three leading zeros, so four bytes are joined
    // whole.
    for (int64_t i = 0; i < length; ++i) id = (id << 8) | bytes[at + i];
    return ElementID{id, length};
}

std::optional<ElementSize> readSize(ByteView bytes, int64_t at) {
    if (at < 0 || static_cast<uint64_t>(at) >= bytes.size()) return std::nullopt;
    const uint8_t first = bytes[at];
    if (first == 0) return std::nullopt;
    const int64_t length = markedLength(first);
    if (!fits(bytes, at, length)) return std::nullopt;
    // Clears the marker: the bytes 0x40 0x02 have length 2 and mask 0x3F, giving the value 2. At
    // length 8 the mask is 0, so the first byte adds nothing and the other seven decide whether
    // the size is unknown.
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

uint64_t unsignedOf(ByteView data) {
    uint64_t value = 0;
    for (uint8_t byte : data) value = (value << 8) | byte;
    return value;
}

std::optional<double> floatOf(ByteView data) {
    const uint64_t raw = unsignedOf(data);
    if (data.size() == 8) return std::bit_cast<double>(raw);
    if (data.size() == 4) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(raw)));
    return std::nullopt;
}

std::optional<Header> readHeader(int fd, uint64_t at, uint64_t parentEnd) {
    // An ID is at most four bytes and a size at most eight.
    uint8_t bytes[12];
    if (at >= parentEnd) return std::nullopt;
    // Never reads past the parent, so a header cut off by its end fails to decode like one cut off
    // by the file's end.
    const size_t got = readAt(fd, bytes, static_cast<size_t>(std::min<uint64_t>(sizeof bytes, parentEnd - at)), at);
    const ByteView view(bytes, got);
    const auto id = readID(view, 0);
    if (!id) return std::nullopt;
    const auto size = readSize(view, id->length);
    if (!size) return std::nullopt;
    Header header;
    header.id = id->id;
    header.offset = at;
    header.dataStart = at + static_cast<uint64_t>(id->length + size->length);
    if (header.dataStart > parentEnd) return std::nullopt;
    header.unknownSize = size->unknown;
    header.size = size->value;
    // The size is compared with the room left, rather than added first, so the sum can't overflow.
    // With data starting at 100, a parent ending at 150 and a size of 80, dataEnd is 150 while
    // size stays 80.
    header.dataEnd =
        size->unknown || size->value > parentEnd - header.dataStart ? parentEnd : header.dataStart + size->value;
    return header;
}

}  // namespace corvel::EBML
