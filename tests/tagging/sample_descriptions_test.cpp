/*
 * Checks how compareSampleDescriptions reports the differences between two "stsd" payloads, the
 * first taken as the original and the second as the rebuilt file. String helpers build codec
 * boxes, wrap them in a visual or audio sample entry, and pack the entries into a payload. The
 * comparison tests match the full list of returned messages, so wording, order and number all
 * count, and an empty list means the difference is accepted. The last test skips the comparison
 * and decodes an AudioSpecificConfig directly from an ESDS.
 */
#include "tagging/sample_descriptions.h"

#include <gtest/gtest.h>

#include "support/mp4_builder.h"

namespace corvel {
namespace {

using namespace test::mp4;
using Problems = std::vector<std::string>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An "stsd" payload holding the given entries.
Bytes stsd(const std::vector<std::string>& entries) {
    // The version and flags word comes first, then the entry count, taken from the vector so that
    // it agrees with what follows.
    std::string p = be32(0) + be32(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) p += e;
    return bytes(p);
}

// The fixed fields before the child boxes take 78 bytes: 6 + 2 + 16 + 2 + 2 + 50, with 160 by 90
// as the picture size.
std::string visual(std::string_view type, const std::string& boxes) {
    return box(type, std::string(6, '\0') + be16(1) + std::string(16, '\0') + be16(160) + be16(90) +
                         std::string(50, '\0') + boxes);
}

// The fixed part is 28 bytes; version 1 adds 16 and version 2 adds 36 before the child boxes. The
// rate is stored as 16.16 fixed point, so it must stay below 65536 or the shift loses its high
// bits.
std::string audio(uint16_t version, const std::string& boxes, uint32_t rate = 48000) {
    const size_t extra = version == 1 ? 16 : version == 2 ? 36 : 0;
    return box("mp4a", std::string(6, '\0') + be16(1) + be16(version) + std::string(6, '\0') + be16(2) + be16(16) +
                           be32(0) + be32(rate << 16) + std::string(extra, '\0') + boxes);
}

std::string esds(uint32_t avg, bool longSizes = false) {
    // The long form puts three 0x80 continuation bytes before the same value. Both forms keep n in
    // one final byte, so n must be below 128.
    auto size = [&](size_t n) {
        return longSizes ? std::string("\x80\x80\x80", 3) + char(n) : std::string(1, char(n));
    };
    const std::string dsi = "\x05" + size(2) + "\x11\x90";
    // The 13 bytes are object type, stream type, a 3-byte buffer size and two 4-byte bitrates.
    // Descriptors are built from the inside out because each size must include its children as
    // already encoded: with short sizes config is 19 bytes, with long sizes 25.
    const std::string config = "\x04" + size(13 + dsi.size()) + "\x40\x15" + std::string(3, '\0') + be32(128000) +
                               be32(avg) + dsi;
    const std::string sl = "\x06" + size(1) + "\x02";
    const std::string es = "\x03" + size(3 + config.size() + sl.size()) + be16(1) + '\0' + config + sl;
    return fullBox("esds", 0, 0, es);
}

// H.264 parameter sets: profile 100 at 8 bits 4:2:0, the same at 10 bits, and main profile.
const std::string kSps8("\x67\x64\x00\x1f\xae", 5);
// Its first four bytes equal those of kSps8, so avcC() writes the same profile and level for both
// and only the SPS contents tell them apart. The explicit length is needed because the literal
// contains a zero byte.
const std::string kSps10("\x67\x64\x00\x1f\xa6\xc0", 6);
const std::string kSpsMain("\x67\x4d\x00\x1f\xe8", 5);
const std::string kPps = "\x68\xee\x3c\x80";

// Profile and level are copied from bytes 1 and 3 of the SPS, which therefore needs at least four
// bytes. The extension goes after the PPS, at the very end of the record.
std::string avcC(const std::string& sps, const std::string& extension = "") {
    return box("avcC", std::string("\x01", 1) + sps[1] + '\0' + sps[3] + "\xff\xe1" + be16(static_cast<uint16_t>(sps.size())) +
                           sps + "\x01" + be16(static_cast<uint16_t>(kPps.size())) + kPps + extension);
}

TEST(SampleDescriptions, EntriesAndBoxes) {
    // 12 payload bytes plus the 8-byte box header give the 20 bytes (0x14) in the "extra box"
    // message, whose hex dump includes the header.
    const std::string btrt = box("btrt", std::string(12, '\x07'));
    const std::string pasp = box("pasp", be32(1) + be32(1));
    const std::string colr1 = box("colr", "nclx" + std::string(7, '\x01'));
    const std::string colr2 = box("colr", "nclx" + std::string(7, '\x02'));
    struct Case {
        const char* what;
        Bytes a;
        Bytes b;
        Problems problems;
    };
    // Column a is the original and b the rebuilt file, so swapping them would turn "missing" into
    // "extra". The long-size esds row differs in bytes but decodes to the same values, and so
    // expects no problem.
    const std::vector<Case> cases = {
        {"equal", stsd({audio(0, esds(1))}), stsd({audio(0, esds(1))}), {}},
        {"count", stsd({audio(0, "")}), stsd({audio(0, ""), audio(0, "")}), {"sample description count differs (1 vs 2)"}},
        {"type", stsd({audio(0, "")}), stsd({box("ac-3", "x")}), {"sample entry type differs (mp4a vs ac-3)"}},
        {"whole entry", stsd({box("ac-3", "x")}), stsd({box("ac-3", "y")}), {"ac-3 sample entry differs"}},
        {"header fields", stsd({audio(1, "")}), stsd({audio(0, "")}), {"mp4a sample entry header fields differ"}},
        {"extra box", stsd({visual("avc1", avcC(kSps8))}), stsd({visual("avc1", avcC(kSps8) + btrt)}),
         {"avc1: extra box 'btrt' in rebuilt file (20 bytes: 0000001462747274070707070707070707070707)"}},
        {"missing box", stsd({visual("avc1", avcC(kSps8) + pasp)}), stsd({visual("avc1", avcC(kSps8))}),
         {"avc1: box 'pasp' missing in rebuilt file"}},
        {"boxes pair in order", stsd({visual("avc1", colr1 + colr2)}), stsd({visual("avc1", colr1 + colr2 + "")}), {}},
        {"other box differs", stsd({visual("avc1", colr1)}), stsd({visual("avc1", colr2)}), {"avc1: box 'colr' differs"}},
        {"esds with long sizes", stsd({audio(0, esds(96000))}), stsd({audio(0, esds(96000, true))}), {}},
        {"esds bitrate", stsd({audio(0, esds(128000))}), stsd({audio(0, esds(96000))}),
         {"esds differs: original {esID=1 objectType=0x40 streamType=0x15 buffer=0 max=128000 avg=128000 AAC "
          "profile(AOT)=2 rate=48000 channels=2 DSI=1190 SL=02} vs rebuilt {esID=1 objectType=0x40 streamType=0x15 "
          "buffer=0 max=128000 avg=96000 AAC profile(AOT)=2 rate=48000 channels=2 DSI=1190 SL=02}"}},
        {"esds undecodable", stsd({audio(0, fullBox("esds", 0, 0, "\x04\x01"))}), stsd({audio(0, esds(1))}),
         {"esds could not be decoded"}},
    };
    for (const auto& c : cases) EXPECT_EQ(compareSampleDescriptions(c.a, c.b), c.problems) << c.what;
}

TEST(SampleDescriptions, AvcExtensionMustAgreeWithTheStream) {
    // 0xfd holds chroma 1 under six set bits, and each 0xf8 holds depth minus 8, here 0, under
    // five set bits. The cases append the fourth byte, a zero, separately because a zero inside
    // the literal would end the string.
    const std::string ext = "\xfd\xf8\xf8";
    struct Case {
        const char* what;
        std::string a;
        std::string b;
        Problems problems;
    };
    // An added extension is accepted only in the first row, where it is four bytes, well formed
    // and in agreement with a profile 100 SPS. Later rows break one condition at a time; in the
    // row whose source already has an extension, the depth bytes change from 0xf8 to 0xf9.
    const std::vector<Case> cases = {
        {"agrees", avcC(kSps8), avcC(kSps8, ext + '\0'), {}},
        {"disagrees", avcC(kSps10), avcC(kSps10, ext + '\0'),
         {"avcC: extension (chroma 1, depth 8/8) disagrees with the SPS (chroma 1, depth 10/10)"}},
        {"main profile", avcC(kSpsMain), avcC(kSpsMain, ext + '\0'),
         {"avcC: extension added to profile 77, which does not carry one"}},
        {"five bytes", avcC(kSps8), avcC(kSps8, ext + '\0' + '\0'),
         {"avcC: rebuilt file has 5 extra bytes, expected the 4-byte chroma/bit-depth extension"}},
        {"malformed", avcC(kSps8), avcC(kSps8, "\x01\x02\x03\x04"), {"avcC: extension bytes are malformed (01020304)"}},
        {"parameter sets", avcC(kSps8), avcC(kSps10), {"avcC differs in its header, SPS or PPS (not just the extension)"}},
        {"source had an extension", avcC(kSps8, ext + '\0'), avcC(kSps8, "\xfd\xf9\xf9" + std::string(1, '\0')),
         {"avcC differs: the original already has extension bytes that changed"}},
        {"undecodable", box("avcC", "\x01\x64"), avcC(kSps8), {"avcC could not be decoded"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareSampleDescriptions(stsd({visual("avc1", c.a)}), stsd({visual("avc1", c.b)})), c.problems) << c.what;
    }
}

TEST(SampleDescriptions, HevcReservedBitsMaySetToOnes) {
    std::string record(23, '\0');
    auto withByte15 = [&](char v) {
        // Working on a copy keeps the other 22 bytes equal, so any reported problem comes from
        // byte 15 alone.
        std::string r = record;
        r[15] = v;
        return stsd({visual("hvc1", box("hvcC", r))});
    };
    // 0xfc sets the six high bits and leaves the low two at zero. 0x40 below sets just one of the
    // six, and 0x01 changes the low two, which carry real data, hence the different messages.
    EXPECT_EQ(compareSampleDescriptions(withByte15('\x00'), withByte15('\xfc')), Problems{});
    EXPECT_EQ(compareSampleDescriptions(withByte15('\x00'), withByte15('\x40')),
              Problems{"hvcC: reserved bits at byte 15 are neither the original's nor all ones"});
    EXPECT_EQ(compareSampleDescriptions(withByte15('\x00'), withByte15('\x01')),
              Problems{"hvcC differs in its profile, level, flags or parameter sets (not just the reserved bits)"});
    EXPECT_EQ(compareSampleDescriptions(stsd({visual("hvc1", box("hvcC", record))}),
                                        stsd({visual("hvc1", box("hvcC", record + "x"))})),
              Problems{"hvcC differs in length or is too short to compare"});
}

TEST(SampleDescriptions, AudioSpecificConfig) {
    ESDS e;
    // The bits split as 5 + 4 + 4: 00010 is object type 2, 0100 is frequency index 4 for 44100 Hz,
    // and 0010 is two channels.
    e.decoderSpecific = {0x12, 0x10};
    const auto c = e.audioConfig();
    // Must be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->aot, 2);
    EXPECT_EQ(c->rate, 44100);
    EXPECT_EQ(c->channels, 2);
    e.decoderSpecific = {0x17, 0x90};  // frequency index 15
    // Index 15 means an explicit 24-bit rate follows, which two bytes cannot hold; the config is
    // still returned, with rate 0.
    EXPECT_EQ(e.audioConfig()->rate, 0);
    e.decoderSpecific = {0x12};
    // One byte gives 8 of the 13 bits needed, so no config is returned.
    EXPECT_FALSE(e.audioConfig());
}

}  // namespace
}  // namespace corvel
