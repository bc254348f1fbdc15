// Tagging an episode by hand without a window: the row a show of another catalogue becomes, the
// form's prefill, the film of the typed title that the form offers to borrow from, and the
// details that "Tag by Hand" stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identify/match.h"
#include "identify/resolved_file.h"
#include "screens/main/match_picker_state.h"
#include "sources/external_source.h"
#include "sources/tmdb_records.h"

namespace corvel::HandTagLogic {

// A show of another catalogue as a row: its negative id, no runtime, no season count.
MatchPickerRow handRow(const ExtShow& show);
// The sheet opening the form for a show of another catalogue: the row, and the episode section set
// to the file's guessed season (else 1) and episode (else none) with no episodes listed.
void startHand(MatchPickerState& state, const ExtShow& show, const std::optional<ResolvedFile>& file);
// The form's prefill for `row`, the offer cleared and the form shown. The form follows the row it
// is opened for: a hand row stays only when the form is opened for it.
void startManual(MatchPickerState& state, const MatchPickerRow& row, const std::optional<ResolvedFile>& file);
// The row the form is for: the hand row, else the picked one; none shows the chooser.
std::optional<MatchPickerRow> formRow(const MatchPickerState& state);
// The form replaces the chooser.
bool showsForm(const MatchPickerState& state);

// What the film lookup searches for: the title without surrounding spaces and tabs; none when it
// is shorter than three characters.
std::optional<std::string> lookupQuery(std::string_view title);
// The first hit whose title (else name) is at least 0.85 similar to the query; a later, closer one
// does not count.
std::optional<int64_t> offeredFilm(const std::vector<TMDBSearchHit>& hits, std::string_view query);
// The film's details as the form offers them.
ManualDetails offer(const TMDBMovieFull& film);
// "Title (1995)", or the bare title without a full year.
std::string offerName(const TMDBMovieFull& film);

// The typed title without surrounding spaces and tabs; "Tag by Hand" needs it not to be empty.
std::string trimmedTitle(std::string_view title);
// The details "Tag by Hand" stores: the typed texts trimmed, and the offer's people only when
// its title is the title typed.
ManualDetails stored(const MatchPickerState& state);

inline constexpr double similarEnough = 0.85;

std::string explanation(std::string_view showTitle);
std::string offerText(std::string_view name);

inline constexpr std::string_view heading = "Tag it by hand";
inline constexpr std::string_view offerQuestion = "Use its title, story, date and cast for this episode?";
inline constexpr std::string_view useDetails = "Use Its Details";
inline constexpr std::string_view titleLabel = "Title";
inline constexpr std::string_view dateLabel = "Release date (yyyy-mm-dd, optional)";
inline constexpr std::string_view descriptionLabel = "Description";
inline constexpr std::string_view tagByHand = "Tag by Hand";

}  // namespace corvel::HandTagLogic
