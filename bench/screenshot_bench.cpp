// One picture of the main window (960 × 700 with its menu bar, Review holding 2,000 files): the
// whole picture as an automation mode takes it (the window drawn on the main thread, then encoded as
// PNG and written on the automation's thread), and the main thread's part of it alone. Ten pictures
// in each look, offscreen. Aim: a picture under 100 ms, the main thread busy under 30 ms.
// Run by hand: corvel_bench_screenshot [folder]
#include <fmt/format.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "app/history_store.h"
#include "app/runtime.h"
#include "app/token_keyring.h"
#include "app/updater.h"
#include "automation_bench.h"
#include "entry/automation/screenshots.h"
#include "entry/start_up.h"
#include "entry/windows/scenes.h"
#include "matching/matcher.h"
#include "screens/kit/theme.h"

namespace {

namespace fs = std::filesystem;
using namespace corvel;

struct Figures {
    std::vector<double> ms;
    // Sorts in place, so it is not const and the order of the runs is lost. For an even count it
    // takes the upper of the two middle values: 1, 2, 3, 4 gives 3.
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Handles the events that are pending, for about 10 ms at most, and returns at once when there are
// none.
void turn() { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }

}  // namespace

int main(int argc, char** argv) {
    // The process number keeps two runs at the same time apart, and only this subfolder is deleted
    // at the end, not the folder given.
    const fs::path home = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) /
                          fmt::format("corvel-screenshot-bench-{}", ::getpid());
    // Done before Qt and the settings start, so that they find these folders and not the user's.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        fs::create_directories(home / name);
        setenv(name, (home / name).c_str(), 1);
    }
    // QApplication chooses its platform when it is constructed, so this has to be set before.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication application(argc, argv);
    StartUp::quietOffscreenNotices();
    Theme::install(application);
    Theme::setAnimations(false);

    const Runtime& runtime = Runtime::application();
    HistoryStore history(home / "history.json");
    AppModel model(AppModel::Services{runtime, history, WriteQueue::Writers::real()});
    // The items go straight into the model, grouped as a scan would group them; no scan runs.
    model.setItems(Matcher::group(bench::reviewFiles("/media/test-library/")));
    Scenes scenes(model, {runtime, Updater::shared(), TokenKeyring::system(), [] {}});
    scenes.mainWindow().show();
    // Showing a window leaves layout and painting to later events. These turns work them off, so
    // that the first timed picture does not pay for them.
    for (int i = 0; i < 20; ++i) turn();

    // Quitting and ending do nothing here, so the automation cannot stop the benchmark between two
    // pictures.
    Automation automation({.mainThread = runtime.mainThread,
                           .model = model,
                           .requestQuit = [] {},
                           .endWith = [](int) {},
                           .windows = [&scenes] { return scenes.windows(); }});
    const std::string path = (home / "shot.png").string();
    Figures whole, mainPart;
    QSize size;
    for (const Look look : {Look::light, Look::dark}) {
        // The new look also causes repainting, which is worked off before the clock starts.
        Theme::applyLook(look);
        for (int i = 0; i < 5; ++i) turn();
        for (int run = 0; run < 10; ++run) {
            QElapsedTimer timer;
            timer.start();
            // The main thread's part alone: choosing the window and drawing it, without encoding
            // or writing.
            QWidget* target = Headless::shotTarget(Headless::shotWindow(scenes.windows(), false), false);
            const QImage image = Headless::render(*target);
            mainPart.ms.push_back(timer.nsecsElapsed() / 1e6);
            size = image.size();

            // Set on the automation's thread and read here. This thread has to keep handling
            // events while it waits, because the drawing is done on it; a blocking wait would
            // never end.
            std::atomic<bool> done = false;
            timer.restart();
            automation.start([&](Automation& a) {
                Headless::snapshot(a, path, false);
                done = true;
            });
            while (!done) turn();
            // Both looks add to the same figures, so the median and worst are taken over 20
            // pictures.
            whole.ms.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    // Each run writes to the same path, so the size and bytes are those of the last picture, in
    // the dark look. They have to be read before the folder is removed.
    fmt::print("picture                      {}x{}, {} bytes\n", size.width(), size.height(), fs::file_size(path));
    fmt::print("whole picture                median {:.1f} ms, worst {:.1f} ms  (aim under 100 ms)\n", whole.median(),
               whole.worst());
    fmt::print("main thread (choice, draw)   median {:.1f} ms, worst {:.1f} ms  (aim under 30 ms)\n", mainPart.median(),
               mainPart.worst());
    fs::remove_all(home);
    return 0;
}
