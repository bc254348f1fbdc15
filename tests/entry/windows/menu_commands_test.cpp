// The main window's menus: what they offer, when, and what each command does to the model.
#include "entry/windows/menu_commands.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>

#include "support/fake_server.h"
#include "windows_fixture.h"

namespace corvel {
namespace {

using Tab = AppModel::Tab;

class MenuCommandsTest : public test::WindowsTest {};

TEST_F(MenuCommandsTest, TheMenusInOrder) {
    open();
    struct Row {
        QString menu, title, key;
        bool enabled;
        bool operator==(const Row&) const = default;
    };
    // A separator is a row without a title.
    const std::vector<Row> expected = {
        {"Corvel", "About Corvel", "", true},
        {"Corvel", "Check for Updates\u2026", "", false},
        {"Corvel", "", "", true},
        {"Corvel", "Settings\u2026", "Ctrl+,", true},
        {"Corvel", "", "", true},
        {"Corvel", "Quit", "Ctrl+Q", true},
        {"File", "Add Files\u2026", "Ctrl+O", true},
        {"Edit", "Delete", "", true},
        {"View", "Show Inspector", "Ctrl+Alt+I", true},
        {"History", "Clear History\u2026", "", false},
    };
    std::vector<Row> shown;
    for (QAction* menu : scenes->mainWindow().menuBar()->actions()) {
        ASSERT_NE(menu->menu(), nullptr);
        for (QAction* item : menu->menu()->actions())
            shown.push_back({menu->text(), item->isSeparator() ? QString() : item->text(),
                             item->shortcut().toString(QKeySequence::PortableText), item->isEnabled()});
    }
    EXPECT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < std::min(shown.size(), expected.size()); ++i) {
        SCOPED_TRACE(expected[i].menu.toStdString() + " " + expected[i].title.toStdString());
        EXPECT_EQ(shown[i].menu, expected[i].menu);
        EXPECT_EQ(shown[i].title, expected[i].title);
        EXPECT_EQ(shown[i].key, expected[i].key);
        EXPECT_EQ(shown[i].enabled, expected[i].enabled);
    }
    // Where pictures of the About window look for it.
    EXPECT_EQ(scenes->mainWindow().menuBar()->actions().front()->menu()->actions().front()->text(), "About Corvel");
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
    const Subscription watching = model->observe([&](AppModelField field) {
        tabChanges += field == AppModelField::tab;
        askChanges += field == AppModelField::askClearHistory;
    });
    model->setAskClearHistory(false);
    askChanges = 0;
    trigger("clearHistory");
    trigger("clearHistory");
    EXPECT_EQ(model->tab(), Tab::history);
    EXPECT_TRUE(model->askClearHistory());
    EXPECT_EQ(tabChanges, 1);
    EXPECT_EQ(askChanges, 1) << "raised once, and not again while it is up";
    EXPECT_EQ(model->history().entries().size(), 1u) << "the menu removes nothing itself";

    model->history().clear();
    test::drain(&main);
    EXPECT_FALSE(action("clearHistory")->isEnabled());
}

TEST_F(MenuCommandsTest, CheckForUpdatesFollowsTheUpdater) {
    test::FakeServer server;
    server.on("/appcast.xml", test::FakeReply{.body = "<rss><channel></channel></rss>", .contentType = "text/xml"});
    Settings::set("updateFeedURL", server.baseUrl() + "/appcast.xml");
    open();
    std::vector<UpdateAlert> shown;
    updater->setPresenter([&](const UpdateAlert& alert) { shown.push_back(alert); });
    ASSERT_TRUE(updater->canCheck());
    EXPECT_TRUE(action("checkForUpdates")->isEnabled());
    trigger("checkForUpdates");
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
    settle();
    EXPECT_EQ(model->tab(), Tab::review);
    EXPECT_EQ(model->toast(), std::optional<std::string>("No movies or episodes found there."));
    EXPECT_TRUE(model->items().empty());
}

TEST_F(MenuCommandsTest, TheInspectorKeyFlipsTheFieldAndTheTitle) {
    open();
    QMainWindow& window = scenes->mainWindow();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_FALSE(model->inspectorShown());
    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    test::drain(&main);
    EXPECT_TRUE(model->inspectorShown());
    EXPECT_EQ(action("inspector")->text(), "Hide Inspector");
    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    test::drain(&main);
    EXPECT_FALSE(model->inspectorShown());
    EXPECT_EQ(action("inspector")->text(), "Show Inspector");
    // The model changed elsewhere: the title follows.
    model->setInspectorShown(true);
    test::drain(&main);
    EXPECT_EQ(action("inspector")->text(), "Hide Inspector");
}

// A list that removes its selected rows, as the Review list does.
class DeletingList : public QWidget {
    Q_OBJECT
public:
    int deletes = 0;
    Q_INVOKABLE void deleteCommand() { ++deletes; }
};

TEST_F(MenuCommandsTest, DeleteGoesToTheFocusedWidget) {
    open();
    auto* screen = new QWidget;
    auto* layout = new QVBoxLayout(screen);
    auto* field = new QLineEdit(QStringLiteral("Blade Runner 2049"));
    auto* list = new DeletingList;
    auto* inList = new QWidget(list);
    inList->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(field);
    layout->addWidget(list);
    scenes->mainWindow().root().setScreen(RootView::Screen::history, screen);
    model->setTab(Tab::history);
    test::drain(&main);

    field->setFocus();
    field->setSelection(0, 6);
    trigger("delete");
    EXPECT_EQ(field->text(), "Runner 2049");
    EXPECT_EQ(list->deletes, 0);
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
