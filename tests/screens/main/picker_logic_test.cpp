/*
 * Checks the decisions behind the match picker: splitting text into words, keeping and ordering
 * rows, building rows from search hits, and choosing what the sheet opens with. The cases call
 * functions of PickerLogic with values built in place, so they need no window, network or model.
 * Several are tables of inputs and expected results walked by one loop, which streams the inputs
 * into the failure message to tell which entry failed. Small builders keep the tables short, and
 * the result of arrange is mostly compared through the ids of its rows, in order.
 */
#include "screens/main/picker_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvel {
namespace {

using Words = std::vector<std::string>;

// The defaults give a row without a runtime and with popularity 0. The {} that later calls pass as
// the runtime is an empty optional, not 0 minutes, and the two differ: arrange keeps a film
// without a runtime but drops one of 0 minutes.
MatchPickerRow row(int64_t id, std::string title, std::optional<int64_t> runtime = std::nullopt,
                   double popularity = 0) {
    MatchPickerRow made;
    made.id = id;
    made.title = std::move(title);
    made.runtime = runtime;
    made.popularity = popularity;
    return made;
}

// Reduces rows to their ids in order, so one comparison checks both which rows were kept and where
// they stand.
std::vector<int64_t> ids(const std::vector<MatchPickerRow>& rows) {
    std::vector<int64_t> out;
    for (const auto& each : rows) out.push_back(each.id);
    return out;
}

// The duration is held in seconds: fileOf(90) stores 5400, which PickerLogic::fileMinutes has to
// turn back into 90.
ResolvedFile fileOf(double minutes) {
    ResolvedFile file;
    file.file.url = "/films/a.mp4";
    file.file.duration = minutes * 60;
    return file;
}

TEST(PickerLogicTest, WordsAreFoldedRunsOfLettersAndNumbers) {
    struct Case {
        std::string text;
        Words expected;
    };
    // Anything that is no letter or number separates words, so the apostrophe leaves a lone "s"
    // and "&" leaves nothing. Folding removes case and accents and may lengthen a word. The
    // literal with ß is split before its e because a hex escape takes in the hex digits that
    // follow it: \x9Fe would be read as one number.
    const std::vector<Case> cases = {
        {"Amélie (2001)", {"amelie", "2001"}},
        {"Grey's Anatomy", {"grey", "s", "anatomy"}},
        {"&", {}},
        {"", {}},
        {"  THE   Office!! ", {"the", "office"}},
        {"Ⅻ Monkeys 12", {"ⅻ", "monkeys", "12"}},  // a letter-number is a number
        {"Stra\xC3\x9F"
         "e",
         {"strasse"}},  // folding expands ß
        {"WALL·E", {"wall", "e"}},
        {"東京 物語", {"東京", "物語"}},
    };
    for (const Case& c : cases) EXPECT_EQ(PickerLogic::words(c.text), c.expected) << c.text;
}

TEST(PickerLogicTest, TheQueryWordsMustAllBeInTheTitleButStopWordsAreSkipped) {
    struct Case {
        std::string title;
        std::string query;
        bool contained;
    };
    // Stop words are taken out of the query and the rest must be found in the title. From "the
    // office party" remain "office" and "party", and "Office Space" lacks the second. When nothing
    // remains there is nothing to demand, so the title passes.
    const std::vector<Case> cases = {
        {"Heat", "the", true},              // stop words only: every title
        {"Heat", "THE", true},              // in any letter case
        {"Heat", "The of and a an", true},  //
        {"Heat", "", true},                 // no words at all
        {"Heat", "&", true},
        {"Amélie", "Amelie", true},             // folded
        {"The Office", "office", true},         // extra title words don't matter
        {"The Office", "office office", true},  // repetition doesn't matter
        {"The Office", "the office", true},
        {"The Office", "office the", true},  // order doesn't matter
        {"The Office", "offices", false},    // whole words only
        {"Office Space", "the office party", false},
        {"Grey's Anatomy", "grey anatomy", true},
    };
    // The title goes in as text and the query as words already folded, so contains has to fold the
    // title itself for "Amélie" to meet "amelie".
    for (const Case& c : cases)
        EXPECT_EQ(PickerLogic::contains(c.title, PickerLogic::words(c.query)), c.contained)
            << c.title << " / " << c.query;
}

TEST(PickerLogicTest, ExactTitlesComeFirstWithStopWordsCounting) {
    // "the" keeps every title; only the title that is exactly "The" is exact.
    auto arranged = PickerLogic::arrange({row(1, "The Thing", {}, 50), row(2, "Heat", {}, 10), row(3, "The", {}, 1)},
                                         "the", true, std::nullopt);
    // Row 3 leads with a popularity of only 1 because its title equals the query. The other two
    // follow by popularity, 50 before 10.
    EXPECT_EQ(ids(arranged), (std::vector<int64_t>{3, 1, 2}));

    // "Amelie" is exact for "Amélie"; "office" passes "The Office" but is not exact for it.
    arranged = PickerLogic::arrange({row(1, "Amélie: The Musical", {}, 90), row(2, "Amélie", {}, 5)}, "Amelie", true,
                                    std::nullopt);
    // The longer title merely contains the query word, so its popularity of 90 does not lift it
    // over the exact row with 5.
    EXPECT_EQ(ids(arranged), (std::vector<int64_t>{2, 1}));
    arranged = PickerLogic::arrange({row(1, "The Office", {}, 90), row(2, "Office", {}, 5), row(3, "Heat", {}, 99)},
                                    "office", true, std::nullopt);
    // "Heat" is gone in spite of the highest popularity, 99: the word filter takes rows out, while
    // popularity only orders those that are left.
    EXPECT_EQ(ids(arranged), (std::vector<int64_t>{2, 1}));
}

TEST(PickerLogicTest, ShortFilmsAreDroppedUnlessTheFileIsShortItself) {
    struct Case {
        std::optional<double> fileMinutes;
        std::optional<int64_t> runtime;
        bool kept;
    };
    // Both limits are 40 minutes and exclusive. A runtime of 39 is dropped and 40 is kept; a file
    // is short below 40, so 39.9 lifts the rule and 40.0 does not. Unknown values fall on
    // different sides: without a file length the rule stays in force, without a runtime the row is
    // kept. A runtime of 0 is a known number and is dropped.
    const std::vector<Case> cases = {
        {90, 39, false},            //
        {90, 40, true},             //
        {39.9, 39, true},           // the file is short
        {40.0, 39, false},          // 40 is not short
        {std::nullopt, 39, false},  // no length known: not short
        {90, std::nullopt, true},   // no runtime
        {90, 0, false},
    };
    // Title and query are the same word, so the word filter cannot be what removes the row; its
    // absence is due to the length rule alone. The -1 merely prints an absent value.
    for (const Case& c : cases) {
        const auto arranged = PickerLogic::arrange({row(1, "Heat", c.runtime)}, "heat", false, c.fileMinutes);
        EXPECT_EQ(arranged.size() == 1, c.kept) << c.fileMinutes.value_or(-1) << " / " << c.runtime.value_or(-1);
    }
    // Shows are never dropped for their length.
    EXPECT_EQ(PickerLogic::arrange({row(1, "Heat", 20)}, "heat", true, 90.0).size(), 1u);
}

TEST(PickerLogicTest, AFilmFitsTheFileWithinEightPercentOrFiveMinutes) {
    struct Case {
        int64_t runtime;
        double fileMinutes;
        bool fits;
    };
    // The tolerance is the larger of 5 minutes and 8 % of the film's runtime, with the bound
    // included. At 50 minutes 8 % is 4, so 5 applies: 45 fits and 44.9 does not. The share is
    // taken from the runtime, not from the file: 8 % of 92 would be 7.36, and the first case, 8
    // minutes apart, would not fit.
    const std::vector<Case> cases = {
        {100, 92, true},                       // difference 8, tolerance 8
        {100, 91.9, false}, {100, 108, true},  // either side
        {50, 45, true},                        // tolerance 5
        {50, 44.9, false},  {62, 57, true},    // 4.96 → 5
        {63, 57.96, true},                     // 5.04
        {63, 57.9, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickerLogic::fits(row(1, "X", c.runtime), c.fileMinutes), c.fits)
            << c.runtime << " / " << c.fileMinutes;
    // 62 and 63 are the whole minutes on either side of 62.5, where 8 % passes 5 minutes.
    EXPECT_DOUBLE_EQ(PickerLogic::tolerance(62), 5.0);
    EXPECT_DOUBLE_EQ(PickerLogic::tolerance(63), 5.04);
    EXPECT_FALSE(PickerLogic::fits(row(1, "X"), 90.0)) << "no runtime never fits";
    EXPECT_FALSE(PickerLogic::fits(row(1, "X", 90), std::nullopt)) << "no file length never fits";
    EXPECT_EQ(PickerLogic::fileMinutes(fileOf(90)), 90.0);
    EXPECT_EQ(PickerLogic::fileMinutes(std::nullopt), std::nullopt);
    // A default file gives no length rather than 0 minutes, which arrange would take for a short
    // file and so stop dropping short films.
    EXPECT_EQ(PickerLogic::fileMinutes(ResolvedFile{}), std::nullopt);
}

TEST(PickerLogicTest, FilmsAreOrderedByExactTitleThenFitThenPopularityAndOtherwiseKeepTheirOrder) {
    const std::vector<MatchPickerRow> rows = {
        row(1, "Heat Wave", 95, 10),   // fits, not exact
        row(2, "Heat", 150, 1),        // exact, doesn't fit
        row(3, "Heat", 92, 0),         // exact, fits
        row(4, "Heat Two", 60, 30),    // neither, popular
        row(5, "Heat Three", 61, 30),  // same as 4: keeps its place after it
        row(6, "Heat Four", std::nullopt, 40),
    };
    // Rows 3 and 2 are exact and 3 also fits; row 1 fits, as 95 is 5 away from 90 and 7.6 is
    // allowed. The rest follow by popularity: 40, 30, 30. Rows 4 and 5 tie on all three keys, so
    // the sort has to be stable to keep 4 before 5.
    EXPECT_EQ(ids(PickerLogic::arrange(rows, "heat", false, 90.0)), (std::vector<int64_t>{3, 2, 1, 6, 4, 5}));
    // Without a file length nothing fits; in TV mode the length is not asked.
    EXPECT_EQ(ids(PickerLogic::arrange(rows, "heat", false, std::nullopt)), (std::vector<int64_t>{2, 3, 6, 4, 5, 1}));
    EXPECT_EQ(ids(PickerLogic::arrange(rows, "heat", true, 90.0)), (std::vector<int64_t>{2, 3, 6, 4, 5, 1}));
}

TEST(PickerLogicTest, RowsComeFromTheHitAndItsDetailRecord) {
    TMDBSearchHit show;
    show.id = 7;
    show.name = "Harbour Lights";
    show.first_air_date = "2019-03-01";
    show.poster_path = "/h.jpg";
    show.overview = "The hit's own overview";
    TMDBShow record;
    record.overview = "The show's overview";
    record.number_of_seasons = 3;

    // The hit supplies id, name, year and poster, the record the overview and the number of
    // seasons. The year is the leading part of the date, 2019 from 2019-03-01.
    MatchPickerRow made = PickerLogic::showRow(show, record);
    EXPECT_EQ(made.id, 7);
    EXPECT_EQ(made.title, "Harbour Lights");
    EXPECT_EQ(made.year, 2019);
    EXPECT_EQ(made.poster, "/h.jpg");
    EXPECT_EQ(made.popularity, 0) << "absent popularity";
    EXPECT_EQ(made.overview, "The show's overview");
    EXPECT_EQ(made.seasons, 3);
    EXPECT_EQ(made.runtime, std::nullopt);
    // Without a record its fields stay empty while the hit's remain; facts is built from runtime
    // and seasons and has nothing left to say.
    made = PickerLogic::showRow(show, std::nullopt);
    EXPECT_EQ(made.overview, "") << "the hit's overview is not used for a show";
    EXPECT_EQ(made.seasons, std::nullopt);
    EXPECT_EQ(PickerLogic::facts(made), "");

    TMDBSearchHit film;
    film.id = 12;
    film.title = "Heat";
    film.name = "Not this";
    film.release_date = "19xx-12-15";
    film.popularity = 4.5;
    film.overview = "A heist";
    TMDBMovie details;
    details.runtime = 170;
    // A film prefers title over name and takes its overview from the hit, unlike a show; the
    // details add the runtime. "19xx" must give no year at all, not the 19 that a lenient number
    // parser would read from it.
    made = PickerLogic::filmRow(film, details);
    EXPECT_EQ(made.title, "Heat");
    EXPECT_EQ(made.year, std::nullopt) << "a year that is not a number";
    EXPECT_EQ(made.overview, "A heist");
    EXPECT_EQ(made.runtime, 170);
    EXPECT_EQ(made.popularity, 4.5);
    EXPECT_EQ(made.seasons, std::nullopt);
    EXPECT_EQ(PickerLogic::filmRow(film, std::nullopt).runtime, std::nullopt);

    TMDBSearchHit bare;
    bare.id = 3;
    EXPECT_EQ(PickerLogic::filmRow(bare, std::nullopt).title, "") << "no title and no name";
}

TEST(PickerLogicTest, RowTexts) {
    MatchPickerRow made = row(1, "X");
    struct Case {
        std::optional<int64_t> runtime;
        std::optional<int64_t> seasons;
        std::string facts;
    };
    // Known facts are joined by a middle dot, the runtime first. Absent and 0 differ: no number of
    // seasons gives no text, 0 gives "0 seasons", and 1 takes the singular.
    const std::vector<Case> cases = {
        {std::nullopt, 1, "1 season"},  {std::nullopt, 2, "2 seasons"},  {std::nullopt, 0, "0 seasons"},
        {100, std::nullopt, "100 min"}, {100, 2, "100 min · 2 seasons"}, {std::nullopt, std::nullopt, ""},
    };
    // One row is reused, so both fields are assigned in each pass and nothing carries over from
    // the case before.
    for (const Case& c : cases) {
        made.runtime = c.runtime;
        made.seasons = c.seasons;
        EXPECT_EQ(PickerLogic::facts(made), c.facts);
    }
    EXPECT_EQ(PickerLogic::yearText(1999), "(1999)");
    EXPECT_EQ(PickerLogic::yearText(12000), "(12000)") << "plain digits, no grouping";
}

TEST(PickerLogicTest, TheFilesOwnMatchIsPreselectedOnlyWhenSettledAndOfTheModesKind) {
    ResolvedFile film;
    film.file.url = "/films/heat.mp4";
    film.match = Match{};
    film.match->tmdbID = 12;
    film.match->kind = MediaKind::movie;
    film.verdict = Verdict::certain();
    // This and the next three files are copies of the certain film match with one thing changed,
    // so a failing case points at that one condition.
    ResolvedFile show = film;
    show.match->kind = MediaKind::tv;
    ResolvedFile needsLook = film;
    needsLook.verdict = Verdict::needsLook({"Check it"});
    ResolvedFile ambiguous = film;
    ambiguous.ambiguous = true;
    ResolvedFile unmatched = film;
    unmatched.match.reset();

    // Another row stands first, so a preselection that simply took the first row would not pass.
    const std::vector<MatchPickerRow> rows = {row(5, "Other"), row(12, "Heat")};
    struct Case {
        const char* what;
        std::optional<ResolvedFile> file;
        bool confirmed;
        bool isTV;
        std::vector<MatchPickerRow> rows;
        std::optional<int64_t> expected;
    };
    // Four things are needed: the match is certain or confirmed, it is not ambiguous, its kind is
    // that of the mode, and its id is among the rows. Confirming makes up for the verdict alone;
    // the ambiguous, wrong-kind and unlisted cases are confirmed too and still give nothing. The
    // kind matters because TMDB numbers films and shows separately, so 12 may name one of each.
    const std::vector<Case> cases = {
        {"certain film match, film mode", film, false, false, rows, 12},
        {"film match never in TV mode", film, true, true, rows, std::nullopt},
        {"needs a look, unconfirmed", needsLook, false, false, rows, std::nullopt},
        {"needs a look, confirmed", needsLook, true, false, rows, 12},
        {"TV match's id among film rows", show, true, false, rows, std::nullopt},
        {"TV match in TV mode", show, false, true, rows, 12},
        {"ambiguous", ambiguous, true, false, rows, std::nullopt},
        {"no match", unmatched, true, false, rows, std::nullopt},
        {"no file", std::nullopt, true, false, rows, std::nullopt},
        {"not listed", film, true, false, {row(5, "Other")}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickerLogic::preselection(c.file, c.confirmed, c.isTV, c.rows), c.expected) << c.what;
}

TEST(PickerLogicTest, TheSheetSeedsItselfFromTheFile) {
    const std::filesystem::path url = "/shows/Some.Show.S02E05.mkv";
    ResolvedFile file;
    file.file.url = url;
    // The wanted file comes second, behind a default one, so the lookup has to compare urls and
    // not take the first entry.
    EXPECT_EQ(PickerLogic::fileAt({ResolvedFile{}, file}, url)->file.url, url);
    EXPECT_EQ(PickerLogic::fileAt({file}, "/shows/other.mkv"), std::nullopt);

    // Kind: a TV guess, else a TV match; a film guess with a TV match opens on shows.
    EXPECT_FALSE(PickerLogic::kindHint(std::nullopt));
    EXPECT_FALSE(PickerLogic::kindHint(file));
    ResolvedFile guessed = file;
    guessed.guess = Guess{};
    guessed.guess->title = "Some Show";
    guessed.guess->season = 2;
    // A season number does not make the guess a show; its kind, left at the default here, decides.
    EXPECT_FALSE(PickerLogic::kindHint(guessed));
    guessed.match = Match{};
    guessed.match->kind = MediaKind::tv;
    EXPECT_TRUE(PickerLogic::kindHint(guessed));
    guessed.guess->kind = MediaKind::tv;
    guessed.match->kind = MediaKind::movie;
    // The kinds are now swapped between guess and match. Either one being TV is enough, so neither
    // can overrule the other towards films.
    EXPECT_TRUE(PickerLogic::kindHint(guessed));

    // Query: the guess's title, else the name without its extension.
    EXPECT_EQ(PickerLogic::seededQuery(guessed, url), "Some Show");
    // The name loses its last suffix and keeps its other dots. It comes from the url, so the
    // fallback works without a file as well.
    EXPECT_EQ(PickerLogic::seededQuery(file, url), "Some.Show.S02E05");
    EXPECT_EQ(PickerLogic::seededQuery(std::nullopt, url), "Some.Show.S02E05");
    EXPECT_EQ(PickerLogic::seasonOfGuess(guessed), 2);
    // Without a guess the season is 1, not 0 or an absent value.
    EXPECT_EQ(PickerLogic::seasonOfGuess(file), 1);
    EXPECT_EQ(PickerLogic::seasonOfGuess(std::nullopt), 1);

    // Tab.
    using S = SourceID;
    ResolvedFile fromITunes = file;
    fromITunes.match = Match{};
    fromITunes.match->manual = ManualDetails{};
    fromITunes.match->manual->source = S::itunes;
    ResolvedFile fromAppleTV = fromITunes;
    fromAppleTV.match->manual->source = S::appleTV;
    // The order counts, as firstTab falls back to the first entry of the list.
    const std::vector<S> all = {S::appleTV, S::tmdb, S::itunes};
    const std::vector<S> noAppleTV = {S::tmdb, S::itunes};
    // The tab is chosen in this order: the one passed in, the source of the match's manual details
    // if it is active, tmdb for a match without such details, the first active source, and tmdb if
    // there is none. A tab passed in need not be active, as the last check shows, while a match's
    // own source must be.
    EXPECT_EQ(PickerLogic::firstTab(std::nullopt, fromITunes, all), S::itunes);
    EXPECT_EQ(PickerLogic::firstTab(std::nullopt, fromAppleTV, noAppleTV), S::tmdb) << "switched off: the first active";
    EXPECT_EQ(PickerLogic::firstTab(std::nullopt, guessed, all), S::tmdb) << "a TMDB match";
    EXPECT_EQ(PickerLogic::firstTab(std::nullopt, file, all), S::appleTV) << "no match: the first active";
    EXPECT_EQ(PickerLogic::firstTab(std::nullopt, std::nullopt, {S::itunes}), S::itunes);
    EXPECT_EQ(PickerLogic::firstTab(std::nullopt, fromITunes, {}), S::tmdb) << "nothing active";
    EXPECT_EQ(PickerLogic::firstTab(S::appleTV, fromITunes, noAppleTV), S::appleTV) << "the demo's tab wins";
}

TEST(PickerLogicTest, UseThisNeedsARowAndForAShowAnEpisode) {
    // One state is changed step by step, so each check rests on the assignments above it and their
    // order has to stay.
    MatchPickerState state;
    EXPECT_FALSE(PickerLogic::canApply(state));
    state.pickedID = 12;
    EXPECT_TRUE(PickerLogic::canApply(state));
    state.isTV = true;
    EXPECT_FALSE(PickerLogic::canApply(state));
    state.season = 2;
    state.episode = 3;
    EXPECT_FALSE(PickerLogic::canApply(state)) << "no episodes loaded";
    // The picked number must be in the loaded list and the list must belong to the picked season.
    // Here 3 is listed and both seasons are 2.
    state.episodes = {TMDBEpisode{.episode_number = 2}, TMDBEpisode{.episode_number = 3}};
    state.episodesSeason = 2;
    EXPECT_TRUE(PickerLogic::canApply(state));
    state.pickedID.reset();
    EXPECT_FALSE(PickerLogic::canApply(state));

    // The number kept from season 2 while season 3's episodes load, and once they have no 3.
    state.pickedID = 12;
    state.season = 3;
    // The old list does contain an episode 3, so looking for the number alone would wrongly allow
    // this; comparing episodesSeason with season prevents it.
    EXPECT_FALSE(PickerLogic::canApply(state)) << "season 2's list does not count for season 3";
    state.episodes = {TMDBEpisode{.episode_number = 1}, TMDBEpisode{.episode_number = 2}};
    state.episodesSeason = 3;
    // The seasons agree again, but the list holds 1 and 2, so the number kept, 3, names no
    // episode.
    EXPECT_FALSE(PickerLogic::canApply(state));
}

}  // namespace
}  // namespace corvel
