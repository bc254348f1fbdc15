#include "foundation/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <set>

#include "foundation/atomic_file.h"
#include "foundation/file_ops.h"
#include "foundation/matroska_header.h"
#include "foundation/mp4_box.h"
#include "support/pipe_wait.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// The sentence of what `call` threw, or "no error".
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

class RegularFileTest : public testing::Test {
protected:
    void SetUp() override {
        test::writeFile(film, "film bytes");
        fs::create_symlink(film, dir / "link.mp4");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        fs::create_symlink(pipe, dir / "link to pipe.mkv");
        fs::create_directory(dir / "folder.mp4");
    }

    test::TempDir dir;
    const fs::path film = dir / "film.mp4";
    // A pipe named like a film: an open for reading that waits for a writer would wait for ever.
    const fs::path pipe = dir / "Heat (1995).m4v";
};

TEST_F(RegularFileTest, OnlyARegularFileOpensAndTheOpenNeverWaits) {
    struct Case {
        fs::path path;
        int flags;
        std::error_code expected;  // none: opens
    };
    const std::error_code notRegular = notRegularFile();
    const Case cases[] = {
        {film, O_RDONLY, {}},
        {dir / "link.mp4", O_RDONLY, {}},
        {film, O_WRONLY, {}},
        {pipe, O_RDONLY, notRegular},
        {pipe, O_RDWR, notRegular},
        {dir / "link to pipe.mkv", O_RDONLY, notRegular},
        {dir / "folder.mp4", O_RDONLY, notRegular},
        {"/dev/null", O_RDONLY, notRegular},
        {dir / "missing.mp4", O_RDONLY, std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string() + " " + std::to_string(c.flags));
        std::error_code error = std::make_error_code(std::errc::io_error);
        Fd fd;
        ASSERT_TRUE(test::endsWithoutWaitingOn(pipe, [&] { fd = openRegular(c.path, c.flags, error); }));
        EXPECT_EQ(error, c.expected) << error.message();
        EXPECT_EQ(fd.valid(), !c.expected);
        // The descriptor is as asked for: reads wait for their bytes, and it closes on exec.
        if (fd.valid()) {
            EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        }
    }
    // A pipe for writing, without a reader, is refused too rather than waited on.
    std::error_code error;
    ASSERT_TRUE(test::endsWithoutWaitingOn(pipe, [&] { EXPECT_FALSE(openRegular(pipe, O_WRONLY, error).valid()); }));
    EXPECT_TRUE(error);
    EXPECT_EQ(notRegular.message(), "it isn't a regular file");
}

// The names in the folder that were opened since the last call, as the kernel reported each open.
std::set<std::string> openedSince(const Fd& watch) {
    std::set<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch.get(), buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) names.insert(event->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    return names;
}

TEST_F(RegularFileTest, WhatIsNoRegularFileIsNeverOpened) {
    // A device of the test's own, where it may make one, that nothing else opens: the null device.
    const fs::path device = dir / "device.mp4";
    const bool hasDevice = ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    const Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    ASSERT_GE(::inotify_add_watch(watch.get(), dir.path().c_str(), IN_OPEN), 0);
    std::vector<fs::path> paths = {pipe, dir / "link to pipe.mkv", dir / "folder.mp4"};
    if (hasDevice) paths.push_back(device);
    for (const fs::path& path : paths)
        for (const int flags : {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR | O_CREAT}) {
            SCOPED_TRACE(path.string() + " " + std::to_string(flags));
            std::error_code error;
            ASSERT_TRUE(
                test::endsWithoutWaitingOn(pipe, [&] { EXPECT_FALSE(openRegular(path, flags, error).valid()); }));
            EXPECT_EQ(error, notRegularFile());
            // The kernel reports an open as it happens.
            EXPECT_EQ(openedSince(watch), std::set<std::string>{});
        }
    // The watch sees the opens there are.
    std::error_code error;
    EXPECT_TRUE(openRegular(film, O_RDONLY, error).valid());
    EXPECT_EQ(openedSince(watch), std::set<std::string>{"film.mp4"});
}

TEST_F(RegularFileTest, NoReaderOfAFilmWaitsOnAPipeNamedLikeOne) {
    struct Case {
        const char* reader;
        std::function<std::string()> read;  // what the reader said of the pipe
    };
    RunControl control;
    const Case cases[] = {
        {"loadMoov", [&] { return failureOf([&] { loadMoov(pipe); }); }},
        {"openForReading", [&] { return failureOf([&] { openForReading(pipe); }); }},
        {"hashFile", [&] { return failureOf([&] { FileOps::hashFile(pipe, true, control); }); }},
        {"stage", [&] { return failureOf([&] { FileOps::stage(pipe, dir / "staged", control); }); }},
        {"copy", [&] { return failureOf([&] { FileOps::copy(pipe, dir / "copied", control); }); }},
        {"EBML::read", [&] { return EBML::read(pipe) ? std::string("read") : std::string(); }},
        {"AtomicFile::read", [&] { return AtomicFile::read(pipe).value_or(""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        std::string said = "not asked";
        EXPECT_TRUE(test::endsWithoutWaitingOn(pipe, [&] { said = c.read(); }))
            << "the reader waited for someone to write into the pipe";
        if (std::string(c.reader).find("::") == std::string::npos)
            EXPECT_TRUE(said.ends_with("it isn't a regular file")) << said;
        else
            EXPECT_EQ(said, "");
    }
    EXPECT_TRUE(fs::is_fifo(pipe));
}

}  // namespace
}  // namespace corvel
