// The restore mode's choice of the last run, and what the key check says for each answer.
#include "entry/automation/maintenance_modes.h"

#include <gtest/gtest.h>

#include "foundation/http_client.h"
#include "sources/tmdb_client.h"

namespace corvel {
namespace {

// By default the restore flag is absent, which is a different state from a stored false; the tests
// below cover both. The path follows from the title, so entries with one title, like the two named
// "a", share a file.
HistoryEntry entry(const std::string& title, std::optional<std::string> batch, std::optional<bool> isRestore = {}) {
    HistoryEntry e;
    e.title = title;
    e.path = "/films/" + title + ".mp4";
    e.result = "done";
    e.batchID = std::move(batch);
    e.isRestore = isRestore;
    return e;
}

// Nullopt and an empty list both come out as no titles, so a test for "no run found" has to look
// at the optional itself.
std::vector<std::string> titles(const std::optional<std::vector<HistoryEntry>>& entries) {
    std::vector<std::string> found;
    if (entries)
        for (const auto& e : *entries) found.push_back(e.title);
    return found;
}

TEST(RestoreLastBatch, TakesTheNewestRunThatWasNoRestore) {
    const std::string older = "11111111-1111-1111-1111-111111111111";
    const std::string newer = "22222222-2222-2222-2222-222222222222";
    const std::string restoring = "33333333-3333-3333-3333-333333333333";
    // Newest first, as the History keeps them.
    const std::vector<HistoryEntry> history = {
        entry("restore of b", restoring, true),
        entry("restore of a", restoring, true),
        entry("by hand", std::nullopt),
        entry("b", newer),
        entry("restore in the run", newer, true),
        entry("a", newer),
        entry("a", older),
        entry("c", older),
    };
    // The first three entries are passed over: two are restores and one has no batch. "b" then
    // settles the batch, and every entry with that ID is taken in its order, including the restore
    // inside the run. The older run's "a" and "c" stay out.
    EXPECT_EQ(titles(Headless::lastBatch(history)), (std::vector<std::string>{"b", "restore in the run", "a"}));

    // A restore flag set to false counts as no restore.
    EXPECT_EQ(titles(Headless::lastBatch({entry("x", older, false)})), (std::vector<std::string>{"x"}));
    for (const auto& nothing :
         std::vector<std::vector<HistoryEntry>>{{},
                                                {entry("by hand", std::nullopt)},
                                                {entry("restore", restoring, true), entry("by hand", std::nullopt)}}) {
        // With no entry that both has a batch and is no restore, the answer is nullopt rather than
        // an empty list.
        EXPECT_FALSE(Headless::lastBatch(nothing));
    }
}

TEST(TestKey, SaysWhatTheAnswerMeans) {
    struct Case {
        std::string what;
        std::function<void()> search;
        std::string line;
    };
    // The search stands in for the request, so no network is needed: returning normally means the
    // key was accepted, whatever was found. Only 401 and 403 blame the key; other failures say
    // that the check itself did not succeed.
    const Case cases[] = {
        {"an answer, an empty list included", [] {}, "Key works."},
        {"401", [] { throw TMDBError::http(401); }, "TMDB rejected the key."},
        {"403", [] { throw TMDBError::http(403); }, "TMDB rejected the key."},
        {"another status", [] { throw TMDBError::http(503); }, "Couldn't check the key with TMDB (HTTP 503)."},
        {"no answer", [] { throw HttpError(HttpError::Kind::unreachable, "the server couldn't be reached"); },
         "Couldn't check the key with TMDB (the server couldn't be reached)."},
        {"an answer that does not read", [] { throw DecodingError("results"); },
         "Couldn't check the key with TMDB (the answer could not be read)."},
        {"a bad response", [] { throw TMDBError::badResponse(); },
         "Couldn't check the key with TMDB (the answer could not be read)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The exceptions have to be caught inside keyCheckLine and turned into text; one that
        // escaped would fail the test.
        EXPECT_EQ(Headless::keyCheckLine(c.search), c.line);
    }
}

}  // namespace
}  // namespace corvel
