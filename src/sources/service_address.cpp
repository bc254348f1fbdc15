/*
 * Each address is looked up in the settings on every call, so a changed setting takes effect at
 * the next call, and its end is brought to the form that callers join paths to.
 */
#include "sources/service_address.h"

#include "foundation/settings.h"

namespace corvel::ServiceAddress {

namespace {

std::string read(const char* key, const char* fallback) {
    auto value = Settings::string(key);
    return value && !value->empty() ? *value : std::string(fallback);
}

std::string withoutTrailingSlash(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string tmdbAPI() { return withoutTrailingSlash(read(tmdbAPIKey, "https://api.themoviedb.org/3")); }

std::string tmdbImages() {
    std::string base = read(tmdbImagesKey, "https://image.tmdb.org/t/p/");
    // back() needs a non-empty text, which read() ensures here: an empty setting gives way to the
    // fallback.
    if (base.back() != '/') base += '/';
    return base;
}

std::string itunes() { return withoutTrailingSlash(read(itunesKey, "https://itunes.apple.com")); }

std::string appleTV() { return withoutTrailingSlash(read(appleTVKey, "https://uts-api.itunes.apple.com")); }

}  // namespace corvel::ServiceAddress
