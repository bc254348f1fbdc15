// The match picker's season and episode rules without a window: the season menu, which seasons
// the every-season search asks for, the episodes it finds, the texts of an episode row, the hint
// shown when the catalogue ends before the file's episode, and whether a chosen episode is one of
// the season's listed episodes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identify/resolved_file.h"
#include "screens/main/match_picker_state.h"
#include "sources/tmdb_records.h"

namespace corvel::EpisodeLogic {

// One episode found by the every-season search.
struct Hit {
    // 0 is the Specials.
    int64_t season = 0;
    TMDBEpisode ep;

    // "0-3" for episode 3 of the Specials.
    std::string id() const;
    bool operator==(const Hit&) const = default;
};

struct SeasonItem {
    std::string label;
    int64_t value = 0;
    bool operator==(const SeasonItem&) const = default;
};

// "Specials" (0), then 1 to the show's season count; a show without a count, or with none, offers 1.
std::vector<SeasonItem> seasonMenu(std::optional<int64_t> seasons);
// The seasons the every-season search asks for: the Specials, then 1 to the count (at least 1).
std::vector<int64_t> everySeason(std::optional<int64_t> seasons);

// Whether the every-season field holds more than spaces and tabs.
bool searching(std::string_view acrossQuery);
// The episodes whose names hold the query's words, the highest season first and the Specials last,
// each season in its stored order.
std::vector<Hit> acrossResults(std::string_view acrossQuery, const std::map<int64_t, TMDBSeason>& allSeasons);

// "S02E05".
std::string hitLabel(int64_t season, int64_t episode);
// "E7".
std::string episodeLabel(int64_t episode);
// "42 min".
std::string runtimeText(int64_t minutes);

// The episode a season load chooses for the user: the guessed one when none is chosen and the
// season lists it.
std::optional<int64_t> preselectedEpisode(const std::optional<ResolvedFile>& file, std::optional<int64_t> chosen,
                                          const std::vector<TMDBEpisode>& episodes);
// The orange line under a season that ends before the file's guessed episode, or none.
std::optional<std::string> stopsAtHint(const std::optional<ResolvedFile>& file, int64_t season,
                                       const std::vector<TMDBEpisode>& episodes);

// The chosen episode is listed in the loaded episodes of the selected season. A number kept from
// another season, or one chosen while this season still loads, would make a re-match that finds
// no such episode.
bool episodeListed(const MatchPickerState& state);

inline constexpr std::string_view seasonLabel = "Season";
inline constexpr std::string_view refreshTitle = "Refresh from TMDB";
inline constexpr std::string_view refreshHelp = "Downloads this show again, ignoring what Corvel saved earlier";
inline constexpr std::string_view notListed = "Not listed? Tag it by hand…";
inline constexpr std::string_view acrossPlaceholder = "Search every season and Specials";
inline constexpr std::string_view noHits = "No episode in any season or Specials has those words.";
inline constexpr std::string_view noEpisodes = "This season has no episodes in the database.";
inline constexpr std::string_view refreshed = "Refreshed from TMDB.";

}  // namespace corvel::EpisodeLogic
