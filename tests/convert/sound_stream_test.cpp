// The sound of a conversion made as it decodes, held against the steps through files it stands for:
// ffmpeg's WAV, the two-pass stereo mix of that WAV and the AC3 made from its 5.1 FLAC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/audio_convert.h"
#include "foundation/run_control.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

// A one-track Matroska file of `seconds` of noise made by ffmpeg with `filter` and `codec`.
fs::path soundFile(const test::TempDir& dir, const std::string& name, const std::string& filter,
                   const std::string& codec, double seconds = 3.0) {
    const auto out = dir / (name + ".mkv");
    const auto run = test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "anoisesrc=sample_rate=48000:amplitude=0.9:duration=" + std::to_string(seconds),
                                       "-af", filter, "-c:a", codec, "file:" + out.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return out;
}

double seconds(const fs::path& file) {
    const auto streams = test::probeStreams(file);
    if (streams.empty() || !streams[0].contains("duration")) return -1;
    return std::stod(streams[0]["duration"].get<std::string>());
}

TEST(SoundStream, MakesWhatTheStepsThroughFilesMade) {
    test::TempDir dir;
    struct Case {
        std::string what;
        std::string layout;  // the pan filter's channels, each a share of one noise
        std::string codec;
        bool surround;
        bool stereo;
        bool lowered;
    };
    const std::string loud51 = "5.1(side)|c0=c0|c1=c0|c2=c0|c3=0.1*c0|c4=c0|c5=c0";
    const Case cases[] = {
        {"loud 5.1 AC3, both made", loud51, "ac3", true, true, true},
        {"loud 7.1 FLAC folded for the AC3", "7.1|c0=c0|c1=c0|c2=c0|c3=0.1*c0|c4=c0|c5=c0|c6=c0|c7=c0", "flac", true,
         true, true},
        {"quiet 5.1, the mix alone", "5.1(side)|c0=0.2*c0|c1=0.2*c0|c2=0.2*c0|c3=0*c0|c4=0.2*c0|c5=0.2*c0", "flac",
         false, true, false},
        {"stereo, no measuring", "stereo|c0=c0|c1=0.5*c0", "aac", false, true, false},
        {"mono", "mono|c0=0.5*c0", "flac", false, true, false},
        {"5.1 AC3 alone", loud51, "ac3", true, false, false},
    };
    // Every case's file from one run of ffmpeg.
    std::vector<std::string> make{"ffmpeg", "-nostdin", "-v",
                                  "error",  "-y",       "-f",
                                  "lavfi",  "-i",       "anoisesrc=sample_rate=48000:amplitude=0.9:duration=1.5"};
    for (size_t k = 0; k < std::size(cases); ++k)
        make.insert(make.end(), {"-map", "0:a", "-af", "pan=" + cases[k].layout, "-c:a", cases[k].codec,
                                 "file:" + (dir / (std::to_string(k) + ".mkv")).string()});
    const auto made = test::runCommand(make);
    ASSERT_EQ(made.exitCode, 0) << made.output;

    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const fs::path single = dir / (std::to_string(k) + ".mkv");
        RunControl control;
        // The steps through files, as a conversion took them before.
        AudioConvert::decodeToWAV(single, 48000, dir / "old.wav", control);
        const auto wav = AudioConvert::readWAVHeader(dir / "old.wav");
        float oldGain = 1.0f;
        if (c.stereo) oldGain = AudioConvert::aacStereo(dir / "old.wav", dir / "old.m4a", control).peakGain;
        if (c.surround) {
            AudioConvert::surround51FLAC(dir / "old.wav", dir / "old.flac", control);
            AudioConvert::ac3(dir / "old.flac", dir / "old.ac3", control);
        }

        std::vector<double> progress;
        const fs::path ac3 = c.surround ? dir / "new.ac3" : fs::path();
        const fs::path m4a = c.stereo ? dir / "new.m4a" : fs::path();
        const auto sound =
            AudioConvert::makeSound(single, 48000, ac3, m4a, control, [&](double f) { progress.push_back(f); });
        EXPECT_EQ(sound.inChannels, wav.channels);
        // The streamed mix is measured on the same samples, so its level is the two-pass figure.
        EXPECT_NEAR(sound.peakGain, oldGain, 1e-4);
        EXPECT_EQ(sound.peakGain < 1.0f, c.lowered);
        ASSERT_GE(progress.size(), 3u);  // as it decodes, not only at the end
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_GE(progress.front(), 0.0);
        EXPECT_LE(progress.back(), 1.0);
        if (c.lowered) {
            EXPECT_LE(progress.front(), 0.5);  // the measuring decode comes first
        }
        // The same samples through the same encoders: the very files the steps through files made.
        EXPECT_EQ(fs::exists(dir / "new.m4a"), c.stereo);
        if (c.stereo) {
            EXPECT_TRUE(test::readFile(m4a) == test::readFile(dir / "old.m4a"));
        }
        EXPECT_EQ(fs::exists(dir / "new.ac3"), c.surround);
        if (c.surround) {
            EXPECT_TRUE(test::readFile(ac3) == test::readFile(dir / "old.ac3"));
        }
        for (const char* name : {"old.wav", "old.m4a", "old.flac", "old.ac3", "new.m4a", "new.ac3"})
            fs::remove(dir / name);
    }
}

TEST(SoundStream, LeavesOutWhatDoesNotDecodeAsFFmpegDid) {
    test::TempDir dir;
    const fs::path single = soundFile(dir, "single", "pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "ac3", 6.0);
    // The middle third made noise: the container loses its way and the decoder refuses frames.
    std::string bytes = test::readFile(single);
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 * 2; ++i)
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) * 7 + 13);
    test::writeFile(single, bytes);

    RunControl control;
    AudioConvert::decodeToWAV(single, 48000, dir / "old.wav", control);
    const auto wav = AudioConvert::readWAVHeader(dir / "old.wav");
    const double decoded = static_cast<double>(wav.dataLength) / 12 / 48000;
    ASSERT_LT(decoded, 5.5);
    AudioConvert::makeSound(single, 48000, dir / "new.ac3", dir / "new.m4a", control);
    // What is left out shortens the track, which the verification then holds against its source.
    EXPECT_NEAR(seconds(dir / "new.m4a"), decoded, 0.05);
    EXPECT_NEAR(seconds(dir / "new.ac3"), decoded, 0.05);
}

TEST(SoundStream, RefusalsNameTheirReason) {
    test::TempDir dir;
    RunControl control;
    const fs::path stereo = soundFile(dir, "stereo", "pan=stereo|c0=c0|c1=c0", "flac");
    test::writeFile(dir / "noise.mkv", std::string(4096, 'x'));
    struct Case {
        fs::path single;
        bool surround;
        std::string expected;
    };
    const Case cases[] = {
        {stereo, true, "surround conversion needs 6 or 8 channels"},
        {dir / "noise.mkv", false, "the sound track could not be decoded: EBML header parsing failed"},
        {dir / "missing.mkv", false, "the sound track could not be decoded: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(errorOf([&] {
                      AudioConvert::makeSound(c.single, 48000, c.surround ? dir / "out.ac3" : fs::path(),
                                              dir / "out.m4a", control);
                  }),
                  c.expected);
    }
}

// The encoders work on a thread of their own: a write that fails there ends the conversion with the
// library's sentence, in either decoding.
TEST(SoundStream, AFailedWriteEndsEitherDecoding) {
    test::TempDir dir;
    const fs::path surround = soundFile(dir, "surround", "pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "flac");
    struct Case {
        std::string what;
        fs::path ac3;
        fs::path aac;
        std::string expected;
    };
    const Case cases[] = {
        {"the AC3, as the mix is measured", "/dev/full", dir / "out.m4a", "cannot write the AC3 file"},
        {"the AAC, after the measuring", fs::path(), "/dev/full", "cannot write the AAC file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunControl control;
        const std::string error = errorOf([&] { AudioConvert::makeSound(surround, 48000, c.ac3, c.aac, control); });
        EXPECT_TRUE(error.starts_with(c.expected + ": ")) << error;
    }
}

TEST(SoundStream, CancelStopsEitherDecoding) {
    test::TempDir dir;
    const fs::path single = soundFile(dir, "single", "pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "flac");
    // Cancelled as the measuring decode starts, and as the encoding decode starts.
    for (const double at : {0.0, 0.5}) {
        SCOPED_TRACE(at);
        RunControl control;
        double last = -1;
        EXPECT_THROW(AudioConvert::makeSound(single, 48000, dir / "out.ac3", dir / "out.m4a", control,
                                             [&](double f) {
                                                 last = f;
                                                 if (f >= at) control.cancel();
                                             }),
                     CancelError);
        EXPECT_LT(last, at + 0.5);
    }
}

}  // namespace
}  // namespace corvel
