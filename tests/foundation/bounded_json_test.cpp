/*
 * Checks the limits that JSON text must keep before it is parsed: 64 levels of nesting and
 * maxBytes of text. Text beyond either limit, like text with bad syntax, comes back as a discarded
 * value and not as an exception. Reading from a file applies the same byte limit before the
 * content is loaded.
 */
#include "foundation/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace corvel {
namespace {

// A value `levels` arrays or objects deep, the outermost being the first level.
std::string nested(size_t levels, bool objects) {
    // Two levels give "[[1]]" or {"a":{"a":1}}. An object level takes six characters, so eight a
    // level is room enough.
    std::string text;
    text.reserve(levels * 8);
    for (size_t i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
    text += "1";
    for (size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
    return text;
}

TEST(BoundedJson, AValueDeeperThanTheBoundIsRefusedWhole) {
    struct Case {
        size_t levels;
        bool read;
    };
    // The limit lies between 64 and 65 levels; the far larger counts must be refused just as
    // quietly.
    const Case cases[] = {{1, true}, {63, true}, {64, true}, {65, false}, {1000, false}, {150000, false}};
    for (const bool objects : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.levels) + (objects ? " objects" : " arrays"));
            const std::string text = nested(c.levels, objects);
            EXPECT_EQ(BoundedJson::beyondBounds(text), !c.read);
            const nlohmann::json parsed = BoundedJson::parse(text);
            ASSERT_EQ(parsed.is_discarded(), !c.read);
            // What is read may be copied and written out, both of which go down once a level.
            if (c.read) {
                EXPECT_EQ(nlohmann::json(parsed).dump(), text);
            }
            const auto ordered = BoundedJson::parse<nlohmann::ordered_json>(text);
            EXPECT_EQ(ordered.is_discarded(), !c.read);
        }
    }
}

TEST(BoundedJson, SizeAndSyntax) {
    // The two quotes and maxBytes - 2 letters make exactly maxBytes, which is still read; the one
    // letter inserted below tips it over.
    std::string large = "\"" + std::string(BoundedJson::maxBytes - 2, 'x') + "\"";
    EXPECT_TRUE(BoundedJson::parse(large).is_string());
    large.insert(1, "x");
    EXPECT_TRUE(BoundedJson::parse(large).is_discarded());
    EXPECT_TRUE(BoundedJson::parse("{ not json").is_discarded());
    EXPECT_TRUE(BoundedJson::parse("").is_discarded());
    EXPECT_EQ(BoundedJson::parse(R"({"a": [1, {"b": null}]})")["a"][1].size(), 1u);
}

TEST(BoundedJson, AFileIsReadNoFurtherThanTheBound) {
    test::TempDir dir;
    // Room for reading the count of bytes read, and nothing like a file's worth.
    constexpr uint64_t counting = 64 * 1024;
    struct Case {
        uint64_t size;
        bool read;
    };
    // An empty file is read as an empty string, which differs from the empty optional for a file
    // that is too large or missing.
    const Case cases[] = {
        {0, true},
        {BoundedJson::maxBytes, true},
        {BoundedJson::maxBytes + 1, false},
        {4 * BoundedJson::maxBytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const auto file = dir / ("file-" + std::to_string(c.size) + ".json");
        test::writeHole(file, c.size);
        std::optional<std::string> text;
        const uint64_t bytesRead = test::bytesReadBy([&] { text = BoundedJson::readFile(file); });
        ASSERT_EQ(text.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(text->size(), c.size);
        }
        // A refused file may cost no more than the 65536 bytes of allowance, whatever its size, so
        // it can't be read first and measured afterwards.
        EXPECT_LE(bytesRead, (c.read ? c.size : 0) + counting);
    }
    EXPECT_FALSE(BoundedJson::readFile(dir / "missing.json"));
}

}  // namespace
}  // namespace corvel
