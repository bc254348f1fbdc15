// Addresses of TMDB pictures in a given size; catalogue pictures that are already addresses pass
// through unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvel::ImageRef {

// A path beginning "http" is returned as it is; any other is joined to the picture service's base
// with the size name ("w342" + "/abc.jpg"). None when the result is not a valid http(s) address
// (Catalogue::validUrl).
std::optional<std::string> url(std::string_view path, std::string_view size);

}  // namespace corvel::ImageRef
