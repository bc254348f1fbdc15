/*
 * Prepares and reads the hand-tagging part of a MatchPickerState, without widgets or requests. For
 * a show of another catalogue startHand() comes first, since startManual() takes the season and
 * episode it leaves in the state. From a typed title, lookupQuery(), offeredFilm() and offer()
 * lead to a film to borrow from; stored() then joins the typed texts with that film's people.
 */
#include "screens/main/hand_tag_logic.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/details_text.h"
#include "foundation/text.h"
#include "identify/title_match.h"

namespace corvel::HandTagLogic {

MatchPickerRow handRow(const ExtShow& show) {
    MatchPickerRow row;
    row.id = show.pseudoID();
    row.title = show.title;
    row.year = show.year;
    row.overview = show.overview;
    row.poster = show.poster;
    return row;
}

void startHand(MatchPickerState& state, const ExtShow& show, const std::optional<ResolvedFile>& file) {
    const std::optional<Guess> guess = file ? file->guess : std::nullopt;
    state.handRow = handRow(show);
    state.season = guess && guess->season ? *guess->season : 1;
    state.episode = guess ? guess->episode : std::nullopt;
    // Episodes listed for an earlier row must go, or startManual() would count on from their
    // highest number.
    state.episodes.clear();
    state.episodesFailure.clear();
    state.episodesSeason.reset();
}

void startManual(MatchPickerState& state, const MatchPickerRow& row, const std::optional<ResolvedFile>& file) {
    // A leftover hand row would win in formRow() and open the form for the wrong show.
    if (state.handRow && *state.handRow != row) state.handRow.reset();
    const std::optional<Guess> guess = file ? file->guess : std::nullopt;
    state.mSeason = state.season;
    // The chosen episode comes first, then the guess from the file, then the number after the
    // highest one listed. With episodes 1 to 12 listed that gives 13; with none listed it gives 1.
    if (state.episode) {
        state.mEpisode = *state.episode;
    } else if (guess && guess->episode) {
        state.mEpisode = *guess->episode;
    } else {
        int64_t highest = 0;
        for (const TMDBEpisode& episode : state.episodes) highest = std::max(highest, episode.episode_number);
        state.mEpisode = highest + 1;
    }
    state.mTitle = guess && guess->episodeTitle ? *guess->episodeTitle : std::string();
    state.mDescription.clear();
    state.mDate.clear();
    state.mFill.reset();
    state.mFillName.reset();
    state.manual = true;
}

std::optional<MatchPickerRow> formRow(const MatchPickerState& state) {
    // The row is returned as a copy, so it stays valid when the state changes afterwards.
    if (state.handRow) return state.handRow;
    if (const MatchPickerRow* picked = state.picked()) return *picked;
    return std::nullopt;
}

bool showsForm(const MatchPickerState& state) { return state.manual && formRow(state); }

std::optional<std::string> lookupQuery(std::string_view title) {
    std::string query = Text::trimSpaces(title);
    // The length is counted after trimming and in visible characters, not bytes: “ Up ” counts as
    // 2 and is not looked up.
    if (Text::graphemeCount(query) < 3) return std::nullopt;
    return query;
}

std::optional<int64_t> offeredFilm(const std::vector<TMDBSearchHit>& hits, std::string_view query) {
    for (const TMDBSearchHit& hit : hits)
        if (TitleMatch::similarity(hit.displayTitle(), query) >= similarEnough) return hit.id;
    return std::nullopt;
}

namespace {

// A person without a billing place comes after the first 99.
constexpr int64_t unbilled = 99;

std::vector<std::string> crewNamed(const std::vector<TMDBPerson>& crew, std::initializer_list<std::string_view> jobs) {
    std::vector<std::string> names;
    for (const TMDBPerson& person : crew)
        if (person.job && std::find(jobs.begin(), jobs.end(), *person.job) != jobs.end()) names.push_back(person.name);
    // Someone credited for both “Story” and “Screenplay” is collected twice above, so repeats are
    // removed here. Names follow the order of the crew list, not that of the jobs.
    return DetailsLoader::unique(names);
}

}  // namespace

ManualDetails offer(const TMDBMovieFull& film) {
    ManualDetails details;
    details.title = film.title;
    details.description = film.overview.value_or("");
    details.releaseDate = film.release_date.value_or("");
    std::vector<TMDBPerson> cast;
    std::vector<TMDBPerson> crew;
    if (film.credits) {
        cast = film.credits->cast.value_or(std::vector<TMDBPerson>{});
        crew = film.credits->crew.value_or(std::vector<TMDBPerson>{});
    }
    // Places 2, none and 0 sort to 0, 2, none. The sort is stable, so people without a place keep
    // the order in which they were listed.
    std::stable_sort(cast.begin(), cast.end(), [](const TMDBPerson& a, const TMDBPerson& b) {
        return a.order.value_or(unbilled) < b.order.value_or(unbilled);
    });
    for (size_t i = 0; i < cast.size() && i < DetailsLoader::namesKept; ++i) details.cast.push_back(cast[i].name);
    details.directors = DetailsLoader::firstNames(crewNamed(crew, {"Director"}));
    details.writers = DetailsLoader::firstNames(crewNamed(crew, {"Screenplay", "Writer", "Story", "Teleplay"}));
    return details;
}

std::string offerName(const TMDBMovieFull& film) {
    const std::string date = film.release_date.value_or("");
    // “1995-11-22” gives “(1995)”; a missing date or a shorter one such as “199” gives the title
    // alone.
    if (Text::graphemeCount(date) < 4) return film.title;
    return fmt::format("{} ({})", film.title, Text::graphemePrefix(date, 4));
}

std::string trimmedTitle(std::string_view title) { return Text::trimSpaces(title); }

ManualDetails stored(const MatchPickerState& state) {
    ManualDetails details;
    details.title = trimmedTitle(state.mTitle);
    details.description = Text::trim(state.mDescription);
    details.releaseDate = Text::trimSpaces(state.mDate);
    // The comparison is exact, capitals included, so changing one letter of a borrowed title drops
    // the film's cast, directors and writers, while the typed description and date are kept.
    if (state.mFill && state.mFill->title == details.title) {
        details.cast = state.mFill->cast;
        details.directors = state.mFill->directors;
        details.writers = state.mFill->writers;
    }
    return details;
}

std::string explanation(std::string_view showTitle) {
    return fmt::format(
        "The database has no such episode of {}. Type what you know; Corvel keeps your words and uses the show's and "
        "season's artwork. It stays marked “Check this” until you say it's right.",
        showTitle);
}

std::string offerText(std::string_view name) { return fmt::format("TMDB lists a film called “{}”.", name); }

}  // namespace corvel::HandTagLogic
