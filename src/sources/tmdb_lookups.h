// What the matcher, the details loaders and the screens ask of TMDB. TMDBClient answers over the
// network; tests of the resolvers can answer from memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sources/tmdb_records.h"

namespace corvel {

// Every lookup may throw: TMDBError, HttpError (transport), CancelError or DecodingError. A search's
// hits, and a season's episodes, say how their list was read (ResultList).
class TMDBLookups {
public:
    virtual ~TMDBLookups() = default;

    virtual ResultList<TMDBSearchHit> searchMovie(const std::string& title, std::optional<int> year) = 0;
    virtual ResultList<TMDBSearchHit> searchTV(const std::string& name) = 0;
    virtual TMDBMovie movie(int64_t id) = 0;
    virtual TMDBMovieFull movieFull(int64_t id) = 0;
    virtual TMDBShow show(int64_t id) = 0;
    virtual TMDBShowFull showFull(int64_t id) = 0;
    virtual TMDBSeason season(int64_t show, int64_t season) = 0;
    // Several seasons of a show by number; a season TMDB does not give is missing from the map.
    virtual std::map<int64_t, TMDBSeason> seasons(int64_t show, const std::vector<int64_t>& seasons) = 0;
    virtual TMDBEpisodeFull episodeFull(int64_t show, int64_t season, int64_t episode) = 0;
    // A season's posters; empty when TMDB has none.
    virtual std::vector<TMDBImage> seasonPosters(int64_t show, int64_t season) = 0;
    // A picture's bytes from a TMDB path and size name, or from a full address.
    virtual std::string imageData(const std::string& path, const std::string& size) = 0;
};

}  // namespace corvel
