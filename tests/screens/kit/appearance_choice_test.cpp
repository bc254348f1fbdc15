/*
 * Checks how the appearance choice is read from stored text, written back, announced and turned
 * into a look. Setting a choice goes through Settings, then shows up as a ScreenSettings signal
 * and as a new Theme look; automatic instead asks the desktop portal, played here by a fake bus
 * service. Settings and Theme are shared by the whole process, so the tests remove the
 * "appearance" key when done and the fixture puts the look back to light.
 */
#include "screens/kit/appearance_choice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusVariant>

#include "foundation/settings.h"
#include "screens/kit/screen_settings.h"
#include "screens/kit/theme.h"
#include "screens/review/fake_bus_services.h"
#include "screens/review/harness.h"

namespace corvel {
namespace {

TEST(AppearanceChoice, IsMadeFromItsExactRawValues) {
    struct Case {
        const char* text;
        std::optional<AppearanceChoice::Case> expected;
    };
    // The near misses matter: "dark" and "Dark " must give nothing, so matching is case-sensitive
    // and nothing is trimmed.
    const Case cases[] = {{"Automatic", AppearanceChoice::automatic}, {"Light", AppearanceChoice::light},
                          {"Dark", AppearanceChoice::dark},           {"dark", std::nullopt},
                          {"", std::nullopt},                         {"Dark ", std::nullopt}};
    for (const Case& c : cases) {
        const auto choice = AppearanceChoice::fromRawValue(c.text);
        // Fatal on purpose: with a mismatch, the lines below could dereference an empty
        // `expected`.
        ASSERT_EQ(choice.has_value(), c.expected.has_value()) << c.text;
        if (choice) {
            EXPECT_EQ(choice->value(), *c.expected);
            EXPECT_EQ(choice->rawValue(), c.text);
        }
    }
    EXPECT_EQ(AppearanceChoice::allCases[0], AppearanceChoice::automatic);
    EXPECT_EQ(AppearanceChoice::allCases[2], AppearanceChoice::dark);
}

TEST(AppearanceChoice, CurrentReadsTheStoredTextAndFallsBackToAutomatic) {
    struct Case {
        // nullopt means the key is absent, which differs from a stored empty string; the number 2
        // stands for a value of the wrong JSON type.
        std::optional<nlohmann::json> stored;
        AppearanceChoice::Case expected;
    };
    const Case cases[] = {{"Light", AppearanceChoice::light},     {"Dark", AppearanceChoice::dark},
                          {"dark", AppearanceChoice::automatic},  {"", AppearanceChoice::automatic},
                          {std::nullopt, AppearanceChoice::automatic}, {2, AppearanceChoice::automatic},
                          {"Automatic", AppearanceChoice::automatic}};
    for (const Case& c : cases) {
        if (c.stored)
            Settings::set("appearance", *c.stored);
        else
            Settings::remove("appearance");
        EXPECT_EQ(AppearanceChoice::current().value(), c.expected) << (c.stored ? c.stored->dump() : "absent");
    }
    Settings::remove("appearance");
}

TEST(AppearanceChoice, SetCurrentStoresAnnouncesAndApplies) {
    std::vector<QString> changed;
    // The lambda refers to the local `changed` while the sender is a shared instance, so the
    // connection has to be cut before the test returns.
    auto connection = QObject::connect(&ScreenSettings::instance(), &ScreenSettings::changed,
                                       [&](const QString& key) { changed.push_back(key); });
    AppearanceChoice::setCurrent(AppearanceChoice::dark);
    EXPECT_EQ(Settings::string("appearance"), "Dark");
    EXPECT_EQ(Theme::look(), Look::dark);
    AppearanceChoice::setCurrent(AppearanceChoice::light);
    EXPECT_EQ(Settings::string("appearance"), "Light");
    EXPECT_EQ(Theme::look(), Look::light);
    EXPECT_EQ(changed, (std::vector<QString>{"appearance", "appearance"}));
    QObject::disconnect(connection);
    Settings::remove("appearance");
}

class AutomaticAppearance : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test waits on a bus
        // that isn't there.
        ASSERT_FALSE(test::sessionBusAddress().empty()) << "dbus-daemon did not start";
        ASSERT_TRUE(services.isConnected());
        Settings::remove("appearance");
    }
    void TearDown() override {
        Settings::remove("appearance");
        Theme::applyLook(Look::light);
    }

    // Applies automatic from the opposite look and waits for the portal's answer to land.
    Look applyFrom(Look start) {
        // Starting from the opposite look makes the answer visible; from the expected look, a
        // portal that was never heeded would pass too.
        Theme::applyLook(start);
        // Counted before apply(), so a read made during the call is still noticed.
        const int before = services.portalReads();
        AppearanceChoice::apply();
        EXPECT_TRUE(test::waitUntil([&] { return services.portalReads() > before; }));
        // The fake counts a read before the answer has changed the look here, hence a second wait.
        // Its result is not checked, because the caller compares the returned look.
        test::waitUntil([&] { return Theme::look() != start; }, std::chrono::seconds(60));
        return Theme::look();
    }

    test::FakeBusServices services;
};

TEST_F(AutomaticAppearance, FollowsThePortalsColourSchemeInOneOrTwoVariants) {
    struct Case {
        uint value;
        int layers;
        Look expected;
    };
    // Only 1 means dark. The case {1, 2} wraps the value in two variants, starts light and must
    // end dark; 0 and 2 both end light.
    const Case cases[] = {{1, 1, Look::dark}, {1, 2, Look::dark}, {0, 1, Look::light},
                          {0, 2, Look::light}, {2, 1, Look::light}, {2, 2, Look::light}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " layers " << c.layers);
        services.setColorScheme(QVariant(c.value), c.layers);
        const Look start = c.expected == Look::dark ? Look::light : Look::dark;
        EXPECT_EQ(applyFrom(start), c.expected);
    }
}

TEST_F(AutomaticAppearance, AnErrorOrAnotherTypeIsLight) {
    services.setColorScheme(QVariant(), 1);
    // The string "1" would be dark if it were converted to a number, so ending light shows that
    // the type counts.
    EXPECT_EQ(applyFrom(Look::dark), Look::light);
    services.setColorScheme(QVariant(QStringLiteral("1")), 1);
    EXPECT_EQ(applyFrom(Look::dark), Look::light);
}

TEST_F(AutomaticAppearance, AChangeSignalSwitchesWhileAutomaticAndIsIgnoredWhileLight) {
    // Settles on light first, so that only the change signal can turn the look dark.
    services.setColorScheme(QVariant(0u), 2);
    EXPECT_EQ(applyFrom(Look::dark), Look::light);
    // The bus may take the listener's match rule after the first signal went out, so the signal
    // is sent again until it lands; it says the same each time.
    auto emitUntil = [&](uint value, Look look) {
        return test::waitUntil([&] {
            if (Theme::look() == look) return true;
            services.emitColorSchemeChanged(value);
            test::waitUntil([&] { return Theme::look() == look; }, std::chrono::milliseconds(100));
            return Theme::look() == look;
        });
    };
    EXPECT_TRUE(emitUntil(1, Look::dark));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::palette(Look::dark).color(QPalette::Window));
    EXPECT_TRUE(emitUntil(0, Look::light));

    AppearanceChoice::setCurrent(AppearanceChoice::light);
    services.emitColorSchemeChanged(1);
    // The condition never holds, so this spends the full 200 ms and gives a wrongly followed
    // signal time to land.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(Theme::look(), Look::light);
}

}  // namespace
}  // namespace corvel
