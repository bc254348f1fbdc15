// The catalogue pane's rules without a window: the texts that name the catalogue, a film row's
// detail line, the order of the season menu, the season and episode chosen for the user, and when
// "Use This" can be pressed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/media_kind.h"
#include "identify/resolved_file.h"
#include "screens/main/external_picker_state.h"
#include "sources/external_source.h"

namespace corvel::PaneLogic {

// "Apple TV", "TMDB", "iTunes Store".
std::string_view name(SourceID source);
// The line under the pane that says whose details these are.
std::string_view credit(SourceID source);
// "Search Apple TV".
std::string placeholder(SourceID source);
// "Nothing found on Apple TV".
std::string nothingFound(SourceID source);
inline constexpr std::string_view nothingFoundHint = "Try fewer words, or look in another tab.";
// "This season has no episodes on Apple TV."
std::string noEpisodes(SourceID source);
inline constexpr std::string_view notListed = "Not listed? Tag it by hand…";

// "95 min · A heist." — the minutes when known, then the overview even when it is empty.
std::string filmDetail(const ExtMovie& movie);
// "Specials" for 0, else the number.
std::string seasonLabel(int season);

// The season numbers of a catalogue's answer, highest first, so the Specials (0) come last.
std::vector<int> seasonOrder(const std::map<int, int>& answer);
// The season shown for a show just chosen: the file's guessed season (1 without one) when the
// catalogue lists it, else the highest listed season, else 1.
int wantedSeason(const std::optional<ResolvedFile>& file, const std::map<int, int>& answer);
// The episode chosen for the user once a season's episodes arrive: the file's guessed episode when
// the list holds it and nothing is chosen yet.
std::optional<int> preselectedEpisode(const std::optional<ResolvedFile>& file, const std::vector<ExtEpisode>& episodes,
                                      std::optional<int> chosen);
// Films: a listed film is chosen. Shows: a listed show is chosen and the chosen episode number is
// among the episodes listed for the season shown, so that what is pressed is what is applied.
bool canApply(const ExternalPickerState& state);

}  // namespace corvel::PaneLogic
