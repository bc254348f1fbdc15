// Reading the index box ("moov") of an MP4, M4V or MOV file into memory and walking the boxes in
// it. Nothing here reads media data or keeps state between calls; every function is thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"

namespace corvel {

// Big-endian reads that never fail: a read not wholly inside `bytes` gives 0 (text: empty).
std::string fourCC(ByteView bytes, int64_t at);
uint8_t u8(ByteView bytes, int64_t at);
uint16_t u16(ByteView bytes, int64_t at);
uint32_t u32(ByteView bytes, int64_t at);
// Each 32-bit half reads on its own, so a read running past the end keeps its readable high half.
uint64_t u64(ByteView bytes, int64_t at);

// Four bytes decoded as ISO 8859-1 into UTF-8 (byte 0xA9 becomes "©").
std::string latin1(ByteView fourBytes);
// The four bytes of a box type given as UTF-8 text ("©nam" → A9 6E 61 6D); empty unless the text
// is exactly four ISO 8859-1 characters.
std::string typeBytes(std::string_view type);

// One box found in a byte range. Positions are offsets into the byte list that was walked.
struct Box {
    std::string type;      // ISO 8859-1 decoded; empty when the type bytes lie outside the list
    int64_t boxStart = 0;  // first header byte
    int64_t start = 0;     // first payload byte
    int64_t end = 0;       // one past the last byte, never beyond the walked range

    int64_t size() const { return end - boxStart; }
    int64_t payloadSize() const { return end - start; }
    bool operator==(const Box&) const = default;
};

// What a user is told of a file with no index box to read: most often another format under an MP4
// name, which Corvel must not touch.
inline constexpr const char* notAnMP4 = "this file isn't an MP4 Corvel can read, so it was left untouched";

// One box at the top level of a file, read from its header, for absolute file offsets.
struct TopBox {
    std::string type;  // ISO 8859-1 decoded
    uint64_t offset = 0;
    uint64_t size = 0;  // header included
    int header = 8;     // 16 for a 64-bit size

    bool operator==(const TopBox&) const = default;
};

// Visits the top-level boxes of the open file `fd`, `length` bytes long, in file order until `visit`
// answers false. A box claiming to reach past the end of the file is visited and ends the walk;
// fewer than 8 bytes left, or a size below its own header, end it too. Throws std::system_error
// when a read fails.
void walkTopLevel(int fd, uint64_t length, const std::function<bool(const TopBox&)>& visit);

// The payload of the file's first top-level "moov" box. Throws MFError notAnMP4 or "moov box has
// an odd size", or std::system_error when the file cannot be opened, measured or read.
Bytes loadMoov(const std::filesystem::path& path);

// The most boxes `children` lists side by side. Real files hold a few thousand at most (tracks,
// metadata items, sample entries); a damaged or hostile index box of a gigabyte of 8-byte boxes
// would otherwise become a list of gigabytes before anything looked at it.
inline constexpr size_t maxChildBoxes = 100'000;
// Said of a range holding more boxes than that.
inline constexpr const char* tooManyBoxes =
    "the index box holds more than 100,000 boxes side by side, so Corvel didn't read it";

// The boxes lying directly in [from, to) of `bytes`, in order. A damaged size ends the list.
// Throws MFError `tooManyBoxes` rather than list more than `maxChildBoxes`.
std::vector<Box> children(ByteView bytes, int64_t from, int64_t to);

// Follows `path` downwards from [from, to), taking the first child of each wanted type.
std::optional<Box> find(ByteView bytes, int64_t from, int64_t to, std::initializer_list<std::string_view> path);
std::optional<Box> find(ByteView bytes, int64_t from, int64_t to, std::span<const std::string_view> path);
// The same from a box's payload.
std::optional<Box> find(ByteView bytes, const Box& in, std::initializer_list<std::string_view> path);

}  // namespace corvel
