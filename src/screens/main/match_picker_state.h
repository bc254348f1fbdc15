// What the match picker sheet holds while it is open: the TMDB search (mode, text, result rows,
// the chosen row), the season and episode choice, the hand-tagging form and the catalogue tab.
// Every part of the sheet reads and writes this one record; the sheet redraws from it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/media_kind.h"
#include "identify/match.h"
#include "sources/tmdb_records.h"

namespace corvel {

// One TMDB search result as the sheet lists it.
struct MatchPickerRow {
    int64_t id = 0;
    std::string title;
    std::optional<int> year;
    // Minutes; films only.
    std::optional<int64_t> runtime;
    std::string overview;
    // A TMDB image path.
    std::optional<std::string> poster;
    double popularity = 0;
    // Shows only.
    std::optional<int64_t> seasons;

    bool operator==(const MatchPickerRow&) const = default;
};

struct MatchPickerState {
    // Shows (true) or films (false).
    bool isTV = false;
    std::string query;
    std::vector<MatchPickerRow> rows;
    bool loading = false;
    std::optional<int64_t> pickedID;
    // 0 is the Specials.
    int64_t season = 1;
    std::vector<TMDBEpisode> episodes;
    // Why the season's episodes have no answer to go by; empty when TMDB answered.
    std::string episodesFailure;
    // The season `episodes` were loaded for; none while they belong to no season.
    std::optional<int64_t> episodesSeason;
    std::optional<int64_t> episode;
    // The opening seeding has run.
    bool started = false;
    std::string acrossQuery;
    std::map<int64_t, TMDBSeason> allSeasons;
    bool loadingAll = false;
    bool refreshing = false;
    // The hand-tagging form replaces the chooser.
    bool manual = false;
    int64_t mSeason = 1;
    int64_t mEpisode = 1;
    std::string mTitle;
    std::string mDescription;
    std::string mDate;
    std::optional<ManualDetails> mFill;
    std::optional<std::string> mFillName;
    SourceID tab = SourceID::tmdb;
    // The show of another catalogue that the form is for.
    std::optional<MatchPickerRow> handRow;

    // The row whose id is pickedID.
    const MatchPickerRow* picked() const {
        if (!pickedID) return nullptr;
        for (const MatchPickerRow& row : rows)
            if (row.id == *pickedID) return &row;
        return nullptr;
    }
};

}  // namespace corvel
