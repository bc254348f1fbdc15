/*
 * Binds each catalogue entry point to its real client, loader or matcher, as callables that do
 * their work only when called.
 */
#include "app/catalogue_access.h"

#include "foundation/key_store.h"
#include "sources/apple_tv_source.h"
#include "sources/itunes_source.h"

namespace corvel {

CatalogueAccess CatalogueAccess::real() {
    CatalogueAccess access;
    access.tmdb = [](bool refresh, TMDBClientSetup setup) -> std::shared_ptr<TMDBLookups> {
        // The token is asked for at each call, not once when real() runs.
        return TMDBClient::make(KeyStore::builtIn(), refresh, std::move(setup));
    };
    access.loadDetails = [](const Match& match, const ScannedFile& file, TMDBLookups& tmdb) {
        return DetailsLoader::loadOrSayWhy(match, file, tmdb);
    };
    access.matcher = [](std::shared_ptr<TMDBLookups> tmdb) { return Matcher(std::move(tmdb)); };
    access.sharedSources = [] {
        // Addresses of shared objects: the caller must not delete them.
        return std::vector<ExternalSource*>{&AppleTVSource::shared(), &ITunesSource::shared()};
    };
    return access;
}

}  // namespace corvel
