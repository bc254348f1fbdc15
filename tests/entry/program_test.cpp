// The corvel program end to end, started as a child with a home of its own: the key check against
// a fake TMDB, the restore of the last run, a scan, a virtual run and a tag run of nothing, runs
// without a display, command lines refused before anything starts, and a run ended by SIGTERM,
// each with the exit status that says how it went.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/history_store.h"
#include "app/qt_executor.h"
#include "app/qt_test_app.h"
#include "app/write_queue.h"
#include "entry/program_runner.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "foundation/uuid.h"
#include "support/fake_server.h"
#include "support/pipe_wait.h"
#include "support/small_volume.h"
#include "tagging/ilst_editor.h"
#include "tagging/write_test_helpers.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;

// Each test has a home and a server of its own, while the runs within one test share them. What
// one run saves there, such as its History or settings, is what the next run finds.
class ProgramTest : public testing::Test {
protected:
    // Points the program's TMDB at the fake server and gives it a token.
    void useFakeTMDB(bool withToken = true) {
        fs::create_directories(home.settingsFile().parent_path());
        test::writeFile(home.settingsFile(), nlohmann::json{{"tmdbBaseURL", server.baseUrl() + "/3"}}.dump());
        // `extra` keeps what it was given, so a later call with withToken false does not take a
        // token away again.
        if (withToken) home.extra["CORVEL_TMDB_TOKEN"] = "made-up-token";
    }

    test::ProgramHome home;
    test::FakeServer server;
};

TEST_F(ProgramTest, TheKeyCheckAsksTMDBEveryTime) {
    useFakeTMDB();
    server.on("/3/search/movie", FakeReply::json(R"({"page":1,"results":[],"total_results":0})"));
    for (int run = 1; run <= 2; ++run) {
        const auto result = home.run({"--trace", "--test-key"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "Key works.\n");
        EXPECT_NE(result.err.find("headless: entered\n"), std::string::npos) << result.err;
        // A saved answer of the check before never stands in for asking.
        const auto asked = server.requestsTo("/3/search/movie");
        // Both runs use the same home, so a saved answer used by the second would leave the count
        // at 1 where 2 is expected.
        ASSERT_EQ(asked.size(), static_cast<size_t>(run));
        EXPECT_EQ(asked.back().param("query"), "Alien");
        EXPECT_EQ(asked.back().header("Authorization"), "Bearer made-up-token");
    }
}

// Goes through three failures in one home: no token, which is answered without a request, a token
// the server turns down with 401, and a server that is no longer there.
TEST_F(ProgramTest, TheKeyCheckSaysWhatWentWrong) {
    useFakeTMDB(false);
    auto result = home.run({"--test-key"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "No key yet.\n");
    EXPECT_EQ(server.requestCount(), 0u);

    useFakeTMDB();
    server.on("/3/search/movie", FakeReply::withStatus(401));
    result = home.run({"--test-key"});
    EXPECT_EQ(result.out, "TMDB rejected the key.\n");
    EXPECT_EQ(result.status, 1);

    // The settings still name the stopped server's address, so the check has nobody to ask. The
    // reason in the brackets is left open, and only the text around it and the single line are
    // compared.
    server.stop();
    result = home.run({"--test-key"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.rfind("Couldn't check the key with TMDB (", 0), 0u) << result.out;
    EXPECT_TRUE(result.out.ends_with(").\n")) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
}

// The gate holds the server's answer back, so the mode is in the middle of its request when the
// signal comes.
TEST_F(ProgramTest, ARunningModeEndedBySIGTERMEndsWithItsStatus) {
    useFakeTMDB();
    auto gate = std::make_shared<test::Gate>();
    server.on("/3/search/movie", FakeReply{.body = R"({"results":[]})", .gate = gate});
    const pid_t child = home.start({"--test-key"});
    ASSERT_GT(child, 0);
    // Without this wait the signal could arrive while the program is still starting, and the test
    // would say nothing about a running mode.
    ASSERT_TRUE(gate->waitForArrivals(1));
    ::kill(child, SIGTERM);
    const auto result = home.finish(child);
    // Opened only after the child has ended, so no answer could have let the mode finish by itself
    // first.
    gate->release();
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.out, "") << "the mode never answered";
}

TEST_F(ProgramTest, ATagRunThatQueuesNothingSaysSoInItsStatus) {
    // A missing file and an empty one: neither is added, so nothing asked for is done. The missing
    // one is named first, with why.
    test::writeFile(home.root() / "empty.mp4", "");
    const std::pair<std::string, std::string> cases[] = {
        {"missing.mp4", "can't read " + (home.root() / "missing.mp4").string() + ": No such file or directory\n"},
        {"empty.mp4", ""},
    };
    // `opening` is used twice: the output must begin with it, and no "can't read" may follow it.
    // For the empty file it is the empty text, so the search starts at position 0 and the words
    // may not appear at all. For the missing file it starts after the first line and rules out a
    // second one.
    for (const auto& [name, opening] : cases) {
        SCOPED_TRACE(name);
        const auto result = home.run({"--tag", (home.root() / name).string(), "--quit", "--sources=tmdb", "--no-ai"});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.starts_with(opening)) << result.out;
        EXPECT_EQ(result.out.find("can't read", opening.size()), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("queue waiting 0\n"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("RESULT"), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
    }
}

// The first two answers have list or object elements of the wrong kind, and the film is still
// queued and written. The last two are nested too deep, which makes the whole answer unreadable:
// the film stays in review, the notice says why and the status is 1.
TEST_F(ProgramTest, AFilmIsQueuedWithoutTheDetailsItCantReadOrSaysWhyNot) {
    useFakeTMDB();
    // Both texts are well-formed JSON, with as many closing brackets as opening ones, so nothing
    // but the depth can be the reason for turning them down.
    const std::string deep1000 = std::string(1'000, '[') + std::string(1'000, ']');
    const std::string deep = std::string(150'000, '[') + std::string(150'000, ']');
    struct Case {
        std::string what;
        std::string details;  // the film's answer after its id and title
        bool queued;
    };
    const Case cases[] = {
        {"a genre that is no object", R"("genres":["Comedy",{"name":"Drama"}])", true},
        {"a list among the cast, crew and pictures",
         R"("credits":{"cast":[["Ann"],{"name":"Bo"}],"crew":[[1]]},"images":{"posters":[[]]})", true},
        {"release dates nested 1,000 deep", R"("release_dates":)" + deep1000, false},
        {"release dates nested 150,000 deep", R"("release_dates":)" + deep, false},
    };
    int64_t id = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A film of its own each time: TMDB's saved answers are kept by address.
        ++id;
        server.on("/3/search/movie",
                  FakeReply::json(nlohmann::json{
                      {"page", 1},
                      {"results", {{{"id", id}, {"title", "Example Film"}, {"release_date", "2001-05-01"}}}},
                      {"total_results",
                       1}}.dump()));
        // The object is left open on purpose. The handler below closes it at once for a plain
        // request, or adds the case's details first when the request asks for more with
        // append_to_response.
        const std::string film = R"({"id":)" + std::to_string(id) + R"(,"title":"Example Film","runtime":1)";
        // The handler stays with the server after this round of the loop, so it keeps its own copy
        // of `film`. The case it refers to lives in `cases` until the test ends.
        server.on("/3/movie/" + std::to_string(id), [&c, film](const test::FakeRequest& request) {
            if (!request.param("append_to_response")) return FakeReply::json(film + "}");
            return FakeReply::json(film + "," + c.details + "}");
        });
        // A folder for each case lets the file have the same name every time, so the title and
        // year in it stay the same.
        const fs::path folder = home.root() / std::to_string(id);
        fs::create_directories(folder);
        const fs::path file = folder / "Example Film (2001).mp4";
        fs::copy_file(test::fixture("film.mp4"), file);

        const auto result = home.run({"--tag", file.string(), "--confirm-all", "--quit", "--sources=tmdb", "--no-ai"});
        EXPECT_EQ(result.status, c.queued ? 0 : 1) << result.out << result.err;
        if (c.queued) {
            EXPECT_NE(result.out.find("AFTER ADD: review 0 file(s), queue waiting 1\n"), std::string::npos)
                << result.out;
            EXPECT_NE(result.out.find("\nRESULT done: Example Film | "), std::string::npos) << result.out;
        } else {
            // The review count and the notice are compared as one piece of text, so the notice has
            // to follow directly on the line with the counts.
            EXPECT_NE(result.out.find("AFTER ADD: review 1 file(s), queue waiting 0\n"
                                      "NOTICE Not added: Example Film (2001).mp4: the database answered with something "
                                      "Corvel couldn't read, so its details couldn't be loaded.\n"),
                      std::string::npos)
                << result.out;
            EXPECT_EQ(result.out.find("RESULT"), std::string::npos) << result.out;
        }
    }
}

TEST_F(ProgramTest, AFilmWrittenWithoutSomeOfItsDetailsSaysSoInItsResultAndHistory) {
    useFakeTMDB();
    server.on("/3/search/movie", FakeReply::json(R"({"page":1,"results":[{"id":700,"title":"Example Film",)"
                                                 R"("release_date":"2001-05-01"}],"total_results":1})"));
    // The film's answer holds more values than an answer is read to before its credits: the film
    // is written without its cast.
    std::string lists;
    // Each list holds 9,999 zeros and a last one, 10,000 in all, so the 21 lists put 210,000
    // values before the credits.
    for (int i = 0; i < 21; ++i) {
        lists += "\"x" + std::to_string(i) + "\":[";
        for (int n = 0; n < 9'999; ++n) lists += "0,";
        lists += "0],";
    }
    const std::string film = R"({"id":700,"title":"Example Film","runtime":1)";
    server.on("/3/movie/700", [&](const test::FakeRequest& request) {
        if (!request.param("append_to_response")) return FakeReply::json(film + "}");
        // The place of the credits matters: they come after the lists, so reading has stopped
        // before it gets to the cast. In front of the lists they would be read.
        return FakeReply::json(film + "," + lists + R"("credits":{"cast":[{"name":"Ann Actor"}]}})");
    });
    const fs::path file = home.root() / "Example Film (2001).mp4";
    fs::copy_file(test::fixture("film.mp4"), file);

    const auto result = home.run({"--tag", file.string(), "--confirm-all", "--quit", "--sources=tmdb", "--no-ai"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const std::string note = "Some details may be missing: the database's answer held more than Corvel reads";
    const size_t line = result.out.find("\nRESULT done: Example Film | ");
    ASSERT_NE(line, std::string::npos) << result.out;
    // Searched from the RESULT line on, so that the note counts only when it stands there or later
    // and not when it was printed before.
    EXPECT_NE(result.out.find(note, line), std::string::npos) << result.out;
    // Reads the child's History in this process. The child has ended by now, so its entry is
    // expected in the file.
    const HistoryStore history(home.dataFolder() / "history.json");
    ASSERT_EQ(history.entries().size(), 1u);
    const auto& changes = history.entries().front().changes;
    EXPECT_NE(std::find(changes.begin(), changes.end(), note), changes.end());
}

// A path that was asked for and can't be read makes the status 1, for a scan and for a virtual run
// alike, while a folder that is merely empty is a scan done in full with status 0.
TEST_F(ProgramTest, AScanOfAMissingFolderOrAMissingMapFailsAndAnEmptyFolderDoesNot) {
    useFakeTMDB();
    const auto scan = home.run({"--scan", (home.root() / "missing").string(), "--report", "out.tsv", "--quit",
                                "--sources=tmdb", "--no-ai", "--trace"});
    EXPECT_EQ(scan.status, 1);
    EXPECT_EQ(scan.out, "can't read " + (home.root() / "missing").string() + ": No such file or directory\n");
    EXPECT_EQ(scan.err, "headless: entered\nheadless: adding 1 roots\nheadless: scan done, 0 items\n");
    // The header has no line end, so a report without items is exactly this text, and each item
    // would add a line break before its row.
    const std::string header =
        "verdict\tfile\tfile_guess\tdatabase_title\tS/E\tdb_episode_title\tfile_min\tdb_min\treasons";
    // The report's name is relative. The child runs in the home's root when no other folder is
    // given, so the file is looked for there.
    EXPECT_EQ(test::readFile(home.root() / "out.tsv"), header);

    fs::create_directories(home.root() / "empty");
    const auto empty = home.run(
        {"--scan", (home.root() / "empty").string(), "--report", "empty.tsv", "--quit", "--sources=tmdb", "--no-ai"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(test::readFile(home.root() / "empty.tsv"), header);

    const auto virtualRun = home.run({"--virtual", "missing.map", "--report", "s.txt", "--sources=tmdb"});
    EXPECT_EQ(virtualRun.status, 1);
    EXPECT_EQ(virtualRun.out, "can't read map\n");
    // Unlike the scan of a missing folder, which still writes its header, a virtual run without
    // its map leaves no report.
    EXPECT_FALSE(fs::exists(home.root() / "s.txt"));
    // Covers the three runs together: with nothing to look up, none of them asks the server.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ProgramTest, AScanSaysWhatItsStartFound) {
    useFakeTMDB();
    const fs::path history = home.dataFolder() / "history.json";
    fs::create_directories(home.dataFolder());
    test::writeFile(history, "[{broken");
    fs::create_directories(home.root() / "empty");
    const auto scan = home.run(
        {"--scan", (home.root() / "empty").string(), "--report", "out.tsv", "--quit", "--sources=tmdb", "--no-ai"});
    // A damaged History is something to report but no failure of the scan, so the status stays 0.
    EXPECT_EQ(scan.status, 0);
    EXPECT_EQ(scan.out.rfind("NOTICE Corvel couldn't read its History file, so the History starts empty. The old "
                             "file was kept as " +
                                 history.string() + ".unreadable-",
                             0),
              0u)
        << scan.out;
    // One line end in all, so the notice is the whole output and is not repeated.
    EXPECT_EQ(std::count(scan.out.begin(), scan.out.end(), '\n'), 1) << scan.out;
}

// The settings file is itself the damaged one here, so it can't name the fake server. The folder
// to scan is empty, which leaves the run nothing to look up.
TEST_F(ProgramTest, TwoNoticesOfTheStartAreTwoLines) {
    fs::create_directories(home.dataFolder());
    fs::create_directories(home.settingsFile().parent_path());
    test::writeFile(home.dataFolder() / "history.json", "[{broken");
    test::writeFile(home.settingsFile(), "{\"tmdbBaseURL\": ");
    fs::create_directories(home.root() / "empty");
    const auto scan = home.run({"--scan", (home.root() / "empty").string(), "--quit", "--sources=tmdb", "--no-ai"});
    EXPECT_EQ(scan.status, 0);
    std::vector<std::string> lines;
    std::istringstream out(scan.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    // Two notices joined into one line would give a size of 1. The assertion also protects the two
    // accesses below.
    ASSERT_EQ(lines.size(), 2u) << scan.out;
    EXPECT_TRUE(lines[0].starts_with("NOTICE Corvel couldn't read its History file, so the History starts empty."))
        << lines[0];
    EXPECT_EQ(lines[0].find("settings"), std::string::npos) << lines[0];
    EXPECT_TRUE(
        lines[1].starts_with("NOTICE Corvel couldn't read its settings file, so every setting is back to its "
                             "default."))
        << lines[1];
}

// Opening a named pipe to read it waits until someone opens it to write. A run that treated this
// one as a film would hang, so each run is made under a helper that tells whether it ended without
// that.
TEST_F(ProgramTest, APipeNamedLikeAFilmIsNamedAndTheRunGoesOn) {
    useFakeTMDB();
    server.on("/3/search/movie", FakeReply::json(R"({"page":1,"results":[],"total_results":0})"));
    const fs::path library = home.root() / "lib";
    fs::create_directories(library);
    const fs::path pipe = library / "Heat (1995).m4v";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A real film beside the pipe, to show that the scan goes on past it and still reports the
    // rest.
    test::scopedCopy("film.mp4", library);
    const std::string named = "NOTICE Heat (1995).m4v isn't a regular file, so Corvel left it out.\n";

    test::ProgramRun scan;
    EXPECT_TRUE(test::endsWithoutWaitingOn(
        pipe,
        [&] {
            scan = home.run({"--scan", library.string(), "--report", "out.tsv", "--quit", "--sources=tmdb", "--no-ai"});
        },
        std::chrono::minutes(3)))
        << "the scan waited for someone to write into the pipe";
    EXPECT_EQ(scan.status, 0);
    EXPECT_EQ(scan.out, named);
    // The other film was scanned and reported all the same.
    const std::string report = test::readFile(home.root() / "out.tsv");
    // The header carries no line end of its own, so one line break means one row: the film, and
    // nothing for the pipe.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
    EXPECT_NE(report.find("/lib/film.mp4\t"), std::string::npos) << report;

    // Named by itself, it is a file asked for and not done.
    test::ProgramRun tag;
    EXPECT_TRUE(test::endsWithoutWaitingOn(
        pipe,
        [&] {
            tag = home.run({"--tag", pipe.string(), "--quit", "--sources=tmdb", "--no-ai"});
        },
        std::chrono::minutes(3)))
        << "the tag run waited for someone to write into the pipe";
    EXPECT_EQ(tag.status, 1);
    EXPECT_TRUE(tag.out.ends_with("queue waiting 0\n" + named)) << tag.out;
    // The pipe is still there and still a pipe after both runs, neither replaced by a file nor
    // removed.
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(ProgramTest, APipeForTheHistoryOrTheSettingsHoldsNoStartUp) {
    struct Case {
        fs::path file;
        std::string notice;
    };
    const Case cases[] = {
        {home.dataFolder() / "history.json",
         "NOTICE Corvel couldn't read its History file, so the History starts empty. The old file was kept as "},
        {home.settingsFile(),
         "NOTICE Corvel couldn't read its settings file, so every setting is back to its default. The old file was "
         "kept as "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        fs::create_directories(c.file.parent_path());
        ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
        test::ProgramRun result;
        EXPECT_TRUE(test::endsWithoutWaitingOn(
            c.file, [&] { result = home.run({"--restore-last-batch"}); }, std::chrono::minutes(2)))
            << "the start waited for someone to write into the pipe";
        // The status comes from the History, which has no run to restore in either case, and not
        // from the pipe.
        EXPECT_EQ(result.status, 1);
        const std::string aside = c.file.string() + ".unreadable-";
        // The notice and the start of the kept file's name are compared together; the end of that
        // name is left open.
        EXPECT_EQ(result.out.rfind(c.notice + aside, 0), 0u) << result.out;
        EXPECT_TRUE(result.out.ends_with(".\nno run in History\n")) << result.out;
        const size_t named = c.notice.size();
        // The output is the notice, then the path, then a full stop and a line end. Cutting from
        // the length of the notice up to the first ".\n" leaves the path, and the check on it
        // shows that the pipe itself was moved aside.
        EXPECT_TRUE(fs::is_fifo(result.out.substr(named, result.out.find(".\n") - named))) << result.out;
    }
}

TEST_F(ProgramTest, SettingsThatCannotBeSavedAreSaidOnceAndTheRunGoesOn) {
    // A file where the settings folder should be.
    fs::create_directories(home.settingsFile().parent_path().parent_path());
    test::writeFile(home.settingsFile().parent_path(), "not a folder");
    const auto result = home.run({"--virtual", "missing.map", "--no-fix", "--output-dir", "out", "--sources=tmdb"});
    // The run reaches its own end: the missing map fails it, as it does with settings that save.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "can't read map\n");
    // "Not a directory" is the system's reason: a plain file stands where the path needs a folder.
    const std::string sentence = "Corvel couldn't save its settings (cannot write " + home.settingsFile().string() +
                                 ": Not a directory); they last until Corvel quits\n";
    // Compared with the whole of the standard error, so the sentence may not come a second time,
    // however often the run tries to save.
    EXPECT_EQ(result.err, sentence);
}

TEST_F(ProgramTest, WithoutADisplayOnlyAutomationRuns) {
    // Neither DISPLAY nor WAYLAND_DISPLAY reach the child; no platform is chosen for it either.
    home.without = {"QT_QPA_PLATFORM"};
    // With no arguments and with just a file the program is asked for its window, so both are
    // refused in the same words.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"film.mp4"}}) {
        const auto result = home.run(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(
            result.err,
            "corvel: no display to show the window on; set DISPLAY, or use an automation option (see README.md)\n");
    }
    // A display named that does not answer is said so, not left to Qt to end the process over.
    home.extra["DISPLAY"] = ":7093";
    const auto unusable = home.run({});
    EXPECT_EQ(unusable.status, 2);
    EXPECT_EQ(unusable.err,
              "corvel: cannot open the display :7093 to show the window on; set DISPLAY, or use an automation option "
              "(see README.md)\n");
    // The same when the caller chose the X platform itself.
    home.without.clear();
    // Set through `extra`, which replaces the offscreen default. `without` had to be emptied
    // first, because it is applied last and would have removed the name again.
    home.extra["QT_QPA_PLATFORM"] = "xcb";
    const auto chosen = home.run({});
    EXPECT_EQ(chosen.status, 2);
    EXPECT_EQ(chosen.err, unusable.err);
    // Takes the test back to no platform and no display, which is what the automated runs below
    // are about.
    home.extra.erase("QT_QPA_PLATFORM");
    home.without = {"QT_QPA_PLATFORM"};
    home.extra.erase("DISPLAY");
    // Automated, it draws its windows in memory and goes on.
    useFakeTMDB(false);
    const auto result = home.run({"--test-key"});
    // Status 1 with the mode's own answer shows that the key check ran to its end; a refusal for
    // want of a display would have been status 2.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "No key yet.\n");
    EXPECT_EQ(result.err, "");
    // Automated with no mode to run, it would only wait in memory for a person.
    const auto idle = home.run({"--trace"});
    EXPECT_EQ(idle.status, 2);
    EXPECT_EQ(idle.err,
              "corvel: no display to show the window on; set DISPLAY, or use an automation option (see README.md)\n");
    // So would a tag run or a scan that stays up after its work: it is refused before it starts.
    test::writeFile(home.root() / "empty.mp4", "");
    const std::string file = (home.root() / "empty.mp4").string();
    // Each pair holds a command line without --quit and the option that the refusal has to name.
    const std::pair<std::vector<std::string>, std::string> staying[] = {
        {{"--tag", file, "--confirm-all", "--sources=tmdb", "--no-ai"}, "--tag"},
        {{"--scan", home.root().string(), "--sources=tmdb", "--no-ai"}, "--scan"},
    };
    for (const auto& [arguments, option] : staying) {
        SCOPED_TRACE(option);
        // If one of these were not refused it would stay up and the test would wait forever. The
        // limit turns that into a kill, and so into status 137, which the next check reports.
        const auto run = home.finishWithin(home.start(arguments), std::chrono::minutes(2));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "corvel: " + option + " without --quit needs a display\n");
    }
    // A tag run that ends before its queue run needs no "--quit".
    const auto matchOnly = home.run({"--tag", file, "--match-only", "--sources=tmdb", "--no-ai"});
    EXPECT_EQ(matchOnly.status, 0);
    EXPECT_EQ(matchOnly.err, "");
}

TEST_F(ProgramTest, ACommandLineThatCantRunIsRefusedAtOnce) {
    const std::string hint = "usage: corvel [FILE...] or corvel MODE [OPTION...]; corvel --help lists them\n";
    // A sample of the problems that Options::problem finds, taken through the whole program here:
    // the sentence gets the program's name in front and the usage line after it.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--mkv-info"}, "--mkv-info needs a value"},
        {{"--playable"}, "--playable needs a value"},
        {{"--audio-test"}, "--audio-test needs a value"},
        {{"--tag"}, "--tag needs a value"},
        {{"--restore-lastbatch"}, "unknown option --restore-lastbatch"},
    };
    for (const auto& [arguments, problem] : cases) {
        SCOPED_TRACE(arguments[0]);
        const auto result = home.run(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "corvel: " + problem + "\n" + hint);
    }
    const auto help = home.run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* part : {"--restore-last-batch", "--tag FILE", "--scan FOLDER", "--mkv-info FILE", "Exit status"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    // Alone, the short form is the same question, not a file to open.
    home.without = {"QT_QPA_PLATFORM"};
    const auto shortHelp = home.run({"-h"});
    EXPECT_EQ(shortHelp.status, 0);
    EXPECT_EQ(shortHelp.err, "");
    // The two forms have to print the same text to the last byte.
    EXPECT_EQ(shortHelp.out, help.out);
    // Checked after the last run, so it speaks for the refused command lines and both forms of the
    // help together: none of them got as far as making the data folder.
    EXPECT_FALSE(fs::exists(home.dataFolder())) << "nothing started";
}

// History entries and restore points are made in this process, in the child's home.
class RestoreProgramTest : public ProgramTest {
protected:
    // Points this process at the child's folders, so that the entries and restore points made here
    // are the ones the child finds. The settings are read again afterwards because they may have
    // been loaded from other folders before.
    void SetUp() override {
        ProcessEnv::setForTests(ProcessEnv::arguments(), home.environment());
        Settings::reloadForTests();
    }
    // The environment goes back first, so that the reload reads the settings of the folders in use
    // outside this test.
    void TearDown() override {
        ProcessEnv::reset();
        Settings::reloadForTests();
    }
    fs::path historyFile() const { return home.dataFolder() / "history.json"; }

    // Gives each file a new title in one run of the queue, as the user's last batch.
    static void retitle(const std::vector<fs::path>& files, const fs::path& history) {
        // The queue reports through Qt's event loop, so a test has to call test::qtApplication()
        // before it comes here. The executor, workers, store and queue all live in this function
        // only and are gone before the child is started.
        QtExecutor main;
        ThreadWorkers workers(main);
        HistoryStore store(history);
        WriteQueue queue(Runtime{main, workers, Clock::system()}, store);
        std::vector<WriteQueue::Job> jobs;
        for (const fs::path& file : files) {
            WriteQueue::Job job;
            job.id = Uuid::make();
            job.request = test::details(file, "A Different Title");
            job.label = "Fixture Film";
            job.title = "Fixture Film";
            job.isMovie = true;
            job.size = 1000;
            jobs.push_back(job);
        }
        // A failed ASSERT leaves only this function, not the test. The callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE so that they stop too.
        ASSERT_EQ(queue.add(jobs).size(), files.size());
        queue.start();
        ASSERT_TRUE(test::spinUntil([&] { return queue.finished(); }, 60'000));
        for (const auto& job : queue.jobs()) ASSERT_EQ(job.state, WriteQueue::Job::State::done) << job.outcome->message;
        // Makes sure the files really were changed; otherwise a restore that did nothing could
        // pass for a good one.
        for (const fs::path& file : files) ASSERT_EQ(test::titleOf(file), "A Different Title");
    }
};

TEST_F(RestoreProgramTest, WithoutARunThereIsNothingToRestore) {
    auto result = home.run({"--restore-last-batch"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "no run in History\n");

    // An unreadable History is an empty one, and the run says where it was kept.
    fs::create_directories(historyFile().parent_path());
    test::writeFile(historyFile(), "[{broken");
    result = home.run({"--restore-last-batch"});
    EXPECT_EQ(result.out.rfind("NOTICE Corvel couldn't read its History file, so the History starts empty. The old "
                               "file was kept as " +
                                   historyFile().string() + ".unreadable-",
                               0),
              0u)
        << result.out;
    EXPECT_TRUE(result.out.ends_with(".\nno run in History\n")) << result.out;
    EXPECT_EQ(result.status, 1);
}

// The entry is that of a finished run, but no restore point was ever made for its file. The
// program must tell this apart from a History without a run, which has a different answer.
TEST_F(RestoreProgramTest, ARunWithNothingRestorableSaysSo) {
    HistoryStore history(historyFile());
    HistoryEntry entry;
    entry.id = Uuid::make();
    entry.path = (home.root() / "gone.mp4").string();
    entry.title = "Gone";
    entry.isMovie = true;
    entry.result = "done";
    entry.batchID = Uuid::make();
    history.append(entry);
    // Waits until the entry is saved, because the child reads the History from its file and can't
    // see what is still in this process's memory.
    history.finishSaves();
    const auto result = home.run({"--restore-last-batch"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "NOTICE Nothing to restore: no saved originals for those files.\n");
}

TEST_F(RestoreProgramTest, TheLastRunIsPutBack) {
    test::qtApplication();
    const fs::path file = test::scopedCopy("film.mp4", home.root());
    // Taken before the file is retitled. The restore is measured against this whole list of tags,
    // not just against the title.
    const auto original = IlstEditor::currentIlst(file);
    ASSERT_NO_FATAL_FAILURE(retitle({file}, historyFile()));
    const auto result = home.run({"--restore-last-batch"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("RESTORE done: Restore original details \xC2\xB7 film.mp4 | ", 0), 0u) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    EXPECT_EQ(IlstEditor::currentIlst(file), original);
    // The restore job recorded itself in the History like any job.
    HistoryStore after(historyFile());
    // One entry is the retitling and the other the restore. The newer one comes first, so index 0
    // is the restore.
    ASSERT_EQ(after.entries().size(), 2u);
    EXPECT_EQ(after.entries()[0].isRestore, true);
}

TEST_F(RestoreProgramTest, AHistoryThatCannotBeSavedIsSaidOnceAndTheRunGoesOn) {
    test::SmallVolume volume;
    if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs was refused";
    fs::create_directories(home.dataFolder().parent_path());
    // Links the data folder to the small volume, so the volume can be made read-only later while
    // the films in the home's root stay writable. The line before makes only the parent, since the
    // link itself has to take the folder's name.
    fs::create_directory_symlink(volume.path(), home.dataFolder());
    test::qtApplication();
    // Two films mean two restore jobs and so two entries that can't be saved, which gives the
    // program the chance to say the sentence twice. They are copies of one fixture with the same
    // name, hence the two folders.
    std::vector<fs::path> files;
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(home.root() / folder);
        files.push_back(test::scopedCopy("film.mp4", home.root() / folder));
    }
    ASSERT_NO_FATAL_FAILURE(retitle(files, historyFile()));
    const std::string saved = test::readFile(historyFile());
    // The data folder turns read-only, even for root: each restore job's entry fails to be saved.
    ASSERT_TRUE(volume.makeReadOnly());
    const auto result = home.run({"--restore-last-batch"});
    // Counts how often a text appears in the output, moving on by one character after each find.
    const auto count = [&result](const std::string& text) {
        size_t found = 0;
        for (size_t at = result.out.find(text); at != std::string::npos; at = result.out.find(text, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count("RESTORE failed: "), 2u) << result.out;
    const std::string sentence = "Corvel couldn't save its History (cannot write " + historyFile().string() +
                                 ": Read-only file system); its newest entries last until Corvel quits";
    // The sentence and one line end are the whole standard error, although both jobs failed to
    // save their entry.
    EXPECT_EQ(result.err, sentence + "\n");
    // The notice line, when the run printed it before its end, says it once too.
    EXPECT_LE(count("NOTICE " + sentence), 1u) << result.out;
    // The History from before the run is still complete: no failed save has cut it short.
    EXPECT_EQ(test::readFile(historyFile()), saved);
}

TEST_F(RestoreProgramTest, AHistoryLockHeldByAnotherProgramHoldsUpNeitherTheRunNorItsEnd) {
    test::qtApplication();
    const fs::path file = test::scopedCopy("film.mp4", home.root());
    ASSERT_NO_FATAL_FAILURE(retitle({file}, historyFile()));
    // Kept for two uses below: to show that the file is unchanged while the lock is held, and to
    // tell which entry came later.
    const std::string saved = test::readFile(historyFile());
    // Takes the lock before the child starts and keeps it until letGo(), so the child meets it at
    // its start and at its end.
    test::HeldLock holder(historyFile().string() + ".lock");
    ASSERT_TRUE(holder.held());
    // The limit only bounds a run that waits for the lock.
    const auto result = home.finishWithin(home.start({"--restore-last-batch"}), std::chrono::seconds(90));
    // The restore itself succeeded, so a History entry that has to wait does not turn into a
    // failure.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("RESTORE done: Restore original details \xC2\xB7 film.mp4 | ", 0), 0u) << result.out;
    const std::string kept = "Corvel couldn't save its History (another program holds its lock file " +
                             historyFile().string() + ".lock); its newest entries are kept in " +
                             historyFile().string() + ".pending-";
    // The name of the pending file has an ending that the test can't know, so the text before it
    // and the text after it are compared separately.
    EXPECT_EQ(result.err.rfind(kept, 0), 0u) << result.err;
    EXPECT_TRUE(result.err.ends_with(" and go into the History once the lock is free\n")) << result.err;
    EXPECT_EQ(test::readFile(historyFile()), saved);

    // The next start takes the restore's entry into the History.
    holder.letGo();
    // Opening the store with the lock free is enough to take the waiting entry in; the test does
    // nothing else for it.
    HistoryStore after(historyFile());
    ASSERT_EQ(after.entries().size(), 2u);
    // The entry the History lacked is the restore's; it may bear the same second as the one before
    // it, which leaves their order open.
    const auto fresh = std::find_if(after.entries().begin(), after.entries().end(), [&](const HistoryEntry& entry) {
        // An id that does not occur in the text of the History from before the restore belongs to
        // the entry that was waiting.
        return saved.find(entry.id) == std::string::npos;
    });
    ASSERT_NE(fresh, after.entries().end());
    EXPECT_EQ(fresh->isRestore, true);
    // The second store below reads the file, so the saves of the first must be done by then. Equal
    // entries show that the restore's entry is on disk and not only in memory.
    after.finishSaves();
    EXPECT_EQ(HistoryStore(historyFile()).entries(), after.entries());
    // Once its entry is in the History, no pending file may stay behind in the data folder.
    for (const auto& item : fs::directory_iterator(home.dataFolder()))
        EXPECT_FALSE(item.path().filename().string().starts_with("history.json.pending-")) << item.path();
}

// With the lock free a damaged History is moved aside under a new name. While another program
// holds the lock the file has to stay, so the notice gives that reason and the run goes on with an
// empty History.
TEST_F(RestoreProgramTest, AnUnreadableHistoryWhoseLockIsHeldIsSaidAtOnce) {
    fs::create_directories(historyFile().parent_path());
    test::writeFile(historyFile(), "[{broken");
    test::HeldLock holder(historyFile().string() + ".lock");
    ASSERT_TRUE(holder.held());
    // The limit is there for a run that would wait for the lock: it would be killed and show
    // status 137 in place of 1.
    const auto result = home.finishWithin(home.start({"--restore-last-batch"}), std::chrono::seconds(90));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "NOTICE Corvel couldn't read its History file, so the History starts empty. Another program holds its "
              "lock file " +
                  historyFile().string() + ".lock, so the old file stays where it is for now.\nno run in History\n");
    // The damaged text is still in its old place, neither moved aside nor overwritten by an empty
    // History.
    EXPECT_EQ(test::readFile(historyFile()), "[{broken");
}

}  // namespace
}  // namespace corvel
