/*
 * Decides what a TMDB search in the match picker shows and what the sheet starts with. Hits become
 * rows through showRow() or filmRow(), arrange() filters and sorts them, and preselection() may
 * then pick one of them. Titles and queries are both compared as the output of words(), so case
 * and punctuation don't matter. The functions share no mutable state, and missing details are
 * passed along as empty optionals.
 */
#include "screens/main/picker_logic.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "foundation/text_decoding.h"
#include "identify/comparison_fold.h"
#include "screens/main/episode_logic.h"

namespace corvel::PickerLogic {

namespace {

// The macro gives a mask with the one bit of the character's general category, tested here against
// all letter and number categories. Combining marks belong to neither, so one that is left after
// folding ends a word.
bool isLetterOrNumber(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

bool isStopWord(std::string_view word) {
    static constexpr std::array<std::string_view, 6> stopWords{"the", "a", "an", "of", "and", "&"};
    return std::find(stopWords.begin(), stopWords.end(), word) != stopWords.end();
}

// A film of 39 minutes or less is an extra or a short, unless the file is that short itself.
constexpr int64_t shortestFilm = 39;
// The test against this is strict: a file of 39.9 minutes is short, one of exactly 40 is not.
constexpr double shortFileMinutes = 40.0;

}  // namespace

std::vector<std::string> words(std::string_view text) {
    const std::string folded = ComparisonFold::fold(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(folded.data());
    const auto length = static_cast<int32_t>(folded.size());
    std::vector<std::string> found;
    std::string current;
    for (int32_t at = 0; at < length;) {
        const int32_t start = at;
        UChar32 c = 0;
        // Moves the position past the character, which is why its start was saved. Ill-formed
        // UTF-8 gives a negative value and so separates words like punctuation does.
        U8_NEXT(bytes, at, length, c);
        if (c >= 0 && isLetterOrNumber(c)) {
            current.append(folded, static_cast<size_t>(start), static_cast<size_t>(at - start));
        } else if (!current.empty()) {
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            found.push_back(std::move(current));
            current.clear();
        }
    }
    // A word that reaches the end of the text has no separator after it to store it.
    if (!current.empty()) found.push_back(std::move(current));
    return found;
}

// Matches whole words in any order: "wars star" finds "Star Wars", but "star war" does not. The
// query words must come from words(), since the title's words are folded and these are compared as
// they are.
bool contains(std::string_view title, const std::vector<std::string>& queryWords) {
    const std::vector<std::string> titleList = words(title);
    const std::set<std::string> titleWords(titleList.begin(), titleList.end());
    for (const std::string& word : queryWords)
        if (!isStopWord(word) && !titleWords.count(word)) return false;
    return true;
}

namespace {

MatchPickerRow rowFromHit(const TMDBSearchHit& hit) {
    MatchPickerRow row;
    row.id = hit.id;
    row.title = hit.displayTitle();
    row.year = hit.year();
    row.poster = hit.poster_path;
    // A hit without a popularity counts as 0.
    row.popularity = hit.popularity.value_or(0);
    return row;
}

}  // namespace

// A show's overview and season count both come from the detail record, so without one the row
// keeps only what the hit gave.
MatchPickerRow showRow(const TMDBSearchHit& hit, const std::optional<TMDBShow>& record) {
    MatchPickerRow row = rowFromHit(hit);
    if (record) {
        row.overview = record->overview.value_or("");
        row.seasons = record->number_of_seasons;
    }
    return row;
}

MatchPickerRow filmRow(const TMDBSearchHit& hit, const std::optional<TMDBMovie>& record) {
    MatchPickerRow row = rowFromHit(hit);
    // The film's overview comes from the hit, so it is there even when the detail request failed;
    // only the runtime is then unknown.
    row.overview = hit.overview.value_or("");
    if (record) row.runtime = record->runtime;
    return row;
}

std::optional<double> fileMinutes(const std::optional<ResolvedFile>& file) {
    if (!file || !file->file.duration) return std::nullopt;
    return *file->file.duration / 60;
}

// The 5-minute floor holds up to a runtime of 62.5 minutes, above which 8 percent is larger: 50
// minutes allows 5, 120 minutes allows 9.6.
double tolerance(int64_t runtime) { return std::max(static_cast<double>(runtime) * 0.08, 5.0); }

bool fits(const MatchPickerRow& row, std::optional<double> fileMinutes) {
    // An unknown length on either side is no fit, which only lowers the row in arrange() and
    // doesn't remove it.
    if (!row.runtime || !fileMinutes) return false;
    return std::abs(static_cast<double>(*row.runtime) - *fileMinutes) <= tolerance(*row.runtime);
}

std::vector<MatchPickerRow> arrange(std::vector<MatchPickerRow> rows, std::string_view trimmedQuery, bool isTV,
                                    std::optional<double> fileMinutes) {
    const std::vector<std::string> queryWords = words(trimmedQuery);
    // A file of unknown length doesn't count as short, so films of up to 39 minutes are dropped
    // for it.
    const bool shortFile = fileMinutes && *fileMinutes < shortFileMinutes;
    std::erase_if(rows, [&](const MatchPickerRow& row) {
        if (!contains(row.title, queryWords)) return true;
        if (isTV) return false;
        return row.runtime && *row.runtime <= shortestFilm && !shortFile;
    });

    // Both flags are worked out once per row, so that sorting doesn't fold the titles again at
    // each comparison.
    struct Keyed {
        bool exact;
        bool fit;
        MatchPickerRow row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (MatchPickerRow& row : rows) {
        // Compares the full word lists, stop words and order included: for the query "heat",
        // "Heat" is exact and "The Heat" is not. Both flags must be taken before the row is moved
        // away below.
        const bool exact = words(row.title) == queryWords;
        const bool fit = !isTV && fits(row, fileMinutes);
        keyed.push_back({exact, fit, std::move(row)});
    }
    // Popularity only decides between rows with equal flags: an exact title with popularity 5
    // comes before an inexact one with 90. The stable sort keeps ties in the order they came.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.exact != b.exact) return a.exact;
        if (a.fit != b.fit) return a.fit;
        return a.row.popularity > b.row.popularity;
    });
    std::vector<MatchPickerRow> arranged;
    arranged.reserve(keyed.size());
    for (Keyed& entry : keyed) arranged.push_back(std::move(entry.row));
    return arranged;
}

std::optional<int64_t> preselection(const std::optional<ResolvedFile>& file, bool confirmed, bool isTV,
                                    const std::vector<MatchPickerRow>& rows) {
    if (!file || file->ambiguous || !file->match) return std::nullopt;
    if (!file->verdict.isCertain() && !confirmed) return std::nullopt;
    const Match& match = *file->match;
    if (match.kind != (isTV ? MediaKind::tv : MediaKind::movie)) return std::nullopt;
    // The match may have been filtered out or not found by this search; choosing it then would
    // pick a row the user can't see.
    const bool listed =
        std::any_of(rows.begin(), rows.end(), [&](const MatchPickerRow& row) { return row.id == match.tmdbID; });
    if (!listed) return std::nullopt;
    return match.tmdbID;
}

std::optional<ResolvedFile> fileAt(const std::vector<ResolvedFile>& files, const std::filesystem::path& url) {
    for (const ResolvedFile& file : files)
        if (file.file.url == url) return file;
    return std::nullopt;
}

bool kindHint(const std::optional<ResolvedFile>& file) {
    if (!file) return false;
    if (file->guess && file->guess->kind == MediaKind::tv) return true;
    // Reached also when the guess is a film, so a TV match still opens the sheet on shows.
    return file->match && file->match->kind == MediaKind::tv;
}

SourceID firstTab(std::optional<SourceID> demoTab, const std::optional<ResolvedFile>& file,
                  const std::vector<SourceID>& active) {
    // The demo's tab is taken without checking that it is among the active ones.
    if (demoTab) return *demoTab;
    if (file && file->match) {
        const SourceID source = file->match->sourceID();
        if (std::find(active.begin(), active.end(), source) != active.end()) return source;
    }
    return active.empty() ? SourceID::tmdb : active.front();
}

std::string seededQuery(const std::optional<ResolvedFile>& file, const std::filesystem::path& url) {
    if (file && file->guess) return file->guess->title;
    // Only the last extension goes: "Some.Film.2001.mkv" gives "Some.Film.2001".
    return TextDecoding::nameText(url.stem().native());
}

int64_t seasonOfGuess(const std::optional<ResolvedFile>& file) {
    // Tests that a season is present, not that it is nonzero, so a guess of season 0 stays 0.
    if (file && file->guess && file->guess->season) return *file->guess->season;
    return 1;
}

bool canApply(const MatchPickerState& state) {
    return state.pickedID && (!state.isTV || EpisodeLogic::episodeListed(state));
}

std::string yearText(int year) { return fmt::format("({})", year); }

std::string facts(const MatchPickerRow& row) {
    std::vector<std::string> pieces;
    if (row.runtime) pieces.push_back(fmt::format("{} min", *row.runtime));
    // Only exactly 1 takes the singular; 0 gives "0 seasons".
    if (row.seasons) pieces.push_back(fmt::format("{} season{}", *row.seasons, *row.seasons == 1 ? "" : "s"));
    return fmt::format("{}", fmt::join(pieces, " · "));
}

}  // namespace corvel::PickerLogic
