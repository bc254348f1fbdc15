// The corvel program: the application's windows over its one model. It hands files to an instance
// already running, starts the self-test when asked, reads the saved token, shows the main window,
// runs the launch task and the command-line automation on the Qt event loop, and ends through one
// way out.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/app_delegate.h"
#include "app/app_model.h"
#include "app/history_store.h"
#include "app/runtime.h"
#include "app/token_keyring.h"
#include "app/updater.h"
#include "entry/automation/automation.h"
#include "entry/automation/headless.h"
#include "entry/automation/screenshots.h"
#include "entry/launch.h"
#include "entry/options.h"
#include "entry/quit_signals.h"
#include "entry/self_test.h"
#include "entry/single_instance.h"
#include "entry/start_up.h"
#include "entry/windows/scenes.h"
#include "entry/windows/start_appearance.h"
#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "foundation/run_control.h"
#include "foundation/settings.h"
#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"

namespace {

using namespace corvel;

// The one model, made on first use and never destroyed: worker threads may still post to it while
// the process ends.
AppModel& model() {
    static auto* made =
        new AppModel(AppModel::Services{Runtime::application(), HistoryStore::shared(), WriteQueue::Writers::real()});
    return *made;
}

// Every way of ending comes here once the event loop is left. Objects are not destroyed on the way
// out, so that worker threads still running never meet destroyed ones; what they leave behind is
// cleaned up at the next start.
[[noreturn]] void endProcess(int status) {
    // The last job's History entry is written before the end, and a journalled write still inside
    // its critical section is let finish.
    HistoryStore::finishAllSaves();
    while (RunControl::criticalActive()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    StartUp::captureProcess(argc, argv);
    const auto arguments = ProcessEnv::arguments();
    // A command line that cannot run as written is refused before anything starts.
    if (const auto problem = Options::problem(arguments)) {
        std::fprintf(stderr, "corvel: %s\n%s\n", problem->c_str(), Options::usageHint);
        endProcess(2);
    }
    if (Options::wantsHelp(arguments)) {
        std::fputs(Options::helpText().c_str(), stdout);
        endProcess(0);
    }
    std::error_code ec;
    const std::filesystem::path workingFolder = std::filesystem::current_path(ec);
    const Launch::Files opened = Launch::openedFiles(arguments, workingFolder);

    // Automated runs stay on their own: they neither hand their files over nor take any.
    const bool automated = KeyStore::automated();
    const auto socket = automated ? std::nullopt : SingleInstance::socketPath();
    if (socket && SingleInstance::handOff(*socket, opened)) endProcess(0);

    // Only the exact element counts: "--selftest=1" or "--SelfTest" do not start it.
    const bool selfTest =
        std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), "--selftest") != arguments.end();
    // Without a display, an automated run that names no mode would wait in memory for a person.
    const Headless::CommandLine commandLine = Headless::parse(arguments, workingFolder);
    const bool drivesItself = selfTest || Headless::choose(arguments, commandLine) != Headless::Mode::none;
    const StartUp::Choice display = StartUp::platform(automated && drivesItself);
    // So would a mode that stays up after its work, with no window anyone could close.
    if (display.platform == StartUp::Platform::offscreen && !selfTest) {
        if (const auto option = Headless::staysUpAfterItsWork(arguments, commandLine)) {
            std::fprintf(stderr, "corvel: %.*s without --quit needs a display\n", static_cast<int>(option->size()),
                         option->data());
            endProcess(2);
        }
    }
    switch (display.platform) {
        case StartUp::Platform::none:
            if (display.unusable.empty())
                std::fprintf(stderr, "%s\n", StartUp::noDisplayLine);
            else
                std::fprintf(stderr, "%s\n", StartUp::unusableDisplayLine(display.unusable).c_str());
            endProcess(2);
        case StartUp::Platform::offscreen:
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            break;
        case StartUp::Platform::wayland:
            setenv("QT_QPA_PLATFORM", "wayland", 1);
            break;
        case StartUp::Platform::asIs:
            break;
    }
    QApplication application(argc, argv);
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) StartUp::quietOffscreenNotices();
    QGuiApplication::setDesktopFileName(QStringLiteral("corvel"));
    QApplication::setWindowIcon(Symbols::appIcon());
    Theme::install(application);
    const Runtime& runtime = Runtime::application();
    // A setting that cannot be stored still holds for this run; the user hears of it once.
    Settings::onUnsaved([&runtime, automated](const std::string& sentence) {
        if (automated) std::fprintf(stderr, "%s\n", sentence.c_str());
        runtime.mainThread.post([sentence] { model().addNotice(sentence); });
    });
    // So do the History's newest entries when its file cannot be written.
    HistoryStore::shared().onSaveFailed([&runtime, automated](const std::string& sentence) {
        if (automated) std::fprintf(stderr, "%s\n", sentence.c_str());
        runtime.mainThread.post([sentence] { model().addNotice(sentence); });
    });
    std::unique_ptr<SingleInstance::Listener> listener;
    if (socket) {
        listener = SingleInstance::Listener::listen(*socket, AppDelegate::handOff);
        // Another launch may have become the running instance since this one looked.
        if (!listener && SingleInstance::handOff(*socket, opened)) endProcess(0);
    }
    if (!opened.empty()) AppDelegate::open(opened);

    bool quitting = false;
    // Told once a quit has stopped the queue, before the run ends.
    std::function<void()> beforeEnd;
    QuitGuard quitGuard(runtime.mainThread, [&quitting, &beforeEnd] {
        quitting = true;
        // A job the quit breaks off ends as cancelled, its work folder removed and its History
        // entry written, before the process ends.
        model().queue().stopForQuit([&beforeEnd] {
            if (beforeEnd) beforeEnd();
            QCoreApplication::exit(0);
        });
    });
    AppDelegate::setQuitGuard(&quitGuard);
    QuitSignals::install(AppDelegate::requestQuit);
    Updater::shared();

    if (selfTest) {
        std::thread([&runtime, arguments] {
            const int status = SelfTest::run(std::cout, arguments);
            runtime.mainThread.post([status] { QCoreApplication::exit(status); });
        }).detach();
    }

    // The first search may need the saved token; a locked keyring may first ask to be unlocked.
    if (!automated) StartUp::readSavedToken(TokenKeyring::system(), runtime, std::chrono::seconds(2));
    // A quit asked for while waiting ended that wait, not the run's loop.
    if (quitting) endProcess(QuitSignals::received() ? 128 + *QuitSignals::received() : 0);
    Headless::applyAppearance();

    const auto add = [](const Launch::Files& files) { model().add(files); };
    Scenes scenes(model(), {.runtime = runtime,
                            .updater = Updater::shared(),
                            .keyring = TokenKeyring::system(),
                            .requestQuit = AppDelegate::requestQuit,
                            .add = add,
                            .remembersLayout = !automated});
    Updater::shared().setPresenter([&scenes](const UpdateAlert& alert) { scenes.presentUpdate(alert); });

    Automation::Setup automationSetup{.mainThread = runtime.mainThread,
                                      .model = model(),
                                      .requestQuit = AppDelegate::requestQuit,
                                      .endWith = [](int status) { QCoreApplication::exit(status); },
                                      .arrangeWindows =
                                          [&scenes](const std::optional<Automation::WindowSize>& size) {
                                              // Beyond what a widget can take, a number would not even convert.
                                              const auto side = [](double value) {
                                                  return qRound(std::clamp(value, 0.0, double(QWIDGETSIZE_MAX)));
                                              };
                                              std::optional<QSize> content;
                                              if (size) content = QSize(side(size->width), side(size->height));
                                              scenes.arrange(content);
                                          },
                                      .windows = [&scenes] { return scenes.windows(); },
                                      .screenLocked = Headless::screenLockedNow};
    Automation::choosePauses(automationSetup, ProcessEnv::get("CORVEL_TEST_PAUSES"));
    Automation automation(std::move(automationSetup));
    beforeEnd = [&automation] { automation.printClosingOnQuit(); };
    scenes.mainWindow().setFirstShown(
        [&] { Launch::run(model(), add, [&] { Headless::runIfRequested(automation, arguments, workingFolder); }); });
    scenes.mainWindow().show();
    const int loopStatus = application.exec();
    endProcess(automation.exitStatus(loopStatus, QuitSignals::received()));
}
