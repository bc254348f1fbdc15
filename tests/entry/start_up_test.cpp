// Start-up before the windows: where they can be shown, and the token read from the keyring with a
// bounded wait.
#include "entry/start_up.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <future>

#include "app/qt_test_app.h"
#include "app/runtime.h"
#include "app/token_keyring.h"
#include "foundation/key_store.h"
#include "foundation/process_env.h"

namespace corvel {
namespace {

TEST(StartUpTest, WhereTheWindowsCanBeShown) {
    using Platform = StartUp::Platform;
    struct Case {
        std::map<std::string, std::string> environment;
        bool automated;
        Platform expected;
    };
    const Case cases[] = {
        {{{"DISPLAY", ":0"}}, false, Platform::asIs},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, false, Platform::asIs},
        {{{"QT_QPA_PLATFORM", "xcb"}}, false, Platform::asIs},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, true, Platform::asIs},
        // A platform set, even to nothing, is the caller's choice.
        {{{"QT_QPA_PLATFORM", ""}}, false, Platform::asIs},
        {{}, true, Platform::offscreen},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true, Platform::offscreen},
        {{}, false, Platform::none},
        {{{"DISPLAY", ""}}, false, Platform::none},
    };
    for (const Case& c : cases) {
        ProcessEnv::setForTests({"corvel"}, c.environment);
        EXPECT_EQ(StartUp::platform(c.automated), c.expected)
            << c.environment.size() << " variables, automated " << c.automated;
    }
    ProcessEnv::reset();
}

// A keyring that answers only when the test lets it.
class HeldKeyring final : public TokenKeyring {
public:
    explicit HeldKeyring(Found found) : found_(std::move(found)) {}
    void release() { released_.set_value(); }

protected:
    Found lookUpNow() override {
        held_.wait();
        return found_;
    }
    bool storeNow(const std::string&) override { return false; }
    bool clearNow() override { return false; }

private:
    Found found_;
    std::promise<void> released_;
    std::shared_future<void> held_{released_.get_future().share()};
};

class SavedTokenTest : public testing::Test {
protected:
    void SetUp() override {
        test::qtApplication();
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

TEST_F(SavedTokenTest, AnAnswerInTimeIsThereAtOnce) {
    FakeKeyring keyring("saved-token");
    EXPECT_LT(read(keyring, std::chrono::seconds(2)), 1500);
    EXPECT_TRUE(KeyStore::hasSaved());

    FakeKeyring failing("saved-token");
    failing.setAvailable(false);
    read(failing, std::chrono::seconds(2));
    EXPECT_FALSE(KeyStore::hasSaved()) << "a keyring that fails has no saved token";
}

TEST_F(SavedTokenTest, ALateAnswerIsStillTaken) {
    HeldKeyring keyring({.answered = true, .token = "late-token"});
    const qint64 waited = read(keyring, std::chrono::milliseconds(200));
    EXPECT_GE(waited, 190);
    EXPECT_LT(waited, 1500);
    EXPECT_FALSE(KeyStore::hasSaved());
    keyring.release();
    EXPECT_TRUE(test::spinUntil([] { return KeyStore::hasSaved(); }));
}

}  // namespace
}  // namespace corvel
