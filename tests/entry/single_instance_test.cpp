// Handing files to the running instance: a listener in this process and the real program as the
// later launch, a stale socket file, the message bound and the peer check.
#include "entry/single_instance.h"

#include <gtest/gtest.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "app/qt_test_app.h"
#include "entry/program_runner.h"
#include "foundation/fd.h"
#include "foundation/paths.h"
#include "foundation/process_env.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Files = SingleInstance::Files;

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        test::qtApplication();
        const auto path = SingleInstance::socketPath();
        ASSERT_TRUE(path);
        socket = *path;
    }
    std::unique_ptr<SingleInstance::Listener> listen() {
        return SingleInstance::Listener::listen(socket, [this](const Files& files) { received.push_back(files); });
    }
    bool receivedSome(size_t count) {
        return test::spinUntil([&] { return received.size() >= count; }, 10'000);
    }
    // A later launch's hand-off from a thread of its own: the listener answers on this thread's
    // event loop, which runs meanwhile.
    bool handOff(const Files& files) {
        auto done = std::async(std::launch::async, [&] { return SingleInstance::handOff(socket, files); });
        test::spinUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60'000);
        return done.get();
    }

    fs::path socket;
    std::vector<Files> received;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsFilesOver) {
    EXPECT_EQ(socket.parent_path().filename(), Paths::folderName());
    auto listener = listen();
    ASSERT_TRUE(listener);
    EXPECT_EQ(fs::status(socket.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(socket).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    test::ProgramHome home;
    home.extra["XDG_RUNTIME_DIR"] = *ProcessEnv::get("XDG_RUNTIME_DIR");
    test::TempDir videos;
    const pid_t child = home.start({"film one.mp4", "/media/b.mkv"}, videos.path());
    ASSERT_TRUE(receivedSome(1));
    const auto result = home.finish(child);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(received, (std::vector<Files>{{videos / "film one.mp4", "/media/b.mkv"}}));

    // A launch without files still announces itself, with an empty list. It waits for this
    // instance's answer, so the event loop runs before the launch is waited for.
    const pid_t bare = home.start({});
    ASSERT_TRUE(receivedSome(2));
    EXPECT_EQ(home.finish(bare).status, 0);
    EXPECT_EQ(received[1], Files{});

    // An automated run neither hands over nor listens: it runs on its own.
    const auto automated = home.run({"--mkv-info", "/nonexistent.mkv"});
    EXPECT_EQ(automated.out, "can't read /nonexistent.mkv: No such file or directory\n");
    EXPECT_FALSE(test::spinUntil([&] { return received.size() > 2; }, 300));
}

TEST_F(SingleInstanceTest, AStaleSocketFileIsReplaced) {
    {
        // Bound once and never listened on: what an instance that died leaves behind.
        const Fd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        fs::create_directories(socket.parent_path());
        std::strcpy(address.sun_path, socket.c_str());
        ::unlink(socket.c_str());
        ASSERT_EQ(::bind(dead.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    }
    ASSERT_TRUE(fs::exists(socket));
    EXPECT_FALSE(SingleInstance::handOff(socket, {"/a.mp4"})) << "nobody answers there";
    auto listener = listen();
    ASSERT_TRUE(listener);
    EXPECT_TRUE(handOff({"/a.mp4", "/b.mp4"}));
    ASSERT_TRUE(receivedSome(1));
    EXPECT_EQ(received[0], (Files{"/a.mp4", "/b.mp4"}));
    EXPECT_FALSE(listen()) << "one instance listens";
    listener.reset();
    EXPECT_FALSE(fs::exists(socket)) << "the instance takes its socket file with it";
}

TEST_F(SingleInstanceTest, AMessageOverTheBoundIsDropped) {
    auto listener = listen();
    ASSERT_TRUE(listener);
    {
        const Fd client(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        // Written from a thread: the listener reads on this thread's event loop.
        std::atomic<bool> written{false};
        std::thread writer([&] {
            const std::string big(SingleInstance::maxMessage + 1, 'a');
            (void)!::write(client.get(), big.data(), big.size());
            ::shutdown(client.get(), SHUT_WR);
            written = true;
        });
        EXPECT_TRUE(test::spinUntil([&] { return written.load(); }, 10'000));
        writer.join();
    }
    EXPECT_TRUE(handOff({"/after.mp4"}));
    ASSERT_TRUE(receivedSome(1));
    EXPECT_EQ(received, (std::vector<Files>{{"/after.mp4"}})) << "only the message within the bound";
}

TEST_F(SingleInstanceTest, AnInstanceThatDoesNotTakeTheFilesIsNoHandOff) {
    // An instance stopped (or hung) while it listens: connections wait and nobody reads them.
    fs::create_directories(socket.parent_path());
    ::unlink(socket.c_str());
    const Fd stopped(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::bind(stopped.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(stopped.get(), 16), 0);
    EXPECT_FALSE(SingleInstance::handOff(socket, {"/a.mp4"}, std::chrono::milliseconds(300)));
    // Taken in but never read: still no answer.
    const Fd accepted(::accept(stopped.get(), nullptr, nullptr));
    EXPECT_FALSE(SingleInstance::handOff(socket, {"/b.mp4"}, std::chrono::milliseconds(300)));
    ::unlink(socket.c_str());
}

TEST_F(SingleInstanceTest, FilesTooManyForOneMessageAreNoHandOff) {
    auto listener = listen();
    ASSERT_TRUE(listener);
    const std::string half(SingleInstance::maxMessage / 2, 'x');
    EXPECT_FALSE(handOff({"/" + half, "/" + half, "/short.mp4"})) << "this launch opens them itself";
    // The next hand-off is the first message the instance gets: nothing of the refused one came.
    EXPECT_TRUE(handOff({"/after.mp4"}));
    ASSERT_TRUE(receivedSome(1));
    EXPECT_EQ(received, (std::vector<Files>{{"/after.mp4"}}));
}

TEST(SingleInstanceMessage, AllThePathsInOneMessageOrNone) {
    EXPECT_EQ(SingleInstance::encode({"/a b.mp4", "/c.mkv"}), std::string("/a b.mp4\0/c.mkv\0", 16));
    EXPECT_EQ(SingleInstance::decode(std::string("/a b.mp4\0\0/c.mkv", 16)), (Files{"/a b.mp4", "/c.mkv"}));
    EXPECT_EQ(SingleInstance::decode(""), Files{});
    // Exactly the bound fits; a byte more does not.
    const std::string fits(SingleInstance::maxMessage - 2, 'x');
    const auto whole = SingleInstance::encode({"/" + fits});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), SingleInstance::maxMessage);
    EXPECT_EQ(SingleInstance::decode(*whole), Files{"/" + fits});
    EXPECT_FALSE(SingleInstance::encode({"/" + fits + "x"}));
    EXPECT_FALSE(SingleInstance::encode({"/a.mp4", "/" + fits}));
}

TEST(SingleInstanceMessage, OnlyTheSameUserMayHandFilesOver) {
    const uid_t self = ::getuid();
    EXPECT_TRUE(SingleInstance::acceptsPeer(ucred{.pid = 1, .uid = self, .gid = 0}, self));
    EXPECT_FALSE(SingleInstance::acceptsPeer(ucred{.pid = 1, .uid = self + 1, .gid = ::getgid()}, self));
    EXPECT_FALSE(SingleInstance::acceptsPeer(ucred{.pid = ::getpid(), .uid = 0, .gid = 0}, 1000));
}

}  // namespace
}  // namespace corvel
