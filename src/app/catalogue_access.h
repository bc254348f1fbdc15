// How the model reaches the catalogues for details drafts, re-matching and refreshing: the TMDB
// client made from the built-in token, the details loader, the matcher of a refresh and the shared
// clients of the other catalogues. Tests replace each with fakes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "identify/match.h"
#include "identify/scanned_file.h"
#include "matching/details_loader.h"
#include "matching/matcher.h"
#include "sources/external_source.h"
#include "sources/tmdb_client.h"
#include "sources/tmdb_lookups.h"
#include "tagging/file_draft.h"

namespace corvel {

struct CatalogueAccess {
    // A client from the built-in token, with or without its saved answers; none without a token.
    std::function<std::shared_ptr<TMDBLookups>(bool refresh, TMDBClientSetup setup)> tmdb;
    // A file's draft, or why there is none; never throws. Called on a worker, several at once.
    std::function<DetailsLoader::Loaded(const Match&, const ScannedFile&, TMDBLookups&)> loadDetails;
    // A matcher with this client and every other choice at its default.
    std::function<Matcher(std::shared_ptr<TMDBLookups>)> matcher;
    // The process-wide clients of the other catalogues, whose remembered answers a refresh forgets.
    std::function<std::vector<ExternalSource*>()> sharedSources;

    static CatalogueAccess real();
};

}  // namespace corvel
