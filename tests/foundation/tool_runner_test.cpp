/*
 * Runs small shell scripts as child processes to check how output, progress, failures, pausing and
 * cancelling are handled, and what a child inherits. Tests that steer a running child share a
 * pattern: the script writes its process number to a file, the blocking run goes to a second
 * thread, and the test thread waits for the number, acts through RunControl and collects the
 * result from the future. Process states are polled until they appear instead of being expected at
 * once. Two tests use ChildProcess directly, and the last one runs the real ffmpeg.
 */
#include "foundation/tool_runner.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/child_process.h"
#include "foundation/output_tail.h"
#include "foundation/run_control.h"
#include "foundation/tool_location.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fake tool: a shell script in a temporary helpers folder.
fs::path writeTool(const test::TempDir& dir, const std::string& name, const std::string& body) {
    return test::writeScript(dir / name, body);
}

using test::eventually;
using test::processState;
using test::waitForPid;

// Collects the progress values of a run. The lock is needed because the pause test reads them
// while the run is still reporting from another thread.
struct Fractions {
    std::mutex lock;
    std::vector<double> values;
    // The callback keeps a pointer to this object, which therefore has to outlive the run it is
    // given to.
    ToolRunner::Progress callback() {
        return [this](double f) {
            std::lock_guard guard(lock);
            values.push_back(f);
        };
    }
    // Gives a copy made under the lock, so the caller can look at it while more values arrive.
    std::vector<double> taken() {
        std::lock_guard guard(lock);
        return values;
    }
};

TEST(ToolRunnerTest, ProgressFigureOfOneBatch) {
    struct Case {
        std::string text;
        std::optional<double> expected;
    };
    // The first figure in a batch is the one that counts, so "(3/100) then (4/100)" gives 0.03.
    // Values above the total are held at 1.0. Brackets, digits and a total of exactly 100 are all
    // required, which is why "(42/1000)" gives nothing.
    const std::vector<Case> cases = {
        {"Importing (42/100)", 0.42},
        {"(3/100) then (4/100)", 0.03},
        {"(100/100)", 1.0},
        {"(250/100)", 1.0},
        {"\r(07/100)\r(09/100)\r", 0.07},
        {"(/100)", std::nullopt},
        {"42/100", std::nullopt},
        {"(42/1000)", std::nullopt},
        {"nothing", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = ToolRunner::progressFigure(c.text);
        // Stops here if one side has a value and the other has none; the comparison below reads
        // both.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.expected) << c.text;
        }
    }
}

TEST(ToolRunnerTest, Utf8SplitAcrossBatchesIsKeptWhole) {
    Utf8Stream stream;
    const std::string e = "\xC3\xA9";        // é
    const std::string emoji = "\xF0\x9F\x8E\xAC";  // 🎬
    // The batches end inside a character twice: C3 here waits for A9 in the next one, and F0 9F
    // there waits for 8E AC in the last.
    std::string out = stream.decode("caf" + e.substr(0, 1));
    out += stream.decode(e.substr(1) + emoji.substr(0, 2));
    out += stream.decode(emoji.substr(2));
    out += stream.finish();
    EXPECT_EQ(out, "caf" + e + emoji);

    // Bytes that can never form a character become U+FFFD, and so does a character cut off by the
    // end of the stream.
    Utf8Stream broken;
    // FF is wrong at once. E2 82 could still become a three-byte character, so it is settled when
    // the stream finishes, as one U+FFFD for the two bytes.
    std::string bad = broken.decode("a\xFF" "b\xE2\x82");
    bad += broken.finish();
    EXPECT_EQ(bad, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(ToolRunnerTest, LastCharactersCountsUserPerceivedCharacters) {
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one character of eight bytes
    // Two characters are nine bytes here, as the flag counts once and is not cut.
    EXPECT_EQ(lastCharacters("abc" + flag + "d", 2), flag + "d");
    EXPECT_EQ(lastCharacters("ab", 5), "ab");
}

TEST(ToolRunnerTest, KeepsTheLast2000CharactersAndDropsResets) {
    test::TempDir dir;
    auto tool = writeTool(dir, "chatty",
                          "for i in $(seq 1 500); do printf 'ab\\x1b[0mcd'; done\n"
                          "printf 'END'\n");
    RunControl control;
    std::string out = ToolRunner::run(tool, {}, control);
    // The last 2000 of the 4003 characters written start inside a reset sequence, whose remaining
    // characters are not a reset any more; the whole resets in the kept part are removed.
    std::string expected = "[0mcd";
    // Each round writes 8 characters, so 500 rounds and "END" make 4003. Dropping the first 2003
    // skips 250 rounds and "ab" plus the escape character of the next. What is left of that round
    // is "[0mcd", followed by 249 whole rounds and "END": 5 + 1992 + 3 = 2000. Resets are removed
    // after the cut; removing them first would keep more text.
    for (int i = 0; i < 249; ++i) expected += "abcd";
    EXPECT_EQ(out, expected + "END");
}

TEST(ToolRunnerTest, ReportsProgressFromStandardErrorWithCarriageReturns) {
    test::TempDir dir;
    // The sleeps keep the writes apart so that they arrive as separate batches. The second holds
    // two figures and reports the first, 0.07. The third goes to standard output, so both streams
    // are read for progress.
    auto tool = writeTool(dir, "progress",
                          "printf 'Importing (42/100)\\r' >&2; sleep 0.1\n"
                          "printf '\\r(7/100)\\r(9/100)' >&2; sleep 0.1\n"
                          "printf '(250/100)\\n'\n");
    RunControl control;
    Fractions fractions;
    ToolRunner::run(tool, {}, control, fractions.callback());
    EXPECT_EQ(fractions.taken(), (std::vector<double>{0.42, 0.07, 1.0}));
}

TEST(ToolRunnerTest, ArgumentsReachTheToolUnchanged) {
    test::TempDir dir;
    // The brackets make an empty argument visible as "[]". A shell between the runner and the tool
    // would have expanded $HOME and * and removed the quotes.
    auto tool = writeTool(dir, "echoargs", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    RunControl control;
    std::string out = ToolRunner::run(tool, {"a b", "$HOME", "'q'", "*", ""}, control);
    EXPECT_EQ(out, "[a b][$HOME]['q'][*][]");
}

TEST(ToolRunnerTest, FailingToolQuotesItsCleanedOutputEnd) {
    test::TempDir dir;
    auto coloured = writeTool(dir, "fake-tool",
                              "echo 'reading input'\n"
                              "printf '\\x1b[1;31mError:\\x1b[0m bad \\x1b[33mthing\\x1b[m\\n\\n' >&2\n"
                              "exit 2\n");
    RunControl control;
    try {
        ToolRunner::run(coloured, {}, control);
        FAIL() << "no error";
    } catch (const MFError& e) {
        // Both streams end up in one text, colour sequences are removed and the blank lines at the
        // end are trimmed.
        EXPECT_EQ(e.description(), "fake-tool failed (exit 2): reading input\nError: bad thing");
    }

    auto verbose = writeTool(dir, "verbose",
                             "for i in $(seq 1 100); do printf 'line %03d\\n' $i; done\nexit 3\n");
    try {
        ToolRunner::run(verbose, {}, control);
        FAIL() << "no error";
    } catch (const MFError& e) {
        const std::string prefix = "verbose failed (exit 3): ";
        ASSERT_EQ(e.description().substr(0, prefix.size()), prefix);
        std::string quoted = e.description().substr(prefix.size());
        // The script writes 100 lines of 9 bytes. Trimming the last newline leaves 899, of which
        // the last 400 are quoted. Cutting before trimming would give 399.
        EXPECT_EQ(quoted.size(), 400u);
        EXPECT_EQ(quoted.substr(quoted.size() - 8), "line 100");
    }

    auto silent = writeTool(dir, "silent", "exit 1\n");
    try {
        ToolRunner::run(silent, {}, control);
        FAIL() << "no error";
    } catch (const MFError& e) {
        // With no output the message simply ends after the colon and space.
        EXPECT_EQ(e.description(), "silent failed (exit 1): ");
    }
}

TEST(ToolRunnerTest, MissingOrNotExecutableToolThrowsTheSystemError) {
    test::TempDir dir;
    test::writeFile(dir / "plain", "#!/bin/bash\necho hi\n");
    RunControl control;
    // No file, no execute permission and a folder: in each case the tool never starts, so the
    // error is the system's and not the MFError of a tool that ran and failed.
    for (const fs::path& tool : {dir / "absent", dir / "plain", dir.path()}) {
        try {
            ToolRunner::run(tool, {}, control);
            FAIL() << tool;
        } catch (const std::system_error& e) {
            EXPECT_NE(e.code().value(), 0) << tool;
        }
    }
}

TEST(ToolRunnerTest, PauseStopsTheChildAndResumeContinuesIt) {
    test::TempDir dir;
    auto pidFile = dir / "pid";
    auto tool = writeTool(dir, "worker",
                          "echo $$ > '" + pidFile.string() + "'\n"
                          "for i in $(seq 1 100); do printf '(%d/100)\\n' $i; sleep 0.01; done\n");
    RunControl control;
    Fractions fractions;
    // run() blocks until the child ends, so it needs a thread of its own. The control and the
    // fractions are declared before the future: its destructor waits for the run, so they are
    // still there if an ASSERT leaves the test early.
    auto run = std::async(std::launch::async, [&] { return ToolRunner::run(tool, {}, control, fractions.callback()); });
    pid_t pid = waitForPid(pidFile);
    ASSERT_GT(pid, 0);
    control.pause();
    // Pausing twice counts as once: the single resume below must be enough.
    control.pause();
    ASSERT_TRUE(eventually([&] { return processState(pid) == "T"; }));
    size_t seen = fractions.taken().size();
    // Time for up to thirty more steps of the script if it were still running.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(processState(pid), "T");
    EXPECT_LE(fractions.taken().size(), seen + 1);  // one batch may have been in flight
    control.resume();
    ASSERT_TRUE(eventually([&] { return processState(pid) != "T"; }));
    EXPECT_NO_THROW(run.get());
    // The last figure is (100/100), so the child went on to its end after the pause.
    EXPECT_DOUBLE_EQ(fractions.taken().back(), 1.0);
}

TEST(ToolRunnerTest, CancelEndsTheChildWhetherRunningOrPaused) {
    test::TempDir dir;
    auto pidFile = dir / "pid";
    // The child notes that it acted on SIGTERM: a paused child that was not also continued could not,
    // and would end only by the SIGKILL after the grace period.
    auto termFile = dir / "terminated";
    // A shell runs its trap once the current command has ended, so the loop uses short sleeps to
    // react quickly. At 3000 rounds it lasts at least 30 seconds and cannot finish by itself
    // during the test.
    auto tool = writeTool(dir, "slow",
                          "trap \"touch '" + termFile.string() +
                              "'; exit 143\" TERM\n"
                              "echo $$ > '" +
                              pidFile.string() +
                              "'\n"
                              "for i in $(seq 1 3000); do sleep 0.01; done\n");
    for (bool pausedFirst : {false, true}) {
        // Without this the second round would read the process number of the first child, and its
        // termination mark would pass for a new one.
        fs::remove(pidFile);
        fs::remove(termFile);
        RunControl control;
        auto run = std::async(std::launch::async, [&] { return ToolRunner::run(tool, {}, control); });
        pid_t pid = waitForPid(pidFile);
        ASSERT_GT(pid, 0);
        if (pausedFirst) {
            control.pause();
            ASSERT_TRUE(eventually([&] { return processState(pid) == "T"; }));
        }
        control.cancel();
        EXPECT_THROW(run.get(), CancelError) << pausedFirst;
        // An ended child that nobody has waited for would still show a state, so an empty one
        // means it was collected.
        EXPECT_EQ(processState(pid), "") << "the child was reaped";
        EXPECT_TRUE(fs::exists(termFile))
            << "the child ended by SIGTERM, not by the kill after the grace period; " << pausedFirst;
    }
}

TEST(ToolRunnerTest, CancelKillsAChildThatIgnoresTermination) {
    test::TempDir dir;
    auto pidFile = dir / "pid";
    // The empty trap makes the shell ignore SIGTERM, which leaves SIGKILL as the way to end it.
    // That signal also ends a stopped process, so the pause below must not get in the way.
    auto tool = writeTool(dir, "stubborn",
                          "trap '' TERM\necho $$ > '" + pidFile.string() + "'\n"
                          "for i in $(seq 1 3000); do sleep 0.01; done\n");
    RunControl control;
    auto run = std::async(std::launch::async, [&] { return ToolRunner::run(tool, {}, control); });
    pid_t pid = waitForPid(pidFile);
    ASSERT_GT(pid, 0);
    control.pause();
    ASSERT_TRUE(eventually([&] { return processState(pid) == "T"; }));
    control.cancel();
    EXPECT_THROW(run.get(), CancelError);
    EXPECT_EQ(processState(pid), "");
}

TEST(ToolRunnerTest, ChildKeepsNoDescriptorOfThisProcess) {
    test::TempDir dir;
    // A descriptor opened without close-on-exec, as a library might.
    int leaked = ::open((dir / "secret").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(leaked, 0);
    // A test of the path opens no descriptor in the shell, so nothing of its own can be mistaken for
    // the parent's (a pipeline would open pipes while it runs).
    const std::string fd = std::to_string(leaked);
    // The closing exit 0 matters: for a descriptor that is absent the last test in the loop fails,
    // and its status would otherwise become the script's and make the run throw.
    auto tool = writeTool(dir, "fds", "for n in 0 1 2 " + fd + "; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done; exit 0\n");
    RunControl control;
    std::string out = ToolRunner::run(tool, {}, control);
    ::close(leaked);
    EXPECT_EQ(out, "0 1 2 ") << out;
}

TEST(ChildProcessTest, ChildGetsTheEnvironmentWithoutTheToken) {
    ::setenv("CORVEL_TMDB_TOKEN", "secret-token-value", 1);
    ::setenv("CORVEL_CHILD_CHECK", "passed on", 1);
    // Declared outside the inner block so that it outlives the child, whose callback appends to
    // it.
    std::string out;
    {
        ChildProcess child("/usr/bin/env", {}, [&](std::string_view bytes) { out.append(bytes); });
        EXPECT_EQ(child.wait(), 0);
    }
    ::unsetenv("CORVEL_TMDB_TOKEN");
    ::unsetenv("CORVEL_CHILD_CHECK");
    // Shows that the environment is passed on at all; without it, the missing token below would
    // prove nothing.
    EXPECT_NE(out.find("CORVEL_CHILD_CHECK=passed on\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("CORVEL_TMDB_TOKEN"), std::string::npos);
    // Looks for the value too, in case it is passed under another name.
    EXPECT_EQ(out.find("secret-token-value"), std::string::npos);
}

TEST(ChildProcessTest, NoChildOutlivesItsParent) {
    // A stand-in for Corvel: a process of its own that starts a long child, tells its number and
    // waits, until it is killed without a chance to clean up.
    int report[2];
    // The pipe carries the number of the long child from the forked process back to the test.
    ASSERT_EQ(::pipe(report), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    // The forked copy must not return into the test framework, or the remaining tests would run
    // twice. It therefore swallows exceptions and leaves by _exit.
    if (parent == 0) {
        ::close(report[0]);
        try {
            ChildProcess child("/bin/sleep", {"300"}, {});  // outlasts the wait for its end below
            const pid_t pid = child.pid();
            [[maybe_unused]] auto ignored = ::write(report[1], &pid, sizeof pid);
            ::pause();
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(report[1]);
    pid_t child = 0;
    // The write end was closed above so that this read meets the end of the pipe, and does not
    // wait for good, if the forked process ends without reporting. A short read counts as not
    // told.
    const bool told = ::read(report[0], &child, sizeof child) == static_cast<ssize_t>(sizeof child);
    ::close(report[0]);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    // Checked after the kill and the wait, so a failure here does not leave the forked process
    // behind.
    ASSERT_TRUE(told);
    // Gone, or a zombie its new parent has not reaped yet: either way no longer running.
    std::string state;
    const bool ended = eventually([&] {
        state = processState(child);
        return state.empty() || state == "Z";
    });
    EXPECT_TRUE(ended) << "state " << state;
    // If the check failed, the sleeper would otherwise stay for up to 300 seconds.
    if (!state.empty() && state != "Z") ::kill(child, SIGKILL);
}

TEST(ToolRunnerTest, FFmpegProgressFromARealRun) {
    test::TempDir dir;
    auto ffmpeg = ToolLocation::ffmpeg();
    ASSERT_TRUE(ffmpeg);
    RunControl control;
    Fractions fractions;
    // The source is a generated 2 second picture, so no input file is needed. Progress goes to
    // standard output through pipe:1, and the output path comes last because it is replaced
    // further down.
    std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-progress", "pipe:1",
                                          "-f", "lavfi", "-i", "testsrc=duration=2:size=64x64:rate=25",
                                          "-c:v", "mpeg4", "-y", "file:" + (dir / "out.mp4").string()};
    std::string out = ToolRunner::runFFmpeg(*ffmpeg, arguments, 2.0, control, fractions.callback());
    auto values = fractions.taken();
    ASSERT_FALSE(values.empty());
    // At 25 frames a second the last of the 50 frames starts at 1.96 s, which is 0.98 of the
    // duration and not 1.0.
    EXPECT_GT(values.back(), 0.9);  // the start time of the last frame
    for (double v : values) EXPECT_TRUE(v >= 0 && v <= 1.0) << v;
    // The progress lines are used for the figures and kept out of the returned text.
    EXPECT_EQ(out.find("out_time"), std::string::npos) << out;

    // Without a duration there is no progress; a failure quotes ffmpeg's error, not its progress.
    Fractions none;
    // ffmpeg does not create folders, so this path makes it fail with a message that names the
    // folder.
    arguments.back() = "file:" + (dir / "missing-folder" / "out.mp4").string();
    try {
        ToolRunner::runFFmpeg(*ffmpeg, arguments, std::nullopt, control, none.callback());
        FAIL() << "no error";
    } catch (const MFError& e) {
        // A search from the end limited to position 0 can match at the start alone, so this checks
        // the prefix and leaves the exit code open.
        EXPECT_EQ(e.description().rfind("ffmpeg failed (exit ", 0), 0u) << e.description();
        EXPECT_NE(e.description().find("missing-folder"), std::string::npos) << e.description();
        EXPECT_EQ(e.description().find("progress="), std::string::npos) << e.description();
    }
    EXPECT_TRUE(none.taken().empty());
}

}  // namespace
}  // namespace corvel
