/*
 * Checks when a run counts as automated and which token KeyStore::builtIn() hands out. Command
 * line and environment come from ProcessEnv, which the tests replace, and KeyStore remembers what
 * it read first. A case therefore goes in the order setForTests(), resetForTests(), query; without
 * the middle step it would see the previous case's values. All of this is process-wide state,
 * which the fixture puts back after each test.
 */
#include "foundation/key_store.h"

#include <gtest/gtest.h>

#include "foundation/process_env.h"

namespace corvel {
namespace {

class KeyStoreTest : public ::testing::Test {
protected:
    // The saved token is static as well, so it is removed here too; otherwise it could turn up in
    // a later test's builtIn().
    void TearDown() override {
        ProcessEnv::reset();
        KeyStore::resetForTests();
        KeyStore::setSaved(std::nullopt);
    }
    // The remembered answer is dropped once the new environment is in place, so that automated()
    // works it out afresh.
    static bool automatedWith(std::vector<std::string> arguments, std::map<std::string, std::string> env) {
        ProcessEnv::setForTests(std::move(arguments), std::move(env));
        KeyStore::resetForTests();
        return KeyStore::automated();
    }
};

TEST_F(KeyStoreTest, AutomatedSwitch) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> noKeychain;
        bool automated;
    };
    // Only the exact value 1 switches the variable on; yes, true and a 1 with a leading space
    // don't. On the command line an argument after the first counts when it starts with two
    // dashes, so -v and x--y don't, and the test framework's own flags are exempt. An empty
    // argument list is allowed.
    const Case cases[] = {
        {{"/usr/bin/corvel"}, "1", true},
        {{"/usr/bin/corvel"}, std::nullopt, false},
        {{"/usr/bin/corvel"}, "0", false},
        {{"/usr/bin/corvel"}, "yes", false},
        {{"/usr/bin/corvel"}, " 1", false},
        {{"/usr/bin/corvel"}, "true", false},
        {{"/usr/bin/corvel", "-v", "x--y"}, std::nullopt, false},
        {{"/usr/bin/corvel", "/films/a.mp4", "--quit"}, std::nullopt, true},
        {{"/usr/bin/corvel", "--selftest"}, "0", true},  // the variable never switches it off
        {{"--corvel"}, std::nullopt, false},             // the program path does not count
        {{"/usr/bin/corvel_tests", "--gtest_filter=X.*", "--gtest_color=no"}, std::nullopt, false},
        {{}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> env;
        // An unset variable is left out of the map, which is not the same as setting it to an
        // empty string.
        if (c.noKeychain) env["CORVEL_NO_KEYCHAIN"] = *c.noKeychain;
        EXPECT_EQ(automatedWith(c.arguments, env), c.automated)
            << (c.arguments.size() > 1 ? c.arguments[1] : "") << " / " << c.noKeychain.value_or("(unset)");
    }
}

TEST_F(KeyStoreTest, ValuesAreFixedOnFirstRead) {
    EXPECT_TRUE(automatedWith({"corvel", "--scan"}, {{"CORVEL_TMDB_TOKEN", "first"}}));
    EXPECT_EQ(KeyStore::builtIn(), "first");
    // Without resetForTests() the new environment goes unnoticed: it has neither --scan nor the
    // first token, yet both earlier answers stay.
    ProcessEnv::setForTests({"corvel"}, {{"CORVEL_TMDB_TOKEN", "second"}});
    EXPECT_TRUE(KeyStore::automated());
    EXPECT_EQ(KeyStore::builtIn(), "first");
}

TEST_F(KeyStoreTest, TokenFromTheEnvironment) {
    struct Case {
        std::optional<std::string> variable;
        std::optional<std::string> token;
    };
    // Blanks, tabs and line ends are trimmed from both ends, and a value with nothing left counts
    // as no token.
    const Case cases[] = {
        {"eyJ0b2tlbg", "eyJ0b2tlbg"},
        {" \t eyJ0b2tlbg\r\n", "eyJ0b2tlbg"},
        {" \n\r\t ", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"x", "x"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> env;
        if (c.variable) env["CORVEL_TMDB_TOKEN"] = *c.variable;
        ProcessEnv::setForTests({"corvel"}, env);
        KeyStore::resetForTests();
        EXPECT_EQ(KeyStore::builtIn(), c.token);
    }
}

TEST_F(KeyStoreTest, TheSavedTokenComesAfterTheEnvironmentsAndNeverInAnAutomatedRun) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> env;
        std::optional<std::string> saved;
        std::optional<std::string> token;
        bool hasSaved;
    };
    // The environment's token comes first in either kind of run. An automated run leaves the saved
    // token out of builtIn(), while hasSaved() still reports it, so the two can disagree: with
    // --scan and only a saved token, builtIn() is empty and hasSaved() is true.
    const Case cases[] = {
        {"saved only", {"corvel"}, {}, "saved-token", "saved-token", true},
        {"saved, trimmed", {"corvel"}, {}, " saved-token\n", "saved-token", true},
        {"blank is none", {"corvel"}, {}, " \t\n", std::nullopt, false},
        {"none saved", {"corvel"}, {}, std::nullopt, std::nullopt, false},
        {"the environment's first", {"corvel"}, {{"CORVEL_TMDB_TOKEN", "from-env"}}, "saved-token", "from-env", true},
        {"automated by an option", {"corvel", "--scan"}, {}, "saved-token", std::nullopt, true},
        {"automated by the variable", {"corvel"}, {{"CORVEL_NO_KEYCHAIN", "1"}}, "saved-token", std::nullopt, true},
        {"automated, from the environment",
         {"corvel", "--scan"},
         {{"CORVEL_TMDB_TOKEN", "from-env"}},
         "saved-token",
         "from-env",
         true},
    };
    for (const Case& c : cases) {
        ProcessEnv::setForTests(c.arguments, c.env);
        KeyStore::resetForTests();
        KeyStore::setSaved(c.saved);
        EXPECT_EQ(KeyStore::builtIn(), c.token) << c.what;
        EXPECT_EQ(KeyStore::hasSaved(), c.hasSaved) << c.what;
        // environmentToken() goes by the environment alone, whatever is saved and however the run
        // was started.
        EXPECT_EQ(KeyStore::environmentToken().has_value(), c.env.count("CORVEL_TMDB_TOKEN") == 1) << c.what;
    }
    // Removing the saved token takes it away from the clients made afterwards.
    ProcessEnv::setForTests({"corvel"}, {});
    KeyStore::resetForTests();
    KeyStore::setSaved("saved-token");
    KeyStore::setSaved(std::nullopt);
    EXPECT_EQ(KeyStore::builtIn(), std::nullopt);
}

TEST_F(KeyStoreTest, TestRunnerIsNotAutomatedByItsOwnFlags) {
    // The test program itself runs with its own flags stripped or ignored.
    ProcessEnv::reset();
    KeyStore::resetForTests();
    EXPECT_FALSE(KeyStore::automated());
}

}  // namespace
}  // namespace corvel
