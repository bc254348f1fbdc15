#include "foundation/file_key.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

namespace fs = std::filesystem;

TEST(FileKey, OneFormForEveryWayOfWritingAPlace) {
    struct Case {
        const char* written;
        fs::path expected;
    };
    const Case cases[] = {
        {"/a/b", "/a/b"},
        {"/a/b/", "/a/b"},
        {"/a/./c/../b", "/a/b"},
        {"/a//b", "/a/b"},
        {"/a/b/..", "/a"},
        {"/", "/"},
        {"rel/./x", fs::current_path() / "rel/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(standardized(c.written), c.expected);
        EXPECT_EQ(FileKey(c.written), FileKey(c.expected));
    }
    EXPECT_NE(FileKey("/a/b"), FileKey("/a/B"));
}

// Paths already standard are taken as they are; every other spelling goes through the full work.
TEST(FileKey, OnlyPathsAlreadyStandardAreTakenAsTheyAre) {
    struct Case {
        const char* written;
        bool standard;
    };
    const Case cases[] = {
        {"/a/b.mp4", true}, {"/a", true},     {"/a/.hidden", true}, {"/a/..b/c.", true},
        {"/", false},       {"", false},      {"a/b", false},       {"/a/", false},
        {"//a", false},     {"/a//b", false}, {"/a/./b", false},    {"/a/../b", false},
        {"/a/.", false},    {"/a/..", false}, {"/.", false},        {"/..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(isStandardized(c.written), c.standard);
        // Taken as it is, the path is what the full work makes of it.
        if (c.standard) {
            EXPECT_EQ(standardized(c.written).native(), c.written);
            EXPECT_EQ(fs::path(c.written).lexically_normal().native(), c.written);
        }
    }
}

}  // namespace
}  // namespace corvel
