/*
 * Checks how SystemDesktop hands paths and addresses to the system and how its file panels behave.
 * Revealing files goes to a file manager on the bus and falls back to xdg-open; the fixture swaps
 * the program launcher for one that records into `started`, so nothing is launched. Answers from
 * the bus come later and are waited for, while direct opens are checked as soon as the call
 * returns. The panels are real modal dialogs that block their caller, so a timer set up beforehand
 * works them from inside.
 */
#include "screens/kit/desktop.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include "screens/review/fake_bus_services.h"
#include "screens/review/harness.h"
#include "support/test_support.h"

namespace corvel {
namespace {

struct Started {
    QString program;
    QStringList arguments;
};

class DesktopTest : public testing::Test {
protected:
    // Returning true reports a successful start. `started` is declared after `desktop` and so
    // constructed later, which means the launcher may be called from test bodies but not during
    // construction.
    SystemDesktop desktop{[this](const QString& program, const QStringList& arguments) {
        started.push_back({program, arguments});
        return true;
    }};
    std::vector<Started> started;
    test::TempDir dir;

    void makeFile(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        test::writeFile(path, "x");
    }
};

TEST_F(DesktopTest, RevealAsksTheFileManagerWithEncodedAddresses) {
    test::FakeBusServices services;
    ASSERT_TRUE(services.startFileManager());
    const auto file = dir / "a b" / "ä.mp4";
    makeFile(file);
    // The second path doesn't exist and must be left out, which is why a single address is
    // expected below.
    desktop.revealFiles({file, dir / "gone.mp4"});
    ASSERT_TRUE(test::waitUntil([&] { return !services.showItemsCalls().empty(); }));
    const auto& call = services.showItemsCalls().front();
    ASSERT_EQ(call.uris.size(), 1);
    // The space becomes %20 and ä, two bytes in UTF-8, becomes %C3%A4. The temporary folder's path
    // is inserted as it is, so it must hold no characters that need encoding.
    EXPECT_EQ(call.uris.front(), "file://" + QString::fromStdString(dir.path().string()) + "/a%20b/%C3%A4.mp4");
    EXPECT_EQ(call.startupId, QString());
    // Waits out 100 ms so that a fallback started by mistake would show up in `started`.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(started.empty()) << "the file manager answered";
}

TEST_F(DesktopTest, RevealWithoutAFileManagerOpensTheFirstExistingPathsFolder) {
    test::FakeBusServices services;  // on the bus, but without the file manager
    const auto file = dir / "b c" / "x.mkv";
    makeFile(file);
    // The missing path comes first, so the folder opened has to come from the second one: the
    // address ends in "/b%20c", the parent and not the file.
    desktop.revealFiles({dir / "gone" / "y.mkv", file});
    ASSERT_TRUE(test::waitUntil([&] { return !started.empty(); }));
    EXPECT_EQ(started.front().program, "xdg-open");
    EXPECT_EQ(started.front().arguments,
              QStringList{"file://" + QString::fromStdString(dir.path().string()) + "/b%20c"});

    started.clear();
    desktop.revealFiles({dir / "gone" / "y.mkv", dir / "gone.mp4"});
    // Nothing is expected to happen here, so there is no event to wait for, just time for a wrong
    // launch to appear.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(services.showItemsCalls().empty());
}

TEST_F(DesktopTest, WithNoProgramToShowAFolderTheDesktopIsTold) {
    std::vector<QString> told;
    // The callback is static and refers to the local `told`, so it is cleared further down before
    // this test returns.
    Desktop::setOnNoFileManager([&](const QString& sentence) { told.push_back(sentence); });
    // A launcher that returns false plays a system where no program could be started.
    SystemDesktop bare([](const QString&, const QStringList&) { return false; });
    const auto file = dir / "x.mkv";
    makeFile(file);
    test::FakeBusServices services;  // on the bus, but without the file manager
    bare.revealFiles({file});
    // revealFiles has to ask the bus before it gives up, so its message comes later. openFolder
    // must have spoken by the time it returns, since `told` is compared right after it.
    ASSERT_TRUE(test::waitUntil([&] { return !told.empty(); }));
    bare.openFolder(dir.path());
    EXPECT_EQ(told,
              (std::vector<QString>{"Corvel couldn't open a file manager.", "Corvel couldn't open a file manager."}));

    told.clear();
    // The fixture's launcher reports success, so the same call must now stay silent.
    desktop.openFolder(dir.path());
    Desktop::setOnNoFileManager(nullptr);
    EXPECT_TRUE(told.empty()) << "a program was started";
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(DesktopTest, OpenTakesOnlyWhatItNames) {
    const auto folder = dir / "folder";
    const auto file = dir / "folder" / "notes.txt";
    makeFile(file);
    // Byte E9 is é in Latin-1 but not valid UTF-8, while C3 A8 is è in UTF-8. With both in one
    // name, any detour through decoded text would lose the first.
    const auto latin = dir / "Caf\xE9 Cr\xC3\xA8me";
    std::filesystem::create_directories(latin);
    const QString base = "file://" + QString::fromStdString(dir.path().string());
    struct Case {
        std::function<void()> call;
        // nullopt means the call must start nothing.
        std::optional<QString> opened;
    };
    const Case cases[] = {
        {[&] { desktop.openFolder(folder); }, base + "/folder"},
        {[&] { desktop.openFolder(file); }, std::nullopt},
        {[&] { desktop.openFolder(dir / "gone"); }, std::nullopt},
        {[&] { desktop.openFile(file); }, base + "/folder/notes.txt"},
        {[&] { desktop.openFile(folder); }, std::nullopt},
        // Names of a share mounted with a Latin-1 character set keep their bytes.
        {[&] { desktop.openFolder(latin); }, base + "/Caf%E9%20Cr%C3%A8me"},
        {[&] { desktop.openUrl("https://www.themoviedb.org/movie/1"); }, "https://www.themoviedb.org/movie/1"},
        {[&] { desktop.openUrl("http://example.org/a b"); }, "http://example.org/a%20b"},
        {[&] { desktop.openUrl("file:///etc/passwd"); }, std::nullopt},
        {[&] { desktop.openUrl("javascript:alert(1)"); }, std::nullopt},
        {[&] { desktop.openUrl("--help"); }, std::nullopt},
        {[&] { desktop.openUrl("https://"); }, std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        started.clear();
        cases[i].call();
        if (!cases[i].opened) {
            EXPECT_TRUE(started.empty()) << "case " << i;
            continue;
        }
        ASSERT_EQ(started.size(), 1u) << "case " << i;
        EXPECT_EQ(started[0].program, "xdg-open");
        EXPECT_EQ(started[0].arguments, QStringList{*cases[i].opened}) << "case " << i;
    }
}

// Waits for the panel, then lets `act` work it; the panel runs its own event loop meanwhile.
void whenPanelOpens(std::function<void(QFileDialog&)> act) {
    // Must be set up before the blocking call that opens the panel. The timer lives on the heap
    // because this function returns long before it fires.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // Gives null while there is no modal widget or it is of another kind; the next tick tries
        // again.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopped before `act` runs, since `act` may wait in an event loop of its own and a
        // further tick would enter it twice. deleteLater keeps the timer, and with it this running
        // lambda, alive until control is back in the event loop.
        timer->stop();
        timer->deleteLater();
        act(*dialog);
    });
    timer->start();
}

// The view of the panel that shows the folder, once it has listed `count` entries.
QAbstractItemView* listedView(QFileDialog& dialog, int count) {
    // The listing comes from the file system model's own thread: waited for, however long a busy
    // machine takes, up to a bound that only catches a listing that never comes.
    QAbstractItemView* listed = nullptr;
    // The dialog holds a list view and a tree view of the same folder, so the visible one is
    // wanted. They are found by the object names Qt's own dialog uses. The row count is taken
    // under the view's root index, because the model covers more than this folder. Null is
    // returned if nothing was listed in time.
    test::waitUntil(
        [&] {
            for (auto* view : dialog.findChildren<QAbstractItemView*>())
                if ((view->objectName() == QLatin1String("listView") ||
                     view->objectName() == QLatin1String("treeView")) &&
                    view->isVisible() && view->model() && view->model()->rowCount(view->rootIndex()) >= count)
                    listed = view;
            return listed != nullptr;
        },
        std::chrono::seconds(60));
    return listed;
}

TEST_F(DesktopTest, TheChooserGivesFoldersAndFilesTogetherInTheViewsOrder) {
    const auto root = dir / "library";
    std::filesystem::create_directories(root / "Season 1");
    test::writeFile(root / "Film.mkv", "x");
    desktop.setStartFolder(root);
    QString title;
    whenPanelOpens([&](QFileDialog& dialog) {
        // Read here because the dialog can't be reached once the chooser has returned.
        title = dialog.windowTitle();
        QAbstractItemView* view = listedView(dialog, 2);
        if (!view) {
            // Rejecting after the failure lets the blocked chooser return; without it the test
            // would hang in the open panel.
            ADD_FAILURE() << "the panel never listed the folder";
            dialog.reject();
            return;
        }
        auto* selection = view->selectionModel();
        // Select without Clear adds to the selection, so each pass keeps the rows chosen before
        // it.
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            selection->select(view->model()->index(row, 0, view->rootIndex()),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        auto* open = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        ASSERT_NE(open, nullptr);
        // Qt marks the shortcut letter with '&', which is not part of the visible label.
        EXPECT_EQ(open->text().remove(QLatin1Char('&')), "Open");
        // click() does nothing on a disabled button, so the outcome must not depend on the state
        // the selection left it in.
        open->setEnabled(true);
        open->click();
    });
    const auto chosen = desktop.chooseFilesAndFolders("Add files or folders");
    EXPECT_EQ(title, "Add files or folders");
    // Folders first, as the panel lists them.
    EXPECT_EQ(chosen, (std::vector<Desktop::Path>{root / "Season 1", root / "Film.mkv"}));
}

TEST_F(DesktopTest, ACancelledChooserGivesNothing) {
    desktop.setStartFolder(dir.path());
    whenPanelOpens([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_TRUE(desktop.chooseFilesAndFolders("Add").empty());
    // The helper serves one panel and then removes its timer, so it is set up again for the
    // second.
    whenPanelOpens([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(desktop.chooseFolder("Choose"), std::nullopt);
}

TEST_F(DesktopTest, ThePanelsOpenWideEnoughForWholeColumns) {
    // The folder gives the folder chooser something to list, and the .csv file matches the save
    // panel's filter.
    std::filesystem::create_directories(dir / "Films");
    makeFile(dir / "Films.csv");
    desktop.setStartFolder(dir.path());
    const std::vector<std::pair<const char*, std::function<void()>>> panels = {
        {"files and folders", [&] { desktop.chooseFilesAndFolders("Add"); }},
        {"folder", [&] { desktop.chooseFolder("Choose"); }},
        {"save", [&] { desktop.saveFile("Export", "History.csv", "CSV (*.csv)"); }},
    };
    for (const auto& [what, open] : panels) {
        SCOPED_TRACE(what);
        // Zero also means not measured: if the tree view is never found, the check that `columns`
        // is above zero fails instead of passing on nothing.
        int columns = 0, room = 0, names = 0, name = 0;
        std::vector<std::pair<int, int>> others;  // each other column's width and what its contents need
        whenPanelOpens([&](QFileDialog& dialog) {
            if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
                // Not fatal, so that control still reaches the reject() that ends the panel.
                if (!listedView(dialog, 1)) ADD_FAILURE() << "the panel never listed the folder";
                // Lets pending layout and resize events run before widths are read.
                test::drain();
                QHeaderView* header = tree->header();
                // Starts at 1 because the name column is measured separately. A column needs the
                // larger of its contents and its heading. The cast is there because
                // sizeHintForColumn is public in QAbstractItemView but protected in QTreeView.
                for (int column = 1; column < header->count(); ++column)
                    if (!header->isSectionHidden(column))
                        others.emplace_back(header->sectionSize(column),
                                            std::max(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column),
                                                     header->sectionSizeHint(column)));
                // The total width of the shown columns, compared with the viewport below: if it
                // fits, nobody has to scroll sideways.
                columns = tree->header()->length();
                room = tree->viewport()->width();
                names = tree->header()->sectionSize(0);
                name =
                    tree->fontMetrics().horizontalAdvance(QStringLiteral("The Grand Budapest Hotel (2014) 1080p.mkv"));
            }
            dialog.reject();
        });
        open();
        EXPECT_GT(columns, 0);
        EXPECT_LE(columns, room) << "the detail view's columns are whole";
        EXPECT_GE(names, name) << "a film's usual file name is whole";
        EXPECT_FALSE(others.empty());
        for (const auto& [width, needed] : others) EXPECT_GE(width, needed) << "size, kind and date are whole";
    }
}

TEST(FakeDesktop, RecordsCallsAndAnswersAsSet) {
    FakeDesktop fake;
    fake.chosenFiles = {"/a", "/b"};
    EXPECT_EQ(fake.chooseFilesAndFolders("Add"), (std::vector<Desktop::Path>{"/a", "/b"}));
    // No folder was set as the answer, so the fake acts like a cancelled chooser.
    EXPECT_EQ(fake.chooseFolder("Pick"), std::nullopt);
    fake.revealFiles({"/a"});
    fake.openUrl("https://x.org");
    // All methods record into one list in call order: the two choosers are 0 and 1, revealFiles is
    // 2 and openUrl is 3.
    ASSERT_EQ(fake.calls.size(), 4u);
    EXPECT_EQ(fake.calls[0].message, "Add");
    EXPECT_EQ(fake.calls[2].what, "revealFiles");
    EXPECT_EQ(fake.calls[3].url, "https://x.org");
}

}  // namespace
}  // namespace corvel
