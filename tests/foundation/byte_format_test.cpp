/*
 * Checks that byte counts are written in powers of 1000, with kilobytes whole, megabytes to one
 * decimal and larger units to two.
 */
#include "foundation/byte_format.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TEST(ByteFormatTest, DecimalUnitsInFileStyle) {
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    // Rounding can carry into the next unit: 999'960'000 would be 1000.0 MB, so it reads "1 GB".
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {12'345, "12 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},
        {1'000'000, "1 MB"},
        {5'500'000, "5.5 MB"},
        {1'234'567, "1.2 MB"},
        {999'960'000, "1 GB"},
        {2'760'000'000, "2.76 GB"},
        {2'700'000'000, "2.7 GB"},
        {1'000'000'000'000, "1 TB"},
        {3'456'000'000'000, "3.46 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace corvel
