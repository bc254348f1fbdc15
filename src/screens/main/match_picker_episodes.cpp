// The match picker's season and episode operations: loading a season, every season, choosing a
// found episode and downloading the show again.
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_model.h"
#include "screens/main/episode_logic.h"
#include "screens/main/match_picker_view.h"
#include "sources/lookup_failure.h"

namespace corvel {

namespace {

// A season's episodes, or the sentence that says why TMDB gave none to go by.
struct SeasonAnswer {
    std::optional<TMDBSeason> season;
    std::string failure;
};

// Runs on a worker and catches every exception there, so the caller gets a value either way: the
// season with an empty failure, or no season with the sentence to show.
SeasonAnswer seasonOf(const std::shared_ptr<TMDBLookups>& client, int64_t show, int64_t season) {
    try {
        return {client->season(show, season), {}};
    } catch (...) {
        // Said as the matcher says it: only an answer that was read can tell that a season has no episodes.
        return {std::nullopt, failureReason(std::current_exception())};
    }
}

// Unlike seasonOf, this drops the reason for a failure: if the call throws, the callers learn only
// that there is no map.
std::optional<std::map<int64_t, TMDBSeason>> seasonsOf(const std::shared_ptr<TMDBLookups>& client, int64_t show,
                                                       const std::vector<int64_t>& numbers) {
    try {
        return client->seasons(show, numbers);
    } catch (...) {
        // A failed answer is no answer; the section shows what it had or nothing.
        return std::nullopt;
    }
}

}  // namespace

// Returns null when the services offer no TMDB lookups, so each caller needs a path without a
// client. The cancel check ties every lookup to cancel_, which closing the sheet sets off.
std::shared_ptr<TMDBLookups> MatchPickerView::tmdbClient(bool refresh) const {
    TMDBClientSetup setup;
    setup.isCancelled = cancel_.cancelCheck();
    return services_.tmdb ? services_.tmdb(refresh, std::move(setup)) : nullptr;
}

void MatchPickerView::loadEpisodes(int64_t showID, Completion<> done) {
    auto finish = [&done] {
        if (done) done();
    };
    std::shared_ptr<TMDBLookups> client = tmdbClient(false);
    if (!client) {
        // With nobody to ask, the old episodes are dropped together with their failure text and
        // their season, so the three fields keep agreeing with each other.
        change([](MatchPickerState& state) {
            state.episodes.clear();
            state.episodesFailure.clear();
            state.episodesSeason.reset();
        });
        return finish();
    }
    // The season is copied before the work starts because the user may select another one while it
    // runs. If season 1 was asked for and season 2 is selected by the time the answer comes, the
    // comparison below drops the answer, but done still runs.
    const int64_t season = state_.season;
    services_.runtime.workers.run(
        [client, showID, season] { return seasonOf(client, showID, season); },
        whileAlive(alive(), [this, showID, season, done](SeasonAnswer answer) {
            // Overlapping loads: only the selected season of the picked show is shown.
            if (state_.season == season && state_.pickedID == showID) {
                const std::optional<ResolvedFile> current = file();
                change([&](MatchPickerState& state) {
                    state.episodes = answer.season ? std::move(answer.season->episodes) : std::vector<TMDBEpisode>{};
                    state.episodesFailure = std::move(answer.failure);
                    state.episodesSeason = season;
                    // The new list is already in state.episodes here, so the guess is made among
                    // the episodes just loaded. Without a guess the present choice stays.
                    if (auto guessed = EpisodeLogic::preselectedEpisode(current, state.episode, state.episodes))
                        state.episode = guessed;
                });
            }
            if (done) done();
        }));
}

void MatchPickerView::loadAll(const Row& row, Completion<> done) {
    auto finish = [&done] {
        if (done) done();
    };
    // The map doubles as the "already loaded" mark. A failed load leaves it empty, so a later call
    // asks again, while loadingAll keeps two loads from running side by side.
    if (!state_.allSeasons.empty() || state_.loadingAll) return finish();
    std::shared_ptr<TMDBLookups> client = tmdbClient(false);
    if (!client) return finish();
    change([](MatchPickerState& state) { state.loadingAll = true; });
    const std::vector<int64_t> numbers = EpisodeLogic::everySeason(row.seasons);
    services_.runtime.workers.run([client, id = row.id, numbers] { return seasonsOf(client, id, numbers); },
                                  whileAlive(alive(), [this, done](std::optional<std::map<int64_t, TMDBSeason>> all) {
                                      change([&all](MatchPickerState& state) {
                                          state.allSeasons = all ? std::move(*all) : std::map<int64_t, TMDBSeason>{};
                                          state.loadingAll = false;
                                      });
                                      if (done) done();
                                  }));
}

// Takes an episode found across the seasons. When its season differs from the selected one,
// change() also lets watch() post loadEpisodes for it.
void MatchPickerView::choose(int64_t season, int64_t episode) {
    change([season, episode](MatchPickerState& state) {
        state.season = season;
        state.episode = episode;
        // A season already in the map is shown at once, without waiting for that load. The list is
        // copied, not moved, because the map still serves the search across seasons.
        if (auto stored = state.allSeasons.find(season); stored != state.allSeasons.end()) {
            state.episodes = stored->second.episodes;
            state.episodesSeason = season;
        }
    });
}

// Works in up to two stages with one refreshing client: first the selected season, then, if the
// seasons were loaded or are being searched, all of them. The refreshing flag stays set until the
// last stage has ended.
void MatchPickerView::refresh(const Row& row, Completion<> done) {
    std::shared_ptr<TMDBLookups> client = tmdbClient(true);
    if (!client) {
        if (done) done();
        return;
    }
    change([](MatchPickerState& state) { state.refreshing = true; });
    const int64_t season = state_.season;
    // Captured by value, as are its copies in the lambdas below, because it runs long after this
    // method has returned. Both ways out of the second stage go through it.
    auto end = [this, done] {
        model_.say(std::string(EpisodeLogic::refreshed));
        change([](MatchPickerState& state) { state.refreshing = false; });
        if (done) done();
    };
    auto everySeason = [this, client, row, end](std::optional<TMDBSeason> answer, int64_t asked) {
        // As with season loads: only what is still selected, for the show still picked.
        if (answer && state_.season == asked && state_.pickedID == row.id)
            change([&](MatchPickerState& state) {
                state.episodes = std::move(answer->episodes);
                state.episodesFailure.clear();
                state.episodesSeason = asked;
            });
        // The second stage is skipped when another show was picked meanwhile, or when no map was
        // loaded and no search across seasons needs one.
        if (state_.pickedID != row.id || (state_.allSeasons.empty() && !EpisodeLogic::searching(state_.acrossQuery)))
            return end();
        const std::vector<int64_t> numbers = EpisodeLogic::everySeason(row.seasons);
        services_.runtime.workers.run(
            [client, id = row.id, numbers] { return seasonsOf(client, id, numbers); },
            whileAlive(alive(), [this, end, id = row.id](std::optional<std::map<int64_t, TMDBSeason>> all) {
                // Without an answer the earlier map stays, so a failed refresh does not empty the
                // search across seasons.
                if (all && state_.pickedID == id)
                    change([&all](MatchPickerState& state) { state.allSeasons = std::move(*all); });
                end();
            }));
    };
    services_.runtime.workers.run([client, id = row.id, season] { return seasonOf(client, id, season); },
                                  whileAlive(alive(), [everySeason, season](SeasonAnswer answer) {
                                      everySeason(std::move(answer.season), season);
                                  }));
}

}  // namespace corvel
