/*
 * Checks how the history list turns stored entries into what the user reads: entries of one run
 * join into rows, rows fall under days, and each row gets its line, subtitle and details.
 * HistoryRows::build does it all at once for a filter and a query, row words a single group, and
 * Index answers the same questions from entries it was given once. Clock, locale, time zone and
 * the test for a restore point come in through the Environment, so fixed values make each expected
 * text exact. The order of the entries matters, since rows and days follow it.
 */
#include "screens/main/history_rows.h"

#include <gtest/gtest.h>

#include <set>

#include "foundation/iso_time.h"
#include "tagging/tag_writer.h"

namespace corvel {
namespace {

using Details = std::vector<std::pair<std::string, std::string>>;

// The text must be a valid ISO time, as the parsed result is read without a check.
IsoTime::TimePoint at(const char* text) { return *IsoTime::parse(text); }

HistoryRows::Environment fixedEnvironment(std::set<std::string> restorable = {}) {
    // In the order of the fields: the clock, the locale, the time zone and the test for a saved
    // original. The last lambda copies the set, because it is called after this function's
    // parameter is gone.
    return {[] { return at("2025-03-05T15:00:00Z"); }, "en_US", "America/New_York",
            [restorable](const std::string& path) { return restorable.count(path) > 0; }};
}

// Shared by film and episode, so that each entry they make has an id of its own. A test that
// copies an entry copies its id too and sets a new one by hand.
int serial = 0;

HistoryEntry film(std::string title, const char* date = "2025-03-05T12:00:00Z") {
    HistoryEntry e;
    e.id = "ID-" + std::to_string(++serial);
    e.date = at(date);
    // Has to stand before the move below, which may leave the title empty. Two films of one title
    // share this path and so count as the same file.
    e.path = "/films/" + title + ".mp4";
    e.title = std::move(title);
    e.isMovie = true;
    e.result = "done";
    return e;
}

// Starts from film for the id, date and result, then overwrites what makes it an episode. Entries
// with the default season and batch belong to one run and join into one row.
HistoryEntry episode(int number, std::optional<int> season = 1, const char* batch = "RUN-1",
                     const char* date = "2025-03-05T12:00:00Z") {
    HistoryEntry e = film("Episode " + std::to_string(number), date);
    // The folder says S1 whatever season is passed, so a test that expects seasons to part can get
    // that from the season field alone.
    e.path = "/shows/Harbour Lights/S1/e" + std::to_string(number) + ".mp4";
    e.show = "Harbour Lights";
    e.season = season;
    e.episode = number;
    e.isMovie = false;
    // A null batch leaves the id unset, for an entry that belongs to no run.
    if (batch) e.batchID = batch;
    return e;
}

// Flattens the days away: two rows look the same here whether they share a day or not, so a test
// that cares about days has to check them itself.
std::vector<std::vector<std::string>> titlesOf(const std::vector<HistoryDay>& days) {
    std::vector<std::vector<std::string>> rows;
    for (const HistoryDay& day : days)
        for (const HistoryRow& row : day.rows) {
            // The row is opened before its entries are read, since rows.back() below must be this
            // row and not the one before it.
            rows.emplace_back();
            for (const HistoryEntry& e : row.entries) rows.back().push_back(e.title);
        }
    return rows;
}

// Gives the first value under the label. "(none)" stands for a missing label, which lets a test
// check that a line is left out.
std::string detail(const HistoryRow& row, const std::string& label) {
    for (const auto& [name, value] : row.details)
        if (name == label) return value;
    return "(none)";
}

TEST(HistoryRows, GroupingJoinsOnlyOneSeasonOfOneRunWithTheSameRestoreFlag) {
    const auto env = fixedEnvironment();
    HistoryEntry restore = episode(4);
    restore.isRestore = true;
    HistoryEntry notRestore = episode(5);
    // The flag has three states: true, false and absent, and episode leaves it absent. All three
    // are kept apart when rows are joined.
    notRestore.isRestore = false;
    struct Case {
        const char* name;
        std::vector<HistoryEntry> entries;
        std::vector<std::vector<std::string>> rows;
    };
    // Episodes join across a film that lies between them, and their row stands where its first
    // entry stood. They do not join across a change of day: a day that comes back after another
    // opens a new section, which gives three sections in the case before the last.
    const std::vector<Case> cases = {
        {"a film between two episodes of one run",
         {episode(2), film("Heat"), episode(1)},
         {{"Episode 2", "Episode 1"}, {"Heat"}}},
        {"another run", {episode(2), episode(1, 1, "RUN-2")}, {{"Episode 2"}, {"Episode 1"}}},
        {"no batch id", {episode(2, 1, nullptr), episode(1, 1, nullptr)}, {{"Episode 2"}, {"Episode 1"}}},
        {"two seasons", {episode(2, 2), episode(1, 1)}, {{"Episode 2"}, {"Episode 1"}}},
        {"no season joins no season only",
         {episode(3, std::nullopt), episode(2, std::nullopt), episode(1)},
         {{"Episode 3", "Episode 2"}, {"Episode 1"}}},
        {"restore apart from ordinary", {restore, episode(3)}, {{"Episode 4"}, {"Episode 3"}}},
        {"absent restore flag apart from false", {notRestore, episode(3)}, {{"Episode 5"}, {"Episode 3"}}},
        {"one day split by another",
         {episode(3), episode(2, 1, "RUN-1", "2025-03-01T12:00:00Z"), episode(1)},
         {{"Episode 3"}, {"Episode 2"}, {"Episode 1"}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        const auto days = HistoryRows::build(c.entries, 0, "", env);
        EXPECT_EQ(titlesOf(days), c.rows) << c.name;
    }
    // Index 7 is the case of the split day; a case added before it moves the index. The first and
    // third sections are the same day and carry the same id, so a day's id is not unique within
    // the list.
    const auto split = HistoryRows::build(cases[7].entries, 0, "", env);
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(split[0].id, split[2].id);
    EXPECT_EQ(split[0].label, "Today");
}

TEST(HistoryRows, FilterAndSearch) {
    const auto env = fixedEnvironment();
    // Shares its run with episode(3), which is done, so the two make one row of mixed results.
    HistoryEntry skipped = episode(2);
    skipped.result = "skipped";
    HistoryEntry failedFilm = film("Alien");
    failedFilm.result = "failed";
    // Another run keeps this episode in a row of its own, so the filter and the search can tell it
    // from the other two.
    HistoryEntry pilot = episode(1, 1, "RUN-2");
    pilot.title = "Pilot";
    pilot.path = "/shows/The PILOT Season/e1.mp4";
    const std::vector<HistoryEntry> entries = {episode(3), skipped, failedFilm, film("Heat"), pilot};
    struct Case {
        int filter;
        const char* query;
        std::vector<std::vector<std::string>> rows;
    };
    // Filter 0 shows everything, 1 the rows that are done and 2 the others; an unknown 7 acts like
    // 2. A row passes or fails as a whole: one skipped episode puts the done one beside it under
    // 2. The query ignores case, loses spaces and tabs at its ends, and also searches the
    // subtitle, as "season 1" shows. Both conditions must hold, so a failed "Alien" is not found
    // under filter 1.
    const std::vector<Case> cases = {
        {0, "", {{"Episode 3", "Episode 2"}, {"Alien"}, {"Heat"}, {"Pilot"}}},
        {1, "", {{"Heat"}, {"Pilot"}}},
        {2, "", {{"Episode 3", "Episode 2"}, {"Alien"}}},
        {7, "", {{"Episode 3", "Episode 2"}, {"Alien"}}},
        {0, "   ", {{"Episode 3", "Episode 2"}, {"Alien"}, {"Heat"}, {"Pilot"}}},
        {0, "  Pilot ", {{"Pilot"}}},
        {0, "hEaT", {{"Heat"}}},
        {0, "\tseason 1 \u00B7 2 episodes", {{"Episode 3", "Episode 2"}}},
        {0, "nothing like it", {}},
        {1, "alien", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titlesOf(HistoryRows::build(entries, c.filter, c.query, env)), c.rows)
            << c.filter << " \"" << c.query << "\"";
    EXPECT_TRUE(HistoryRows::build(entries, 0, "\nheat", env).empty()) << "line breaks are not trimmed";
}

TEST(HistoryRows, WordingOfRowsThatAreNotDone) {
    const auto env = fixedEnvironment();
    HistoryEntry newest = episode(3);
    HistoryEntry older = episode(2);
    older.result = "skipped";
    older.message = "The file is already up to date";
    HistoryEntry oldest = episode(1);
    oldest.result = "failed";
    // The row speaks for the skipped entry: neither the done one before it nor the failed one
    // after it sets the status. The technical message comes from that same entry, and the subtitle
    // still counts all three.
    const HistoryRow skippedRow = HistoryRows::row({newest, older, oldest}, env);
    EXPECT_EQ(skippedRow.status, "Skipped");
    EXPECT_FALSE(skippedRow.failed);
    EXPECT_FALSE(skippedRow.done);
    EXPECT_TRUE(skippedRow.line.starts_with("Skipped: ")) << skippedRow.line;
    EXPECT_EQ(skippedRow.sub, "Season 1 \u00B7 3 episodes");
    EXPECT_EQ(skippedRow.title, "Harbour Lights");
    EXPECT_EQ(detail(skippedRow, "Technical"), "The file is already up to date");

    HistoryEntry verification = film("Heat");
    verification.result = "failed";
    // The known words stand in the middle of the message and are still recognised. The line then
    // explains them in plain language, and only its beginning is compared, so the advice after it
    // can change freely.
    verification.message = "Conversion: VERIFICATION FAILED at track 2";
    const HistoryRow failed = HistoryRows::row({verification}, env);
    EXPECT_EQ(failed.status, "Failed");
    EXPECT_TRUE(failed.failed);
    EXPECT_TRUE(failed.line.starts_with("Failed: the new file didn't match the original, so it wasn't saved. "))
        << failed.line;
    EXPECT_EQ(detail(failed, "File"), "Heat.mp4");
    EXPECT_EQ(failed.details.size(), 4u) << "File, What happened, What to do, Technical";

    // A message no rule knows stands as the text; its "next" says the original was not changed.
    HistoryEntry unknown = film("Heat");
    // A result that is not known is shown as a failure, not passed over or taken for done.
    unknown.result = "something new";
    unknown.message = "Odd thing happened";
    const HistoryRow plain = HistoryRows::row({unknown}, env);
    EXPECT_EQ(plain.status, "Failed");
    // The message loses its capital after "Failed: " but keeps it in the details below. No full
    // stop is added, so the next sentence follows after a space.
    EXPECT_EQ(plain.line, "Failed: odd thing happened Your file is unchanged.");
    EXPECT_EQ(detail(plain, "What happened"), "Odd thing happened");

    HistoryEntry cancelled = film("Heat");
    cancelled.result = "cancelled";
    cancelled.message = "Corvel stopped it";
    const HistoryRow stopped = HistoryRows::row({cancelled}, env);
    // The first word of this message keeps its capital, where "Odd" above became "odd". A
    // cancelled row is neither done nor failed.
    EXPECT_EQ(stopped.line, "Cancelled: Corvel stopped it Your file is unchanged.");
    EXPECT_FALSE(stopped.failed);

    HistoryEntry noMessage = film("Heat");
    noMessage.result = "failed";
    EXPECT_EQ(detail(HistoryRows::row({noMessage}, env), "Technical"), "(none)");
}

TEST(HistoryRows, WordingOfDoneRows) {
    const auto env = fixedEnvironment();
    struct Case {
        const char* name;
        std::vector<HistoryEntry> entries;
        const char* line;
    };
    HistoryEntry converted = film("Heat");
    // This field alone makes the row a conversion; the path still ends in .mp4.
    converted.how = "New .m4v";
    // Two entries that each hold half of the evidence: the first tells of the conversion in its
    // changes, the second has the summary. The row must gather both to read "New .m4v files" and
    // "details".
    HistoryEntry twoA = episode(2), twoB = episode(1);
    twoA.changes = {"converted to .m4v"};
    twoB.summary = "details";
    HistoryEntry tagged = film("Heat");
    tagged.summary = "details and cover art";
    HistoryEntry withoutCover = film("Heat");
    withoutCover.summary = "details";
    HistoryEntry taggedSummary = film("Heat");
    taggedSummary.summary = "title only";
    HistoryEntry restore = film("Heat");
    restore.isRestore = true;
    restore.message = "Original details restored";
    // A copy, so that the message is all that differs between the two restores.
    HistoryEntry laterRestore = restore;
    // Built from TagWriter's own constant, so the words the writer puts into a message and the
    // words the history looks for cannot drift apart unnoticed.
    laterRestore.message =
        std::string(TagWriter::laterPointWords) +
        "2025-03-01 09:00:00 UTC; an older restore point for this path was set aside at /r/a.other-1";
    // A missing summary and the usual "details and cover art" read the same, while any other
    // summary here is shown as written. One later restore point is enough to change the line for a
    // whole run.
    const std::vector<Case> cases = {
        {"conversion of one", {converted}, "New .m4v file \u00B7 details and cover added"},
        {"conversion of two", {twoA, twoB}, "New .m4v files \u00B7 details"},
        {"tagged, no summary", {film("Heat")}, "Tagged \u00B7 details and cover updated in place"},
        {"tagged, the usual summary", {tagged}, "Tagged \u00B7 details and cover updated in place"},
        {"tagged without a cover", {withoutCover}, "Tagged \u00B7 details"},
        {"tagged, another summary", {taggedSummary}, "Tagged \u00B7 title only"},
        {"restore", {restore}, "Original details put back"},
        {"restore from a point saved after an older was set aside",
         {laterRestore},
         "Details put back from a later restore point"},
        {"restores of a run, one from such a point",
         {restore, laterRestore},
         "Details put back from a later restore point"},
    };
    for (const Case& c : cases) {
        const HistoryRow row = HistoryRows::row(c.entries, env);
        EXPECT_EQ(row.line, c.line) << c.name;
        EXPECT_EQ(row.status, "Done") << c.name;
        EXPECT_TRUE(row.done) << c.name;
        EXPECT_FALSE(row.failed) << c.name;
    }
    HistoryEntry noYear = film("Heat");
    EXPECT_EQ(HistoryRows::row({noYear}, env).sub, "");
    noYear.year = 1995;
    EXPECT_EQ(HistoryRows::row({noYear}, env).sub, "1995");
    // Without a season the subtitle is the count alone, and one episode is in the singular.
    EXPECT_EQ(HistoryRows::row({episode(1, std::nullopt)}, env).sub, "1 episode");
    EXPECT_EQ(HistoryRows::row({episode(2), episode(1)}, env).time, at("2025-03-05T12:00:00Z"));
}

TEST(HistoryRows, DetailsOfDoneRows) {
    struct Layout {
        std::optional<double> before, after;
        const char* value;
    };
    // A single value is judged against a limit that lies between 0.98 and 1.20. Two values show an
    // arrow when the file was repaired, as from 2.00 to 0.50; 0.504 and 0.50 both read 0.50 at two
    // decimals, so one value is shown. With neither value the line is left out.
    const std::vector<Layout> layouts = {
        {{}, 0.98, "0.98 s (good)"},
        {{}, 1.20, "1.20 s (over the limit)"},
        {2.00, 0.50, "2.00 s \u2192 0.50 s (fixed)"},
        {0.504, 0.50, "0.50 s (good)"},
        {{}, {}, "(none)"},
    };
    const auto env = fixedEnvironment();
    for (const Layout& l : layouts) {
        HistoryEntry e = film("Heat");
        e.before = l.before;
        e.after = l.after;
        EXPECT_EQ(detail(HistoryRows::row({e}, env), "Apple TV layout"), l.value);
    }

    struct Changes {
        std::vector<std::string> changes;
        const char* value;
    };
    // Each change is cut down to the field it names, and a field is named once: "Title changed"
    // and "Title updated" give one "Title". The names after the first are in lower case, "Long
    // description" becomes "Description", and leading colons are dropped. Changes that name no
    // field of interest, such as the conversion or the sound, are left out, and with nothing left
    // there is no line.
    const std::vector<Changes> names = {
        {{"Title changed: A \u2192 B", "Cover added", "Title updated", "Converted to .m4v"}, "Title, cover"},
        {{"Long description changed", "Genre"}, "Description, genre"},
        {{"Media kind changed", "Sound interleaved", "Left out: track 3"}, "(none)"},
        {{"::Rating changed: PG"}, "Rating"},
    };
    for (const Changes& c : names) {
        HistoryEntry e = film("Heat");
        e.changes = c.changes;
        EXPECT_EQ(detail(HistoryRows::row({e}, env), "Changed"), c.value);
    }

    HistoryEntry converted = film("Heat");
    converted.how = "New .m4v";
    // "Saved to" shows the name of the folder around the file, not the whole path.
    converted.path = "/media/New Films/Heat.m4v";
    const HistoryRow row = HistoryRows::row({converted}, env);
    EXPECT_EQ(
        row.details,
        (Details{{"File", "Heat.m4v"}, {"Saved to", "New Films"}, {"Picture", "Copied exactly, not re-encoded"}}));

    HistoryEntry restore = film("Heat");
    restore.isRestore = true;
    // The environment says that a saved original exists, yet a row that is itself a restore does
    // not offer it again. Comparing the whole list shows that no other line appears.
    EXPECT_EQ(HistoryRows::row({restore}, fixedEnvironment({restore.path})).details, (Details{{"File", "Heat.mp4"}}));
    // A restore from a point saved after an older one was set aside says where the older one is.
    restore.message = std::string(TagWriter::laterPointWords) +
                      "2025-03-01 09:00:00 UTC; an older restore point for this path was set aside at /r/a.other-1";
    EXPECT_EQ(HistoryRows::row({restore}, fixedEnvironment({restore.path})).details,
              (Details{{"File", "Heat.mp4"}, {"Restore point", restore.message}}));

    // The episodes oldest first; a saved original only for a file that has "ilst.bin".
    HistoryEntry e3 = episode(3), e5 = episode(5, std::nullopt), named = episode(0, std::nullopt);
    // With neither season nor number this episode gets an empty prefix, and the space between
    // prefix and title stays, which is why the expected text below begins with one.
    named.episode.reset();
    named.title = "Name";
    e5.title = "Name";
    const HistoryRow season = HistoryRows::row({e3, e5, named}, fixedEnvironment({e5.path}));
    // The entries are listed in reverse. Numbers have two digits, and a missing season drops its
    // part: e5 reads "E05", e3 "S01E03".
    EXPECT_EQ(detail(season, "Episodes"), " Name, E05 Name, S01E03 Episode 3");
    // One restorable file among the three is enough for the line.
    EXPECT_EQ(detail(season, "Original details"), "Saved, can be restored from the right-click menu");
    EXPECT_EQ(detail(HistoryRows::row({e3, e5}, fixedEnvironment()), "Original details"), "(none)");
    EXPECT_EQ(detail(HistoryRows::row({episode(2), episode(1)}, env), "Episodes"),
              "S01E01 Episode 1, S01E02 Episode 2");
}

TEST(HistoryRows, DayLabelsInTheCalendarsTimeZoneAndLocale) {
    const auto env = fixedEnvironment();  // now: Wednesday 5 March 2025, 10:00 in New York
    struct Case {
        const char* date;
        const char* label;
    };
    // New York is five hours behind UTC on these dates, so each day begins at 05:00Z and one
    // second earlier is the day before. From two days back the weekday and date are given, with
    // the year only when it is not the current one.
    const std::vector<Case> cases = {
        {"2025-03-05T05:00:00Z", "Today"},  // midnight in New York
        {"2025-03-05T04:59:59Z", "Yesterday"},
        {"2025-03-04T05:00:00Z", "Yesterday"},
        {"2025-03-04T04:59:59Z", "Monday, March 3"},
        {"2025-01-01T12:00:00Z", "Wednesday, January 1"},
        {"2024-12-31T12:00:00Z", "Tuesday, December 31, 2024"},
    };
    for (const Case& c : cases) EXPECT_EQ(HistoryRows::dayLabel(at(c.date), env), c.label) << c.date;
    auto german = env;
    // The locale translates the names of weekday and month; the order of the parts stays as in
    // English.
    german.locale = "de_DE";
    EXPECT_EQ(HistoryRows::dayLabel(at("2024-12-31T12:00:00Z"), german), "Dienstag, Dezember 31, 2024");
    // 03:00Z on 5 March is 22:00 on the 4th in New York. The entry falls under the local day,
    // whose id is the moment that day began, 05:00Z on the 4th.
    const auto days = HistoryRows::build({film("Late", "2025-03-05T03:00:00Z")}, 0, "", env);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0].label, "Yesterday");
    EXPECT_EQ(days[0].id, at("2025-03-04T05:00:00Z"));
}

TEST(HistoryRows, RowsOfTwoFilesThatWouldReadTheSameNameTheirFiles) {
    const auto env = fixedEnvironment();
    HistoryEntry first = film("Example Film");
    first.year = 2001;
    // Same title and year, so the two rows would read the same; the path set below is what makes
    // them two files.
    HistoryEntry second = first;
    second.id = "ID-copy";
    second.path = "/films/copy/Example Film (copy).mkv";
    HistoryEntry again = first;  // the same file written again: nothing to tell apart from
    again.id = "ID-again";
    HistoryEntry other = film("Other Film");
    other.year = 2001;
    // Joins title and subtitle, the two texts by which a reader tells rows apart.
    const auto subs = [&](const std::vector<HistoryEntry>& entries) {
        std::vector<std::string> found;
        for (const HistoryDay& day : HistoryRows::build(entries, 0, "", env))
            for (const HistoryRow& row : day.rows) found.push_back(row.title + " | " + row.sub);
        return found;
    };
    // Only the rows that clash get their file names in front. "Other Film" reads like no other row
    // and keeps its plain subtitle.
    EXPECT_EQ(subs({first, second, other}),
              (std::vector<std::string>{"Example Film | Example Film.mp4 \u00B7 2001",
                                        "Example Film | Example Film (copy).mkv \u00B7 2001", "Other Film | 2001"}));
    EXPECT_EQ(subs({first, again}), (std::vector<std::string>{"Example Film | 2001", "Example Film | 2001"}));
    // Two single episodes of one season in two runs read the same too.
    EXPECT_EQ(subs({episode(1, 1, "RUN-1"), episode(2, 1, "RUN-2")}),
              (std::vector<std::string>{"Harbour Lights | e1.mp4 \u00B7 Season 1 \u00B7 1 episode",
                                        "Harbour Lights | e2.mp4 \u00B7 Season 1 \u00B7 1 episode"}));
    // The index names them as the built rows do, and a search finds them by their names.
    const HistoryRows::Index index({first, second, other}, env);
    EXPECT_EQ(index.count(0, "(copy)"), 1u);
    EXPECT_EQ(index.pass(0, "")[0].rows[1].sub, "Example Film (copy).mkv \u00B7 2001");
}

TEST(HistoryRows, TheIndexGivesTheRowsOfBuildWithoutDetails) {
    // Heat has a saved original here, so its full row carries a details line that the index must
    // leave out.
    const auto env = fixedEnvironment({"/films/Heat.mp4"});
    HistoryEntry failedFilm = film("Alien");
    failedFilm.result = "failed";
    const std::vector<HistoryEntry> entries = {episode(3), film("Heat"), failedFilm, episode(2),
                                               episode(1, 1, "RUN-1", "2025-03-01T12:00:00Z")};
    const HistoryRows::Index index(entries, env);
    for (int filter : {0, 1, 2})
        for (const char* query : {"", " e", "heat", "zzz"}) {
            // Not const, since the missing details are filled in below.
            auto indexed = index.pass(filter, query);
            const auto built = HistoryRows::build(entries, filter, query, env);
            size_t rows = 0;
            for (auto& day : indexed)
                for (auto& row : day.rows) {
                    EXPECT_TRUE(row.details.empty());
                    // With the details added from row, the indexed days can be compared whole with
                    // those of build: any difference in title, line, order or grouping then fails.
                    row.details = HistoryRows::row(row.entries, env).details;
                    ++rows;
                }
            EXPECT_EQ(indexed, built) << filter << " " << query;
            EXPECT_EQ(index.count(filter, query), rows);
            std::vector<std::string> visited, passed;
            // The visitor must meet the same rows in the same order as build gives them, each with
            // the label of its day. Label and row id are joined so that a row under the wrong day
            // shows up too.
            index.each(filter, query, [&](auto day, const std::string& label, const HistoryRow& row) {
                visited.push_back(label + " " + row.id());
                EXPECT_EQ(HistoryRows::dayLabel(day, env), label);
            });
            for (const auto& day : built)
                for (const auto& row : day.rows) passed.push_back(day.label + " " + row.id());
            EXPECT_EQ(visited, passed);
        }
    // Repeats are dropped and the first of each keeps its place; the result is not sorted.
    EXPECT_EQ(HistoryRows::unique({"a", "b", "a", "c", "b"}), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace corvel
