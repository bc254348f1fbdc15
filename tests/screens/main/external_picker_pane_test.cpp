// The catalogue pane against fake Apple TV and iTunes Store services on 127.0.0.1: real clients, a
// model with its real re-matching, the main thread run by the test and real worker threads.
#include "screens/main/external_picker_pane.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <mutex>
#include <nlohmann/json.hpp>

#include "../review/harness.h"
#include "../review/look_contrast.h"
#include "app/app_model.h"
#include "app/fake_tmdb_model_test.h"
#include "app/quick_writers.h"
#include "fake_catalogue_clients.h"
#include "screens/kit/clamped_label.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/pictures.h"
#include "screens/kit/small_controls.h"
#include "screens/main/picker_demo.h"
#include "screens/main/picker_logic.h"

namespace corvel {
namespace {

using Path = std::filesystem::path;
using Json = nlohmann::json;
using test::FakeReply;
using test::FakeRequest;

// Wraps the entries as the iTunes endpoints answer, with a count taken from the list itself so
// that the two cannot disagree.
std::string rows(const Json& list) { return Json{{"resultCount", list.size()}, {"results", list}}.dump(); }

// Minutes become milliseconds, so 170 is sent as 10,200,000. A missing length or overview leaves
// its key out altogether, while an empty overview is sent as an empty string; the rows treat the
// two differently.
Json film(int id, const std::string& title, const std::string& released, std::optional<int> minutes,
          std::optional<std::string> overview) {
    Json row = {{"kind", "feature-movie"},
                {"trackId", id},
                {"trackName", title},
                {"releaseDate", released},
                {"artworkUrl100", "https://images.example/" + std::to_string(id) + "/100x100bb.jpg"}};
    if (minutes) row["trackTimeMillis"] = *minutes * 60'000;
    if (overview) row["longDescription"] = *overview;
    return row;
}

// Unlike a film, a show always carries its date and description, even when they are empty strings.
Json show(int id, const std::string& name, const std::string& released, const std::string& overview = "") {
    return {{"wrapperType", "collection"},
            {"artistId", id},
            {"artistName", name},
            {"releaseDate", released},
            {"longDescription", overview}};
}

// Apple TV's search answer: one shelf of items.
std::string shelf(const Json& items) {
    return Json{{"data", {{"canvas", {{"shelves", Json::array({Json{{"items", items}}})}}}}}}.dump();
}

// Each test opens a pane on one file, lets the fake services answer and compares the pane's state
// with its widgets. Work for the main thread runs only when the test drains it, so the state
// between two steps can be examined. Gates hold back single answers, which makes the order of late
// replies repeatable.
class ExternalPickerPaneTest : public test::FakeTMDBModelTest {
protected:
    void SetUp() override {
        // Runs first because the base class provides the threads, the clock, the history and the
        // server used below.
        FakeTMDBModelTest::SetUp();
        model = std::make_unique<AppModel>(
            AppModel::Services{Runtime{main, workers, clock}, history, test::quickWriters()});
        ImageLoader::setShared(&images);
        // Both iTunes endpoints pass through held(), so a test can delay an answer by its search
        // term or by the id looked up.
        server.on("/search", [this](const FakeRequest& request) { return held(search(request), request); });
        server.on("/lookup", [this](const FakeRequest& request) { return held(lookup(request), request); });
        server.on("/uts/v3/configurations",
                  FakeReply::json(R"({"data":{"applicationProps":{"requiredParamsMap":{"Default":{"utsk":"K"}}}}})"));
        server.on("/uts/v3/search", [this](const FakeRequest& request) {
            const std::string term = request.param("searchTerm").value_or("");
            Json items = Json::array();
            // Other terms get an empty shelf. The answer mixes a film with a show, so film mode
            // has to sort the show out. The date is in milliseconds: 818,985,600 seconds are 9,479
            // days after 1970, which is 15 December 1995.
            if (term == "Heat")
                items = {{{"id", "m1"}, {"type", "Movie"}, {"title", "Heat"}, {"releaseDate", 818985600000}},
                         {{"id", "s1"}, {"type", "Show"}, {"title", "Heat Harbour"}}};
            return held(FakeReply::json(shelf(items)), request);
        });
    }
    void TearDown() override {
        {
            // Gates open first. A test that stopped early may have left an answer waiting, and
            // shutting down the server or the workers could then hang.
            std::lock_guard lock(mutex);
            for (auto& [name, gate] : gates) gate->release();
        }
        // The pane holds a reference to the model, so it goes before it. The drain that follows
        // runs what was still queued for the main thread while the model exists.
        pane.reset();
        main.drain();
        // The demo settings are static and would otherwise start the script in the next test.
        PickerDemo::mode.reset();
        PickerDemo::tab.reset();
        ImageLoader::setShared(nullptr);
        model.reset();
        FakeTMDBModelTest::TearDown();
    }

    // The iTunes Store: films and shows by term, seasons and episodes by id.
    static FakeReply search(const FakeRequest& request) {
        const std::string term = request.param("term").value_or("");
        const std::string entity = request.param("entity").value_or("");
        Json found = Json::array();
        // The three films cover the forms of the detail line: length with overview, length with an
        // empty overview, and overview without a length. Two share a title, so a test can tell
        // whether the chosen one was used.
        if (entity == "movie" && term == "Heat")
            found = {film(12, "Heat", "1995-12-15T08:00:00Z", 170, "A heist."),
                     film(13, "Heat Wave", "2001-01-01T08:00:00Z", 95, ""),
                     film(14, "Heat", "2010-05-05T08:00:00Z", std::nullopt, "Later.")};
        if (entity == "movie" && term == "Ronin") found = {film(20, "Ronin", "1998-09-25T08:00:00Z", 122, "")};
        // Only the first show has a description, and the third has no seasons in lookup(), which
        // gives a show with an empty season menu.
        if (entity == "tvSeason" && term == "Harbour Lights")
            found = {show(100, "Harbour Lights", "2019-03-01T08:00:00Z", "Lighthouse keepers."),
                     show(101, "Harbour Lights After Dark", "2021-05-05T08:00:00Z"),
                     show(102, "Harbour Lights Revisited", "2023-01-01T08:00:00Z")};
        if (entity == "tvSeason" && term == "Orbit Street")
            found = {show(456, "Orbit Street", "1989-12-17T08:00:00Z"), show(457, "Orbit Street Stories", "")};
        return FakeReply::json(rows(found));
    }
    static FakeReply lookup(const FakeRequest& request) {
        const std::string id = request.param("id").value_or("");
        const std::string entity = request.param("entity").value_or("");
        Json found = Json::array();
        // Adds the seasons only when this show and its seasons are asked for. A season's id is the
        // show's id times 100 plus the number, so season 2 of show 100 is 10002 and season 37 of
        // show 456 is 45637.
        auto seasons = [&](int show, const std::string& name, std::vector<int> numbers) {
            if (id != std::to_string(show) || entity != "tvSeason") return;
            for (int number : numbers)
                found.push_back({{"wrapperType", "collection"},
                                 {"artistId", show},
                                 {"collectionId", show * 100 + number},
                                 {"collectionName", name + ", Season " + std::to_string(number)}});
        };
        // The order differs from the one shown in the menu, so the pane has to sort: 1, 2, 3, 0
        // arrives and 3, 2, 1, 0 is expected.
        seasons(100, "Harbour Lights", {1, 2, 3, 0});
        seasons(101, "Harbour Lights After Dark", {1, 2, 3, 4, 5});
        seasons(456, "Orbit Street", {36, 37});
        if (entity == "tvEpisode") {
            // Throws when the id is not a number, so an episode lookup in these tests has to carry
            // a season's numeric id.
            const int collection = std::stoi(id);
            // Seasons not named here get four episodes, for example 10001. Tests rely on these
            // sizes to recognise which list has arrived.
            const std::map<int, int> counts = {{10000, 1}, {10002, 20}, {10003, 6}, {45636, 20}, {45637, 20}};
            const int count = counts.count(collection) ? counts.at(collection) : 4;
            for (int number = 1; number <= count; ++number) {
                Json episode = {{"wrapperType", "track"},
                                {"collectionId", collection},
                                {"trackNumber", number},
                                {"trackName", (collection == 45637 ? "Planet " : "Episode ") + std::to_string(number)}};
                // Season 0 of show 100 is sent without dates or lengths, for the test of rows that
                // lack both.
                if (collection != 10000) {
                    // The episode number doubles as the day in March, so episode 14 is dated
                    // 2019-03-14. A season of more than 31 episodes would get dates that do not
                    // exist.
                    episode["releaseDate"] = "2019-03-" + fmt::format("{:02}", number) + "T08:00:00Z";
                    episode["trackTimeMillis"] = 44 * 60'000;
                }
                found.push_back(episode);
            }
        }
        return FakeReply::json(rows(found));
    }

    // Answers for `name` (a search term or a looked-up id) wait until released.
    std::shared_ptr<test::Gate> hold(const std::string& name) {
        // The lock is needed because the server's handlers read the map while the test writes to
        // it. Call this before the request is made, since a reply already built has no gate. A
        // second call with the same name puts a new gate in place of the first.
        std::lock_guard lock(mutex);
        return gates[name] = std::make_shared<test::Gate>();
    }
    // Only attaches the gate and returns, so the waiting happens outside the lock. Waiting in here
    // would block hold() and TearDown(), which need the same mutex. Names are compared by value,
    // whichever of the three parameters carries them.
    FakeReply held(FakeReply reply, const FakeRequest& request) {
        std::lock_guard lock(mutex);
        for (const char* key : {"term", "searchTerm", "id"})
            if (auto value = request.param(key); value && gates.count(*value)) reply.gate = gates[*value];
        return reply;
    }

    // A file of Review with a guess of the given kind; no guess when the title is empty.
    ResolvedFile reviewFile(const std::string& name, const std::string& title, MediaKind kind = MediaKind::movie,
                            std::optional<int64_t> season = {}, std::optional<int64_t> episode = {}) {
        ResolvedFile file;
        file.file.url = dir.path() / name;
        file.file.duration = 44 * 60;
        if (!title.empty()) {
            file.guess = Guess{};
            file.guess->kind = kind;
            file.guess->title = title;
            file.guess->season = season;
            file.guess->episode = episode;
        }
        // Starts as uncertain, so a verdict that is certain later proves that the choice was
        // applied.
        file.verdict = Verdict::needsLook({"Check it"});
        LibraryItem item{"item", kind, "Item", {}, {}, {}, {file}};
        // The model gets a list with this one file. The returned file is a copy made before any
        // choice, so tests look the file up in the model again to see a result.
        model->setItems({item});
        return file;
    }

    // Keeps the real services and points the catalogue clients at the local server, so requests,
    // parsing and thread changes are all exercised.
    PickerServices services() {
        return test::withFakeCatalogues(PickerServices::real(Runtime{main, workers, clock}), server.baseUrl());
    }

    ExternalPickerPane& open(const ResolvedFile& file, SourceID source, bool startTV) {
        ExternalPickerPane::Inputs inputs{file.file.url, source, startTV,
                                          [this](const ExtShow& show) { handed.push_back(show); },
                                          [this] { ++closes; }};
        // The new pane is built before the assignment destroys the one from an earlier call. A
        // test may therefore open several in turn, but the counts in closes and handed carry on
        // from one to the next.
        pane = std::make_unique<ExternalPickerPane>(*model, std::move(inputs), services());
        // A fixed size and a shown window are needed by the tests that click, scroll or ask
        // whether something is visible.
        pane->resize(620, 520);
        pane->show();
        return *pane;
    }

    // Drains the main thread before every look at the condition, because results from the workers
    // reach the pane there. Waiting without the drain would never see them.
    bool settle(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            main.drain();
            return done();
        });
    }
    bool searched() {
        // A pane that has not begun is not loading either, so started is needed to avoid taking
        // that moment for a finished search.
        return settle([&] { return pane->state().started && !pane->state().loading; });
    }
    // Until the chosen show's episodes are listed and no load is on its way.
    bool episodesListed() {
        // The comma runs idle() once episodes are there and then yields true. If the wait fails,
        // idle() is skipped and the result is false.
        return settle([&] { return !pane->state().episodes.empty(); }) && (idle(), true);
    }
    // Gives late work a chance to show itself when there is no condition to wait for: 20 rounds of
    // 10 ms, at least 200 ms. Tests use it before checking that something did not happen.
    void idle() {
        for (int i = 0; i < 20; ++i) {
            main.drain();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<std::string> listedIDs() const {
        std::vector<std::string> ids;
        if (pane->state().isTV)
            for (const auto& entry : pane->state().shows) ids.push_back(entry.id);
        else
            for (const auto& entry : pane->state().movies) ids.push_back(entry.id);
        return ids;
    }
    // Names the page on top of the stack: the spinner, the list or the text for an empty result.
    QString shownResults() const {
        return test::byName<QStackedWidget>(pane.get(), "paneResults")->currentWidget()->objectName();
    }
    QString text(const QString& name, const QObject* root = nullptr) const {
        return test::byName<QLabel>(root ? root : pane.get(), name)->text();
    }
    // The row widgets the lists show now (rows of earlier lists may wait to be deleted).
    QWidget* resultRow(const std::string& id) const {
        for (int i = 0; i < results()->count(); ++i)
            if (results()->item(i)->data(Qt::UserRole).toString().toStdString() == id)
                return results()->itemWidget(results()->item(i));
        ADD_FAILURE() << "no result " << id;
        return nullptr;
    }
    QWidget* episodeRow(int number) const {
        for (int i = 0; i < episodeList()->count(); ++i)
            if (episodeList()->item(i)->data(Qt::UserRole) == QVariant(number))
                return episodeList()->itemWidget(episodeList()->item(i));
        ADD_FAILURE() << "no episode " << number;
        return nullptr;
    }
    QPushButton* button(const char* name) const { return test::byName<QPushButton>(pane.get(), name); }
    QListWidget* results() const { return test::byName<QListWidget>(pane.get(), "paneResultList"); }
    QListWidget* episodeList() const { return test::byName<QListWidget>(pane.get(), "episodeList"); }
    QComboBox* seasonMenu() const { return test::byName<QComboBox>(pane.get(), "seasonMenu"); }
    void chooseSeason(int season) {
        const int index = seasonMenu()->findData(season);
        ASSERT_GE(index, 0);
        seasonMenu()->setCurrentIndex(index);
        // Setting the index in code does not emit activated(), which Qt keeps for a choice by the
        // user, so the signal is sent by hand.
        Q_EMIT seasonMenu()->activated(index);
    }
    QStringList seasonTexts() const {
        QStringList texts;
        for (int i = 0; i < seasonMenu()->count(); ++i) texts << seasonMenu()->itemText(i);
        return texts;
    }
    void clickEpisode(int number) {
        for (int i = 0; i < episodeList()->count(); ++i)
            if (episodeList()->item(i)->data(Qt::UserRole) == QVariant(number)) {
                QListWidgetItem* item = episodeList()->item(i);
                // A row outside the view has a rectangle outside the viewport and a click there
                // would miss it, so the list is scrolled first.
                episodeList()->scrollToItem(item);
                // Clicks on the viewport, which receives a list's mouse events, 30 pixels in from
                // the right edge of the row and 5 down.
                test::click(episodeList()->viewport(), episodeList()->visualItemRect(item).topRight() + QPoint(-30, 5));
                return;
            }
        ADD_FAILURE() << "no episode " << number;
    }
    // The chosen episode's row: the number of the highlighted row, none when no row is.
    std::optional<int> highlighted() const {
        // Reads the rows' own property and not the pane's state, so a test can catch a choice that
        // is stored but not shown. If several rows were lit, the last one would be returned.
        std::optional<int> found;
        for (int i = 0; i < episodeList()->count(); ++i)
            if (auto* row = episodeList()->itemWidget(episodeList()->item(i)); row && row->property("chosen").toBool())
                found = episodeList()->item(i)->data(Qt::UserRole).toInt();
        return found;
    }
    size_t searchesFor(const std::string& entity) const {
        size_t count = 0;
        // A request without an entity compares unequal and is not counted.
        for (const auto& request : server.requestsTo("/search")) count += request.param("entity") == entity ? 1 : 0;
        return count;
    }

    std::unique_ptr<AppModel> model;
    std::unique_ptr<ExternalPickerPane> pane;
    FakeImageLoader images;
    // Collects what "Not listed?" passes on, so tests can compare the show and the number of
    // calls.
    std::vector<ExtShow> handed;
    int closes = 0;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<test::Gate>> gates;
};

TEST_F(ExternalPickerPaneTest, TheOpeningSearchShowsTheSpinnerThenTheListWithTheCredit) {
    // Set before the pane opens, because opening starts the search by itself and the answer could
    // come before the gate.
    auto gate = hold("Heat");
    open(reviewFile("Heat.1995.mkv", "Heat"), SourceID::appleTV, false);
    // Once the request has reached the server its answer is held, so the loading state checked
    // below cannot end by itself.
    ASSERT_TRUE(settle([&] { return gate->arrivals() >= 1; }));
    main.drain();
    EXPECT_TRUE(pane->state().loading);
    EXPECT_EQ(shownResults(), "paneLoading");
    EXPECT_EQ(pane->state().query, "Heat");
    EXPECT_EQ(test::byName<QLineEdit>(pane.get(), "paneQuery")->placeholderText(), "Search Apple TV");
    EXPECT_EQ(text("credit"), "Details and artwork from Apple");
    EXPECT_FALSE(button("paneUseThis")->isEnabled());
    gate->release();
    ASSERT_TRUE(searched());
    EXPECT_EQ(shownResults(), "paneResultList");
    EXPECT_EQ(listedIDs(), std::vector<std::string>{"m1"});
    EXPECT_TRUE(pane->state().shows.empty()) << "a film answer empties the shows";
    auto* row = resultRow("m1");
    EXPECT_EQ(text("year", row), "(1995)");
    EXPECT_EQ(row->findChild<QWidget*>("detail"), nullptr) << "no minutes, no overview: no detail line";
}

TEST_F(ExternalPickerPaneTest, AQueryOfSpacesFindsNothingWithoutAsking) {
    open(reviewFile("Heat.1995.mkv", "Heat"), SourceID::appleTV, false);
    ASSERT_TRUE(searched());
    results()->setCurrentRow(0);
    EXPECT_EQ(pane->state().pickedID, "m1");
    EXPECT_TRUE(button("paneUseThis")->isEnabled()) << "film mode: a listed film is enough";
    // Forgets the opening search, so the count of 0 at the end is about the empty query alone.
    server.clearLog();
    pane->change([](ExternalPickerPane::State& state) { state.query = " \t  "; });
    test::click(button("paneSearch"));
    EXPECT_TRUE(pane->state().movies.empty());
    EXPECT_FALSE(pane->state().loading);
    EXPECT_EQ(pane->state().pickedID, "m1") << "an empty search keeps the choice";
    EXPECT_EQ(shownResults(), "paneNothingFound");
    EXPECT_EQ(text("placardTitle"), "Nothing found on Apple TV");
    EXPECT_EQ(text("placardDescription"), "Try fewer words, or look in another tab.");
    // The choice m1 is still stored but no longer listed. The button needs both, or it could apply
    // a film that the user cannot see.
    EXPECT_FALSE(button("paneUseThis")->isEnabled());
    // A request sent late from a worker would be missed without this pause.
    idle();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ExternalPickerPaneTest, FilmRowsTheirDetailsAndTheQueryOfAFileWithoutGuess) {
    open(reviewFile("Heat.1995.mkv", "Heat"), SourceID::itunes, false);
    ASSERT_TRUE(searched());
    EXPECT_EQ(listedIDs(), (std::vector<std::string>{"12", "13", "14"})) << "the catalogue's order";
    EXPECT_EQ(test::byName<ClampedLabel>(resultRow("12"), "detail")->text(), "170 min · A heist.");
    // The separator follows the length even when the overview is an empty string. Film 14 has no
    // length and shows the overview alone.
    EXPECT_EQ(test::byName<ClampedLabel>(resultRow("13"), "detail")->text(), "95 min · ");
    EXPECT_EQ(test::byName<ClampedLabel>(resultRow("14"), "detail")->text(), "Later.");
    EXPECT_EQ(test::byName<ClampedLabel>(resultRow("12"), "title")->text(), "Heat");
    // The service sends an address for 100 × 100. The pane rewrites the size in the file name to
    // ask for a larger picture.
    EXPECT_EQ(test::byName<Thumb>(resultRow("12"), "poster")->url(), "https://images.example/12/300x300bb.jpg");
    EXPECT_EQ(text("credit"), "Details and artwork from Apple's iTunes Store");
    EXPECT_EQ(test::byName<QLineEdit>(pane.get(), "paneQuery")->placeholderText(), "Search iTunes Store");

    server.clearLog();
    open(reviewFile("Some.Show.S02E05.mkv", ""), SourceID::itunes, false);
    ASSERT_TRUE(searched());
    // Without a guess the query is the file name without its extension. The dots inside the name
    // stay, as the request below confirms.
    EXPECT_EQ(pane->state().query, "Some.Show.S02E05");
    ASSERT_EQ(server.requestsTo("/search").size(), 1u);
    EXPECT_EQ(server.requestsTo("/search")[0].param("term"), "Some.Show.S02E05");
    EXPECT_EQ(shownResults(), "paneNothingFound");
    EXPECT_EQ(text("placardTitle"), "Nothing found on iTunes Store");
}

TEST_F(ExternalPickerPaneTest, ANewSearchKeepsTheOldListUntilItsAnswerAndOnlyTheNewestAnswerCounts) {
    open(reviewFile("Heat.1995.mkv", "Heat"), SourceID::itunes, false);
    ASSERT_TRUE(searched());
    // Holds the older of the two searches, so the answers arrive in the reverse order of the
    // questions.
    auto ronin = hold("Ronin");
    pane->change([](ExternalPickerPane::State& state) { state.query = "Ronin"; });
    test::click(button("paneSearch"));
    ASSERT_TRUE(settle([&] { return ronin->arrivals() >= 1; }));
    main.drain();
    EXPECT_TRUE(pane->state().loading);
    EXPECT_EQ(shownResults(), "paneResultList") << "the old list stays, no spinner";
    EXPECT_EQ(listedIDs(), (std::vector<std::string>{"12", "13", "14"}));

    // A newer search while the older is held: the newer answer stays when the older one comes last.
    pane->change([](ExternalPickerPane::State& state) { state.query = "Heat"; });
    test::press(test::byName<QLineEdit>(pane.get(), "paneQuery"), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return !pane->state().loading; }));
    // Makes a choice before the late answer is let go, as an answer wrongly accepted would replace
    // the list and clear it.
    results()->setCurrentRow(1);
    ronin->release();
    idle();
    EXPECT_EQ(listedIDs(), (std::vector<std::string>{"12", "13", "14"}));
    EXPECT_EQ(pane->state().pickedID, "13") << "the late answer does not clear the choice";
    EXPECT_FALSE(pane->state().loading);
    EXPECT_EQ(closes, 0) << "Return in the field searches only";
}

TEST_F(ExternalPickerPaneTest, SwitchingToShowsClearsTheChoiceAndSearchesTheSameQuery) {
    // The title is known as a show and not as a film, so the opening search in film mode finds
    // nothing.
    open(reviewFile("Harbour.mkv", "Harbour Lights"), SourceID::itunes, false);
    ASSERT_TRUE(searched());
    EXPECT_EQ(shownResults(), "paneNothingFound");
    // Puts a film and a choice into the state by hand, since the search found none. The switch can
    // then be seen to clear the choice at once but keep the list until the answer.
    pane->change([](ExternalPickerPane::State& state) {
        state.movies = {ExtMovie{SourceID::itunes, "77", "Stored"}};
        state.pickedID = "77";
    });
    auto* kind = test::byName<SegmentedControl>(pane.get(), "paneKind");
    test::click(kind, kind->segmentRect(1).center());
    EXPECT_TRUE(pane->state().isTV);
    // Checked before anything is drained, so the clearing has to happen in the click itself and
    // not with the answer.
    EXPECT_FALSE(pane->state().pickedID) << "at once";
    EXPECT_EQ(pane->state().movies.size(), 1u) << "until the answer";
    ASSERT_TRUE(searched());
    EXPECT_EQ(searchesFor("tvSeason"), 1u);
    EXPECT_EQ(server.requestsTo("/search").back().param("term"), "Harbour Lights");
    EXPECT_TRUE(pane->state().movies.empty());
    EXPECT_EQ(listedIDs(), (std::vector<std::string>{"100", "101", "102"}));
    EXPECT_EQ(test::byName<ClampedLabel>(resultRow("100"), "detail")->text(), "Lighthouse keepers.");
    EXPECT_EQ(resultRow("101")->findChild<QWidget*>("detail"), nullptr);
    EXPECT_FALSE(test::byName(pane.get(), "episodeRegion")->isVisible()) << "no show picked";
}

TEST_F(ExternalPickerPaneTest, UseThisForAFilmRematchesItAndCloses) {
    const ResolvedFile file = reviewFile("Heat.1995.mkv", "Heat");
    open(file, SourceID::itunes, false);
    ASSERT_TRUE(searched());
    // The second film called Heat, from 2010. The year checked below shows that the chosen id
    // decides and not the first film of that title.
    results()->setCurrentRow(2);
    EXPECT_EQ(pane->state().pickedID, "14");
    test::click(button("paneUseThis"));
    ASSERT_TRUE(settle([&] { return closes == 1; }));
    const auto now = PickerLogic::fileAt(model->allFiles(), file.file.url);
    ASSERT_TRUE(now && now->match);
    EXPECT_EQ(now->match->kind, MediaKind::movie);
    EXPECT_EQ(now->match->title, "Heat");
    EXPECT_EQ(now->match->year, 2010);
    EXPECT_TRUE(now->verdict.isCertain());

    // "Cancel" only closes.
    open(file, SourceID::itunes, false);
    ASSERT_TRUE(searched());
    test::click(button("paneCancel"));
    // The count goes on from the first pane, which closed once, so one more close makes two.
    EXPECT_EQ(closes, 2);
}

TEST_F(ExternalPickerPaneTest, EpisodeRowsReadInEachLookTheyAreSwitchedTo) {
    const ResolvedFile file = reviewFile("Harbour.Lights.S02E14.mkv", "Harbour Lights", MediaKind::tv, 2, 14);
    open(file, SourceID::itunes, true);
    ASSERT_TRUE(searched());
    results()->setCurrentRow(0);
    ASSERT_TRUE(episodesListed());
    // The dark look comes twice, so rows that keep the colours of an earlier look are noticed on
    // the way back as well.
    for (const Look look : {Look::dark, Look::light, Look::dark}) {
        Theme::applyLook(look);
        idle();
        SCOPED_TRACE(look == Look::dark ? "dark" : "light");
        // The neighbours of the chosen episode 14: they are not highlighted, so their plain text
        // colours are measured, and they are in view because the list is centred on 14.
        for (const int number : {13, 15}) {
            QWidget* row = episodeRow(number);
            ASSERT_NE(row, nullptr);
            for (const char* part : {"label", "title"})
                EXPECT_GE(test::textContrast(*test::byName<QWidget>(row, part)), 4.5) << number << " " << part;
        }
    }
    Theme::applyLook(Look::light);
}

TEST_F(ExternalPickerPaneTest, AShowOpensOnTheGuessedSeasonWithTheGuessedEpisodeInTheMiddle) {
    const ResolvedFile file = reviewFile("Harbour.Lights.S02E14.mkv", "Harbour Lights", MediaKind::tv, 2, 14);
    open(file, SourceID::itunes, true);
    ASSERT_TRUE(searched());
    EXPECT_EQ(searchesFor("movie"), 0u);
    results()->setCurrentRow(0);
    EXPECT_EQ(pane->state().pickedID, "100");
    EXPECT_TRUE(test::byName(pane.get(), "episodeRegion")->isVisible());
    // Nothing has been drained since the pick, so no episodes have arrived and the empty text
    // stands in their place.
    EXPECT_EQ(text("noEpisodes"), "This season has no episodes on iTunes Store.") << "while loading";
    ASSERT_TRUE(episodesListed());
    // Sorted from the highest down, which puts season 0, shown as Specials, at the end.
    EXPECT_EQ(pane->state().seasons, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(seasonTexts(), (QStringList{"3", "2", "1", "Specials"}));
    EXPECT_EQ(pane->state().season, 2);
    EXPECT_EQ(seasonMenu()->currentText(), "2");
    EXPECT_EQ(pane->state().episodes.size(), 20u);
    EXPECT_EQ(pane->state().episode, 14);
    EXPECT_EQ(highlighted(), 14);
    EXPECT_TRUE(button("paneUseThis")->isEnabled());

    // Episode 14 stands in the middle of the list.
    QListWidget* list = episodeList();
    EXPECT_EQ(list->height(), 130);
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
    // Items count from 0, so item 13 is episode 14.
    const QRect row = list->visualItemRect(list->item(13));
    // Half a row of tolerance, plus one for rounding, because scrolling may not be able to centre
    // a row exactly.
    EXPECT_NEAR(row.center().y(), list->viewport()->height() / 2, row.height() / 2 + 1);

    auto* fourteen = episodeRow(14);
    EXPECT_EQ(text("label", fourteen), "E14");
    EXPECT_EQ(test::byName<ClampedLabel>(fourteen, "title")->text(), "Episode 14");
    EXPECT_EQ(text("date", fourteen), "2019-03-14");
    EXPECT_EQ(text("minutes", fourteen), "44 min");

    // "Not listed?" hands the show over as listed, whatever is chosen.
    test::click(button("notListed"));
    // The button must work while an episode is chosen and must not close the pane, which is still
    // used below.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], pane->state().shows[0]);

    test::click(button("paneUseThis"));
    ASSERT_TRUE(settle([&] { return closes == 1; }));
    const auto now = PickerLogic::fileAt(model->allFiles(), file.file.url);
    ASSERT_TRUE(now && now->match);
    EXPECT_EQ(now->match->kind, MediaKind::tv);
    EXPECT_EQ(now->match->title, "Harbour Lights");
    EXPECT_EQ(now->match->season, 2);
    EXPECT_EQ(now->match->episode, 14);
}

TEST_F(ExternalPickerPaneTest, UseThisNeedsTheChosenEpisodeInTheSeasonShown) {
    // Guesses a season but no episode, so the right list opens with nothing chosen.
    open(reviewFile("Harbour.mkv", "Harbour Lights", MediaKind::tv, 3), SourceID::itunes, true);
    ASSERT_TRUE(searched());
    results()->setCurrentRow(0);
    ASSERT_TRUE(episodesListed());
    EXPECT_EQ(pane->state().season, 3);
    EXPECT_FALSE(pane->state().episode) << "no episode guessed";
    EXPECT_FALSE(button("paneUseThis")->isEnabled());
    clickEpisode(5);
    EXPECT_EQ(pane->state().episode, 5);
    EXPECT_EQ(highlighted(), 5);
    EXPECT_TRUE(button("paneUseThis")->isEnabled());

    // Season 1 lists four episodes: 5 stays chosen, no row is lit and "Use This" is off.
    chooseSeason(1);
    // The size tells the lists apart: season 3 has six episodes and season 1 has four.
    ASSERT_TRUE(settle([&] { return pane->state().episodes.size() == 4; }));
    EXPECT_EQ(pane->state().episode, 5);
    EXPECT_EQ(highlighted(), std::nullopt);
    EXPECT_FALSE(button("paneUseThis")->isEnabled());
    // Clicking the disabled button must do nothing; the pause lets a wrongly started match finish
    // and be seen as a close.
    test::click(button("paneUseThis"));
    idle();
    EXPECT_EQ(closes, 0);

    // The Specials: an episode without date or minutes shows its number and title only.
    chooseSeason(0);
    ASSERT_TRUE(settle([&] { return pane->state().episodes.size() == 1; }));
    auto* special = episodeRow(1);
    EXPECT_EQ(special->findChild<QLabel*>("date"), nullptr);
    EXPECT_EQ(special->findChild<QLabel*>("minutes"), nullptr);
    EXPECT_EQ(text("label", special), "E1");
}

TEST_F(ExternalPickerPaneTest, TheSeasonForGuessesTheCatalogueDoesNotList) {
    // Season 7 of a show with five: the highest; episode 14 is not there, so none is chosen.
    open(reviewFile("Harbour.mkv", "Harbour Lights", MediaKind::tv, 7, 14), SourceID::itunes, true);
    ASSERT_TRUE(searched());
    // Show 101 has seasons 1 to 5, so the guess of 7 falls back to 5. That season lists four
    // episodes, and the guessed 14 is not among them.
    results()->setCurrentRow(1);
    ASSERT_TRUE(episodesListed());
    EXPECT_EQ(pane->state().season, 5);
    EXPECT_FALSE(pane->state().episode);
    EXPECT_FALSE(button("paneUseThis")->isEnabled());

    // A show without seasons: an empty menu, season 1 asked for, the empty text.
    results()->setCurrentRow(2);
    EXPECT_EQ(pane->state().pickedID, "102");
    EXPECT_TRUE(pane->state().seasons.empty()) << "a new pick empties the seasons";
    // No list will ever come for this show, so there is nothing to wait for except time.
    idle();
    EXPECT_EQ(seasonMenu()->count(), 0);
    EXPECT_EQ(pane->state().season, 1);
    EXPECT_TRUE(pane->state().episodes.empty());
    EXPECT_EQ(text("noEpisodes"), "This season has no episodes on iTunes Store.");
}

TEST_F(ExternalPickerPaneTest, AnEpisodeListForASeasonNoLongerShownIsDropped) {
    open(reviewFile("Harbour.mkv", "Harbour Lights", MediaKind::tv, 2), SourceID::itunes, true);
    ASSERT_TRUE(searched());
    results()->setCurrentRow(0);
    ASSERT_TRUE(episodesListed());
    // The id of season 1 of show 100. Only its list is held; season 3, with id 10003, answers
    // freely.
    auto first = hold("10001");
    chooseSeason(1);
    ASSERT_TRUE(settle([&] { return first->arrivals() >= 1; }));
    chooseSeason(3);
    // Season 3 must be in place before the held list is let go, otherwise the late answer would
    // have nothing to overwrite.
    ASSERT_TRUE(settle([&] { return pane->state().episodes.size() == 6 && pane->state().episodes[0].season == 3; }));
    first->release();
    idle();
    EXPECT_EQ(pane->state().season, 3);
    EXPECT_EQ(pane->state().episodes.at(0).season, 3) << "season 1's late list was dropped";
}

TEST_F(ExternalPickerPaneTest, TheDemoChoosesTheShowThenEpisodeSixteen) {
    PickerDemo::mode = "apple";
    open(reviewFile("Orbit.mkv", "Orbit Street", MediaKind::tv, 37), SourceID::itunes, true);
    ASSERT_TRUE(searched());
    idle();
    EXPECT_FALSE(pane->state().pickedID) << "the script waits 3 s first";
    // The clock belongs to the test, so the three seconds pass at once and the script moves only
    // when it is advanced.
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(settle([&] { return pane->state().pickedID == "456"; }));
    ASSERT_TRUE(episodesListed());
    EXPECT_EQ(pane->state().season, 37);
    EXPECT_FALSE(pane->state().episode);
    // Five seconds are one short of the script's next step. The one second added below makes six
    // and selects the episode, which fixes the delay from both sides.
    clock.advance(std::chrono::seconds(5));
    idle();
    EXPECT_FALSE(pane->state().episode) << "6 s after choosing";
    clock.advance(std::chrono::seconds(1));
    main.drain();
    EXPECT_EQ(pane->state().episode, 16);
    EXPECT_EQ(test::byName<ClampedLabel>(episodeRow(16), "title")->text(), "Planet 16");

    // Without the mode, nothing follows the opening search.
    PickerDemo::mode.reset();
    // Opened while the mode is empty. Ten seconds are well past the three after which the script
    // would have picked a show.
    open(reviewFile("Orbit.mkv", "Orbit Street", MediaKind::tv, 37), SourceID::itunes, true);
    ASSERT_TRUE(searched());
    clock.advance(std::chrono::seconds(10));
    idle();
    EXPECT_FALSE(pane->state().pickedID);

    // The sheet closed: the script's next step does nothing.
    PickerDemo::mode = "apple";
    open(reviewFile("Orbit.mkv", "Orbit Street", MediaKind::tv, 37), SourceID::itunes, true);
    ASSERT_TRUE(searched());
    // Ends the pane without destroying it, so its state can still be read afterwards. A script
    // step that is already waiting has to notice this and leave the choice empty.
    pane->end();
    clock.advance(std::chrono::seconds(3));
    idle();
    EXPECT_FALSE(pane->state().pickedID);
}

}  // namespace
}  // namespace corvel
