// The base addresses of the outside services, kept as settings so that tests can point them at
// fake servers on 127.0.0.1. A missing or empty setting means the real service.
#pragma once

#include <string>

namespace corvel::ServiceAddress {

// Setting keys.
inline constexpr const char* tmdbAPIKey = "tmdbBaseURL";
inline constexpr const char* tmdbImagesKey = "tmdbImageBaseURL";
inline constexpr const char* itunesKey = "itunesBaseURL";
inline constexpr const char* appleTVKey = "appleTVBaseURL";

// TMDB's API version 3, without a trailing slash ("https://api.themoviedb.org/3").
std::string tmdbAPI();
// TMDB's picture service, ending in a slash so a size name follows directly ("https://image.tmdb.org/t/p/").
std::string tmdbImages();
// The iTunes Search API host, without a trailing slash ("https://itunes.apple.com").
std::string itunes();
// The Apple TV catalogue host, without a trailing slash ("https://uts-api.itunes.apple.com").
std::string appleTV();

}  // namespace corvel::ServiceAddress
