#include "foundation/chunk_prints.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace corvel {

namespace {

constexpr uint64_t prime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t prime3 = 0x165667B19E3779F9ull;

uint64_t rotl(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

uint64_t mix(uint64_t lane, uint64_t word) { return rotl(lane + word * prime2, 31) * prime1; }

uint64_t wordAt(const uint8_t* bytes) {
    uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

}  // namespace

uint64_t ChunkPrints::of(std::span<const uint8_t> bytes) {
    // Four lanes of eight bytes each, which the processor works on side by side; the bytes past the
    // last whole 32 go through the first lane, padded with zeros up to a whole chunk as the file reads.
    std::array<uint64_t, 4> lanes = {prime1 + prime2, prime2, 0, prime3};
    const size_t whole = bytes.size() - bytes.size() % 32;
    for (size_t at = 0; at < whole; at += 32)
        for (size_t lane = 0; lane < 4; ++lane) lanes[lane] = mix(lanes[lane], wordAt(bytes.data() + at + 8 * lane));
    std::array<uint8_t, 32> tail{};
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end(), tail.begin());
    if (whole < bytes.size())
        for (size_t lane = 0; lane < 4; ++lane) lanes[lane] = mix(lanes[lane], wordAt(tail.data() + 8 * lane));
    // Zeros up to the chunk's end count as 32-byte steps of zeros, so that a chunk ending the file
    // prints as the same chunk grown with zeros.
    const size_t steps = (chunk - std::min(chunk, whole + (whole < bytes.size() ? 32 : 0))) / 32;
    for (size_t step = 0; step < steps; ++step)
        for (auto& lane : lanes) lane = mix(lane, 0);
    uint64_t print = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18);
    print ^= print >> 33;
    print *= prime2;
    print ^= print >> 29;
    return print == unknown ? 1 : print;
}

uint64_t ChunkPrints::ofZeros() {
    static const uint64_t zeros = of({});
    return zeros;
}

void ChunkPrints::set(uint64_t offset, std::span<const uint8_t> bytes, bool endsFile) {
    const uint64_t first = offset / chunk;
    const uint64_t count = (bytes.size() + chunk - 1) / chunk;
    if (prints_.size() < first + count) prints_.resize(first + count, unknown);
    for (uint64_t i = 0; i < count; ++i) {
        const size_t from = i * chunk;
        const size_t size = std::min(chunk, bytes.size() - from);
        prints_[first + i] = size == chunk || endsFile ? of(bytes.subspan(from, size)) : unknown;
    }
}

void ChunkPrints::forget(uint64_t from, uint64_t to) {
    if (to <= from) return;
    const uint64_t last = std::min<uint64_t>((to - 1) / chunk + 1, prints_.size());
    for (uint64_t i = from / chunk; i < last; ++i) prints_[i] = unknown;
}

void ChunkPrints::resize(uint64_t oldLength, uint64_t length) {
    if (length >= oldLength) {
        // Zeros past the former end: the chunk it fell in was taken with them already.
        const uint64_t chunks = (length + chunk - 1) / chunk;
        const uint64_t known = (oldLength + chunk - 1) / chunk;
        if (prints_.size() >= known && prints_.size() < chunks) prints_.resize(chunks, ofZeros());
        return;
    }
    prints_.resize(std::min<uint64_t>(prints_.size(), (length + chunk - 1) / chunk));
    if (length % chunk != 0) forget(length, length + 1);
}

}  // namespace corvel
