/*
 * Checks how language codes and names are brought to one code, turned into display names, compared
 * and split from lists, and how a track name is reduced to what its language doesn't already say.
 * The functions need no set-up, so each test is a table or a row of direct calls. What happens to
 * unknown input differs from function to function, and the rows pin that down.
 */
#include "foundation/lang.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

using Opt = std::optional<std::string>;

TEST(LangTest, CodeOfCodesAndNames) {
    struct Case {
        const char* text;
        Opt code;
    };
    // Several spellings share one code, so fra and fr both give fre. An unknown text of three
    // characters passes as its own code, counted in characters and not bytes. Spaces and tabs are
    // trimmed, a newline isn't.
    const Case cases[] = {
        {"English", "eng"}, {"  ENGLISH\t", "eng"}, {"en", "eng"},     {"ENG", "eng"},   {"fra", "fre"},
        {"fr", "fre"},      {"de", "ger"},          {"nob", "nor"},    {"xyz", "xyz"},   {"Unknown", "und"},
        {"Klingon", {}},    {"e", {}},              {"", {}},          {"   ", {}},      {"eng\n", {}},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9"},  // three characters, six bytes
    };
    for (const auto& c : cases) EXPECT_EQ(Lang::code(c.text), c.code) << '"' << c.text << '"';
}

TEST(LangTest, NameOfCodes) {
    struct Case {
        const char* code;
        const char* name;
    };
    // Takes codes, not language names, and doesn't trim: french and the en with a leading space
    // are not found and come back in upper case.
    const Case cases[] = {{"ger", "German"}, {"UND", "Unknown"}, {"fr", "French"},  {"french", "FRENCH"},
                          {"english", "ENGLISH"}, {"xx", "XX"},  {"zho", "Chinese"}, {" en", " EN"}};
    for (const auto& c : cases) EXPECT_EQ(Lang::name(c.code), c.name) << c.code;
}

TEST(LangTest, SameLanguage) {
    EXPECT_TRUE(Lang::same("fr", "fre"));
    EXPECT_TRUE(Lang::same("en", "English"));
    EXPECT_TRUE(Lang::same("deu", "ger"));
    EXPECT_FALSE(Lang::same("xx", "XX"));
    EXPECT_FALSE(Lang::same("en", "fr"));
}

TEST(LangTest, ParseList) {
    using List = std::vector<std::string>;
    // Comma, semicolon and slash separate entries. Unknown and empty ones are dropped, duplicates
    // stay.
    EXPECT_EQ(Lang::parseList("English, French; deu"), (List{"eng", "fre", "ger"}));
    EXPECT_EQ(Lang::parseList("English/ /Klingon"), (List{"eng"}));
    EXPECT_EQ(Lang::parseList(";;,"), List{});
    EXPECT_EQ(Lang::parseList(""), List{});
    EXPECT_EQ(Lang::parseList("en,eng"), (List{"eng", "eng"}));
}

TEST(LangTest, DescriptorKeepsOnlyWhatTheLanguageDoesNotSay) {
    struct Case {
        Opt name;
        Opt descriptor;
    };
    // A language name goes even when it isn't the track's own: Francais is dropped for eng. A word
    // cut from the middle leaves the spaces on both sides, hence two in one result. The literal
    // with the ç is split because the a after it would be read as another hex digit.
    const Case cases[] = {
        // The self-test's six track names.
        {"English SDH", "SDH (for the hard of hearing)"},
        {"Francais", {}},
        {"English", {}},
        {"English forced", {}},
        {"Director's Commentary", "Director's Commentary"},
        {"English Commentary", "Commentary"},
        // The rest of the rules.
        {std::nullopt, {}},
        {"  ", {}},
        {"English (Director's Commentary)", "Director's Commentary"},
        {"CC", "SDH (for the hard of hearing)"},
        {"English [Closed Captions]", "SDH (for the hard of hearing)"},
        {"Hearing Impaired", "SDH (for the hard of hearing)"},
        {"Forced", {}},
        {"English Forced Subtitles", {}},
        {"Foreign parts only", {}},
        {"English - Commentary", "Commentary"},
        {"en", "en"},
        {"Subtitles", {}},
        {"Commentary", "Commentary"},
        {"Director English Commentary", "Director  Commentary"},
        {"Fran\xC3\xA7" "ais \xE2\x80\x93 Deutsch \xC2\xB7 Notes", "Notes"},
        {"ENGLISH PGS", {}},
        {"Englishman", "Englishman"},  // whole words only
        {"UTF-8 Signs", "Signs"},
    };
    for (const auto& c : cases) EXPECT_EQ(Lang::descriptor(c.name, "eng"), c.descriptor) << c.name.value_or("(none)");
}

}  // namespace
}  // namespace corvel
