/*
 * Builds WAV files from the inside out: a format payload and the sample data are wrapped as
 * chunks, and the chunks are joined behind a RIFF header. Sizes and tags are written as given,
 * without checks, so a test can also make files that contradict themselves.
 */
#include "support/wav_builder.h"

#include <fstream>

namespace corvel::test::wav {

Bytes le16(uint16_t value) { return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}; }

Bytes le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

namespace {
void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
}  // namespace

// `size` is written as is, however long the payload, and never counts the pad byte: 3 bytes with
// size 3 make 8 + 3 + 1 = 12. `id` should have four characters.
Bytes chunkSized(const std::string& id, uint32_t size, const Bytes& payload) {
    Bytes out(id.begin(), id.end());
    append(out, le32(size));
    append(out, payload);
    if (payload.size() % 2 == 1) out.push_back(0);
    return out;
}

Bytes chunk(const std::string& id, const Bytes& payload) {
    return chunkSized(id, static_cast<uint32_t>(payload.size()), payload);
}

Bytes format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 frames a second 176400 bytes.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    Bytes out = le16(tag);
    append(out, le16(channels));
    append(out, le32(rate));
    append(out, le32(rate * align));
    append(out, le16(align));
    append(out, le16(bits));
    return out;
}

Bytes extensible(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t subTag) {
    Bytes out = format(0xFFFE, channels, rate, bits);
    // The extension is 2 + 4 + 16 bytes; with the 16 before it and this size field, 40.
    append(out, le16(22));    // extension size
    append(out, le16(bits));  // valid bits
    append(out, le32(0));     // channel mask
    append(out, le16(subTag));
    append(out, {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    return out;
}

Bytes riff(const std::vector<Bytes>& chunks) {
    Bytes body{'W', 'A', 'V', 'E'};
    for (const auto& c : chunks) append(body, c);
    Bytes out{'R', 'I', 'F', 'F'};
    // Counts "WAVE" and the chunks, not the 8 bytes before them.
    append(out, le32(static_cast<uint32_t>(body.size())));
    append(out, body);
    return out;
}

Bytes pcm(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data) {
    return riff({chunk("fmt ", format(tag, channels, rate, bits)), chunk("data", data)});
}

Bytes pcm16(uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples) {
    Bytes data;
    // The cast keeps the bit pattern: -2 is written as FE FF.
    for (int16_t s : samples) append(data, le16(static_cast<uint16_t>(s)));
    return pcm(1, channels, rate, 16, data);
}

void write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace corvel::test::wav
