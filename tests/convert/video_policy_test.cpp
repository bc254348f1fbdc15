/*
 * Checks which video tracks are copied and which are refused with a reason, and the parsing that
 * decides it. Tracks are made by hand, with small decoder records built around a few parameter set
 * bytes, so that each rule and each kind of damage can be tried by itself. The bit reader under
 * the depth check is tested directly, as are the names shown for sound codecs. At the end real
 * encoders write the same kinds of record, which shows that the hand-made ones have the right
 * layout.
 */
#include "convert/video_policy.h"

#include <gtest/gtest.h>

#include "convert/mkv_file.h"
#include "convert/plan_builder.h"
#include "foundation/bytes.h"
#include "support/test_support.h"

namespace corvel {
namespace {

MKVTrack videoTrack(const std::string& codec, Bytes codecPrivate = {}) {
    MKVTrack track;
    track.type = 1;
    track.codecID = codec;
    track.codecPrivate = std::move(codecPrivate);
    return track;
}

// An avcC record around one parameter set and one picture parameter set.
Bytes avcC(const Bytes& sps) {
    // Byte 1 repeats the profile from the parameter set, so `sps` needs at least two bytes. The
    // low five bits of byte 5 count the sets, here one; its length follows in two bytes, high byte
    // first, and the set itself starts at byte 8.
    Bytes record = {0x01, sps[1], 0x00, 0x28, 0xFF, 0xE1, static_cast<uint8_t>(sps.size() >> 8),
                    static_cast<uint8_t>(sps.size())};
    record.insert(record.end(), sps.begin(), sps.end());
    record.insert(record.end(), {0x01, 0x00, 0x01, 0x68});
    return record;
}

// The first 18 bytes of an HEVC configuration record with the given byte 16 (chroma format).
Bytes hevcRecord(uint8_t chromaByte, size_t size = 18) {
    Bytes record(size, 0);
    // The low two bits hold the chroma format: 0xFD is 1 (4:2:0), 0xFE is 2 (4:2:2) and 0xFF is 3
    // (4:4:4). The size checks allow a record that stops short of the full 18 bytes.
    if (size > 16) record[16] = chromaByte;
    if (size > 17) record[17] = 0xFA;  // luma depth 10 does not enter the verdict
    return record;
}

// The Main profile has no chroma or depth fields in its parameter set, so its depth is 8 without
// further reading.
const Bytes mainSPS = {0x67, 0x4D, 0x00, 0x28, 0x9A};
const Bytes high10SPS = {0x67, 0x6E, 0x00, 0x28, 0xA6, 0x00};
// High (100): seq_parameter_set_id 0, chroma 1, bit_depth_luma_minus8 0 / 2.
const Bytes high8SPS = {0x67, 0x64, 0x00, 0x28, 0xAC};   // 1 010 1 1 ...
const Bytes highBit2SPS = {0x67, 0x64, 0x00, 0x28, 0xA6};  // 1 010 011 0
// Profile 122 with 8-bit luma: chroma 2 (011), depth 0 (1).
const Bytes high422SPS = {0x67, 0x7A, 0x00, 0x28, 0xB8};

// These texts are compared word for word, both with the hand-made records and with those of real
// encoders.
const std::string hi10P = "10-bit H.264 (Hi10P): Apple TV can't play it";
const std::string avc422 = "H.264 4:2:2 or 4:4:4: Apple TV can't play it";
const std::string hevc422 = "HEVC 4:2:2 or 4:4:4: Apple TV can't play it";

struct VerdictCase {
    std::string what;
    MKVTrack track;
    std::optional<std::string> reason;  // none: copied
};

TEST(VideoPolicyTest, VerdictsFollowTheCodecTable) {
    // A record that cannot be read does not bar a track: the empty and damaged ones and the
    // 17-byte HEVC record, whose byte 16 says 4:2:2, are all copied. Profile 244 is refused even
    // so, because the profile byte alone settles it. Depth is not taken from the profile alone
    // either: profile 100 with a luma depth of 10 is refused like High 10.
    const std::vector<VerdictCase> cases = {
        {"Main profile, depth not read", videoTrack("V_MPEG4/ISO/AVC", avcC(mainSPS)), std::nullopt},
        {"High 8-bit", videoTrack("V_MPEG4/ISO/AVC", avcC(high8SPS)), std::nullopt},
        {"High with depth 10", videoTrack("V_MPEG4/ISO/AVC", avcC(highBit2SPS)), hi10P},
        {"High 10", videoTrack("V_MPEG4/ISO/AVC", avcC(high10SPS)), hi10P},
        {"profile 122 at 8 bits", videoTrack("V_MPEG4/ISO/AVC", avcC(high422SPS)), avc422},
        {"profile 244 unreadable set", videoTrack("V_MPEG4/ISO/AVC", {0x01, 0xF4}), avc422},
        {"empty CodecPrivate", videoTrack("V_MPEG4/ISO/AVC"), std::nullopt},
        {"damaged avcC", videoTrack("V_MPEG4/ISO/AVC", {0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0xFF, 0xFF, 0x67}),
         std::nullopt},
        {"HEVC 4:2:0 10-bit", videoTrack("V_MPEGH/ISO/HEVC", hevcRecord(0xFD)), std::nullopt},
        {"HEVC 4:2:2", videoTrack("V_MPEGH/ISO/HEVC", hevcRecord(0xFE)), hevc422},
        {"HEVC 4:4:4", videoTrack("V_MPEGH/ISO/HEVC", hevcRecord(0xFF)), hevc422},
        {"HEVC 17 bytes", videoTrack("V_MPEGH/ISO/HEVC", hevcRecord(0xFE, 17)), std::nullopt},
        {"VP9", videoTrack("V_VP9"), "VP9: Apple TV can't play it, and Corvel never re-encodes video"},
        {"AV1", videoTrack("V_AV1"), "AV1: Apple TV can't play it, and Corvel never re-encodes video"},
        {"MPEG-2", videoTrack("V_MPEG2"), "MPEG-2 video: not an Apple TV format, and Corvel never re-encodes video"},
        {"VP8", videoTrack("V_VP8"), "VP8: Apple TV can't play it, and Corvel never re-encodes video"},
        {"VFW", videoTrack("V_MS/VFW/FOURCC"),
         "an old video format (Xvid, DivX or VC-1): Apple TV can't play it, and Corvel never re-encodes video"},
        {"Theora", videoTrack("V_THEORA"), "V_THEORA: not an Apple TV format, and Corvel never re-encodes video"},
        {"case matters", videoTrack("v_vp9"), "v_vp9: not an Apple TV format, and Corvel never re-encodes video"},
    };
    for (const VerdictCase& c : cases) {
        EXPECT_EQ(VideoPolicy::check(c.track).unsupportedReason, c.reason) << c.what;
    }
}

TEST(VideoPolicyTest, BitDepthOfTheFirstParameterSet) {
    EXPECT_EQ(VideoPolicy::avcBitDepth(avcC(mainSPS)), 8);
    EXPECT_EQ(VideoPolicy::avcBitDepth(avcC(high8SPS)), 8);
    EXPECT_EQ(VideoPolicy::avcBitDepth(avcC(high10SPS)), 10);
    EXPECT_EQ(VideoPolicy::avcBitDepth(avcC(highBit2SPS)), 10);
    // Chroma format 3 carries one more flag before the depth: 1, 00100 (3), 0, 011 (2).
    EXPECT_EQ(VideoPolicy::avcBitDepth(avcC({0x67, 0xF4, 0x00, 0x28, 0x90, 0xC0})), 10);

    Bytes noSets = avcC(mainSPS);
    // The low five bits are now zero, so the record claims no parameter sets although the bytes of
    // one still follow.
    noSets[5] = 0xE0;
    Bytes version2 = avcC(mainSPS);
    version2[0] = 2;
    // The set ends right after its level byte. Profile 100 must have a depth field, so the answer
    // is "unknown" and not the 8 that Main gets.
    Bytes shortSet = avcC({0x67, 0x64, 0x00, 0x28});
    Bytes cut = avcC(high10SPS);
    // Drops the last byte of the set while its length still says 6. The depth bits, in the byte
    // before, are still there, so the length check is what has to refuse it.
    cut.resize(8 + high10SPS.size() - 1);
    for (const Bytes& bad : {Bytes{}, Bytes{0x01, 0x64}, noSets, version2, shortSet, cut}) {
        EXPECT_EQ(VideoPolicy::avcBitDepth(bad), std::nullopt);
    }
}

TEST(VideoPolicyTest, ParameterSetBitsDropEmulationPrevention) {
    // 00 00 03 01 reads as 00 00 01: 23 zero bits, then a one.
    SPSBits bits(Bytes{0x00, 0x00, 0x03, 0x01});
    // ASSERT stops at the first wrong bit, since all later bits would be shifted as well.
    for (int i = 0; i < 23; ++i) ASSERT_EQ(bits.bit(), 0) << i;
    EXPECT_EQ(bits.bit(), 1);
    EXPECT_EQ(bits.bit(), 0);  // past the end

    // The byte after a dropped 0x03 is taken even when it is 0x03; a final 0x03 ends the data.
    SPSBits kept(Bytes{0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x03});
    // Skips the two zero bytes. The dropped 0x03 takes up no bits, so the next eight are the
    // second 0x03.
    for (int i = 0; i < 16; ++i) kept.bit();
    uint64_t byte = 0;
    for (int i = 0; i < 8; ++i) byte = (byte << 1) | kept.bit();
    EXPECT_EQ(byte, 0x03u);

    // Exp-Golomb: 1 → 0, 010 → 1, 00111 → 6.
    SPSBits golomb(Bytes{0b10100011, 0b10000000});
    EXPECT_EQ(golomb.ue(), 0u);
    EXPECT_EQ(golomb.ue(), 1u);
    EXPECT_EQ(golomb.ue(), 6u);

    // The count stops at 32 zeros, and the 32 bits after them make a value wider than 32 bits.
    SPSBits wide(Bytes{0, 0, 0, 0, 0x80, 0, 0, 0});
    // With the count stopped at 32, the next one bit is not taken as the end mark but read as the
    // top bit of the 32 that follow, hence 0x80000000.
    EXPECT_EQ(wide.ue(), (uint64_t{1} << 32) - 1 + 0x80000000u);

    // The end of the data ends the count; the missing bits read as zeros.
    SPSBits ended(Bytes{0x00});
    // Eight zeros are counted before the data ends, and eight missing bits add nothing, which
    // gives 255.
    EXPECT_EQ(ended.ue(), (uint64_t{1} << 8) - 1);
}

TEST(VideoPolicyTest, SoundCodecNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A_AAC/MPEG4/LC", "AAC"}, {"A_EAC3", "E-AC3"}, {"A_AC3", "AC3"},         {"A_TRUEHD", "TrueHD"},
        {"A_DTS/MA", "DTS"},       {"A_FLAC", "FLAC"},  {"A_OPUS", "Opus"},       {"A_VORBIS", "Vorbis"},
        {"A_PCM/INT/LIT", "PCM"},  {"A_MPEG/L3", "MP3"}, {"A_ALAC", "A_ALAC"},
    };
    // What follows the name in an ID, such as "/MA" or "/INT/LIT", does not change the result. An
    // ID without a name of its own, here A_ALAC, is handed back as it stands.
    for (const auto& [codec, name] : cases) EXPECT_EQ(PlanBuilder::codecName(codec), name) << codec;
}

// Decoder configurations as real encoders write them.
struct EncodedCase {
    std::string encoder;
    std::string pixelFormat;
    std::string codecID;
    std::optional<std::string> reason;
};

TEST(VideoPolicyTest, RecordsWrittenByEncoders) {
    test::TempDir dir;
    const std::vector<EncodedCase> cases = {
        {"libx264", "yuv420p", "V_MPEG4/ISO/AVC", std::nullopt},
        {"libx264", "yuv420p10le", "V_MPEG4/ISO/AVC", hi10P},
        {"libx264", "yuv422p", "V_MPEG4/ISO/AVC", avc422},
        {"libx265", "yuv420p", "V_MPEGH/ISO/HEVC", std::nullopt},
        {"libx265", "yuv422p", "V_MPEGH/ISO/HEVC", hevc422},
    };
    for (const EncodedCase& c : cases) {
        // Encoder and pixel format together make the name unique, so no case overwrites another's
        // file.
        std::filesystem::path file = dir / (c.encoder + "_" + c.pixelFormat + ".mkv");
        // 0.4 seconds at 5 frames a second are two small frames, enough to make the encoder write
        // its record.
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=0.4",
                                         "-pix_fmt", c.pixelFormat, "-c:v", c.encoder};
        // x265 prints its own log, which ffmpeg's "-v error" does not silence.
        if (c.encoder == "libx265") argv.insert(argv.end(), {"-x265-params", "log-level=error"});
        argv.push_back(file.string());
        auto result = test::runCommand(argv);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        auto mkv = MKVFile::open(file);
        ASSERT_TRUE(mkv);
        const MKVTrack& track = mkv->tracks().at(0);
        EXPECT_EQ(track.codecID, c.codecID);
        EXPECT_EQ(VideoPolicy::check(track).unsupportedReason, c.reason) << c.encoder << " " << c.pixelFormat;
        if (c.codecID == "V_MPEGH/ISO/HEVC") {
            // An ASSERT, because the next line reads byte 16 without a bounds check.
            ASSERT_GE(track.codecPrivate.size(), 18u);
            // The same values that hevcRecord is given above for 4:2:0 and 4:2:2.
            EXPECT_EQ(track.codecPrivate[16], c.pixelFormat == "yuv420p" ? 0xFD : 0xFE);
        }
        if (c.pixelFormat == "yuv420p10le") {
            EXPECT_EQ(VideoPolicy::avcBitDepth(track.codecPrivate), 10);
        }
        if (c.pixelFormat == "yuv422p" && c.encoder == "libx264") {
            // x264 marks 8-bit 4:2:2 with profile 122, the pairing that high422SPS imitates.
            EXPECT_EQ(track.codecPrivate.at(1), 122);
        }
    }
}

}  // namespace
}  // namespace corvel
