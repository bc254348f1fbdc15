// The folding applied before names and titles are compared: case and diacritics ignored.
#pragma once

#include <string>
#include <string_view>

namespace corvel::ComparisonFold {

// Removes diacritics (canonical decomposition without its non-spacing marks), folds case and
// lower-cases: ‘Café’ and ‘CAFE’ give ‘cafe’.
std::string fold(std::string_view text);

}  // namespace corvel::ComparisonFold
