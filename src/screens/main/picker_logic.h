// The match picker's rules without a window: the words of a title and the word test, the rows made
// from TMDB's hits and detail records, which rows a search keeps and in what order, which row is
// chosen for the user, how the sheet seeds itself from the file, and the texts of a result row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/media_kind.h"
#include "identify/resolved_file.h"
#include "screens/main/match_picker_state.h"
#include "sources/tmdb_records.h"

namespace corvel::PickerLogic {

// Hits a search looks at in detail; later hits are neither fetched nor shown.
inline constexpr size_t showHitsTaken = 8;
inline constexpr size_t filmHitsTaken = 10;

// Folded (case and diacritics), then cut into the runs of letters and numbers: "Amélie (2001)"
// gives "amelie", "2001".
std::vector<std::string> words(std::string_view text);
// Whether every query word that is not a stop word is among the title's words; a query of stop
// words only, or of none, matches every title.
bool contains(std::string_view title, const std::vector<std::string>& queryWords);

// A row from a show's hit and its detail record (none when that request failed).
MatchPickerRow showRow(const TMDBSearchHit& hit, const std::optional<TMDBShow>& record);
// A row from a film's hit and its detail record (none when that request failed).
MatchPickerRow filmRow(const TMDBSearchHit& hit, const std::optional<TMDBMovie>& record);

// The file's length in minutes; none without a file or a duration.
std::optional<double> fileMinutes(const std::optional<ResolvedFile>& file);
// How far a film's runtime may be from the file's length and still fit it.
double tolerance(int64_t runtime);
// A film row whose runtime is within the tolerance of the file's length.
bool fits(const MatchPickerRow& row, std::optional<double> fileMinutes);

// The rows a search shows, from the rows in the order their details arrived: those whose title
// holds the query's words (a film also needs to be longer than 39 minutes, unless it has no
// runtime or the file itself is short), exact titles first, then in film mode the films that fit
// the file's length, then the more popular; equal rows keep their order.
std::vector<MatchPickerRow> arrange(std::vector<MatchPickerRow> rows, std::string_view trimmedQuery, bool isTV,
                                    std::optional<double> fileMinutes);

// The row chosen for the user after a search: the file's own match when it is listed, the file is
// settled (not ambiguous; certain or confirmed) and the match is of the mode's kind. TMDB numbers
// films and shows apart, so a show's id among film rows names some other film.
std::optional<int64_t> preselection(const std::optional<ResolvedFile>& file, bool confirmed, bool isTV,
                                    const std::vector<MatchPickerRow>& rows);

// The file of Review with this location.
std::optional<ResolvedFile> fileAt(const std::vector<ResolvedFile>& files, const std::filesystem::path& url);
// Whether the sheet opens on shows: a TV guess, or else a TV match.
bool kindHint(const std::optional<ResolvedFile>& file);
// The tab the sheet opens on: the demo's, else the match's catalogue when active, else the first
// active one, else TMDB.
SourceID firstTab(std::optional<SourceID> demoTab, const std::optional<ResolvedFile>& file,
                  const std::vector<SourceID>& active);
// The guess's title, else the file's name without its extension.
std::string seededQuery(const std::optional<ResolvedFile>& file, const std::filesystem::path& url);
// The season shown when a show is chosen: the guess's, else 1.
int64_t seasonOfGuess(const std::optional<ResolvedFile>& file);
// A row is chosen and, for a show, an episode listed in the selected season's loaded episodes.
bool canApply(const MatchPickerState& state);

// "(1999)".
std::string yearText(int year);
// "100 min", "2 seasons", joined by " · "; empty when neither is known.
std::string facts(const MatchPickerRow& row);
inline constexpr std::string_view fitLabel = "fits this file's length";

inline constexpr std::string_view nothingFound = "Nothing found";
inline constexpr std::string_view nothingFoundHint = "Try fewer words, or the title as it appears on the poster.";
// Without a TMDB token nothing is ever found; this says why.
inline constexpr std::string_view noTokenHint = "Add your TMDB key in Settings first.";

}  // namespace corvel::PickerLogic
