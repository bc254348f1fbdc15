// Writes WAV bytes by hand for tests: chunks in any order and with any sizes, "fmt " payloads of any
// length, and plain 16-bit files of given samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/bytes.h"

namespace corvel::test::wav {

Bytes le16(uint16_t value);
Bytes le32(uint32_t value);
// A chunk: the identifier, `size` (the payload's length unless given), the payload and, for an odd
// payload, a pad byte.
Bytes chunk(const std::string& id, const Bytes& payload);
Bytes chunkSized(const std::string& id, uint32_t size, const Bytes& payload);
// The 16 bytes of a plain "fmt " payload.
Bytes format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits);
// An extensible (0xFFFE) payload of 40 bytes whose sub-format begins with `subTag`.
Bytes extensible(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t subTag);
// "RIFF", a size, "WAVE", then the chunks.
Bytes riff(const std::vector<Bytes>& chunks);
// A plain WAV of 16-bit samples, interleaved.
Bytes pcm16(uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples);
// A plain WAV of `bits`-bit samples (`tag` 1 integer, 3 float) whose data is `data` as is.
Bytes pcm(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data);
void write(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace corvel::test::wav
