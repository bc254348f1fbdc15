// The stored appearance ("appearance": "Automatic", "Light" or "Dark") and applying it to the whole
// application. Automatic follows the desktop's colour scheme as the XDG desktop portal reports it,
// and keeps following it while it stays automatic; without a portal or a bus the look is light.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace corvel {

class AppearanceChoice {
public:
    enum Case { automatic, light, dark };

    constexpr AppearanceChoice(Case value) : value_(value) {}

    // The case whose raw value is exactly `rawValue`; none for any other text.
    static std::optional<AppearanceChoice> fromRawValue(std::string_view rawValue);
    std::string_view rawValue() const;
    Case value() const { return value_; }
    static constexpr std::array<Case, 3> allCases{automatic, light, dark};

    // "Light" gives light, "Dark" dark, anything else (absent, another text, a number) automatic.
    static AppearanceChoice current();
    // Stores the raw value through ScreenSettings, then applies it.
    static void setCurrent(AppearanceChoice choice);
    // Sets the look of every window from current(); for automatic it asks the desktop (the answer
    // comes later, the look meanwhile stays as it is) and follows its changes.
    static void apply();

    friend constexpr bool operator==(AppearanceChoice a, AppearanceChoice b) { return a.value_ == b.value_; }

private:
    Case value_;
};

}  // namespace corvel
