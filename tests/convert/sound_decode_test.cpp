/*
 * Checks two halves of AudioConvert: reading a WAV header, and running ffmpeg to decode a sound
 * track into such a WAV. The header tests build files byte by byte, write them to a temporary
 * folder and compare the parsed result through one shared helper. The decoding tests run either
 * the real ffmpeg or a shell script put in its place, which lets them choose its output, exit code
 * and running time. The tool lookup and the process environment are state shared by the whole test
 * program, so a test that changes them has to put them back before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <span>
#include <system_error>

#include "convert/audio_convert.h"
#include "convert/mkv_writer.h"
#include "foundation/process_env.h"
#include "foundation/run_control.h"
#include "foundation/tool_location.h"
#include "support/test_support.h"
#include "support/wav_builder.h"

namespace corvel {
namespace {

using namespace test::wav;
using AudioConvert::WAV;
namespace fs = std::filesystem;

using test::errorOf;

// Points the tool lookup at a folder of fake tools for the life of the object.
class FakeTools {
public:
    FakeTools() { ToolLocation::setHelpersDirForTests(dir_.path()); }
    // Runs before `dir_` is destroyed, so the lookup has let go of the folder by the time the
    // member goes.
    ~FakeTools() { ToolLocation::setHelpersDirForTests(std::nullopt); }
    const test::TempDir& dir() const { return dir_; }
    // A fake ffmpeg whose last argument, without "file:", is its output.
    void ffmpeg(const std::string& body) {
        // The space in `${@: -1}` matters: without it the shell reads `:-` as "use a default" and
        // not as "the last argument". The body comes after these assignments and can write to
        // "$out".
        test::writeScript(dir_ / "ffmpeg", "out=\"${@: -1}\"; out=\"${out#file:}\"\n" + body);
    }

private:
    test::TempDir dir_;
};

// Appends raw bytes after a finished file, leaving the sizes already written in it as they are;
// this is how a chunk header of 5 bytes instead of 8 gets to the end of a file.
Bytes withTail(Bytes bytes, const Bytes& tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

struct HeaderCase {
    std::string what;
    Bytes file;
    WAV expected;  // channels 0 means "unreadable"
};

// Each case's file read as a WAV header, or refused as unreadable.
void expectHeaders(const test::TempDir& dir, std::span<const HeaderCase> cases) {
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir / "case.wav";
        write(path, c.file);
        // For an unreadable case only the error is compared; the other fields of `expected` play
        // no part.
        if (c.expected.channels == 0) {
            EXPECT_EQ(errorOf([&] { AudioConvert::readWAVHeader(path); }), AudioConvert::unreadableWAV);
        } else {
            // Compares the whole struct, so a case also pins where the samples start and how many
            // bytes they take, not just the format.
            EXPECT_EQ(AudioConvert::readWAVHeader(path), c.expected);
        }
    }
}

TEST(WAVHeader, ReadsTheChunkLayoutsItMeets) {
    test::TempDir dir;
    const Bytes fmt16 = format(1, 2, 48000, 16);
    const Bytes samples(8, 0x11);
    // The 12 bytes of the RIFF header, the 8 of a chunk header and the 16 of the format body: 36.
    // With the data chunk's own header of 8 the samples of a plain file start at 44.
    const uint64_t headerAndFmt = 12 + 8 + 16;
    Bytes bigFormat = fmt16;
    // The format values stay in the first 16 bytes; the zeros only make the chunk longer. It takes
    // 8 + 50 = 58 bytes, so the samples start at 12 + 58 + 8 = 78.
    bigFormat.resize(50, 0);
    Bytes bigExtensible = extensible(6, 44100, 32, 3);
    bigExtensible.resize(60, 0);
    Bytes shortExtensible = extensible(2, 48000, 32, 3);
    // An extensible format keeps its real tag at bytes 24 and 25, so 25 bytes cut that tag in
    // half. The float tag 3 cannot be read and the case expects `isFloat` false. The odd size also
    // brings a pad byte, hence 26 in the offset.
    shortExtensible.resize(25);
    // Expected values run: channels, rate, bits, float, offset of the samples, their length.
    // Offsets add up the chunks passed, each 8 bytes plus its body rounded up to even: JUNK of 5
    // bytes adds 8 + 5 + 1 = 14. The length is the stated size if it fits in the file, otherwise
    // what is left: 100 stated with 8 present gives 8, while 3 stated gives 3.
    const HeaderCase cases[] = {
        {"plain", riff({chunk("fmt ", fmt16), chunk("data", samples)}), {2, 48000, 16, false, headerAndFmt + 8, 8}},
        {"an odd chunk before fmt is skipped with its pad byte",
         riff({chunk("JUNK", Bytes(5, 0)), chunk("fmt ", fmt16), chunk("data", samples)}),
         {2, 48000, 16, false, headerAndFmt + 14 + 8, 8}},
        {"data before fmt is skipped for a later one",
         riff({chunk("data", Bytes(4, 0)), chunk("fmt ", fmt16), chunk("LIST", Bytes(3, 0)), chunk("data", samples)}),
         {2, 48000, 16, false, headerAndFmt + 12 + 12 + 8, 8}},
        {"data size 0 is the rest of the file",
         riff({chunk("fmt ", fmt16), chunkSized("data", 0, samples)}),
         {2, 48000, 16, false, headerAndFmt + 8, 8}},
        {"data size FFFFFFFF is the rest of the file",
         riff({chunk("fmt ", fmt16), chunkSized("data", 0xFFFFFFFF, samples)}),
         {2, 48000, 16, false, headerAndFmt + 8, 8}},
        {"data past the end is the rest of the file",
         riff({chunk("fmt ", fmt16), chunkSized("data", 100, samples)}),
         {2, 48000, 16, false, headerAndFmt + 8, 8}},
        {"data smaller than the rest is its size",
         riff({chunk("fmt ", fmt16), chunkSized("data", 3, samples)}),
         {2, 48000, 16, false, headerAndFmt + 8, 3}},
        {"float",
         riff({chunk("fmt ", format(3, 1, 22050, 32)), chunk("data", samples)}),
         {1, 22050, 32, true, headerAndFmt + 8, 8}},
        {"extensible float over 40 bytes: read 40, skip all",
         riff({chunk("fmt ", bigExtensible), chunk("data", samples)}),
         {6, 44100, 32, true, 12 + 68 + 8, 8}},
        {"extensible under 26 bytes keeps its own tag",
         riff({chunk("fmt ", shortExtensible), chunk("data", samples)}),
         {2, 48000, 32, false, 12 + 8 + 26 + 8, 8}},
        {"fmt over 40 bytes",
         riff({chunk("fmt ", bigFormat), chunk("data", samples)}),
         {2, 48000, 16, false, 12 + 58 + 8, 8}},
        {"a later fmt overrides an earlier one",
         riff({chunk("fmt ", format(1, 6, 96000, 24)), chunk("fmt ", fmt16), chunk("data", samples)}),
         {2, 48000, 16, false, headerAndFmt + 24 + 8, 8}},
        {"data exactly at the end",
         riff({chunk("fmt ", fmt16), chunk("data", {})}),
         {2, 48000, 16, false, headerAndFmt + 8, 0}},
        {"fmt under 16 bytes",
         riff({chunk("fmt ", Bytes(fmt16.begin(), fmt16.begin() + 14)), chunk("data", samples)}),
         {}},
        {"fmt cut short by the end of the file",
         riff({chunkSized("fmt ", 16, Bytes(fmt16.begin(), fmt16.begin() + 10))}),
         {}},
        {"no data after fmt", riff({chunk("data", samples), chunk("fmt ", fmt16)}), {}},
        {"a chunk header cut short", withTail(riff({chunk("fmt ", fmt16)}), {'d', 'a', 't', 'a', 8}), {}},
        {"identifiers compare case and all", riff({chunk("FMT ", fmt16), chunk("data", samples)}), {}},
        {"only the file header", riff({}), {}},
        {"empty", {}, {}},
    };
    expectHeaders(dir, cases);
    // A file that cannot be opened is a system error, kept apart from the "unreadable" answer that
    // an empty file gets.
    EXPECT_THROW(AudioConvert::readWAVHeader(dir / "missing.wav"), std::system_error);
}

TEST(WAVHeader, RefusesAFileThatIsNoWAVAndEndsItsWalkEarly) {
    test::TempDir dir;
    const Bytes fmt16 = format(1, 2, 48000, 16);
    const Bytes samples(8, 0x11);
    const uint64_t headerAndFmt = 12 + 8 + 16;
    // The format chunk, `empty` chunks of size 0, then the data.
    const auto afterEmptyChunks = [&](size_t empty) {
        std::vector<Bytes> chunks{chunk("fmt ", fmt16)};
        // The data chunk ends up at position `empty` + 2, counting the format chunk. With 998 it
        // is the 1,000th and is still found, at 36 + 998 * 8 + 8 = 8028; with 999 it is one too
        // far.
        chunks.insert(chunks.end(), empty, chunk("JUNK", {}));
        chunks.push_back(chunk("data", samples));
        return riff(chunks);
    };
    const auto withHead = [](Bytes bytes, const std::string& head) {
        // Overwrites in place without a bounds check, so `head` must not be longer than the file.
        std::copy(head.begin(), head.end(), bytes.begin());
        return bytes;
    };
    Bytes notWave = riff({chunk("fmt ", fmt16), chunk("data", samples)});
    // The form type stands at byte 8, after "RIFF" and the 4-byte size. Copying exactly 4
    // characters leaves out the literal's terminator, which would otherwise spill into the first
    // chunk.
    std::copy_n("AVI ", 4, notWave.begin() + 8);
    // RF64 is accepted even without a "ds64" chunk, as the data size here is a real one. The
    // zero-filled hole makes the file unreadable although a good data chunk follows it: the walk
    // does not search past it.
    const HeaderCase cases[] = {
        // A file that is no RIFF WAVE form is refused before any chunk is walked.
        {"RIFX instead of RIFF", withHead(riff({chunk("fmt ", fmt16), chunk("data", samples)}), "RIFX"), {}},
        {"RF64",
         withHead(riff({chunk("fmt ", fmt16), chunk("data", samples)}), "RF64"),
         {2, 48000, 16, false, headerAndFmt + 8, 8}},
        {"AVI instead of WAVE", notWave, {}},
        // Bytes that are no chunk (a hole of zeros) end the walk where they begin.
        {"a chunk whose identifier is no text", riff({chunk("fmt ", fmt16), Bytes(8, 0), chunk("data", samples)}), {}},
        // Chunks of size 0 step 8 bytes each: the walk ends after 1,000 chunks.
        {"data as the 1,000th chunk", afterEmptyChunks(998), {2, 48000, 16, false, headerAndFmt + 998 * 8 + 8, 8}},
        {"data as the 1,001st chunk", afterEmptyChunks(999), {}},
    };
    expectHeaders(dir, cases);
}

TEST(WAVHeader, ReadsFFmpegsWAVAndRF64) {
    test::TempDir dir;
    // One second of 5.1 at 44.1 kHz: ffmpeg puts a "JUNK" chunk before "fmt " and a "LIST" before "data";
    // as RF64 the "data" size is FFFFFFFF and the real one stands in "ds64".
    for (const std::string rf64 : {"auto", "always"}) {
        SCOPED_TRACE(rf64);
        const auto out = dir / ("decoded-" + rf64 + ".wav");
        const auto run = test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=500:sample_rate=44100:duration=1", "-ac", "6", "-c:a",
                                           "pcm_s16le", "-rf64", rf64, "-f", "wav", "file:" + out.string()});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const WAV wav = AudioConvert::readWAVHeader(out);
        EXPECT_EQ(wav.channels, 6);
        EXPECT_EQ(wav.sampleRate, 44100.0);
        EXPECT_EQ(wav.bitsPerSample, 16);
        EXPECT_FALSE(wav.isFloat);
        // 44100 samples in one second, each 6 channels of 2 bytes: 529,200 bytes.
        EXPECT_EQ(wav.dataLength, 44100u * 12);
        // The samples have to reach exactly to the end of the file, which ties offset and length
        // together even where the size field holds only FFFFFFFF.
        EXPECT_EQ(wav.dataOffset + wav.dataLength, fs::file_size(out));
    }
}

TEST(SoundDecoding, FFmpegArgumentsResampleOnlyAbove48kHz) {
    const std::vector<std::string> head{"-nostdin", "-hide_banner", "-v",    "error", "-y",    "-i", "file:/w/one.mkv",
                                        "-map",     "0:a:0",        "-c:a", "pcm_s16le"};
    const std::vector<std::string> tail{"-rf64", "auto", "-f", "wav", "file:/w/-out.wav"};
    // 48000 itself must pass without resampling; 48001 is the first whole rate above the limit.
    for (const double rate : {44100.0, 48000.0, 48001.0, 96000.0}) {
        auto expected = head;
        if (rate > 48000) expected.insert(expected.end(), {"-ar", "48000"});
        expected.insert(expected.end(), tail.begin(), tail.end());
        // Compares the full list in order, so moving an option fails the test just as a missing
        // one does.
        EXPECT_EQ(AudioConvert::decodeArguments("/w/one.mkv", rate, "/w/-out.wav"), expected) << rate;
    }
}

TEST(SoundDecoding, DecodesAnExtractedTrackToWAV) {
    test::TempDir dir;
    const auto source = MKVFile::open(test::fixture("ffmpeg.mkv"));
    ASSERT_TRUE(source);
    RunControl control;
    MKVWriter::extractAudio(*source, source->tracks().at(2), dir / "single.mkv", control);
    AudioConvert::decodeToWAV(dir / "single.mkv", 48000, dir / "decoded.wav", control);
    const WAV wav = AudioConvert::readWAVHeader(dir / "decoded.wav");
    EXPECT_EQ(wav.channels, 6);
    EXPECT_EQ(wav.sampleRate, 48000.0);
    EXPECT_EQ(wav.bitsPerSample, 16);
    // A sample of all channels is 6 * 2 = 12 bytes, so 1,728,000 bytes would be exactly 3 seconds;
    // the tolerance allows 0.05 seconds either way.
    EXPECT_NEAR(static_cast<double>(wav.dataLength) / 12 / 48000, 3.0, 0.05);
}

TEST(SoundDecoding, JudgesTheToolsResult) {
    FakeTools tools;
    RunControl control;
    const auto out = tools.dir() / "out.wav";
    auto decode = [&] { AudioConvert::decodeToWAV(tools.dir() / "one.mkv", 48000, out, control); };
    struct Case {
        std::string body;
        std::string expected;
    };
    // 44 bytes is the size of a bare header with no samples, so one byte more is the least that
    // passes. 45 zeros are no WAV, yet they are accepted: decoding judges the size and leaves the
    // header to its reader. The third body removes the output, as all cases share one path and the
    // case before left a file there. In the last, the tool's exit code and message win over the
    // missing output.
    const Case cases[] = {
        {"head -c 44 /dev/zero > \"$out\"\n", "the sound track could not be decoded"},
        {"head -c 45 /dev/zero > \"$out\"\n", "no error"},
        {"rm -f \"$out\"\n", "the sound track could not be decoded"},
        {"echo 'one.mkv: Invalid data found when processing input' >&2; exit 1\n",
         "ffmpeg failed (exit 1): one.mkv: Invalid data found when processing input"},
    };
    for (const auto& c : cases) {
        tools.ffmpeg(c.body);
        EXPECT_EQ(errorOf(decode), c.expected) << c.body;
    }
}

TEST(SoundDecoding, FFmpegMissingRunsNothing) {
    test::TempDir empty;
    ToolLocation::setHelpersDirForTests(empty.path());
    // The search path has to lead to the empty folder too, or an ffmpeg installed on the machine
    // could be found and the test would no longer show a missing tool.
    ProcessEnv::setForTests({"corvel"}, {{"PATH", empty.path().string()}});
    RunControl control;
    const std::string missing = "the media tool (ffmpeg) is not installed on this computer";
    EXPECT_EQ(errorOf([&] { AudioConvert::decodeToWAV(empty / "one.mkv", 48000, empty / "out.wav", control); }),
              missing);
    EXPECT_EQ(errorOf([&] { AudioConvert::ac3(empty / "in.flac", empty / "out.ac3", control); }), missing);
    EXPECT_FALSE(fs::exists(empty / "out.wav"));
    // The EXPECT checks above do not leave the test when they fail, so both resets still run; an
    // ASSERT in their place could return early and leave the changed lookup to later tests.
    ToolLocation::setHelpersDirForTests(std::nullopt);
    ProcessEnv::reset();
}

TEST(SoundDecoding, PauseStopsTheToolAndCancelEndsIt) {
    FakeTools tools;
    // `exec` replaces the shell with sleep under the same process number, so the number written is
    // that of the process that is paused and ended. Without it sleep would be a child with another
    // number.
    tools.ffmpeg("echo $$ > '" + (tools.dir() / "pid").string() + "'\nexec sleep 30\n");
    RunControl control;
    // Decoding blocks until the tool ends, so it needs a thread of its own while this one pauses
    // and cancels. `tools` and `control` are declared earlier and so outlive the future, whose
    // destructor waits for that thread.
    auto running = std::async(std::launch::async, [&] {
        AudioConvert::decodeToWAV(tools.dir() / "one.mkv", 48000, tools.dir() / "out.wav", control);
    });
    const pid_t pid = test::waitForPid(tools.dir() / "pid");
    ASSERT_GT(pid, 0);
    control.pause();
    // Signals take effect with a delay, so the state is polled; "T" is a stopped process.
    EXPECT_TRUE(test::eventually([&] { return test::processState(pid) == "T"; }));
    control.resume();
    EXPECT_TRUE(test::eventually([&] { return test::processState(pid) != "T"; }));
    control.cancel();
    // `get` waits for the decoding thread and rethrows here what ended it.
    EXPECT_THROW(running.get(), CancelError);
    // "Z" is a process that has exited but is not yet reaped, which counts as ended just like one
    // with no state left to read.
    EXPECT_TRUE(test::eventually([&] { return test::processState(pid).empty() || test::processState(pid) == "Z"; }));
}

}  // namespace
}  // namespace corvel
