/*
 * Converts WAV files of 6 or 8 channels to six-channel FLAC, and FLAC to AC3, and checks what
 * comes out. Most tests build a WAV byte by byte in their own temporary directory, run the
 * conversion and then decode or probe the result. FLAC is lossless, so samples are compared
 * exactly, down to the rounding of the fold from eight channels to six. The last test puts a
 * script in place of ffmpeg through a process-wide setting, which it has to undo before other
 * tests run.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "convert/audio_convert.h"
#include "foundation/run_control.h"
#include "foundation/tool_location.h"
#include "support/test_support.h"
#include "support/wav_builder.h"

namespace corvel {
namespace {

using namespace test::wav;
namespace fs = std::filesystem;

using test::errorOf;

using test::decodedSamples;

// A linear congruential generator with a fixed start, so each run gets the same samples. The
// unsigned state wraps by design, and the upper 16 bits are taken because the low bits repeat
// after short periods. Neighbouring samples differ enough that swapped channels would show.
std::vector<int16_t> patternSamples(size_t count) {
    std::vector<int16_t> samples(count);
    uint32_t state = 12345;
    for (auto& s : samples) {
        state = state * 1103515245 + 12345;
        s = static_cast<int16_t>(state >> 16);
    }
    return samples;
}

TEST(SurroundFLAC, SixChannelsComeBackExactlyAndAPartialFrameIsLeftOut) {
    test::TempDir dir;
    const auto samples = patternSamples(6 * 5000);
    Bytes file = pcm16(6, 48000, samples);
    // Five stray bytes after the last whole frame, counted in the "data" size.
    file.insert(file.end(), {1, 2, 3, 4, 5});
    // 30000 samples take 60000 bytes, so the size is 60005. With 12 bytes to a frame, that is 5000
    // frames and 5 bytes over.
    const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 2 + 5);
    // The size field of the "data" chunk is at byte 40 of the 44-byte header. It has to cover the
    // stray bytes, or a reader would stop before them and the test would prove nothing.
    std::copy_n(le32(dataSize).begin(), 4, file.begin() + 40);
    write(dir / "in.wav", file);
    RunControl control;
    AudioConvert::surround51FLAC(dir / "in.wav", dir / "out.flac", control);
    EXPECT_EQ(decodedSamples(dir / "out.flac"), samples);
    const auto stream = test::probeStreams(dir / "out.flac")[0];
    EXPECT_EQ(stream["codec_name"], "flac");
    EXPECT_EQ(stream["channels"], 6);
    EXPECT_EQ(stream["sample_rate"], "48000");
}

TEST(SurroundFLAC, FoldsSevenOneSurroundsAtMinusThreeDecibels) {
    test::TempDir dir;
    // The inputs are listed in the pairs that are added, 4 with 6 and 5 with 7; they are put back
    // in channel order when the frame is written.
    struct Row {
        int16_t in4, in6, in5, in7;
        int16_t out4, out5;
    };
    // Each pair is summed, scaled by about 0.7071, cut towards zero and then limited to 16 bits.
    // 100 + 100 gives 141.4 and so 141; scaling each one first would give 70 + 70 = 140. 60000
    // gives 42426, which is held at 32767.
    const Row rows[] = {
        {30000, 30000, -30000, -30000, 32767, -32768},
        {1, 0, 0, -1, 0, 0},
        {100, 100, -100, 0, 141, -70},
        {-1000, 500, 32767, 32767, -353, 32767},
    };
    std::vector<int16_t> in, expected;
    for (const auto& r : rows) {
        in.insert(in.end(), {11, -12, 13, -14, r.in4, r.in5, r.in6, r.in7});
        expected.insert(expected.end(), {11, -12, 13, -14, r.out4, r.out5});
    }
    write(dir / "in.wav", pcm16(8, 44100, in));
    RunControl control;
    AudioConvert::surround51FLAC(dir / "in.wav", dir / "out.flac", control);
    EXPECT_EQ(decodedSamples(dir / "out.flac"), expected);
}

TEST(SurroundFLAC, RefusesOtherFormatsBeforeMakingAFile) {
    test::TempDir dir;
    const std::pair<std::string, Bytes> cases[] = {
        {"24-bit", pcm(1, 6, 48000, 24, Bytes(18 * 4, 0))},
        {"stereo", pcm16(2, 48000, {1, 2, 3, 4})},
        {"7 channels", pcm16(7, 48000, std::vector<int16_t>(14, 0))},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        write(dir / "in.wav", bytes);
        RunControl control;
        EXPECT_EQ(errorOf([&] { AudioConvert::surround51FLAC(dir / "in.wav", dir / "out.flac", control); }),
                  "surround conversion needs 6 or 8 channels of 16-bit sound");
        // The format has to be judged before the output is opened, so that a refusal leaves no
        // empty file behind.
        EXPECT_FALSE(fs::exists(dir / "out.flac"));
    }
}

TEST(SurroundFLAC, NoWholeFrameGivesAFLACWithoutSamples) {
    test::TempDir dir;
    // Eleven bytes are one short of a frame of six 16-bit samples.
    write(dir / "in.wav", pcm(1, 6, 48000, 16, Bytes(11, 7)));
    RunControl control;
    AudioConvert::surround51FLAC(dir / "in.wav", dir / "out.flac", control);
    EXPECT_TRUE(decodedSamples(dir / "out.flac").empty());
    EXPECT_EQ(test::probeStreams(dir / "out.flac")[0]["channels"], 6);
}

TEST(SurroundFLAC, CancelledAtTheFirstBlock) {
    test::TempDir dir;
    // Ten frames make a very short file, so the cancel has to be seen at the first block.
    write(dir / "in.wav", pcm16(6, 48000, patternSamples(60)));
    RunControl control;
    control.cancel();
    EXPECT_THROW(AudioConvert::surround51FLAC(dir / "in.wav", dir / "out.flac", control), CancelError);
}

TEST(AC3, FFmpegMakesSixChannelsAt640k) {
    test::TempDir dir;
    RunControl control;
    AudioConvert::surround51FLAC(test::fixture("surround.wav"), dir / "in.flac", control);
    AudioConvert::ac3(dir / "in.flac", dir / "out.ac3", control);
    const auto stream = test::probeStreams(dir / "out.ac3")[0];
    EXPECT_EQ(stream["codec_name"], "ac3");
    EXPECT_EQ(stream["channels"], 6);
    // ffprobe's JSON gives rates as strings but the channel count as a number, hence the quotes.
    EXPECT_EQ(stream["bit_rate"], "640000");
}

TEST(AC3, AnOutputOfAThousandBytesOrLessFails) {
    test::TempDir tools;
    ToolLocation::setHelpersDirForTests(tools.path());
    RunControl control;
    for (const auto& [bytes, expected] : {std::pair{1000, "the AC3 5.1 track could not be made"}, std::pair{1001, "no error"}}) {
        // The script takes its last argument as the output path, strips a leading "file:" and
        // writes that many zero bytes. It ignores its input, so in.flac need not exist.
        test::writeScript(tools / "ffmpeg", "out=\"${@: -1}\"; head -c " + std::to_string(bytes) + " /dev/zero > \"${out#file:}\"\n");
        EXPECT_EQ(errorOf([&] { AudioConvert::ac3(tools / "in.flac", tools / "out.ac3", control); }), expected);
        EXPECT_EQ(fs::file_size(tools / "out.ac3"), static_cast<uintmax_t>(bytes));
    }
    // The setting outlives the test, so the real tools have to be put back here. The checks above
    // are EXPECT, which lets a failed one go on to this line.
    ToolLocation::setHelpersDirForTests(std::nullopt);
}

}  // namespace
}  // namespace corvel
