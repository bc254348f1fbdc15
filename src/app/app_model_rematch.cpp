// Correcting what a file was matched to: another TMDB episode or film, an episode or film of
// another catalogue, an episode typed by hand, and looking an item up again in every source. The
// catalogue requests and the resolvers run on workers; each result is applied to the model as it
// stands when the result arrives.
#include <algorithm>
#include <stdexcept>
#include <variant>

#include "app/app_model.h"
#include "sources/catalogue_error.h"
#include "sources/lookup_failure.h"
#include "sources/source_cache.h"
#include "sources/stable_hash.h"

namespace corvel {

namespace {

const char* const unreachable = "Couldn't reach the database.";
const char* const taggedByHand = "Tagged by hand: TMDB has no such episode, so these details can't be checked";

// The file's reading made to agree with its new match. An episode keeps the year, episode title,
// source and conflict of the reading it had; a film keeps its season, episode and compact flag.
// Without a reading, one is made from the match alone.
Guess readingFor(const std::optional<Guess>& old, const Match& match) {
    Guess guess = old.value_or(Guess{});
    guess.kind = match.kind;
    guess.title = match.title;
    if (match.kind == MediaKind::movie) {
        guess.year = match.year;
        return guess;
    }
    if (!old) {
        guess.year = match.year;
        guess.episodeTitle = match.episodeTitle;
    }
    guess.season = match.season;
    guess.episode = match.episode;
    guess.compact = false;
    return guess;
}

std::function<ResolvedFile(ResolvedFile)> becoming(Match match, Verdict verdict) {
    return [match = std::move(match), verdict = std::move(verdict)](ResolvedFile file) {
        file.guess = readingFor(file.guess, match);
        file.match = match;
        file.verdict = verdict;
        file.ambiguous = false;
        return file;
    };
}

std::optional<std::string> posterFrom(const std::vector<std::string>& tall, const std::optional<std::string>& poster) {
    if (!tall.empty()) return Matcher::thumbnail(tall.front());
    if (poster) return Matcher::thumbnail(*poster);
    return std::nullopt;
}

std::optional<int64_t> widened(std::optional<int> value) {
    if (!value) return std::nullopt;
    return *value;
}

Match tmdbEpisode(TMDBLookups& tmdb, int64_t showID, int64_t seasonNumber, int64_t episodeNumber) {
    const TMDBShow show = tmdb.show(showID);
    const TMDBSeason season = tmdb.season(showID, seasonNumber);
    const auto episode = std::find_if(season.episodes.begin(), season.episodes.end(),
                                      [&](const TMDBEpisode& e) { return e.episode_number == episodeNumber; });
    if (episode == season.episodes.end()) {
        // The episode may be one of those the list left unread.
        if (season.episodes.read.isPartial())
            throw CatalogueError(CatalogueError::PartList{RowKind::episode, season.episodes.read});
        throw std::out_of_range("the season has no such episode");
    }
    Match match;
    match.tmdbID = showID;
    match.kind = MediaKind::tv;
    match.title = show.name;
    match.year = widened(show.year());
    match.season = seasonNumber;
    match.episode = episodeNumber;
    match.episodeTitle = episode->name;
    match.runtimeMinutes = episode->runtime;
    match.posterPath = season.poster_path ? season.poster_path : show.poster_path;
    return match;
}

Match tmdbFilm(TMDBLookups& tmdb, int64_t movieID) {
    const TMDBMovie film = tmdb.movie(movieID);
    Match match;
    match.tmdbID = film.id;
    match.kind = MediaKind::movie;
    match.title = film.title;
    match.year = widened(film.year());
    match.runtimeMinutes = film.runtime;
    match.posterPath = film.poster_path;
    return match;
}

Match catalogueEpisode(ExternalSource& source, const ExtShow& show, int64_t season, const ExtEpisode& episode) {
    std::vector<std::string> notes;
    const ExtShowInfo info = Matcher::showDetails(source, show, notes);
    ManualDetails details = Matcher::catalogueDetails(episode, info, season, source.id(), std::move(notes));
    Match match;
    match.tmdbID = show.pseudoID();
    match.kind = MediaKind::tv;
    match.title = show.title;
    match.year = widened(show.year);
    match.season = season;
    match.episode = episode.number;
    match.episodeTitle = episode.title;
    match.runtimeMinutes = widened(episode.minutes);
    match.posterPath = posterFrom(details.tall, show.poster);
    match.manual = std::move(details);
    return match;
}

Match catalogueFilm(ExternalSource& source, const ExtMovie& picked) {
    // The full record, or the film as picked when the catalogue can't give it.
    std::vector<std::string> notes;
    const ExtMovie film = Matcher::filmDetails(source, picked, notes);
    Match match;
    // Named by the catalogue the full record says it came from, so the same film picked twice
    // gets the same id.
    match.tmdbID = StableHash::moviePseudoID(film.source, film.id);
    match.kind = MediaKind::movie;
    match.title = film.title;
    match.year = widened(film.year);
    match.runtimeMinutes = widened(film.minutes);
    match.posterPath = posterFrom(film.tall, film.poster);
    match.manual = Matcher::catalogueDetails(film, source.id(), std::move(notes));
    return match;
}

}  // namespace

void AppModel::replace(const Path& file, const std::function<ResolvedFile(ResolvedFile)>& transform) {
    const FileKey key(file);
    std::vector<ResolvedFile> files = allFiles();
    for (ResolvedFile& listed : files)
        if (FileKey(listed.file.url) == key) listed = transform(std::move(listed));
    setItems(Matcher::group(files));
    removeDraft(file);
    outdateDraftLoad(file);
    fileWork_.removePlan(file);
    // Whether the queue will skip it does not depend on the match: the rows say so again at once.
    planAgain(file);
    confirm(file);
    for (const LibraryItem& item : items())
        for (const ResolvedFile& listed : item.files)
            if (FileKey(listed.file.url) == key) {
                setReviewID(item.id);
                setInspectorFile(listed.file.url);
                setInspectorShown(true);
                return;
            }
}

// The TMDB re-matches: the match is made on a worker from the client's answers; any failure of a
// request, and an episode the season does not list, leaves the model as it is.
void AppModel::rematch(const Path& file, int64_t showID, int64_t season, int64_t episode, Completion<> done) {
    checkMainThread();
    rematchFromTMDB(
        file, [showID, season, episode](TMDBLookups& tmdb) { return tmdbEpisode(tmdb, showID, season, episode); },
        std::move(done));
}

void AppModel::rematch(const Path& file, int64_t movieID, Completion<> done) {
    checkMainThread();
    rematchFromTMDB(
        file, [movieID](TMDBLookups& tmdb) { return tmdbFilm(tmdb, movieID); }, std::move(done));
}

void AppModel::rematchFromTMDB(const Path& file, std::function<Match(TMDBLookups&)> fetch, Completion<> done) {
    auto tmdb = catalogues_.tmdb(false, {});
    if (!tmdb) {
        say(unreachable);
        if (done) done();
        return;
    }
    // The match, or the sentence saying why there is none.
    using Outcome = std::variant<Match, std::string>;
    runtime_.workers.run(
        [tmdb, fetch = std::move(fetch)]() -> Outcome {
            try {
                return fetch(*tmdb);
            } catch (...) {
                // An episode the season does not list reads as any other failure to get an answer.
                return failureReason(std::current_exception()) + ".";
            }
        },
        whileAlive(lifetime_.token(), [this, file, done = std::move(done)](Outcome outcome) {
            if (Match* match = std::get_if<Match>(&outcome))
                replace(file, becoming(std::move(*match), Verdict::certain()));
            else
                say(std::get<std::string>(outcome));
            if (done) done();
        }));
}

void AppModel::rematchExternal(const Path& file, std::shared_ptr<ExternalSource> source, const ExtShow& show,
                               int64_t season, const ExtEpisode& episode, Completion<> done) {
    checkMainThread();
    runtime_.workers.run([source = std::move(source), show, season,
                          episode] { return catalogueEpisode(*source, show, season, episode); },
                         whileAlive(lifetime_.token(), [this, file, done = std::move(done)](Match match) {
                             replace(file, becoming(std::move(match), Verdict::certain()));
                             if (done) done();
                         }));
}

void AppModel::rematchExternal(const Path& file, std::shared_ptr<ExternalSource> source, const ExtMovie& movie,
                               Completion<> done) {
    checkMainThread();
    runtime_.workers.run([source = std::move(source), movie] { return catalogueFilm(*source, movie); },
                         whileAlive(lifetime_.token(), [this, file, done = std::move(done)](Match match) {
                             replace(file, becoming(std::move(match), Verdict::certain()));
                             if (done) done();
                         }));
}

void AppModel::manualTag(const Path& file, int64_t showID, const std::string& showName, std::optional<int64_t> showYear,
                         std::optional<std::string> posterPath, int64_t season, int64_t episode,
                         const ManualDetails& details) {
    checkMainThread();
    Match match;
    match.tmdbID = showID;
    match.kind = MediaKind::tv;
    match.title = showName;
    match.year = showYear;
    match.season = season;
    match.episode = episode;
    match.episodeTitle = details.title;
    match.posterPath = std::move(posterPath);
    match.manual = details;
    replace(file, becoming(std::move(match), Verdict::needsLook({taggedByHand})));
    // Nothing checked these details: the file waits for the user to accept them.
    unconfirm(file);
}

void AppModel::refreshFromTMDB(const std::string& itemID, Completion<> done) {
    checkMainThread();
    const auto finish = [&done] {
        if (done) done();
    };
    const std::vector<LibraryItem>& reviewItems = items();
    const auto item =
        std::find_if(reviewItems.begin(), reviewItems.end(), [&](const LibraryItem& i) { return i.id == itemID; });
    if (item == reviewItems.end()) {
        say(unreachable);
        return finish();
    }
    auto tmdb = catalogues_.tmdb(true, {});
    if (!tmdb) {
        say(unreachable);
        return finish();
    }
    // Files tagged by hand without a catalogue have nothing to look up again.
    std::vector<ScannedFile> files;
    std::vector<Guess> guesses;
    for (const ResolvedFile& file : item->files) {
        if (!file.guess || (file.match && file.match->byHand())) continue;
        files.push_back(file.file);
        guesses.push_back(*file.guess);
    }
    if (files.empty()) return finish();

    // Answers the other catalogues saved before now count as stale.
    SourceCache::setNotBefore(runtime_.clock.now());
    const bool isSeason = item->kind == MediaKind::tv;
    runtime_.workers.run(
        [matcher = catalogues_.matcher(tmdb), sources = catalogues_.sharedSources(), files = std::move(files),
         guesses = std::move(guesses), isSeason] {
            for (ExternalSource* source : sources) source->forgetRemembered();
            if (isSeason) return matcher.resolveSeason(files, guesses);
            std::vector<ResolvedFile> results;
            for (size_t i = 0; i < files.size(); ++i) results.push_back(matcher.resolveMovie(files[i], guesses[i]));
            return results;
        },
        whileAlive(lifetime_.token(), [this, done = std::move(done)](std::vector<ResolvedFile> results) {
            std::map<FileKey, ResolvedFile> byFile;
            for (ResolvedFile& result : results) byFile.emplace(FileKey(result.file.url), std::move(result));
            // Merged into Review as it is now: files added meanwhile stay, files gone stay gone.
            std::vector<ResolvedFile> listed = allFiles();
            for (ResolvedFile& file : listed)
                if (auto it = byFile.find(FileKey(file.file.url)); it != byFile.end()) file = it->second;
            setItems(Matcher::group(listed));
            for (const auto& [key, result] : byFile) {
                removeDraft(key.path());
                outdateDraftLoad(key.path());
                unconfirm(key.path());
            }
            say("Refreshed from the sources.");
            if (done) done();
        }));
}

}  // namespace corvel
