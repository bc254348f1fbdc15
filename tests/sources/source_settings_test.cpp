/*
 * Checks which catalogues are searched and in what order, as decided by the stored order, the
 * Apple TV switch and the command-line options. All of this is process-wide state: run() swaps in
 * new arguments and an environment that points into a temporary folder, then resets what was
 * loaded before. Settings written by a test stay in that folder, so they outlive a further run()
 * within the same test but not the test itself.
 */
#include "sources/source_settings.h"

#include <gtest/gtest.h>

#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using List = std::vector<SourceID>;
constexpr SourceID tv = SourceID::appleTV;
constexpr SourceID tmdb = SourceID::tmdb;
constexpr SourceID itunes = SourceID::itunes;

class SourceSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { run({"corvel"}); }
    void TearDown() override {
        // The real environment comes back first, so that what is loaded after the resets no longer
        // comes from the temporary folder, which is deleted with the fixture.
        ProcessEnv::reset();
        KeyStore::resetForTests();
        SourceSettings::resetForTests();
        Settings::reloadForTests();
    }
    void run(std::vector<std::string> arguments) {
        // Must come before the resets below, so that whatever they load again is looked for in the
        // temporary folder.
        ProcessEnv::setForTests(std::move(arguments), {{"HOME", dir.path().string()},
                                                        {"XDG_CONFIG_HOME", (dir / "config").string()}});
        KeyStore::resetForTests();
        SourceSettings::resetForTests();
        Settings::reloadForTests();
    }
    test::TempDir dir;
};

TEST_F(SourceSettingsTest, NormalisedListsEverySourceOnce) {
    // A repeated source keeps its first place, and sources not named are added behind in the
    // default order: {itunes, itunes, tmdb} becomes itunes, tmdb, Apple TV.
    EXPECT_EQ(SourceSettings::normalised({}), (List{tv, tmdb, itunes}));
    EXPECT_EQ(SourceSettings::normalised({tmdb, tmdb, itunes}), (List{tmdb, itunes, tv}));
    EXPECT_EQ(SourceSettings::normalised({itunes, itunes, tmdb}), (List{itunes, tmdb, tv}));
}

TEST_F(SourceSettingsTest, StoredOrder) {
    EXPECT_EQ(SourceSettings::order(), (List{tv, tmdb, itunes}));
    Settings::set("sourceOrder", std::vector<std::string>{"tmdb", "Apple", "tmdb"});
    EXPECT_EQ(SourceSettings::order(), (List{tmdb, tv, itunes}));
    Settings::set("sourceOrder", "itunes");  // not a list
    // A value of the wrong type gives the default order instead of an error.
    EXPECT_EQ(SourceSettings::order(), (List{tv, tmdb, itunes}));
    SourceSettings::setOrder({itunes, itunes});
    // What is stored is the completed list, not the one passed in: {itunes, itunes} is written as
    // three names.
    EXPECT_EQ(Settings::stringList("sourceOrder"), (std::vector<std::string>{"itunes", "appleTV", "tmdb"}));
    EXPECT_EQ(SourceSettings::order(), (List{itunes, tv, tmdb}));
}

TEST_F(SourceSettingsTest, SourcesOptionIsTakenAsWritten) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<List> sources;
    };
    // Unlike the stored order, the option keeps repeats and adds nothing. An empty part is
    // skipped, and so is " itunes", because names are not trimmed. Of two options the first
    // counts. "--sources=" gives an empty list, which is a choice of no sources, while "--sources"
    // without the equals sign gives no list at all.
    const Case cases[] = {
        {{"corvel", "--sources=itunes,tmdb"}, List{itunes, tmdb}},
        {{"corvel", "--sources=itunes,,itunes"}, List{itunes, itunes}},
        {{"corvel", "--sources="}, List{}},
        {{"corvel", "--sources=tmdb, itunes"}, List{tmdb}},
        {{"corvel", "--sources"}, std::nullopt},
        {{"corvel", "--sources=tmdb", "--sources=itunes"}, List{tmdb}},
        {{"corvel"}, std::nullopt},
    };
    for (const auto& c : cases) {
        run(c.arguments);
        EXPECT_EQ(SourceSettings::testSources(), c.sources) << c.arguments.back();
    }
}

TEST_F(SourceSettingsTest, ActiveSources) {
    // An automated run without --apple-tv leaves Apple TV out.
    run({"corvel", "--scan"});
    EXPECT_EQ(SourceSettings::active(), (List{tmdb, itunes}));
    run({"corvel", "--scan", "--apple-tv"});
    EXPECT_EQ(SourceSettings::active(), (List{tv, tmdb, itunes}));
    // The stored switch wins over --apple-tv: the option admits Apple TV to an automated run but
    // does not turn it on.
    Settings::set("sourceOn.appleTV", false);
    EXPECT_EQ(SourceSettings::active(), (List{tmdb, itunes}));

    // A person's run: the switch alone decides.
    run({"corvel"});
    // The false stored above still holds, since run() keeps the same settings folder.
    EXPECT_EQ(SourceSettings::active(), (List{tmdb, itunes}));
    Settings::set("sourceOn.appleTV", true);
    EXPECT_EQ(SourceSettings::active(), (List{tv, tmdb, itunes}));
    Settings::remove("sourceOn.appleTV");
    SourceSettings::setOrder({itunes});
    EXPECT_EQ(SourceSettings::active(), (List{itunes, tv, tmdb}));

    // The option overrides everything, even an empty list.
    run({"corvel", "--sources=itunes,tmdb"});
    EXPECT_EQ(SourceSettings::active(), (List{itunes, tmdb}));
    run({"corvel", "--sources="});
    EXPECT_EQ(SourceSettings::active(), List{});
}

TEST_F(SourceSettingsTest, TheAppleTVSwitchReadsWhatTheSearchesUse) {
    struct Case {
        std::optional<nlohmann::json> stored;
        bool on;
    };
    // False and zero turn the switch off. Other numbers turn it on, and text or a list, even an
    // empty one, counts as on just like an absent value.
    const Case cases[] = {
        {std::nullopt, true}, {true, true}, {false, false}, {0, false}, {1, true},
        {0.0, false},         {2.5, true},  {"no", true},   {"", true}, {nlohmann::json::array(), true}};
    for (const Case& c : cases) {
        if (c.stored)
            Settings::set("sourceOn.appleTV", *c.stored);
        else
            Settings::remove("sourceOn.appleTV");
        const std::string what = c.stored ? c.stored->dump() : "absent";
        EXPECT_EQ(SourceSettings::appleTVOn(), c.on) << what;
        // Apple TV leads the default order, so the first active source tells whether the searches
        // would use it. The other two stay active, so the list has a front.
        EXPECT_EQ(SourceSettings::active().front() == tv, c.on) << what;
    }
    Settings::remove("sourceOn.appleTV");
}

}  // namespace
}  // namespace corvel
