// What the match picker is given to reach the catalogues and its threads: a TMDB client per
// operation (none without a token), the shared client of another catalogue, the catalogues in the
// user's order, and the runtime whose workers run the requests and whose main thread takes their
// answers and the picker's delayed steps. Tests hand in their own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "foundation/media_kind.h"
#include "screens/main/match_picker_state.h"
#include "sources/external_source.h"
#include "sources/tmdb_client.h"
#include "sources/tmdb_lookups.h"

namespace corvel {

struct PickerServices {
    // A new client from the built-in token, with or without its saved answers; none without a token.
    std::function<std::shared_ptr<TMDBLookups>(bool refresh, TMDBClientSetup setup)> tmdb;
    // The process-wide client of the Apple TV or iTunes Store catalogue; none for TMDB.
    std::function<std::shared_ptr<ExternalSource>(SourceID source)> catalogue;
    // The catalogues to offer, in order.
    std::function<std::vector<SourceID>()> activeSources;
    Runtime runtime;

    // Searches TMDB for the shows or films called `text` on a worker, looks each leading hit up on a
    // worker of its own, and once every lookup has answered hands the rows, in the order they
    // answered, to `found` on the main thread while `alive` lasts, with an empty failure. A failed
    // search gives no rows and the sentence that says why; a failed lookup the row of what its hit says.
    void searchRows(std::shared_ptr<TMDBLookups> client, const std::string& text, bool isTV, Lifetime::Token alive,
                    std::function<void(std::vector<MatchPickerRow>, std::string failure)> found) const;

    // The real clients and settings, on the given runtime.
    static PickerServices real(const Runtime& runtime);
};

}  // namespace corvel
