/*
 * Turns one match into a draft of the details and pictures for its file. loadOrSayWhy picks the
 * path: a match that carries another catalogue's answer is drafted from it and has its blanks
 * filled from TMDB, a film takes one request, and an episode several that run side by side. Each
 * path ends in draftOf, which keeps a second copy of the details as the original and preselects
 * the first picture of each shape. A failed film or episode request ends the load with a reason,
 * while a failed show or poster request only leaves gaps.
 */
#include "matching/details_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <set>

#include "foundation/text.h"
#include "identify/title_match.h"
#include "matching/matcher.h"
#include "sources/lookup_failure.h"

namespace corvel::DetailsLoader {

namespace {

// Applies to each call of options(), not to a whole draft: an episode's tall list can hold 12
// season posters and 12 show posters, 24 in all.
constexpr size_t kOptionsKept = 12;
constexpr size_t kDescriptionLimit = 255;
// Counts the search hits looked at, including those passed over because their name differs.
constexpr size_t kShowHitsTried = 3;

const std::set<std::string> kDirectorJobs{"Director"};
const std::set<std::string> kFilmWriterJobs{"Screenplay", "Writer", "Story"};
// Jobs are compared exactly, letter case included. Episodes accept "Teleplay" on top of the jobs
// that count for films.
const std::set<std::string> kEpisodeWriterJobs{"Writer", "Teleplay", "Story", "Screenplay"};

// A request started on its own thread. When the loader stops before awaiting it, it is abandoned
// (not sent if it has not started yet) and waited for, so that no request outlives the load or
// touches its state.
template <typename T>
class Child {
public:
    // The thread gets its own share of the flag, so both sides see the same value. `abandoned_`
    // must stay declared before `result_`, since members are initialised in that order and the
    // lambda copies the flag.
    explicit Child(std::function<T()> request)
        : abandoned_(std::make_shared<std::atomic<bool>>(false)),
          result_(std::async(std::launch::async,
                             [abandoned = abandoned_, request = std::move(request)]() -> std::optional<T> {
                                 if (abandoned->load()) return std::nullopt;
                                 return request();
                             })) {}
    // The flag is raised before the wait, so a request that hasn't started yet returns at once.
    // After an await the future is no longer valid and there is nothing to wait for.
    ~Child() {
        abandoned_->store(true);
        if (result_.valid()) result_.wait();
    }
    // Declaring these also leaves the class without a move, which is why loadManual builds its
    // requests in place with emplace.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The answer; nothing when the request failed.
    std::optional<T> await() {
        std::exception_ptr failure;
        return await(failure);
    }
    // The answer; nothing when the request failed, which `failure` then holds.
    std::optional<T> await(std::exception_ptr& failure) {
        try {
            // get() uses the future up, so just one of the await methods may be called, and only
            // once.
            return result_.get();
        } catch (...) {
            failure = std::current_exception();
            return std::nullopt;
        }
    }
    // The answer, or the request's own failure thrown again.
    T awaitOrThrow() { return *result_.get(); }

private:
    std::shared_ptr<std::atomic<bool>> abandoned_;
    std::future<std::optional<T>> result_;
};

// Runs the request on the calling thread and turns any exception into nothing. Callers name T
// themselves, since it can't be deduced from a lambda.
template <typename T>
std::optional<T> attempt(const std::function<T()>& request) {
    try {
        return request();
    } catch (...) {
        return std::nullopt;
    }
}

// Gives a reference into `value` or to a shared empty object, without copying. The optional passed
// in must therefore outlive the result.
template <typename T>
const T& orEmpty(const std::optional<T>& value) {
    static const T empty{};
    return value ? *value : empty;
}

std::vector<std::string> namesWithJob(const std::vector<TMDBPerson>& crew, const std::set<std::string>& jobs) {
    std::vector<std::string> names;
    for (const auto& person : crew)
        if (person.job && jobs.contains(*person.job)) names.push_back(person.name);
    // Repeats go before firstNames is applied, so someone credited as both "Writer" and "Story"
    // reaches it as one name.
    return firstNames(unique(names));
}

// Takes the people by value because billingOrder sorts in place and the caller's list is const.
std::vector<std::string> billedNames(std::vector<TMDBPerson> people) {
    billingOrder(people);
    std::vector<std::string> names;
    for (const auto& person : people) names.push_back(person.name);
    return names;
}

std::string firstGenre(const std::optional<std::vector<TMDBGenre>>& genres) {
    return genres && !genres->empty() ? genres->front().name : std::string();
}

// Cast and crew of a film, as the film draft and the filling of blanks both build them.
struct Credits {
    std::vector<std::string> cast;
    std::vector<std::string> directors;
    std::vector<std::string> writers;
};

Credits filmCredits(const TMDBMovieFull& film) {
    const TMDBCredits credits = film.credits.value_or(TMDBCredits{});
    return {firstNames(billedNames(orEmpty(credits.cast))), namesWithJob(orEmpty(credits.crew), kDirectorJobs),
            namesWithJob(orEmpty(credits.crew), kFilmWriterJobs)};
}

// An episode's billed cast followed by its guest stars, and the episode's own crew before that of
// its credits.
Credits episodeCredits(const TMDBEpisodeFull& episode) {
    const TMDBCredits credits = episode.credits.value_or(TMDBCredits{});
    std::vector<std::string> cast = billedNames(orEmpty(credits.cast));
    // The episode's own guest list wins whenever it is present, even if it is empty; the list in
    // its credits is a substitute and is never merged with it.
    for (const auto& guest : episode.guest_stars ? *episode.guest_stars : orEmpty(credits.guest_stars))
        cast.push_back(guest.name);
    const std::vector<TMDBPerson>& crew = episode.crew ? *episode.crew : orEmpty(credits.crew);
    return {firstNames(unique(cast)), namesWithJob(crew, kDirectorJobs), namesWithJob(crew, kEpisodeWriterJobs)};
}

// A field is filled whole or not at all: a list that already has one name gets no others.
void fillIfBlank(std::vector<std::string>& field, const std::vector<std::string>& value) {
    if (field.empty()) field = value;
}
void fillIfBlank(std::string& field, const std::string& value) {
    if (field.empty()) field = value;
}

// Whatever is filled goes into both, so filled fields never count as the user's edits.
void fillCredits(FileDraft& draft, const Credits& credits) {
    // Each copy is tested by itself, so a field that is blank in only one of them is filled only
    // there.
    for (Details* details : {&draft.details, &draft.original}) {
        fillIfBlank(details->cast, credits.cast);
        fillIfBlank(details->directors, credits.directors);
        fillIfBlank(details->writers, credits.writers);
    }
}

void fillGenreAndRating(FileDraft& draft, const std::string& genre, const std::string& rating) {
    for (Details* details : {&draft.details, &draft.original}) {
        fillIfBlank(details->genre, genre);
        fillIfBlank(details->rating, rating);
    }
}

FileDraft draftOf(Details details, std::vector<ArtworkOption> wide, std::vector<ArtworkOption> tall,
                  std::optional<std::string> seasonKey) {
    FileDraft draft;
    // The copy has to be taken before `details` is moved from on the next line.
    draft.original = details;
    draft.details = std::move(details);
    draft.wide = std::move(wide);
    draft.tall = std::move(tall);
    // The first entry becomes the preselected picture, so the order in which callers build these
    // lists decides what is chosen.
    if (!draft.wide.empty()) draft.chosenWide = draft.wide.front();
    if (!draft.tall.empty()) draft.chosenTall = draft.tall.front();
    draft.seasonKey = std::move(seasonKey);
    return draft;
}

// What a draft says of details it was loaded without.
std::string cutNote() { return "Some details may be missing: the database's answer held more than Corvel reads"; }

// A show whose details failed leaves its episode without its genre, rating and pictures; a show's
// answer that was cut may lack some of them.
void noteShow(FileDraft& draft, const std::optional<TMDBShowFull>& show, std::exception_ptr failure) {
    // A failure takes precedence over a cut answer. The search through the notes keeps the same
    // sentence from appearing twice when the episode's answer was cut as well.
    if (failure)
        draft.notes.push_back("The show's genre, rating and pictures couldn't be loaded: " + failureClause(failure));
    else if (show && show->cut && std::find(draft.notes.begin(), draft.notes.end(), cutNote()) == draft.notes.end())
        draft.notes.push_back(cutNote());
}

// The show's name, first genre and rating; without the show, the match's title and nothing else.
void takeShow(Details& details, const std::optional<TMDBShowFull>& show, const Match& match) {
    details.show = show ? show->name : match.title;
    details.genre = show ? firstGenre(show->genres) : std::string();
    details.rating = show ? show->certification().value_or("") : std::string();
}

// What details take from a catalogue's own answer: the title, the description, whole and shortened,
// the people and the release date.
Details fromManual(MediaKind kind, const ManualDetails& manual) {
    Details details;
    details.kind = kind;
    details.title = manual.title;
    details.longDescription = manual.description;
    details.description = shorten(manual.description, kDescriptionLimit);
    details.cast = firstNames(manual.cast);
    details.directors = firstNames(manual.directors);
    details.writers = firstNames(manual.writers);
    details.releaseDate = manual.releaseDate;
    return details;
}

// Show 42 and season 3 give "42-S3", so all episodes of one season share a key.
std::string seasonKeyOf(int64_t id, int64_t season) { return fmt::format("{}-S{}", id, season); }

std::vector<ArtworkOption> append(std::vector<ArtworkOption> first, const std::vector<ArtworkOption>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The caller names the wanted list by a pointer to member. Nothing comes back both when there are
// no images and when that list is absent, and options() then turns to its fallback.
std::optional<std::vector<TMDBImage>> imagesOf(const std::optional<TMDBImages>& images,
                                               std::optional<std::vector<TMDBImage>> TMDBImages::*list) {
    if (!images) return std::nullopt;
    return (*images).*list;
}

std::vector<ArtworkOption> showBackdrops(const std::optional<TMDBShowFull>& show) {
    if (!show) return {};
    return options(ArtworkOption::Shape::wide, imagesOf(show->images, &TMDBImages::backdrops), show->backdrop_path);
}

std::vector<ArtworkOption> showPosters(const std::optional<TMDBShowFull>& show) {
    if (!show) return {};
    return options(ArtworkOption::Shape::tall, imagesOf(show->images, &TMDBImages::posters), show->poster_path);
}

// Throws what the film request threw.
FileDraft filmDraft(const Match& match, TMDBLookups& tmdb) {
    const TMDBMovieFull film = tmdb.movieFull(match.tmdbID);
    const Credits credits = filmCredits(film);
    Details details;
    details.kind = MediaKind::movie;
    details.title = film.title;
    details.longDescription = film.overview.value_or("");
    details.description = shorten(details.longDescription, kDescriptionLimit);
    details.cast = credits.cast;
    details.directors = credits.directors;
    details.writers = credits.writers;
    details.genre = firstGenre(film.genres);
    details.rating = film.certification().value_or("");
    details.releaseDate = film.release_date.value_or("");
    FileDraft draft =
        draftOf(std::move(details),
                options(ArtworkOption::Shape::wide, imagesOf(film.images, &TMDBImages::backdrops), film.backdrop_path),
                options(ArtworkOption::Shape::tall, imagesOf(film.images, &TMDBImages::posters), film.poster_path),
                std::nullopt);
    if (film.cut) draft.notes.push_back(cutNote());
    return draft;
}

// Throws what the episode request threw.
FileDraft episodeDraft(const Match& match, TMDBLookups& tmdb) {
    // Season and episode must be set; loadOrSayWhy checks both before it calls this.
    const int64_t id = match.tmdbID;
    const int64_t season = *match.season;
    const int64_t number = *match.episode;
    // The three requests run at once and use `tmdb` from their own threads. If the episode's
    // request throws below, leaving the function abandons the other two and waits for them, so the
    // captured reference stays good.
    Child<TMDBEpisodeFull> episodeRequest([&tmdb, id, season, number] { return tmdb.episodeFull(id, season, number); });
    Child<TMDBShowFull> showRequest([&tmdb, id] { return tmdb.showFull(id); });
    Child<std::vector<TMDBImage>> postersRequest([&tmdb, id, season] { return tmdb.seasonPosters(id, season); });

    const TMDBEpisodeFull episode = episodeRequest.awaitOrThrow();
    std::exception_ptr showFailure;
    const auto show = showRequest.await(showFailure);
    std::optional<TMDBEpisodeFull> second;
    // A failed request for the second episode isn't fatal: the draft then describes the first one
    // alone, with its single title and no `episodeEnd`.
    if (match.episodeEnd)
        second = attempt<TMDBEpisodeFull>([&] { return tmdb.episodeFull(id, season, *match.episodeEnd); });

    const Credits credits = episodeCredits(episode);
    Details details;
    details.kind = MediaKind::tv;
    if (second)
        details.title = combinedTitle(episode.name, second->name);
    else
        details.title = match.episodeTitle.value_or(episode.name);
    // An overview that is present but empty counts as missing, and the show's text stands in for
    // it.
    if (episode.overview && !episode.overview->empty())
        details.longDescription = *episode.overview;
    else if (show && show->overview) details.longDescription = *show->overview;
    details.description = shorten(details.longDescription, kDescriptionLimit);
    details.cast = credits.cast;
    details.directors = credits.directors;
    details.writers = credits.writers;
    details.releaseDate = episode.air_date.value_or("");
    takeShow(details, show, match);
    details.season = season;
    details.episode = number;
    if (second) details.episodeEnd = match.episodeEnd;

    // Stills come last, and a backdrop that is also a still is listed once, as the still.
    std::vector<ArtworkOption> stills =
        options(ArtworkOption::Shape::wide, imagesOf(episode.images, &TMDBImages::stills), episode.still_path);
    for (auto& still : stills) still.isStill = true;
    std::vector<ArtworkOption> wide;
    for (const auto& backdrop : showBackdrops(show))
        if (std::none_of(stills.begin(), stills.end(), [&](const auto& still) { return still.path == backdrop.path; }))
            wide.push_back(backdrop);
    // With the backdrops in front, a still is preselected only when no backdrop remains.
    wide = append(std::move(wide), stills);

    // A failed poster request leaves no note: the season's part of the list is then empty and the
    // show's posters move up.
    const auto posters = postersRequest.await();
    std::vector<ArtworkOption> tall =
        append(options(ArtworkOption::Shape::tall, posters, std::nullopt), showPosters(show));
    FileDraft draft = draftOf(std::move(details), std::move(wide), std::move(tall), seasonKeyOf(id, season));
    if (episode.cut) draft.notes.push_back(cutNote());
    noteShow(draft, show, showFailure);
    return draft;
}

// An episode title without its part marker (‘, Part 1’, ‘ Pt. 2’, ‘ (2)’), in its own letters.
std::optional<std::string> displayStem(std::string_view title) {
    // The lazy group leaves the separators to the class behind it, so "The Storm, Part 1" gives
    // "The Storm" without the comma. Only "one", "two" or a single digit counts as a part number,
    // so "Part 12" is no marker.
    static const Regex partMarker(
        "^(.*?)[\\s,:\\-\u2013]*\\(?\\s*\\b(?:part|pt\\.?)\\s*(?:one|two|\\d)\\s*\\)?\\s*$", true);
    static const Regex bracketedPart("^(.*?)\\s*\\(\\s*\\d\\s*\\)\\s*$", true);
    for (const Regex* pattern : {&partMarker, &bracketedPart}) {
        auto found = pattern->firstMatch(title);
        if (!found || !found->has(1)) continue;
        std::string stem = Text::trimSpaces(*found->group(1));
        // A title that is nothing but a marker, such as "Part 1", has no stem; returning an empty
        // one would make two such titles look like halves of the same story.
        if (!stem.empty()) return stem;
    }
    return std::nullopt;
}

// TMDB puts a film's name in `title` and a show's in `name`.
std::string hitTitle(const TMDBSearchHit& hit) { return hit.title.value_or(hit.name.value_or("")); }

void fillFilm(FileDraft& draft, const Match& match, TMDBLookups& tmdb) {
    std::optional<int> year;
    if (match.year) year = static_cast<int>(*match.year);
    const auto hits = attempt<std::vector<TMDBSearchHit>>([&] { return tmdb.searchMovie(match.title, year); });
    if (!hits) return;
    const auto accepted = std::find_if(hits->begin(), hits->end(), [&](const TMDBSearchHit& hit) {
        // One extra word passes only in longer titles: four words against the same four and
        // another score 8/9 = 0.89 and fail, five against six score 10/11 = 0.91 and pass.
        if (TitleMatch::similarity(hitTitle(hit), match.title) < 0.9) return false;
        if (!match.year) return true;
        // A match from 2019 accepts hits from 2018 to 2020. A hit without a year is refused, as
        // nothing then confirms it.
        const auto hitYear = hit.year();
        return hitYear && std::llabs(*hitYear - *match.year) < 2;
    });
    if (accepted == hits->end()) return;
    const auto film = attempt<TMDBMovieFull>([&] { return tmdb.movieFull(accepted->id); });
    if (!film) return;
    fillCredits(draft, filmCredits(*film));
    fillGenreAndRating(draft, firstGenre(film->genres), film->certification().value_or(""));
}

// Looks for the same episode under a show of the same name. Season and episode must be set, which
// fillBlanks checks.
void fillEpisode(FileDraft& draft, const Match& match, TMDBLookups& tmdb) {
    const auto hits = attempt<std::vector<TMDBSearchHit>>([&] { return tmdb.searchTV(match.title); });
    if (!hits) return;
    const std::string target = TitleMatch::normalise(match.title);
    for (size_t i = 0; i < hits->size() && i < kShowHitsTried; ++i) {
        const TMDBSearchHit& candidate = (*hits)[i];
        // The show's name must agree exactly in its normal form, because search results also hold
        // shows that are merely similar.
        if (TitleMatch::normalise(hitTitle(candidate)) != target) continue;
        const auto episode = attempt<TMDBEpisodeFull>(
            [&] { return tmdb.episodeFull(candidate.id, *match.season, *match.episode); });
        if (!episode) continue;
        const std::string& releaseDate = draft.details.releaseDate;
        // The same name and numbers could still belong to another show, so the episode's title or
        // its date has to agree too. Two shared words out of three on each side score 4/6 = 0.67
        // and pass; one out of two scores 0.5 and doesn't.
        const bool sameName = TitleMatch::similarity(episode->name, draft.details.title) >= 0.6;
        const bool sameDate = !releaseDate.empty() && episode->air_date == releaseDate;
        if (!sameName && !sameDate) continue;

        fillCredits(draft, episodeCredits(*episode));
        // The show is asked for only when its genre or rating is still needed.
        if (!draft.details.genre.empty() && !draft.details.rating.empty()) return;
        const auto show = attempt<TMDBShowFull>([&] { return tmdb.showFull(candidate.id); });
        if (show) fillGenreAndRating(draft, firstGenre(show->genres), show->certification().value_or(""));
        // The first show that passes ends the search, even if its own request failed; the credits
        // filled above then stay.
        return;
    }
}

}  // namespace

// People without an order count as 99, and the stable sort keeps ties as they came: orders 2,
// none, 0 become 0, 2, none.
void billingOrder(std::vector<TMDBPerson>& people) {
    std::stable_sort(people.begin(), people.end(),
                     [](const TMDBPerson& a, const TMDBPerson& b) { return a.order.value_or(99) < b.order.value_or(99); });
}

std::vector<ArtworkOption> options(ArtworkOption::Shape shape, const std::optional<std::vector<TMDBImage>>& images,
                                   const std::optional<std::string>& fallback) {
    const std::string language = userLanguage();
    // Pictures in the user's language come first, then those in other languages, then those marked
    // with no language. Votes count only within a group, so a picture in the user's language rated
    // 5.1 still precedes one in another language rated 9.0.
    auto tier = [&language](const TMDBImage& image) {
        if (image.iso_639_1 == language) return 0;
        if (!image.iso_639_1 || *image.iso_639_1 == "xx") return 2;
        return 1;
    };
    std::vector<TMDBImage> sorted = orEmpty(images);
    std::stable_sort(sorted.begin(), sorted.end(), [&tier](const TMDBImage& a, const TMDBImage& b) {
        if (tier(a) != tier(b)) return tier(a) < tier(b);
        return a.vote_average.value_or(0) > b.vote_average.value_or(0);
    });
    // Cutting after the sort keeps the best-ranked pictures rather than the first ones received.
    if (sorted.size() > kOptionsKept) sorted.resize(kOptionsKept);
    std::vector<ArtworkOption> result;
    for (const auto& image : sorted) result.push_back({shape, image.file_path, image.iso_639_1, false});
    // The single path is used only when the list gave nothing, so it never repeats a listed
    // picture.
    if (result.empty() && fallback) result.push_back({shape, *fallback, std::nullopt, false});
    return result;
}

std::string combinedTitle(std::string_view first, std::string_view second) {
    const auto a = displayStem(first);
    const auto b = displayStem(second);
    // "The Storm, Part 1" and "The Storm (2)" share a stem and give "The Storm (Parts 1 & 2)", in
    // the first title's letter case. Without a common stem both titles are kept whole, as in "Dawn
    // / Dusk".
    if (a && b && Text::lower(*a) == Text::lower(*b)) return *a + " (Parts 1 & 2)";
    return std::string(first) + " / " + std::string(second);
}

// Makes no request: everything comes from `manual` and `match`. Picture paths keep their given
// order, without the sorting and cutting of options().
FileDraft loadExternal(const Match& match, const ManualDetails& manual) {
    const bool isTV = match.kind == MediaKind::tv;
    Details details = fromManual(match.kind, manual);
    details.genre = manual.genre;
    details.rating = manual.rating;
    if (isTV) {
        details.show = match.title;
        details.season = match.season;
        details.episode = match.episode;
    }
    auto addresses = [](ArtworkOption::Shape shape, const std::vector<std::string>& paths) {
        std::vector<ArtworkOption> result;
        for (const auto& path : paths) result.push_back({shape, path, std::nullopt, false});
        return result;
    };
    std::optional<std::string> seasonKey;
    if (isTV && match.season) seasonKey = seasonKeyOf(match.tmdbID, *match.season);
    FileDraft draft = draftOf(std::move(details), addresses(ArtworkOption::Shape::wide, manual.wide),
                              addresses(ArtworkOption::Shape::tall, manual.tall), std::move(seasonKey));
    draft.notes = manual.notes;
    return draft;
}

void fillBlanks(FileDraft& draft, const Match& match, TMDBLookups& tmdb) {
    const Details& details = draft.details;
    // With all five fields present there is nothing to look up, so no search is sent. Pictures and
    // texts are not filled here and don't count.
    if (!details.cast.empty() && !details.directors.empty() && !details.writers.empty() && !details.genre.empty() &&
        !details.rating.empty())
        return;
    try {
        if (match.kind == MediaKind::movie) fillFilm(draft, match, tmdb);
        else if (match.season && match.episode) fillEpisode(draft, match, tmdb);
    } catch (...) {
        // Whatever was filled before the failure stays.
    }
}

// The episode's texts and people come from `manual`, the show's name, genre, rating and pictures
// from TMDB. The show is optional: without it the draft is still made, under the match's title.
std::optional<FileDraft> loadManual(const Match& match, const ManualDetails& manual, int64_t season, int64_t episode,
                                    TMDBLookups& tmdb) {
    const int64_t id = match.tmdbID;
    std::optional<TMDBShowFull> show;
    std::exception_ptr showFailure;
    std::optional<std::vector<TMDBImage>> posters;
    Details details;
    std::vector<ArtworkOption> wide;
    {
        // The requests live only in this block, while what they return is declared outside it.
        // Should anything throw in here, their destructors still wait for both.
        std::optional<Child<TMDBShowFull>> showRequest;
        std::optional<Child<std::vector<TMDBImage>>> postersRequest;
        // Only a TMDB id names a show there.
        if (id > 0) {
            showRequest.emplace([&tmdb, id] { return tmdb.showFull(id); });
            postersRequest.emplace([&tmdb, id, season] { return tmdb.seasonPosters(id, season); });
        }
        if (showRequest) show = showRequest->await(showFailure);

        details = fromManual(MediaKind::tv, manual);
        takeShow(details, show, match);
        details.season = season;
        details.episode = episode;
        wide = showBackdrops(show);

        if (postersRequest) posters = postersRequest->await();
    }
    std::vector<ArtworkOption> tall =
        append(options(ArtworkOption::Shape::tall, posters, std::nullopt), showPosters(show));
    FileDraft draft = draftOf(std::move(details), std::move(wide), std::move(tall), seasonKeyOf(id, season));
    // When no request was sent there is no failure either, so the draft carries no note about the
    // show.
    noteShow(draft, show, showFailure);
    return draft;
}

std::string failureReason(std::exception_ptr failure, std::string_view catalogue) {
    // The qualifier is needed: the bare name would find this function first and call it without
    // end.
    return corvel::failureReason(std::move(failure), catalogue) + ", so its details couldn't be loaded";
}

Loaded loadOrSayWhy(const Match& match, const ScannedFile&, TMDBLookups& tmdb) {
    try {
        // This test comes first, so a match with a named source never reaches the TMDB drafts
        // below, whatever its kind.
        if (match.manual && match.manual->source) {
            // Details the catalogue couldn't give are not written over the file's own.
            if (!match.manual->failure.empty()) return {std::nullopt, match.manual->failure};
            FileDraft draft = loadExternal(match, *match.manual);
            fillBlanks(draft, match, tmdb);
            return {std::move(draft), {}};
        }
        if (match.kind == MediaKind::movie) return {filmDraft(match, tmdb), {}};
        // From here on the match is an episode, and the calls below dereference both numbers.
        if (!match.season || !match.episode)
            return {std::nullopt, "The episode's numbers aren't known, so its details couldn't be loaded"};
        if (match.manual) return {loadManual(match, *match.manual, *match.season, *match.episode, tmdb), {}};
        return {episodeDraft(match, tmdb), {}};
    } catch (...) {
        // The exception is returned beside its wording, so a caller can still examine the failure
        // itself.
        return {std::nullopt, failureReason(std::current_exception()), std::current_exception()};
    }
}

std::optional<FileDraft> load(const Match& match, const ScannedFile& file, TMDBLookups& tmdb) {
    // The reason and the exception are dropped; a caller that has to explain an absent draft needs
    // loadOrSayWhy.
    return loadOrSayWhy(match, file, tmdb).draft;
}

}  // namespace corvel::DetailsLoader
