// Measuring matching on a test library: the library root and relative paths, the description of a
// match, the answer key's film and episode rules with their thresholds, and the categories.
#include "entry/automation/answer_key.h"

#include <gtest/gtest.h>

#include "foundation/process_env.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using Headless::AnswerKey;

// The default id shows up as "id100" in the expected descriptions. The kind is left at Match's own
// default, and the tests rely on that being a film.
Match film(std::string title, std::optional<int64_t> year, int64_t id = 100) {
    Match match;
    match.tmdbID = id;
    match.title = std::move(title);
    match.year = year;
    return match;
}

// No year is set, which is why the descriptions of these matches show "(0)" unless a test fills
// one in.
Match episode(std::string show, int64_t season, int64_t number, std::optional<std::string> title) {
    Match match;
    match.tmdbID = 7;
    match.kind = MediaKind::tv;
    match.title = std::move(show);
    match.season = season;
    match.episode = number;
    match.episodeTitle = std::move(title);
    return match;
}

// The order of the defaults lets a film guess stop after the year; an episode guess passes {} for
// it to reach season and number.
Guess guessed(MediaKind kind, std::string title, std::optional<int64_t> year = {}, std::optional<int64_t> season = {},
              std::optional<int64_t> number = {}) {
    Guess guess;
    guess.kind = kind;
    guess.title = std::move(title);
    guess.year = year;
    guess.season = season;
    guess.episode = number;
    return guess;
}

// The verdict keeps its default, which the category test counts as asked. A test that needs a
// certain file must set the verdict itself.
ResolvedFile resolved(std::optional<Match> match, std::optional<Guess> guess = {}) {
    ResolvedFile file;
    file.match = std::move(match);
    file.guess = std::move(guess);
    return file;
}

class AnswerKeyTest : public testing::Test {
protected:
    // The root is set through ProcessEnv, so the tests don't depend on the machine's real
    // environment and no such library has to exist.
    void SetUp() override { ProcessEnv::setForTests({"corvel"}, {{"CORVEL_TEST_LIBRARY", "/lib/"}}); }
    // Without the reset, the made-up environment would leak into later tests in the same process.
    void TearDown() override { ProcessEnv::reset(); }

    // The answer key with these tags in the real file, which must be the one below the root.
    static AnswerKey keyOf(const std::string& relative, const ResolvedFile& file, ExistingTags tags = {}) {
        // The lambda takes the place of the probe that reads a file's tags, so a table row can
        // state its tags directly.
        return Headless::answerKey(relative, file, [&](const std::filesystem::path& real) {
            // The root already ends in a slash, so joining is plain concatenation: "Movies/a.mkv"
            // has to arrive as "/lib/Movies/a.mkv".
            EXPECT_EQ(real, "/lib/" + relative);
            return tags;
        });
    }
};

TEST_F(AnswerKeyTest, TheLibraryRootComesFromTheEnvironmentUnchanged) {
    EXPECT_EQ(Headless::libraryRoot(), "/lib/");
    // A root without a final slash comes back as it is; none is added.
    ProcessEnv::setForTests({"corvel"}, {{"CORVEL_TEST_LIBRARY", "/no/slash"}});
    EXPECT_EQ(Headless::libraryRoot(), "/no/slash");
    // With the variable unset the root is a fixed path that names no real library, and not an
    // empty text.
    ProcessEnv::setForTests({"corvel"}, {});
    EXPECT_EQ(Headless::libraryRoot(), "/nonexistent-test-library/");
}

TEST_F(AnswerKeyTest, EveryOccurrenceOfTheRootIsRemovedAndAnEmptyRootRemovesNothing) {
    struct Case {
        std::string path;
        std::string root;
        std::string expected;
    };
    // The root is cut out as plain text wherever it stands, not just at the front.
    // "/lib/x/lib/y.mkv" loses both "/lib/" and its parts close up to "xy.mkv", while the root
    // "lib" leaves the slashes behind. In "/lib//lib//a" two neighbouring occurrences go and "/a"
    // remains. The empty root has a row of its own because a search for empty text matches
    // everywhere.
    const Case cases[] = {
        {"/lib/Movies/a.mkv", "/lib/", "Movies/a.mkv"},
        {"/lib/x/lib/y.mkv", "/lib/", "xy.mkv"},
        {"/lib/x/lib/y.mkv", "lib", "//x//y.mkv"},
        {"/other/a.mkv", "/lib/", "/other/a.mkv"},
        {"/lib/a.mkv", "", "/lib/a.mkv"},
        {"", "", ""},
        {"/lib//lib//a", "/lib/", "/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " without " + c.root);
        EXPECT_EQ(Headless::withoutRoot(c.path, c.root), c.expected);
    }
}

TEST_F(AnswerKeyTest, DescribesAMatchOnOneLine) {
    Match withTitle = episode("Example Show", 1, 5, "Pilot");
    withTitle.year = 2010;
    // The helper always sets an episode number, so the reset on the next line is what makes a
    // match with a season alone.
    Match onlySeason = episode("Example Show", 2, 0, std::nullopt);
    onlySeason.episode.reset();
    struct Case {
        Match match;
        std::string expected;
    };
    // An unknown year prints as 0 and a negative id keeps its sign. The "S3E12" part needs both
    // season and episode, so the match with a season alone ends after its id. A missing episode
    // title still leaves the space before it, and the expected text has to keep that space.
    const Case cases[] = {
        {film("Example Film", 2001), "Example Film (2001) id100"},
        {film("Example Film", std::nullopt), "Example Film (0) id100"},
        {film("Elsewhere", 1999, -4242), "Elsewhere (1999) id-4242"},
        {withTitle, "Example Show (2010) id7 S1E5 Pilot"},
        {episode("Example Show", 3, 12, std::nullopt), "Example Show (0) id7 S3E12 "},
        {onlySeason, "Example Show (0) id7"},
    };
    for (const Case& c : cases) EXPECT_EQ(Headless::describe(c.match), c.expected);
}

// Years may differ by one from the tagged year: against 2001, both 2000 and 2002 are right and
// 2003 is wrong.
TEST_F(AnswerKeyTest, TheFilmRuleComparesTitlesAndYearsWithTheTags) {
    // The folder supplies a title but no year: without tags the truth reads "(?)" despite the 2001
    // in the folder's name, and even a match of 1990 counts as right.
    const std::string path = "Movies/Example Film (2001)/film.mkv";
    const ExistingTags tagged{.title = "Example Film", .year = 2001};
    struct Case {
        std::string what;
        ResolvedFile file;
        ExistingTags tags;
        AnswerKey expected;
    };
    // Match and guess follow different rules. A match's title may be a word-prefix of the expected
    // one or the other way round, and if the tags have a year it must have one too. A guess may be
    // shorter than the expected title but not longer, may lack a year, and must be of the film
    // kind. Expected keys with two values leave guessRight at its default, as those rows have no
    // guess.
    const Case cases[] = {
        {"untagged: the folder title, any year right",
         resolved(film("Example Film", 2001)),
         {},
         {"Example Film (?)", true, false}},
        {"untagged, a match of 1990", resolved(film("Example Film", 1990)), {}, {"Example Film (?)", true, false}},
        {"tagged 2001, a match of 2002", resolved(film("Example Film", 2002)), tagged, {"Example Film (2001)", true}},
        {"tagged 2001, a match of 2003", resolved(film("Example Film", 2003)), tagged, {"Example Film (2001)", false}},
        {"tagged 2001, a match of 2000", resolved(film("Example Film", 2000)), tagged, {"Example Film (2001)", true}},
        {"tagged 2001, a match without a year",
         resolved(film("Example Film", std::nullopt)),
         tagged,
         {"Example Film (2001)", false}},
        {"the expected title a word-prefix of the match's",
         resolved(film("Example Film Returns", 2001)),
         tagged,
         {"Example Film (2001)", true}},
        {"the match's title a word-prefix of the expected one",
         resolved(film("Example", 2001)),
         tagged,
         {"Example Film (2001)", true}},
        {"another film", resolved(film("Other Picture", 2001)), tagged, {"Example Film (2001)", false}},
        {"the tags' title wins, the folder title still a candidate",
         resolved(film("Example Film", 2001)),
         {.title = "Le Film Exemple", .year = 2001},
         {"Le Film Exemple (2001)", true}},
        {"no match", resolved(std::nullopt), tagged, {"Example Film (2001)", false}},
        {"a film guess of the right title and a year one off",
         resolved(std::nullopt, guessed(MediaKind::movie, "Example Film", 2002)),
         tagged,
         {"Example Film (2001)", false, true}},
        {"a film guess two years off",
         resolved(std::nullopt, guessed(MediaKind::movie, "Example Film", 2003)),
         tagged,
         {"Example Film (2001)", false, false}},
        {"a guess without a year",
         resolved(std::nullopt, guessed(MediaKind::movie, "Example")),
         tagged,
         {"Example Film (2001)", false, true}},
        {"a guess whose title the candidate leads is not right",
         resolved(std::nullopt, guessed(MediaKind::movie, "Example Film Returns Again")),
         tagged,
         {"Example Film (2001)", false, false}},
        {"an episode guess on a film's path",
         resolved(std::nullopt, guessed(MediaKind::tv, "Example Film", 2001, 1, 1)),
         tagged,
         {"Example Film (2001)", false, false}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same three checks.
        SCOPED_TRACE(c.what);
        // The path is the same for all rows, so any difference in the outcome comes from the tags,
        // the match or the guess.
        const AnswerKey key = keyOf(path, c.file, c.tags);
        EXPECT_EQ(key.truth, c.expected.truth);
        EXPECT_EQ(key.matchRight, c.expected.matchRight);
        EXPECT_EQ(key.guessRight, c.expected.guessRight);
    }
}

// A path under "TV Shows/" is judged by the episode rule; the last two rows, outside it, fall to
// the film rule and its "(?)" form.
TEST_F(AnswerKeyTest, TheEpisodeRuleReadsTagsFoldersAndTheRealName) {
    struct Case {
        std::string what;
        std::string path;
        ResolvedFile file;
        ExistingTags tags;
        AnswerKey expected;
    };
    // Tags come first, then the folders and the file's name. In the first row the tags give
    // episode 5 and the title, while show and season 2 come from the folders; in the fifth, the
    // tagged show and season 4 beat "folder name" and "Season 9". A match also needs an episode
    // title close to the expected one, so without titles it is wrong even when the numbers agree.
    // A guess is judged by show, season and episode, so it can be right there. Numbers that can't
    // be found read as 0.
    const Case cases[] = {
        {"tags with only the episode and a title",
         "TV Shows/Example Show/Season 2/x.mkv",
         resolved(episode("Example Show", 2, 5, "Some Title"), guessed(MediaKind::tv, "Example Show", {}, 2, 5)),
         {.title = "Some Title", .episode = 5},
         {"Example Show S2E5 Some Title", true, true}},
        {"the real name gives episode and title",
         "TV Shows/Example Show/Season 1/Example Show - S01E03 - The Third.mkv",
         resolved(episode("Example Show", 1, 3, "The Third")),
         {},
         {"Example Show S1E3 The Third", true, false}},
        {"an episode title too far from the catalogue's",
         "TV Shows/Example Show/Season 1/Example Show - S01E03 - The Third.mkv",
         resolved(episode("Example Show", 1, 3, "Something Else")),
         {},
         {"Example Show S1E3 The Third", false, false}},
        {"the wrong season",
         "TV Shows/Example Show/Season 1/Example Show - S01E03 - The Third.mkv",
         resolved(episode("Example Show", 2, 3, "The Third"), guessed(MediaKind::tv, "Example Show", {}, 2, 3)),
         {},
         {"Example Show S1E3 The Third", false, false}},
        {"the tags' show and season win",
         "TV Shows/folder name/Season 9/e.mkv",
         resolved(episode("Tagged Show", 4, 2, "Two"), guessed(MediaKind::tv, "Tagged Show", {}, 4, 2)),
         {.title = "Two", .show = "Tagged Show", .season = 4, .episode = 2},
         {"Tagged Show S4E2 Two", true, true}},
        {"no episode title on either side is never right",
         "TV Shows/Example Show/Season 1/Example Show S01E04.mkv",
         resolved(episode("Example Show", 1, 4, std::nullopt), guessed(MediaKind::tv, "Example Show", {}, 1, 4)),
         {},
         {"Example Show S1E4 ", false, true}},
        {"a film guess on an episode's path",
         "TV Shows/Example Show/Season 1/Example Show S01E04.mkv",
         resolved(std::nullopt, guessed(MediaKind::movie, "Example Show")),
         {},
         {"Example Show S1E4 ", false, false}},
        {"a season folder that names none",
         "TV Shows/Example Show/Extras/x.mkv",
         resolved(std::nullopt),
         {},
         {"Example Show S0E0 ", false, false}},
        // Fewer parts than the rule reads: the missing ones are empty.
        {"no season folder", "TV Shows/Example Show", resolved(std::nullopt), {}, {"Example Show S0E0 ", false, false}},
        {"only the top folder", "TV Shows/", resolved(std::nullopt), {}, {" S0E0 ", false, false}},
        {"a film path without a folder", "film.mkv", resolved(film("Film", 2001)), {}, {" (?)", false, false}},
        {"an empty path", "", resolved(std::nullopt, guessed(MediaKind::movie, "x")), {}, {" (?)", false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // keyOf() joins the path to the root as it stands, so the empty path is checked against
        // the bare root "/lib/".
        const AnswerKey key = keyOf(c.path, c.file, c.tags);
        EXPECT_EQ(key.truth, c.expected.truth);
        EXPECT_EQ(key.matchRight, c.expected.matchRight);
        EXPECT_EQ(key.guessRight, c.expected.guessRight);
    }
}

TEST_F(AnswerKeyTest, AMissingRealFileHasNoTags) {
    // The real probe: nothing at this path.
    const AnswerKey key =
        Headless::answerKey("Movies/Example Film (2001)/gone.mkv", resolved(film("Example Film", 1990)));
    // The call above passes no tag reader, so the default one runs against a file that isn't
    // there. The outcome equals the untagged case: title from the folder, no year.
    EXPECT_EQ(key.truth, "Example Film (?)");
    // The match is of 1990 and the folder says 2001; it is right because without tags there is no
    // year to compare.
    EXPECT_TRUE(key.matchRight);
}

TEST_F(AnswerKeyTest, CategoriesFollowTheVerdictAndTheMatch) {
    // Nothing sets a verdict here, so the file stands for one where the user was asked.
    const ResolvedFile asked = resolved(film("A", 1));
    ResolvedFile askedNoMatch = resolved(std::nullopt);
    ResolvedFile certain = resolved(film("A", 1));
    // The only difference from the asked file, so the change of category below comes from the
    // verdict alone.
    certain.verdict = Verdict::certain();
    // The second argument says whether the match was right. The verdict and that flag give four
    // categories; an asked file with no match at all gets a fifth, apart from one whose match was
    // wrong.
    EXPECT_EQ(Headless::category(asked, true), "RIGHT_BUT_ASKED");
    EXPECT_EQ(Headless::category(asked, false), "ASKED_WRONG_GUESS");
    EXPECT_EQ(Headless::category(askedNoMatch, false), "ASKED_NO_MATCH");
    EXPECT_EQ(Headless::category(certain, true), "RIGHT_NO_ASK");
    EXPECT_EQ(Headless::category(certain, false), "WRONG_CERTAIN");
}

TEST_F(AnswerKeyTest, TheScoreSheetListsCountedNamesInPlainCharacterOrder) {
    Headless::ScoreSheet sheet;
    // The names arrive unsorted and one comes twice, so the sheet has to do both the ordering and
    // the adding up.
    for (const char* name : {"WRONG_CERTAIN(should ask)", "RIGHT_NO_ASK", "WRONG_CERTAIN", "ASKED_NO_MATCH",
                             "RIGHT_NO_ASK", "AI_READING_USED", "AI_GUARD_FLAGGED"})
        sheet.count(name);
    sheet.lines = {"one", "two"};
    // The total is the number passed in, not the sum of the counts: seven names were counted and
    // it still says 3. In character order a name precedes a longer one that begins with it, so
    // "WRONG_CERTAIN" stands before "WRONG_CERTAIN(should ask)". A blank line separates the counts
    // from the lines, and the last line has no line break after it.
    EXPECT_EQ(sheet.text(3),
              "TOTAL 3\nAI_GUARD_FLAGGED: 1\nAI_READING_USED: 1\nASKED_NO_MATCH: 1\nRIGHT_NO_ASK: 2\n"
              "WRONG_CERTAIN: 1\nWRONG_CERTAIN(should ask): 1\n\none\ntwo");
    // An empty sheet keeps its separators: the break after the total and the two around the blank
    // line make three in a row.
    EXPECT_EQ(Headless::ScoreSheet{}.text(0), "TOTAL 0\n\n\n");
}

TEST_F(AnswerKeyTest, AReportIsWrittenWholeOrNotAtAll) {
    test::TempDir dir;
    Headless::writeQuietly((dir / "r.tsv").string(), "a\tb");
    EXPECT_EQ(test::readFile(dir / "r.tsv"), "a\tb");
    // A second write replaces the whole content; nothing of the first "a\tb" may remain.
    Headless::writeQuietly((dir / "r.tsv").string(), "replaced");
    EXPECT_EQ(test::readFile(dir / "r.tsv"), "replaced");
    // A missing folder is not made, and a folder in the way is not replaced.
    Headless::writeQuietly((dir / "missing" / "r.tsv").string(), "x");
    // The failed write reports nothing to its caller, so its effect can be seen only in the
    // folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    std::filesystem::create_directory(dir / "taken");
    Headless::writeQuietly((dir / "taken").string(), "x");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
    // Exactly two entries, "r.tsv" and "taken", may remain. This catches a temporary file left
    // behind by a write that succeeded or failed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

}  // namespace
}  // namespace corvel
