// The match picker sheet against a fake TMDB on 127.0.0.1: real clients, a model with its real
// re-matching, the main thread run by the test and real worker threads.
#include "screens/main/match_picker_view.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "screens/kit/clamped_label.h"
#include "screens/kit/pictures.h"
#include "screens/kit/theme.h"
#include "screens/main/external_picker_pane.h"
#include "screens/main/focus_walk.h"
#include "screens/main/picker_demo.h"
#include "screens/main/picker_fixture.h"

namespace corvel {
namespace {

using test::FakeReply;

// Adds nothing to the shared fixture and just gives these tests a suite name of their own. They
// mostly follow one order: list the file in the model, open the sheet for its path, wait for the
// search to end, then read the sheet's state and widgets.
class MatchPickerViewTest : public test::PickerSheetFixture {};

// How a catalogue answered: with something that can't be read, not at all, or with nothing.
enum class Answer { unreadable, unreachable, empty };
// One expected sentence for one catalogue and one way of answering. The search test compares it
// with the placard's title, the season test with the line shown in place of episodes.
struct FailureCase {
    SourceID tab;
    Answer answer;
    std::string shown;
};
// Every tab with an answer that can't be read and with none, said as the matcher says them.
const std::vector<FailureCase> failedAnswers = {
    {SourceID::appleTV, Answer::unreadable, "Apple TV answered with something Corvel couldn't read"},
    {SourceID::appleTV, Answer::unreachable, "Couldn't reach Apple TV"},
    {SourceID::tmdb, Answer::unreadable, "The database answered with something Corvel couldn't read"},
    {SourceID::tmdb, Answer::unreachable, "Couldn't reach the database"},
    {SourceID::itunes, Answer::unreadable, "iTunes Store answered with something Corvel couldn't read"},
    {SourceID::itunes, Answer::unreachable, "Couldn't reach iTunes Store"},
};

// An address where nothing answers any more.
std::string closedAddress() {
    // The server lives only until the function returns. Its URL is copied out first, so callers
    // get a well-formed local address with its server already gone.
    test::FakeServer gone;
    return gone.baseUrl();
}

// Apple TV's key, asked for before its first search.
FakeReply appleTVKey() {
    // Register this reply before opening a sheet on the Apple TV tab; without it the search would
    // stop at the key request and never reach the reply under test.
    return FakeReply::json(R"({"data":{"applicationProps":{"requiredParamsMap":{"Default":{"utsk":"K"}}}}})");
}

// Follows one film search from the request to the finished rows: the query sent, filtering,
// ranking and each row's labels.
TEST_F(MatchPickerViewTest, AFilmSearchListsFilteredRankedRowsWithTheirTexts) {
    list(reviewFile());
    open(reviewFile().file.url);
    ASSERT_TRUE(searched());
    EXPECT_EQ(requestsTo("/3/search/movie"), 1u);
    EXPECT_EQ(server.requestsTo("/3/search/movie")[0].param("query"), "Heat");
    // Exact titles first (the one fitting 90 minutes before the other), the 20-minute film dropped.
    EXPECT_EQ(rowIDs(), (std::vector<int64_t>{14, 12, 13}));
    EXPECT_EQ(shownResults()->objectName(), "resultList");
    // Useful as the counterpart to the test for Cancel and Return, where a confirmed match does
    // start out selected and enables the button.
    EXPECT_FALSE(sheet->state().pickedID) << "a match that needs a look is not pre-selected";
    EXPECT_FALSE(button("useThis")->isEnabled());

    // The row's running time of 92 minutes is compared with the file's 90, and the close value
    // earns the "fit" mark. Row 12 has none, which shows that the mark isn't given to every exact
    // title.
    auto* fitting = test::byName(sheet.get(), "result-14");
    EXPECT_NE(fitting->findChild<QWidget*>("fit"), nullptr) << "92 minutes fit a 90-minute file";
    EXPECT_EQ(test::byName<QLabel>(fitting, "facts")->text(), "92 min");
    EXPECT_EQ(test::byName<QLabel>(fitting, "year")->text(), "(2010)");
    auto* other = test::byName(sheet.get(), "result-12");
    EXPECT_EQ(other->findChild<QWidget*>("fit"), nullptr);
    // The poster address is put together from the fake server's base, a size folder and the file
    // name from the reply, so no picture is asked for from the real service.
    EXPECT_EQ(other->findChild<Thumb*>("poster")->url(),
              QString::fromStdString(server.baseUrl() + "/t/p/w185/heat.jpg"));
}

// Opens the sheet three times to check what it starts with: kind, query, header and tab.
TEST_F(MatchPickerViewTest, SeedingFromTheFile) {
    // A film guess with a TV match opens on shows.
    ResolvedFile tvMatched = reviewFile();
    // The file's guess still says film. The match says show, and the match has to win, so the film
    // search must not run at all.
    tvMatched.match = Match{};
    tvMatched.match->kind = MediaKind::tv;
    tvMatched.match->tmdbID = 100;
    list(tvMatched);
    open(tvMatched.file.url);
    ASSERT_TRUE(searched());
    EXPECT_TRUE(sheet->state().isTV);
    EXPECT_EQ(control("kind")->selected(), 1) << "\"TV show\"";
    EXPECT_GE(requestsTo("/3/search/tv"), 1u);
    EXPECT_EQ(requestsTo("/3/search/movie"), 0u);
    EXPECT_EQ(sheet->state().tab, SourceID::tmdb);

    // Neither guess nor match: films, the name without extension, the header with it.
    server.clearLog();
    // Has neither guess nor match. Although the name contains S02E05, the sheet isn't meant to
    // parse it: the kind stays film and the query is the name with just its extension removed.
    ResolvedFile bare;
    bare.file.url = dir.path() / "Some.Show.S02E05.mkv";
    list(bare);
    open(bare.file.url);
    ASSERT_TRUE(searched());
    EXPECT_FALSE(sheet->state().isTV);
    EXPECT_EQ(sheet->state().query, "Some.Show.S02E05");
    EXPECT_EQ(field()->text(), "Some.Show.S02E05");
    EXPECT_EQ(test::byName<ClampedLabel>(sheet.get(), "fileName")->text(), "Some.Show.S02E05.mkv");
    EXPECT_EQ(server.requestsTo("/3/search/movie").at(0).param("query"), "Some.Show.S02E05");

    // A file Review doesn't hold: the same.
    open(dir.path() / "Gone.mp4");
    // This path was never listed in the model, so the sheet has only the path itself to work from
    // and must still open and search.
    ASSERT_TRUE(searched());
    EXPECT_FALSE(sheet->state().isTV);
    EXPECT_EQ(sheet->state().query, "Gone");
}

// Three rules in order of strength: a tab forced by the demo, then the catalogue the current match
// came from if it is offered, then the first catalogue offered.
TEST_F(MatchPickerViewTest, TheOpeningTabComesFromTheMatchesCatalogue) {
    ResolvedFile fromITunes = reviewFile();
    fromITunes.match = Match{};
    fromITunes.match->manual = ManualDetails{};
    fromITunes.match->manual->source = SourceID::itunes;
    list(fromITunes);
    // The order of this list is the order of the segments, so iTunes is segment 2 and Apple TV
    // segment 0.
    open(fromITunes.file.url, services({SourceID::appleTV, SourceID::tmdb, SourceID::itunes}));
    // Waits for started and not for a finished search, because the TMDB search belongs to another
    // tab and must not run here. The idle that follows gives a wrongly started request the chance
    // to appear in the count.
    ASSERT_TRUE(settle([&] { return sheet->state().started; }));
    idle();
    EXPECT_EQ(sheet->state().tab, SourceID::itunes);
    EXPECT_EQ(control("catalogues")->selected(), 2);
    EXPECT_EQ(control("catalogues")->labels(), (QStringList{"Apple TV", "TMDB", "iTunes Store"}));
    ASSERT_NE(sheet->pane(), nullptr);
    EXPECT_TRUE(sheet->pane()->isVisible());
    EXPECT_EQ(sheet->pane()->inputs().source, SourceID::itunes);
    EXPECT_FALSE(test::byName(sheet.get(), "searchRow")->isVisible());
    EXPECT_EQ(tmdbRequests(), 0u) << "no TMDB search on another tab";

    // Apple TV switched off: a match from it opens on the first active catalogue.
    ResolvedFile fromAppleTV = fromITunes;
    fromAppleTV.match->manual->source = SourceID::appleTV;
    list(fromAppleTV);
    // The match names Apple TV, which isn't in this list, so the sheet falls back to TMDB at index
    // 0.
    open(fromAppleTV.file.url, services({SourceID::tmdb, SourceID::itunes}));
    ASSERT_TRUE(searched());
    EXPECT_EQ(sheet->state().tab, SourceID::tmdb);
    EXPECT_EQ(control("catalogues")->selected(), 0);

    // The demo's tab wins, also when it is not offered: then no segment is selected.
    PickerDemo::tab = SourceID::appleTV;
    // With Apple TV forced but not offered, the control has no segment for it and reports -1. The
    // pane is still built for Apple TV, so tab and segment index must not be assumed to agree.
    open(fromITunes.file.url, services({SourceID::tmdb, SourceID::itunes}));
    ASSERT_TRUE(settle([&] { return sheet->state().started; }));
    EXPECT_EQ(sheet->state().tab, SourceID::appleTV);
    EXPECT_EQ(control("catalogues")->selected(), -1);
    ASSERT_NE(sheet->pane(), nullptr);
    EXPECT_EQ(sheet->pane()->inputs().source, SourceID::appleTV);
}

// Walks the button through both modes. A film needs a picked row; a show also needs an episode,
// and changing either the kind or the row takes the earlier choice back.
TEST_F(MatchPickerViewTest, UseThisNeedsARowAndInShowModeAnEpisode) {
    list(reviewFile());
    open(reviewFile().file.url);
    ASSERT_TRUE(searched());
    auto* results = test::byName<QListWidget>(sheet.get(), "resultList");
    // Selecting in the list widget stands for the user's click. Rows are ranked 14, 12, 13, so
    // index 1 is film 12.
    results->setCurrentRow(1);  // the user's choice
    EXPECT_EQ(sheet->state().pickedID, 12);
    EXPECT_TRUE(button("useThis")->isEnabled()) << "film mode: a row is enough";

    test::click(control("kind"), control("kind")->segmentRect(1).center());
    EXPECT_TRUE(sheet->state().isTV);
    EXPECT_FALSE(sheet->state().pickedID) << "switching the kind clears the choice at once";
    // Waiting for the request itself makes it certain that entry 0 exists when its query is read
    // on the next line.
    ASSERT_TRUE(settle([&] { return requestsTo("/3/search/tv") == 1; }));
    EXPECT_EQ(server.requestsTo("/3/search/tv")[0].param("query"), "Heat") << "the same query";
    ASSERT_TRUE(searched());
    EXPECT_EQ(rowIDs(), (std::vector<int64_t>{101, 102})) << "exact title first, the show without the word dropped";
    // The details of show 101 could not be read. The row must stay in the list with its overview
    // and facts empty, since a failed detail is no reason to lose a search result.
    EXPECT_EQ(sheet->state().rows[0].overview, "") << "a show whose details failed";
    EXPECT_EQ(test::byName<QLabel>(test::byName(sheet.get(), "result-101"), "facts")->text(), "");
    EXPECT_EQ(test::byName<QLabel>(test::byName(sheet.get(), "result-102"), "facts")->text(), "1 season");
    EXPECT_EQ(test::byName(sheet.get(), "result-102")->findChild<QWidget*>("fit"), nullptr) << "never in TV mode";

    results->setCurrentRow(1);
    EXPECT_EQ(sheet->state().pickedID, 102);
    EXPECT_EQ(sheet->state().season, 1) << "no season guessed";
    EXPECT_FALSE(button("useThis")->isEnabled()) << "show mode: an episode too";
    // episodesSeason says which season the loaded episodes belong to, so the episode is set only
    // after season 1 has arrived.
    ASSERT_TRUE(settle([&] { return sheet->state().episodesSeason == 1; }));
    sheet->change([](MatchPickerState& state) { state.episode = 5; });
    EXPECT_TRUE(button("useThis")->isEnabled());
    // Clearing the selection goes through the same path as a new choice: the picked row and the
    // episode are both dropped, so an episode of one show can't be applied to another.
    results->clearSelection();
    EXPECT_FALSE(sheet->state().pickedID);
    EXPECT_FALSE(sheet->state().episode) << "a new choice forgets the episode";
    EXPECT_FALSE(button("useThis")->isEnabled());
}

// Coming back to TMDB starts a search only if there is a need for one: no rows, or a changed text
// as the next test shows.
TEST_F(MatchPickerViewTest, AwayFromTMDBAndBackKeepsTheResultsOrSearchesWhenThereWereNone) {
    list(reviewFile());
    open(reviewFile().file.url);
    ASSERT_TRUE(searched());
    sheet->select(12);
    // Empties the request log after the first search, so the zero expected below counts just what
    // switching tabs caused.
    server.clearLog();
    auto* tabs = control("catalogues");
    test::click(tabs, tabs->segmentRect(1).center());
    EXPECT_EQ(sheet->state().tab, SourceID::itunes);
    // A change of tab replaces the pane. QPointer turns null if its widget is deleted, so this can
    // be kept across the switches without dangling.
    QPointer<ExternalPickerPane> first = sheet->pane();
    ASSERT_FALSE(first.isNull());
    test::click(tabs, tabs->segmentRect(0).center());
    idle();
    EXPECT_EQ(tmdbRequests(), 0u) << "rows were there";
    EXPECT_EQ(rowIDs(), (std::vector<int64_t>{14, 12, 13}));
    EXPECT_EQ(sheet->state().pickedID, 12);
    test::click(tabs, tabs->segmentRect(1).center());
    EXPECT_NE(sheet->pane(), first.data()) << "a fresh pane at every change of tab";

    // With no rows, coming back searches, for what was typed on the other tab.
    sheet->change([](MatchPickerState& state) { state.rows.clear(); });
    // Lets the pane finish its own first search before the test types into its field.
    ASSERT_TRUE(settle([&] { return sheet->pane()->state().started && !sheet->pane()->state().loading; }));
    auto* paneField = test::byName<QLineEdit>(sheet->pane(), "paneQuery");
    paneField->selectAll();
    test::type(paneField, "Ronin");
    test::click(tabs, tabs->segmentRect(0).center());
    // Film 20 is the answer to "Ronin", so these rows can't come from the earlier search for
    // "Heat".
    ASSERT_TRUE(settle([&] { return rowIDs() == std::vector<int64_t>{20}; }));
    EXPECT_EQ(requestsTo("/3/search/movie"), 1u);
}

TEST_F(MatchPickerViewTest, ATextTypedOnOneTabIsSearchedOnTheNextAndCancelStandsBesideUseThis) {
    list(reviewFile());
    open(reviewFile().file.url);
    ASSERT_TRUE(searched());
    // Measures both buttons in the sheet's coordinates, because they may sit in different parents.
    // Cancel must end before the other button starts, with a gap under 20 pixels, and must itself
    // start in the right half. An end at 500 and a start at 508 would pass; overlapping buttons or
    // a gap of 20 would not.
    const auto besideUseThis = [&](const char* cancel, const char* useThis) {
        const QWidget* left = button(cancel);
        const QWidget* right = button(useThis);
        const int end = left->mapTo(sheet.get(), QPoint(left->width(), 0)).x();
        const int start = right->mapTo(sheet.get(), QPoint(0, 0)).x();
        return left->isVisible() && right->isVisible() && end <= start && start - end < 20 &&
               left->mapTo(sheet.get(), QPoint(0, 0)).x() > sheet->width() / 2;
    };
    EXPECT_TRUE(besideUseThis("cancel", "useThis"));

    // The text is typed but neither Return nor Search is pressed. Carrying it over therefore has
    // to use what the field holds now, not the last query that was searched.
    field()->setFocus();
    field()->selectAll();
    test::type(field(), "Ronin");
    auto* tabs = control("catalogues");
    test::click(tabs, tabs->segmentRect(1).center());
    ASSERT_NE(sheet->pane(), nullptr);
    ASSERT_TRUE(settle([&] { return sheet->pane()->state().started && !sheet->pane()->state().loading; }));
    EXPECT_EQ(sheet->pane()->state().query, "Ronin") << "the text typed on TMDB's tab";
    EXPECT_EQ(test::byName<QLineEdit>(sheet->pane(), "paneQuery")->text(), "Ronin");
    EXPECT_TRUE(besideUseThis("paneCancel", "paneUseThis"));

    // Back on TMDB the text is searched for; typed on another tab, it goes back the same way.
    server.clearLog();
    // The rows for "Heat" are still there, yet they no longer answer the text, so returning must
    // search again. Compare the previous test, where an unchanged text keeps its rows.
    test::click(tabs, tabs->segmentRect(0).center());
    ASSERT_TRUE(settle([&] { return rowIDs() == std::vector<int64_t>{20}; }));
    EXPECT_EQ(server.requestsTo("/3/search/movie").at(0).param("query"), "Ronin");
    test::click(tabs, tabs->segmentRect(1).center());
    ASSERT_TRUE(settle([&] { return sheet->pane()->state().started && !sheet->pane()->state().loading; }));
    auto* paneField = test::byName<QLineEdit>(sheet->pane(), "paneQuery");
    paneField->setFocus();
    paneField->selectAll();
    test::type(paneField, "Heat");
    test::click(tabs, tabs->segmentRect(0).center());
    // Getting the original three rows back shows that text typed in the pane reached the TMDB
    // search, not just its field.
    ASSERT_TRUE(settle([&] { return rowIDs() == std::vector<int64_t>{14, 12, 13}; }));
    EXPECT_EQ(field()->text(), "Heat");
}

// A query of nothing but white space counts as empty. The list is cleared on the spot, with no
// loading state, and the placard suggests other words.
TEST_F(MatchPickerViewTest, AnEmptyQueryEmptiesTheListWithoutARequest) {
    list(reviewFile());
    open(reviewFile().file.url);
    ASSERT_TRUE(searched());
    server.clearLog();
    field()->setFocus();
    field()->selectAll();
    test::type(field(), "  ");
    EXPECT_EQ(sheet->state().query, "  ") << "typing writes the query";
    // Written straight into the state to include a tab character, so trimming must cover more than
    // plain spaces.
    sheet->change([](MatchPickerState& state) { state.query = " \t "; });
    test::click(button("search"));
    // Checked right after the click with no waiting, which pins that an empty query is handled at
    // once and not by a worker.
    EXPECT_TRUE(sheet->state().rows.empty());
    EXPECT_FALSE(sheet->state().loading);
    EXPECT_EQ(shownResults()->objectName(), "nothingFound");
    EXPECT_EQ(test::byName<QLabel>(sheet.get(), "placardDescription")->text(),
              "Try fewer words, or the title as it appears on the poster.");
    // Gives a wrongly started search time to reach the server; without it the count of zero could
    // be read too early.
    idle();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(MatchPickerViewTest, WithoutATokenNothingIsAskedAndThePlacardSaysWhy) {
    // This and the key store reset come before the sheet is opened, so it starts without a TMDB
    // key. The cache folder stays inside the test's own directory.
    ProcessEnv::setForTests({"corvel", "--sources=tmdb"}, {{"XDG_CACHE_HOME", (dir / "cache").string()}});
    KeyStore::resetForTests();
    list(reviewFile());
    open(reviewFile().file.url);
    // No search is expected, so the test can wait only for the sheet to have started.
    ASSERT_TRUE(settle([&] { return sheet->state().started; }));
    idle();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(sheet->state().loading) << "never set";
    EXPECT_TRUE(sheet->tokenMissing());
    EXPECT_EQ(shownResults()->objectName(), "nothingFound");
    EXPECT_EQ(test::byName<QLabel>(sheet.get(), "placardDescription")->text(), "Add your TMDB key in Settings first.");
}

// Tells three outcomes apart on each tab: an answer that can't be read, no answer, and a readable
// answer with nothing in it. Only the last may say that nothing was found.
TEST_F(MatchPickerViewTest, EveryTabSaysWhyASearchHadNoAnswerAndNothingFoundOnlyWhenItHadNone) {
    std::vector<FailureCase> cases = failedAnswers;
    cases.push_back({SourceID::appleTV, Answer::empty, "Nothing found on Apple TV"});
    cases.push_back({SourceID::tmdb, Answer::empty, "Nothing found"});
    cases.push_back({SourceID::itunes, Answer::empty, "Nothing found on iTunes Store"});
    const std::string closed = closedAddress();
    server.on("/uts/v3/configurations", appleTVKey());
    list(reviewFile());
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.shown);
        // True only for the empty answer. For an unreadable one the same routes send HTML in place
        // of JSON; for an unreachable one the replies don't matter, because the requests go to the
        // closed address.
        const bool readable = c.answer == Answer::empty;
        auto reply = [readable](const char* nothing) {
            return readable ? FakeReply::json(nothing) : FakeReply::json("<html>Try again later</html>");
        };
        // All three search routes are set each round, though a single catalogue is offered, so
        // every case can share the same lines.
        server.on("/3/search/movie", reply(R"({"results":[]})"));
        server.on("/search", reply(R"({"resultCount":0,"results":[]})"));
        server.on("/uts/v3/search", reply(R"({"data":{"canvas":{"shelves":[{"items":[]}]}}})"));
        const std::string address = c.answer == Answer::unreachable ? closed : server.baseUrl();
        // TMDB takes its address from the settings, while the other catalogues get theirs through
        // the services below. Both have to point to the same place for a case to mean the same on
        // every tab.
        Settings::set(ServiceAddress::tmdbAPIKey, address + "/3");
        PickerServices given = test::withFakeCatalogues(PickerServices::real(Runtime{main, workers, clock}), address);
        // Copies the tab into the function, which then doesn't depend on the loop's reference
        // staying valid. Offering one catalogue makes the sheet open on it.
        given.activeSources = [tab = c.tab] { return std::vector<SourceID>{tab}; };
        open(reviewFile().file.url, given);

        const bool onTMDB = c.tab == SourceID::tmdb;
        // The TMDB search keeps its state in the sheet, the others in their pane. The pane is
        // looked up afresh at every poll and may not exist yet, hence the null check.
        ASSERT_TRUE(settle([&] {
            if (onTMDB) return sheet->state().started && !sheet->state().loading;
            const ExternalPickerPane* pane = sheet->pane();
            return pane && pane->state().started && !pane->state().loading;
        }));
        QWidget* shown = test::byName<QStackedWidget>(sheet.get(), onTMDB ? "results" : "paneResults")->currentWidget();
        EXPECT_EQ(shown->objectName(), onTMDB ? "nothingFound" : "paneNothingFound");
        EXPECT_EQ(test::byName<QLabel>(shown, "placardTitle")->text().toStdString(), c.shown);
        // A hint to change the words is for an answer that was read.
        EXPECT_EQ(test::byName<QLabel>(shown, "placardDescription")->text().isEmpty(), !readable);
    }
    // The setting isn't tied to the sheet and would keep the address of the last round, so it is
    // put back to the running server.
    Settings::set(ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
}

// The same three outcomes one step later: the show is found, and it is the request for its
// episodes that fails or comes back empty.
TEST_F(MatchPickerViewTest, EveryTabSaysWhyASeasonHadNoAnswerAndNoEpisodesOnlyWhenItHadNone) {
    std::vector<FailureCase> cases = failedAnswers;
    cases.push_back({SourceID::appleTV, Answer::empty, "This season has no episodes on Apple TV."});
    cases.push_back({SourceID::tmdb, Answer::empty, "This season has no episodes in the database."});
    cases.push_back({SourceID::itunes, Answer::empty, "This season has no episodes on iTunes Store."});
    const std::string closed = closedAddress();
    server.on("/uts/v3/configurations", appleTVKey());
    // Both shows are titled "Heat" like the query, so every round gets past the search and has a
    // show to select. For TMDB that show is 101.
    server.on(
        "/uts/v3/search",
        FakeReply::json(R"({"data":{"canvas":{"shelves":[{"items":[{"id":"s1","type":"Show","title":"Heat"}]}]}}})"));
    server.on("/search", FakeReply::json(R"({"resultCount":1,"results":[{"wrapperType":"collection","artistId":456,
        "artistName":"Heat","releaseDate":"1990-01-01T08:00:00Z"}]})"));
    ResolvedFile file = reviewFile();
    // Makes the sheet open in show mode; seasons and episodes play no part for a film.
    file.guess->kind = MediaKind::tv;
    list(file);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.shown);
        const bool readable = c.answer == Answer::empty;
        auto reply = [readable](const char* nothing) {
            return readable ? FakeReply::json(nothing) : FakeReply::json("<html>Try again later</html>");
        };
        server.on("/3/tv/101/season/1", reply(R"({"season_number":1,"episodes":[]})"));
        // An unreachable server would already fail when the seasons are asked for. To test the
        // episode request alone, this case lists one season properly and loses the connection
        // afterwards.
        if (c.answer == Answer::unreachable) {
            // The seasons are listed; only the season's episodes can't be reached.
            server.on("/lookup", FakeReply::json(R"({"resultCount":1,"results":[{"wrapperType":"collection",
                "artistId":456,"collectionId":45601,"collectionName":"Heat, Season 1"}]})"));
            server.on("/uts/v3/shows/s1/episodes",
                      FakeReply::json(R"({"data":{"seasonSummaries":[{"seasonNumber":1,"episodeCount":3}]}})"));
        } else {
            // Here the season list and the episodes arrive with the same kind of answer: both
            // unreadable or both empty.
            server.on("/lookup", reply(R"({"resultCount":0,"results":[]})"));
            server.on("/uts/v3/shows/s1/episodes", reply(R"({"data":{"seasonSummaries":[],"episodes":[]}})"));
        }
        // An earlier unreachable round has moved TMDB to the closed address, and the search at the
        // start of this round needs the running server again.
        Settings::set(ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
        // Once cut, a catalogue's next request after its seasons are listed goes where nothing answers.
        auto cut = std::make_shared<bool>(false);
        // Two sets of services, one that reaches the server and one that doesn't. The function
        // below chooses between them each time a catalogue is asked for.
        PickerServices reached = test::withFakeCatalogues(PickerServices::real(Runtime{main, workers, clock}), closed);
        PickerServices given =
            test::withFakeCatalogues(PickerServices::real(Runtime{main, workers, clock}), server.baseUrl());
        // The original function is copied into near before given.catalogue is replaced; calling
        // given.catalogue from inside would call itself. The flag is shared, so setting it later
        // is seen by every copy of this function. Even after the cut, the far catalogue is used
        // only once the pane lists seasons, so the season request still succeeds.
        given.catalogue = [this, cut, near = given.catalogue, far = reached.catalogue](SourceID source) {
            const bool listed = sheet && sheet->pane() && !sheet->pane()->state().seasons.empty();
            return *cut && listed ? far(source) : near(source);
        };
        given.activeSources = [tab = c.tab] { return std::vector<SourceID>{tab}; };
        open(file.file.url, given);

        const bool onTMDB = c.tab == SourceID::tmdb;
        // Waits for a listed show and not just for the end of loading, since the next steps select
        // one.
        ASSERT_TRUE(settle([&] {
            if (onTMDB) return sheet->state().started && !sheet->state().loading && !sheet->state().rows.empty();
            const ExternalPickerPane* pane = sheet->pane();
            return pane && pane->state().started && !pane->state().loading && !pane->state().shows.empty();
        }));
        // The connection is cut only now, after the search. The flag serves Apple TV and iTunes,
        // the changed setting serves TMDB.
        if (c.answer == Answer::unreachable) {
            *cut = true;
            Settings::set(ServiceAddress::tmdbAPIKey, closed + "/3");
        }
        QLabel* hint = nullptr;
        if (onTMDB) {
            sheet->select(101);
            // The season is recorded even when its episodes could not be fetched, so this also
            // ends for the failing cases.
            ASSERT_TRUE(settle([&] { return sheet->state().episodesSeason.has_value(); }));
            idle();
            hint = test::byName<QLabel>(sheet.get(), "listHint");
        } else {
            // The pane has its own select, which takes the id of a show in its list; the sheet's
            // takes the TMDB number.
            sheet->pane()->select(sheet->pane()->state().shows.front().id);
            ASSERT_TRUE(quiet());
            // The list's earlier line goes only once deleted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            hint = test::byName<QLabel>(sheet->pane(), "noEpisodes");
        }
        EXPECT_EQ(hint->text().toStdString(), c.shown);
    }
    Settings::set(ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
}

// Searches run on workers and can end in any order. Held replies let the test choose that order,
// and whatever it is, rows and loading state must belong to the search started last.
TEST_F(MatchPickerViewTest, OnlyTheNewestOfOverlappingSearchesChangesTheSheet) {
    list(reviewFile());
    auto older = std::make_shared<test::Gate>();
    auto newer = std::make_shared<test::Gate>();
    // Queued replies are handed out in order of arrival, so the first request gets the older one
    // and the second the newer.
    server.queue("/3/search/movie", FakeReply{.body = R"({"results":[{"id":12,"title":"Heat"}]})", .gate = older});
    server.queue("/3/search/movie", FakeReply{.body = R"({"results":[{"id":20,"title":"Ronin"}]})", .gate = newer});
    open(reviewFile().file.url);
    ASSERT_TRUE(settle([&] { return sheet->state().loading; }));
    // The first request must have arrived before the second search starts; otherwise the two could
    // swap replies and gates.
    ASSERT_TRUE(older->waitForArrivals(1));
    sheet->change([](MatchPickerState& state) { state.query = "Ronin"; });
    sheet->search();
    ASSERT_TRUE(newer->waitForArrivals(1));

    older->release();
    // The request for film 12's details proves that the older search went on after its release.
    // Without waiting for it, the empty list below might only mean that nothing had happened yet.
    ASSERT_TRUE(settle([&] { return requestsTo("/3/movie/12") == 1; }));
    idle();
    EXPECT_TRUE(sheet->state().rows.empty()) << "the older answer is dropped";
    EXPECT_TRUE(sheet->state().loading) << "the newer search still runs";
    EXPECT_EQ(shownResults()->objectName(), "loading");

    newer->release();
    ASSERT_TRUE(settle([&] { return !sheet->state().loading; }));
    EXPECT_EQ(rowIDs(), (std::vector<int64_t>{20}));

    // The older released last: the newer rows stay.
    auto slow = std::make_shared<test::Gate>();
    server.queue("/3/search/movie", FakeReply{.body = R"({"results":[{"id":13,"title":"Heat Wave"}]})", .gate = slow});
    sheet->change([](MatchPickerState& state) { state.query = "Heat Wave"; });
    sheet->search();
    ASSERT_TRUE(slow->waitForArrivals(1));
    // Film 20 stays visible during the new search. Earlier the list was empty, and the loading
    // page was shown instead.
    EXPECT_EQ(rowIDs(), (std::vector<int64_t>{20})) << "old rows stay listed while a search runs";
    EXPECT_EQ(shownResults()->objectName(), "resultList");
    sheet->change([](MatchPickerState& state) { state.query = "Ronin"; });
    bool newestDone = false;
    // No reply is queued for this search, so it gets the server's usual answer and can finish
    // while the older one is still held. The callback marks its end.
    sheet->search([&] { newestDone = true; });
    ASSERT_TRUE(settle([&] { return newestDone; }));
    // The opposite order: the older answer comes after the newer search is done, and must neither
    // replace the rows nor set loading again.
    slow->release();
    ASSERT_TRUE(settle([&] { return requestsTo("/3/movie/13") == 1; }));
    idle();
    EXPECT_EQ(rowIDs(), (std::vector<int64_t>{20}));
    EXPECT_FALSE(sheet->state().loading);
}

TEST_F(MatchPickerViewTest, ASearchEndingAfterTheSheetClosedTouchesNothing) {
    list(reviewFile());
    auto gate = std::make_shared<test::Gate>();
    server.queue("/3/search/movie", FakeReply{.body = R"({"results":[{"id":12,"title":"Heat"}]})", .gate = gate});
    open(reviewFile().file.url);
    // The request is held at the server, so the sheet is closed with a search certainly still
    // running.
    ASSERT_TRUE(settle([&] { return gate->arrivals() == 1; }));
    test::click(button("cancel"));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    // Destroying the sheet before the gate opens means the late answer comes back to an object
    // that no longer exists. Whatever handles the result has to notice that and must not use the
    // sheet.
    sheet.reset();  // gone, as the window deletes it
    gate->release();
    idle();
    EXPECT_EQ(model->allFiles().at(0).match, std::nullopt);
}

// Three rounds: a film, a show with an episode, and a re-match that fails. The sheet stays open
// until the re-match ends and closes in every case.
TEST_F(MatchPickerViewTest, UseThisRematchesWithTheChoiceAtThePressAndCloses) {
    list(reviewFile());
    open(reviewFile().file.url);
    ASSERT_TRUE(searched());
    sheet->select(12);
    test::click(button("useThis"));
    // The choice has to be taken when the button is pressed. Reading the state only when the
    // re-match runs or ends would apply film 13.
    sheet->select(13);  // after the press: not what is applied
    EXPECT_TRUE(sheet->isVisible()) << "open while the re-match runs";
    ASSERT_TRUE(settle([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    ResolvedFile now = model->allFiles().at(0);
    ASSERT_TRUE(now.match);
    EXPECT_EQ(now.match->tmdbID, 12);
    EXPECT_EQ(now.match->kind, MediaKind::movie);
    EXPECT_TRUE(model->isConfirmed(now));

    // A show with an episode: the season and episode of the press.
    ResolvedFile show = reviewFile("Harbour.mkv");
    show.guess->kind = MediaKind::tv;
    show.guess->title = "Harbour Lights";
    show.guess->season = 2;
    list(show);
    open(show.file.url);
    ASSERT_TRUE(searched());
    sheet->select(100);
    EXPECT_EQ(sheet->state().season, 2) << "the guessed season";
    ASSERT_TRUE(settle([&] { return sheet->state().episodesSeason == 2; }));
    sheet->change([](MatchPickerState& state) { state.episode = 5; });
    test::click(button("useThis"));
    // Season 3 is set after the press, so the result must still be season 2, episode 5. The title
    // "Fog" shows that the episode's own details were fetched too.
    sheet->change([](MatchPickerState& state) { state.season = 3; });
    ASSERT_TRUE(settle([&] { return !sheet->isVisible(); }));
    now = model->allFiles().at(0);
    ASSERT_TRUE(now.match);
    EXPECT_EQ(now.match->tmdbID, 100);
    EXPECT_EQ(now.match->season, 2);
    EXPECT_EQ(now.match->episode, 5);
    EXPECT_EQ(now.match->episodeTitle, "Fog");

    // A failing re-match still closes; the model says why.
    ResolvedFile failing = reviewFile("Ronin.mkv");
    failing.guess->title = "Ronin";
    list(failing);
    open(failing.file.url);
    ASSERT_TRUE(searched());
    ASSERT_EQ(rowIDs(), (std::vector<int64_t>{20}));
    sheet->select(20);
    test::click(button("useThis"));
    ASSERT_TRUE(settle([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(model->toast(), "The database answered with something Corvel couldn't read.");
    EXPECT_EQ(model->allFiles().at(0).match, std::nullopt);
}

// The three keys and buttons that must not apply anything: Cancel, Escape, and Return while the
// text field has the focus.
TEST_F(MatchPickerViewTest, CancelEscapeAndReturnInTheField) {
    ResolvedFile file = reviewFile();
    file.match = Match{};
    file.match->tmdbID = 14;
    file.match->title = "Heat";
    file.verdict = Verdict::needsLook({"Check it"});
    list(file);
    // Confirming is what makes the match pre-selected. The verdict itself stays uncertain, which
    // the checks below use to tell that no re-match took place.
    model->confirm(file.file.url);
    open(file.file.url);
    ASSERT_TRUE(searched());
    EXPECT_EQ(sheet->state().pickedID, 14) << "confirmed: its match is pre-selected";
    ASSERT_TRUE(button("useThis")->isEnabled());

    // Return in the field searches and applies nothing, though "Use This" is the default button.
    sheet->change([](MatchPickerState& state) { state.rows.clear(); });
    // The rows are gone but the picked film is kept, so the default button is enabled. That is the
    // risky state: a Return passed on by the field would press it and close the sheet.
    ASSERT_TRUE(button("useThis")->isEnabled());
    field()->setFocus();
    test::press(field(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return !sheet->state().rows.empty() && !sheet->state().loading; }));
    EXPECT_EQ(rowIDs(), (std::vector<int64_t>{14, 12, 13}));
    // Gives a re-match started by mistake the time to finish and show itself.
    idle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(model->allFiles().at(0).verdict.isCertain()) << "no re-match";

    // Cancel changes nothing.
    test::click(button("cancel"));
    EXPECT_FALSE(sheet->isVisible());
    idle();
    ResolvedFile now = model->allFiles().at(0);
    EXPECT_EQ(now.match->tmdbID, 14);
    EXPECT_FALSE(now.verdict.isCertain());
    EXPECT_TRUE(model->isConfirmed(now));

    // Escape closes.
    open(file.file.url);
    // Waits for the search first, so Escape is tested on a sheet at rest; closing during a search
    // has its own test.
    ASSERT_TRUE(searched());
    test::press(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
}

// Walks through the sheet with the Tab key, once in each look, and reports each control that fails
// the walk.
TEST_F(MatchPickerViewTest, EveryControlThatTabReachesShowsItsMarkInBothLooks) {
    ResolvedFile file = reviewFile();
    file.match = Match{};
    file.match->tmdbID = 14;
    file.match->title = "Heat";
    list(file);
    // A confirmed match enables "Use This", so that button can take the focus and is part of the
    // walk; a disabled button would be passed over.
    model->confirm(file.file.url);
    open(file.file.url);
    ASSERT_TRUE(searched());
    ASSERT_TRUE(button("useThis")->isEnabled());
    // Keyboard focus needs an active window, so the test waits for that before it sends any key.
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    for (const Look look : {Look::light, Look::dark}) {
        Theme::applyLook(look);
        idle();
        std::vector<QWidget*> visited;
        for (const std::string& failure : test::walkWithTab(*sheet, 80, &visited))
            ADD_FAILURE() << (look == Look::dark ? "dark: " : "light: ") << failure;
        // A walk that got stuck at once would report few failures or none; asking for at least
        // five controls keeps it from passing that way.
        EXPECT_GE(visited.size(), 5u);
    }
    // The look belongs to the whole application, so it is set back for the tests that follow.
    Theme::applyLook(Look::light);
}

// In the results, the arrows move the choice and Return uses it, with no Space first.
TEST_F(MatchPickerViewTest, TheArrowsMoveTheChoiceInTheResultsAndReturnUsesIt) {
    list(reviewFile());
    open(reviewFile().file.url);
    ASSERT_TRUE(searched());
    ASSERT_EQ(rowIDs(), (std::vector<int64_t>{14, 12, 13}));
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    auto* results = test::byName<QListWidget>(sheet.get(), "resultList");
    field()->setFocus(Qt::TabFocusReason);
    // Presses Tab until the list has the focus, without fixing how many controls lie between. The
    // limit of ten turns a broken tab order into a failure below instead of an endless loop.
    for (int presses = 0; presses < 10 && !results->hasFocus(); ++presses)
        test::press(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(results->hasFocus());
    // Moving the current row is enough to pick it: from no choice to 14, down to 12, and up to 14
    // again.
    test::press(results, Qt::Key_Down);
    idle();
    EXPECT_EQ(sheet->state().pickedID, 14) << "Down from no choice takes the first result";
    test::press(results, Qt::Key_Down);
    idle();
    EXPECT_EQ(sheet->state().pickedID, 12);
    test::press(results, Qt::Key_Up);
    idle();
    EXPECT_EQ(sheet->state().pickedID, 14);
    // In the list Return applies the choice, unlike in the text field, where it only searches. The
    // sheet closes once the re-match is through.
    test::press(results, Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    ASSERT_TRUE(model->allFiles().at(0).match);
    EXPECT_EQ(model->allFiles().at(0).match->tmdbID, 14);
}

}  // namespace
}  // namespace corvel
