// The version line, and what the build itself carries.
#include <gtest/gtest.h>

#include "app/build_info.h"

namespace corvel {
namespace {

TEST(BuildInfoTest, VersionLineWithMissingValues) {
    EXPECT_EQ(BuildInfo::versionLine("1.4", "212"), "Version 1.4 (build 212)");
    EXPECT_EQ(BuildInfo::versionLine("1.4", ""), "Version 1.4 (build ?)");
    EXPECT_EQ(BuildInfo::versionLine("", ""), "Version ? (build ?)");
}

TEST(BuildInfoTest, TheBuildCarriesItsProjectVersion) {
    EXPECT_EQ(BuildInfo::version(), "0.1.0");
    EXPECT_FALSE(BuildInfo::build().empty());
    EXPECT_EQ(BuildInfo::versionLine(), BuildInfo::versionLine(BuildInfo::version(), BuildInfo::build()));
}

}  // namespace
}  // namespace corvel
