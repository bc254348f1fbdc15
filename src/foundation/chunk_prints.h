// Fingerprints of a file's bytes, one for every 64 KiB from its start, so that a writer can tell
// whether a file still holds what it last left there after one more read of those bytes alone. A
// chunk that runs past the file's end is taken with zeros after it, as a file grown by setting its
// length reads. Not a digest: it tells apart bytes that changed by accident or by another program's
// edit, not bytes made to look alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvel {

class ChunkPrints {
public:
    static constexpr size_t chunk = 64 * 1024;

    // The fingerprint of one chunk's bytes (fewer than a chunk at the file's end); never `unknown`.
    static uint64_t of(std::span<const uint8_t> bytes);
    // The fingerprint of a chunk of zeros.
    static uint64_t ofZeros();

    // Chunk `index`'s fingerprint; `unknown` where none was set or it was forgotten.
    uint64_t at(uint64_t index) const { return index < prints_.size() ? prints_[index] : unknown; }
    // Sets the fingerprints of the chunks `bytes` covers from `offset`, which is a chunk's start. A
    // last chunk `bytes` covers only in part is forgotten unless `endsFile`: the file ends with it.
    void set(uint64_t offset, std::span<const uint8_t> bytes, bool endsFile);
    // Forgets the fingerprints of the chunks that bytes from `from` to `to` fall in.
    void forget(uint64_t from, uint64_t to);
    // The file now ends at `length`: chunks past it go, and the chunk it ends in is forgotten unless
    // the file only grew, which leaves zeros where the chunk was taken with them.
    void resize(uint64_t oldLength, uint64_t length);
    bool empty() const { return prints_.empty(); }

    static constexpr uint64_t unknown = 0;

private:
    std::vector<uint64_t> prints_;
};

}  // namespace corvel
