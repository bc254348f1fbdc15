// From process start to the main window's first paint, offscreen: with an empty home, and with a
// History of 10,000 entries. Each run is a new process started by this program, which makes the
// windows the way the corvel program does and reports the moment of the first paint; the time is
// counted from just before the process is started. The moments the application object, the model
// and the windows were made are reported too, to show where the time goes.
//
// Run by hand: corvel_bench_first_paint [runs]
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "app/history_store.h"
#include "app/runtime.h"
#include "app/token_keyring.h"
#include "app/updater.h"
#include "app/write_queue.h"
#include "entry/start_up.h"
#include "entry/windows/scenes.h"
#include "entry/windows/start_appearance.h"
#include "foundation/paths.h"
#include "foundation/process_env.h"
#include "screens/kit/theme.h"

// Plays two roles from one executable. The parent prepares a throwaway home with or without a
// history file, then starts itself again with --child for each run, passing its changed
// environment through environ. The child builds the application, model and windows, stays in the
// event loop until FirstPaint sees a paint, and writes its timestamps to a report file. Once the
// child has exited, measure reads the report and turns the timestamps into milliseconds since the
// spawn.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace corvel;

// On Linux steady_clock has one origin for the whole system, so the parent's start time can be
// subtracted from times taken in the child.
int64_t monotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Notes the first paint of anything in the main window.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget& window) : window_(window) {}
    int64_t at = 0;

protected:
    // Installed on the application, so it sees events of other windows too; comparing window()
    // counts a paint of any widget inside the main window and leaves out other top-level windows.
    // It runs before the widget handles the event, so the time marks the start of the paint.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (at == 0 && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window() == &window_) {
                at = monotonicNanoseconds();
                // Quits from a later turn of the event loop, so the current paint still reaches
                // its widget.
                QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            }
        }
        return false;
    }

private:
    QWidget& window_;
};

// The measured process: start-up as the program does it, then the main window shown.
int child(int argc, char** argv, const fs::path& report) {
    ProcessEnv::capture(argc, argv);
    // Must come before QApplication is constructed, as Qt picks its platform plugin there.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    StartUp::quietOffscreenNotices();
    Theme::install(application);
    const int64_t applicationMade = monotonicNanoseconds();
    const Runtime& runtime = Runtime::application();
    AppModel model(AppModel::Services{runtime, HistoryStore::shared(), WriteQueue::Writers::real()});
    const int64_t modelMade = monotonicNanoseconds();
    Updater& updater = Updater::shared();
    Headless::applyAppearance();
    Scenes scenes(model, {runtime, updater, TokenKeyring::system(), [] {}});
    const int64_t windowsMade = monotonicNanoseconds();
    FirstPaint watch(scenes.mainWindow());
    application.installEventFilter(&watch);
    scenes.mainWindow().show();
    QApplication::exec();
    // The order of these five values must match the one measure reads. The temporary stream closes
    // at the end of the statement, so the report is written out before _Exit, which runs no
    // destructors.
    std::ofstream(report) << watch.at << " " << applicationMade << " " << modelMade << " " << windowsMade << " "
                          << model.history().entries().size() << "\n";
    std::fflush(nullptr);
    std::_Exit(0);
}

// Entries go back 30 minutes at a time, in batches of 20 that share a show, a season and a batch
// ID, with episodes counting down from 20. Entry 145 falls in batch 7: Show 7, season 7 % 7 + 1 =
// 1, episode 20 - 5 = 15.
std::vector<HistoryEntry> makeHistory(size_t count) {
    std::vector<HistoryEntry> entries;
    const auto now = std::chrono::system_clock::now();
    for (size_t i = 0; i < count; ++i) {
        HistoryEntry e;
        e.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
        e.date = now - std::chrono::minutes(30 * static_cast<int64_t>(i));
        e.show = fmt::format("Show {}", i / 20 % 97);
        e.season = static_cast<int>(i / 20 % 7) + 1;
        e.episode = static_cast<int>(20 - i % 20);
        e.title = fmt::format("Episode title {}", i);
        e.path = fmt::format("/media/Shows/Show {}/Season {}/Episode {}.mp4", i / 20 % 97, *e.season, *e.episode);
        e.batchID = fmt::format("B0000000-0000-4000-8000-{:012}", i / 20);
        e.result = i % 17 == 0 ? "failed" : "done";
        e.changes = {"Title changed: A \u2192 B", "Cover added"};
        entries.push_back(std::move(e));
    }
    return entries;
}

// The times are all counted from the spawn, so each includes the stages before it; the cost of a
// stage is the difference from the previous one.
struct Run {
    double milliseconds = 0;  // to the first paint
    double application = 0, model = 0, windows = 0;
    std::string entries;
};

Run measure(const std::string& self, const fs::path& report) {
    std::vector<std::string> argv{self, "--child", report.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Otherwise a child that died before writing would have the previous run's report read as its
    // own.
    fs::remove(report);
    const int64_t started = monotonicNanoseconds();
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args.data(), environ) != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(report);
    int64_t painted = 0, application = 0, model = 0, windows = 0;
    Run run;
    in >> painted >> application >> model >> windows >> run.entries;
    // Nanoseconds to milliseconds: 250,000,000 after the start gives 250. A timestamp still at 0,
    // as when no report was written, gives -1.
    const auto since = [started](int64_t at) { return at > 0 ? static_cast<double>(at - started) / 1e6 : -1; };
    run.milliseconds = since(painted);
    run.application = since(application);
    run.model = since(model);
    run.windows = since(windows);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked first, so that a child doesn't set up a home of its own.
    if (argc == 3 && std::string(argv[1]) == "--child") return child(argc, argv, argv[2]);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string self = fs::canonical("/proc/self/exe").string();

    char pattern[] = "/tmp/corvel-first-paint-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const fs::path folder = root / name;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        setenv(name, folder.c_str(), 1);
    }
    unsetenv("CORVEL_TMDB_TOKEN");

    for (const size_t entries : {size_t{0}, size_t{10'000}}) {
        ProcessEnv::capture(1, argv);
        const fs::path file = Paths::documentsDir() / "history.json";
        fs::create_directories(file.parent_path());
        if (entries > 0) {
            std::ofstream(file) << HistoryJson::encode(makeHistory(entries));
        } else {
            fs::remove(file);
        }
        std::vector<Run> measured;
        for (int i = 0; i < runs; ++i) measured.push_back(measure(self, root / "paint.txt"));
        // With an even number of runs this takes the upper of the two middle values: for 4 runs,
        // index 2, the third smallest.
        const auto median = [&](double Run::*field) {
            std::vector<double> values;
            for (const Run& run : measured) values.push_back(run.*field);
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        std::vector<double> times;
        for (const Run& run : measured) times.push_back(run.milliseconds);
        std::sort(times.begin(), times.end());
        // Taken from the last run, as counted by the child's model, to show whether the history
        // file was really loaded.
        const std::string loaded = measured.back().entries;
        fmt::print(
            "History of {} entries ({} loaded): first paint after {:.0f} ms median, {:.0f} fastest, {:.0f} "
            "slowest of {} runs\n",
            entries, loaded, times[times.size() / 2], times.front(), times.back(), runs);
        fmt::print("  medians: application and theme {:.0f} ms, model {:.0f} ms, windows made {:.0f} ms\n",
                   median(&Run::application), median(&Run::model), median(&Run::windows));
    }
    fs::remove_all(root);
    return 0;
}
