#include "foundation/record_path.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TEST(RecordPathTest, EveryPathReadsBackByteForByteThroughAStoredRecord) {
    struct Case {
        std::string path;
        std::string text;                  // what stands under the key
        std::optional<std::string> bytes;  // what stands beside it
    };
    const Case cases[] = {
        {"/media/Films/Amélie.m4v", "/media/Films/Amélie.m4v", std::nullopt},
        {"/media/Caf\xE9/film.m4v", "/media/Caf\xEF\xBF\xBD/film.m4v", "/media/Caf%E9/film.m4v"},
        // "%", spaces and control bytes in such a path are escaped too, so that the form stays one reading.
        {"/m/100% \xFF\n\x01", "/m/100% \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "/m/100%25%20%FF%0A%01"},
        // A control character in a name of valid UTF-8 never stands in the text: a reader that shows
        // it would hand a terminal its escape.
        {"/m/Example\x1B[31mFilm (2001).mp4", "/m/Example\xEF\xBF\xBD[31mFilm (2001).mp4",
         "/m/Example%1B[31mFilm%20(2001).mp4"},
        {"/m/a\tb\x7F\xC2\x85"
         "c",
         "/m/a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD"
         "c",
         "/m/a%09b%7F%C2%85c"},
        // Half a character at the end.
        {"/m/\xC3", "/m/\xEF\xBF\xBD", "/m/%C3"},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        nlohmann::json record = nlohmann::json::object();
        RecordPath::put(record, "temp", c.path);
        const auto stored = nlohmann::json::parse(record.dump());
        EXPECT_EQ(stored.at("temp"), c.text);
        if (c.bytes)
            EXPECT_EQ(stored.at("tempBytes"), *c.bytes);
        else
            EXPECT_FALSE(stored.contains("tempBytes")) << c.path;
        EXPECT_EQ(RecordPath::get(stored, "temp"), c.path);
    }
}

TEST(RecordPathTest, TheTextAloneIsReadWhenTheByteFormDoesNotGoWithIt) {
    const nlohmann::json older{{"path", "/media/Films/a.m4v"}};
    EXPECT_EQ(RecordPath::get(older, "path"), "/media/Films/a.m4v");
    // The text was changed by a reader that knew no byte form; the form beside it is stale.
    const nlohmann::json stale{{"path", "/media/Other/b.m4v"}, {"pathBytes", "/media/Caf%E9/b.m4v"}};
    EXPECT_EQ(RecordPath::get(stale, "path"), "/media/Other/b.m4v");
    for (const char* damaged : {"/media/Caf%E", "/media/Caf%G9", "/media/Caf%"}) {
        const nlohmann::json record{{"path", "/media/Caf\xEF\xBF\xBD"}, {"pathBytes", damaged}};
        EXPECT_EQ(RecordPath::get(record, "path"), "/media/Caf\xEF\xBF\xBD") << damaged;
    }
    EXPECT_FALSE(RecordPath::get(nlohmann::json{{"path", 3}}, "path"));
    EXPECT_FALSE(RecordPath::get(nlohmann::json::array(), "path"));
}

}  // namespace
}  // namespace corvel
