// The look at start: "--appearance" by the option reader, else the stored choice.
#include "entry/windows/start_appearance.h"

#include <gtest/gtest.h>

#include "foundation/settings.h"
#include "screens/kit/theme.h"
#include "screens/review/fake_bus_services.h"
#include "screens/review/harness.h"

namespace corvel {
namespace {

// Applies the look against a fake desktop that prefers dark; the stored choice is removed before
// and after each test, so one test's setting can't decide the next.
class StartAppearanceTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no case runs without the
        // fake bus.
        ASSERT_TRUE(services.isConnected());
        // The desktop prefers dark: only the automatic choice asks it.
        services.setColorScheme(QVariant(1u), 1);
        Settings::remove("appearance");
    }
    void TearDown() override {
        Settings::remove("appearance");
        Theme::applyLook(Look::light);
    }

    // Applies from the opposite look; answers the look once any answer of the desktop has landed.
    Look applyFrom(Look start, const std::vector<std::string>& arguments, Look expected) {
        // Callers start from the look they don't expect: if the look were already right, the wait
        // would end at once and prove nothing.
        Theme::applyLook(start);
        Headless::applyAppearance(arguments);
        test::waitUntil([&] { return Theme::look() == expected; }, std::chrono::seconds(60));
        return Theme::look();
    }

    test::FakeBusServices services;
};

TEST_F(StartAppearanceTest, TheOptionsValueDecides) {
    struct Case {
        std::vector<std::string> arguments;
        Look expected;
    };
    const Case cases[] = {
        {{"corvel", "--appearance=dark"}, Look::dark},        {{"corvel", "--appearance", "dark"}, Look::dark},
        {{"corvel", "--appearance=Dark"}, Look::light},       {{"corvel", "--appearance", "Dark"}, Look::light},
        {{"corvel", "--appearance", "--trace"}, Look::light}, {{"corvel", "--appearance="}, Look::light},
    };
    // With Dark stored, the cases that expect light fail if the option is ignored. "--trace" after
    // the option is taken as its value, and like "Dark" and the empty value it gives light.
    Settings::set("appearance", "Dark");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const Look other = c.expected == Look::dark ? Look::light : Look::dark;
        const int reads = services.portalReads();
        EXPECT_EQ(applyFrom(other, c.arguments, c.expected), c.expected);
        EXPECT_EQ(services.portalReads(), reads) << "the stored choice is not applied";
    }
}

TEST_F(StartAppearanceTest, WithoutAValueTheStoredChoiceApplies) {
    // As the last argument, the option has nothing after it to take as a value.
    const std::vector<std::string> last = {"corvel", "--trace", "--appearance"};
    Settings::set("appearance", "Dark");
    EXPECT_EQ(applyFrom(Look::light, last, Look::dark), Look::dark);
    Settings::set("appearance", "Light");
    EXPECT_EQ(applyFrom(Look::dark, last, Look::light), Look::light);
    // Nothing stored is automatic: the desktop's dark preference.
    Settings::remove("appearance");
    // Dark could also come from a stored choice; the higher count shows that the desktop was
    // asked.
    const int reads = services.portalReads();
    EXPECT_EQ(applyFrom(Look::light, last, Look::dark), Look::dark);
    EXPECT_GT(services.portalReads(), reads);
    EXPECT_EQ(applyFrom(Look::light, {"corvel"}, Look::dark), Look::dark);
}

}  // namespace
}  // namespace corvel
