// The application's windows: the main window and its launch task, the About and Settings windows,
// quitting through the one guard, and the updater's alerts.
#include "entry/windows/scenes.h"

#include <gtest/gtest.h>

#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QWindow>
#include <thread>

#include "app/app_delegate.h"
#include "app/qt_executor.h"
#include "app/quick_writers.h"
#include "entry/launch.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "foundation/uuid.h"
#include "screens/main/review_view.h"
#include "screens/review/settings_view.h"
#include "support/test_support.h"
#include "tagging/write_journal.h"
#include "windows_fixture.h"

namespace corvel {
namespace {

// Drives the application's windows through Scenes and checks what a user would see: which windows
// exist, their sizes and places, and what closing or quitting does. A test builds Scenes through
// open() or by hand with its own Services, then shows, closes or triggers something and reads the
// window back. Deferred effects arrive when a test drains `main` or settles, so checks before and
// after a drain tell immediate effects from queued ones. The AppDelegate handler, pending files
// and quit guard are reached through static calls, so a test that installs one of them takes it
// out again before it ends.
class ScenesTest : public test::WindowsTest {};

TEST_F(ScenesTest, TheMainWindowAndItsLaunchTaskOnce) {
    updater = std::make_unique<Updater>(runtime, release(), session);
    // The last service is what a quit request calls. It does nothing here, because this test hides
    // the window and never closes it.
    scenes = std::make_unique<Scenes>(*model, Scenes::Services{runtime, *updater, keyring, [] {}});
    MainWindow& window = scenes->mainWindow();
    int launches = 0;
    // Set before the first show, since the callback runs once after that show and a later one
    // would find the moment gone.
    window.setFirstShown([&] { ++launches; });
    EXPECT_EQ(window.windowTitle(), "Review \u2014 Corvel") << "the content names its tab";
    EXPECT_EQ(window.centralWidget(), &window.root());
    EXPECT_EQ(window.centralWidget()->minimumSize(), QSize(720, 520));
    EXPECT_EQ(window.width(), 960);
    // The menu bar takes its height from the window, so it is subtracted to leave the 700 of the
    // content.
    EXPECT_EQ(window.height() - window.menuBar()->sizeHint().height(), 700);
    // Drained once before the window shows, so that a launch queued by the construction alone
    // would be counted here.
    test::drain(&main);
    EXPECT_EQ(launches, 0) << "not before the window shows";

    window.show();
    EXPECT_EQ(launches, 0) << "just after it is shown, not while";
    test::drain(&main);
    EXPECT_EQ(launches, 1);
    // The second show is drained as well, so a count still at 1 means the launch task runs once
    // and is not merely late.
    window.hide();
    window.show();
    test::drain(&main);
    EXPECT_EQ(launches, 1);
    model->setTab(AppModel::Tab::queue);
    test::drain(&main);
    EXPECT_EQ(window.windowTitle(), "Queue \u2014 Corvel");

    // A later launch hands over, without files too: the window comes to the front.
    window.hide();
    AppDelegate::handOff({});
    EXPECT_TRUE(window.isVisible());
    window.hide();
    AppDelegate::handOff({dir / "film.mp4"});
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(AppDelegate::pending(), AppDelegate::Files{dir / "film.mp4"}) << "kept for the launch task";
    // The pending files do not belong to this test's objects, so they are emptied here to keep
    // film.mp4 from reaching a later launch.
    AppDelegate::pending().clear();
    // About and Settings were not asked for, and the list holds no entry for a window that has not
    // been made.
    EXPECT_EQ(scenes->windows(), std::vector<QWidget*>{&window});
}

TEST_F(ScenesTest, FilesHandedOverWhileAnotherScreenIsShownSayWhereTheyWent) {
    open(false);
    // With a handler installed the files go straight to the model instead of waiting as pending.
    // The lambda captures the fixture, so it has to be removed before the fixture is destroyed.
    AppDelegate::handler() = [this](const AppDelegate::Files& files) { model->add(files); };
    for (const char* name : {"film.mp4", "other.mp4"}) test::writeFile(dir / name, "x");
    model->setTab(AppModel::Tab::history);
    AppDelegate::handOff({dir / "film.mp4"});
    EXPECT_EQ(model->toast(), "Looking through your files in Review");
    EXPECT_EQ(model->tab(), AppModel::Tab::history);

    // Takes the first hand-over's toast away, so the empty toast checked below can be credited to
    // the second one.
    model->setToast(std::nullopt);
    model->setTab(AppModel::Tab::review);
    AppDelegate::handOff({dir / "other.mp4"});
    EXPECT_TRUE(model->phase().isWorking());
    EXPECT_EQ(model->toast(), std::nullopt) << "Review shows the scan itself";
    AppDelegate::handler() = nullptr;
}

TEST_F(ScenesTest, AScriptedRunSizesAndCentresOnlyTheMainWindow) {
    open();
    MainWindow& window = scenes->mainWindow();
    scenes->showAbout();
    SceneWindow* about = scenes->aboutWindow();
    const QSize aboutSize = about->size();
    const int menuBar = window.menuBar()->sizeHint().height();

    scenes->arrange(QSize(1280, 800));
    EXPECT_EQ(window.size(), QSize(1280, 800 + menuBar)) << "the content below the menu bar is 1280 by 800";
    // Moves a copy of the present frame to the middle of the available area. The copy equals the
    // original just when the window already stands there, and both use the same integer rounding,
    // so no tolerance is needed.
    QRect centred = window.frameGeometry();
    centred.moveCenter(window.screen()->availableGeometry().center());
    EXPECT_EQ(window.frameGeometry(), centred);
    EXPECT_EQ(about->size(), aboutSize);

    scenes->arrange(std::nullopt);
    EXPECT_EQ(window.size(), QSize(1280, 800 + menuBar)) << "without a size nothing is resized";
    // About is still open at this point, so the next call has a visible window it could wrongly
    // size in place of the hidden main one.
    window.hide();
    scenes->arrange(QSize(640, 480));
    EXPECT_EQ(window.size(), QSize(1280, 800 + menuBar)) << "a hidden main window is not the one sized";
}

// About keeps both its window and its view across a close: the pointers are compared after
// reopening. Settings, tested next, keeps the window but builds a new view.
TEST_F(ScenesTest, OneAboutWindowAtItsContentsSize) {
    open();
    scenes->showAbout();
    SceneWindow* about = scenes->aboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), "About Corvel");
    auto* view = about->findChild<AboutView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(about->size(), view->sizeHint());
    // Equal minimum and maximum sizes are how a Qt window is kept from being resized.
    EXPECT_EQ(about->minimumSize(), about->maximumSize()) << "fixed at its content's size";
    EXPECT_EQ(view->width(), 380);

    about->close();
    EXPECT_FALSE(about->isVisible());
    EXPECT_TRUE(scenes->mainWindow().isVisible()) << "closing About closes only About";
    EXPECT_EQ(quitRequests, 0);
    scenes->showAbout();
    EXPECT_EQ(scenes->aboutWindow(), about);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->findChild<AboutView*>(), view);
    EXPECT_EQ(scenes->windows(), (std::vector<QWidget*>{&scenes->mainWindow(), about}));
}

TEST_F(ScenesTest, OneSettingsWindowWithANewViewAfterAClose) {
    open();
    scenes->showSettings();
    SceneWindow* settings = scenes->settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->windowTitle(), "Settings \u2014 Corvel");
    // A QPointer turns null when its object is destroyed, so the test can ask later whether the
    // view is gone without touching freed memory.
    QPointer<SettingsView> first = settings->findChild<SettingsView*>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->appearance(), AppearanceChoice::automatic);
    scenes->showSettings();
    EXPECT_EQ(settings->findChild<SettingsView*>(), first) << "asking again raises the same one";

    scenes->closeSettings();
    EXPECT_FALSE(settings->isVisible());
    // The view is checked after a drain, which leaves room for a deletion that is put off to the
    // event loop.
    test::drain(&main);
    EXPECT_FALSE(first) << "the closed view is gone";
    // Changed while the window was closed: the next view starts from it.
    Settings::set("appearance", "Dark");
    scenes->showSettings();
    EXPECT_EQ(scenes->settingsWindow(), settings);
    auto* second = settings->findChild<SettingsView*>();
    ASSERT_NE(second, nullptr);
    // The first view read automatic, so dark here shows that the stored setting is read again when
    // a view is built and not carried over from the old one.
    EXPECT_EQ(second->appearance(), AppearanceChoice::dark);
    EXPECT_TRUE(settings->isVisible());

    // The window's own close, as from its title bar, is the second way out besides closeSettings()
    // and must leave the main window alone too.
    settings->close();
    EXPECT_FALSE(settings->isVisible());
    EXPECT_TRUE(scenes->mainWindow().isVisible());
    scenes->showAbout();
    // Settings is closed by now and still listed, so a caller that wants windows on the screen has
    // to check their visibility itself.
    EXPECT_EQ(scenes->windows(), (std::vector<QWidget*>{&scenes->mainWindow(), settings, scenes->aboutWindow()}));
    settle();
}

TEST_F(ScenesTest, AboutAndSettingsAreDialogsOfTheMainWindowOverItsMiddle) {
    open();
    MainWindow& window = scenes->mainWindow();
    // A small main window close to the screen's corner makes the two placement rules compete: a
    // dialog taller than it, centred on it, could reach past the top of the screen.
    window.resize(window.minimumSizeHint());
    window.move(20, 10);
    scenes->showAbout();
    scenes->showSettings();
    const QRect room = window.screen()->availableGeometry();
    for (SceneWindow* dialog : {scenes->aboutWindow(), scenes->settingsWindow()}) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        EXPECT_EQ(dialog->windowType(), Qt::Dialog);
        // A widget has no window handle until its native window is created, and the next line
        // reads through it.
        ASSERT_NE(dialog->windowHandle(), nullptr);
        // The transient parent tells the window manager which window the dialog belongs to, so
        // that it can keep the dialog above it.
        EXPECT_EQ(dialog->windowHandle()->transientParent(), window.windowHandle());
        EXPECT_FALSE(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        // Placed before the desktop adds its frame, so within a frame's width.
        EXPECT_NEAR(dialog->frameGeometry().center().x(), window.frameGeometry().center().x(), 4)
            << "over the middle of the main window";
        EXPECT_TRUE(room.contains(dialog->frameGeometry())) << "within the screen";
    }
    // The Manhattan length adds both distances, so an offset of 4 across and 4 down gives 8 and
    // still passes. Settings is not held to this, because fitting the screen may move it
    // vertically.
    const QPoint offset = scenes->aboutWindow()->frameGeometry().center() - window.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 8) << "About is small enough to stand in the very middle";
    EXPECT_EQ(scenes->aboutWindow()->windowTitle(), "About Corvel");
}

// Closing the main window and "Quit" go through the application's one quit guard, on real threads.
TEST_F(ScenesTest, QuittingWaitsForAWriteInItsCriticalSection) {
    // The guard posts through a real Qt executor here and not through the fixture's `main`, so the
    // test waits with waitUntil. It is declared before the guard, so it is destroyed after it.
    QtExecutor mainThread;
    std::unique_ptr<QuitGuard> guard;
    updater = std::make_unique<Updater>(runtime, release(), session);
    scenes = std::make_unique<Scenes>(*model, Scenes::Services{runtime, *updater, keyring, AppDelegate::requestQuit});
    MainWindow& window = scenes->mainWindow();
    // Detaches the old guard first, because the assignment destroys it while AppDelegate still
    // holds its plain pointer. An ordinary close() of the window only asks the guard to quit;
    // closeForQuit() is what the guard calls to close it in the end.
    const auto newGuard = [&] {
        AppDelegate::setQuitGuard(nullptr);
        guard = std::make_unique<QuitGuard>(
            mainThread, [&] { window.closeForQuit(); }, QuitGuard::CriticalCheck{}, std::chrono::milliseconds(50));
        AppDelegate::setQuitGuard(guard.get());
    };
    newGuard();
    window.show();
    test::drain(&main);

    // Neither the control nor the section is handed to the guard, so it has to notice the open
    // critical section by itself. The section lasts as long as this object, which is why it sits
    // in a pointer that can be reset.
    RunControl control;
    auto section = std::make_unique<CriticalSection>(control);
    window.close();
    EXPECT_TRUE(guard->waiting());
    // The condition is never true, so this spends the full 300 ms, six times the guard's 50 ms,
    // and gives a guard that gives up too early time to close the window.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(window.isVisible()) << "the window stays while the write is at its critical point";
    // A second close while the guard is waiting must not get past it.
    window.close();
    EXPECT_TRUE(window.isVisible());
    // The section ends on another thread, as a write's does.
    std::thread([&section] { section.reset(); }).join();
    // The 60 seconds are an upper bound for a slow machine; the wait ends as soon as the window is
    // hidden.
    EXPECT_TRUE(test::waitUntil([&] { return !window.isVisible(); }, std::chrono::seconds(60)));

    // The second round takes the menu's way to the same guard, with no critical section open and a
    // guard that has not been through a quit yet.
    window.show();
    newGuard();
    scenes->menus().action("quit")->trigger();
    EXPECT_TRUE(test::waitUntil([&] { return !window.isVisible(); }, std::chrono::seconds(60)));
    // The guard is a local variable, so AppDelegate must let go of it before the test returns.
    AppDelegate::setQuitGuard(nullptr);
}

TEST_F(ScenesTest, QuittingFromTheWindowDuringARunAsksAndStopsTheJob) {
    // A job that ends as cancelled when it was told to stop before it got to run.
    WriteQueue::Writers writers = test::quickWriters();
    // The cancel flag is read when the job gets to run. The worker is held until settle(), so a
    // stop given before that is seen here and the outcome becomes cancelled.
    writers.tag = [](const WriteRequest&, RunControl& control, const WriteQueue::Writers::Progress&) {
        WriteOutcome outcome;
        outcome.status = control.isCancelled() ? WriteOutcome::Status::cancelled : WriteOutcome::Status::done;
        return outcome;
    };
    // The model is replaced before open(), because Scenes is built on a reference to it and would
    // otherwise refer to the destroyed one.
    model = std::make_unique<AppModel>(AppModel::Services{runtime, history, writers});
    open();
    trigger("quit");
    EXPECT_EQ(quitRequests, 1) << "with nothing running the quit asks nothing";
    EXPECT_TRUE(alerts.asked().empty());

    queueJobs({"first", "second"});
    model->queue().start();
    // The drain lets the queue start its first job but does not finish it, so the job is still
    // active when the window is closed.
    test::drain(&main);
    ASSERT_TRUE(model->queue().active());
    scenes->mainWindow().close();
    ASSERT_EQ(alerts.openCount(), 1);
    EXPECT_EQ(alerts.asked().back().title, "A job is running. Quit and stop it?");
    EXPECT_EQ(alerts.asked().back().buttons, (QStringList{"Cancel", "Stop and Quit"}));
    trigger("quit");
    EXPECT_EQ(alerts.openCount(), 1) << "one question at a time";
    // Answers go by button position: 0 is Cancel and 1 is Stop and Quit. Cancelling leaves both
    // the job and the count of quit requests as they were.
    alerts.answer(0);
    EXPECT_EQ(quitRequests, 1);
    EXPECT_TRUE(model->queue().active());

    trigger("quit");
    ASSERT_EQ(alerts.openCount(), 1);
    alerts.answer(1);
    EXPECT_EQ(quitRequests, 1) << "the quit waits for the stopped job to end";
    settle();
    EXPECT_FALSE(model->queue().active());
    // The first request came from the idle quit at the start, the second once the stopped job had
    // ended.
    EXPECT_EQ(quitRequests, 2);
    ASSERT_EQ(model->queue().jobs().size(), 2u);
    EXPECT_EQ(model->queue().jobs()[0].state, WriteQueue::Job::State::cancelled);
    EXPECT_NE(model->queue().jobs()[1].state, WriteQueue::Job::State::done) << "nothing after it ran";
    // The job the quit broke off is in History, so the next start can say what became of it.
    ASSERT_EQ(history.entries().size(), 1u);
    EXPECT_EQ(history.entries()[0].result, "cancelled");
}

// Leaves a journal of an interrupted write on the disk and lets the launch take it up. While that
// work is held on its worker, a quit has to ask just as it does for a queued job.
TEST_F(ScenesTest, QuittingWhileTheLaunchFinishesAnInterruptedWriteAsksToo) {
    const std::filesystem::path work = Paths::workDir() / Uuid::make();
    std::filesystem::create_directories(work);
    test::writeFile(dir / "film.mp4", "half written, and longer than the copy");
    test::writeFile(work / "film.rebuilt.mp4", "the verified bytes");
    test::writeFile(work / "film.mp4", "half written, and longer than the copy");
    // Names the damaged target and the rebuilt copy beside it; 18 is the length in bytes of "the
    // verified bytes", the copy's content. It must be saved before the launch runs, since the
    // launch finds the work through it.
    WriteJournal journal{(dir / "film.mp4").string(), (work / "film.rebuilt.mp4").string(), 18, std::nullopt};
    journal.other = (work / "film.mp4").string();
    journal.save();
    open();
    int dispatched = 0;
    Launch::run(
        *model, [](const Launch::Files&) {}, [&] { ++dispatched; });
    ASSERT_EQ(workers.held(), 1u) << "the finishing waits on its worker";
    // The queue is idle, so a quit that asked the queue alone would go through without a question.
    EXPECT_FALSE(model->queue().active());

    scenes->mainWindow().close();
    ASSERT_EQ(alerts.openCount(), 1);
    EXPECT_EQ(alerts.asked().back().title, "A job is running. Quit and stop it?");
    alerts.answer(0);
    EXPECT_EQ(quitRequests, 0);
    trigger("quit");
    ASSERT_EQ(alerts.openCount(), 1);
    alerts.answer(1);
    // Unlike with a queued job, the request goes out at once, before the held work has been
    // settled.
    EXPECT_EQ(quitRequests, 1) << "no queued job to wait for";

    settle();
    EXPECT_EQ(dispatched, 1);
    EXPECT_FALSE(WriteJournal::pending());
    // The handler is shared by the whole process, so nothing of this launch may stay in it after
    // the test.
    AppDelegate::handler() = nullptr;
}

TEST_F(ScenesTest, TheWindowFitsTheScreenAndItsLayout) {
    struct Case {
        QSize wanted, needed, available, expected;
    };
    // The wanted size is first raised to what the layout needs and then cut to the screen: 600 by
    // 400 grows to 720 by 541, and 2400 by 1600 shrinks to 1280 by 770. The needed size fits the
    // screen in each case, so no order between the two limits is fixed here.
    const Case cases[] = {
        {{960, 721}, {720, 541}, {1920, 1040}, {960, 721}},
        {{960, 721}, {720, 541}, {800, 600}, {800, 600}},
        {{600, 400}, {720, 541}, {1920, 1040}, {720, 541}},
        {{2400, 1600}, {720, 541}, {1280, 770}, {1280, 770}},
    };
    for (const Case& c : cases) EXPECT_EQ(Scenes::fitted(c.wanted, c.needed, c.available), c.expected);
}

TEST_F(ScenesTest, SettingsAndItsFrameFitTheScreen) {
    struct Case {
        QSize wanted, available;
        QMargins frame;
        QSize expected;
    };
    // The margins are left, top, right and bottom. A height of 800 on a screen of 800 loses 30 + 1
    // and becomes 769, while 1000 fits into 1040 - 31 = 1009 and stays. In the last case 20 - 30
    // would be negative, so the height stops at 0.
    const Case cases[] = {
        {{640, 1000}, {1920, 1040}, {1, 30, 1, 1}, {640, 1000}}, {{640, 800}, {1280, 800}, {1, 30, 1, 1}, {640, 769}},
        {{640, 768}, {1280, 768}, {0, 24, 0, 0}, {640, 744}},    {{640, 800}, {1280, 800}, {}, {640, 800}},
        {{640, 800}, {600, 20}, {0, 30, 0, 0}, {600, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(Scenes::framedWithin(c.wanted, c.available, c.frame), c.expected);

    // As opened: within the screen's available area with the main window's frame around it.
    open();
    scenes->showSettings();
    test::drain(&main);
    const QRect available = scenes->mainWindow().screen()->availableGeometry();
    // The difference of the two heights is what the desktop's frame adds to the main window, and
    // it is taken as the frame around Settings too.
    const QRect outer = scenes->mainWindow().frameGeometry(), inner = scenes->mainWindow().geometry();
    EXPECT_LE(scenes->settingsWindow()->height() + outer.height() - inner.height(), available.height());
    scenes->closeSettings();
}

TEST_F(ScenesTest, TheWindowsSizeAndSplitsAreKeptForTheNextRun) {
    updater = std::make_unique<Updater>(runtime, release(), session);
    // Stands for a restart: the old windows are destroyed before the new ones are built, so the
    // two sets never exist side by side and the new one can learn the layout from the settings
    // alone.
    const auto make = [&] {
        scenes.reset();
        scenes = std::make_unique<Scenes>(
            *model,
            Scenes::Services{.runtime = runtime, .updater = *updater, .keyring = keyring, .remembersLayout = true});
        scenes->mainWindow().show();
        test::drain(&main);
    };
    make();
    MainWindow* window = &scenes->mainWindow();
    window->resize(1200, 800);
    // The two parts add up to the window's width of 1200. After the restart the first is compared,
    // as the second takes what is left.
    window->root().splitter()->setSizes({230, 970});
    auto* review = qobject_cast<ReviewView*>(window->root().screenWidget(RootView::Screen::review));
    ASSERT_NE(review, nullptr);
    review->setInspectorWidth(450);
    scenes->saveLayout();

    make();
    // The second make() destroyed the earlier windows, so the window and the review view have to
    // be fetched again.
    window = &scenes->mainWindow();
    EXPECT_EQ(window->size(), QSize(1200, 800));
    EXPECT_EQ(window->root().splitter()->sizes().front(), 230);
    review = qobject_cast<ReviewView*>(window->root().screenWidget(RootView::Screen::review));
    EXPECT_EQ(review->inspectorWidth(), 450);
    // Removes the stored layout, so that a later test does not open its windows at these sizes.
    Settings::remove("windowLayout");
}

TEST_F(ScenesTest, EscapeAndCtrlWCloseAboutAndSettings) {
    open();
    for (const bool settings : {false, true}) {
        // Each key press closes the window, so it is shown afresh for each of the four pairs of
        // window and key.
        for (const QKeyCombination key : {QKeyCombination(Qt::Key_Escape), Qt::CTRL | Qt::Key_W}) {
            if (settings)
                scenes->showSettings();
            else
                scenes->showAbout();
            QWidget* window = settings ? static_cast<QWidget*>(scenes->settingsWindow()) : scenes->aboutWindow();
            ASSERT_TRUE(window->isVisible());
            QTest::keyClick(window, key.key(), key.keyboardModifiers());
            EXPECT_FALSE(window->isVisible()) << settings << " " << key.toCombined();
        }
    }
    EXPECT_TRUE(scenes->mainWindow().isVisible());
    // A key that got through to the main window and closed it would have counted as a quit
    // request.
    EXPECT_EQ(quitRequests, 0);
}

TEST_F(ScenesTest, TheUpdatersAlertOffersTheDownloadPage) {
    open();
    // The third field is the optional page address. When it is there the alert gains a second
    // button, and answer 1 hands that address to the desktop.
    scenes->presentUpdate(
        {"A new version of Corvel is available", "Corvel 1.5 is available.", "https://example.org/corvel/1.5"});
    ASSERT_EQ(alerts.asked().size(), 1u);
    EXPECT_EQ(alerts.asked()[0].title, "A new version of Corvel is available");
    EXPECT_EQ(alerts.asked()[0].text, "Corvel 1.5 is available.");
    EXPECT_EQ(alerts.asked()[0].buttons, (QStringList{"OK", "Download\u2026"}));
    ASSERT_TRUE(alerts.answer(1));
    ASSERT_EQ(desktop.calls.size(), 1u);
    EXPECT_EQ(desktop.calls[0].what, "openUrl");
    EXPECT_EQ(desktop.calls[0].url, "https://example.org/corvel/1.5");

    scenes->presentUpdate({"Corvel is up to date", "Version 1.4 is the newest.", std::nullopt});
    ASSERT_EQ(alerts.asked().size(), 2u);
    EXPECT_EQ(alerts.asked()[1].buttons, QStringList{"OK"});
    ASSERT_TRUE(alerts.answer(0));
    // The alerts asked add up over the test, and so do the desktop calls: still one call means
    // that OK opened nothing.
    EXPECT_EQ(desktop.calls.size(), 1u);
}

}  // namespace
}  // namespace corvel
