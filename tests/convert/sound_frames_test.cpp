#include "convert/sound_frames.h"

#include <gtest/gtest.h>

#include <cmath>

#include "convert/mkv_file.h"
#include "support/test_support.h"

namespace corvel {
namespace {

int64_t ns(int64_t samples, double rate) { return std::llround(static_cast<double>(samples) * 1e9 / rate); }

// FLAC frames of a second of 44.1 kHz sound in frames of 32768 samples, as ffmpeg muxes them: a whole
// frame, then one of the 11332 samples left. Their headers say so; a header that was changed does not.
TEST(SoundFramesTest, AFlacFrameLastsTheBlockItsHeaderNames) {
    const test::TempDir dir;
    const auto made = test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "flac",
                                        "-frame_size", "32768", (dir / "s.mkv").string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto mkv = MKVFile::open(dir / "s.mkv");
    ASSERT_TRUE(mkv);
    const MKVTrack& track = mkv->tracks().at(0);
    ASSERT_EQ(track.codecID, "A_FLAC");
    std::vector<std::vector<uint8_t>> frames;
    mkv->forEachBlock({}, {}, [&](const MKVBlock& block) {
        for (auto& frame : mkv->data(block)) frames.push_back(std::move(frame));
        return true;
    });
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(SoundFrames::lengthNs(track, frames[0]), ns(32768, 44100));
    EXPECT_EQ(SoundFrames::lengthNs(track, frames[1]), ns(11332, 44100));
    // The first 16 bytes hold any header.
    EXPECT_EQ(SoundFrames::lengthNs(track, ByteView(frames[1]).first(16)), ns(11332, 44100));

    std::vector<uint8_t> changed = frames[1];
    changed[2] ^= 0x10;  // another block size code: the header's checksum no longer fits
    EXPECT_EQ(SoundFrames::lengthNs(track, changed), std::nullopt);
    EXPECT_EQ(SoundFrames::lengthNs(track, ByteView(frames[1]).first(4)), std::nullopt);
    changed = frames[1];
    changed[0] = 0;  // no sync code
    EXPECT_EQ(SoundFrames::lengthNs(track, changed), std::nullopt);
}

TEST(SoundFramesTest, PcmLastsItsBytesAndOtherCodecsAreNotRead) {
    MKVTrack pcm;
    pcm.codecID = "A_PCM/INT/LIT";
    pcm.channels = 2;
    pcm.sampleRate = 48000;
    pcm.bitDepth = 24;
    const std::vector<uint8_t> frame(600);  // 100 samples of 2 channels, 3 bytes each
    EXPECT_EQ(SoundFrames::lengthNs(pcm, frame), ns(100, 48000));
    MKVTrack noDepth = pcm;
    noDepth.bitDepth.reset();
    EXPECT_EQ(SoundFrames::lengthNs(noDepth, frame), std::nullopt);
    MKVTrack noRate = pcm;
    noRate.sampleRate = 0;
    EXPECT_EQ(SoundFrames::lengthNs(noRate, frame), std::nullopt);
    MKVTrack aac = pcm;
    aac.codecID = "A_AAC";
    EXPECT_EQ(SoundFrames::lengthNs(aac, frame), std::nullopt);
}

}  // namespace
}  // namespace corvel
