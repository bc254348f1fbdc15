// Writes EBML and Matroska bytes by hand for tests, so that every layout the Matroska readers must
// handle can be made exactly: elements with chosen, lying or unknown sizes, 4- and 8-byte floats,
// SimpleBlocks and BlockGroups with the three lacings and their exact header bytes, and chapter
// editions with nested and hidden atoms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"

namespace corvel::test::ebml {

// Element IDs with their marker bits, as Matroska writes them.
namespace id {
constexpr uint32_t ebmlHeader = 0x1A45DFA3, docType = 0x4282, segment = 0x18538067, seekHead = 0x114D9B74,
                   voidElement = 0xEC, info = 0x1549A966, timestampScale = 0x2AD7B1, duration = 0x4489,
                   title = 0x7BA9, muxingApp = 0x4D80, tracks = 0x1654AE6B, trackEntry = 0xAE, trackNumber = 0xD7,
                   trackUID = 0x73C5, trackType = 0x83, codecID = 0x86, codecPrivate = 0x63A2, name = 0x536E,
                   language = 0x22B59C, languageBCP47 = 0x22B59D, flagDefault = 0x88, flagForced = 0x55AA,
                   flagEnabled = 0xB9, defaultDuration = 0x23E383, codecDelay = 0x56AA, seekPreRoll = 0x56BB,
                   video = 0xE0, pixelWidth = 0xB0, pixelHeight = 0xBA, colour = 0x55B0, bitsPerChannel = 0x55B2,
                   transferCharacteristics = 0x55BA, masteringMetadata = 0x55D0, audio = 0xE1, channels = 0x9F,
                   samplingFrequency = 0xB5, bitDepth = 0x6264, blockAdditionMapping = 0x41E4,
                   blockAddIDType = 0x41E7, contentEncodings = 0x6D80, contentEncoding = 0x6240,
                   contentEncodingOrder = 0x5031, contentEncodingScope = 0x5032, contentEncodingType = 0x5033,
                   contentCompression = 0x5034, contentCompAlgo = 0x4254, contentCompSettings = 0x4255,
                   contentEncryption = 0x5035, chapters = 0x1043A770, editionEntry = 0x45B9, chapterAtom = 0xB6,
                   chapterTimeStart = 0x91, chapterFlagHidden = 0x98, chapterDisplay = 0x80, chapString = 0x85,
                   chapLanguage = 0x437C, cluster = 0x1F43B675, timestamp = 0xE7, simpleBlock = 0xA3,
                   blockGroup = 0xA0, block = 0xA1, blockDuration = 0x9B, cues = 0x1C53BB6B, tags = 0x1254C367;
}  // namespace id

// The 8-byte size field of an element of unknown size.
extern const Bytes unknownSize;

Bytes cat(std::initializer_list<Bytes> parts);
// The ID's bytes, marker bits kept (0x1A45DFA3 → 1A 45 DF A3).
Bytes idBytes(uint32_t elementID);
// An EBML variable-length integer of `length` bytes (1 to 8) holding `value`.
Bytes vint(uint64_t value, int length);
// `length` bytes big-endian.
Bytes be(uint64_t value, int length);
Bytes text(const std::string& value);
Bytes f32(float value);
Bytes f64(double value);
// The fewest big-endian bytes that hold `value` (one byte for 0).
Bytes uintData(uint64_t value);

// An element with a 1-byte size below 127 bytes of data and an 8-byte size from there on.
Bytes el(uint32_t elementID, const Bytes& data);
// An element whose size field is given as raw bytes, for unknown and lying sizes.
Bytes rawSized(uint32_t elementID, const Bytes& sizeField, const Bytes& data);
// An element of unknown size (8-byte size field) followed by `data`.
Bytes unknown(uint32_t elementID, const Bytes& data);
Bytes uintEl(uint32_t elementID, uint64_t value);
Bytes textEl(uint32_t elementID, const std::string& value);

// An EBML header with DocType "matroska".
Bytes header();
// The EBML header and a Segment of known size around `segmentData`.
Bytes file(const Bytes& segmentData);
void write(const std::filesystem::path& path, const Bytes& bytes);

// Lacing of a block's frames, as bits 1–2 of its flags byte give it.
enum class Lacing : uint8_t { none = 0, xiph = 1, fixed = 2, ebml = 3 };
// The lace header and the frames: for Xiph runs of 255 and a last byte below it, for EBML the first
// size and then signed differences, each in the fewest bytes. Fixed lacing needs equal frames.
Bytes laced(Lacing lacing, const std::vector<Bytes>& frames);
// A block's data: track number (1-byte vint), signed 16-bit timecode, flags, then `payload` as is.
Bytes blockData(uint64_t track, int16_t timecode, uint8_t flags, const Bytes& payload);
// A SimpleBlock of `frames` laced as asked; the flags carry the lacing bits and 0x80 for a key frame.
Bytes simpleBlock(uint64_t track, int16_t timecode, const std::vector<Bytes>& frames, bool keyframe = true,
                  Lacing lacing = Lacing::none);
// A BlockGroup holding one Block, with a BlockDuration before the Block, after it, or none.
enum class DurationPlace { none, before, after };
Bytes blockGroup(uint64_t track, int16_t timecode, const std::vector<Bytes>& frames, uint64_t duration = 0,
                 DurationPlace place = DurationPlace::none, Lacing lacing = Lacing::none);
// A Cluster of known size with a Timestamp and the given children.
Bytes cluster(uint64_t timestamp, const Bytes& children);

// A TrackEntry with number, type and codec ID, then `extra` children.
Bytes trackEntry(uint64_t number, uint64_t type, const std::string& codec, const Bytes& extra = {});

struct Atom {
    uint64_t startNs = 0;
    std::optional<std::string> title;
    std::optional<std::string> language;
    bool hidden = false;
    std::vector<Atom> nested;
};
Bytes chapterAtom(const Atom& atom);
Bytes edition(const std::vector<Atom>& atoms);
// A Chapters element of the given EditionEntry elements.
Bytes chapters(const std::vector<Bytes>& editions);

}  // namespace corvel::test::ebml
