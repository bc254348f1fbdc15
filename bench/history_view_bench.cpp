// The History screen in the main window over a History of 100,000 entries, offscreen, with posters
// served by a fake server on 127.0.0.1. Prints the main thread's time, from the change to the
// list's repaint, for the first showing of the History tab (the rows' index included), for changes
// of the search text and of the filter shown, for opening a row, and for page-step scrolled frames
// (posters asked for as rows come into view; their arrival repaints are timed apart).
// Run by hand: corvel_bench_history_view [entries]
#include <fmt/format.h>
#include <unistd.h>

#include <QAbstractSlider>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../tests/support/fake_server.cpp"
#include "app/app_model.h"
#include "app/history_store.h"
#include "app/runtime.h"
#include "app/token_keyring.h"
#include "app/updater.h"
#include "app/write_queue.h"
#include "entry/start_up.h"
#include "entry/windows/scenes.h"
#include "foundation/atomic_file.h"
#include "large_history.h"
#include "screen_pictures.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/theme.h"
#include "screens/main/history_view.h"

namespace {

namespace fs = std::filesystem;
using namespace corvel;

// Poster links are numbered modulo this count, so later runs reuse earlier pictures: run 205 gets
// the same link as run 5.
constexpr int posterCount = 200;

// Notes each paint of a widget.
class Paints : public QObject {
public:
    explicit Paints(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    // The count goes up before the widget handles the event, and returning false lets the paint go
    // on as usual. A caller must therefore let the event loop round finish before reading its
    // timer, or the drawing itself would be left out.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

struct Figures {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    // Sorts a copy, so the values keep the order they were added in. With an even number of values
    // it takes the upper of the middle two: for 14 values, the eighth smallest.
    double median() const {
        if (values.empty()) return 0;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double longest() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

// Runs one pass of the event loop without waiting for new events, so callers can poll a condition
// between passes.
void turn() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::stoul(argv[1]) : 100'000;
    const fs::path home = fs::temp_directory_path() / fmt::format("corvel-history-view-bench-{}", ::getpid());
    // Each name serves both as the variable and as its folder under the temporary home. This comes
    // before the runtime, store and model are made, so that paths taken from these variables lead
    // there and not into the user's own folders.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        fs::create_directories(home / name);
        setenv(name, (home / name).c_str(), 1);
    }
    unsetenv("CORVEL_TMDB_TOKEN");
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
    // it.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication application(argc, argv);
    StartUp::quietOffscreenNotices();
    Theme::install(application);
    Theme::setAnimations(false);

    test::FakeServer server;
    for (int i = 0; i < posterCount; ++i)
        server.on(fmt::format("/t/p/w342/{}.jpg", i),
                  test::FakeReply{200, bench::jpeg(342, 513, i).toStdString(), "image/jpeg"});
    const Runtime& runtime = Runtime::application();
    NetworkImageLoader loader(runtime);
    ImageLoader::setShared(&loader);

    const fs::path file = home / "history.json";
    // The file has to be complete before the store below is constructed on it. The links take the
    // server's base address at run time, and their paths match the ones registered above.
    AtomicFile::write(file, HistoryJson::encode(bench::largeHistory(count, [&](size_t run) {
                          return server.baseUrl() + fmt::format("/t/p/w342/{}.jpg", run % posterCount);
                      })));
    HistoryStore history(file);
    AppModel model(AppModel::Services{runtime, history, WriteQueue::Writers::real()});
    Scenes scenes(model, {runtime, Updater::shared(), TokenKeyring::system(), [] {}});
    MainWindow& window = scenes.mainWindow();
    window.resize(1000, 720);
    window.show();
    // The window's own first showing is settled here, so that its cost does not fall into the
    // figure for the History tab.
    for (int i = 0; i < 5; ++i) turn();

    auto* view = window.findChild<HistoryView*>();
    if (!view) {
        fmt::print("no History screen in the main window\n");
        return 1;
    }
    // A scrolling list draws its rows on its viewport, so the paint events to count arrive there
    // and not at the list widget.
    QWidget* viewport = view->list()->viewport();
    Paints paints(viewport);
    // The loads started by a repaint are let finish, untimed, before the next change.
    Figures arrivals;
    auto letPostersArrive = [&] {
        QElapsedTimer waited;
        waited.start();
        // Loads still queued count as well as those under way. The wait gives up after 5 seconds,
        // so a stalled load cannot hang the run.
        while ((loader.running() > 0 || loader.waiting() > 0) && waited.elapsed() < 5000) {
            const int before = paints.count;
            QElapsedTimer round;
            round.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The figure is the length of the whole event round in which a paint came, including
            // whatever else that round handled.
            if (paints.count != before) arrivals.add(static_cast<double>(round.nsecsElapsed()) / 1e6);
        }
        // Paints still pending after the last load are delivered here, so that they are not
        // mistaken for the repaint of the next change.
        for (int i = 0; i < 3; ++i) turn();
    };
    // From the change to the list's repaint, running the event loop as the window would.
    auto untilPainted = [&](const std::function<void()>& change) {
        letPostersArrive();
        // Read after the posters have settled and just before the change, so a higher count means
        // a repaint that followed the change.
        const int before = paints.count;
        QElapsedTimer timer;
        timer.start();
        change();
        while (paints.count == before && timer.elapsed() < 30'000) turn();
        // If no repaint comes, the loop gives up after 30 seconds and the figure is about 30,000
        // ms, which stands out as the longest.
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    };

    const double firstShown = untilPainted([&] { model.setTab(AppModel::Tab::history); });
    const int lines = view->lines().size();

    Figures searches;
    std::string typed;
    // Seven characters typed and then seven deleted give 14 figures, and the search text ends
    // empty again.
    for (const char c : std::string("show 42")) {
        typed += c;
        searches.add(untilPainted([&] { model.setHistoryQuery(typed); }));
    }
    while (!typed.empty()) {
        typed.pop_back();
        searches.add(untilPainted([&] { model.setHistoryQuery(typed); }));
    }
    Figures filters;
    // Three rounds of three filters give nine figures. Each value differs from the one before it,
    // so every step is a real change, and the last one leaves filter 0 set for the row and scroll
    // timings.
    for (int round = 0; round < 3; ++round)
        for (const int filter : {1, 2, 0}) filters.add(untilPainted([&] { model.setHistoryFilter(filter); }));

    // Rows in view, each opened and closed again.
    std::vector<std::string> shown;
    // Collects up to ten rows from the top. Their ids are copied, because opening a row changes
    // the list and a reference to a line might not outlast that.
    for (int at = 0; at < view->lines().size() && shown.size() < 10; ++at) {
        const auto& line = view->lines().line(at);
        if (line.kind != HistoryListModel::Kind::row) continue;
        // Lines run from top to bottom, so the first row outside the viewport ends the search.
        if (!view->list()->visualRect(view->lines().index(at)).intersects(viewport->rect())) break;
        shown.push_back(line.row->id());
    }
    Figures opened, closed;
    // A row is closed again before the next one opens, so each opening is timed with the other
    // rows closed.
    for (const std::string& id : shown) {
        opened.add(untilPainted([&] { view->toggle(id); }));
        closed.add(untilPainted([&] { view->toggle(id); }));
    }

    // Page steps from the top, each drawn at once.
    Figures frames;
    arrivals.values.clear();
    QScrollBar* bar = view->list()->verticalScrollBar();
    bar->setValue(0);
    letPostersArrive();
    // Drops the repaints timed during the searches, filters, row toggles and the return to the
    // top, so the printed arrival figures cover the scrolling alone.
    arrivals.values.clear();
    // Stops after 200 pages or at the end of the list, whichever comes first.
    for (int step = 0; step < 200 && bar->value() < bar->maximum(); ++step) {
        QElapsedTimer timer;
        timer.start();
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        // Unlike update(), repaint() draws before it returns, so the frame time holds the scroll
        // step and the drawing but no event loop round.
        viewport->repaint();
        frames.add(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        letPostersArrive();
    }

    fmt::print("entries {}, list lines {}, posters asked {}\n", history.entries().size(), lines, server.requestCount());
    fmt::print("History tab first shown, index included   {:.1f} ms  (aim at most 1500 ms)\n", firstShown);
    fmt::print("search text changed ({})                   median {:.1f} ms, longest {:.1f} ms  (aim at most 100 ms)\n",
               searches.values.size(), searches.median(), searches.longest());
    fmt::print(
        "filter changed ({})                         median {:.1f} ms, longest {:.1f} ms  (aim at most 100 ms)\n",
        filters.values.size(), filters.median(), filters.longest());
    fmt::print("row opened ({})                            median {:.1f} ms, longest {:.1f} ms  (aim at most 50 ms)\n",
               opened.values.size(), opened.median(), opened.longest());
    fmt::print("row closed ({})                            median {:.1f} ms, longest {:.1f} ms\n", closed.values.size(),
               closed.median(), closed.longest());
    fmt::print("page-step frames ({})                     median {:.2f} ms, longest {:.2f} ms  (aim under 16 ms)\n",
               frames.values.size(), frames.median(), frames.longest());
    fmt::print("repaints as posters arrived ({})           median {:.2f} ms, longest {:.2f} ms\n",
               arrivals.values.size(), arrivals.median(), arrivals.longest());
    // The loader is a local of main, so the shared pointer is cleared before the loader is
    // destroyed on return.
    ImageLoader::setShared(nullptr);
    fs::remove_all(home);
    return 0;
}
