// The main window's menus: what they offer, when, and what each command does to the model.
#include "entry/windows/menu_commands.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/main/review_view.h"
#include "screens/review/inspector_view.h"
#include "support/fake_server.h"
#include "windows_fixture.h"

namespace corvel {
namespace {

using Tab = AppModel::Tab;

// Shared by the tests that need a text field with the focus. They put a small screen of their own
// in place of the History screen, so the menus act on widgets whose content and focus the test
// controls.
class MenuCommandsTest : public test::WindowsTest {
protected:
    // The windows, active, with a screen of a text field and, when given, a widget under it.
    QLineEdit* showField(const QString& text, QWidget* other = nullptr) {
        open();
        auto* screen = new QWidget;
        auto* layout = new QVBoxLayout(screen);
        // Adding the field and the other widget to the layout makes them children of the screen,
        // so the tests use the pointers without deleting them.
        auto* field = new QLineEdit(text);
        layout->addWidget(field);
        if (other) layout->addWidget(other);
        scenes->mainWindow().root().setScreen(RootView::Screen::history, screen);
        model->setTab(Tab::history);
        test::drain(&main);
        QMainWindow& window = scenes->mainWindow();
        window.activateWindow();
        // An EXPECT, since an ASSERT cannot be used in a function that returns a value. Focus
        // changes count only in an active window, so the tests rely on this wait.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return field;
    }
};

TEST_F(MenuCommandsTest, TheMenusInOrder) {
    open();
    struct Row {
        QString menu, title, key;
        bool enabled;
        bool operator==(const Row&) const = default;
    };
    // A separator is a row without a title. The window opens on the drop screen, which has no
    // inspector: its command is there, and offers nothing to show.
    const std::vector<Row> expected = {
        {"&File", "&Add Files\u2026", "Ctrl+O", true},
        {"&File", "", "", true},
        {"&File", "&Quit", "Ctrl+Q", true},
        {"&Edit", "&Undo", "Ctrl+Z", false},
        {"&Edit", "&Redo", "Ctrl+Shift+Z", false},
        {"&Edit", "", "", true},
        {"&Edit", "Cu&t", "Ctrl+X", false},
        {"&Edit", "&Copy", "Ctrl+C", false},
        {"&Edit", "&Paste", "Ctrl+V", false},
        {"&Edit", "&Delete", "", false},
        {"&Edit", "Select &All", "Ctrl+A", false},
        {"&Edit", "", "", true},
        {"&Edit", "Setti&ngs\u2026", "Ctrl+,", true},
        {"&View", "Show &Inspector", "Ctrl+Alt+I", false},
        {"Hi&story", "&Clear History\u2026", "", false},
        {"&Help", "&Check for Updates\u2026", "", false},
        {"&Help", "", "", true},
        {"&Help", "&About Corvel", "", true},
    };
    std::vector<Row> shown;
    // Flattens the bar into one list, menu by menu, so a single comparison covers the order of the
    // menus and of the items in them. A separator's text is replaced by an empty one to match the
    // expected rows.
    for (QAction* menu : scenes->mainWindow().menuBar()->actions()) {
        ASSERT_NE(menu->menu(), nullptr);
        for (QAction* item : menu->menu()->actions())
            shown.push_back({menu->text(), item->isSeparator() ? QString() : item->text(),
                             item->shortcut().toString(QKeySequence::PortableText), item->isEnabled()});
    }
    EXPECT_EQ(shown.size(), expected.size());
    // Runs to the shorter of the two lists, so a missing or extra item still gets its neighbours
    // compared without reading past an end. The size check above reports the difference itself.
    for (size_t i = 0; i < std::min(shown.size(), expected.size()); ++i) {
        SCOPED_TRACE(expected[i].menu.toStdString() + " " + expected[i].title.toStdString());
        EXPECT_EQ(shown[i].menu, expected[i].menu);
        EXPECT_EQ(shown[i].title, expected[i].title);
        EXPECT_EQ(shown[i].key, expected[i].key);
        EXPECT_EQ(shown[i].enabled, expected[i].enabled);
    }
}

TEST_F(MenuCommandsTest, KeysReachTheMenus) {
    open();
    QMainWindow& window = scenes->mainWindow();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QMenuBar* bar = window.menuBar();
    // Alt alone puts the keyboard on the bar.
    QTest::keyPress(&window, Qt::Key_Alt, Qt::AltModifier);
    // The bar reacts when Alt is released with no other key pressed in between, so press and
    // release are sent separately.
    QTest::keyRelease(&window, Qt::Key_Alt, Qt::AltModifier);
    ASSERT_NE(bar->activeAction(), nullptr);
    EXPECT_EQ(bar->activeAction()->text(), "&File");
    // Takes the keyboard off the bar again, so that each case below starts from the window and not
    // from an active File menu.
    QTest::keyClick(bar, Qt::Key_Escape);
    ASSERT_EQ(bar->activeAction(), nullptr);

    struct Case {
        const char* what;
        std::function<void()> press;
        const char* menu;
    };
    const Case cases[] = {
        {"F10", [&] { QTest::keyClick(&window, Qt::Key_F10); }, "fileMenu"},
        {"Alt+H", [&] { QTest::keyClick(&window, Qt::Key_H, Qt::AltModifier); }, "helpMenu"},
        {"Alt+S", [&] { QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier); }, "historyMenu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.press();
        // Menus are found by object name, so the case does not depend on the visible title or its
        // mnemonic: Alt+S opens "Hi&story".
        auto* menu = bar->findChild<QMenu*>(QString::fromLatin1(c.menu));
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 60'000));
        menu->close();
        bar->setActiveAction(nullptr);
        // Has to hold before the next case: an open menu takes the keyboard, and the next key
        // would go to it instead of the window.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 60'000));
    }
}

TEST_F(MenuCommandsTest, TheTextCommandsActOnTheFocusedField) {
    auto* other = new QWidget;
    other->setFocusPolicy(Qt::StrongFocus);
    QLineEdit* field = showField(QStringLiteral("Blade Runner"), other);

    field->setFocus();
    // The items follow the focus, and the wait gives that change time to arrive before the first
    // command is triggered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return action("selectAll")->isEnabled(); }, 60'000));
    trigger("selectAll");
    EXPECT_EQ(field->selectedText(), "Blade Runner");
    // The steps build on each other: cut empties the field and fills the clipboard, paste brings
    // "Blade Runner" back from there, and undo takes the paste away, which leaves the field empty
    // again.
    trigger("cut");
    EXPECT_EQ(field->text(), "");
    trigger("paste");
    EXPECT_EQ(field->text(), "Blade Runner");
    trigger("undo");
    EXPECT_EQ(field->text(), "");

    field->setText(QStringLiteral("Blade Runner"));
    field->setReadOnly(true);
    // This plain widget accepts the focus but has neither text nor a delete command, so both the
    // text items and Delete must be off.
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !action("selectAll")->isEnabled(); }, 60'000));
    for (const char* name : {"undo", "redo", "cut", "copy", "paste", "selectAll"})
        EXPECT_FALSE(action(name)->isEnabled()) << name << " without a text field";
    EXPECT_FALSE(action("delete")->isEnabled()) << "nothing around the focus deletes";
    field->setFocus();
    // With all the text selected and "Blade Runner" still on the clipboard from the earlier cut,
    // cut, delete and paste would be on in an editable field. Here they are off because the field
    // is read-only.
    field->selectAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return action("copy")->isEnabled(); }, 60'000));
    for (const char* name : {"paste", "cut", "delete", "undo"})
        EXPECT_FALSE(action(name)->isEnabled()) << name << " in a read-only field";
}

TEST_F(MenuCommandsTest, TheTextItemsAreOnAsTheFieldAllowsAlsoWhileTheMenuBarHasTheKeys) {
    QLineEdit* field = showField(QStringLiteral("Blade Runner"));
    QMainWindow& window = scenes->mainWindow();
    // An earlier test may have left text on the clipboard, which would turn paste on in the first
    // check.
    QGuiApplication::clipboard()->clear();
    // Lists the enabled items in the fixed order of the loop, so the expected lists must be
    // written in that order too: "cut" before "copy", "selectAll" before "delete".
    const auto enabled = [&] {
        QStringList on;
        for (const char* name : {"undo", "redo", "cut", "copy", "paste", "selectAll", "delete"})
            if (action(name)->isEnabled()) on << name;
        return on;
    };

    field->setFocus();
    // Drops any selection that came with the focus, so that cut, copy and delete start out off.
    field->setCursorPosition(0);
    EXPECT_EQ(enabled(), QStringList{"selectAll"}) << "nothing selected, copied or typed yet";
    field->setSelection(0, 5);
    const QStringList selected{"cut", "copy", "selectAll", "delete"};
    EXPECT_EQ(enabled(), selected);

    // Alt puts the keys on the menu bar, which holds the focus while the Edit menu is open.
    QMenuBar* bar = window.menuBar();
    QTest::keyPress(&window, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(&window, Qt::Key_Alt, Qt::AltModifier);
    // E is the mnemonic of "&Edit" and works without Alt because the bar already has the keyboard.
    QTest::keyClick(bar, Qt::Key_E);
    auto* edit = bar->findChild<QMenu*>(QStringLiteral("editMenu"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->isVisible(); }, 60'000));
    // The field lets its selection go as the bar takes the keys, as Qt's fields do; the items
    // still act on it.
    EXPECT_EQ(enabled(), QStringList{"selectAll"});
    action("selectAll")->trigger();
    // The command reaches the field although the menu has the keyboard: the new selection turns
    // cut, copy and delete on again while the menu is still open.
    EXPECT_EQ(enabled(), selected);
    action("copy")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Blade Runner");
    action("delete")->trigger();
    EXPECT_EQ(field->text(), "");
    edit->close();
    bar->setActiveAction(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !edit->isVisible(); }, 60'000));

    field->setFocus();
    // The field is empty now, so there is nothing to select. Undo is on because of the deletion
    // and paste because of the text copied before it.
    EXPECT_EQ(enabled(), (QStringList{"undo", "paste"}));
    field->undo();
    EXPECT_EQ(field->text(), "Blade Runner");
    EXPECT_TRUE(enabled().contains("redo"));
}

TEST_F(MenuCommandsTest, AboutSettingsAndQuit) {
    open();
    trigger("about");
    ASSERT_NE(scenes->aboutWindow(), nullptr);
    EXPECT_TRUE(scenes->aboutWindow()->isVisible());
    trigger("settings");
    ASSERT_NE(scenes->settingsWindow(), nullptr);
    EXPECT_TRUE(scenes->settingsWindow()->isVisible());
    EXPECT_EQ(quitRequests, 0);
    // The command only raises a request, which the fixture counts; the test program keeps running.
    // The zero above shows that opening the two windows asks for no quit.
    trigger("quit");
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(MenuCommandsTest, ClearHistoryGoesToTheHistoryAndAsksOnce) {
    open();
    EXPECT_FALSE(action("clearHistory")->isEnabled());
    queueJobs({"one"});
    runQueue();
    test::drain(&main);
    ASSERT_EQ(model->history().entries().size(), 1u);
    EXPECT_TRUE(action("clearHistory")->isEnabled());

    int tabChanges = 0, askChanges = 0;
    // Adds one for each notice of the field in question, so a value set again without a change
    // would show up as a second notice.
    const Subscription watching = model->observe([&](AppModelField field) {
        tabChanges += field == AppModelField::tab;
        askChanges += field == AppModelField::askClearHistory;
    });
    model->setAskClearHistory(false);
    // Starts the count after the flag has been put down, so a notice from that call is not taken
    // for one from the menu.
    askChanges = 0;
    trigger("clearHistory");
    // The second trigger finds the tab on History and the question already raised, so neither
    // count may go beyond one.
    trigger("clearHistory");
    EXPECT_EQ(model->tab(), Tab::history);
    EXPECT_TRUE(model->askClearHistory());
    EXPECT_EQ(tabChanges, 1);
    EXPECT_EQ(askChanges, 1) << "raised once, and not again while it is up";
    EXPECT_EQ(model->history().entries().size(), 1u) << "the menu removes nothing itself";

    // Cleared through the model and not the menu: the item has to follow the history itself and
    // turn off once the last entry is gone.
    model->history().clear();
    test::drain(&main);
    EXPECT_FALSE(action("clearHistory")->isEnabled());
}

TEST_F(MenuCommandsTest, CheckForUpdatesFollowsTheUpdater) {
    test::FakeServer server;
    // A feed without a single item, so the check succeeds and finds no release. The result is
    // still presented once, as the count of alerts below shows.
    server.on("/appcast.xml", test::FakeReply{.body = "<rss><channel></channel></rss>", .contentType = "text/xml"});
    Settings::set("updateFeedURL", server.baseUrl() + "/appcast.xml");
    open();
    std::vector<UpdateAlert> shown;
    updater->setPresenter([&](const UpdateAlert& alert) { shown.push_back(alert); });
    ASSERT_TRUE(updater->canCheck());
    EXPECT_TRUE(action("checkForUpdates")->isEnabled());
    trigger("checkForUpdates");
    // Looked at before settle() lets the check finish. In that time both the updater and the menu
    // item refuse a second check.
    EXPECT_FALSE(updater->canCheck());
    EXPECT_FALSE(action("checkForUpdates")->isEnabled()) << "while the check runs";
    settle();
    EXPECT_EQ(server.requestCount(), 1u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(action("checkForUpdates")->isEnabled());
}

TEST_F(MenuCommandsTest, AddFilesAddsWhatWasChosenInOrderAndShowsReview) {
    open();
    model->setTab(Tab::history);
    // Deliberately not in alphabetical order, so sorting anywhere on the way would fail the
    // comparison.
    const std::vector<Path> chosen = {dir / "Films", dir / "b.mkv", dir / "a.mp4"};
    desktop.chosenFiles = chosen;
    trigger("addFiles");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], chosen);
    EXPECT_EQ(model->tab(), Tab::review);
    ASSERT_FALSE(desktop.calls.empty());
    EXPECT_EQ(desktop.calls.back().message, "Choose movies, TV episodes or folders. Corvel only reads them.");

    // Cancelled: nothing added and the tab stays.
    model->setTab(Tab::queue);
    desktop.chosenFiles.clear();
    trigger("addFiles");
    // Still the one addition from before. The tab was moved to Queue first, so a wrong switch to
    // Review would show even though the first part ended there.
    EXPECT_EQ(added.size(), 1u);
    EXPECT_EQ(model->tab(), Tab::queue);
}

TEST_F(MenuCommandsTest, AddingOnlyFilesThatAreNotVideosStillShowsReview) {
    open(false);
    test::writeFile(dir / "notes.txt", "not a film");
    test::writeFile(dir / "cover.jpg", "not a film either");
    model->setTab(Tab::history);
    desktop.chosenFiles = {dir / "notes.txt", dir / "cover.jpg"};
    trigger("addFiles");
    // The files are examined after the command returns, so the toast and the empty list can be
    // checked only once that work is done.
    settle();
    EXPECT_EQ(model->tab(), Tab::review);
    EXPECT_EQ(model->toast(), std::optional<std::string>("No movies or episodes found there."));
    EXPECT_TRUE(model->items().empty());
}

TEST_F(MenuCommandsTest, TheInspectorKeyFlipsTheFieldAndTheTitle) {
    listFiles(1);
    open();
    QMainWindow& window = scenes->mainWindow();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_FALSE(model->inspectorShown());
    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    test::drain(&main);
    EXPECT_TRUE(model->inspectorShown());
    EXPECT_EQ(action("inspector")->text(), "Hide &Inspector");
    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    test::drain(&main);
    EXPECT_FALSE(model->inspectorShown());
    EXPECT_EQ(action("inspector")->text(), "Show &Inspector");
    // The model changed elsewhere: the title follows.
    model->setInspectorShown(true);
    test::drain(&main);
    EXPECT_EQ(action("inspector")->text(), "Hide &Inspector");

    // The drop screen has no inspector: nothing to hide, nor to show.
    model->setItems({});
    // An empty list brings the drop screen back. The model's field stays true through this; only
    // the title and the button show that there is no inspector.
    test::drain(&main);
    EXPECT_EQ(action("inspector")->text(), "Show &Inspector");
    EXPECT_FALSE(action("inspector")->isEnabled());
    auto* toggle = test::byName<QToolButton>(&window, "toggleInspector");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(toggle->isEnabled());
    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    test::drain(&main);
    EXPECT_TRUE(model->inspectorShown()) << "the key does nothing there";
    listFiles(1);
    test::drain(&main);
    // No key was pressed since the list was emptied, so the title and the button come back from
    // the field that was kept.
    EXPECT_EQ(action("inspector")->text(), "Hide &Inspector");
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
}

TEST_F(MenuCommandsTest, InTheSmallestWindowTheKeyAndARowShowTheInspector) {
    listFiles(1);
    open();
    MainWindow& window = scenes->mainWindow();
    window.resize(window.minimumSizeHint());
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    test::drain(&main);
    // Pins the width the rest of the test is about. If the minimum size grew, the checks below
    // might pass in a roomier layout.
    ASSERT_EQ(window.width(), 720);
    auto* review = qobject_cast<ReviewView*>(window.root().screenWidget(RootView::Screen::review));
    ASSERT_NE(review, nullptr);
    ASSERT_TRUE(review->isVisible());

    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    test::drain(&main);
    EXPECT_TRUE(review->inspector()->isVisible());
    EXPECT_EQ(action("inspector")->text(), "Hide &Inspector");
    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    test::drain(&main);
    EXPECT_FALSE(review->inspector()->isVisible());
    EXPECT_EQ(action("inspector")->text(), "Show &Inspector");

    ASSERT_TRUE(review->list()->isVisible());
    // visualRect gives viewport coordinates, so the click has to go to the viewport and not to the
    // list around it. The inspector was hidden just before, so only this click can bring it back.
    test::click(review->list()->viewport(), review->list()->visualRect(review->rows()->index(0)).center());
    test::drain(&main);
    EXPECT_TRUE(review->inspector()->isVisible()) << "a row's choice shows it too";
    EXPECT_EQ(action("inspector")->text(), "Hide &Inspector");
}

// A list that removes its selected rows, as the Review list does.
class DeletingList : public QWidget {
    Q_OBJECT
public:
    int deletes = 0;
    // Q_INVOKABLE enters the method in the meta-object, where it can be found by name without a
    // shared base class. This is also why the class needs Q_OBJECT and the .moc include at the
    // end.
    Q_INVOKABLE void deleteCommand() { ++deletes; }
};

TEST_F(MenuCommandsTest, DeleteGoesToTheFocusedWidget) {
    open();
    auto* screen = new QWidget;
    auto* layout = new QVBoxLayout(screen);
    auto* field = new QLineEdit(QStringLiteral("Blade Runner 2049"));
    auto* list = new DeletingList;
    // A child with no delete command of its own. With the focus here, the command has to look
    // upwards to reach the list.
    auto* inList = new QWidget(list);
    inList->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(field);
    layout->addWidget(list);
    scenes->mainWindow().root().setScreen(RootView::Screen::history, screen);
    model->setTab(Tab::history);
    test::drain(&main);

    field->setFocus();
    // Selects "Blade " with its space, which leaves "Runner 2049".
    field->setSelection(0, 6);
    trigger("delete");
    EXPECT_EQ(field->text(), "Runner 2049");
    EXPECT_EQ(list->deletes, 0);
    // The menu command removes only a selection, unlike the Delete key, which would take the "R"
    // after the cursor.
    trigger("delete");
    EXPECT_EQ(field->text(), "Runner 2049") << "nothing selected: nothing deleted";

    inList->setFocus();
    trigger("delete");
    EXPECT_EQ(list->deletes, 1) << "the nearest widget up from the focus that deletes";
    EXPECT_EQ(field->text(), "Runner 2049");
}

}  // namespace
}  // namespace corvel

#include "menu_commands_test.moc"
