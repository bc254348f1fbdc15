// What the catalogue pane of the match picker holds while it is shown: the search in one outside
// catalogue (mode, text, the shows or films it found, the chosen one) and, for a chosen show, its
// seasons, the season shown, that season's episodes and the chosen episode.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sources/external_source.h"

namespace corvel {

struct ExternalPickerState {
    // Shows (true) or films (false).
    bool isTV = false;
    std::string query;
    std::vector<ExtShow> shows;
    std::vector<ExtMovie> movies;
    // Why the last search has no answer to go by; empty when the catalogue answered.
    std::string failure;
    // The id of the chosen show or film.
    std::optional<std::string> pickedID;
    // Highest first; 0 is the Specials.
    std::vector<int> seasons;
    int season = 1;
    std::vector<ExtEpisode> episodes;
    // Why the season's episodes have no answer to go by; empty when the catalogue answered.
    std::string episodesFailure;
    std::optional<int> episode;
    bool loading = false;
    // The opening step has run.
    bool started = false;

    // The first listed show whose id is pickedID.
    const ExtShow* pickedShow() const {
        if (!pickedID) return nullptr;
        for (const ExtShow& show : shows)
            if (show.id == *pickedID) return &show;
        return nullptr;
    }
    // The first listed film whose id is pickedID.
    const ExtMovie* pickedMovie() const {
        if (!pickedID) return nullptr;
        for (const ExtMovie& movie : movies)
            if (movie.id == *pickedID) return &movie;
        return nullptr;
    }
    // The listed episode with the chosen number.
    const ExtEpisode* pickedEpisode() const {
        if (!episode) return nullptr;
        for (const ExtEpisode& entry : episodes)
            if (entry.number == *episode) return &entry;
        return nullptr;
    }
};

}  // namespace corvel
