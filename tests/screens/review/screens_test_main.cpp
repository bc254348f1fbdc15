// The screen tests run in one QApplication, offscreen unless the caller chose a platform, with
// HOME and the XDG folders in a temporary folder, a session bus of their own, the en_US locale,
// DejaVu Sans and no animations, so that every run draws the same pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "screens/kit/theme.h"
#include "screens/review/harness.h"
#include "support/temporary_home.h"
#include "support/test_support.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path root = corvel::test::testRoot();
    corvel::test::useTemporaryHome();
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!listing) corvel::test::startPrivateBus();

    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    corvel::Theme::install(app);
    corvel::Theme::setAnimations(false);

    testing::InitGoogleTest(&argc, argv);
    corvel::ProcessEnv::capture(argc, argv);
    corvel::Settings::reloadForTests();
    const int result = RUN_ALL_TESTS();
    corvel::test::stopPrivateBus();
    std::error_code ec;
    fs::remove_all(root, ec);
    return result;
}
