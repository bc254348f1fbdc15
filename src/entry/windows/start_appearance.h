// The look the application starts with: the one "--appearance" names, else the stored choice.
#pragma once

#include <string>
#include <vector>

namespace corvel::Headless {

// Exactly "dark" gives the dark look and any other value the light one, without applying the
// stored choice; without a value the stored choice applies. Main thread, after the theme is
// installed.
void applyAppearance();
void applyAppearance(const std::vector<std::string>& arguments);

}  // namespace corvel::Headless
