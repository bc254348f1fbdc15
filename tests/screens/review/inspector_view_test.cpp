/*
 * Tests what the inspector shows for a selected film or season and what it asks to be loaded for
 * it. The first tests call the presenter and the menu's text fitting directly with made-up files
 * and drafts; the rest build a real widget over an AppModel whose clock, main thread and workers
 * move when the test says so. A change to the model reaches the widget when the main executor is
 * drained, and a details load stays held until the workers are settled, so a test can look at the
 * page before, during and after a load. TMDB, the details loader and the pictures are fakes that
 * share the fixture's state: which files fail, which were loaded, and the setup of each client
 * made.
 */
#include "screens/review/inspector_view.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <mutex>

#include "app/app_model.h"
#include "app/history_store.h"
#include "app/manual_executor.h"
#include "app/workers.h"
#include "foundation/iso_time.h"
#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "matching/fake_catalogues.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/page_states.h"
#include "screens/kit/pictures.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/main/item_row_presenter.h"
#include "screens/review/artwork_page.h"
#include "screens/review/details_form.h"
#include "screens/review/harness.h"
#include "screens/review/inspector_presenter.h"
#include "screens/review/match_header.h"
#include "screens/review/tracks_page.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using test::byName;
namespace Presenter = InspectorPresenter;
using Page = InspectorView::Page;

// Makes a matched episode whose verdict needs a look, so the header doesn't call it ready until it
// is confirmed. Season and episode may be empty, which the title test uses to reach the S00E00
// case.
ResolvedFile episodeFile(const std::filesystem::path& path, std::optional<int64_t> season,
                         std::optional<int64_t> episode, std::optional<std::string> episodeTitle = {}) {
    ResolvedFile file;
    file.file.url = path;
    file.match = Match{};
    file.match->tmdbID = 1400;
    file.match->kind = MediaKind::tv;
    file.match->title = "Harbour Lights";
    file.match->season = season;
    file.match->episode = episode;
    file.match->episodeTitle = std::move(episodeTitle);
    file.verdict = Verdict::needsLook({"The episode title differs."});
    return file;
}

// Makes a film with a certain verdict, which counts as ready without a confirmation. With matched
// false the match stays empty while the verdict is still certain, so a title then has nothing but
// the file's name to come from.
ResolvedFile filmFile(const std::filesystem::path& path, bool matched = true) {
    ResolvedFile file;
    file.file.url = path;
    if (matched) {
        file.match = Match{};
        file.match->title = "The Long Walk";
        file.match->year = 1999;
    }
    file.verdict = Verdict::certain();
    return file;
}

// Makes an unedited draft. The fake loader builds its answers with it too, so the titles the form
// shows in the view tests come from here.
FileDraft draftOf(std::string title, std::optional<int64_t> season = {}, std::optional<int64_t> episode = {},
                  std::optional<int64_t> last = {}) {
    FileDraft draft;
    // The || binds tighter than the ?:, so either number alone makes it an episode. With neither
    // it is a film, even when the title is meant for an episode, and a caller that wants TV
    // without numbers has to set the kind itself.
    draft.details.kind = episode || season ? MediaKind::tv : MediaKind::movie;
    draft.details.title = std::move(title);
    draft.details.season = season;
    draft.details.episode = episode;
    draft.details.episodeEnd = last;
    // Copied last, once all the details are in, so that the draft starts out equal to its original
    // and holds no edits.
    draft.original = draft.details;
    return draft;
}

TEST(InspectorPresenter, PagesAndFileTitles) {
    // Each page must survive the way to its stored name and back. The names are matched with their
    // case: "Tracks" is a page's name, "details" in lower case is none.
    for (Page page : Presenter::allPages) EXPECT_EQ(Presenter::pageFrom(Presenter::rawValue(page)), page);
    EXPECT_EQ(Presenter::pageFrom("details"), std::nullopt);
    EXPECT_EQ(Presenter::rawValue(Page::tracks), "Tracks");
    // An index outside the pages is pulled to the nearest end instead of being refused: -1 gives
    // the first page and 3 the last.
    const struct {
        int index;
        Page page;
    } indices[] = {{-1, Page::details}, {0, Page::details}, {1, Page::tracks}, {2, Page::artwork}, {3, Page::artwork}};
    for (const auto& c : indices) EXPECT_EQ(Presenter::pageAt(c.index), c.page) << c.index;

    const FileDraft film = draftOf("The Long Walk");
    const FileDraft twice = draftOf("Pilot", 1, 2, 3);
    // Without numbers draftOf makes this a film; the copy below turns it into TV, and the copy is
    // what the table uses.
    const FileDraft unnumbered = draftOf("Pilot", std::nullopt, std::nullopt);
    FileDraft tvWithoutNumbers = unnumbered;
    tvWithoutNumbers.details.kind = MediaKind::tv;
    // A draft wins over the match: the file matched as episode 2 is titled E02–E03 because its
    // draft has an episodeEnd of 3. Missing numbers differ by source, as a draft leaves them out
    // while a match writes S00E00. A film without a draft takes its file name less the last
    // extension, not its match's title, so "The Walk (1999)" appears although the match says "The
    // Long Walk", and odd.name.mkv keeps its first dot.
    const struct Case {
        const char* what;
        ResolvedFile file;
        const FileDraft* draft;
        std::string title;
    } cases[] = {
        {"film draft", filmFile("/f/walk.mkv"), &film, "The Long Walk"},
        {"episode draft", episodeFile("/s/e.mkv", 1, 2), &twice, "S01E02\u2013E03 \u00b7 Pilot"},
        {"episode draft without numbers", episodeFile("/s/e.mkv", 1, 2), &tvWithoutNumbers, " \u00b7 Pilot"},
        {"episode match without numbers", episodeFile("/s/e.mkv", std::nullopt, std::nullopt), nullptr,
         "S00E00 \u00b7 "},
        {"episode match", episodeFile("/s/e.mkv", 2, 7, "Fog"), nullptr, "S02E07 \u00b7 Fog"},
        {"film without draft", filmFile("/f/The Walk (1999).mkv"), nullptr, "The Walk (1999)"},
        {"unmatched", filmFile("/f/odd.name.mkv", false), nullptr, "odd.name"},
    };
    for (const Case& c : cases) EXPECT_EQ(Presenter::title(c.file, c.draft), c.title) << c.what;
}

// An entry gets its file's name when another entry has the same title, and the parent folder as
// well when the file name is shared too. The folder goes just to the names that clash: of three
// equal titles, the two e16.mp4 read a/e16.mp4 and b/e16.mp4, while other.mp4 stays bare. Order is
// kept, and an entry with a title of its own is left alone.
TEST(InspectorPresenter, MenuEntriesThatWouldReadTheSameNameTheirFiles) {
    const std::string twice = "S37E16 \u00b7 The Planet Beneath the Pavement";
    const struct Case {
        const char* what;
        std::vector<std::pair<std::filesystem::path, std::string>> titled;
        std::vector<std::string> texts;
    } cases[] = {
        {"titles that differ",
         {{"/s/e15.mp4", "S37E15 \u00b7 Fog"}, {"/s/e16.mp4", twice}},
         {"S37E15 \u00b7 Fog", twice}},
        {"the same episode twice",
         {{"/s/orbit street s37e16.mp4", twice}, {"/s/e15.mp4", "S37E15 \u00b7 Fog"}, {"/s/clip.m4v", twice}},
         {twice + " \u2014 orbit street s37e16.mp4", "S37E15 \u00b7 Fog", twice + " \u2014 clip.m4v"}},
        {"the same name in two folders",
         {{"/a/e16.mp4", twice}, {"/b/e16.mp4", twice}, {"/b/other.mp4", twice}},
         {twice + " \u2014 a/e16.mp4", twice + " \u2014 b/e16.mp4", twice + " \u2014 other.mp4"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        for (const Presenter::MenuEntry& entry : Presenter::menuEntries(c.titled)) texts.push_back(entry.text());
        EXPECT_EQ(texts, c.texts) << c.what;
    }
}

// Goes through the outcomes by width: at 2000 pixels the text fits and comes back unchanged, at
// 260 the title is shortened so that the file name after the dash stays whole, and at 90 the name
// can't be kept. An entry that names no file is simply cut at its right end.
TEST(InspectorPresenter, AnEntryThatNamesItsFileIsCutInItsTitle) {
    const QFontMetrics metrics(Theme::font(TextStyle::body));
    const QString name = QStringLiteral("orbit street s37e16.mp4");
    const QString text = QStringLiteral("S37E16 \u00b7 The Planet Beneath the Pavement \u2014 ") + name;
    EXPECT_EQ(InspectorView::fitMenuText(metrics, text, name, 2000), text);
    const QString cut = InspectorView::fitMenuText(metrics, text, name, 260);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("S37E16"))) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith(QStringLiteral("\u2026 \u2014 ") + name)) << cut.toStdString();
    // The width is measured with the same metrics that did the cutting, so the limit holds
    // whatever font the machine has.
    EXPECT_LE(metrics.horizontalAdvance(cut), 260);
    // Without room for the name, the whole is cut in its middle.
    const QString narrow = InspectorView::fitMenuText(metrics, text, name, 90);
    EXPECT_TRUE(narrow.contains(QChar(0x2026)));
    EXPECT_LE(metrics.horizontalAdvance(narrow), 90);
    EXPECT_EQ(InspectorView::fitMenuText(metrics, text, {}, 260), metrics.elidedText(text, Qt::ElideRight, 260));
}

// Holds a model and, once open() has run, an inspector over it. Work moves in two steps:
// test::drain runs what waits on the main executor, which is enough for the view to follow the
// model and start a load, and settle() also lets the held loads finish.
class InspectorViewTest : public testing::Test {
protected:
    // The services' functions capture this and read the fixture's members when called, so a test
    // can change the token, the failing files or the cause after the model exists.
    InspectorViewTest() : history(dir / "history.json", clock) {
        AppModel::Services services{Runtime{main, workers, clock}, history};
        services.catalogues.tmdb = [this](bool, TMDBClientSetup setup) -> std::shared_ptr<TMDBLookups> {
            // No client is made without a token, and no setup is recorded, so the size of setups
            // counts the clients really handed out.
            if (!hasToken) return nullptr;
            setups.push_back(std::move(setup));
            return tmdb;
        };
        // Held on the workers until the test lets them run.
        services.catalogues.loadDetails = [this](const Match& match, const ScannedFile& file,
                                                 TMDBLookups&) -> DetailsLoader::Loaded {
            // Held for the whole call, so loads that overlapped would be logged and answered one
            // at a time. The tests read loaded and change failing without the lock, and so do it
            // while no load is running.
            std::lock_guard lock(mutex);
            loaded.push_back(file.url.filename().string());
            // Files fail by their bare name. The answer then has no draft, but carries the reason
            // the header will show and the cause, which is null unless the test set one.
            if (failing.contains(file.url.filename().string())) return {std::nullopt, unloaded, failingCause};
            // An episode's draft is titled after the episode, a film's after the film: e1 gives
            // "Pilot" and walk gives "The Long Walk". A test that changes the match therefore sees
            // the change in the next draft.
            return {draftOf(match.episodeTitle.value_or(match.title), match.season, match.episode), {}};
        };
        // A refresh asks the fake TMDB alone.
        services.catalogues.matcher = [](std::shared_ptr<TMDBLookups> client) {
            Matcher::Options options;
            options.order = std::vector<SourceID>{SourceID::tmdb};
            return Matcher(std::move(client), options);
        };
        services.catalogues.sharedSources = [] { return std::vector<ExternalSource*>{}; };
        model = std::make_unique<AppModel>(std::move(services));
        withToken(true);
        // Pictures, were any asked for, come from the fake: no test reaches a catalogue's server.
        ImageLoader::setShared(&images);
    }
    // The view goes first, while the model and the image loader it uses are still there. The rest
    // undoes state shared by the whole process, which would otherwise leak into the next test: the
    // image loader, the environment, the key store and the look.
    ~InspectorViewTest() override {
        view.reset();
        ImageLoader::setShared(nullptr);
        ProcessEnv::reset();
        KeyStore::resetForTests();
        Theme::applyLook(Look::light);
    }

    // Whether the run has a TMDB token, for the clients and for what the inspector says.
    void withToken(bool token) {
        hasToken = token;
        std::map<std::string, std::string> env;
        if (token) env["CORVEL_TMDB_TOKEN"] = "made-up-token";
        // The environment is replaced as a whole, so the variables that say where the user's
        // folders are must be carried over by hand. They are read before the replacement, and the
        // key store is reset after it.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            if (auto value = ProcessEnv::get(name)) env[name] = *value;
        ProcessEnv::setForTests(ProcessEnv::arguments(), env);
        KeyStore::resetForTests();
    }

    // Gives the model three items with five files: two seasons of two episodes that each need a
    // look, and between them a film that is certain. Tests rely on this order, as
    // items[0].files[0] is e1, and on the counts.
    void fill() {
        LibraryItem season;
        season.id = "s1";
        season.kind = MediaKind::tv;
        season.files = {episodeFile(e1, 1, 1, "Pilot"), episodeFile(e2, 1, 2, "Fog")};
        LibraryItem film;
        film.id = "f1";
        film.files = {filmFile(walk)};
        LibraryItem other;
        other.id = "s2";
        other.kind = MediaKind::tv;
        other.files = {episodeFile(o1, 2, 1, "Return"), episodeFile(o2, 2, 2, "Tide")};
        model->setItems({season, film, other});
    }

    // Sets items, selection and page before the view exists, so that the view starts from a
    // complete model. The one drain lets it ask for its load, which is still held on return. An
    // inspector file set earlier is left as it was, and a view from a former call is replaced.
    InspectorView& open(std::optional<std::string> reviewID, int page = 0) {
        fill();
        model->setReviewID(std::move(reviewID));
        model->setInspectorPage(page);
        view = std::make_unique<InspectorView>(*model);
        view->resize(400, 780);
        view->show();
        view->activateWindow();
        test::drain(&main);
        return *view;
    }
    // Lets the held loads run and their results reach the model.
    void settle() {
        workers.settle([&] { test::drain(&main); });
        test::drain(&main);
    }
    bool shows(QWidget* widget) { return widget && widget->isVisibleTo(view.get()); }
    // Null until the details page has been made. The helpers below dereference that page without
    // asking, so they are for tests that have shown it.
    MatchHeader* header() { return view->detailsPage() ? view->detailsPage()->header() : nullptr; }
    // Gives an empty string when the label is absent or hidden, so comparing with QString() checks
    // that no reason is on the page.
    QString missingDetails() {
        auto* label = view->detailsPage()->missingText();
        return label && shows(label) ? label->text() : QString();
    }
    // Compares the whole text, so a loading row that says it is waiting for TMDB doesn't count as
    // fetching.
    bool fetching() {
        auto* row = view->detailsPage()->loadingRow();
        return row && shows(row) && row->label()->text() == QStringLiteral("Fetching details\u2026");
    }
    bool hasDraft(const std::filesystem::path& file) { return model->drafts().contains(FileKey(file)); }

    // The order of the members matters. Those below are built from those above: the executor from
    // the clock, the workers from the executor, the history and the paths from the folder.
    // Destruction runs the other way, so the model goes before the executor, workers and history
    // it refers to.
    test::TempDir dir;
    ManualClock clock;
    ManualExecutor main{clock};
    ManualWorkers workers{main, ManualWorkers::Mode::hold};
    HistoryStore history;
    std::shared_ptr<test::FakeTMDB> tmdb = std::make_shared<test::FakeTMDB>();
    bool hasToken = true;
    // One entry for each client made, oldest first. A setup tells whether its load was cancelled,
    // which is how tests see that a load was given up.
    std::vector<TMDBClientSetup> setups;
    std::mutex mutex;
    // The names of the files the loader was asked for, in order, with those that failed included.
    std::vector<std::string> loaded;
    std::set<std::string> failing;
    // What failed for those, when a test says.
    std::exception_ptr failingCause;
    // Why the loader gives no draft for those.
    const std::string unloaded = "Couldn't reach the database, so its details couldn't be loaded";
    std::unique_ptr<AppModel> model;
    FakeImageLoader images;
    std::unique_ptr<InspectorView> view;

    const std::filesystem::path e1 = dir / "Harbour Lights S01E01.mkv";
    const std::filesystem::path e2 = dir / "Harbour Lights S01E02.mkv";
    const std::filesystem::path walk = dir / "The Long Walk.mkv";
    const std::filesystem::path o1 = dir / "Harbour Lights S02E01.mkv";
    const std::filesystem::path o2 = dir / "Harbour Lights S02E02.mkv";
};

// No selection and a selection whose item doesn't exist must look the same: the placard alone, no
// file, and nothing loaded.
TEST_F(InspectorViewTest, NoSelectedItemShowsThePlacard) {
    for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>("gone")}) {
        open(id);
        EXPECT_TRUE(shows(view->placard())) << id.value_or("none");
        EXPECT_FALSE(shows(view->tabRow()));
        EXPECT_EQ(byName<QLabel>(view->placard(), QStringLiteral("placardTitle"))->text(),
                  QStringLiteral("Select a movie or season"));
        EXPECT_FALSE(shows(byName(view->placard(), QStringLiteral("placardDescription"))));
        EXPECT_EQ(view->file(), std::nullopt);
        EXPECT_TRUE(loaded.empty());
    }
    // The same view has to leave the placard when a selection comes, without being built anew.
    model->setReviewID("f1");
    test::drain(&main);
    EXPECT_TRUE(shows(view->tabRow()));
    EXPECT_FALSE(shows(view->placard()));
}

// The view picks the file to show by itself: the model's if it belongs to the selected item,
// otherwise the item's first. The model's value is put right only by the task that runs on a new
// selection.
TEST_F(InspectorViewTest, TheFileOfAnotherItemGivesWayToTheFirstAndIsCorrectedOnlyWhenTheSelectionChanges) {
    fill();
    model->setInspectorFile(e2);
    // open() fills the model again with the same paths, so e2 still belongs to the season and is
    // kept.
    open("s1");
    EXPECT_EQ(model->inspectorFile(), e2) << "a file of the item stays";
    EXPECT_EQ(view->file()->file.url, e2);
    EXPECT_EQ(view->fileMenu()->currentText(), QStringLiteral("S01E02 \u00b7 Fog"));

    // o2 belongs to the other season. The view falls back to e1 at once, while the model goes on
    // holding o2 through this drain and through the change of page.
    model->setInspectorFile(o2);
    test::drain(&main);
    EXPECT_EQ(view->file()->file.url, e1);
    EXPECT_EQ(header()->subtitle(), QStringLiteral("S01E01 \u00b7 Pilot"));
    EXPECT_EQ(model->inspectorFile(), o2) << "only the task corrects it";
    model->setInspectorPage(1);
    test::drain(&main);
    EXPECT_EQ(model->inspectorFile(), o2) << "nor does a change of page";

    model->setReviewID("f1");
    test::drain(&main);
    EXPECT_EQ(model->inspectorFile(), walk);
    EXPECT_EQ(view->page(), Page::tracks) << "the page outlives the selection";
}

TEST_F(InspectorViewTest, TheFileMenuListsSeveralFilesAndWritesTheChoice) {
    open("f1");
    EXPECT_FALSE(shows(view->fileMenu()));
    model->setReviewID("s1");
    test::drain(&main);
    QComboBox* menu = view->fileMenu();
    ASSERT_TRUE(shows(menu));
    EXPECT_EQ(menu->accessibleName(), QStringLiteral("File"));
    ASSERT_EQ(menu->count(), 2);
    EXPECT_EQ(menu->itemText(0), QStringLiteral("S01E01 \u00b7 Pilot"));
    // Setting the index in code doesn't make a QComboBox emit activated, which it keeps for a
    // choice made by the user, so the signal is sent by hand.
    menu->setCurrentIndex(1);
    Q_EMIT menu->activated(1);
    test::drain(&main);
    EXPECT_EQ(model->inspectorFile(), e2);
    EXPECT_EQ(header()->subtitle(), QStringLiteral("S01E02 \u00b7 Fog"));

    // A draft renames its entry.
    settle();
    // Needs the settle before it, as there is no draft to change until the load has ended. The
    // load covered both files of the season, so e1 has one although e2 is shown.
    model->changeDraft(e1, [](FileDraft& draft) { draft.details.title = "Arrival"; });
    test::drain(&main);
    EXPECT_EQ(menu->itemText(0), QStringLiteral("S01E01 \u00b7 Arrival"));
    EXPECT_EQ(menu->currentIndex(), 1);
}

TEST_F(InspectorViewTest, TheTabsReadAndWriteTheModelsPage) {
    // Opens with a stored page of -1, which has to show the details.
    open("f1", -1);
    EXPECT_EQ(view->page(), Page::details);
    EXPECT_TRUE(shows(view->detailsPage()));
    EXPECT_TRUE(view->tab(Page::details)->isCurrent());
    for (Page page : Presenter::allPages) {
        const QString name = QString::fromLatin1(Presenter::rawValue(page).data());
        EXPECT_EQ(view->tab(page)->toolTip(), name);
        EXPECT_EQ(view->tab(page)->accessibleName(), name);
        // The pixel of slack is for a row whose width doesn't divide evenly among the tabs.
        EXPECT_NEAR(view->tab(page)->width(), view->tab(Page::details)->width(), 1) << "equal shares of the row";
    }
    model->setInspectorPage(3);
    test::drain(&main);
    EXPECT_EQ(view->page(), Page::artwork);
    ASSERT_NE(view->artworkPage(), nullptr);
    EXPECT_TRUE(shows(view->artworkPage()));
    EXPECT_FALSE(shows(view->detailsPage()));

    // Counts the model's notices about the page, which tells a write from a click that changed
    // nothing. The first click on Artwork is a write although that page is already shown: the
    // model holds 3, and the click stores 2. The second finds 2 and stores nothing.
    int told = 0;
    auto watch = model->observe([&](AppModelField field) { told += field == AppModelField::inspectorPage; });
    test::click(view->tab(Page::artwork));
    test::drain(&main);
    EXPECT_EQ(model->inspectorPage(), 2);
    EXPECT_EQ(told, 1);
    test::click(view->tab(Page::artwork));
    test::drain(&main);
    EXPECT_EQ(told, 1) << "the page shown is not stored again";
    test::click(view->tab(Page::tracks), {4, 4});
    test::drain(&main);
    EXPECT_EQ(model->inspectorPage(), 1);
    EXPECT_EQ(told, 2);
    ASSERT_NE(view->tracksPage(), nullptr);
    EXPECT_TRUE(shows(view->tracksPage()));
    EXPECT_FALSE(shows(view->artworkPage()));
    EXPECT_EQ(view->tracksPage()->file(), walk);
}

// One client serves a whole item: the season has two files, yet setups grows by one for each
// selection. The first load is cancelled while still held, so settling brings drafts for o1 and o2
// and none for e1.
TEST_F(InspectorViewTest, ANewSelectionCancelsThePreviousLoad) {
    open("s1");
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_TRUE(model->loadingDrafts().contains(FileKey(e1)));
    EXPECT_TRUE(fetching());
    model->setReviewID("s2");
    test::drain(&main);
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_TRUE(setups[0].isCancelled());
    EXPECT_FALSE(setups[1].isCancelled());
    EXPECT_TRUE(model->loadingDrafts().contains(FileKey(o1)));
    settle();
    EXPECT_FALSE(hasDraft(e1));
    EXPECT_TRUE(hasDraft(o1));
    EXPECT_TRUE(hasDraft(o2));
    // The draft replaced the loading row.
    ASSERT_NE(view->detailsPage()->form(), nullptr);
    EXPECT_EQ(view->detailsPage()->loadingRow(), nullptr);
    EXPECT_EQ(byName<QLineEdit>(view->detailsPage(), QStringLiteral("title"))->text(), QStringLiteral("Return"));

    // Hidden, the view gives its load up; shown again, it loads anew.
    model->setReviewID("s1");
    test::drain(&main);
    view->hide();
    // Checked before any drain, so hiding must cancel the load at once and not by way of queued
    // work.
    EXPECT_TRUE(setups.back().isCancelled());
    view->show();
    test::drain(&main);
    EXPECT_FALSE(setups.back().isCancelled());
    settle();
    EXPECT_TRUE(hasDraft(e1));
}

TEST_F(InspectorViewTest, AnEndedLoadWithoutADraftSaysWhyInsteadOfLoadingForEver) {
    // Must come before open(), which would otherwise get a client and start a load.
    withToken(false);
    open("s1");
    EXPECT_EQ(missingDetails(), QStringLiteral("Add your TMDB key in Settings first."));
    EXPECT_FALSE(fetching());
    model->setInspectorPage(2);
    test::drain(&main);
    auto* artwork = byName<QLabel>(view->artworkPage(), QStringLiteral("missingArtwork"));
    ASSERT_NE(artwork, nullptr);
    EXPECT_EQ(artwork->text(), QStringLiteral("Add your TMDB key in Settings first."));

    // With a token, a load that brings nothing; the next selection of the item loads again.
    withToken(true);
    // Just e1 fails. e2 is part of the same load and still gets its draft, so one file's failure
    // doesn't cost the others theirs.
    failing = {e1.filename().string()};
    model->setInspectorPage(0);
    // The item is left and chosen again, with a drain between, so that the view sees a new
    // selection and starts a load with the token now there.
    model->setReviewID("f1");
    test::drain(&main);
    model->setReviewID("s1");
    test::drain(&main);
    EXPECT_TRUE(fetching());
    EXPECT_EQ(missingDetails(), QString());
    settle();
    EXPECT_EQ(missingDetails(), QStringLiteral("No details could be loaded for this file."));
    EXPECT_TRUE(hasDraft(e2));
    // An unmatched file shows only its header.
    model->changeItems([&](std::vector<LibraryItem>& items) { items[0].files[0].match.reset(); });
    test::drain(&main);
    EXPECT_EQ(missingDetails(), QString());
    EXPECT_FALSE(fetching());
    EXPECT_EQ(view->detailsPage()->form(), nullptr);
    EXPECT_EQ(header()->title(), QStringLiteral("Not matched yet"));
}

// The film is ready by its verdict until the load ends without a draft. From then on the missing
// details outweigh the verdict and the loader's own words become the header's reason, while the
// page below gives its general sentence.
TEST_F(InspectorViewTest, ASureFilmWhoseDetailsCantBeHadNeedsALookWithWhy) {
    failing = {walk.filename().string()};
    open("f1");
    EXPECT_EQ(header()->status(), QStringLiteral("Ready"));
    settle();
    EXPECT_EQ(missingDetails(), QStringLiteral("No details could be loaded for this file."));
    EXPECT_EQ(header()->status(), QStringLiteral("Needs a look"));
    EXPECT_FALSE(header()->statusGood());
    EXPECT_EQ(header()->reasons(), QStringList{QString::fromStdString(unloaded)});
    // Review's row and counts say the same.
    const LibraryItem* film = InspectorPresenter::selectedItem(model->items(), std::string("f1"));
    ASSERT_NE(film, nullptr);
    const ItemRowPresenter::Status row = ItemRowPresenter::status(*film, model->confirmed());
    EXPECT_FALSE(row.ready);
    EXPECT_EQ(row.text, QStringLiteral("1 needs a look"));
    EXPECT_EQ(model->readyItemCount(), 0);
    // The footer's count is the rows' counts together.
    int open = 0;
    for (const LibraryItem& item : model->items()) open += ItemRowPresenter::openCount(item, model->confirmed());
    EXPECT_EQ(model->needsCheckingCount(), open);
    EXPECT_EQ(open, 5);

    // Nothing could be written for it, however right its match: "Yes, this is right" is not
    // offered, and a confirmation from elsewhere is not taken either.
    EXPECT_FALSE(shows(header()->confirmButton()));
    model->confirm(walk);
    test::drain(&main);
    EXPECT_EQ(header()->status(), QStringLiteral("Needs a look"));
    EXPECT_FALSE(header()->statusGood());
    EXPECT_EQ(header()->reasons(), QStringList{QString::fromStdString(unloaded)});
    EXPECT_EQ(model->readyItemCount(), 0);

    // A later load that brings the details shows them, and the film is as sure as it was.
    failing.clear();
    model->setReviewID("s1");
    test::drain(&main);
    model->setReviewID("f1");
    settle();
    EXPECT_TRUE(hasDraft(walk));
    EXPECT_EQ(missingDetails(), QString());
    EXPECT_EQ(header()->status(), QStringLiteral("Ready"));
    EXPECT_TRUE(header()->statusGood());
}

TEST_F(InspectorViewTest, ADraftDroppedInsideTheSelectedItemIsLoadedAgainOncePerDrop) {
    open("s1");
    settle();
    ASSERT_TRUE(hasDraft(e1));
    // Two by now, one for each episode. What follows is counted from here.
    const size_t loads = loaded.size();

    // A re-match inside the item: the same selection, the draft gone.
    model->changeItems([](std::vector<LibraryItem>& items) { items[0].files[0].match->episodeTitle = "Arrival"; });
    model->removeDraft(e1);
    test::drain(&main);
    EXPECT_TRUE(fetching());
    EXPECT_EQ(missingDetails(), QString());
    EXPECT_TRUE(model->loadingDrafts().contains(FileKey(e1)));
    settle();
    EXPECT_EQ(loaded.size(), loads + 1);
    EXPECT_EQ(byName<QLineEdit>(view->detailsPage(), QStringLiteral("title"))->text(), QStringLiteral("Arrival"));

    // Dropped again, and this time no draft comes: the ended load's reason shows.
    failing = {e1.filename().string()};
    model->removeDraft(e1);
    settle();
    EXPECT_EQ(loaded.size(), loads + 2);
    EXPECT_EQ(missingDetails(), QStringLiteral("No details could be loaded for this file."));
    // A failed load leaves the file without a draft, which is also what started it. This further
    // drain shows that the lack alone doesn't start another.
    test::drain(&main);
    EXPECT_EQ(loaded.size(), loads + 2) << "once per drop";
}

// The page shown is the file's own: a film whose load failed gets the details of its new record
// loaded for its page, once, after a refresh or a re-match; shown again as it was on a return to
// Review, it asks nothing and keeps saying why it has none.
TEST_F(InspectorViewTest, AFilmWhoseLoadFailedShowsTheDetailsOfItsNewRecordAfterARefreshOrARematch) {
    // The fake finds searches by title and year joined with a bar. The search leads to film 7, and
    // film 8 is there for the re-match to be pointed at.
    tmdb->movieSearches["The Long Walk|1999"] = {test::hit(7, "The Long Walk", "1999-06-01")};
    tmdb->movies[7] = test::film(7, "The Long Walk", "1999-06-01", 97);
    tmdb->movies[8] = test::film(8, "Ronin", "1998-09-25", 122);
    const struct Case {
        const char* what;
        std::function<void()> change;
        // The loads the change leads to, and the title shown then; none: the reason stays.
        size_t loads;
        std::optional<QString> title;
    } cases[] = {
        {"a refresh", [&] { model->refreshFromTMDB(model->reviewID().value_or("")); }, 1,
         QStringLiteral("The Long Walk")},
        {"a re-match", [&] { model->rematch(walk, 8); }, 1, QStringLiteral("Ronin")},
        {"a return to Review",
         [&] {
             view->hide();
             view->show();
         },
         0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        failing = {walk.filename().string()};
        // Builds the item by hand, as open() would fill in the usual library. The guess holds the
        // same title and year as the search prepared above.
        ResolvedFile film = filmFile(walk);
        film.guess = Guess{};
        film.guess->kind = MediaKind::movie;
        film.guess->title = "The Long Walk";
        film.guess->year = 1999;
        // The cases share one model, and the first two end with a draft for this file. Left in
        // place, it would keep the next case from starting with a failed load.
        model->removeDraft(walk);
        model->setItems(Matcher::group({film}));
        // Matcher::group gives the item its id, so it is read back rather than assumed.
        model->setReviewID(model->items().front().id);
        model->setInspectorPage(0);
        view = std::make_unique<InspectorView>(*model);
        view->resize(400, 780);
        view->show();
        settle();
        ASSERT_EQ(missingDetails(), QStringLiteral("No details could be loaded for this file."));
        // Taken after the failed load, so that the case's own loads are what is counted.
        const size_t loads = loaded.size();

        failing.clear();
        c.change();
        // The refresh's or the re-match's lookups end; the page's load, when it asks one, is under way.
        if (workers.held() > 0) workers.release(0);
        test::drain(&main);
        EXPECT_EQ(fetching(), c.loads > 0);
        EXPECT_EQ(missingDetails().isEmpty(), c.loads > 0);
        settle();
        EXPECT_EQ(loaded.size(), loads + c.loads);
        if (c.title) {
            EXPECT_EQ(missingDetails(), QString());
            ASSERT_NE(view->detailsPage()->form(), nullptr);
            EXPECT_EQ(byName<QLineEdit>(view->detailsPage(), QStringLiteral("title"))->text(), *c.title);
        } else {
            EXPECT_EQ(missingDetails(), QStringLiteral("No details could be loaded for this file."));
        }
        EXPECT_FALSE(fetching());
        view.reset();
    }
}

// While TMDB is left alone after a failure, a load that waits for the pause says so on the page,
// and until when; nothing is asked before then.
TEST_F(InspectorViewTest, ALoadWaitingForTMDBsPauseSaysSoAndUntilWhen) {
    using namespace std::chrono_literals;
    failing = {o1.filename().string(), o2.filename().string()};
    // An HTTP 500 as the cause is what makes the model leave TMDB alone for a while; the failures
    // in other tests carry no cause.
    failingCause = std::make_exception_ptr(TMDBError::http(500));
    open("s2");
    settle();
    ASSERT_EQ(loaded.size(), 2u);
    // Worked out from the manual clock, which the test alone advances, so the time on the page can
    // be compared exactly.
    const Clock::TimePoint until = clock.now() + 15s;

    failing.clear();
    model->setReviewID("s1");
    test::drain(&main);
    auto* row = view->detailsPage()->loadingRow();
    ASSERT_TRUE(row && shows(row));
    EXPECT_EQ(row->label()->text(),
              QString::fromStdString("Waiting for TMDB until " + IsoTime::timeOfDay(until) + "\u2026"));
    // Lets go of whatever the workers hold. The count stays at two because the load is waiting for
    // the clock, not for a worker.
    workers.settle([&] { test::drain(&main); });
    EXPECT_EQ(loaded.size(), 2u);

    // Exactly the length of the pause, so the load must start at its end and not a moment later.
    // Both episodes of s1 then load, which makes 2 + 2 = 4.
    clock.advance(15s);
    test::drain(&main);
    EXPECT_TRUE(fetching());
    settle();
    EXPECT_TRUE(hasDraft(e1));
    EXPECT_EQ(loaded.size(), 4u);
}

TEST_F(InspectorViewTest, TheHeaderConfirmsAndOpensThePicker) {
    open("s1");
    settle();
    EXPECT_EQ(header()->status(), QStringLiteral("Needs a look"));
    test::click(header()->confirmButton());
    test::drain(&main);
    EXPECT_EQ(header()->status(), QStringLiteral("Ready"));
    EXPECT_FALSE(shows(header()->confirmButton()));
    // The picker is asked for the file shown, e1, and can still be asked for once the match is
    // confirmed.
    test::click(header()->changeButton());
    EXPECT_EQ(model->matchPickerURL(), e1);
}

TEST_F(InspectorViewTest, ADraftDroppedWhileTitleHasTheFocusIsNotWrittenBack) {
    open("f1");
    settle();
    auto* title = byName<QLineEdit>(view->detailsPage(), QStringLiteral("title"));
    title->setFocus();
    test::drain(&main);
    QTest::keyClicks(title, QStringLiteral("!"));
    EXPECT_EQ(model->drafts().at(FileKey(walk)).details.title, "The Long Walk!");
    // No drain follows before the next key, so the field is still there and focused when its draft
    // is already gone. That keystroke must not bring the draft back.
    model->removeDraft(walk);
    QTest::keyClicks(title, QStringLiteral("?"));
    EXPECT_FALSE(hasDraft(walk));
    test::drain(&main);
    // Taking the focus away is the field's other chance to write its text. The workers are not
    // settled after the drop, so a draft found below could only have come from the field.
    view->tab(Page::tracks)->setFocus();
    test::drain(&main);
    EXPECT_FALSE(hasDraft(walk));
}

// Compares pixels with one another and not with fixed colours, so a change of palette doesn't
// break it. The point (2, 2) stands for the window's background, and it must itself differ between
// the two looks.
TEST_F(InspectorViewTest, AloneItDrawsItsTabsAndHeaderInBothLooks) {
    open("s1");
    settle();
    std::vector<QImage> pictures;
    for (Look look : {Look::light, Look::dark}) {
        Theme::applyLook(look);
        test::drain(&main);
        pictures.push_back(test::render(*view));
        const QImage& picture = pictures.back();
        EXPECT_EQ(picture.size(), QSize(400, 780));
        // The current tab's fill and the header's poster placeholder stand out from the window.
        const QColor window = picture.pixelColor(2, 2);
        const QPoint tab = view->tab(Page::details)->mapTo(view.get(), QPoint(4, 4));
        EXPECT_NE(picture.pixelColor(tab), window);
        const QPoint poster = header()->poster()->mapTo(view.get(), header()->poster()->rect().center());
        EXPECT_NE(picture.pixelColor(poster), window);
        EXPECT_GT(header()->mapTo(view.get(), QPoint()).y(), view->tabRow()->height());
    }
    EXPECT_NE(pictures[0].pixelColor(2, 2), pictures[1].pixelColor(2, 2));
}

// Walks every page in both looks, first with the film ready and then with a plan that can't be
// carried out, and checks that nothing is wider than the pane or reaches past its sides.
TEST_F(InspectorViewTest, EveryPageFitsThePaneAtItsNarrowestInBothLooksAlsoForASkippedFilm) {
    // The inspector's narrowest width beside the list.
    constexpr int narrowest = 300;
    open("f1");
    settle();
    ASSERT_TRUE(hasDraft(walk));
    view->resize(narrowest, 700);
    ConvertPlan skipped;
    skipped.source = walk;
    skipped.videoVerdict =
        VideoVerdict::unsupported("MPEG-2 video: not an Apple TV format, and Corvel never re-encodes video");
    for (const bool skip : {false, true}) {
        // The plan stays in the model, so the ready round has to come first.
        if (skip) model->setPlan(walk, skipped);
        for (const Look look : {Look::light, Look::dark}) {
            Theme::applyLook(look);
            for (const Page page : Presenter::allPages) {
                view->setPage(page);
                test::drain(&main);
                SCOPED_TRACE(testing::Message()
                             << (skip ? "skipped, " : "ready, ") << (look == Look::dark ? "dark, " : "light, ")
                             << Presenter::rawValue(page));
                if (skip && page == Page::details) {
                    // Makes sure the plan has really reached the header, without which the second
                    // round would measure the same pages as the first.
                    ASSERT_EQ(header()->status(), "Will be skipped");
                }
                QWidget* viewport = view->scrollArea()->viewport();
                QWidget* column = view->scrollArea()->widget();
                EXPECT_LE(column->width(), viewport->width());
                EXPECT_EQ(view->scrollArea()->horizontalScrollBar()->maximum(), 0);
                for (QWidget* part : column->findChildren<QWidget*>()) {
                    // Hidden parts have no place to check, and a child that is a window of its
                    // own, such as a menu's popup, isn't laid out in the column.
                    if (!part->isVisibleTo(view.get()) || part->window() != view.get()) continue;
                    const QRect place(part->mapTo(viewport, QPoint(0, 0)), part->size());
                    EXPECT_GE(place.left(), 0)
                        << part->metaObject()->className() << " " << part->objectName().toStdString();
                    // QRect::right() is the last column inside the rectangle, left + width - 1, so
                    // in a viewport 300 wide a part may end at 299.
                    EXPECT_LE(place.right(), viewport->width() - 1)
                        << part->metaObject()->className() << " " << part->objectName().toStdString();
                }
            }
        }
    }
}

}  // namespace
}  // namespace corvel
