/*
 * Supplies the match picker with its TMDB and store clients, the active sources and a two-stage
 * search. searchRows first lists hits on a worker; its answer then starts one detail lookup for
 * each hit kept, and the last lookup to answer delivers the rows. The lookups share a small
 * gathering record that counts their answers, so each must produce a row even when its request
 * fails. The caller must pass a client that is not null, since the search uses it unchecked.
 */
#include "screens/main/picker_services.h"

#include <algorithm>

#include "app/catalogue_access.h"
#include "screens/main/picker_logic.h"
#include "sources/apple_tv_source.h"
#include "sources/itunes_source.h"
#include "sources/lookup_failure.h"
#include "sources/source_settings.h"

namespace corvel {

PickerServices PickerServices::real(const Runtime& runtime) {
    return PickerServices{
        CatalogueAccess::real().tmdb,
        [](SourceID source) -> std::shared_ptr<ExternalSource> {
            // The shared clients live for the whole process: the pointer owns nothing.
            switch (source) {
                case SourceID::appleTV:
                    // An aliasing pointer with an empty owner: it tests as non-null and can be
                    // copied freely, yet destroying the last copy deletes nothing.
                    return {std::shared_ptr<void>(), &AppleTVSource::shared()};
                case SourceID::itunes:
                    return {std::shared_ptr<void>(), &ITunesSource::shared()};
                case SourceID::tmdb:
                    return nullptr;
            }
            return nullptr;
        },
        [] { return SourceSettings::active(); },
        runtime,
    };
}

void PickerServices::searchRows(std::shared_ptr<TMDBLookups> client, const std::string& text, bool isTV,
                                Lifetime::Token alive,
                                std::function<void(std::vector<MatchPickerRow>, std::string failure)> found) const {
    using Row = MatchPickerRow;
    // Both fields empty means the search was answered and found nothing; a failure always comes
    // with empty hits.
    struct Listed {
        std::vector<TMDBSearchHit> hits;
        std::string failure;
    };
    auto list = [client, text, isTV]() -> Listed {
        try {
            std::vector<TMDBSearchHit> hits = isTV ? client->searchTV(text) : client->searchMovie(text, std::nullopt);
            // The minimum keeps resize from growing a short list with blank hits: with a limit of
            // 8, 5 hits stay 5 and 20 become 8.
            hits.resize(std::min(hits.size(), isTV ? PickerLogic::showHitsTaken : PickerLogic::filmHitsTaken));
            return {std::move(hits), {}};
        } catch (...) {
            // Said as the matcher says it: only an answer that was read can tell "nothing found".
            return {{}, failureReason(std::current_exception())};
        }
    };
    auto details =
        whileAlive(alive, [workers = &runtime.workers, client, isTV, alive, found = std::move(found)](Listed listed) {
            std::vector<TMDBSearchHit>& hits = listed.hits;
            // With no hits no lookup would start, so found has to be called here or the picker
            // would never get an answer.
            if (hits.empty()) {
                found({}, std::move(listed.failure));
                return;
            }
            struct Gathering {
                size_t expected;
                std::vector<Row> rows;
            };
            auto gathering = std::make_shared<Gathering>(Gathering{hits.size(), {}});
            for (const TMDBSearchHit& hit : hits) {
                auto detail = [client, hit, isTV]() -> Row {
                    if (isTV) {
                        std::optional<TMDBShow> record;
                        try {
                            record = client->show(hit.id);
                        } catch (...) {
                            // A failed detail request leaves the row with what the hit says.
                        }
                        return PickerLogic::showRow(hit, record);
                    }
                    std::optional<TMDBMovie> record;
                    try {
                        record = client->movie(hit.id);
                    } catch (...) {
                        // As above.
                    }
                    return PickerLogic::filmRow(hit, record);
                };
                workers->run(std::move(detail), whileAlive(alive, [gathering, found](Row row) {
                                 gathering->rows.push_back(std::move(row));
                                 // Each lookup adds exactly one row, so the size reaches the
                                 // expected count once, at the last answer.
                                 if (gathering->rows.size() == gathering->expected)
                                     found(std::move(gathering->rows), {});
                             }));
            }
        });
    runtime.workers.run(std::move(list), std::move(details));
}

}  // namespace corvel
