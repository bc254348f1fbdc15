#include "foundation/chunk_prints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace corvel {
namespace {

std::vector<uint8_t> bytesOf(size_t size, int seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 13 + static_cast<size_t>(seed)) % 251);
    return bytes;
}

// A chunk that ends a file prints as the same chunk grown with zeros, as a film grown by setting its
// length reads; one changed byte anywhere, or bytes moved, print otherwise.
TEST(ChunkPrints, AChunkEndingTheFilePrintsAsItsBytesFollowedByZeros) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{100}, ChunkPrints::chunk - 1}) {
        SCOPED_TRACE(size);
        auto bytes = bytesOf(size, 1);
        auto grown = bytes;
        grown.resize(ChunkPrints::chunk, 0);
        EXPECT_EQ(ChunkPrints::of(bytes), ChunkPrints::of(grown));
        if (size == 0) continue;
        for (const size_t at : {size_t{0}, size / 2, size - 1}) {
            auto changed = bytes;
            changed[at] ^= 0x40;
            EXPECT_NE(ChunkPrints::of(changed), ChunkPrints::of(bytes)) << "byte " << at;
        }
    }
    const auto whole = bytesOf(ChunkPrints::chunk, 2);
    auto moved = whole;
    std::rotate(moved.begin(), moved.begin() + 8, moved.end());
    EXPECT_NE(ChunkPrints::of(whole), ChunkPrints::of(moved));
    EXPECT_EQ(ChunkPrints::ofZeros(), ChunkPrints::of(std::vector<uint8_t>(ChunkPrints::chunk, 0)));
}

// What is known of a file follows its bytes and its length: a chunk set in part is not known, a
// file grown by its length reads as zeros past its former end, and one cut loses the chunk it ends in.
TEST(ChunkPrints, KnownChunksFollowWritesAndLengths) {
    constexpr size_t chunk = ChunkPrints::chunk;
    const auto film = bytesOf(2 * chunk + 100, 3);
    ChunkPrints prints;
    prints.set(0, film, true);
    EXPECT_EQ(prints.at(0), ChunkPrints::of({film.data(), chunk}));
    EXPECT_EQ(prints.at(2), ChunkPrints::of({film.data() + 2 * chunk, 100}));

    ChunkPrints partial;
    partial.set(0, film, false);
    EXPECT_EQ(partial.at(2), ChunkPrints::unknown);

    prints.resize(film.size(), 4 * chunk);
    EXPECT_EQ(prints.at(2), ChunkPrints::of({film.data() + 2 * chunk, 100}));
    EXPECT_EQ(prints.at(3), ChunkPrints::ofZeros());

    prints.resize(4 * chunk, chunk + 10);
    EXPECT_EQ(prints.at(0), ChunkPrints::of({film.data(), chunk}));
    EXPECT_EQ(prints.at(1), ChunkPrints::unknown);
    EXPECT_EQ(prints.at(2), ChunkPrints::unknown);

    prints.forget(10, 20);
    EXPECT_EQ(prints.at(0), ChunkPrints::unknown);
}

}  // namespace
}  // namespace corvel
