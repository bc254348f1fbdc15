#include "entry/automation/media_checks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <bit>
#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "convert/audio_convert.h"
#include "convert/mkv_file.h"
#include "entry/program_runner.h"
#include "foundation/ebml.h"
#include "foundation/fd.h"
#include "support/ebml_builder.h"
#include "support/pipe_wait.h"
#include "support/small_volume.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

const std::string corvelProgram = CORVEL_BINARY_DIR "/bin/corvel";

TEST(MediaChecks, DecimalIsShortestWithAPoint) {
    const std::pair<double, std::string> cases[] = {
        {0.0, "0.0"},      {48000.0, "48000.0"},   {3.008, "3.008"},
        {0.1, "0.1"},      {-2.0, "-2.0"},         {1.0 / 3.0, "0.3333333333333333"},
        {1e22, "1.0e+22"}, {5423.456, "5423.456"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(Headless::decimal(value), expected);
        EXPECT_EQ(std::stod(expected), value);
    }
}

// The corvel program's output and exit status for a command line.
test::CommandResult runCorvel(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{corvelProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::runCommand(argv);
}

// Gives every cluster of the Matroska file an unknown size, as a writer that never goes back leaves
// them, in a size field of the length it had; answers the file's length.
uint64_t withClustersOfUnknownSize(const fs::path& file) {
    constexpr int64_t cluster = 0x1F43B675, segment = 0x18538067;
    const Fd fd = openForReading(file);
    const uint64_t length = lengthOf(fd.get());
    std::vector<std::pair<uint64_t, size_t>> sizeFields;
    for (uint64_t at = 0; at < length;) {
        const auto element = EBML::readHeader(fd.get(), at, length);
        if (!element) break;
        if (element->id == cluster)
            sizeFields.emplace_back(element->offset + 4, element->dataStart - element->offset - 4);
        at = element->id == segment ? element->dataStart : element->dataEnd;
    }
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& [offset, width] : sizeFields) {
        std::string unknown(width, '\xFF');
        unknown[0] = static_cast<char>(0xFF >> (width - 1));
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(unknown.data(), static_cast<std::streamsize>(width));
    }
    EXPECT_GT(sizeFields.size(), 5u);
    return length;
}

// Ten seconds of picture and sound in a Matroska file whose timeline says otherwise.
struct TenSecondFilm {
    std::string what;
    fs::path file;
    size_t tracks = 2;
};

std::vector<TenSecondFilm> tenSecondFilms(const fs::path& dir) {
    // As ffmpeg writes a film to a pipe: a Segment of unknown size and no Duration.
    const fs::path piped = test::fixture("live.mkv");
    // The same written to a file, whose Duration an earlier tool made 1,193 hours.
    const fs::path inflated = dir / "inflated.mkv";
    EXPECT_EQ(
        test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", piped.string(), "-c", "copy", inflated.string()})
            .exitCode,
        0);
    std::string bytes = test::readFile(inflated);
    // The Duration's ID and the size of an eight-byte float, then the float in milliseconds.
    const size_t duration = bytes.find("\x44\x89\x88");
    EXPECT_NE(duration, std::string::npos);
    if (duration != std::string::npos) {
        const auto ticks = std::bit_cast<uint64_t>(4'294'967'040.0);
        for (int i = 0; i < 8; ++i) bytes[duration + 3 + i] = static_cast<char>(ticks >> (56 - 8 * i));
        test::writeFile(inflated, bytes);
    }
    // As a live writer that never goes back leaves its clusters: of unknown size too.
    const fs::path live = dir / "live.mkv";
    fs::copy_file(piped, live);
    withClustersOfUnknownSize(live);
    return {
        // mkvmerge keeps a subtitle line shown from 1 s to 1,193 hours as told, and counts it in the
        // segment's Duration.
        {"a subtitle line to 1,193 hours", test::fixture("long_cue.mkv"), 3},
        {"a Duration of 1,193 hours", inflated},
        {"no Duration, written to a pipe", piped},
        {"no Duration, written live", live},
    };
}

TEST(MediaChecks, MkvInfoPrintsTheSummaryLines) {
    struct Case {
        std::string fixture;
        std::string expected;
    };
    const Case cases[] = {
        {"ffmpeg.mkv",
         "duration 3.029 s, chapters 2: 0ms Opening | 1500ms Ending\n"
         "track 1 type 1 V_MPEG4/ISO/AVC lang und default true forced false name - ch 0 blocks 75\n"
         "track 2 type 2 A_AAC lang eng default true forced false name - ch 2 blocks 142\n"
         "track 3 type 2 A_AC3 lang ger default false forced false name Kommentar ch 6 blocks 94\n"
         "track 4 type 17 S_TEXT/UTF8 lang eng default true forced false name - ch 0 blocks 2\n"
         "track 5 type 17 S_TEXT/UTF8 lang fre default false forced false name Forced ch 0 blocks 2\n"},
        {"chapters.mkv",
         "duration 3.0 s, chapters 3: 0ms Scene One | 1250ms Scene Two | 2000ms Finale\n"
         "track 1 type 1 V_MPEG4/ISO/AVC lang und default true forced false name - ch 0 blocks 75\n"
         "track 2 type 17 S_TEXT/UTF8 lang en default true forced true name - ch 0 blocks 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto path = test::fixture(c.fixture).string();
        std::ostringstream out;
        Headless::mkvInfo(path, out);
        EXPECT_EQ(out.str(), c.expected);
        // The program prints the same, with the file as the next argument or after "=", and exits 0.
        for (const auto& arguments :
             {std::vector<std::string>{"--mkv-info", path}, std::vector<std::string>{"--mkv-info=" + path}}) {
            const auto run = runCorvel(arguments);
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.output, c.expected);
        }
    }
}

TEST(MediaChecks, MkvInfoWithoutDurationOrChaptersAndUnreadableFiles) {
    using namespace test::ebml;
    test::TempDir dir;
    write(dir / "bare.mkv", file(el(id::tracks, trackEntry(1, 2, "A_X"))));
    write(dir / "notes.txt", text("These are not the droids.\n"));
    struct Case {
        std::string file;
        std::string expected;
        int status;  // of the program
    };
    const Case cases[] = {
        {(dir / "bare.mkv").string(),
         "duration 0.0 s, chapters 0\ntrack 1 type 2 A_X lang eng default true forced false name - ch 1 blocks 0\n", 0},
        {(dir / "notes.txt").string(), "not readable\n", 1},
        {(dir / "missing.mkv").string(),
         "can't read " + (dir / "missing.mkv").string() + ": No such file or directory\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::ostringstream out;
        EXPECT_EQ(Headless::mkvInfo(c.file, out), c.status == 0);
        EXPECT_EQ(out.str(), c.expected);
        const auto run = runCorvel({"--mkv-info", c.file});
        EXPECT_EQ(run.exitCode, c.status);
        EXPECT_EQ(run.output, c.expected);
    }
}

// The length said is the film's by its picture and sound, as the conversion, its work-space estimate
// and the match take it, whatever the segment's Duration says or whether it has one.
TEST(MediaChecks, MkvInfoSaysTheLengthOfTheFilmsPictureAndSound) {
    test::TempDir dir;
    for (const TenSecondFilm& film : tenSecondFilms(dir.path())) {
        SCOPED_TRACE(film.what);
        std::ostringstream out;
        EXPECT_TRUE(Headless::mkvInfo(film.file, out));
        const std::string summary = out.str();
        ASSERT_TRUE(summary.starts_with("duration ")) << summary;
        const size_t unit = summary.find(" s, chapters 0\n");
        ASSERT_NE(unit, std::string::npos) << summary;
        EXPECT_NEAR(std::stod(summary.substr(9, unit - 9)), 10.0, 0.1) << summary;
        const auto run = runCorvel({"--mkv-info", film.file.string()});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, summary);
    }
}

TEST(MediaChecks, DecimalOfASinglePrecisionNumberIsItsOwnShortest) {
    const std::pair<float, std::string> cases[] = {
        {1.0f, "1.0"}, {0.7f, "0.7"}, {0.98f / 1.4f, "0.70000005"}, {0.98f / 1.2071f, "0.8118631"}, {100.0f, "100.0"}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(Headless::decimal(value), expected);
}

TEST(MediaChecks, AudioTestPrintsTheHeaderAndTheEncodersResult) {
    test::TempDir dir;
    struct Case {
        std::string fixture;
        std::string wavLine;
        std::string gainPart;
    };
    const Case cases[] = {
        {"stereo.wav", "wav: 2 ch, 48000.0 Hz, 16-bit, float false, data 192000 bytes at ",
         "aac: in 2 ch, gain 1.0, size "},
        {"surround.wav", "wav: 6 ch, 48000.0 Hz, 16-bit, float false, data 576000 bytes at ", "aac: in 6 ch, gain "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto wav = test::scopedCopy(c.fixture, dir.path());
        const auto header = AudioConvert::readWAVHeader(wav);
        const auto output = dir / (wav.stem().string() + ".test.m4a");
        std::ostringstream direct;
        Headless::audioTest(wav, direct);
        const auto run = runCorvel({"--audio-test", wav.string()});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, direct.str());
        const std::string expectedWAV = c.wavLine + std::to_string(header.dataOffset) + "\n";
        ASSERT_TRUE(direct.str().starts_with(expectedWAV)) << direct.str();
        const std::string aacLine = direct.str().substr(expectedWAV.size());
        EXPECT_TRUE(aacLine.starts_with(c.gainPart)) << aacLine;
        ASSERT_TRUE(std::filesystem::exists(output));
        EXPECT_TRUE(aacLine.ends_with(", size " + std::to_string(std::filesystem::file_size(output)) + "\n"))
            << aacLine;
        // Only the WAV and its test output are in the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2 * (&c - cases + 1));
    }
}

TEST(MediaChecks, AudioTestOfAFileThatIsNoWAV) {
    test::TempDir dir;
    test::writeFile(dir / "notes.txt", "These are not the droids.\n");
    const auto run = runCorvel({"--audio-test", (dir / "notes.txt").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "failed: the decoded sound isn't a readable WAV file\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.test.m4a"));
}

TEST(MediaChecks, AFailedEncodingLeavesNoPartialFile) {
    const test::SmallVolume volume("1m");
    if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs was refused";
    const auto wav = test::scopedCopy("stereo.wav", volume.path());
    // The volume is left a little room: the sound's header fits, its second of AAC does not.
    struct statvfs space {};
    ASSERT_EQ(::statvfs(volume.path().c_str(), &space), 0);
    const auto free = static_cast<int64_t>(space.f_bavail * space.f_frsize);
    test::writeFile(volume.path() / "filler", std::string(static_cast<size_t>(free - 8192), '\0'));
    const auto run = runCorvel({"--audio-test", wav.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.ends_with("\nfailed: cannot write the AAC file: No space left on device\n")) << run.output;
    EXPECT_FALSE(std::filesystem::exists(volume.path() / "stereo.test.m4a"));
}

TEST(MediaChecks, PlayableSamplesPicturesAndSound) {
    test::TempDir dir;
    test::writeFile(dir / "notes.txt", "These are not the droids.\n");
    const auto sound = dir / "sound.mkv";
    ASSERT_EQ(test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:duration=10", "-c:a", "flac", sound.string()})
                  .exitCode,
              0);
    // One second of pictures, its AC3 sound a little longer: the last point falls after the last frame.
    const auto short51 = dir / "short.mkv";
    const std::string pictures = "testsrc=size=640x360:rate=25:duration=1";
    const std::string tone = "sine=frequency=440:sample_rate=48000:duration=1";
    const std::string sixChannels = "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0";
    ASSERT_EQ(test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", pictures, "-f", "lavfi", "-i",
                                tone, "-af", sixChannels, "-c:v", "libx264", "-c:a", "ac3", short51.string()})
                  .exitCode,
              0);
    struct Case {
        std::string file;
        std::vector<std::string> lines;  // the sound line up to its byte count, when there is one
        // The sound that remains from the middle: five seconds of 48 kHz mono.
        double soundSeconds = 5;
        int channels = 1;
    };
    std::vector<Case> cases = {
        {test::fixture("ten_seconds.mp4").string(),
         {"decodable true, duration 10 s, tracks 2", "frame at 0 s: 320x180 ok", "frame at 5 s: 320x180 ok",
          "frame at 9 s: 320x180 ok", "sound at 5 s: decoded "}},
        {short51.string(),
         {"decodable true, duration 1 s, tracks 2", "frame at 0 s: 640x360 ok", "frame at 0 s: 640x360 ok",
          "frame at 0 s: 640x360 ok", "sound at 0 s: decoded "},
         // Half of 1.024 s, in six channels.
         0.512,
         6},
        {test::fixture("silent.mp4").string(),
         {"decodable true, duration 10 s, tracks 1", "frame at 0 s: 320x180 ok", "frame at 5 s: 320x180 ok",
          "frame at 9 s: 320x180 ok"}},
        {test::fixture("rotated.mp4").string(),
         {"decodable true, duration 10 s, tracks 1", "frame at 0 s: 180x320 ok", "frame at 5 s: 180x320 ok",
          "frame at 9 s: 180x320 ok"}},
        // One line says there is no picture, rather than three failed ones.
        {sound.string(), {"decodable true, duration 10 s, tracks 1", "no video track", "sound at 5 s: decoded "}},
        {(dir / "notes.txt").string(),
         {"decodable false, duration 0 s, tracks 0", "frame at 0 s: FAILED", "frame at 0 s: FAILED",
          "frame at 0 s: FAILED"}},
    };
    // Matroska files whose timeline says some other length than their ten seconds of film, or none.
    for (const TenSecondFilm& film : tenSecondFilms(dir.path()))
        cases.push_back(
            {film.file.string(),
             {"decodable true, duration 10 s, tracks " + std::to_string(film.tracks), "frame at 0 s: 160x90 ok",
              "frame at 5 s: 160x90 ok", "frame at 9 s: 160x90 ok", "sound at 5 s: decoded "}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto run = runCorvel({"--playable", c.file});
        // A file that does not play fails the check.
        EXPECT_EQ(run.exitCode, c.lines.front().starts_with("decodable true") ? 0 : 1);
        std::vector<std::string> lines;
        std::istringstream in(run.output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), c.lines.size()) << run.output;
        for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], c.lines[i]);
        if (c.lines.back().starts_with("sound")) {
            const std::string& sound = lines.back();
            ASSERT_TRUE(sound.starts_with(c.lines.back())) << sound;
            ASSERT_TRUE(sound.ends_with(" bytes of the next 10 s ok")) << sound;
            const int64_t bytes = std::stoll(sound.substr(c.lines.back().size()));
            const double perSecond = 48000.0 * 2 * c.channels;
            EXPECT_NEAR(static_cast<double>(bytes), c.soundSeconds * perSecond, perSecond * 0.1);
        } else {
            EXPECT_EQ(lines.back(), c.lines.back());
        }
    }
}

TEST(MediaChecks, PlayableTakesTheSoundWithinItsOwnLength) {
    // Pictures that go on long after their sound ends: a point in the middle of the file finds none.
    test::TempDir dir;
    struct Case {
        std::string name;
        int pictureSeconds;
        std::vector<std::string> lines;  // the sound line up to its byte count
    };
    const Case cases[] = {
        {"short sound.mp4",
         6,
         {"decodable true, duration 6 s, tracks 2", "frame at 0 s: 64x36 ok", "frame at 3 s: 64x36 ok",
          "frame at 5 s: 64x36 ok", "sound at 0 s: decoded "}},
        // Longer than the seconds listed at the end, where this sound has no packet.
        {"short sound.mkv",
         14,
         {"decodable true, duration 14 s, tracks 2", "frame at 0 s: 64x36 ok", "frame at 7 s: 64x36 ok",
          "frame at 13 s: 64x36 ok", "sound at 0 s: decoded "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / c.name;
        ASSERT_EQ(test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                    "testsrc=size=64x36:rate=5:duration=" + std::to_string(c.pictureSeconds), "-f",
                                    "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1", "-c:v", "libx264",
                                    "-c:a", "aac", file.string()})
                      .exitCode,
                  0);
        const auto run = runCorvel({"--playable", file.string()});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::vector<std::string> lines;
        std::istringstream in(run.output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), c.lines.size()) << run.output;
        for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], c.lines[i]);
        EXPECT_TRUE(lines.back().starts_with(c.lines.back())) << lines.back();
        EXPECT_TRUE(lines.back().ends_with(" bytes of the next 10 s ok")) << lines.back();
    }
}

TEST(MediaChecks, APipeOrAnEmptyFileIsSaidInOneLine) {
    test::TempDir dir;
    // Named like a film: reading it would wait for a writer that never comes.
    const auto pipe = dir / "Heat (1995).m4v";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto empty = dir / "empty.mkv";
    test::writeFile(empty, "");
    const std::string notRegular = "can't read " + pipe.string() + ": it isn't a regular file\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--playable", pipe.string()}, notRegular},
        {{"--mkv-info", pipe.string()}, notRegular},
        {{"--audio-test", pipe.string()}, "failed: " + pipe.string() + ": it isn't a regular file\n"},
        {{"--playable", empty.string()}, empty.string() + " is empty\n"},
        {{"--mkv-info", empty.string()}, empty.string() + " is empty\n"},
    };
    for (const auto& [arguments, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        test::CommandResult run;
        EXPECT_TRUE(test::endsWithoutWaitingOn(
            pipe, [&] { run = runCorvel(arguments); }, std::chrono::minutes(3)))
            << "the check waited for someone to write into the pipe";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, expected);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "nothing was written";
}

TEST(MediaChecks, EachCheckEndsWithWhatIsWrong) {
    test::ProgramHome home;
    test::TempDir dir;
    const auto path = [&](const char* name) { return (dir / name).string(); };
    fs::create_symlink(dir / "loop.mkv", dir / "loop.mkv");
    test::writeFile(dir / "one byte.mkv", "x");
    // Four gibibytes of holes: nothing the disk has to hold, nothing that takes long to read.
    constexpr uint64_t padded = uint64_t{4} << 30;
    test::writeFile(dir / "holes.wav", "");
    fs::resize_file(dir / "holes.wav", padded);
    // A WAV header with holes where its chunks should be.
    test::writeFile(dir / "header only.wav", std::string("RIFF\x24\0\0\0WAVE", 12));
    fs::resize_file(dir / "header only.wav", padded);
    // A sound and a film that go on as holes long after the end their headers give.
    const auto wav = test::scopedCopy("stereo.wav", dir.path());
    const std::string riff = test::readFile(wav).substr(4, 4);
    const uint64_t riffEnd = 8 + (static_cast<uint8_t>(riff[0]) | static_cast<uint8_t>(riff[1]) << 8 |
                                  static_cast<uint8_t>(riff[2]) << 16 | uint64_t{static_cast<uint8_t>(riff[3])} << 24);
    ASSERT_EQ(riffEnd, fs::file_size(wav));
    fs::resize_file(wav, padded);
    const auto mkv = test::scopedCopy("chapters.mkv", dir.path());
    const uint64_t segmentEnd = MKVFile::open(mkv)->segmentEnd();
    ASSERT_EQ(segmentEnd, fs::file_size(mkv));
    fs::resize_file(mkv, padded);
    const std::string missing = path("missing.mkv");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--playable", missing}, "can't read " + missing + ": No such file or directory"},
        {{"--mkv-info", missing}, "can't read " + missing + ": No such file or directory"},
        {{"--playable", path("loop.mkv")}, "can't read " + path("loop.mkv") + ": Too many levels of symbolic links"},
        {{"--mkv-info", path("loop.mkv")}, "can't read " + path("loop.mkv") + ": Too many levels of symbolic links"},
        {{"--playable", path("one byte.mkv")}, path("one byte.mkv") + " holds 1 byte, too few for a media file"},
        {{"--mkv-info", path("one byte.mkv")}, path("one byte.mkv") + " holds 1 byte, too few for a media file"},
        {{"--audio-test", path("holes.wav")}, "failed: the decoded sound isn't a readable WAV file"},
        {{"--audio-test", path("header only.wav")}, "failed: the decoded sound isn't a readable WAV file"},
        {{"--playable", wav.string()},
         wav.string() + " goes on for " + std::to_string(padded - riffEnd) +
             " bytes past the end of its RIFF form at byte " + std::to_string(riffEnd)},
        {{"--playable", mkv.string()},
         mkv.string() + " goes on for " + std::to_string(padded - segmentEnd) +
             " bytes past the end of its Matroska segment at byte " + std::to_string(segmentEnd)},
    };
    for (const auto& [arguments, line] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        // Minutes would pass before ffmpeg or a walk of the file got through the holes.
        const auto run = home.finishWithin(home.start(arguments), std::chrono::minutes(2));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, line + "\n");
    }
    EXPECT_FALSE(fs::exists(dir / "holes.test.m4a"));
}

TEST(MediaChecks, PlayableReadsNoFurtherThanAMebibytePastWhatAFileHolds) {
    test::ProgramHome home;
    test::TempDir dir;
    // Four gibibytes of holes: nothing the disk has to hold.
    constexpr uint64_t padded = uint64_t{4} << 30;
    // Ten seconds of film as written live: a Segment and clusters of unknown size.
    const fs::path live = dir / "live.mkv";
    fs::copy_file(test::fixture("live.mkv"), live);
    const uint64_t liveEnd = withClustersOfUnknownSize(live);
    const fs::path livePadded = dir / "live padded.mkv";
    fs::copy_file(live, livePadded);
    fs::resize_file(livePadded, padded);
    const fs::path mp4 = test::scopedCopy("ten_seconds.mp4", dir.path());
    const uint64_t mp4End = fs::file_size(mp4);
    fs::resize_file(mp4, padded);
    const fs::path holes = dir / "holes.mkv";
    test::writeFile(holes, "");
    fs::resize_file(holes, padded);
    // A WAV whose RIFF size was never filled in, with its chunks as they were.
    std::vector<std::pair<fs::path, uint64_t>> unsized;
    for (const auto& [name, size] :
         {std::pair{"size 0.wav", std::string(4, '\0')}, {"size FFFFFFFF.wav", std::string(4, '\xFF')}}) {
        std::string wav = test::readFile(test::fixture("stereo.wav"));
        wav.replace(4, 4, size);
        test::writeFile(dir / name, wav);
        fs::resize_file(dir / name, padded);
        unsized.emplace_back(dir / name, wav.size());
    }
    const auto past = [&](const fs::path& file, uint64_t end, const std::string& what) {
        return file.string() + " goes on for " + std::to_string(padded - end) + " bytes past its last " + what +
               ", which ends at byte " + std::to_string(end);
    };
    const std::pair<fs::path, std::string> cases[] = {
        {livePadded, past(livePadded, liveEnd, "Matroska element")},
        {mp4, past(mp4, mp4End, "MP4 box")},
        {holes,
         holes.string() + " holds nothing but zeros in its first 1048576 bytes, where a media file's header would be"},
        {unsized[0].first, past(unsized[0].first, unsized[0].second, "RIFF chunk")},
        {unsized[1].first, past(unsized[1].first, unsized[1].second, "RIFF chunk")},
    };
    for (const auto& [file, line] : cases) {
        SCOPED_TRACE(file);
        // Minutes would pass before ffmpeg got through the holes.
        const auto run = home.finishWithin(home.start({"--playable", file.string()}), std::chrono::minutes(2));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, line + "\n");
    }
    // Without the holes, the film written live is checked as any other.
    const auto run = home.finishWithin(home.start({"--playable", live.string()}), std::chrono::minutes(2));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.out.starts_with("decodable true,")) << run.out;
}

TEST(MediaChecks, ModesRunInTheirOrder) {
    test::TempDir dir;
    const auto wav = test::scopedCopy("stereo.wav", dir.path());
    const auto mkv = test::fixture("chapters.mkv").string();
    test::writeFile(dir / "notes.txt", "These are not the droids.\n");
    // "--playable" before "--audio-test" before "--mkv-info", wherever they stand.
    const auto playable =
        runCorvel({"--mkv-info", mkv, "--audio-test", wav.string(), "--playable", (dir / "notes.txt").string()});
    EXPECT_TRUE(playable.output.starts_with("decodable false, duration 0 s, tracks 0\n")) << playable.output;
    const auto audio = runCorvel({"--mkv-info", mkv, "--audio-test", wav.string()});
    EXPECT_TRUE(audio.output.starts_with("wav: 2 ch")) << audio.output;
}

TEST(MediaChecks, ACommandLineThatNamesNoModeOpensTheWindowAndOneMissingAValueIsRefused) {
    // With no mode the application shows its window (in memory here) and waits for the user, who
    // quits with SIGTERM. "--trace", itself no mode, has the program say when it has looked at its
    // command line; a mode chosen there would end the program soon after, so the wait for that is
    // counted from then on.
    test::ProgramHome home;
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"--trace"}, {}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const pid_t child = home.start(arguments);
        ASSERT_GT(child, 0);
        // Under load the start can take a while: SIGTERM is sent only once the program handles it.
        EXPECT_TRUE(test::waitUntilCatching(child, SIGTERM, std::chrono::seconds(60)));
        const auto entered = [&] { return home.errorSoFar(child).find("headless: entered\n") != std::string::npos; };
        if (!arguments.empty()) {
            EXPECT_TRUE(test::eventually(entered)) << home.errorSoFar(child);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            ADD_FAILURE() << "ended by itself with " << status;
            continue;
        }
        ::kill(child, SIGTERM);
        const auto run = home.finish(child);
        EXPECT_EQ(run.status, 128 + SIGTERM);
        EXPECT_EQ(run.out, "");
    }
    // "--mkv-info" without a value, or an option in another letter case, names no mode: refused
    // before anything starts.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"--mkv-info"}, {"--MKV-INFO", test::fixture("ffmpeg.mkv").string()}}) {
        SCOPED_TRACE(arguments[0]);
        const auto run = home.run(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("corvel: ")) << run.err;
    }
}

}  // namespace
}  // namespace corvel
