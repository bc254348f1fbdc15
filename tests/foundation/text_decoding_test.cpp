#include "foundation/text_decoding.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TEST(TextDecoding, ANameIsReadByItsLetters) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"Caf\xC3\xA9 (2001)", "Caf\xC3\xA9 (2001)"},      // UTF-8 as it is
        {"Caf\xE9 (2001)", "Caf\xC3\xA9 (2001)"},          // Windows-1252
        {"\x80 \x9C", "\xE2\x82\xAC \xC5\x93"},            // its own letters from 0x80 to 0x9F
        {"Ch\xE2teau\x81", "Ch\xC3\xA2teau\xEF\xBF\xBD"},  // an undefined byte alone is replaced
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TextDecoding::nameText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace corvel
