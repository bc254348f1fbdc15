// The command line checked before anything starts: what is refused, with which words, and what
// runs as written.
#include "entry/options.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/test_support.h"

namespace corvel {
namespace {

TEST(Options, ProblemsOfTheCommandLine) {
    struct Case {
        std::vector<std::string> arguments;  // after the program path
        std::optional<std::string> problem;
    };
    // The options differ in how they take a value. --tag takes it after = or as the next argument,
    // unless that is itself an option, so "--tag --quit" is refused; --drop takes it only after =;
    // --quit takes none. An empty value is a problem for --scan but not for --confirm or
    // --sources. A name with one dash is a file as long as no option is given.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"film.mp4", "-odd name.mkv"}, std::nullopt},
        {{"--mkv-info", "film.mkv"}, std::nullopt},
        {{"--mkv-info=film.mkv"}, std::nullopt},
        {{"--scan", "lib", "--scan", "more", "--report", "out.tsv", "--quit", "--sources=tmdb", "--no-ai"},
         std::nullopt},
        {{"--tag", "a.mp4", "--confirm-all", "--drop=Pilot:2", "--confirm=", "--sources=", "--output-dir", "out",
          "--quit"},
         std::nullopt},
        {{"--selftest", "--selftest-ai"}, std::nullopt},
        {{"--mkv-info"}, "--mkv-info needs a value"},
        {{"--playable"}, "--playable needs a value"},
        {{"--audio-test"}, "--audio-test needs a value"},
        {{"--tag"}, "--tag needs a value"},
        {{"--tag", "--quit"}, "--tag needs a value"},
        {{"--scan="}, "--scan needs a value"},
        {{"--restore-lastbatch"}, "unknown option --restore-lastbatch"},
        {{"--MKV-INFO", "film.mkv"}, "unknown option --MKV-INFO"},
        {{"--quit=1"}, "--quit takes no value"},
        {{"--drop", "Pilot:2"}, "--drop needs a value, written --drop=VALUE"},
        {{"--trace", "film.mp4"}, "unexpected argument film.mp4 (files to open are given without options)"},
        {{"film.mp4", "--trace"}, "unexpected argument film.mp4 (files to open are given without options)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"/usr/bin/corvel"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // A row may have no arguments, and then there is no element 0 to name it by.
        SCOPED_TRACE(c.arguments.empty() ? std::string("nothing") : c.arguments[0]);
        EXPECT_EQ(Options::problem(arguments), c.problem);
    }
    // A list without even the program path has to be accepted as well.
    EXPECT_EQ(Options::problem({}), std::nullopt);
}

// --help counts at each place tried after the program path, but -h only when it stands alone,
// because a single dash may also begin a file name. The element at index 0 is the program path, so
// "--help" there asks for nothing.
TEST(Options, TheHelpIsAskedForByItsOwnElement) {
    EXPECT_TRUE(Options::wantsHelp({"corvel", "--help"}));
    EXPECT_TRUE(Options::wantsHelp({"corvel", "--trace", "--help"}));
    EXPECT_TRUE(Options::wantsHelp({"corvel", "-h"}));
    EXPECT_FALSE(Options::wantsHelp({"corvel", "-h", "film.mp4"}));
    EXPECT_FALSE(Options::wantsHelp({"corvel", "--help=1"}));
    EXPECT_FALSE(Options::wantsHelp({"--help"}));
    EXPECT_FALSE(Options::wantsHelp({}));
}

TEST(Options, TheHelpSaysWhatTheReadmeSays) {
    const std::string help = Options::helpText();
    const std::string readme = test::readFile(std::filesystem::path(CORVEL_SOURCE_DIR) / "README.md");
    // Every option the help names, the README describes.
    const std::regex option("--[a-z][a-z0-9-]*");
    // A set, so an option the help mentions several times counts once in the size below.
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        named.insert(it->str());
    // Guards the loop below: if the pattern matched little or nothing, the loop would pass without
    // having checked anything.
    EXPECT_GE(named.size(), 20u);
    // The lookahead keeps a longer option from standing in for a shorter one: "--selftest" is not
    // found inside "--selftest-ai".
    for (const std::string& name : named)
        EXPECT_TRUE(std::regex_search(readme, std::regex(name + "(?![a-z0-9-])"))) << name;
    // The help's exit statuses are the README's, each with its causes.
    for (const char* part : {"0 when everything asked for was done", "a path given\ncan't be read", "cancelled",
                             "a check answered a failure", "can't run as written", "no display for a run",
                             "128 + N after signal N", "130 for SIGINT"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    // The phrases are compared with their line breaks. The help splits "a path given" and "can't
    // be read" over two lines while the README has them on one, so rewrapping either text can fail
    // this test.
    for (const char* part :
         {"- 0: everything asked for was done", "a path given can't be read", "cancelled", "can't run as written",
          "no display for a run", "- 128 + the signal's number", "130 for SIGINT"})
        EXPECT_NE(readme.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace corvel
