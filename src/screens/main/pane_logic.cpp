/*
 * Turns a catalogue's answers and the file's guess into the texts and default choices of the
 * catalogue pane. The functions keep no state: each result depends only on its arguments. The two
 * defaults follow one another, first a season from the listed ones, then an episode from that
 * season's list.
 */
#include "screens/main/pane_logic.h"

#include <fmt/format.h>

#include <algorithm>

#include "screens/main/episode_logic.h"

namespace corvel::PaneLogic {

std::string_view name(SourceID source) { return label(source); }

std::string_view credit(SourceID source) {
    return source == SourceID::appleTV ? "Details and artwork from Apple"
                                       : "Details and artwork from Apple's iTunes Store";
}

std::string placeholder(SourceID source) { return fmt::format("Search {}", name(source)); }

std::string nothingFound(SourceID source) { return fmt::format("Nothing found on {}", name(source)); }

std::string noEpisodes(SourceID source) { return fmt::format("This season has no episodes on {}.", name(source)); }

std::string filmDetail(const ExtMovie& movie) {
    if (!movie.minutes) return movie.overview;
    return fmt::format("{} · {}", EpisodeLogic::runtimeText(*movie.minutes), movie.overview);
}

std::string seasonLabel(int season) { return season == 0 ? "Specials" : fmt::format("{}", season); }

std::vector<int> seasonOrder(const std::map<int, int>& answer) {
    std::vector<int> order;
    for (const auto& entry : answer) order.push_back(entry.first);
    // The map yields its keys in ascending order without duplicates, so seasons 0, 1, 2 become 2,
    // 1, 0.
    std::sort(order.begin(), order.end(), std::greater<>());
    return order;
}

int wantedSeason(const std::optional<ResolvedFile>& file, const std::map<int, int>& answer) {
    int64_t wanted = 1;
    if (file && file->guess && file->guess->season) wanted = *file->guess->season;
    for (const auto& entry : answer)
        if (entry.first == wanted) return entry.first;
    // Map keys ascend, so the last is the highest: a guess of 5 against seasons 0, 1 and 3 gives
    // 3. If only 0 is listed, the Specials are shown.
    if (!answer.empty()) return answer.rbegin()->first;
    return 1;
}

std::optional<int> preselectedEpisode(const std::optional<ResolvedFile>& file, const std::vector<ExtEpisode>& episodes,
                                      std::optional<int> chosen) {
    // An earlier choice comes back as it is, without being looked up in the episodes. Otherwise a
    // missing file, guess or episode number leaves nothing chosen.
    if (chosen || !file || !file->guess || !file->guess->episode) return chosen;
    for (const ExtEpisode& episode : episodes)
        if (episode.number == *file->guess->episode) return episode.number;
    return std::nullopt;
}

bool canApply(const ExternalPickerState& state) {
    if (state.isTV) return state.pickedShow() && state.pickedEpisode();
    return state.pickedMovie() != nullptr;
}

}  // namespace corvel::PaneLogic
