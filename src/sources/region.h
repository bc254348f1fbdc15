// The user's region as the store catalogues key it: a store-front number and a catalogue locale
// ("fr_CA"). Region and language come from ICU's default locale (LC_ALL, LC_MESSAGES, LANG), read
// on every call; tests replace the provider.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvel::Region {

struct CurrentLocale {
    std::string language;  // "fr"; "" when the locale has none
    std::string region;    // "CA"; "" when the locale has none
};

// The 30 store fronts, region code to number, in table order.
const std::vector<std::pair<std::string, int64_t>>& storefronts();
// The number of a region code, or none when the table has no row for it.
std::optional<int64_t> storefrontOf(const std::string& regionCode);

// The current region code, "US" when the locale has no region.
std::string code();
// The store front of the current region; the US one (143441) outside the table.
int64_t storefront();
// Language "_" region for a region of the table, else "en_US".
std::string locale();
// The iTunes "country": the current region code when the table has it, else "US".
std::string country();

// Replaces where the current locale comes from; an empty function goes back to ICU's default.
void setProviderForTests(std::function<CurrentLocale()> provider);

}  // namespace corvel::Region
