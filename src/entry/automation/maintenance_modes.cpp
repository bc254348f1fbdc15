/*
 * Carries out two one-shot runs, undoing the newest batch in the History and trying the TMDB key,
 * and reports both through the Automation's print, fail and quit. The restore reaches the AppModel
 * only inside onMain or the closing callback and polls copies of the queue's state in between. Its
 * order matters: the closing callback is set before the restore is queued, and the waiting starts
 * only once the queue is seen active. Each way out records a failure before it calls quit.
 */
#include "entry/automation/maintenance_modes.h"

#include <algorithm>
#include <chrono>

#include "app/app_model.h"
#include "entry/automation/automation.h"
#include "entry/automation/headless.h"
#include "foundation/http_client.h"
#include "foundation/key_store.h"
#include "sources/tmdb_client.h"

namespace corvel::Headless {

using namespace std::chrono_literals;

namespace {

constexpr const char* keyWorks = "Key works.";

// The queue's state that the wait reads, taken together so that it agrees with itself.
struct QueueState {
    bool active = false;
    bool finished = false;
    std::vector<WriteQueue::Job> jobs;
};

}  // namespace

std::optional<std::vector<HistoryEntry>> lastBatch(const std::vector<HistoryEntry>& entries) {
    // Relies on the newest-first order, so the first match is the newest run. An entry without
    // isRestore counts as a written one.
    const auto newest = std::find_if(entries.begin(), entries.end(), [](const HistoryEntry& entry) {
        return !entry.isRestore.value_or(false) && entry.batchID.has_value();
    });
    if (newest == entries.end()) return std::nullopt;
    std::vector<HistoryEntry> batch;
    // With entries restore B2, write B1, restore B1, write B0, the newest qualifying entry is
    // write B1, and both B1 entries are returned.
    for (const HistoryEntry& entry : entries) {
        if (entry.batchID == newest->batchID) batch.push_back(entry);
    }
    return batch;
}

void restoreLastBatch(Automation& automation) {
    const auto batch = lastBatch(automation.onMain([](AppModel& model) { return model.history().entries(); }));
    if (!batch) {
        automation.printNotices();
        automation.print("no run in History");
        automation.fail();
        automation.quit();
        return;
    }
    // A quit from now on still prints a line for each job.
    automation.setClosing([](AppModel& model) {
        std::vector<std::string> lines;
        // A job without an outcome yet still gets its line, with nothing after the "|".
        for (const WriteQueue::Job& job : model.queue().jobs())
            lines.push_back("RESTORE " + std::string(stateName(job.state)) + ": " + oneLine(job.label) + " | " +
                            (job.outcome ? oneLine(job.outcome->message) : std::string()));
        return lines;
    });
    // When nothing could be queued the queue never starts, so waiting for it to finish would never
    // end: the model's notice says why instead.
    const auto started = automation.onMain([&batch](AppModel& model) -> std::optional<std::optional<std::string>> {
        model.restoreBatch(*batch);
        // The outer optional tells the two cases apart: empty means the queue runs, filled means
        // it never started, even when the notice inside is empty.
        if (model.queue().active()) return std::nullopt;
        return model.notice();
    });
    if (started) {
        automation.printNotices();
        automation.fail();
        automation.quit();
        return;
    }
    automation.pause(1s);
    const auto queueState = [&automation] {
        return automation.onMain([](AppModel& model) {
            const WriteQueue& queue = model.queue();
            return QueueState{queue.active(), queue.finished(), queue.jobs()};
        });
    };
    QueueState state = queueState();
    while (state.active) {
        automation.pause(300ms);
        state = queueState();
    }
    // Inactive alone is not taken as the end. The loop leaves the reading that first showed
    // finished, so the jobs judged below belong to that same moment.
    while (!state.finished) {
        automation.pause(300ms);
        state = queueState();
    }
    automation.printClosing();
    for (const WriteQueue::Job& job : state.jobs)
        if (job.state != WriteQueue::Job::State::done) automation.fail();
    automation.quit();
}

std::string keyCheckLine(const std::function<void()>& search) {
    std::string reason;
    try {
        search();
        return keyWorks;
    } catch (const TMDBError& error) {
        // Only 401 and 403 count as a refusal; a 500 gives "Couldn't check the key with TMDB (HTTP
        // 500)."
        if (error.kind() == TMDBError::Kind::http && (error.status() == 401 || error.status() == 403))
            return "TMDB rejected the key.";
        reason = error.kind() == TMDBError::Kind::http ? "HTTP " + std::to_string(error.status())
                                                       : "the answer could not be read";
    } catch (const HttpError& error) {
        reason = error.description();
    } catch (const DecodingError&) {
        reason = "the answer could not be read";
    } catch (const std::exception& error) {
        reason = error.what();
    }
    return "Couldn't check the key with TMDB (" + oneLine(reason) + ").";
}

void testKey(Automation& automation) {
    // Refreshing, so that a saved answer of an earlier search cannot stand in for asking TMDB.
    const auto client = TMDBClient::make(KeyStore::builtIn(), true);
    if (!client) {
        automation.print("No key yet.");
        automation.fail();
        automation.quit();
        return;
    }
    // The films found are ignored: a search that returns without throwing proves the key, even
    // with no hits.
    const std::string line = keyCheckLine([&client] { client->searchMovie("Alien", std::nullopt); });
    automation.print(line);
    // A rejected key and a check that could not be made both fail the run.
    if (line != keyWorks) automation.fail();
    automation.quit();
}

}  // namespace corvel::Headless
