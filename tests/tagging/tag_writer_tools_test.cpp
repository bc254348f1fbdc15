/*
 * Runs the parts of TagWriter that depend on outside programs: rebuilding a file with a remux
 * tool, and finding other processes that hold a file open for writing. Small bash scripts in a
 * temporary directory stand in for the tools and record their arguments, print prepared output,
 * fail or hang. The lookup finds lsof through the PATH in ProcessEnv, which is state of the whole
 * process, so each test that replaces it resets it at its end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>
#include <future>
#include <mutex>

#include "foundation/child_process.h"
#include "foundation/process_env.h"
#include "foundation/run_control.h"
#include "support/test_support.h"
#include "tagging/tag_writer.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The interpreter line and the execute permission are both needed for the script to be started
// like a program. The path is returned so that the call can be used as the tool argument.
fs::path writeTool(const fs::path& path, const std::string& body) {
    test::writeFile(path, "#!/bin/bash\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(RunRemuxTest, PassesTheRebuildArgumentsInOrder) {
    test::TempDir dir;
    auto tool = writeTool(dir / "corvel-remux",
                          "printf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\n"
                          "printf 'Rebuilding (37/100) (60/100)\\n' >&2\n");
    RunControl control;
    std::vector<double> fractions;
    std::mutex lock;
    // The lock lets the callback run on another thread than the test's.
    auto progress = [&](double f) {
        std::lock_guard guard(lock);
        fractions.push_back(f);
    };
    TagWriter writer;
    writer.runRemux(tool, dir / "in file.mp4", dir / "out.mp4", dir.path(), 12345, 500, {2, 5}, control, progress);
    const std::string d = dir.path().string();
    // The script prints one argument to a line, so "in file.mp4" on a single line proves that a
    // path with a space is passed as one argument. Each track to remove gets its own -rem.
    EXPECT_EQ(test::readFile(dir / "args"), "-tmp\n" + d + "\n-inter\n500\n-moovpad\n12345\n-rem\n2\n-rem\n5\n" + d +
                                                "/in file.mp4\n-out\n" + d + "/out.mp4\n");
    // The tool prints two counts in one line and just the first is reported, 37/100 = 0.37.
    EXPECT_EQ(fractions, std::vector<double>{0.37});

    // With no tracks to remove there is no -rem, and an empty progress callback is accepted. The
    // script overwrites the argument file, so this reads the second run.
    writer.runRemux(tool, dir / "in.mp4", dir / "out.mp4", dir.path(), 0, 100, {}, control, {});
    EXPECT_EQ(test::readFile(dir / "args").find("-rem"), std::string::npos);
}

TEST(RunRemuxTest, FailureCarriesTheLast1500CharactersTrimmed) {
    test::TempDir dir;
    auto tool = writeTool(dir / "corvel-remux",
                          "for i in $(seq 1 300); do printf 'note %03d\\n' $i; done\n"
                          "printf '\\x1b[31mbad sample table\\x1b[0m  \\n\\n' >&2\nexit 4\n");
    RunControl control;
    TagWriter writer;
    try {
        writer.runRemux(tool, dir / "in.mp4", dir / "out.mp4", dir.path(), 0, 500, {}, control, {});
        FAIL() << "no error";
    } catch (const MFError& e) {
        const std::string prefix = "corvel-remux failed (exit 4): ";
        ASSERT_EQ(e.description().substr(0, prefix.size()), prefix);
        std::string kept = e.description().substr(prefix.size());
        // Colours stay in this tool's message; only the ends are trimmed.
        const std::string last = "\x1b[31mbad sample table\x1b[0m";
        EXPECT_EQ(kept.substr(kept.size() - last.size()), last);
        // The output is 300 lines of 9 characters and a last message of 29, 2,729 in all. The kept
        // 1,500 start 1,229 characters in, at the "1" of "note 137", so no white space is trimmed
        // at the front and the end alone accounts for the missing 4.
        EXPECT_EQ(kept.size(), 1500u - 4u);  // the kept 1,500 less the trimmed "  \n\n"
    }
    auto silent = writeTool(dir / "quiet-remux", "exit 1\n");
    // The inner handler checks the text and throws again, so the outer macro can still check that
    // an error came. A tool that prints nothing leaves the message ending after the colon, and the
    // name in it is that of the tool's file.
    EXPECT_THROW(
        {
            try {
                writer.runRemux(silent, dir / "in.mp4", dir / "out.mp4", dir.path(), 0, 500, {}, control, {});
            } catch (const MFError& e) {
                EXPECT_EQ(e.description(), "quiet-remux failed (exit 1): ");
                throw;
            }
        },
        MFError);
    // A tool that can't be started is a different error from one that ran and failed, so callers
    // can tell them apart by type.
    EXPECT_THROW(writer.runRemux(dir / "absent", dir / "in.mp4", dir / "out.mp4", dir.path(), 0, 500, {}, control, {}),
                 std::system_error);
}

TEST(RunRemuxTest, CancelInsideACriticalSectionStillEndsTheRun) {
    test::TempDir dir;
    auto pidFile = dir / "pid";
    auto tool = writeTool(dir / "corvel-remux",
                          "echo $$ > '" + pidFile.string() + "'\nfor i in $(seq 1 3000); do sleep 0.01; done\n");
    RunControl control;
    TagWriter writer;
    // The run needs its own thread, since this one has to pause and cancel it midway. The script's
    // loop lasts at least 30 s, which leaves time for both.
    auto run = std::async(std::launch::async, [&] {
        CriticalSection critical(control);
        writer.runRemux(tool, dir / "in.mp4", dir / "out.mp4", dir.path(), 0, 500, {}, control, {});
    });
    const pid_t pid = test::waitForPid(pidFile);
    ASSERT_GT(pid, 0);
    control.pause();
    // The cancel reaches a tool that the pause has stopped.
    EXPECT_TRUE(test::eventually([&] { return test::processState(pid) == "T"; }, 60s));
    control.cancel();
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
    EXPECT_THROW(run.get(), CancelError);
}

// Holds `file` open in a child process ("sleep") with the given redirection, until destroyed.
struct Holder {
    std::unique_ptr<ChildProcess> child;
    Holder(const fs::path& file, const std::string& redirection) {
        std::promise<void> ready;
        auto readyFuture = ready.get_future();
        bool told = false;
        child = std::make_unique<ChildProcess>(
            "/bin/bash",
            std::vector<std::string>{"-c", "exec 3" + redirection + "'" + file.string() + "'; echo ready; exec sleep 30"},
            [&, told](std::string_view) mutable {
                // A promise can be set just once, and a second call would throw. The flag lives in
                // the lambda's own copy, so later output from the child leaves the promise alone.
                if (!told) ready.set_value();
                told = true;
            });
        readyFuture.wait_for(60s);
        // "ready" is printed before the final exec: wait until the child has become "sleep".
        auto comm = fs::path("/proc") / std::to_string(child->pid()) / "comm";
        test::eventually([&] { return test::readFile(comm) == "sleep\n"; }, 60s);
    }
};

TEST(OpenForWritingTest, SeesOtherWritersButNotReadersOrItself) {
    test::TempDir dir;
    auto file = dir / "film.mp4";
    test::writeFile(file, "data");
    RunControl control;
    for (bool withLsof : {true, false}) {
        SCOPED_TRACE(withLsof ? "lsof" : "/proc");
        // The directory named here is never created, so no lsof is found on the PATH and the
        // second round has to read /proc.
        if (!withLsof) ProcessEnv::setForTests(ProcessEnv::arguments(), {{"PATH", (dir / "empty").string()}});
        {
            // The redirections choose how the child opens the file: ">>" for writing without
            // emptying it, "<>" for reading and writing, "<" for reading.
            Holder writer(file, ">>");
            EXPECT_EQ(TagWriter::openForWriting(file, control), std::vector<std::string>{"sleep"});
        }
        {
            Holder both(file, "<>");
            EXPECT_EQ(TagWriter::openForWriting(file, control), std::vector<std::string>{"sleep"});
        }
        {
            Holder reader(file, "<");
            EXPECT_TRUE(TagWriter::openForWriting(file, control).empty());
        }
        // This process's own writable descriptor must not count. O_CLOEXEC keeps it out of child
        // processes: an lsof that inherited it would itself hold the file open for writing.
        int own = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(own, 0);
        EXPECT_TRUE(TagWriter::openForWriting(file, control).empty());
        ::close(own);
        EXPECT_TRUE(TagWriter::openForWriting(dir / "absent.mp4", control).empty());
        ProcessEnv::reset();
    }
}

// lsof lists every open file; only descriptors of the file's device and inode held for writing by
// another process count.
TEST(OpenForWritingTest, ReadsLsofsListingByDeviceAndInode) {
    test::TempDir dir;
    auto file = dir / "film.mp4";
    test::writeFile(file, "data");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // In lsof's field output the first letter names the field: D is the device in hexadecimal and
    // i the inode in decimal. Both must match, as an inode number is unique within one device
    // only.
    const std::string device = fmt::format("D0x{:x}", info.st_dev);
    const std::string inode = fmt::format("i{}", info.st_ino);
    const std::string other = fmt::format("i{}", info.st_ino + 1);
    const std::vector<std::string> listing = {
        "p1",   "cwriter", "f3", "aw", device, inode,  "f4", "ar", device, inode,        // one writer, one read
        "p2",   "cboth",   "f5", "au", device, inode,                                    // read and write
        "p3",   "cother",  "f6", "aw", device, other,  "f7", "aw", "D0x1", inode,      // other files
        "p" + std::to_string(::getpid()), "cself", "f8", "aw", device, inode,          // this process
        "p4",   "clast",   "f9", "aw", device, inode,                                    // ends the output
    };
    std::string output;
    for (const auto& line : listing) output += line + "\n";
    // Without the final newline, the last record is complete only when the output ends, so "last"
    // is found only if the reader also handles what remains then.
    output.pop_back();
    fs::create_directories(dir / "bin");
    test::writeFile(dir / "listing", output);
    writeTool(dir / "bin" / "lsof", "cat '" + (dir / "listing").string() + "'\n");
    ProcessEnv::setForTests(ProcessEnv::arguments(), {{"PATH", (dir / "bin").string()}});
    RunControl control;
    EXPECT_EQ(TagWriter::openForWriting(file, control), (std::vector<std::string>{"writer", "both", "last"}));
    ProcessEnv::reset();
}

// lsof stuck on a hung network mount: the /proc scan answers after the limit, and a cancelled job
// ends it at once. The stuck lsof would end only after 30 s, beyond the time limits below.
TEST(OpenForWritingTest, AStuckLsofGivesWayToTheProcScanOrToACancel) {
    test::TempDir dir;
    auto file = dir / "film.mp4";
    test::writeFile(file, "data");
    fs::create_directories(dir / "bin");
    // The script uses exec so that the sleep takes over its process and ending that process leaves
    // no child behind. The full path is needed because the PATH holds nothing but this lsof.
    writeTool(dir / "bin" / "lsof", "echo \"$@\" > '" + (dir / "arguments").string() + "'\nexec /bin/sleep 30\n");
    ProcessEnv::setForTests(ProcessEnv::arguments(), {{"PATH", (dir / "bin").string()}});
    Holder writer(file, ">>");

    RunControl control;
    auto started = std::chrono::steady_clock::now();
    // After 300 ms the wait for lsof is given up and /proc supplies the answer. The 20 s bound
    // lies below the 30 s of the sleep, so passing it proves that the sleep wasn't waited out.
    EXPECT_EQ(TagWriter::openForWriting(file, control, 300ms), std::vector<std::string>{"sleep"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    // The letters after -F ask for process, command, descriptor, access, device and inode, the
    // fields the listing test above supplies. -b makes lsof avoid kernel calls that can block, and
    // -w silences its warnings.
    EXPECT_EQ(test::readFile(dir / "arguments"), "-b -w -F pcfaDi\n");

    // With no limit to speak of, only the cancel ends the wait, once lsof has started.
    fs::remove(dir / "arguments");
    // The first run's argument file has just been removed, since its presence is the sign that
    // lsof has started. Left in place, it would let the cancel come before the second lsof runs.
    RunControl cancelled;
    started = std::chrono::steady_clock::now();
    auto cancel = std::async(std::launch::async, [&] {
        test::eventually([&] { return fs::exists(dir / "arguments"); }, 60s);
        cancelled.cancel();
    });
    EXPECT_THROW(TagWriter::openForWriting(file, cancelled, std::chrono::hours(1)), CancelError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    // Waits for the helper thread, which still refers to `cancelled` and `dir`, before the test
    // goes on to its end.
    cancel.get();
    ProcessEnv::reset();
}

}  // namespace
}  // namespace corvel
