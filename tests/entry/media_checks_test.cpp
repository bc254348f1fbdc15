/*
 * Checks the number format and the Matroska summary in two ways: by calling Headless in this
 * process with a string stream, and by starting the built program and reading its output and exit
 * status. Fixtures have their summary lines spelled out in full, and small files made in a
 * temporary folder cover a missing duration and unreadable input. runCorvel is the way to the
 * program for these tests, the last of which uses it for command lines that end with status 2.
 */
#include "entry/media_checks.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "support/ebml_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

const std::string corvelProgram = CORVEL_BINARY_DIR "/src/corvel";

// Each text must also read back as the very same double. That is why 1/3 needs sixteen digits
// while 0.1 needs one. A whole number still shows a point, 48000 as "48000.0", and so does the
// exponent form, 1e22 as "1.0e+22".
TEST(MediaChecks, DecimalIsShortestWithAPoint) {
    const std::pair<double, std::string> cases[] = {
        {0.0, "0.0"}, {48000.0, "48000.0"}, {3.008, "3.008"}, {0.1, "0.1"}, {-2.0, "-2.0"},
        {1.0 / 3.0, "0.3333333333333333"}, {1e22, "1.0e+22"}, {5423.456, "5423.456"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(Headless::decimal(value), expected);
        EXPECT_EQ(std::stod(expected), value);
    }
}

// The corvel program's output and exit status for a command line.
test::CommandResult runCorvel(const std::vector<std::string>& arguments) {
    // The program's path is the first element of argv, so `arguments` holds just what a user would
    // type after it.
    std::vector<std::string> argv{corvelProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::runCommand(argv);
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
        for (const auto& arguments : {std::vector<std::string>{"--mkv-info", path},
                                      std::vector<std::string>{"--mkv-info=" + path}}) {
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
    };
    // The first file is built from a track number, a type and a codec alone, so the rest of its
    // line shows what is printed when nothing else was given, such as "-" for the name. A text
    // file and a missing one get the same answer.
    const Case cases[] = {
        {(dir / "bare.mkv").string(),
         "duration 0.0 s, chapters 0\ntrack 1 type 2 A_X lang eng default true forced false name - ch 0 blocks 0\n"},
        {(dir / "notes.txt").string(), "not readable\n"},
        {(dir / "missing.mkv").string(), "not readable\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::ostringstream out;
        Headless::mkvInfo(c.file, out);
        EXPECT_EQ(out.str(), c.expected);
        const auto run = runCorvel({"--mkv-info", c.file});
        // Holds for the unreadable files too: "not readable" is an answer of this mode, not a
        // failure of the program.
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, c.expected);
    }
}

TEST(MediaChecks, SelfTestAndOtherCommandLinesKeepTheirWays) {
    // Without a value "--mkv-info" is no mode; "--selftest" as an exact element comes first.
    const auto noValue = runCorvel({"--mkv-info"});
    EXPECT_EQ(noValue.exitCode, 2);
    EXPECT_EQ(runCorvel({}).exitCode, 2);
    const auto wrongCase = runCorvel({"--MKV-INFO", test::fixture("ffmpeg.mkv").string()});
    // The file is a good one, so the status comes from the option's name alone, which is compared
    // with its case.
    EXPECT_EQ(wrongCase.exitCode, 2);
}

}  // namespace
}  // namespace corvel
