/*
 * Runs a table of command lines through Headless::value for the one option --mkv-info and compares
 * the optional text that comes back with the expected one.
 */
#include "entry/headless.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TEST(HeadlessValue, ReadsTheFirstArgumentOfThatName) {
    struct Case {
        std::string what;
        std::vector<std::string> arguments;
        std::optional<std::string> expected;
    };
    // An empty text and std::nullopt are different answers here. "--mkv-info=" is found with
    // nothing after the =, so "next" is not taken in its place, while a name in last place has no
    // value at all.
    const Case cases[] = {
        {"value after =", {"corvel", "--mkv-info=/a b.mkv"}, "/a b.mkv"},
        {"= without a value is the empty text", {"corvel", "--mkv-info=", "next"}, ""},
        {"only the first = splits", {"corvel", "--mkv-info=a=b"}, "a=b"},
        {"the next argument", {"corvel", "--mkv-info", "film.mkv"}, "film.mkv"},
        {"the next argument even when it is an option", {"corvel", "--mkv-info", "--trace"}, "--trace"},
        {"the last argument has none", {"corvel", "--trace", "--mkv-info"}, std::nullopt},
        {"the first of two wins", {"corvel", "--mkv-info", "one", "--mkv-info=two"}, "one"},
        {"a first one without a value still wins", {"corvel", "x", "--mkv-info"}, std::nullopt},
        {"names are case-sensitive", {"corvel", "--MKV-info", "film.mkv"}, std::nullopt},
        {"a longer name is another option", {"corvel", "--mkv-info-x", "film.mkv"}, std::nullopt},
        {"absent", {"corvel", "--selftest"}, std::nullopt},
        {"the program path counts too", {"--mkv-info", "film.mkv"}, "film.mkv"},
        {"an empty list", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The rows share one EXPECT_EQ, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Headless::value("--mkv-info", c.arguments), c.expected);
    }
}

}  // namespace
}  // namespace corvel
