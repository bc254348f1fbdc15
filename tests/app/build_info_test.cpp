// The version line, the build date, and what the build itself carries.
#include "app/build_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/test_support.h"

namespace corvel {
namespace {

// Checks the two lines of text that describe a build, the version line and the build date line.
// The forms that take arguments get fixed values, so their wording is compared exactly; those
// without arguments describe the running test program and are held only to what is true of it in
// any build. A date passes from builtDate to builtLine as an optional, and an empty one becomes a
// fixed sentence.
TEST(BuildInfoTest, VersionLineWithMissingValues) {
    EXPECT_EQ(BuildInfo::versionLine("1.4", "212"), "Version 1.4 (build 212)");
    EXPECT_EQ(BuildInfo::versionLine("1.4", ""), "Version 1.4 (build ?)");
    EXPECT_EQ(BuildInfo::versionLine("", ""), "Version ? (build ?)");
}

TEST(BuildInfoTest, TheBuildCarriesItsProjectVersion) {
    EXPECT_EQ(BuildInfo::version(), CORVEL_PROJECT_VERSION);
    EXPECT_NE(BuildInfo::version(), "?");
    EXPECT_FALSE(BuildInfo::build().empty());
    EXPECT_EQ(BuildInfo::versionLine(), BuildInfo::versionLine(BuildInfo::version(), BuildInfo::build()));
}

TEST(BuildInfoTest, TheBuildDateInTheUsersLocale) {
    using namespace std::chrono;
    // 2025-01-31 23:04:00 UTC.
    const BuildInfo::Date date{sys_days{year{2025} / January / 31} + hours{23} + minutes{4}};
    // ICU puts a narrow no-break space before the day period.
    EXPECT_EQ(BuildInfo::builtLine(date, "en_US", "America/New_York"), "Built Jan 31, 2025, 6:04\u202fPM");
    // The same instant in another locale and zone: New York is five hours behind UTC in January,
    // so 23:04 here was 6:04 PM above.
    EXPECT_EQ(BuildInfo::builtLine(date, "en_GB", "UTC"), "Built 31 Jan 2025, 23:04");
    EXPECT_EQ(BuildInfo::builtLine(std::nullopt, "en_US", "UTC"), "Build date unknown");
}

TEST(BuildInfoTest, TheBuildDateIsTheProgramFilesOwn) {
    test::TempDir dir;
    const auto file = dir / "corvel";
    std::ofstream(file) << "program";
    // Access time, then modification time. 1738364640 is 2025-01-31 23:04:00 UTC, a whole second,
    // so the count read back can be compared exactly.
    const timespec times[2] = {{1738364640, 0}, {1738364640, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const auto date = BuildInfo::builtDate(file);
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count(), 1738364640);

    EXPECT_FALSE(BuildInfo::builtDate(dir / "gone").has_value());
    // An empty path gives no date, just as a missing file does.
    EXPECT_FALSE(BuildInfo::builtDate({}).has_value());
    EXPECT_EQ(BuildInfo::builtLine(BuildInfo::builtDate(dir / "gone"), "en_US", "UTC"), "Build date unknown");

    // The running test program stands in for the application.
    EXPECT_TRUE(BuildInfo::executablePath().filename().string().starts_with("corvel_app_tests"));
    EXPECT_TRUE(BuildInfo::builtDate().has_value());
    EXPECT_TRUE(BuildInfo::builtLine().starts_with("Built ")) << BuildInfo::builtLine();
}

}  // namespace
}  // namespace corvel
