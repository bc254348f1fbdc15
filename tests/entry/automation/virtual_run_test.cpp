// The virtual run: reading the map file, scoring each entry's result into reading and verdict
// categories and the model's counts, and whole runs of the matcher over made-up names (names the
// results do not give back, repeated names, an unreadable map, the local model's guarded reading).
#include "entry/automation/virtual_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "identify/ai_guesser.h"
#include "matching/matcher.h"
#include "sources/service_address.h"
#include "sources/source_settings.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Headless::MapEntry;
using test::FakeReply;

// A file with its folders.
void put(const fs::path& file, const std::string& bytes) {
    // The library files lie several folders deep, so the folders are made first. Folders that
    // exist already are no error.
    fs::create_directories(file.parent_path());
    test::writeFile(file, bytes);
}

TEST(VirtualMap, UsesLinesOfTwoFieldsOrMoreThatAreNoComments) {
    const std::string text =
        "no tab here\n"
        "\n"
        "#/a.mkv\tMovies/a.mkv\t1\n"
        "/b.mkv\tMovies/b.mkv\n"
        "/c.mkv\tMovies/c.mkv\t1\textra\n"
        "/d.mkv\tMovies/d.mkv\tyes\n"
        "/e.mkv\tMovies/e.mkv\t01\n"
        "\t\t1\n"
        " #/f.mkv\tMovies/f.mkv\t\n"
        "/g.mkv\tMovies/g.mkv\r\n"
        "/h.mkv\tMovies/h.mkv\t1 ";
    // A comment has its # as the very first character, so the line with a space before it is an
    // entry. The third field counts only as exactly "1": "yes", "01" and "1 " all give false.
    // Empty fields are kept, which makes "\t\t1" an entry with two empty paths, and a carriage
    // return stays in the last field. The last line needs no line break.
    EXPECT_EQ(Headless::readMap(text), (std::vector<MapEntry>{
                                           {"/b.mkv", "Movies/b.mkv", false},
                                           {"/c.mkv", "Movies/c.mkv", true},
                                           {"/d.mkv", "Movies/d.mkv", false},
                                           {"/e.mkv", "Movies/e.mkv", false},
                                           {"", "", true},
                                           {" #/f.mkv", "Movies/f.mkv", false},
                                           {"/g.mkv", "Movies/g.mkv\r", false},
                                           {"/h.mkv", "Movies/h.mkv", false},
                                       }));
    EXPECT_TRUE(Headless::readMap("").empty());
    EXPECT_TRUE(Headless::readMap("\n\n# only\ta comment\n").empty());
}

// A result with nothing but its path, the value that ties it to a map entry. Guess, match and
// verdict are filled in by each test as needed.
ResolvedFile resultAt(const std::string& path) {
    ResolvedFile file;
    file.file.url = path;
    return file;
}

// The ID is the same for each film made here and comes back as "id5" in the expected lines.
Match film(std::string title, int64_t year) {
    Match match;
    match.tmdbID = 5;
    match.title = std::move(title);
    match.year = year;
    return match;
}

Guess reading(std::string title, Guess::Source source = Guess::Source::rules) {
    Guess guess;
    guess.title = std::move(title);
    guess.source = source;
    return guess;
}

TEST(VirtualSummary, ScoresEachFoundEntryInMapOrder) {
    // The made-up environment holds for the whole process, so the test has to give it back at its
    // end.
    ProcessEnv::setForTests({"corvel"}, {{"CORVEL_TEST_LIBRARY", "/lib/"}});
    // The real files' tags: every film below is Heat of 1995.
    const auto tags = [](const fs::path&) { return ExistingTags{.title = "Heat", .year = 1995}; };

    // Reading, match and verdict all agree with the tags: READ_OK and RIGHT_NO_ASK.
    ResolvedFile rightCertain = resultAt("/v/Heat.1995.mkv");
    rightCertain.guess = reading("Heat");
    rightCertain.match = film("Heat", 1995);
    rightCertain.verdict = Verdict::certain();

    // Its map entry says that the run should ask, yet the verdict is certain. That alone puts it
    // under "should ask", and its wrong reading isn't scored.
    ResolvedFile askedButCertain = resultAt("/v/ask-me.mkv");
    askedButCertain.guess = reading("Wrong");
    askedButCertain.match = film("Wrong", 1995);
    askedButCertain.verdict = Verdict::certain();

    // Has neither guess nor match, which is fine for an entry that should be asked about: it
    // counts as ASKED_CORRECTLY and its reading as n/a.
    ResolvedFile askedRightly = resultAt("/v/ask-me-too.mkv");
    askedRightly.verdict = Verdict::needsLook({"Which one?"});

    // Counts in four categories at once. The source gives AI_READING_USED, the conflict
    // AI_GUARD_FLAGGED, the title READ_OK, and the match with another film under an asking verdict
    // ASKED_WRONG_GUESS.
    ResolvedFile guardedModel = resultAt("/v/x.mkv");
    guardedModel.guess = reading("Heat", Guess::Source::ai);
    guardedModel.guess->conflict = "The model added “Heat”";
    guardedModel.match = film("Other", 1995);
    guardedModel.verdict = Verdict::needsLook({"The model added “Heat”"});

    // An asking verdict without a guess or a match on an entry that should have been solved:
    // READ_NONE and ASKED_NO_MATCH.
    ResolvedFile unread = resultAt("/v/junk.mkv");
    unread.verdict = Verdict::needsLook({"Couldn't tell what this file is"});

    // not-found.mkv has no result below. It still counts in the total of 6, but gets no category
    // and no line of its own, so five lines follow the counts.
    const std::vector<MapEntry> entries = {
        {"/v/Heat.1995.mkv", "Movies/Heat (1995)/Heat.mkv", false},
        {"/v/ask-me.mkv", "Movies/Heat (1995)/Heat.mkv", true},
        {"/v/ask-me-too.mkv", "Movies/Heat (1995)/Heat.mkv", true},
        {"/v/not-found.mkv", "Movies/Heat (1995)/Heat.mkv", false},
        {"/v/x.mkv", "Movies/Heat (1995)/Heat.mkv", false},
        {"/v/junk.mkv", "Movies/Heat (1995)/Heat.mkv", false},
    };
    // In the reverse of the map's order, so that lines printed in the order of the results would
    // fail.
    const std::vector<ResolvedFile> results = {unread, guardedModel, askedRightly, askedButCertain, rightCertain};
    // The counts come sorted by name. READ_OK and READ_NONE add up to 3, not 5, because the two
    // entries that should be asked about have no reading score.
    EXPECT_EQ(Headless::virtualSummary(entries, results, tags),
              "TOTAL 6\n"
              "AI_GUARD_FLAGGED: 1\n"
              "AI_READING_USED: 1\n"
              "ASKED_CORRECTLY: 1\n"
              "ASKED_NO_MATCH: 1\n"
              "ASKED_WRONG_GUESS: 1\n"
              "READ_NONE: 1\n"
              "READ_OK: 2\n"
              "RIGHT_NO_ASK: 1\n"
              "WRONG_CERTAIN(should ask): 1\n"
              "\n"
              "RIGHT_NO_ASK\tREAD_OK\tHeat.1995.mkv\t[rules] Heat\ttruth: Heat (1995)\tgot: Heat (1995) id5\t\n"
              "WRONG_CERTAIN(should ask)\tn/a\task-me.mkv\t[rules] Wrong\ttruth: Heat (1995)\tgot: Wrong (1995) id5\t\n"
              "ASKED_CORRECTLY\tn/a\task-me-too.mkv\t[-] \ttruth: Heat (1995)\tgot: -\tWhich one?\n"
              "ASKED_WRONG_GUESS\tREAD_OK\tx.mkv\t[ai] Heat\ttruth: Heat (1995)\tgot: Other (1995) id5\t"
              "The model added “Heat”\n"
              "ASKED_NO_MATCH\tREAD_NONE\tjunk.mkv\t[-] \ttruth: Heat (1995)\tgot: -\tCouldn't tell what this file is");
    // An empty map still gives the total and the line breaks around the empty counts and lines.
    EXPECT_EQ(Headless::virtualSummary({}, {}, tags), "TOTAL 0\n\n\n");
    ProcessEnv::reset();
}

TEST(VirtualSummary, ARepeatedNameIsScoredAgainstTheFirstResultEachTime) {
    ProcessEnv::setForTests({"corvel"}, {});
    const auto noTags = [](const fs::path&) { return ExistingTags{}; };
    // The tab in the name would split a column of the summary, so the expected lines show a space
    // in its place. The entry is still found by the name with the tab.
    ResolvedFile first = resultAt("/v/a\tb.mkv");
    first.verdict = Verdict::certain();
    const ResolvedFile second = resultAt("/v/a\tb.mkv");
    // Both entries get the certain verdict of the first result, but each keeps its own truth and
    // flag: A without the flag, B with it. Without tags the title is the folder's name and the
    // year a question mark.
    const std::vector<MapEntry> entries = {{"/v/a\tb.mkv", "Movies/A/a.mkv"}, {"/v/a\tb.mkv", "Movies/B/b.mkv", true}};
    EXPECT_EQ(Headless::virtualSummary(entries, {first, second}, noTags),
              "TOTAL 2\nREAD_NONE: 1\nWRONG_CERTAIN: 1\nWRONG_CERTAIN(should ask): 1\n\n"
              "WRONG_CERTAIN\tREAD_NONE\ta b.mkv\t[-] \ttruth: A (?)\tgot: -\t\n"
              "WRONG_CERTAIN(should ask)\tn/a\ta b.mkv\t[-] \ttruth: B (?)\tgot: -\t");
    ProcessEnv::reset();
}

// The model's answer is JSON inside JSON: content is turned into text first and then placed as a
// string in the message of a chat completion reply.
std::string chatAnswer(const nlohmann::json& content) {
    using nlohmann::json;
    return json{{"choices", json::array({json{{"message", {{"role", "assistant"}, {"content", content.dump()}}}}})}}
        .dump();
}

// Whole runs with the real matcher: TMDB and the local model on a fake server, the library in a
// temporary folder.
class VirtualRunTest : public testing::Test {
protected:
    void SetUp() override {
        std::map<std::string, std::string> environment = {{"CORVEL_TMDB_TOKEN", "made-up-token"},
                                                          {"CORVEL_TEST_LIBRARY", (dir / "lib").string() + "/"}};
        // The made-up environment holds only what is listed here, so the variables for the user's
        // folders are carried over when they are set.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            if (auto value = ProcessEnv::get(name)) environment[name] = *value;
        // The cache lies in the test's own folder, so answers stored by one test can't stand in
        // for requests that another one counts.
        environment["XDG_CACHE_HOME"] = (dir / "cache").string();
        ProcessEnv::setForTests({"corvel", "--virtual", "map", "--sources=tmdb"}, environment);
        // Keys and source choices are kept for the whole process, so they are reset once the token
        // and the arguments of this test are in place, and again in TearDown.
        KeyStore::resetForTests();
        SourceSettings::resetForTests();
        // Both TMDB addresses lead to the fake server, so a run needs no network and its requests
        // can be counted.
        Settings::set(ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
        Settings::set(ServiceAddress::tmdbImagesKey, server.baseUrl() + "/t/p/");
        // Each film search finds nothing unless a test says otherwise, which is why a correctly
        // read name still ends as ASKED_NO_MATCH.
        server.on("/3/search/movie", FakeReply::json(R"({"results":[]})"));
        AIGuesser::forceUnavailable = false;
    }
    void TearDown() override {
        Settings::remove(ServiceAddress::tmdbAPIKey);
        Settings::remove(ServiceAddress::tmdbImagesKey);
        // Only one test sets this address, but it is removed after each. Left behind, it would
        // send later tests to a fake server that is gone.
        Settings::remove("modelEndpoint");
        ProcessEnv::reset();
        KeyStore::resetForTests();
        SourceSettings::resetForTests();
    }

    // The map goes through a real file because the run takes a path and does the reading itself.
    // Without a report path the summary is only returned.
    std::string run(const std::string& map, const std::optional<std::string>& report = {}) {
        test::writeFile(dir / "map", map);
        return Headless::virtualRun((dir / "map").string(), report, Headless::virtualMatcher);
    }

    test::TempDir dir;
    test::FakeServer server;
};

TEST_F(VirtualRunTest, NamesTheFileKeyWouldChangeAreNotFoundButCount) {
    put(dir / "lib" / "Movies" / "Heat (1995)" / "Heat.mp4", "not a film");
    // Starts with the tab and ends with the line break, so that each name put before it makes a
    // full map line.
    const std::string real = "\tMovies/Heat (1995)/Heat.mp4\n";
    const fs::path report = dir / "summary.txt";
    const std::string summary =
        run("/v/Heat 1995.mkv" + real + "relative/Heat 1995.mkv" + real + "/v/trailing/" + real + "/v/./Heat 1995.mkv" +
                real + "/v//Heat 1995.mkv" + real + "/v/Heat 1995.mkv" + real,
            report.string());
    // The real file holds no readable tags, so the truth has the title but no year, although the
    // folder's name carries 1995.
    const std::string line = "ASKED_NO_MATCH\tREAD_OK\tHeat 1995.mkv\t[rules] Heat\ttruth: Heat (?)\tgot: -\t";
    // Of the six names only the first and the last, which are the same, come back unchanged. The
    // relative one, the one ending in a slash and those with "/./" and "//" get another form as a
    // file key, so no result carries the map's spelling.
    EXPECT_TRUE(summary.starts_with("TOTAL 6\nASKED_NO_MATCH: 2\nREAD_OK: 2\n\n" + line)) << summary;
    // Four line breaks up to the blank line and one between the two entry lines, with none at the
    // end: exactly two entries were printed.
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 5) << summary;
    EXPECT_EQ(test::readFile(report), summary);
    // Shows that the matcher really searched, so the missing match comes from the empty answer and
    // not from a run that never asked.
    EXPECT_FALSE(server.requestsTo("/3/search/movie").empty());
}

TEST_F(VirtualRunTest, AMapThatCannotBeReadStopsTheRun) {
    const fs::path report = dir / "summary.txt";
    EXPECT_EQ(Headless::virtualRun((dir / "missing").string(), report.string(), Headless::virtualMatcher),
              "can't read map");
    // The bytes ff and fe can't occur in UTF-8. The good line before them doesn't save the map: it
    // is refused as a whole.
    EXPECT_EQ(run("/v/a.mkv\tMovies/a.mkv\n\xff\xfe", report.string()), "can't read map");
    fs::create_directory(dir / "folder");
    EXPECT_EQ(Headless::virtualRun((dir / "folder").string(), report.string(), Headless::virtualMatcher),
              "can't read map");
    // None of the three failures may leave a report or reach the server: the map is read before
    // anything else is done.
    EXPECT_FALSE(fs::exists(report));
    EXPECT_EQ(server.requestCount(), 0u);
    // A map without entries is not an unreadable one, so this run succeeds and writes its report.
    EXPECT_EQ(run("# nothing used\n", report.string()), "TOTAL 0\n\n\n");
    EXPECT_EQ(test::readFile(report), "TOTAL 0\n\n\n");
}

TEST_F(VirtualRunTest, TheLocalModelsReadingThatTheGuardObjectsToCountsTwice) {
    // The local model lives on the same fake server and reads a title that the name does not hold.
    Settings::set("modelEndpoint", server.baseUrl());
    server.on("/v1/models", FakeReply::json(R"({"data":[{"id":"tiny"}]})"));
    server.on("/v1/chat/completions",
              FakeReply::json(chatAnswer(
                  {{"isTVEpisode", false}, {"title", "Heat"}, {"year", 1995}, {"season", 0}, {"episode", 0}})));
    put(dir / "lib" / "Movies" / "Heat (1995)" / "Heat.mp4", "not a film");
    // Neither the folder nor the file name holds a title, only technical terms, so the title can
    // come from nowhere but the model.
    const std::string summary = run("/1080p/x264.mkv\tMovies/Heat (1995)/Heat.mp4\n");
    // One file means one question to the model; a second request would mean that the reading was
    // asked for again.
    EXPECT_EQ(server.requestsTo("/v1/chat/completions").size(), 1u);
    // The one entry adds to both counts: the model's reading was used, and the guard objected
    // because "Heat" is not in the name.
    EXPECT_TRUE(summary.starts_with("TOTAL 1\nAI_GUARD_FLAGGED: 1\nAI_READING_USED: 1\n")) << summary;
    EXPECT_NE(summary.find("\tx264.mkv\t[ai] Heat\ttruth: Heat (?)\t"), std::string::npos) << summary;
}

}  // namespace
}  // namespace corvel
