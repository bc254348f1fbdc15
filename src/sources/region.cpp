/*
 * Turns the current locale into the values the store catalogues are asked with. Region and
 * language come from current(), and storefrontOf decides whether the table knows the region.
 * storefront, locale and country fall back to the US when it doesn't, while code still returns
 * such a region unchanged.
 */
#include "sources/region.h"

#include <mutex>

#include <unicode/locid.h>

namespace corvel::Region {
namespace {

std::mutex providerLock;
std::function<CurrentLocale()> provider;

CurrentLocale current() {
    {
        std::lock_guard guard(providerLock);
        // The provider runs with the lock held, so it must not call anything here that takes the
        // lock again.
        if (provider) return provider();
    }
    const icu::Locale& locale = icu::Locale::getDefault();
    return {locale.getLanguage(), locale.getCountry()};
}

}  // namespace

const std::vector<std::pair<std::string, int64_t>>& storefronts() {
    static const std::vector<std::pair<std::string, int64_t>> table{
        {"US", 143441}, {"CA", 143455}, {"GB", 143444}, {"AU", 143460}, {"NZ", 143461}, {"IE", 143449},
        {"DE", 143443}, {"FR", 143442}, {"ES", 143454}, {"IT", 143450}, {"NL", 143452}, {"BE", 143446},
        {"AT", 143445}, {"CH", 143459}, {"SE", 143456}, {"NO", 143457}, {"DK", 143458}, {"FI", 143447},
        {"PT", 143453}, {"PL", 143478}, {"CZ", 143489}, {"JP", 143462}, {"KR", 143466}, {"MX", 143468},
        {"BR", 143503}, {"AR", 143505}, {"SG", 143464}, {"HK", 143463}, {"IN", 143467}, {"ZA", 143472},
    };
    return table;
}

std::optional<int64_t> storefrontOf(const std::string& regionCode) {
    for (const auto& [region, number] : storefronts())
        if (region == regionCode) return number;
    return std::nullopt;
}

std::string code() {
    std::string region = current().region;
    return region.empty() ? "US" : region;
}

int64_t storefront() { return storefrontOf(code()).value_or(143441); }

std::string locale() {
    // Read once, so that language and region come from the same locale. "fr" with "CA" gives
    // "fr_CA"; with a region outside the table the language is dropped too.
    const CurrentLocale now = current();
    const std::string region = now.region.empty() ? "US" : now.region;
    if (!storefrontOf(region)) return "en_US";
    return (now.language.empty() ? "en" : now.language) + "_" + region;
}

std::string country() {
    const std::string region = code();
    return storefrontOf(region) ? region : "US";
}

void setProviderForTests(std::function<CurrentLocale()> replacement) {
    std::lock_guard guard(providerLock);
    provider = std::move(replacement);
}

}  // namespace corvel::Region
