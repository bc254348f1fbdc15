/*
 * Drives the History screen the way a user would and checks what it shows, what it changes in the
 * model and what it asks of the desktop. A test puts entries in the History, builds the screen
 * alone or inside the main window, then clicks, types or walks with Tab. Results are read from the
 * list's lines, written as a short string of letters, from the model, and from fakes that record
 * alerts, file panels, pictures asked for and files added again. Work is drained after an action,
 * before the outcome is checked. Clock, locale and time zone are fixed, so day titles and times
 * don't depend on the machine.
 */
#include "screens/main/history_view.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "../review/harness.h"
#include "../review/look_contrast.h"
#include "app/history_posters.h"
#include "foundation/atomic_file.h"
#include "main_model_fixture.h"
#include "screens/kit/app_windows.h"
#include "screens/kit/desktop.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/small_controls.h"
#include "screens/kit/theme.h"
#include "screens/main/focus_walk.h"
#include "screens/main/root_view.h"
#include "support/picture_builder.h"
#include "tagging/restore_points.h"

namespace corvel {
namespace {

using Tab = AppModel::Tab;
using Path = std::filesystem::path;
using Kind = HistoryListModel::Kind;

// 15 March 2024, 19:45 UTC.
const IsoTime::TimePoint evening = *HistoryJson::parseDate("2024-03-15T19:45:00Z");

// The clock stands at 20:45 UTC on 15 March 2024, one hour after the evening the entries are
// counted back from. Fields not set here keep the values of the current environment.
HistoryRows::Environment fixedEnvironment() {
    HistoryRows::Environment environment = HistoryRows::Environment::current();
    environment.now = [] { return evening + std::chrono::hours(1); };
    environment.locale = "en_US";
    environment.timeZone = "UTC";
    return environment;
}

// Holds the fakes and the screen under test. A test calls makeView for the screen alone or
// makeWindow for the whole window, and the helpers then work on whichever of the two exists.
class HistoryViewTest : public test::MainModelTest {
protected:
    // The fakes are registered before a screen is built, so that alerts, file panels and picture
    // requests reach them and not the real desktop.
    void SetUp() override {
        Alerts::setShared(&alerts);
        Desktop::setShared(&desktop);
        ImageLoader::setShared(&images);
    }
    // The screens go first, while the fakes they may still call are registered. The shared
    // pointers are then cleared, because they point at members that die with the fixture.
    void TearDown() override {
        root.reset();
        view.reset();
        Alerts::setShared(nullptr);
        Desktop::setShared(nullptr);
        ImageLoader::setShared(nullptr);
    }

    // An entry of the show "Harbour Lights" season 2 written in run "batch", or a film when no episode.
    HistoryEntry entry(const std::string& name, std::optional<int> episode, const std::string& result,
                       int minutesBefore = 0, const std::string& batch = "B1") {
        // The path names a file under the test's folder that is not created here. Tests that need
        // it on disk call createFile, and leaving it out stands for a file that is gone.
        HistoryEntry e;
        e.id = Uuid::make();
        // A larger number means an older entry, and a negative one lies after the evening: -24 *
        // 60 gives 16 March, 19:45.
        e.date = evening - std::chrono::minutes(minutesBefore);
        e.path = (dir.path() / "media" / (name + ".mp4")).string();
        e.title = name;
        if (episode) {
            e.show = "Harbour Lights";
            e.season = 2;
            e.episode = episode;
            // Episodes with the same batch and season come out as one row of the list, so the
            // default batch gathers them. A batch name other than "B1" gives the second id. Films
            // get no batch and keep a row each.
            e.batchID = batch == "B1" ? "9F8E7D6C-0000-4000-8000-000000000001" : "9F8E7D6C-0000-4000-8000-000000000002";
        } else {
            e.isMovie = true;
        }
        e.result = result;
        // Results other than "done", "skipped" among them, carry a message.
        if (result != "done") e.message = "The file couldn't be opened.";
        return e;
    }

    // The History holds the entries (newest first, as the store keeps them).
    void keep(const std::vector<HistoryEntry>& newestFirst) {
        // Appending puts an entry on top, so the vector is walked from its end: the entry listed
        // first is appended last and ends up newest.
        for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) history.append(*it);
    }

    // Call it after keep to start with a filled list, or before it to see the empty page first.
    // Files the screen adds again are recorded in `added`, one element per call.
    void makeView() {
        view = std::make_unique<HistoryView>(
            *model, HistoryView::Services{
                        {}, [this](const std::vector<Path>& files) { added.push_back(files); }, fixedEnvironment()});
        view->resize(820, 640);
        view->show();
        test::drain(&main);
    }

    // The History screen inside the main window, its toolbar in the header strip.
    void makeWindow() {
        root = std::make_unique<RootView>(*model, RootView::Services{windows, {}, {}});
        // The root view is assigned before the screen is made, and the first service reads it only
        // when called. The screen is a plain pointer handed over to the root view, so `view` stays
        // null and shown() has to search for it.
        auto* screen = new HistoryView(
            *model, HistoryView::Services{[this] { return root->historyIndex(); },
                                          [this](const std::vector<Path>& files) { added.push_back(files); },
                                          fixedEnvironment()});
        root->setScreen(RootView::Screen::history, screen, screen->toolbar());
        root->resize(1000, 700);
        root->show();
        test::drain(&main);
    }

    // Needs makeView or makeWindow to have run, since with neither there is no root view to
    // search.
    HistoryView& shown() { return view ? *view : *root->findChild<HistoryView*>(); }
    QWidget* currentPage() { return shown().findChild<QStackedWidget*>()->currentWidget(); }

    // The kinds of the list's lines, as letters: d day, r row, o open details, c the clear line.
    std::string shape() {
        std::string letters;
        // The numeric value of the kind picks the letter, so the string follows the order of the
        // enum, and values 3 and 4 both read as c. A day with two closed rows and the clear line
        // under it gives "drrc".
        for (int at = 0; at < shown().lines().size(); ++at)
            letters += "drocc"[static_cast<int>(shown().lines().line(at).kind)];
        return letters;
    }
    // Use it on a line that carries a row, not on a day's title: the pointer is followed without a
    // check.
    const HistoryRow& rowAt(int line) { return *shown().lines().line(line).row; }

    // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
    // list itself. Clicking a closed row opens it and clicking it again closes it, which shifts
    // the numbers of the lines below by one.
    void clickLine(int line) {
        QListView* list = shown().list();
        test::click(list->viewport(), list->visualRect(shown().lines().index(line)).center());
        test::drain(&main);
    }

    // A saved original for the file, as the tag writer leaves it.
    void saveOriginal(const std::string& path) {
        // The folder is derived from the file's path alone, so an original can be saved for a file
        // that does not exist.
        const Path folder = RestorePoints::folder(path);
        std::filesystem::create_directories(folder);
        AtomicFile::write(folder / "ilst.bin", "saved");
    }
    void createFile(const std::string& path) {
        std::filesystem::create_directories(Path(path).parent_path());
        AtomicFile::write(path, "video");
    }

    // The fakes are declared before the screens, and members are destroyed in reverse order, so a
    // screen never outlives the fakes it uses.
    FakeAlerts alerts;
    FakeDesktop desktop;
    FakeImageLoader images;
    FakeAppWindows windows;
    // One element per call, so adding three files one at a time can be told from adding three at
    // once.
    std::vector<std::vector<Path>> added;
    std::unique_ptr<HistoryView> view;
    std::unique_ptr<RootView> root;
};

// Goes through the three pages, nothing yet, the list and nothing found, and shows that the export
// follows the stored History and not the page on view.
TEST_F(HistoryViewTest, EmptyStatesAndTheWholeHistoryExported) {
    makeView();
    EXPECT_EQ(currentPage()->objectName(), "nothingYet");
    EXPECT_FALSE(test::byName(view->toolbar(), "export")->isEnabled()) << "nothing to export";

    keep({entry("Heat", std::nullopt, "done"), entry("Alien", std::nullopt, "failed", 5)});
    // The History now holds two entries while the page is made to look empty. That separates the
    // page from the export button, which stays enabled because there is something to write.
    model->setForceEmptyHistory(true);
    test::drain(&main);
    EXPECT_EQ(currentPage()->objectName(), "nothingYet") << "forced empty, whatever the History holds";
    EXPECT_EQ(test::byName<QLabel>(view.get(), "placardTitle")->text(), "Nothing yet");
    EXPECT_EQ(test::byName<QLabel>(view.get(), "placardDescription")->text(),
              "Files Corvel changes will be listed here.");
    EXPECT_TRUE(test::byName(view->toolbar(), "export")->isEnabled());

    model->setForceEmptyHistory(false);
    test::drain(&main);
    EXPECT_EQ(currentPage()->objectName(), "historyList");
    // Both films fall on 15 March, so one day title stands above two rows and the clear line.
    EXPECT_EQ(shape(), "drrc");
    auto* search = test::byName<QLineEdit>(view->toolbar(), "search");
    EXPECT_EQ(search->placeholderText(), "Search");
    search->setFocus();
    // Neither title contains the word, so the search leaves no rows. This gives a different page
    // from the one for a History that is empty.
    test::type(search, "zebra");
    test::drain(&main);
    EXPECT_EQ(model->historyQuery(), "zebra");
    EXPECT_EQ(currentPage()->objectName(), "nothingHere");
    EXPECT_EQ(test::byName<QLabel>(view.get(), "nothingHere")->text(), "Nothing here yet.");
    EXPECT_EQ(view->findChild<QPushButton*>("clearHistory"), nullptr) << "no Clear History… without rows";

    auto* exportButton = test::byName<QToolButton>(view->toolbar(), "export");
    EXPECT_TRUE(exportButton->isEnabled());
    EXPECT_EQ(exportButton->toolTip(), "Export History as CSV");
    // The path the fake's save panel answers with. It differs from the proposed name checked
    // below, so the file must be written where the user chose.
    desktop.savePath = dir.path() / "History.csv";
    test::click(exportButton);
    test::drain(&main);
    ASSERT_FALSE(desktop.calls.empty());
    EXPECT_EQ(desktop.calls.back().what, "saveFile");
    EXPECT_EQ(desktop.calls.back().paths, std::vector<Path>{"Corvel History.csv"}) << "the proposed name";
    EXPECT_NE(desktop.calls.back().url.find("(*.csv)"), std::string::npos) << "comma-separated text only";
    // The search for "zebra" is still in force and finds no rows, yet both entries have to be in
    // the file.
    EXPECT_EQ(test::readFile(dir.path() / "History.csv"), history.csv()) << "the whole History, not the rows found";
    EXPECT_NE(history.csv().find("Alien"), std::string::npos);
}

// With no savePath set, the fake's panel counts as cancelled: the call is recorded but no file and
// no alert follow. With a path that can't be written, the failure has to reach the user.
TEST_F(HistoryViewTest, ExportCancelledOrUnwritable) {
    keep({entry("Heat", std::nullopt, "done")});
    makeView();
    view->exportHistory();
    EXPECT_EQ(desktop.calls.size(), 1u);
    EXPECT_TRUE(alerts.asked().empty()) << "a cancelled panel writes and says nothing";

    // A place that cannot be written, whoever runs the test: its folder is a file.
    AtomicFile::write(dir.path() / "plain", "x");
    desktop.savePath = dir.path() / "plain" / "Corvel History.csv";
    view->exportHistory();
    EXPECT_FALSE(std::filesystem::exists(*desktop.savePath));
    ASSERT_EQ(alerts.asked().size(), 1u);
    EXPECT_EQ(alerts.asked()[0].title, "Couldn't export History");
    EXPECT_FALSE(alerts.asked()[0].text.isEmpty()) << "the reason is given";
}

TEST_F(HistoryViewTest, AFailedSeasonRowUnderFailedTriesAllItsFilesAgain) {
    // Three episodes of one batch and a film an hour older, on the same day: four entries make two
    // rows, hence "drrc" below.
    keep({entry("Pilot", 1, "done", 1), entry("Storm", 2, "failed", 2), entry("Fog", 3, "done", 3),
          entry("Heat", std::nullopt, "done", 60)});
    makeView();
    EXPECT_EQ(shape(), "drrc");
    test::click(test::byName<SegmentedControl>(view->toolbar(), "show"),
                test::byName<SegmentedControl>(view->toolbar(), "show")->segmentRect(2).center());
    test::drain(&main);
    EXPECT_EQ(model->historyFilter(), 2);
    // The film is gone, but the season stays with all three episodes although just one of them
    // failed. One failure marks the whole row as failed.
    ASSERT_EQ(shape(), "drc");
    const HistoryRow& row = rowAt(1);
    EXPECT_EQ(row.title, "Harbour Lights");
    EXPECT_EQ(row.sub, "Season 2 \u00B7 3 episodes");
    EXPECT_EQ(row.status, "Failed");
    EXPECT_TRUE(row.failed) << "drawn in red";
    EXPECT_EQ(row.line.rfind("Failed: ", 0), 0u);
    // Pilot is the newest of the three, one minute before 19:45, so the row shows 7:44. A narrow
    // no-break space stands before PM.
    EXPECT_EQ(view->timeText(row), QString::fromUtf8("7:44\u202FPM")) << "the newest entry's time";

    clickLine(1);
    ASSERT_EQ(shape(), "droc");
    EXPECT_EQ(model->historyOpen(), (std::set<std::string>{row.id()}));
    auto* again = test::byName<QPushButton>(view.get(), "tryAgain");
    EXPECT_EQ(again->text(), "Retry") << "the word the advice tells the user to press";
    EXPECT_NE(view->findChild<QPushButton*>("showInFiles"), nullptr);
    // Copied before the click, so that the comparison doesn't rest on what the list holds
    // afterwards.
    const std::vector<HistoryEntry> entries = rowAt(1).entries;
    test::click(again);
    test::drain(&main);
    ASSERT_EQ(added.size(), 3u) << "one add per file, done ones too";
    // The files are added in the order of the row's entries, each in a call of its own.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(added[i], std::vector<Path>{entries[i].path});
    EXPECT_EQ(model->tab(), Tab::review);
}

// The row is opened once and the look is then switched under it, so details already on view must
// take the new colours. Ending on dark again covers the change in both directions.
TEST_F(HistoryViewTest, AnOpenRowReadsInEachLookItIsSwitchedTo) {
    keep({entry("Storm", 2, "failed", 2)});
    model->setTab(Tab::history);
    makeWindow();
    clickLine(1);
    ASSERT_EQ(shape(), "droc");
    for (const Look look : {Look::dark, Look::light, Look::dark}) {
        Theme::applyLook(look);
        test::drain(&main);
        SCOPED_TRACE(look == Look::dark ? "dark" : "light");
        // Looked up again after each switch, so the test holds whether the labels are kept or
        // built anew.
        const auto values = shown().findChildren<QLabel*>("detailValue");
        ASSERT_FALSE(values.isEmpty());
        // 4.5 to 1 is the least contrast WCAG asks for normal text at level AA.
        for (QLabel* value : values) EXPECT_GE(test::textContrast(*value), 4.5) << value->text().toStdString();
        for (const char* name : {"showInFiles", "clearHistory"})
            EXPECT_GE(test::textContrast(*test::byName<QPushButton>(&shown(), name)), 4.5) << name;
    }
    // The look is not part of the fixture, so it is put back for the tests that run after this
    // one.
    Theme::applyLook(Look::light);
}

TEST_F(HistoryViewTest, EveryControlThatTabReachesShowsItsMarkInBothLooks) {
    keep({entry("Storm", 2, "failed", 2), entry("Heat", std::nullopt, "done", 3)});
    model->setTab(Tab::history);
    makeWindow();
    // Opens the failed row, so that the buttons in its details are among the controls Tab can
    // reach.
    clickLine(1);
    root->activateWindow();
    // Qt reports a focus widget only for an active window, so the walk can't begin before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    for (const Look look : {Look::light, Look::dark}) {
        Theme::applyLook(look);
        test::drain(&main);
        // The walk in the second look must not begin where the first one ended.
        if (QApplication::focusWidget()) QApplication::focusWidget()->clearFocus();
        std::vector<QWidget*> visited;
        for (const std::string& failure : test::walkWithTab(*root, 80, &visited))
            ADD_FAILURE() << (look == Look::dark ? "dark: " : "light: ") << failure;
        std::vector<std::string> names;
        for (QWidget* widget : visited) names.push_back(widget->objectName().toStdString());
        for (const char* name : {"search", "showInFiles", "clearHistory"})
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        // In reading order: the header's controls above the list come before it.
        const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
        // A name that was not visited gets the position after the last one. That is never less
        // than another position, so a missing header control fails here too.
        for (const char* name : {"show", "export", "search"}) EXPECT_LT(at(name), at("historyList")) << name;
        EXPECT_LT(at("show"), at("export"));
        EXPECT_LT(at("export"), at("search"));
    }
    Theme::applyLook(Look::light);
}

// The restore question, asked after the row's menu was used with the keys, shows its focus at once:
// on its default button, "Cancel". Asked after a click, it shows no mark until a key is used.
TEST_F(HistoryViewTest, TheRestoreQuestionOpenedFromTheKeyboardMarksItsDefaultButton) {
    // A real message box is needed, as the fake alerts have no button that could take the focus.
    // It is a local, so the fixture's fake is registered again at the end of the test.
    MessageBoxAlerts questions;
    Alerts::setShared(&questions);
    const HistoryEntry tagged = entry("Pilot", 1, "done", 3);
    createFile(tagged.path);
    saveOriginal(tagged.path);
    keep({tagged});
    model->setTab(Tab::history);
    makeWindow();
    root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    ASSERT_EQ(shape(), "drc");
    // The question is a window of its own and not a child of the screen's list, so it is looked
    // for among the visible top-level widgets.
    const auto question = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) return box;
        return static_cast<QMessageBox*>(nullptr);
    };
    for (const Look look : {Look::light, Look::dark}) {
        SCOPED_TRACE(look == Look::dark ? "dark" : "light");
        Theme::applyLook(look);
        for (const bool byKeys : {true, false}) {
            SCOPED_TRACE(byKeys ? "by the keys" : "by a click");
            std::unique_ptr<QMenu> menu(shown().contextMenu(1, root.get()));
            ASSERT_NE(menu, nullptr);
            if (byKeys) {
                menu->popup(root->mapToGlobal(QPoint(200, 200)));
                ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
                // Down moves to the first action and Return takes it, so the last input before the
                // question is a key.
                test::press(menu.get(), Qt::Key_Down);
                test::press(menu.get(), Qt::Key_Return);
            } else {
                // The click makes the mouse the last input used. The action is then triggered
                // directly, so no key is involved in opening the question.
                test::click(shown().list()->viewport(), QPoint(5, 5));
                menu->actions().front()->trigger();
            }
            test::drain(&main);
            QMessageBox* box = question();
            ASSERT_NE(box, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowActive(box));
            test::drain(&main);
            auto* cancel = qobject_cast<QPushButton*>(QApplication::focusWidget());
            ASSERT_NE(cancel, nullptr);
            EXPECT_EQ(cancel->text(), "Cancel");
            EXPECT_EQ(cancel, box->defaultButton());
            const test::FocusMark mark = test::markOfFocused(*box);
            if (byKeys) {
                EXPECT_TRUE(test::isSeen(mark)) << mark.told();
                std::vector<QWidget*> visited;
                for (const std::string& failure : test::walkWithTab(*box, 20, &visited, true)) ADD_FAILURE() << failure;
                // Cancel and the restore button at the least.
                EXPECT_GE(visited.size(), 2u);
            } else {
                EXPECT_EQ(mark.strong, 0) << mark.told();
            }
            // Turns the question down, so nothing is queued and the next round gets the same
            // offer. The main window is then made active again, as the box had taken the focus.
            box->reject();
            test::drain(&main);
            root->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
        }
    }
    Theme::applyLook(Look::light);
    Alerts::setShared(&alerts);
}

TEST_F(HistoryViewTest, RowsOpenOneByOneAndStayOpenAcrossTabs) {
    keep({entry("Heat", std::nullopt, "done", 1), entry("Alien", std::nullopt, "done", 2),
          entry("Brazil", std::nullopt, "skipped", 3)});
    model->setTab(Tab::history);
    makeWindow();
    EXPECT_TRUE(shown().toolbar()->isVisible()) << "the toolbar sits in the header strip on History";
    EXPECT_FALSE(test::byName(root.get(), "reviewToolbar")->isVisible());
    ASSERT_EQ(shape(), "drrrc");
    // Rows are remembered by id and not by line, because opening a row moves the lines after it.
    const std::string alien = rowAt(2).id();
    clickLine(2);
    EXPECT_EQ(shape(), "drrorc");
    EXPECT_EQ(model->historyOpen(), (std::set<std::string>{alien}));
    EXPECT_EQ(shown().chevronAngle(alien), 90);
    EXPECT_EQ(shown().chevronAngle(rowAt(1).id()), 0);
    EXPECT_EQ(shown().findChild<QPushButton*>("tryAgain"), nullptr) << "a done row offers no buttons";
    const auto values = shown().findChildren<QLabel*>("detailValue");
    ASSERT_FALSE(values.isEmpty());
    EXPECT_TRUE(values.front()->textInteractionFlags() & Qt::TextSelectableByMouse);

    model->setTab(Tab::queue);
    test::drain(&main);
    EXPECT_FALSE(shown().toolbar()->isVisible());
    model->setTab(Tab::history);
    test::drain(&main);
    // Which rows are open is kept in the model's historyOpen, so leaving the tab and coming back
    // shows Alien still open.
    EXPECT_EQ(shape(), "drrorc");
    EXPECT_EQ(rowAt(2).id(), alien);

    clickLine(2);
    EXPECT_EQ(shape(), "drrrc");
    EXPECT_TRUE(model->historyOpen().empty());

    // A newer entry of another day goes on top at once.
    history.append(entry("Zardoz", std::nullopt, "done", -24 * 60));
    test::drain(&main);
    // Zardoz is dated 16 March, so it brings its own day title: "dr" goes in front of the earlier
    // "drrrc".
    EXPECT_EQ(shape(), "drdrrrc");
    // Counts entries, not the list's lines: days' titles and the clear line are left out.
    EXPECT_EQ(test::byName<QLabel>(root.get(), "subtitle")->text(), "4 items");

    test::click(test::byName<QPushButton>(&shown(), "clearHistory"));
    test::drain(&main);
    EXPECT_TRUE(model->askClearHistory());
}

TEST_F(HistoryViewTest, OpeningAndClosingARowChangesOnlyItsDetailsLine) {
    // Zardoz is 26 hours older than the evening, 14 March at 17:45, and so falls under a second
    // day title.
    keep({entry("Heat", std::nullopt, "done", 1), entry("Alien", std::nullopt, "done", 2),
          entry("Zardoz", std::nullopt, "done", 26 * 60)});
    makeView();
    ASSERT_EQ(shape(), "drrdrc");
    // The spies are attached once the list is filled, so they count just the changes made by the
    // four clicks below.
    QSignalSpy reset(&view->lines(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&view->lines(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&view->lines(), &QAbstractItemModel::rowsRemoved);
    // Marks the line that closes a day's card. In "drrdrc" these are the second row of the first
    // day and the one row of the second, giving "--L-L-".
    auto lastFlags = [&] {
        std::string flags;
        for (int at = 0; at < view->lines().size(); ++at) flags += view->lines().line(at).last ? 'L' : '-';
        return flags;
    };
    EXPECT_EQ(lastFlags(), "--L-L-");

    clickLine(1);
    EXPECT_EQ(shape(), "drordrc");
    // Kept to compare pointers later: if opening another row rebuilt the details, a different
    // widget would sit on this line.
    QWidget* firstDetails = view->list()->indexWidget(view->lines().index(2));
    ASSERT_NE(firstDetails, nullptr);
    clickLine(3);  // the last row of its day: its card now ends under the details
    EXPECT_EQ(shape(), "drorodrc");
    EXPECT_EQ(lastFlags(), "----L-L-");
    EXPECT_EQ(view->list()->indexWidget(view->lines().index(2)), firstDetails) << "the open row's details are kept";
    EXPECT_NE(view->list()->indexWidget(view->lines().index(4)), nullptr);

    clickLine(3);
    EXPECT_EQ(shape(), "drordrc");
    EXPECT_EQ(lastFlags(), "---L-L-");
    clickLine(1);
    EXPECT_EQ(shape(), "drrdrc");
    EXPECT_EQ(lastFlags(), "--L-L-");
    // Each of the four clicks adds or removes one line and no reset takes place. A reset would
    // drop the details widgets that are open.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(removed.count(), 2);
}

// A menu is offered for a row with a saved original that is not itself a restore. The test then
// follows the question through Cancel and through consent.
TEST_F(HistoryViewTest, TheRestoreOfferAndItsQuestion) {
    HistoryEntry restoreEntry = entry("Heat", std::nullopt, "done", 1);
    restoreEntry.isRestore = true;
    HistoryEntry plain = entry("Alien", std::nullopt, "done", 2);
    HistoryEntry tagged = entry("Pilot", 1, "done", 3);
    HistoryEntry untagged = entry("Storm", 2, "done", 4);
    // Alien's file is not created. Storm's is, but it gets no saved original, so the season row
    // has one entry that can be restored and one that can't.
    for (const auto& e : {restoreEntry, tagged, untagged}) createFile(e.path);
    saveOriginal(restoreEntry.path);
    saveOriginal(tagged.path);
    keep({restoreEntry, plain, tagged, untagged});
    makeView();
    ASSERT_EQ(shape(), "drrrc");
    EXPECT_EQ(view->contextMenu(1, view.get()), nullptr) << "a restore of its own";
    EXPECT_EQ(view->contextMenu(2, view.get()), nullptr) << "no saved original";
    EXPECT_EQ(view->contextMenu(0, view.get()), nullptr) << "a day's title";

    std::unique_ptr<QMenu> menu(view->contextMenu(3, view.get()));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* restore = menu->actions().front();
    EXPECT_EQ(restore->text(), "&Restore Original Details…");
    EXPECT_TRUE(restore->isEnabled());
    restore->trigger();
    ASSERT_TRUE(view->confirm());
    // The row has two episodes. The entries waiting for an answer are held by the view until the
    // question is answered.
    EXPECT_EQ(*view->confirm(), std::vector<HistoryEntry>{tagged}) << "only the entry with a saved original";
    ASSERT_EQ(alerts.openCount(), 1);
    EXPECT_EQ(alerts.asked().back().title, "Restore original details?");
    EXPECT_EQ(alerts.asked().back().text,
              "The tags and covers \u201CPilot.mp4\u201D had before Corvel first changed them are put back. The "
              "picture and sound are not touched.")
        << "the question names the file it restores";
    EXPECT_EQ(alerts.asked().back().buttons, (QStringList{"Cancel", "Restore 1 file"}));

    // The answer is the index of the button: 0 is Cancel, 1 is Restore. Either one clears the
    // waiting entries, but only the second adds a job.
    alerts.answer(0);
    EXPECT_FALSE(view->confirm());
    EXPECT_TRUE(model->queue().jobs().empty());

    // The menu is gone at the end of this statement, before the answer is given, so the question
    // must not depend on it.
    std::unique_ptr<QMenu>(view->contextMenu(3, view.get()))->actions().front()->trigger();
    alerts.answer(1);
    test::drain(&main);
    EXPECT_FALSE(view->confirm());
    ASSERT_EQ(model->queue().jobs().size(), 1u) << "restoreBatch queued the tagged file";
    EXPECT_EQ(model->queue().jobs()[0].request.file, Path(tagged.path));
    EXPECT_EQ(model->tab(), Tab::queue);

    // While the queue runs the offer is there but cannot be taken.
    ASSERT_TRUE(model->queue().active());
    std::unique_ptr<QMenu> during(view->contextMenu(3, view.get()));
    ASSERT_NE(during, nullptr);
    EXPECT_FALSE(during->actions().front()->isEnabled());
}

TEST_F(HistoryViewTest, AConfirmedRestoreOfGoneFilesSaysSo) {
    HistoryEntry one = entry("Pilot", 1, "done", 1);
    HistoryEntry two = entry("Storm", 2, "done", 2);
    // The originals are saved but the media files are never created. The offer looks at the
    // originals alone, and that the files are gone comes out after the user agrees.
    saveOriginal(one.path);
    saveOriginal(two.path);
    keep({one, two});
    makeView();
    std::unique_ptr<QMenu> menu(view->contextMenu(1, view.get()));
    ASSERT_NE(menu, nullptr) << "offered while the saved originals exist";
    menu->actions().front()->trigger();
    EXPECT_EQ(alerts.asked().back().buttons, (QStringList{"Cancel", "Restore 2 files"}));
    EXPECT_NE(alerts.asked().back().text.indexOf("these 2 files had before"), -1);
    alerts.answer(1);
    test::drain(&main);
    EXPECT_TRUE(model->queue().jobs().empty());
    EXPECT_EQ(model->toast(), "Nothing to restore: no saved originals for those files.");
    EXPECT_EQ(model->tab(), Tab::review) << "the tab was never touched";
}

// The entries are handed to reveal directly, so the History stays empty. All three files belong in
// one folder, and Storm's is never created.
TEST_F(HistoryViewTest, ShowInFilesSelectsWhatIsLeftOrOpensTheFolder) {
    HistoryEntry a = entry("Pilot", 1, "failed", 1), b = entry("Storm", 2, "failed", 2), c = entry("Fog", 3, "done", 3);
    createFile(c.path);
    // Created after Fog's file, so the order checked below comes from the entries and not from the
    // disk.
    createFile(a.path);
    makeView();
    view->reveal({a, b, c});
    ASSERT_EQ(desktop.calls.size(), 1u);
    EXPECT_EQ(desktop.calls[0].what, "revealFiles");
    EXPECT_EQ(desktop.calls[0].paths, (std::vector<Path>{a.path, c.path})) << "existing files in row order";

    std::filesystem::remove(a.path);
    std::filesystem::remove(c.path);
    view->reveal({a, b, c});
    ASSERT_EQ(desktop.calls.size(), 2u);
    EXPECT_EQ(desktop.calls[1].what, "openFolder");
    // With none of the files left, the folder they were in is opened instead.
    EXPECT_EQ(desktop.calls[1].paths, std::vector<Path>{Path(a.path).parent_path()});

    std::filesystem::remove_all(Path(a.path).parent_path());
    view->reveal({a, b, c});
    EXPECT_EQ(desktop.calls.size(), 2u) << "the folder is gone too: nothing";
}

TEST_F(HistoryViewTest, PostersComeFromTheLocalCopyElseTheCatalogue) {
    EXPECT_EQ(HistoryTexts::posterSource(std::nullopt).local, std::nullopt);
    EXPECT_EQ(HistoryTexts::posterSource(std::nullopt).remote, std::nullopt);

    QImage picture(20, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    std::filesystem::create_directories(HistoryPosters::dir());
    // The leading slash of the poster's path becomes an underscore in the local name. The content
    // is a PNG under a .jpg name, and it still counts as a usable picture.
    AtomicFile::write(HistoryPosters::dir() / "_abc.jpg", png.toStdString());
    AtomicFile::write(HistoryPosters::dir() / "_broken.jpg", "not a picture");
    // Its data claims 20000 by 20000 pixels, and such a copy is passed over for the remote
    // address, like the broken one.
    AtomicFile::write(HistoryPosters::dir() / "_huge.jpg", test::jpegClaiming(20000, 20000));
    const QString local = QString::fromStdString((HistoryPosters::dir() / "_abc.jpg").string());

    // In each case one source is expected and the other is empty: a usable local copy leaves no
    // remote address. "/abc" without an ending finds the same copy as "/abc.jpg".
    struct Case {
        const char* path;
        std::optional<QString> local;
        std::optional<QString> remote;
    };
    const Case cases[] = {
        {"/abc.jpg", local, std::nullopt},
        {"/abc", local, std::nullopt},
        {"/missing.jpg", std::nullopt, "https://image.tmdb.org/t/p/w342/missing.jpg"},
        {"/broken.jpg", std::nullopt, "https://image.tmdb.org/t/p/w342/broken.jpg"},
        {"/huge.jpg", std::nullopt, "https://image.tmdb.org/t/p/w342/huge.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto source = HistoryTexts::posterSource(std::string(c.path));
        EXPECT_EQ(source.local, c.local);
        EXPECT_EQ(source.remote, c.remote);
    }

    // The list asks the picture loader for what it draws.
    HistoryEntry withCopy = entry("Heat", std::nullopt, "done", 1);
    withCopy.posterPath = "/abc.jpg";
    HistoryEntry without = entry("Alien", std::nullopt, "done", 2);
    without.posterPath = "/missing.jpg";
    keep({withCopy, without});
    makeView();
    // Pictures are asked for while the rows are painted, so the view is rendered before the
    // requests are checked.
    test::render(*view);
    EXPECT_NE(std::find(images.asked.begin(), images.asked.end(), local), images.asked.end());
    EXPECT_NE(std::find(images.asked.begin(), images.asked.end(), "https://image.tmdb.org/t/p/w342/missing.jpg"),
              images.asked.end());
}

// The same moment is formatted for three environments, then the restore texts are checked for one
// file and for several.
TEST_F(HistoryViewTest, RowTimesInTheShortStyleOfTheLocale) {
    const HistoryTexts::ShortTime english(fixedEnvironment());
    EXPECT_EQ(english(*HistoryJson::parseDate("2024-03-15T15:45:00Z")), QString::fromUtf8("3:45\u202FPM"));
    HistoryRows::Environment newYork = fixedEnvironment();
    // New York was already on summer time on 15 March 2024, four hours behind UTC, so 15:45
    // becomes 11:45.
    newYork.timeZone = "America/New_York";
    EXPECT_EQ(HistoryTexts::ShortTime(newYork)(*HistoryJson::parseDate("2024-03-15T15:45:00Z")),
              QString::fromUtf8("11:45\u202FAM"));
    HistoryRows::Environment german = fixedEnvironment();
    german.locale = "de_DE";
    EXPECT_EQ(HistoryTexts::ShortTime(german)(*HistoryJson::parseDate("2024-03-15T15:45:00Z")), "15:45");

    EXPECT_EQ(HistoryTexts::restoreButton(3), "Restore 3 files");
    HistoryEntry one;
    one.path = "/films/Example Film (copy).mkv";
    EXPECT_EQ(HistoryTexts::restoreMessage({one}),
              "The tags and covers \u201CExample Film (copy).mkv\u201D had before Corvel first changed them are put "
              "back. The picture and sound are not touched.");
    // The wording goes by the number of entries: the same file given three times counts as three
    // files and is no longer named.
    EXPECT_EQ(HistoryTexts::restoreMessage({one, one, one}),
              "The tags and covers these 3 files had before Corvel first changed them are put back. The picture and "
              "sound are not touched.");
}

}  // namespace
}  // namespace corvel
