#include "sources/answer_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "catalogue_test_support.h"

namespace corvel {
namespace {

// U+FFFD as UTF-8.
const std::string fffd = "\xEF\xBF\xBD";

TEST(AnswerJson, MendsOnlyWhatTheParserRefuses) {
    struct Case {
        std::string text;      // the inside of one JSON text, as sent
        std::string expected;  // what the parsed text holds
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\\ud83c\\udfac pair", "\xF0\x9F\x8E\xAC pair"},
        {"\\uD83C\\uDFAC upper case", "\xF0\x9F\x8E\xAC upper case"},
        {"a\\ud800b", "a" + fffd + "b"},
        {"lone low \\udc00", "lone low " + fffd},
        {"high at the end \\udbff", "high at the end " + fffd},
        {"\\ud800\\ud800\\udc00", fffd + "\xF0\x90\x80\x80"},
        {"\\ud800\\u0041", fffd + "A"},
        {"\\udc00\\ud800", fffd + fffd},
        // An escaped backslash makes the "u" after it plain text.
        {"\\\\ud800", "\\ud800"},
        {"\\\\\\ud800", "\\" + fffd},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"cut caf\xC3", "cut caf" + fffd},
        // A surrogate written in UTF-8 is no character: each byte that can't start one is replaced.
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80 past U+10FFFF", fffd + fffd + fffd + fffd + " past U+10FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string answer = R"({"name":")" + c.text + R"(","id":7})";
        const nlohmann::json parsed = AnswerJson::parse(answer);
        ASSERT_TRUE(parsed.is_object());
        EXPECT_EQ(parsed["name"], c.expected);
        EXPECT_EQ(parsed["id"], 7);
        // Answers the parser takes as they are are not copied.
        const bool readsAsSent = !nlohmann::json::parse(answer, nullptr, false).is_discarded();
        EXPECT_EQ(AnswerJson::mended(answer).has_value(), !readsAsSent);
    }
}

TEST(AnswerJson, WhatIsNotJSONStaysUnreadable) {
    for (const std::string answer : {"not json", R"({"name":"\ud800)", "{\"name\":\"\\u12\"}", "\\ud800"})
        EXPECT_TRUE(AnswerJson::parse(answer).is_discarded()) << answer;
}

// `count` copies of `element`, comma-separated.
std::string repeated(std::string_view element, size_t count) {
    std::string out;
    out.reserve(count * (element.size() + 1));
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += element;
    }
    return out;
}

TEST(AnswerJson, AListKeepsItsFirstElementsAndWhatFollowsItIsStillRead) {
    // Past the limit come values of every kind, nested ones among them, all left out whole.
    const std::string answer = R"({"results":[)" + repeated(R"({"id":1})", AnswerJson::maxElements) +
                               R"(,{"id":2,"deep":[[{"a":[1]}]]},"x",[],null,{"id":3}],"page":{"total":7}})";
    const nlohmann::json parsed = AnswerJson::parse(answer);
    ASSERT_TRUE(parsed.is_object());
    ASSERT_EQ(parsed["results"].size(), AnswerJson::maxElements);
    EXPECT_EQ(parsed["results"].back(), nlohmann::json({{"id", 1}}));
    EXPECT_EQ(parsed["page"]["total"], 7);

    // What is left out must still be JSON.
    EXPECT_TRUE(
        AnswerJson::parse(R"({"results":[)" + repeated("1", AnswerJson::maxElements) + ",nope]}").is_discarded());
}

TEST(AnswerJson, AnAnswerKeepsAtMostItsShareOfValues) {
    // Many lists within their own limit: together past the answer's.
    const size_t lists = AnswerJson::maxValues / AnswerJson::maxElements + 2;
    const std::string list = "[" + repeated("0", AnswerJson::maxElements) + "]";
    const nlohmann::json parsed = AnswerJson::parse(R"({"lists":[)" + repeated(list, lists) + "]}");
    ASSERT_TRUE(parsed.is_object());
    size_t values = 2;  // the answer and its member
    for (const auto& kept : parsed["lists"]) values += 1 + kept.size();
    EXPECT_EQ(values, AnswerJson::maxValues);
}

TEST(AnswerJson, ItSaysWhetherAnythingWasLeftOutAtEachBound) {
    const auto oneList = [](size_t elements) { return R"({"l":[)" + repeated("0", elements) + "]}"; };
    // `full` lists of 9,999 zeros, each 10,000 values with itself, then a list of `last` zeros: with
    // the answer and its member, 2 + full × 10,000 + 1 + last values.
    const auto lists = [](size_t full, size_t last) {
        return R"({"l":[)" + repeated("[" + repeated("0", AnswerJson::maxElements - 1) + "]", full) + ",[" +
               repeated("0", last) + "]]}";
    };
    const size_t full = AnswerJson::maxValues / AnswerJson::maxElements - 1;
    const size_t lastAtTheBound = AnswerJson::maxValues - 2 - full * AnswerJson::maxElements - 1;
    struct Case {
        const char* name;
        std::string answer;
        bool cut;
    };
    const Case cases[] = {
        {"a list just under its bound", oneList(AnswerJson::maxElements - 1), false},
        {"a list at its bound", oneList(AnswerJson::maxElements), false},
        {"a list just over its bound", oneList(AnswerJson::maxElements + 1), true},
        {"a list far over its bound", oneList(5 * AnswerJson::maxElements), true},
        {"values just under their bound", lists(full, lastAtTheBound - 1), false},
        {"values at their bound", lists(full, lastAtTheBound), false},
        {"values just over their bound", lists(full, lastAtTheBound + 1), true},
        {"values far over their bound", lists(2 * full, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool cut = !c.cut;
        const nlohmann::json parsed = AnswerJson::parse(c.answer, cut);
        ASSERT_TRUE(parsed.is_object());
        EXPECT_EQ(cut, c.cut);
    }
}

TEST(AnswerJson, AnAnswerNestedPastItsDepthIsRefusedWhole) {
    // The answer is the first level, its member the second.
    const auto withMember = [](const std::string& value) { return R"({"id":1,"a":)" + value + "}"; };
    const nlohmann::json deepest = AnswerJson::parse(withMember(test::deepValue(AnswerJson::maxDepth - 1)));
    ASSERT_TRUE(deepest.is_object());
    EXPECT_EQ(deepest["id"], 1);

    std::string objects = "1";
    for (size_t level = 0; level < AnswerJson::maxDepth; ++level) objects = R"({"b":)" + objects + "}";
    const std::string tooDeep[] = {
        withMember(test::deepValue(AnswerJson::maxDepth)),
        withMember(objects),
        withMember(test::deepValue(1'000)),
        withMember(test::deepValue()),
        // Left out past a list's limit, it must still be read through.
        R"({"results":[)" + repeated("1", AnswerJson::maxElements) + "," + test::deepValue() + "]}",
    };
    for (const std::string& answer : tooDeep)
        EXPECT_TRUE(AnswerJson::parse(answer).is_discarded()) << answer.substr(0, 80);
}

TEST(AnswerJson, ARepeatedKeyKeepsItsLastValue) {
    const nlohmann::json parsed = AnswerJson::parse(R"({"id":1,"title":"A","id":{"x":[1,2]},"id":3})");
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed, nlohmann::json({{"id", 3}, {"title", "A"}}));
}

}  // namespace
}  // namespace corvel
