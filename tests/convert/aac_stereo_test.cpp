/*
 * Checks AudioConvert::aacStereo by giving it WAV files and comparing the result it returns, the
 * progress it reports and the M4A it writes. Apart from the ffmpeg noise used to measure bit
 * rates, the inputs are built sample by sample, so the peak after the downmix is known and the
 * expected gain can be worked out by hand. Tests of successful encodes go through encode(); those
 * that expect a refusal or a cancel call aacStereo with their own RunControl. The last test
 * compares the downmix table itself. ffmpeg and ffprobe must be installed.
 */
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "convert/audio_convert.h"
#include "foundation/run_control.h"
#include "support/test_support.h"
#include "support/wav_builder.h"

namespace corvel {
namespace {

using namespace test::wav;
namespace fs = std::filesystem;

using test::errorOf;

// `seconds` of noise made by ffmpeg as a 16-bit WAV, which makes the encoder spend its whole rate.
fs::path noiseWAV(const test::TempDir& dir, int channels, double seconds) {
    // The channel count is part of the name, so the stereo and mono files of one test do not
    // overwrite each other.
    const auto out = dir / ("noise" + std::to_string(channels) + ".wav");
    const auto run = test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "anoisesrc=sample_rate=48000:amplitude=0.3:duration=" + std::to_string(seconds),
                                       "-ac", std::to_string(channels), "-c:a", "pcm_s16le", out.string()});
    // A failed run is recorded with ffmpeg's own message, and the path is still returned, so the
    // caller's checks fail after it.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return out;
}

Bytes floats(const std::vector<float>& values) {
    Bytes out;
    for (float v : values) {
        // bit_cast keeps the float's IEEE bits and le32 stores them low byte first, as WAV does:
        // 1.0f is 0x3F800000 and becomes 00 00 80 3F.
        const auto b = le32(std::bit_cast<uint32_t>(v));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// `frames` frames of float sound whose every frame is `frame`.
Bytes floatWAV(const std::vector<float>& frame, int frames, uint32_t rate = 48000) {
    std::vector<float> all;
    for (int i = 0; i < frames; ++i) all.insert(all.end(), frame.begin(), frame.end());
    // Format tag 3 means IEEE float in a WAV header. The channel count is the length of `frame`,
    // so six values give a six-channel file.
    return pcm(3, static_cast<uint16_t>(frame.size()), rate, 32, floats(all));
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct Run {
    AudioConvert::AACResult result;
    std::vector<double> progress;
};

// Uses a control that is never cancelled and keeps the progress values in the order they were
// reported, so tests can check both ends and the sorting.
Run encode(const fs::path& wav, const fs::path& out) {
    Run run;
    RunControl control;
    run.result = AudioConvert::aacStereo(wav, out, control, [&](double f) { run.progress.push_back(f); });
    return run;
}

TEST(AACStereo, StereoAndMonoAtTheirRates) {
    test::TempDir dir;
    struct Case {
        int channels;
        int64_t lowRate, highRate;
    };
    // Both cases write the same out.m4a, so the mono run also has to replace the stereo file.
    for (const Case c : {Case{2, 170'000, 215'000}, Case{1, 110'000, 145'000}}) {
        SCOPED_TRACE(c.channels);
        const auto run = encode(noiseWAV(dir, c.channels, 2.0), dir / "out.m4a");
        EXPECT_EQ(run.result.inChannels, c.channels);
        EXPECT_EQ(run.result.peakGain, 1.0f);
        // No peak pass: progress starts in the encoding pass and ends at 1.
        ASSERT_FALSE(run.progress.empty());
        EXPECT_GT(run.progress.front(), 0.3);
        EXPECT_EQ(run.progress.back(), 1.0);
        const auto stream = test::probeStreams(dir / "out.m4a")[0];
        EXPECT_EQ(stream["codec_name"], "aac");
        EXPECT_EQ(stream["channels"], c.channels);
        EXPECT_EQ(stream["sample_rate"], "48000");
        // ffprobe gives bit rate, duration and sample rate as JSON strings but channels as a
        // number, hence the conversions here and the quoted "48000".
        const int64_t rate = std::stoll(stream["bit_rate"].get<std::string>());
        EXPECT_GT(rate, c.lowRate);
        EXPECT_LT(rate, c.highRate);
        EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), 2.0, 0.05);
    }
}

TEST(AACStereo, ADownmixThatWouldClipIsLoweredAsAWhole) {
    test::TempDir dir;
    struct Case {
        std::string what;
        std::vector<float> frame;
        float gain;
    };
    const float half = 0.5f, full = 1.0f;
    // The gain is 0.98 divided by the loudest mixed sample when that is above 0.98, and 1
    // otherwise. In the centre and surround case the right side gets 0.5 + 0.5 × 0.7071 + 0.5 ×
    // 0.7071 = 1.2071, so the gain is about 0.812. A peak of exactly 0.98 is left alone.
    const Case cases[] = {
        {"5.1 peaking at 1.4", {1.4f, 0, 0, 0, 0, 0}, 0.98f / 1.4f},
        {"5.1 peaking at 0.98", {0, 0.98f, 0, 0, 0, 0}, 1.0f},
        {"5.1 centre and surround", {0, 0.5f, 0.5f, 0, 0, 0.5f}, 0.98f / (0.5f + 0.5f * 0.7071f + 0.5f * 0.7071f)},
        {"7.1 rear at half", {0, 0, 0, 0, full, 0, full, 0}, 0.98f / (half + half)},
        {"3 channels", {0.5f, 0, full, 0}, 0.98f / (0.5f + 0.7071f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(dir / "in.wav", floatWAV(c.frame, 80'000));
        const auto run = encode(dir / "in.wav", dir / "out.m4a");
        EXPECT_EQ(run.result.inChannels, static_cast<int64_t>(c.frame.size()));
        EXPECT_FLOAT_EQ(run.result.peakGain, c.gain);
        EXPECT_EQ(test::probeStreams(dir / "out.m4a")[0]["channels"], 2);
        // The peak pass runs to 0.3, the encoding from there to 1.
        ASSERT_GE(run.progress.size(), 6u);
        EXPECT_LT(run.progress.front(), 0.3);
        EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
        // The search compares doubles exactly, so one report has to be 0.3 itself and not a value
        // close to it.
        EXPECT_NE(std::find(run.progress.begin(), run.progress.end(), 0.3), run.progress.end());
        EXPECT_EQ(run.progress.back(), 1.0);
    }
    EXPECT_FLOAT_EQ(0.98f / 1.4f, 0.7f);
}

TEST(AACStereo, ReadsEverySampleKind) {
    test::TempDir dir;
    // Three channels: left = in0 + 0.7071 × in2, with in0 = one half and in2 the largest sample.
    struct Case {
        uint16_t bits;
        Bytes frame;
    };
    // One half is 0x4000 out of 0x8000 in 16 bits; the other rows hold the same three samples at
    // their own width, the 24-bit one written low byte first.
    const Case cases[] = {
        {16, join({le16(0x4000), le16(0), le16(0x7FFF)})},
        {24, Bytes{0x00, 0x00, 0x40, 0, 0, 0, 0xFF, 0xFF, 0x7F}},
        {32, join({le32(0x40000000), le32(0), le32(0x7FFFFFFF)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        Bytes data;
        for (int i = 0; i < 2048; ++i) data.insert(data.end(), c.frame.begin(), c.frame.end());
        write(dir / "in.wav", pcm(1, 3, 48000, c.bits, data));
        const auto run = encode(dir / "in.wav", dir / "out.m4a");
        // The largest 16-bit sample is 32767/32768, a little under 1, so the gain is slightly
        // above the ideal 0.8119. The tolerance covers that at each width.
        EXPECT_NEAR(run.result.peakGain, 0.98f / (0.5f + 0.7071f), 1e-4);
    }
}

// Whether a library whose file name holds `name` is mapped into this process.
bool loaded(const std::string& name) {
    // Linux lists the files mapped into the process here, so a substring match finds the library
    // whatever version suffix follows the name.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// Read before main() runs, when the program's linked libraries are all loaded and no test has run.
const bool codecLoadedAtStart = loaded("libavcodec.so");
const bool formatLoadedAtStart = loaded("libavformat.so");

// Another test in the same process may have encoded something already, so looking for absent
// libraries here would depend on test order. The two constants, read before main(), avoid that.
TEST(AACStereo, TheEncoderLibrariesAreLoadedOnlyForTheFirstSound) {
    EXPECT_FALSE(codecLoadedAtStart) << "loaded at start-up";
    EXPECT_FALSE(formatLoadedAtStart);
    test::TempDir dir;
    write(dir / "in.wav", floatWAV({0.25f, -0.25f}, 4096));
    const auto run = encode(dir / "in.wav", dir / "out.m4a");
    EXPECT_EQ(run.result.inChannels, 2);
    EXPECT_EQ(test::probeStreams(dir / "out.m4a")[0]["codec_name"], "aac");
    EXPECT_TRUE(loaded("libavcodec.so"));
    EXPECT_TRUE(loaded("libavformat.so"));
}

TEST(AACStereo, RefusalsWriteNothing) {
    test::TempDir dir;
    // The rate limit is tried with two channels and with six, because only the six-channel file
    // needs a peak pass; both have to be refused with the same words.
    const std::pair<Bytes, std::string> cases[] = {
        {pcm(1, 2, 48000, 8, Bytes(64, 0x80)), "unsupported decoded format (8-bit, 2 channels)"},
        {pcm(1, 0, 48000, 16, Bytes(64, 0)), "unsupported decoded format (16-bit, 0 channels)"},
        {pcm16(2, 96000, std::vector<int16_t>(64, 0)), "sample rate above 48 kHz reached the encoder"},
        {floatWAV({0.1f, 0, 0, 0, 0, 0}, 100, 96000), "sample rate above 48 kHz reached the encoder"},
        {Bytes{'R', 'I', 'F', 'F'}, AudioConvert::unreadableWAV},
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(expected);
        write(dir / "in.wav", bytes);
        RunControl control;
        EXPECT_EQ(errorOf([&] { AudioConvert::aacStereo(dir / "in.wav", dir / "out.m4a", control); }), expected);
        EXPECT_FALSE(fs::exists(dir / "out.m4a"));
    }
    // A rate the encoder does not take is the library's own word.
    write(dir / "in.wav", pcm16(2, 44101, std::vector<int16_t>(64, 0)));
    RunControl control;
    const std::string error = errorOf([&] { AudioConvert::aacStereo(dir / "in.wav", dir / "out.m4a", control); });
    EXPECT_TRUE(error.starts_with("cannot start the AAC encoder: ")) << error;
    EXPECT_NE(error.find("44101"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "out.m4a"));
}

TEST(AACStereo, NoWholeFrameGivesAnEmptyFile) {
    test::TempDir dir;
    // One frame is 6 channels × 2 bytes = 12 bytes, so 11 bytes of data hold no whole frame.
    write(dir / "in.wav", pcm(1, 6, 48000, 16, Bytes(11, 1)));
    const auto run = encode(dir / "in.wav", dir / "out.m4a");
    EXPECT_EQ(run.result.inChannels, 6);
    EXPECT_EQ(run.result.peakGain, 1.0f);
    EXPECT_TRUE(run.progress.empty());
    // ffmpeg's MP4 writer leaves a track without samples out.
    EXPECT_TRUE(test::probeStreams(dir / "out.m4a").empty());
    EXPECT_EQ(test::runCommand({"ffprobe", "-v", "error", (dir / "out.m4a").string()}).exitCode, 0);
}

TEST(AACStereo, CancelledInEitherPass) {
    test::TempDir dir;
    // Two channels go straight to encoding, while six start with the peak pass, so each frame
    // meets the cancel in a different pass. Cancelling before the call keeps timing out of it.
    for (const auto& frame : {std::vector<float>{0.1f, 0.1f}, std::vector<float>{0.1f, 0, 0, 0, 0, 0}}) {
        write(dir / "in.wav", floatWAV(frame, 1000));
        RunControl control;
        control.cancel();
        EXPECT_THROW(AudioConvert::aacStereo(dir / "in.wav", dir / "out.m4a", control), CancelError);
    }
}

TEST(MixMatrix, RowsOfTheDownmixTable) {
    const float g = 0.7071f;
    using Rows = std::vector<std::vector<float>>;
    // Each inner row is one output channel, left then right, with a factor for each input channel;
    // mono has a single row and stays mono. From six channels up the fourth input counts for
    // nothing on either side, and with ten channels the last two are left out as well.
    const std::pair<int, Rows> cases[] = {
        {1, {{1}}},
        {2, {{1, 0}, {0, 1}}},
        {3, {{1, 0, g}, {0, 1, g}}},
        {4, {{1, 0, g, 0}, {0, 1, 0, g}}},
        {5, {{1, 0, g, g, 0}, {0, 1, g, 0, g}}},
        {6, {{1, 0, g, 0, g, 0}, {0, 1, g, 0, 0, g}}},
        {7, {{1, 0, g, 0, 0.5f, g, 0}, {0, 1, g, 0, 0.5f, 0, g}}},
        {8, {{1, 0, g, 0, 0.5f, 0, 0.5f, 0}, {0, 1, g, 0, 0, 0.5f, 0, 0.5f}}},
        {10, {{1, 0, g, 0, 0.5f, 0, 0.5f, 0, 0, 0}, {0, 1, g, 0, 0, 0.5f, 0, 0.5f, 0, 0}}},
    };
    for (const auto& [channels, rows] : cases) EXPECT_EQ(AudioConvert::mixMatrix(channels), rows) << channels;
}

}  // namespace
}  // namespace corvel
