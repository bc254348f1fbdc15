// The match picker's tag-by-hand operations: opening the form, the film offer and storing the tag.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app_model.h"
#include "screens/main/hand_tag_logic.h"
#include "screens/main/match_picker_view.h"

namespace corvel {

namespace {

struct Offer {
    ManualDetails details;
    std::string name;
};

// Makes two lookups in a row: the search picks at most one film for the title, then its full
// record supplies the details and the name offered. Both happen on the worker.
std::optional<Offer> filmFor(const std::shared_ptr<TMDBLookups>& client, const std::string& query) {
    try {
        const std::optional<int64_t> id = HandTagLogic::offeredFilm(client->searchMovie(query, std::nullopt), query);
        if (!id) return std::nullopt;
        const TMDBMovieFull film = client->movieFull(*id);
        return Offer{HandTagLogic::offer(film), HandTagLogic::offerName(film)};
    } catch (...) {
        // No film can be offered; the form says nothing about it.
        return std::nullopt;
    }
}

}  // namespace

void MatchPickerView::startHand(const ExtShow& show) {
    const std::optional<ResolvedFile> current = file();
    // This edit has to fill handRow, since the next line dereferences it without a check.
    change([&](MatchPickerState& state) { HandTagLogic::startHand(state, show, current); });
    startManual(*state_.handRow);
}

void MatchPickerView::startManual(const Row& row) {
    const std::optional<ResolvedFile> current = file();
    change([&](MatchPickerState& state) { HandTagLogic::startManual(state, row, current); });
    services_.runtime.mainThread.post(alive(), [this] { lookForMovie(); });
}

void MatchPickerView::lookForMovie(Completion<> done) {
    // Counted even when nothing will be looked up: clearing the title thus outdates a lookup still
    // running, and the empty offer below removes the old film. An outdated lookup still calls
    // done.
    const uint64_t generation = ++lookups_;
    // Only the newest lookup may offer a film: an older one was for a title the user has replaced.
    auto offerWith = [this, generation, done](std::optional<Offer> offer) {
        if (generation == lookups_)
            change([&offer](MatchPickerState& state) {
                // Details and name are set or cleared as a pair, so the form never names one film
                // while holding the details of another.
                state.mFill = offer ? std::optional(std::move(offer->details)) : std::nullopt;
                state.mFillName = offer ? std::optional(std::move(offer->name)) : std::nullopt;
            });
        if (done) done();
    };
    const std::optional<std::string> query = HandTagLogic::lookupQuery(state_.mTitle);
    std::shared_ptr<TMDBLookups> client = query ? tmdbClient(false) : nullptr;
    if (!client) return offerWith(std::nullopt);
    services_.runtime.workers.run([client, query = *query] { return filmFor(client, query); },
                                  whileAlive(alive(), std::move(offerWith)));
}

// Stores the tag under the row's id and title with the form's season and episode numbers, then
// withdraws any confirmation of the file. accept() comes last because it closes the sheet through
// done().
void MatchPickerView::applyManual(const Row& row) {
    const ManualDetails details = HandTagLogic::stored(state_);
    std::optional<int64_t> year;
    if (row.year) year = *row.year;
    model_.manualTag(url_, row.id, row.title, year, row.poster, state_.mSeason, state_.mEpisode, details);
    model_.unconfirm(url_);
    accept();
}

}  // namespace corvel
