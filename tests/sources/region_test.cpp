/*
 * Checks how a language and region pair becomes a storefront number, a locale string and a country
 * code. Tests that need a fixed locale install a provider through use(), and TearDown puts an
 * empty one back, because the provider is static state that would otherwise reach later tests.
 */
#include "sources/region.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

class RegionTest : public ::testing::Test {
protected:
    void TearDown() override { Region::setProviderForTests({}); }
    static void use(std::string language, std::string region) {
        // Captures by copy: the provider runs after use() has returned, when its parameters are
        // gone.
        Region::setProviderForTests([=] { return Region::CurrentLocale{language, region}; });
    }
};

TEST_F(RegionTest, StoreFrontTable) {
    const auto& table = Region::storefronts();
    ASSERT_EQ(table.size(), 30u);
    EXPECT_EQ(table.front(), (std::pair<std::string, int64_t>{"US", 143441}));
    EXPECT_EQ(table.back(), (std::pair<std::string, int64_t>{"ZA", 143472}));
    EXPECT_EQ(Region::storefrontOf("CA"), 143455);
    EXPECT_EQ(Region::storefrontOf("ZZ").value_or(143441), 143441);
    // Codes are matched by exact case, so a lower-case code finds nothing.
    EXPECT_FALSE(Region::storefrontOf("ca"));
}

TEST_F(RegionTest, CurrentRegionGivesStoreFrontLocaleAndCountry) {
    struct Case {
        const char* language;
        const char* region;
        int64_t storefront;
        const char* locale;
        const char* country;
    };
    // An unlisted region drops the language too: fr with LU gives en_US, not fr_US. An empty
    // region keeps it.
    const Case cases[] = {
        {"fr", "CA", 143455, "fr_CA", "CA"},
        {"de", "US", 143441, "de_US", "US"},
        {"fr", "LU", 143441, "en_US", "US"},  // outside the table
        {"fr", "", 143441, "fr_US", "US"},    // no region counts as US
        {"", "GB", 143444, "en_GB", "GB"},    // no language counts as en
        {"ja", "JP", 143462, "ja_JP", "JP"},
    };
    for (const auto& c : cases) {
        use(c.language, c.region);
        EXPECT_EQ(Region::storefront(), c.storefront) << c.language << "_" << c.region;
        EXPECT_EQ(Region::locale(), c.locale) << c.language << "_" << c.region;
        EXPECT_EQ(Region::country(), c.country) << c.language << "_" << c.region;
    }
}

TEST_F(RegionTest, DefaultProviderReadsIcu) {
    // Whatever the machine's locale, the answers are well formed.
    const std::string locale = Region::locale();
    // The third character from the end must be the underscore, as in en_US: a language of at least
    // two letters, then a two-letter region.
    EXPECT_EQ(locale.size() >= 5 && locale[locale.size() - 3] == '_', true) << locale;
    EXPECT_TRUE(Region::storefrontOf(Region::country()));
}

}  // namespace
}  // namespace corvel
