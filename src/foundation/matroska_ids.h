// Matroska element IDs as the format writes them, length-marker bits included (the Segment is
// 0x18538067), shared by the header reader, the Matroska file reader and its block walk.
#pragma once

#include <cstdint>

namespace corvel::MatroskaID {

// Gives names to element IDs so that walks can compare them directly with the IDs they read. The
// leading bits of an ID tell its length, so the values have one to four bytes: 0x83 is one byte,
// 0x4489 two, 0x22B59C three and 0x18538067 four. A new ID must be entered whole in the same way,
// or it will match nothing. The constants don't say which element may hold which; each walk has to
// know its own level.
constexpr int64_t segment = 0x18538067;
constexpr int64_t seekHead = 0x114D9B74;
constexpr int64_t seek = 0x4DBB;
constexpr int64_t seekID = 0x53AB;
// Counted from the start of the Segment's data, not from the start of the file.
constexpr int64_t seekPosition = 0x53AC;
constexpr int64_t info = 0x1549A966;
constexpr int64_t timestampScale = 0x2AD7B1;
// A floating-point count of ticks, which means nothing in seconds until multiplied by
// timestampScale.
constexpr int64_t duration = 0x4489;
constexpr int64_t title = 0x7BA9;
constexpr int64_t tracks = 0x1654AE6B;
constexpr int64_t trackEntry = 0xAE;
constexpr int64_t trackNumber = 0xD7;
constexpr int64_t trackUID = 0x73C5;
constexpr int64_t trackType = 0x83;
constexpr int64_t codecID = 0x86;
constexpr int64_t language = 0x22B59C;
// Differs from language only in the last digit, so the two are easily swapped.
constexpr int64_t languageBCP47 = 0x22B59D;
constexpr int64_t name = 0x536E;
constexpr int64_t flagDefault = 0x88;
constexpr int64_t flagForced = 0x55AA;
constexpr int64_t flagEnabled = 0xB9;
constexpr int64_t codecPrivate = 0x63A2;
// In nanoseconds, not in ticks, as are codecDelay and seekPreRoll.
constexpr int64_t defaultDuration = 0x23E383;
constexpr int64_t codecDelay = 0x56AA;
constexpr int64_t seekPreRoll = 0x56BB;
constexpr int64_t video = 0xE0;
constexpr int64_t pixelWidth = 0xB0;
constexpr int64_t pixelHeight = 0xBA;
constexpr int64_t colour = 0x55B0;
constexpr int64_t bitsPerChannel = 0x55B2;
constexpr int64_t transferCharacteristics = 0x55BA;
constexpr int64_t masteringMetadata = 0x55D0;
constexpr int64_t audio = 0xE1;
constexpr int64_t channels = 0x9F;
constexpr int64_t samplingFrequency = 0xB5;
constexpr int64_t bitDepth = 0x6264;
constexpr int64_t blockAdditionMapping = 0x41E4;
constexpr int64_t blockAddIDType = 0x41E7;
constexpr int64_t contentEncodings = 0x6D80;
constexpr int64_t contentEncoding = 0x6240;
constexpr int64_t contentEncodingOrder = 0x5031;
constexpr int64_t contentEncodingScope = 0x5032;
constexpr int64_t contentEncodingType = 0x5033;
constexpr int64_t contentCompression = 0x5034;
constexpr int64_t contentCompAlgo = 0x4254;
constexpr int64_t contentCompSettings = 0x4255;
constexpr int64_t chapters = 0x1043A770;
constexpr int64_t editionEntry = 0x45B9;
constexpr int64_t editionFlagDefault = 0x45DB;
constexpr int64_t editionFlagOrdered = 0x45DD;
constexpr int64_t editionFlagHidden = 0x45BD;
constexpr int64_t chapterAtom = 0xB6;
// In nanoseconds too, so timestampScale must not be applied.
constexpr int64_t chapterTimeStart = 0x91;
constexpr int64_t chapterFlagHidden = 0x98;
constexpr int64_t chapterFlagEnabled = 0x4598;
constexpr int64_t chapterDisplay = 0x80;
constexpr int64_t chapString = 0x85;
constexpr int64_t chapLanguage = 0x437C;
constexpr int64_t cluster = 0x1F43B675;
constexpr int64_t timestamp = 0xE7;
constexpr int64_t simpleBlock = 0xA3;
constexpr int64_t blockGroup = 0xA0;
// Found inside a blockGroup, where a blockDuration can go with it; a simpleBlock stands directly
// in the cluster.
constexpr int64_t block = 0xA1;
constexpr int64_t blockDuration = 0x9B;
constexpr int64_t cues = 0x1C53BB6B;
constexpr int64_t cuePoint = 0xBB;
constexpr int64_t cueTrackPositions = 0xB7;
// Relative to the Segment's data, like seekPosition.
constexpr int64_t cueClusterPosition = 0xF1;
constexpr int64_t attachments = 0x1941A469;
constexpr int64_t tags = 0x1254C367;

}  // namespace corvel::MatroskaID
