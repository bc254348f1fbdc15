// Start-up before the windows: where they can be shown, and the token read from the keyring with a
// bounded wait.
#include "entry/start_up.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <cstdlib>
#include <future>

#include "app/qt_test_app.h"
#include "app/runtime.h"
#include "app/token_keyring.h"
#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "screens/kit/desktop.h"
#include "support/test_support.h"

namespace corvel {
namespace {

// Each row goes through the same steps: its variables become the environment, the platform is
// asked for, and both the choice and the named displays are compared. Rows are independent of each
// other, so a new combination needs only a new row.
TEST(StartUpTest, WhereTheWindowsCanBeShown) {
    using Platform = StartUp::Platform;
    // Displays whose names begin with "dead" do not answer.
    const auto answers = [](const std::string& display) { return !display.starts_with("dead"); };
    // One function serves as both the X11 and the Wayland probe, so the display's name alone
    // decides the answer: ":0" answers, "dead:93" does not. No row touches a real display.
    const StartUp::DisplayProbes probes{answers, answers};
    struct Case {
        std::map<std::string, std::string> environment;
        bool automated;
        Platform expected;
        // Names the displays that were tried and did not answer, joined with " or ": "dead:93" and
        // "dead-0" give "dead:93 or dead-0". It stays empty when another display can be used, as
        // with "dead:93" beside "wayland-0", but it is filled for an automated run that goes
        // offscreen.
        std::string unusable;
    };
    // With no platform chosen, an answering DISPLAY gives asIs, an answering WAYLAND_DISPLAY
    // without one gives wayland, and with neither an automated run gets offscreen and any other
    // gets none. A chosen xcb does not move over to Wayland: "xcb:nograb" with "dead:93" stays
    // none although "wayland-0" would answer.
    const Case cases[] = {
        {{{"DISPLAY", ":0"}}, false, Platform::asIs, ""},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, false, Platform::wayland, ""},
        // A platform the caller chose is kept, once its display answers.
        {{{"QT_QPA_PLATFORM", "offscreen"}}, true, Platform::asIs, ""},
        {{{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", "dead:93"}}, false, Platform::asIs, ""},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":0"}}, false, Platform::asIs, ""},
        {{{"QT_QPA_PLATFORM", "xcb"}}, false, Platform::none, ""},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "dead:93"}}, false, Platform::none, "dead:93"},
        {{{"QT_QPA_PLATFORM", "xcb:nograb"}, {"DISPLAY", "dead:93"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         false,
         Platform::none,
         "dead:93"},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "dead:93"}}, true, Platform::offscreen, "dead:93"},
        {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}}, false, Platform::asIs, ""},
        {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "dead-1"}}, false, Platform::none, "dead-1"},
        {{{"QT_QPA_PLATFORM", "wayland-egl"}}, false, Platform::asIs, ""},
        // Qt takes a platform set to nothing for its default.
        {{{"QT_QPA_PLATFORM", ""}}, false, Platform::none, ""},
        {{{"QT_QPA_PLATFORM", ""}, {"DISPLAY", "dead:93"}}, false, Platform::none, "dead:93"},
        {{}, true, Platform::offscreen, ""},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true, Platform::offscreen, ""},
        {{}, false, Platform::none, ""},
        {{{"DISPLAY", ""}}, false, Platform::none, ""},
        // A display named but not answering is no display, and is named.
        {{{"DISPLAY", "dead:93"}}, false, Platform::none, "dead:93"},
        {{{"DISPLAY", "dead:93"}}, true, Platform::offscreen, "dead:93"},
        {{{"WAYLAND_DISPLAY", "dead-0"}}, false, Platform::none, "dead-0"},
        {{{"DISPLAY", "dead:93"}, {"WAYLAND_DISPLAY", "dead-0"}}, false, Platform::none, "dead:93 or dead-0"},
        {{{"DISPLAY", "dead:93"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false, Platform::wayland, ""},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "dead-0"}}, false, Platform::asIs, ""},
    };
    for (const Case& c : cases) {
        ProcessEnv::setForTests({"corvel"}, c.environment);
        const StartUp::Choice choice = StartUp::platform(c.automated, probes);
        EXPECT_EQ(choice.platform, c.expected) << c.environment.size() << " variables, automated " << c.automated;
        EXPECT_EQ(choice.unusable, c.unusable);
    }
    // Without this, later tests in the same process would see the last row's environment. The
    // checks in the loop are EXPECTs, so a failing row still lets the test get here.
    ProcessEnv::reset();
}

TEST(StartUpTest, TheSystemProbesFindNoDisplayWhereNoneListens) {
    test::TempDir runtime;
    // A Wayland display given by name is looked up in XDG_RUNTIME_DIR, so an empty directory there
    // makes "wayland-93" absent even on a machine with a running desktop. The absolute path
    // further down covers the other form, which does not depend on that directory.
    ProcessEnv::setForTests({"corvel"}, {{"XDG_RUNTIME_DIR", runtime.path().string()}});
    const auto probes = StartUp::DisplayProbes::system();
    EXPECT_FALSE(probes.x11(":7093"));
    EXPECT_FALSE(probes.wayland("wayland-93"));
    EXPECT_FALSE(probes.wayland((runtime.path() / "absent").string()));
    ProcessEnv::reset();
}

// A keyring that answers only when the test lets it.
class HeldKeyring final : public TokenKeyring {
public:
    explicit HeldKeyring(Found found) : found_(std::move(found)) {}
    // May be called once per keyring: a second set_value on the same promise throws.
    void release() { released_.set_value(); }

protected:
    Found lookUpNow() override {
        // Blocks the calling thread until release(). The test calls release() only after the read
        // has returned, so a lookup made on the test's own thread would hang here.
        held_.wait();
        return found_;
    }
    bool storeNow(const std::string&) override { return false; }
    bool clearNow() override { return false; }

private:
    Found found_;
    std::promise<void> released_;
    // Initialised from released_, so it has to stay declared after it: members are constructed in
    // the order of their declaration.
    std::shared_future<void> held_{released_.get_future().share()};
};

class SavedTokenTest : public testing::Test {
protected:
    void SetUp() override {
        test::qtApplication();
        // The saved token is state of the whole process. Clearing it before and after each test
        // keeps one test's token from satisfying hasSaved() in the next.
        KeyStore::resetForTests();
    }
    void TearDown() override { KeyStore::resetForTests(); }

    // Reads through the keyring; answers how long the read waited.
    qint64 read(TokenKeyring& keyring, std::chrono::milliseconds limit) {
        QElapsedTimer timer;
        timer.start();
        StartUp::readSavedToken(keyring, Runtime::application(), limit);
        return timer.elapsed();
    }
};

// The limits are far beyond the waits the tests expect; they catch a wait that does not end with the
// answer, or with its own limit.
TEST_F(SavedTokenTest, AnAnswerInTimeIsThereAtOnce) {
    FakeKeyring keyring("saved-token");
    // The limit is 120 000 ms and the bound 60 000, so a read that sat out its limit instead of
    // returning with the answer fails here.
    EXPECT_LT(read(keyring, std::chrono::minutes(2)), 60'000);
    EXPECT_TRUE(KeyStore::hasSaved());

    // The first read left a saved token and nothing resets it in between, so the failing read
    // itself has to turn hasSaved() back to false.
    FakeKeyring failing("saved-token");
    failing.setAvailable(false);
    read(failing, std::chrono::seconds(2));
    EXPECT_FALSE(KeyStore::hasSaved()) << "a keyring that fails has no saved token";
}

TEST_F(SavedTokenTest, ALateAnswerIsStillTaken) {
    HeldKeyring keyring({.answered = true, .token = "late-token"});
    const qint64 waited = read(keyring, std::chrono::milliseconds(200));
    // Ten milliseconds under the limit of 200, to leave room for timer rounding. The lower bound
    // shows that the read did wait before it gave up.
    EXPECT_GE(waited, 190);
    EXPECT_LT(waited, 60'000);
    // Has to be checked before release(), while the keyring cannot have answered yet. The token
    // then arrives after readSavedToken has returned, while spinUntil runs the event loop.
    EXPECT_FALSE(KeyStore::hasSaved());
    keyring.release();
    EXPECT_TRUE(test::spinUntil([] { return KeyStore::hasSaved(); }));
}

TEST(StartUpTest, TheTokenReachesNoProgramTheDesktopStarts) {
    test::qtApplication();
    test::TempDir dir;
    // The desktop opens folders through xdg-open; this one tells what its process was given.
    const std::filesystem::path seen = dir / "environ";
    std::filesystem::create_directories(dir / "bin");
    // The script writes to a ".part" file and renames it, so once the final name exists its
    // content is complete. $$ is the script's own shell, whose environ file holds what it was
    // started with.
    test::writeScript(dir / "bin" / "xdg-open", "cat /proc/$$/environ > '" + seen.string() + ".part' && mv '" +
                                                    seen.string() + ".part' '" + seen.string() + "'\n");
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
    ::setenv(KeyStore::tokenVariable, "made-up-token", 1);

    // The test program's own command line, captured again as the program captures it.
    std::vector<std::string> arguments = ProcessEnv::arguments();
    // The pointers lead into the strings of arguments, so that vector must stay unchanged until
    // the last capture below has used them.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    StartUp::captureProcess(static_cast<int>(argv.size()), argv.data());
    KeyStore::resetForTests();
    EXPECT_EQ(KeyStore::environmentToken(), "made-up-token") << "Corvel itself still has the token";

    SystemDesktop desktop;
    desktop.openFolder(dir.path());
    // Kept in a variable and asserted only after the clean-up: an ASSERT here would leave the test
    // with the changed PATH and the token still set.
    const bool started = test::eventually([&] { return std::filesystem::exists(seen); }, std::chrono::seconds(60));
    ::setenv("PATH", oldPath.c_str(), 1);
    ::unsetenv(KeyStore::tokenVariable);
    // Captured once more now that the variables are restored, so that later tests do not find the
    // made-up token in the captured environment.
    ProcessEnv::capture(static_cast<int>(argv.size()), argv.data());
    KeyStore::resetForTests();
    ASSERT_TRUE(started) << "xdg-open never ran";

    const std::string environment = test::readFile(seen);
    // Shows that the file really holds the child's environment. An empty or foreign file would
    // pass the two checks below, which only look for something absent.
    EXPECT_NE(environment.find("PATH=" + (dir / "bin").string()), std::string::npos) << "not the child's environment";
    EXPECT_EQ(environment.find(std::string(KeyStore::tokenVariable) + "="), std::string::npos);
    // Looks for the value as well as the name, so a token passed on under another variable is
    // caught too.
    EXPECT_EQ(environment.find("made-up-token"), std::string::npos);
}

}  // namespace
}  // namespace corvel
