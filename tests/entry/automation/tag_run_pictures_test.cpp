// What the tag run's pictures set up in the model: the poster picks and where they go, the queue
// dressed up as a run, the History rows shown open, and the made-up failed film.
#include <gtest/gtest.h>

#include "app/history_store.h"
#include "entry/automation/tag_run.h"
#include "screens/main/history_rows.h"
#include "tag_run_fixture.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;
using Headless::PosterPick;

// Checks the helpers that prepare the model and its texts for the pictures. Tests on the fixture
// change the model or the queue directly from the test's thread, without starting an automation
// run, and then read the items, drafts and jobs back. The others pass plain values in and compare
// what comes out: poster picks cut from text, the History rows to open, the lines around tagging
// by hand and the sample failure. Nothing here writes a media file.
class TagRunPicturesTest : public test::TagRunFixture {
protected:
    // An episode of one show's first season, or a film.
    ResolvedFile matched(const std::string& name, std::optional<int64_t> episode = {}) {
        ResolvedFile file;
        file.file.url = dir / name;
        // Episodes share ID 7 as files of one show, and films get 8. Giving an episode number is
        // what turns the file into an episode.
        file.match =
            Match{.tmdbID = episode ? 7 : 8, .kind = episode ? MediaKind::tv : MediaKind::movie, .title = "Show"};
        if (episode) {
            file.match->season = 1;
            file.match->episode = episode;
        }
        // A known starting poster lets a test tell a file that was changed from one that was left
        // alone.
        file.match->posterPath = "/old.jpg";
        file.verdict = Verdict::certain();
        return file;
    }
    // The defaults, no language and no still, are also what a poster pick puts into a draft, so
    // tests can build the expected option with the path alone.
    static ArtworkOption tall(const std::string& path, std::optional<std::string> language = {}, bool still = false) {
        return {.shape = ArtworkOption::Shape::tall, .path = path, .language = std::move(language), .isStill = still};
    }
    // Only adds the jobs and doesn't start the queue. The IDs differ by index, and the small size
    // makes it visible when staging replaces it.
    void queueJobs(int count) {
        std::vector<WriteQueue::Job> jobs;
        for (int i = 0; i < count; ++i) {
            WriteQueue::Job job;
            job.id = "job " + std::to_string(i);
            job.request.file = dir / ("film " + std::to_string(i) + ".mp4");
            job.request.mode = WriteRequest::Details{};
            job.label = "film " + std::to_string(i);
            job.size = 5;
            jobs.push_back(job);
        }
        model->queue().add(jobs);
    }
};

TEST(TagRunPictureValues, PosterPicksAreCutAtBareLineFeedsAndBars) {
    struct Case {
        std::string what;
        std::string text;
        std::vector<PosterPick> picks;
    };
    // Empty pieces are dropped before counting, and a line is a pick only if exactly two pieces
    // remain. "S01E02||/poster.jpg" therefore still gives a name and a path, while "a|b|c" and
    // "plain" give nothing. Spaces are kept as part of the name and the path.
    const Case cases[] = {
        {"one pick", "S01E02|/poster.jpg", {{"S01E02", "/poster.jpg"}}},
        {"empty pieces dropped", "S01E02||/poster.jpg\n", {{"S01E02", "/poster.jpg"}}},
        {"one piece, three pieces", "|/poster.jpg\na|b|c\nplain", {}},
        {"empty lines, nothing trimmed", "\n\n a | /p.jpg \n\nb|/q.jpg\n", {{" a ", " /p.jpg "}, {"b", "/q.jpg"}}},
        {"CR LF ends no line: two picks are one line of four pieces", "a|/p.jpg\r\nb|/q.jpg\r\n", {}},
        {"a single pick keeps its line ending", "a|/p.jpg\r\n", {{"a", "/p.jpg\r\n"}}},
        {"in order, repeats kept", "a|/1\na|/2", {{"a", "/1"}, {"a", "/2"}}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Headless::posterPicks(c.text), c.picks);
    }
}

TEST_F(TagRunPicturesTest, APickGoesToEveryFileOfTheItemsNamedWithIt) {
    // The show is one item with two files and the film another with one; the loop below tells them
    // apart by that file count.
    model->setItems(
        {LibraryItem{
             "show", MediaKind::tv, "Show", {}, 1, {}, {matched("Show S01E02.mp4", 2), matched("Show S01E03.mp4", 3)}},
         LibraryItem{"film", MediaKind::movie, "Other", {}, {}, {}, {matched("Other.mp4")}}});
    const Path e2 = dir / "Show S01E02.mp4", e3 = dir / "Show S01E03.mp4", other = dir / "Other.mp4";
    FileDraft draft;
    // The path to be picked already stands in the middle, with a language and marked as a still,
    // and another option is chosen. The pick has to bring it to the front, replace its old form
    // and change the choice.
    draft.tall = {tall("/x.jpg"), tall("/poster.jpg", "en", true), tall("/y.jpg")};
    draft.chosenTall = tall("/y.jpg");
    // The third episode gets no draft on purpose, to show that a pick doesn't create one.
    model->setDraft(e2, draft);
    model->setDraft(other, draft);

    // The text names only the second episode's file, but the item as a whole is matched, so the
    // third episode gets the new poster as well.
    Headless::applyPosterPick(*model, {"S01E02", "/poster.jpg"});
    for (const LibraryItem& item : model->items()) {
        const bool show = item.files.size() == 2;
        // The items were built without a poster of their own, so the film's stays empty while its
        // file keeps the old path.
        EXPECT_EQ(item.posterPath, show ? std::optional<std::string>("/poster.jpg") : std::nullopt);
        for (const ResolvedFile& file : item.files)
            EXPECT_EQ(file.match->posterPath, show ? "/poster.jpg" : "/old.jpg") << "every file of the item";
    }
    const ArtworkOption picked = tall("/poster.jpg");
    EXPECT_EQ(model->drafts().at(FileKey(e2)).tall,
              (std::vector<ArtworkOption>{picked, tall("/x.jpg"), tall("/y.jpg")}))
        << "the path never twice, the new option without language and no still";
    EXPECT_EQ(model->drafts().at(FileKey(e2)).chosenTall, picked);
    EXPECT_FALSE(model->drafts().contains(FileKey(e3))) << "a file without a draft keeps having none";
    EXPECT_EQ(model->drafts().at(FileKey(other)).tall, draft.tall);

    // A later pick of the same item wins; a pick that names nothing changes nothing.
    Headless::applyPosterPick(*model, {"S01E03", "/later.jpg"});
    // This pick names the third episode, yet the second episode's draft changes too, because both
    // files belong to the same item.
    EXPECT_EQ(model->drafts().at(FileKey(e2)).chosenTall, tall("/later.jpg"));
    Headless::applyPosterPick(*model, {"s01e03", "/none.jpg"});
    for (const LibraryItem& item : model->items())
        EXPECT_NE(item.posterPath, std::optional<std::string>("/none.jpg")) << "plain, case-sensitive";
}

TEST_F(TagRunPicturesTest, TheQueueDressedUpAsARun) {
    using State = WriteQueue::Job::State;
    struct Row {
        State state;
        double fraction;
        std::string step;
    };
    const Row done{State::done, 1.0, "Done"};
    // Eight jobs cover each staged row. With three, only the first rows apply, and staging has to
    // cope with a queue shorter than its list.
    for (const int count : {8, 3}) {
        SCOPED_TRACE(count);
        model->queue().clear();
        queueJobs(count);
        // Read before staging, because jobs left waiting must keep the step text they had when
        // they were added.
        const std::string waitingStep = model->queue().jobs().front().step;
        Headless::stageProgress(model->queue());
        // The first four jobs are done, the next two run at different points, and the rest wait.
        // The comparison goes by index, so the order matters.
        const std::vector<Row> expected = {done,
                                           done,
                                           done,
                                           done,
                                           {State::running, 0.64, "Writing details and artwork"},
                                           {State::running, 0.18, "Saving the original details"},
                                           {State::waiting, 0.0, waitingStep},
                                           {State::waiting, 0.0, waitingStep}};
        // The queue reports itself active although it was never started, so the state shown is
        // only set, not reached by work.
        EXPECT_TRUE(model->queue().active());
        ASSERT_EQ(model->queue().jobs().size(), size_t(count));
        for (int i = 0; i < count; ++i) {
            const WriteQueue::Job& job = model->queue().jobs()[i];
            // The size of 5 given at adding is replaced for each job, including those still
            // waiting.
            EXPECT_EQ(job.size, 420000000u) << i;
            EXPECT_EQ(job.state, expected[i].state) << i;
            EXPECT_DOUBLE_EQ(job.fraction, expected[i].fraction) << i;
            EXPECT_EQ(job.step, expected[i].step) << i;
            EXPECT_FALSE(job.outcome.has_value());
        }
        // No function was handed to the workers, so the staged running jobs have no work behind
        // them.
        EXPECT_EQ(workers.held(), 0) << "no file is written";
        // No run will end and switch the flag off, so it is done by hand before the queue is
        // cleared and filled again for the next count.
        model->queue().setActive(false);
    }
}

TEST(TagRunPictureValues, TheHistoryRowsShownOpen) {
    // A row with a single entry, whose ID is what the functions return for an opened row.
    const auto row = [](std::string id, bool failed) {
        HistoryRow made;
        HistoryEntry entry;
        entry.id = std::move(id);
        made.entries = {entry};
        made.failed = failed;
        return made;
    };
    const auto day = [](std::vector<HistoryRow> rows) {
        HistoryDay made;
        made.rows = std::move(rows);
        return made;
    };
    using Ids = std::set<std::string>;
    struct Case {
        std::string what;
        std::vector<HistoryDay> days;
        Ids afterShots, afterRun;
    };
    // After the shots, only the first day counts: its first row opens, and its second only if that
    // one failed. After a run, the first row of each of the first two days opens, failed or not.
    // In the third case this gives A and B, then A and D, with C and E shut. A first day without
    // rows still takes up its place, so D opens only after the run.
    const Case cases[] = {
        {"empty History", {}, {}, {}},
        {"one day, second row done", {day({row("A", false), row("B", false)})}, {"A"}, {"A"}},
        {"first row failed too, third failed stays shut",
         {day({row("A", true), row("B", true), row("C", true)}), day({row("D", true)}), day({row("E", false)})},
         {"A", "B"},
         {"A", "D"}},
        {"a day without rows", {day({}), day({row("D", false)})}, {}, {"D"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Headless::rowsOpenedAfterShots(c.days), c.afterShots);
        EXPECT_EQ(Headless::rowsOpenedAfterRun(c.days), c.afterRun);
    }
}

TEST(TagRunPictureValues, TheLinesBeforeAndAfterTaggingByHand) {
    ResolvedFile unmatched;
    unmatched.file.url = "/lib/Orbit Street S37E16.mp4";
    // Two reasons, one with a tab, show that they are joined with a semicolon and that the tab
    // becomes a space.
    unmatched.verdict = Verdict::needsLook({"No match found", "Check\tit"});
    EXPECT_EQ(Headless::e16BeforeLine(unmatched), "E16 before: no match | No match found; Check it");
    ResolvedFile certain = unmatched;
    certain.match = Match{.title = "Orbit Street"};
    certain.verdict = Verdict::certain();
    EXPECT_EQ(Headless::e16BeforeLine(certain), "E16 before: Orbit Street | ") << "no reasons: ends with a space";

    ResolvedFile byHand = unmatched;
    // The match keeps another title than the details typed by hand, so the line shows which of the
    // two it prints.
    byHand.match = Match{.title = "Orbit Street"};
    byHand.match->manual = Headless::handTagDetails();
    FileDraft draft;
    // Without a kind, season or episode the draft has no number to show, which is why its line
    // ends in a space. The copy below adds them and ends in S37E16.
    draft.details.title = "The Planet Beneath the Pavement";
    FileDraft episode = draft;
    episode.details.kind = MediaKind::tv;
    episode.details.season = 37;
    episode.details.episode = 16;
    struct Case {
        std::string what;
        const ResolvedFile* file;
        bool confirmed;
        const FileDraft* draft;
        std::string line;
    };
    // A null file gives no title and a verdict that isn't certain, but the confirmed flag is still
    // printed as passed in. A match without manual details also reads none, even when its verdict
    // is certain.
    const Case cases[] = {
        {"gone from Review, no draft", nullptr, true, nullptr,
         "E16 after manual: none | verdict certain: false | confirmed: false | draft: none "},
        {"by hand, a draft without a label", &byHand, false, &draft,
         "E16 after manual: The Planet Beneath the Pavement | verdict certain: false | confirmed: false | draft: The "
         "Planet Beneath the Pavement "},
        {"by hand, confirmed, an episode's draft", &byHand, true, &episode,
         "E16 after manual: The Planet Beneath the Pavement | verdict certain: false | confirmed: true | draft: The "
         "Planet Beneath the Pavement S37E16"},
        {"a match not by hand", &certain, true, nullptr,
         "E16 after manual: none | verdict certain: true | confirmed: true | draft: none "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Headless::e16AfterLine(c.file, c.confirmed, c.draft), c.line);
    }

    const ManualDetails details = Headless::handTagDetails();
    EXPECT_EQ(details.title.size(), 31u);
    EXPECT_EQ(details.description.size(), 110u);
    // The first full stop is also the last character, so the description can't hold a second
    // sentence.
    EXPECT_EQ(details.description.find('.'), details.description.size() - 1) << "one sentence";
    EXPECT_EQ(details.releaseDate, "2026-06-17");
    EXPECT_EQ(details.cast.size(), 2u);
    EXPECT_TRUE(details.directors.empty() && details.writers.empty() && details.genre.empty() &&
                details.rating.empty() && details.wide.empty() && details.tall.empty() && !details.source);
}

TEST(TagRunPictureValues, TheMadeUpFailedFilm) {
    // A fixed time makes the entry's date exact: it must lie one hour before the moment passed in.
    const Clock::TimePoint now = Clock::TimePoint(std::chrono::hours(480000));
    const HistoryEntry entry = Headless::sampleFailure({"/media/films", "/media/b.mp4"}, now);
    EXPECT_EQ(entry.date, now - 1h);
    EXPECT_EQ(entry.path, "/media/films") << "the first file or folder of the run";
    EXPECT_EQ(entry.title, "Halloween");
    EXPECT_EQ(entry.year, 2018);
    EXPECT_TRUE(entry.isMovie);
    EXPECT_EQ(entry.result, "failed");
    EXPECT_EQ(entry.message, "verification failed: the new file doesn't match the original");
    EXPECT_EQ(entry.how, "Changed in place");
    EXPECT_EQ(entry.summary, "details and cover art");
    EXPECT_EQ(entry.size, 1u);
    EXPECT_FALSE(entry.show || entry.season || entry.episode || entry.before || entry.after || entry.isRestore ||
                 entry.posterPath);
    EXPECT_TRUE(entry.changes.empty());
    ASSERT_TRUE(entry.batchID.has_value());
    EXPECT_NE(*entry.batchID, entry.id);
    EXPECT_EQ(entry.id.size(), 36u);
    // Each call makes a fresh ID even for the same time, so two sample entries don't share one.
    EXPECT_NE(Headless::sampleFailure({}, now).id, entry.id);
    // With no file or folder given, a fixed path takes the place of the first one.
    EXPECT_EQ(Headless::sampleFailure({}, now).path, "/tmp/x.mp4");
}

}  // namespace
}  // namespace corvel
