// Pictures of the application's windows: which window and which sheet, the watcher's files and the
// locked screen, the light-and-dark pair and the look left after it, the inspector alone in a look
// of its own, the About pictures and their lines, and the pauses of the quick end-to-end runs.
#include "entry/automation/screenshots.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <future>
#include <thread>

#include "screens/review/fake_bus_services.h"
#include "shots_fixture.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;

// Checks how pictures of the windows are chosen, taken and written by the Headless functions. A
// test sets up windows, passes the work to run(), which supplies an Automation, and then reads the
// picture files and what the fixture recorded: pauses, polls, printed lines and quit requests.
// Hooks such as onPause, onPoll, windows and locked let a test step into the middle of a run or
// change its surroundings. The look and the process's arguments are shared state, so tests set the
// values they depend on before they run anything.
class ScreenshotsTest : public test::ShotsTest {
protected:
    // A window made by the test, shown or not.
    template <class Window>
    Window* make(const QString& title, bool shown = true) {
        auto* window = new Window;
        window->setWindowTitle(title);
        window->resize(300, 200);
        // `made` owns the window from here on, so the returned pointer is good for the rest of the
        // test and must not be deleted by it.
        made.emplace_back(window);
        if (shown) window->show();
        return window;
    }
    // A window-modal sheet of 620 × 620 over `window`.
    QDialog* sheetOver(QWidget* window, bool shown = true) {
        // The sheet is a child of `window` and is destroyed with it, so it does not go into
        // `made`.
        auto* sheet = new QDialog(window);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setFixedSize(620, 620);
        if (shown) sheet->show();
        test::drain(&main);
        return sheet;
    }
    // A missing or unreadable file gives a null image with an empty size and no error, so a size
    // check also proves that the picture was written.
    QImage picture(const std::string& path) { return QImage(QString::fromStdString(path)); }

    // As a member of the derived class it is destroyed before the base fixture's members, so the
    // windows go first.
    std::vector<std::unique_ptr<QWidget>> made;
};

TEST_F(ScreenshotsTest, TheWindowPicturedAndItsSheet) {
    auto* hiddenMain = make<QMainWindow>("Queue", false);
    auto* about = make<QMainWindow>("About Corvel");
    auto* plain = make<QWidget>("Corvel");
    auto* settings = make<QWidget>("Settings");
    // This local hides the fixture's `main` for the rest of the test. sheetOver() is a member
    // function and still drains the fixture's one.
    auto* main = make<QMainWindow>("Review");
    auto* mainSettings = make<QMainWindow>("Your SETTINGS");
    struct Case {
        const char* what;
        std::vector<QWidget*> windows;
        bool settingsShots;
        QWidget* expected;
    };
    // The wanted window stands behind others that must be passed over, so taking the first entry
    // would fail. About is a main window by type and is turned down all the same, and with nothing
    // suitable the result is null, not a second-best window.
    const Case cases[] = {
        {"the first visible main window, About and Settings passed over",
         {hiddenMain, about, plain, settings, mainSettings, main},
         false,
         main},
        {"Settings preferred while asked for", {hiddenMain, about, main, settings}, true, settings},
        {"any case of settings", {main, mainSettings}, true, mainSettings},
        {"only About", {about, plain}, false, nullptr},
        {"nothing", {}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Headless::shotWindow(c.windows, c.settingsShots), c.expected);
    }
    settings->hide();
    EXPECT_EQ(Headless::shotWindow({settings, main}, true), main) << "Settings closed: the main window";

    EXPECT_EQ(Headless::shotTarget(main, true), main) << "no sheet";
    // The hidden sheet is made first and stays in place when the visible one opens, so the search
    // has to go on past it.
    QDialog* hidden = sheetOver(main, false);
    EXPECT_EQ(Headless::shotTarget(main, true), main) << "a sheet not shown";
    QDialog* sheet = sheetOver(main);
    EXPECT_EQ(Headless::shotTarget(main, true), sheet);
    EXPECT_EQ(Headless::shotTarget(main, false), main);
    EXPECT_EQ(Headless::shotTarget(nullptr, true), nullptr);
    delete hidden;
}

TEST_F(ScreenshotsTest, PicturesOfTheMainWindowAndOfItsSheetAtTheirSizes) {
    open();
    const std::string window = shot("window.png"), withSheet = shot("sheet.png"), noSheet = shot("nosheet.png");
    // Taken before a sheet is open: asking for the sheet then gives the window itself, at the
    // window's size.
    run([&](Automation& a) { Headless::snapshot(a, noSheet, true); });
    sheetOver(&scenes->mainWindow());
    run([&](Automation& a) {
        Headless::snapshot(a, window, false);
        Headless::snapshot(a, withSheet, true);
    });
    const int menuBar = scenes->mainWindow().menuBar()->sizeHint().height();
    EXPECT_EQ(picture(window).size(), QSize(960, 700 + menuBar)) << "menu bar and content, no frame";
    EXPECT_EQ(picture(noSheet).size(), QSize(960, 700 + menuBar));
    EXPECT_EQ(picture(withSheet).size(), QSize(620, 620));
    // Without a watcher a picture is drawn straight away, so neither list has an entry and no
    // request file appears.
    EXPECT_TRUE(pauses.empty() && polls.empty()) << "no watcher, no waiting";
    EXPECT_FALSE(exists(window + ".req"));

    // No window to picture, or a folder that is not there: nothing written, nothing said.
    windows = [] { return std::vector<QWidget*>{}; };
    run([&](Automation& a) { Headless::snapshot(a, shot("none.png"), false); });
    // The window list is put back, so that the absent folder is what stops the next picture and
    // not a lack of windows.
    windows = {};
    run([&](Automation& a) { Headless::snapshot(a, shot("missing/x.png"), false); });
    EXPECT_FALSE(exists(shot("none.png")));
    EXPECT_FALSE(exists(shot("missing")));
    EXPECT_TRUE(out.empty() && err.empty());
}

TEST_F(ScreenshotsTest, TheWatcherIsAskedForThePictureAndWaitedFor) {
    open();
    const auto id = std::to_string(scenes->mainWindow().winId());
    ProcessEnv::setForTests({"corvel"}, {{"CORVEL_SHOT_WATCHER", ""}});

    // An answer already there: Corvel writes the request and nothing else.
    const std::string answered = shot("answered.png");
    // The answer is in place before the request is made, so the first look finds it and no poll
    // follows. The picture itself is left to the watcher, which is why the file must not exist
    // afterwards.
    test::writeFile(answered + ".done", "");
    run([&](Automation& a) { Headless::snapshot(a, answered, false); });
    EXPECT_EQ(test::readFile(answered + ".req"), id) << "the window's number, no line feed";
    EXPECT_FALSE(exists(answered));
    EXPECT_TRUE(polls.empty());

    // The watcher answers at its third look.
    const std::string later = shot("later.png");
    // A poll is counted before this hook runs. The first look and poll find nothing, the second
    // poll writes the answer, and the third look finds it, which leaves two polls.
    onPoll = [&](Time) {
        if (polls.size() == 2) test::writeFile(later + ".done", "");
    };
    run([&](Automation& a) { Headless::snapshot(a, later, false); });
    EXPECT_EQ(polls.size(), 2u);
    EXPECT_FALSE(exists(later));

    // No answer: 60 looks 0.25 s apart, 0.25 s more, then the picture is drawn here.
    onPoll = {};
    polls.clear();
    const std::string silent = shot("silent.png");
    run([&](Automation& a) { Headless::snapshot(a, silent, false); });
    // The 61 waits ask for 15.25 seconds in all, and the request file stays behind when Corvel
    // draws the picture itself.
    EXPECT_EQ(polls, std::vector<Time>(61, 250ms));
    EXPECT_EQ(test::readFile(silent + ".req"), id);
    EXPECT_FALSE(picture(silent).isNull());

    // The option asks for the watcher too; a locked screen never does.
    ProcessEnv::setForTests({"corvel", "--shot-watcher"}, {});
    polls.clear();
    // The arguments stay the same for the next two pictures, so the lock alone decides whether the
    // watcher is asked.
    locked = true;
    const std::string lockedShot = shot("locked.png");
    run([&](Automation& a) { Headless::snapshot(a, lockedShot, false); });
    EXPECT_FALSE(exists(lockedShot + ".req"));
    EXPECT_FALSE(picture(lockedShot).isNull());
    EXPECT_TRUE(polls.empty());
    locked = false;
    run([&](Automation& a) { Headless::snapshot(a, shot("option.png"), false); });
    EXPECT_TRUE(exists(shot("option.png.req")));
}

TEST_F(ScreenshotsTest, ThePairIsLightThenDarkAndTheLookAfterItFollowsTheCommandLine) {
    open();
    struct Case {
        std::vector<std::string> arguments;
        Look after;
    };
    // The pair ends in the dark look, and without the option it stays there. With the option its
    // value decides: "dark" keeps dark, while "x" goes back to light. The option is given once as
    // two arguments and once joined by an equals sign.
    const Case cases[] = {
        {{"corvel"}, Look::dark},
        {{"corvel", "--appearance", "dark"}, Look::dark},
        {{"corvel", "--appearance=x"}, Look::light},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        ProcessEnv::setForTests(c.arguments, {});
        // Each round starts light, so a dark look at the end has to come from the pair and not
        // from the round before.
        Theme::applyLook(Look::light);
        pauses.clear();
        // A new number for each round gives new file names. Otherwise the pictures of the round
        // before would already exist at the first pause.
        const std::string base = shot("x-review" + std::to_string(++round));
        std::vector<std::pair<bool, bool>> seen;  // light written, dark written, at each pause
        onPause = [&](Time) { seen.emplace_back(exists(base + "-light.png"), exists(base + "-dark.png")); };
        run([&](Automation& a) { Headless::both(a, base, false); });
        EXPECT_EQ(pauses, (std::vector<Time>{1200ms, 1200ms}));
        // At the first pause neither file exists and at the second just the light one, so each
        // picture is written after its own pause.
        EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}})) << "light first";
        EXPECT_EQ(Theme::look(), c.after);
        const QImage light = picture(base + "-light.png"), dark = picture(base + "-dark.png");
        EXPECT_EQ(light.size(), dark.size());
        // The margin of 60 asks for a real change of look, which two nearly equal pictures would
        // not pass.
        EXPECT_LT(test::meanLuminance(dark), test::meanLuminance(light) - 60);
    }
}

TEST_F(ScreenshotsTest, TheInspectorAloneDrawsWhollyInItsOwnLook) {
    listFiles(1, true);
    Theme::applyLook(Look::light);
    const std::string light = shot("panel-light.png"), dark = shot("panel-dark.png");
    run([&](Automation& a) {
        // The last argument picks the look of the inspector's own window, so one run gives both
        // pictures without changing the application's look.
        Headless::snapshotInspector(a, light, false);
        Headless::snapshotInspector(a, dark, true);
    });
    EXPECT_EQ(pauses, (std::vector<Time>{2500ms, 2500ms}));
    EXPECT_EQ(picture(light).size(), QSize(400, 780));
    EXPECT_EQ(picture(dark).size(), QSize(400, 780));
    EXPECT_LT(test::meanLuminance(picture(dark)), test::meanLuminance(picture(light)) - 100)
        << "a dark window while the application is light";
    EXPECT_EQ(Theme::look(), Look::light) << "the application keeps its look";
    // The inspector is pictured in a frameless window of its own, so a visible frameless window
    // left among the top-level ones would be that one.
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible() && window->windowFlags().testFlag(Qt::FramelessWindowHint))
            << "the inspector's window is closed";
}

// A look given to one window covers its children and outlasts changes of the application's look; a
// window without one follows the application.
TEST_F(ScreenshotsTest, AWindowInItsOwnLookKeepsItWhenTheApplicationChanges) {
    QWidget window;
    auto* label = new QWidget(&window);
    Theme::applyLook(window, Look::dark);
    EXPECT_EQ(Theme::lookOf(*label), Look::dark);
    EXPECT_EQ(Theme::color(Tone::secondary, *label), Theme::color(Tone::secondary, Look::dark));
    Theme::applyLook(Look::light);
    EXPECT_EQ(Theme::lookOf(*label), Look::dark);
    EXPECT_EQ(window.palette().color(QPalette::Window), Theme::palette(Look::dark).color(QPalette::Window));
    // This window was never given a look, so its answer changes with each application-wide call.
    QWidget other;
    EXPECT_EQ(Theme::lookOf(other), Look::light);
    Theme::applyLook(Look::dark);
    EXPECT_EQ(Theme::lookOf(other), Look::dark);
    // The application is dark at this point, so the light colour of the child can come only from
    // its window, whose earlier dark look is replaced.
    Theme::applyLook(window, Look::light);
    EXPECT_EQ(Theme::color(Tone::orange, *label), Theme::color(Tone::orange, Look::light));
}

TEST_F(ScreenshotsTest, TheAboutWindowThroughItsMenuItem) {
    open();
    const std::string path = shot("about.png");
    // With false as the last argument the run ends by asking to quit; with true, used further
    // down, the window stays open and the count does not move.
    run([&](Automation& a) { Headless::snapshotAboutWindow(a, path, false); });
    ASSERT_NE(scenes->aboutWindow(), nullptr);
    const QSize size = scenes->aboutWindow()->size();
    // The expected line is built from the real window's size, so it holds whatever height the
    // content has.
    EXPECT_EQ(out, std::vector<std::string>{Headless::aboutWrittenLine(size.width(), size.height())});
    EXPECT_EQ(picture(path).size(), size);
    EXPECT_EQ(size.width(), 380);
    EXPECT_EQ(pauses, std::vector<Time>{2s});
    EXPECT_EQ(quitRequests, 1);

    // Kept open; a picture that cannot be written says so.
    out.clear();
    run([&](Automation& a) { Headless::snapshotAboutWindow(a, shot("missing/about.png"), true); });
    EXPECT_EQ(out, std::vector<std::string>{"about window snapshot not written"});
    EXPECT_EQ(quitRequests, 1);
    EXPECT_TRUE(scenes->aboutWindow()->isVisible());

    // No menu and no About window.
    scenes->aboutWindow()->close();
    out.clear();
    windows = [] { return std::vector<QWidget*>{}; };
    run([&](Automation& a) { Headless::snapshotAboutWindow(a, shot("none.png"), false); });
    // Both steps report for themselves, the menu item first and then the window. The quit request
    // still follows, so an automated run ends even when there was nothing to picture.
    EXPECT_EQ(out, (std::vector<std::string>{"About menu item not found", "about window not found"}));
    EXPECT_FALSE(exists(shot("none.png")));
    EXPECT_EQ(quitRequests, 2);
}

TEST_F(ScreenshotsTest, TheAboutViewAloneAndTheSizeLine) {
    const std::string path = shot("about-view.png");
    run([&](Automation& a) { Headless::snapshotAbout(a, path); });
    EXPECT_EQ(picture(path).width(), 380);
    EXPECT_GT(picture(path).height(), 300);
    EXPECT_EQ(pauses, std::vector<Time>{500ms});
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(quitRequests, 1);

    // Sizes are cut to whole numbers and not rounded: 420.7 becomes 420.
    EXPECT_EQ(Headless::aboutWrittenLine(420.7, 300.2), "about window snapshot written, size 420x300");
    EXPECT_EQ(Headless::aboutWrittenLine(380, 532), "about window snapshot written, size 380x532");
}

TEST_F(ScreenshotsTest, TheScreenSaverSaysWhetherTheScreenIsLocked) {
    test::FakeBusServices services;
    ASSERT_TRUE(services.isConnected());
    // Asked from another thread, as the automation asks; this thread serves the fake.
    const auto ask = [] {
        // The question blocks its thread until an answer comes over the bus. Asked on this thread
        // it would hold up the very loop that serves the fake, so it runs on another one while
        // this one keeps draining.
        auto answer = std::async(std::launch::async, Headless::screenLockedNow);
        while (answer.wait_for(5ms) != std::future_status::ready) test::drain();
        return answer.get();
    };
    EXPECT_FALSE(ask()) << "no screen saver";
    ASSERT_TRUE(services.startScreenSaver(true));
    EXPECT_TRUE(ask());
    // The first service is stopped before the second starts with the opposite answer, so the two
    // never compete.
    services.stopScreenSaver();
    ASSERT_TRUE(services.startScreenSaver(false));
    EXPECT_FALSE(ask());
}

TEST_F(ScreenshotsTest, CutPausesLetTheMainThreadRunOnceAndPollsYield) {
    int ran = 0;
    Automation::Setup setup{.mainThread = main, .model = *model, .requestQuit = {}, .endWith = {}};
    for (const auto& value : {std::optional<std::string>{}, std::optional<std::string>{"1"}}) {
        // Each value works on a copy, so `setup` is still untouched when "0" is tried. With no
        // value or with "1" the poll stays empty, which means the real pauses are used.
        Automation::Setup kept = setup;
        Automation::choosePauses(kept, value);
        EXPECT_FALSE(kept.poll) << "the real pauses";
    }
    Automation::choosePauses(setup, "0");
    ASSERT_TRUE(setup.poll);
    main.post([&] { ++ran; });
    // An hour is asked for, so a sleep that really waited would hang the test. The cut one returns
    // once the main thread has worked through what was posted to it.
    auto paused = std::async(std::launch::async, [&] { setup.sleep(std::chrono::hours(1)); });
    // Nothing drains `main` during these 50 ms, so the sleep must still be waiting. The loop after
    // it drains until the sleep comes back, and `ran` is raised on this thread, so it needs no
    // lock.
    EXPECT_EQ(paused.wait_for(50ms), std::future_status::timeout) << "waits for the main thread";
    while (paused.wait_for(1ms) != std::future_status::ready) main.drain();
    EXPECT_EQ(ran, 1) << "what was posted before ran first";
    // A poll that waited what it was asked would outlast the limit, which only bounds that.
    const auto start = std::chrono::steady_clock::now();
    // The two minutes asked for are twice the limit of 60 seconds, so a poll that really waited
    // would fail even on a fast machine.
    setup.poll(std::chrono::minutes(2));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

}  // namespace
}  // namespace corvel
