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

}  // namespace
}  // namespace corvel
