// The scan mode: its course through the model on the automation's thread (trace lines, one adding,
// the wait, the pause, the report, quitting only when asked), the plain report's columns and the
// scored report.
#include "entry/automation/scan_mode.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/app_model.h"
#include "app/qt_executor.h"
#include "app/qt_test_app.h"
#include "entry/automation/automation.h"
#include "foundation/process_env.h"
#include "matching/matcher.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The nine column names. A row keeps all eight tabs even when its cells are empty, so an expected
// string with a missing or extra tab shifts every later column.
const std::string header =
    "verdict\tfile\tfile_guess\tdatabase_title\tS/E\tdb_episode_title\tfile_min\tdb_min\treasons";

// A file with its folders.
void put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    test::writeFile(file, bytes);
}

// Leaves the match, the guess and the verdict at their defaults. The rows built from such a file
// expect LOOK, so a test that wants CERTAIN has to set the verdict itself.
ResolvedFile fileAt(const std::string& path, std::optional<double> seconds = {}) {
    ResolvedFile file;
    file.file.url = path;
    file.file.duration = seconds;
    return file;
}

// The id 11 is fixed because the scored report prints it, as in "got: Heat (1995) id11".
Match matched(std::string title, std::optional<int64_t> year, std::optional<int64_t> season = {},
              std::optional<int64_t> episode = {}) {
    Match match;
    match.tmdbID = 11;
    match.title = std::move(title);
    match.year = year;
    match.season = season;
    match.episode = episode;
    // A season alone makes the match a TV one. A test that sets the season later, as the messy
    // case does, leaves the kind untouched and still expects S1E1 in its row.
    if (season) match.kind = MediaKind::tv;
    return match;
}

// The source ends up in brackets after the title, [rules] or [ai]. A file without a guess shows
// [-] after an empty title, which explains the leading space in those rows.
Guess reading(std::string title, Guess::Source source = Guess::Source::rules) {
    Guess guess;
    guess.title = std::move(title);
    guess.source = source;
    return guess;
}

TEST(ScanReport, ColumnsOfOneFile) {
    struct Case {
        std::string what;
        ResolvedFile file;
        std::string expected;
    };
    // The two minute columns come from different places: 5400 s / 60 gives 90 for the file, while
    // 170 is the runtime stored on the match. The row shows both, however far apart they are.
    ResolvedFile certainFilm = fileAt("/lib/Movies/Heat (1995)/Heat.mkv", 5400);
    certainFilm.match = matched("Heat", 1995);
    certainFilm.match->runtimeMinutes = 170;
    certainFilm.guess = reading("Heat");
    certainFilm.guess->year = 1995;
    certainFilm.verdict = Verdict::certain();

    // A match without a year prints 0 in the brackets, and the reasons are joined by "; ". The
    // unknown duration leaves file_min empty.
    ResolvedFile noYear = fileAt("/lib/Movies/x.mkv");
    noYear.match = matched("Yearless", std::nullopt);
    noYear.guess = reading("Yearless");
    noYear.verdict = Verdict::needsLook({"No year", "Check it"});

    // 89.5 / 60 is 1.49, which rounds down to 1. A season without an episode prints the episode as
    // 0, so S2E0.
    ResolvedFile seasonOnly = fileAt("/lib/TV Shows/Show/Season 2/a.mkv", 89.5);
    seasonOnly.match = matched("Show", 2010, 2);
    seasonOnly.guess = reading("Show");

    // 90 / 60 is exactly 1.5 and goes up to 2, the other side of the rounding edge from the 89.5 s
    // case. The path lies outside the root, so it is printed whole. The guessed episode title
    // joins the guess cell after " | " and never fills db_episode_title.
    ResolvedFile fromGuess = fileAt("/elsewhere/b.mkv", 90);
    fromGuess.guess = reading("Show", Guess::Source::ai);
    fromGuess.guess->episodeTitle = "The One";
    fromGuess.guess->season = 1;
    fromGuess.guess->episode = 3;

    // Match and guess disagree on purpose, S4E7 against S1E3, so the row shows which one is
    // preferred. 1799 / 60 is 29.98 and rounds to 30.
    ResolvedFile matchWins = fileAt("/lib/c.mkv", 1799);
    matchWins.match = matched("Show", 2010, 4, 7);
    matchWins.match->episodeTitle = "Seven";
    matchWins.match->runtimeMinutes = 44;
    matchWins.guess = reading("Show");
    matchWins.guess->season = 1;
    matchWins.guess->episode = 3;
    matchWins.verdict = Verdict::certain();

    // The match has no season here, so the cell falls back to the guess's season 3 even though a
    // match exists.
    ResolvedFile guessSeasonMatchNone = fileAt("/lib/d.mkv", 30);
    guessSeasonMatchNone.match = matched("A Film", 2001);
    guessSeasonMatchNone.guess = reading("A Film");
    guessSeasonMatchNone.guess->season = 3;

    // 0.4 s rounds to 0 and is printed as 0, which keeps a known but tiny duration apart from an
    // unknown one, whose cell is empty.
    ResolvedFile messy = fileAt("/lib/Movies/tab\there\nnext.mkv", 0.4);
    messy.match = matched("Title\twith tab", 2000);
    messy.match->season = 1;
    messy.match->episode = 1;
    // Each character is replaced on its own, so the pair \r\n leaves two spaces in the expected
    // row.
    messy.match->episodeTitle = "line\r\nbreak";
    messy.verdict = Verdict::needsLook({"first\treason", "second\nreason"});

    const Case cases[] = {
        {"a certain film", certainFilm,
         "CERTAIN\tMovies/Heat (1995)/Heat.mkv\tHeat [rules]\tHeat (1995)\t\t\t90\t170\t"},
        {"a match without a year and two reasons", noYear,
         "LOOK\tMovies/x.mkv\tYearless [rules]\tYearless (0)\t\t\t\t\tNo year; Check it"},
        {"season 2 without any episode, 89.5 s", seasonOnly,
         "LOOK\tTV Shows/Show/Season 2/a.mkv\tShow [rules]\tShow (2010)\tS2E0\t\t1\t\t"},
        {"no match: the guess's season and episode, 90 s", fromGuess,
         "LOOK\t/elsewhere/b.mkv\tShow | The One [ai]\t\tS1E3\t\t2\t\t"},
        {"the match's season and episode before the guess's", matchWins,
         "CERTAIN\tc.mkv\tShow [rules]\tShow (2010)\tS4E7\tSeven\t30\t44\t"},
        {"a season from the guess beside a film match", guessSeasonMatchNone,
         "LOOK\td.mkv\tA Film [rules]\tA Film (2001)\tS3E0\t\t1\t\t"},
        {"no guess", fileAt("/lib/e.mkv"), "LOOK\te.mkv\t [-]\t\t\t\t\t\t"},
        {"tabs and line feeds become spaces", messy,
         "LOOK\tMovies/tab here next.mkv\t [-]\tTitle with tab (2000)\tS1E1\tline  break\t0\t\tfirst reason; second "
         "reason"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The root is cut from the front of the path, so /lib/c.mkv becomes c.mkv.
        EXPECT_EQ(Headless::reportLine(c.file, "/lib/"), c.expected);
    }
}

TEST(ScanReport, AControlCharacterInACellIsShownEscaped) {
    ResolvedFile file = fileAt("/lib/Movies/Example\x1B[31mFilm (2001).mp4");
    file.match = matched("Example\u2028Film\u2029Two\xC2\x9B", 2001);
    file.verdict = Verdict::needsLook({"a bell\x07", "a turn \u202E"});
    EXPECT_EQ(
        Headless::reportLine(file, "/lib/"),
        "LOOK\tMovies/Example\\x1b[31mFilm (2001).mp4\t [-]\tExample Film Two\\u009b (2001)\t\t\t\t\ta bell\\x07; "
        "a turn \\u202e");
}

TEST(ScanReport, TheHeaderAndOneLinePerFileInReviewOrder) {
    LibraryItem first, second;
    // b stands before a so that a report sorted by path would fail: the order of the items and of
    // the files inside them is kept.
    first.files = {fileAt("/lib/b.mkv"), fileAt("/lib/a.mkv")};
    second.files = {fileAt("/lib/c.mkv")};
    // Without items the report is the header alone, with no line feed after it. Line feeds stand
    // between lines, not at the end.
    EXPECT_EQ(Headless::reportText({}, "/lib/"), header);
    EXPECT_EQ(Headless::reportText({first, second}, "/lib/"),
              header + "\nLOOK\tb.mkv\t [-]\t\t\t\t\t\t\nLOOK\ta.mkv\t [-]\t\t\t\t\t\t\nLOOK\tc.mkv\t [-]\t\t\t\t\t\t");
    // An empty root leaves the paths whole.
    EXPECT_EQ(Headless::reportText({second}, ""), header + "\nLOOK\t/lib/c.mkv\t [-]\t\t\t\t\t\t");
}

TEST(ScanReport, TheScoredReportCountsCategoriesAndListsEveryFile) {
    // The scored report takes no root argument, unlike the plain one, so the library folder its
    // paths are cut against is set through the environment.
    ProcessEnv::setForTests({"corvel"}, {{"CORVEL_TEST_LIBRARY", "/lib/"}});
    ResolvedFile right = fileAt("/lib/Movies/Heat (1995)/Heat.mkv", 5400);
    right.match = matched("Heat", 1995);
    right.match->runtimeMinutes = 170;
    right.verdict = Verdict::certain();
    // The path says Ronin and the match says Heat, and a certain verdict on that mismatch is what
    // WRONG_CERTAIN counts. The truth's year prints as ? although the folder holds 1998, because
    // this file has no tags to give one.
    ResolvedFile wrong = fileAt("/lib/Movies/Ronin (1998)/Ronin.mkv");
    wrong.match = matched("Heat", 1995);
    wrong.verdict = Verdict::certain();
    // With no tags, the truth S1E2 Two is taken from the path. The tab inside the reason must come
    // out as a space, or it would open a new column.
    ResolvedFile unmatched = fileAt("/lib/TV Shows/Show/Season 1/Show - S01E02 - Two.mkv", 1500);
    unmatched.verdict = Verdict::needsLook({"Not found\tanywhere"});
    std::vector<fs::path> read;
    // Stands in for reading tags from disk and records each path, so the test can check that every
    // file is asked for once and in report order.
    const auto tags = [&](const fs::path& file) {
        read.push_back(file);
        return file.filename() == "Heat.mkv" ? ExistingTags{.title = "Heat", .year = 1995} : ExistingTags{};
    };
    EXPECT_EQ(Headless::scoredReportText({right, unmatched, wrong}, tags),
              "TOTAL 3\nASKED_NO_MATCH: 1\nRIGHT_NO_ASK: 1\nWRONG_CERTAIN: 1\n\n"
              "RIGHT_NO_ASK\tMovies/Heat (1995)/Heat.mkv\ttruth: Heat (1995)\tgot: Heat (1995) id11\t90\t170\t\n"
              "ASKED_NO_MATCH\tTV Shows/Show/Season 1/Show - S01E02 - Two.mkv\ttruth: Show S1E2 Two\tgot: -\t25\t\t"
              "Not found anywhere\n"
              "WRONG_CERTAIN\tMovies/Ronin (1998)/Ronin.mkv\ttruth: Ronin (?)\tgot: Heat (1995) id11\t\t\t");
    EXPECT_EQ(read, (std::vector<fs::path>{right.file.url, unmatched.file.url, wrong.file.url}));
    EXPECT_EQ(Headless::scoredReportText({}, tags), "TOTAL 0\n\n\n");
    ProcessEnv::reset();
}

// A model whose scans answer each file as a film after a short while, driven by a mode on the
// automation's thread while the test runs the main thread's event loop.
class ScanModeTest : public testing::Test {
protected:
    ScanModeTest() { test::qtApplication(); }
    void SetUp() override { ProcessEnv::setForTests({"corvel"}, {{"CORVEL_TEST_LIBRARY", dir.path().string() + "/"}}); }
    void TearDown() override { ProcessEnv::reset(); }

    // Called while the model is being built, before the mutex and the pauses exist. That works
    // because the function returned only captures this and touches those members later, when a
    // scan runs.
    ScanMatch fakeMatch() {
        return [this](const Matcher::Options&, const std::vector<fs::path>& files, const std::set<fs::path>&) {
            calls.push_back(files);
            // The scan works until the mode has found it working and waited a round.
            const size_t before = pauseCount();
            // Without this hold a scan could finish before the mode polls even once, and the first
            // test's demand for at least two pauses would depend on timing.
            test::eventually([&] { return pauseCount() > before; }, 60s);
            std::vector<ResolvedFile> found;
            for (const fs::path& file : files) {
                // 61 s rounds to 1, the file_min seen in the expected reports. No runtime is set,
                // so db_min stays empty there.
                ResolvedFile resolved = fileAt(file.string(), 61);
                resolved.match = matched(file.stem().string(), 2001);
                resolved.verdict = Verdict::certain();
                found.push_back(resolved);
            }
            return Matcher::group(found);
        };
    }

    // Runs the scan course and waits until it has ended.
    void runScan(const Headless::ScanRequest& request) {
        // Atomic because it is set on the automation's thread and read by the waiting test. It
        // tells only that the scan course returned; a quit request may still arrive later, so the
        // tests wait for that separately.
        std::atomic<bool> ended = false;
        automation.start([&](Automation& a) {
            Headless::scan(a, request);
            ended = true;
        });
        ASSERT_TRUE(test::spinUntil([&] { return ended.load(); }, 60'000));
    }

    // Locked because a worker asks for the count while the automation's thread is adding pauses.
    size_t pauseCount() {
        std::lock_guard lock(mutex);
        return pauses.size();
    }

    // Members are built in this order and destroyed in reverse. The automation comes last because
    // it refers to the executor, the model and the records above it, so it goes first while they
    // still exist.
    test::TempDir dir;
    QtExecutor main;
    ThreadWorkers workers{main};
    HistoryStore history{dir / "history.json"};
    std::vector<std::vector<fs::path>> calls;  // written on a worker, read after the scan
    AppModel model{AppModel::Services{
        .runtime = Runtime{main, workers, Clock::system()}, .history = history, .match = fakeMatch()}};
    std::mutex mutex;
    std::vector<std::string> out, err;
    std::vector<std::chrono::milliseconds> pauses;
    int quits = 0;
    Automation automation{{.mainThread = main,
                           .model = model,
                           .requestQuit = [this] { ++quits; },
                           .endWith = [](int) { FAIL() << "the scan mode sets no status"; },
                           .out = [this](std::string_view line) { out.emplace_back(line); },
                           .err = [this](std::string_view line) { err.emplace_back(line); },
                           .sleep =
                               [this](std::chrono::milliseconds time) {
                                   {
                                       // The inner block releases the lock before sleeping, so a
                                       // scan asking for the pause count isn't held up for the
                                       // length of the sleep.
                                       std::lock_guard lock(mutex);
                                       pauses.push_back(time);
                                   }
                                   // The length asked for is recorded in full, but the real sleep
                                   // is capped, so the 4 s pause costs the test 20 ms.
                                   std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(time, 20ms));
                               }}};
};

TEST_F(ScanModeTest, AddsAllRootsInOneCallWaitsForTheScanWritesTheReportAndQuits) {
    put(dir / "Films" / "Heat.mp4", "");
    put(dir / "Films" / "Ronin.mp4", "");
    test::writeFile(dir / "Solo.mkv", "");
    const fs::path report = dir / "out.tsv";
    runScan({.roots = {dir / "Films", dir / "Solo.mkv"}, .reportPath = report.string(), .trace = true, .quit = true});

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0],
              (std::vector<fs::path>{dir / "Films" / "Heat.mp4", dir / "Films" / "Ronin.mp4", dir / "Solo.mkv"}));
    // The first number counts the roots given and the second the items found: two roots, one a
    // folder with two films, give three items. The trace goes to err, leaving out empty.
    EXPECT_EQ(err, (std::vector<std::string>{"headless: adding 2 roots", "headless: scan done, 3 items"}));
    EXPECT_TRUE(out.empty());
    // Polled every 0.2 s while working, then the 4 s pause before the report.
    ASSERT_GE(pauses.size(), 2u);
    EXPECT_EQ(pauses.back(), 4s);
    // Writing i + 1 < size() leaves out the last pause, the 4 s one, without subtracting from an
    // unsigned size.
    for (size_t i = 0; i + 1 < pauses.size(); ++i) EXPECT_EQ(pauses[i], 200ms);
    EXPECT_EQ(test::readFile(report), header +
                                          "\nCERTAIN\tFilms/Heat.mp4\t [-]\tHeat (2001)\t\t\t1\t\t"
                                          "\nCERTAIN\tFilms/Ronin.mp4\t [-]\tRonin (2001)\t\t\t1\t\t"
                                          "\nCERTAIN\tSolo.mkv\t [-]\tSolo (2001)\t\t\t1\t\t");
    EXPECT_TRUE(test::spinUntil([&] { return quits == 1; }));
}

TEST_F(ScanModeTest, NothingToScanReportsWhatReviewHeldAndStaysUpWithoutQuit) {
    // Put into the model beforehand, so the report has a row although the only root doesn't exist
    // and no scan starts.
    LibraryItem held;
    held.id = "held";
    held.files = {fileAt((dir / "Old.mp4").string())};
    model.setItems({held});
    const fs::path report = dir / "out.tsv";
    runScan({.roots = {dir / "missing"}, .reportPath = report.string()});

    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(err.empty()) << "no trace without --trace";
    // Exactly one pause: with no scan at work there is no polling round, yet the pause before the
    // report still happens.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{4s});
    EXPECT_EQ(test::readFile(report), header + "\nLOOK\tOld.mp4\t [-]\t\t\t\t\t\t");
    // The condition is never true, so this spins for the full 100 ms. It gives a late quit request
    // time to arrive before the count is checked to be zero.
    test::spinUntil([] { return false; }, 100);
    EXPECT_EQ(quits, 0);
}

TEST_F(ScanModeTest, WithIgnoredTagsTheScoredReportIsWrittenInstead) {
    // The content holds no readable tags, so the truth comes from the path and its year is
    // unknown. The fake's Heat (2001) therefore counts as right on the title, despite the 1995 in
    // the folder name.
    put(dir / "Movies" / "Heat (1995)" / "Heat.mp4", "not a real film");
    const fs::path report = dir / "scored.tsv";
    runScan({.roots = {dir / "Movies"}, .reportPath = report.string(), .ignoreTags = true, .quit = true});
    EXPECT_EQ(test::readFile(report),
              "TOTAL 1\nRIGHT_NO_ASK: 1\n\n"
              "RIGHT_NO_ASK\tMovies/Heat (1995)/Heat.mp4\ttruth: Heat (?)\tgot: Heat (2001) id11\t1\t\t");

    // Without a report path nothing is written; a report path that can't be written is passed over.
    fs::remove(report);
    // This run and the next leave quit unset, so the count expected at the end is still 1, from
    // the first run alone.
    runScan({.roots = {dir / "Movies"}, .ignoreTags = true});
    runScan({.roots = {dir / "Movies"}, .reportPath = (dir / "no" / "such" / "folder.tsv").string()});
    EXPECT_FALSE(fs::exists(report));
    // The missing folders of the report path are not created on the way.
    EXPECT_FALSE(fs::exists(dir / "no"));
    EXPECT_TRUE(test::spinUntil([&] { return quits == 1; }));
}

}  // namespace
}  // namespace corvel
