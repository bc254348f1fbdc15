/*
 * Works out what the season and episode part of the picker offers, as plain functions of their
 * arguments that keep no state. One group turns a season count into menu entries and seasons to
 * fetch, one searches the fetched seasons by name, and one weighs the file's guessed episode
 * against a season's list. Missing counts and guesses are ordinary input here and lead to a
 * fallback or to no result.
 */
#include "screens/main/episode_logic.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/text.h"
#include "screens/main/picker_logic.h"

namespace corvel::EpisodeLogic {

// The hyphen keeps pairs apart that would otherwise run together: season 1, episode 11 is "1-11"
// and season 11, episode 1 is "11-1".
std::string Hit::id() const { return fmt::format("{}-{}", season, ep.episode_number); }

namespace {

int64_t menuCount(std::optional<int64_t> seasons) { return seasons && *seasons >= 1 ? *seasons : 1; }

}  // namespace

std::vector<SeasonItem> seasonMenu(std::optional<int64_t> seasons) {
    std::vector<SeasonItem> items{{"Specials", 0}};
    for (int64_t number = 1; number <= menuCount(seasons); ++number)
        items.push_back({fmt::format("{}", number), number});
    return items;
}

std::vector<int64_t> everySeason(std::optional<int64_t> seasons) {
    // A missing count, 0 and 1 all end at season 1, giving 0 and 1; a count of 3 gives 0, 1, 2, 3.
    const int64_t last = seasons && *seasons >= 2 ? *seasons : 1;
    std::vector<int64_t> numbers;
    for (int64_t number = 0; number <= last; ++number) numbers.push_back(number);
    return numbers;
}

bool searching(std::string_view acrossQuery) { return !Text::trimSpaces(acrossQuery).empty(); }

std::vector<Hit> acrossResults(std::string_view acrossQuery, const std::map<int64_t, TMDBSeason>& allSeasons) {
    const std::vector<std::string> queryWords = PickerLogic::words(acrossQuery);
    std::vector<Hit> hits;
    // The map is sorted by season number, so walking it backwards puts season 0 last.
    for (auto season = allSeasons.rbegin(); season != allSeasons.rend(); ++season)
        for (const TMDBEpisode& episode : season->second.episodes)
            if (PickerLogic::contains(episode.name, queryWords)) hits.push_back({season->first, episode});
    return hits;
}

// Two digits are the least, not the most: season 1, episode 105 gives "S01E105".
std::string hitLabel(int64_t season, int64_t episode) { return fmt::format("S{:02}E{:02}", season, episode); }

std::string episodeLabel(int64_t episode) { return fmt::format("E{}", episode); }

std::string runtimeText(int64_t minutes) { return fmt::format("{} min", minutes); }

namespace {

bool lists(const std::vector<TMDBEpisode>& episodes, int64_t number) {
    return std::any_of(episodes.begin(), episodes.end(),
                       [number](const TMDBEpisode& episode) { return episode.episode_number == number; });
}

}  // namespace

std::optional<int64_t> preselectedEpisode(const std::optional<ResolvedFile>& file, std::optional<int64_t> chosen,
                                          const std::vector<TMDBEpisode>& episodes) {
    if (chosen || !file || !file->guess || !file->guess->episode) return std::nullopt;
    if (!lists(episodes, *file->guess->episode)) return std::nullopt;
    return file->guess->episode;
}

std::optional<std::string> stopsAtHint(const std::optional<ResolvedFile>& file, int64_t season,
                                       const std::vector<TMDBEpisode>& episodes) {
    // The empty list is turned away here because the largest number is read from it further down.
    if (!file || !file->guess || !file->guess->episode || episodes.empty()) return std::nullopt;
    const int64_t guessed = *file->guess->episode;
    // A guess without a season counts as season 1, so the hint appears under that season alone.
    if (season != file->guess->season.value_or(1)) return std::nullopt;
    if (lists(episodes, guessed)) return std::nullopt;
    // The largest number is searched for, so the list need not be sorted. With episodes 1 to 8 and
    // a guess of 10 the text names 8 and 10.
    const auto last = std::max_element(episodes.begin(), episodes.end(), [](const auto& a, const auto& b) {
        return a.episode_number < b.episode_number;
    });
    return fmt::format("The database stops at episode {}; this file says episode {}.", last->episode_number, guessed);
}

bool episodeListed(const MatchPickerState& state) {
    return state.episode && state.episodesSeason == state.season && lists(state.episodes, *state.episode);
}

}  // namespace corvel::EpisodeLogic
