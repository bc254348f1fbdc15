// The two maintenance modes that end the run when done: putting back the original details of the
// files the last queue run wrote ("--restore-last-batch"), and checking the TMDB access token
// ("--test-key").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/history_entry.h"

namespace corvel {
class Automation;
}

namespace corvel::Headless {

// "--restore-last-batch": restores the last run's files, waits for the queue and prints one
// "RESTORE " line per job; "no run in History" when there is none to restore.
void restoreLastBatch(Automation& automation);

// The entries of the newest queue run in the History (newest first): the batch of the newest entry
// that is not a restore and has a batch id, every entry of it in History order, restores included.
// None when no entry qualifies.
std::optional<std::vector<HistoryEntry>> lastBatch(const std::vector<HistoryEntry>& entries);

// "--test-key": asks TMDB for a film with the token the run was given and says whether it works.
void testKey(Automation& automation);

// The line for the answer to the key check's search: "Key works." when `search` returns, "TMDB
// rejected the key." when TMDB refused the token, otherwise why the check could not be made.
std::string keyCheckLine(const std::function<void()>& search);

}  // namespace corvel::Headless
