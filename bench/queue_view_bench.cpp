// The Queue screen over a long queue, offscreen: 1,000 jobs of 420,000,000 bytes added in one call
// and shown, then staged through the queue's setters with a hundred ended with outcomes and one
// running. Prints the main thread's time for showing the added jobs, for one 0.5 s read of the
// summary, for one progress report of the running job (its refresh and repaint) and for each
// scrolled frame of the list.
#include <fmt/format.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/app_model.h"
#include "app/manual_executor.h"
#include "app/workers.h"
#include "foundation/uuid.h"
#include "screens/kit/theme.h"
#include "screens/main/job_list.h"
#include "screens/main/queue_view.h"

namespace fs = std::filesystem;
using corvel::WriteQueue;
using State = WriteQueue::Job::State;

namespace {

double milliseconds(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the model's posted calls and the Qt events (refreshes, layout, painting) until both are idle.
void settle(corvel::ManualExecutor& main) {
    for (int round = 0; round < 4; ++round) {
        main.drain();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

std::vector<WriteQueue::Job> makeJobs(size_t count) {
    std::vector<WriteQueue::Job> jobs;
    for (size_t i = 0; i < count; ++i) {
        WriteQueue::Job job;
        job.id = corvel::Uuid::make();
        job.request.file = fmt::format("/media/Videos/Harbour Lights/Season 2/Harbour Lights S02E{:03}.mp4", i);
        job.request.mode = corvel::WriteRequest::Details{};
        job.label = fmt::format("Harbour Lights S02E{:03} \u00B7 The Episode With A Moderately Long Title", i);
        job.how = i % 3 == 0 ? "New .m4v" : "Changed in place";
        job.summary = "details, cover art and sound fixed for Apple TV";
        job.size = 420'000'000;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::stoul(argv[1]) : 1000;
    const fs::path home = fs::temp_directory_path() / fmt::format("corvel-queue-bench-{}", ::getpid());
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    corvel::Theme::install(app);
    // The spinner would repaint on its own; only the screen's own work is measured.
    corvel::Theme::setAnimations(false);

    corvel::ManualClock clock;
    corvel::ManualExecutor main(clock);
    corvel::ManualWorkers workers(main, corvel::ManualWorkers::Mode::hold);
    corvel::HistoryStore history(home / "history.json", clock);
    corvel::AppModel model(corvel::AppModel::Services{corvel::Runtime{main, workers, clock}, history});
    WriteQueue& queue = model.queue();

    corvel::QueueView view(model);
    view.resize(960, 700);
    view.show();
    settle(main);

    // 1,000 jobs added in one call, until they are laid out and drawn.
    std::vector<WriteQueue::Job> jobs = makeJobs(count);
    const double added = milliseconds([&] {
        queue.add(std::move(jobs));
        settle(main);
    });

    // A run going: a hundred jobs ended with outcomes, the next running.
    queue.setActive(true);
    const State ended[] = {State::done, State::failed, State::skipped, State::cancelled};
    corvel::JobList& list = view.list();
    for (size_t i = 0; i < 100 && i < queue.jobs().size(); ++i) {
        const std::string id = queue.jobs()[i].id;
        corvel::WriteOutcome outcome;
        outcome.message = i % 4 == 1 ? "file is open for writing by another program" : "";
        outcome.before = 2.35;
        outcome.after = 0.5;
        outcome.changes = {"Title changed", "Cover art added"};
        if (i % 4 == 0) outcome.output = fmt::format("/home/me/Desktop/film {}.m4v", i);
        queue.setJobState(id, ended[i % 4]);
        queue.setJobOutcome(id, outcome);
        if (i % 10 == 0) list.setOpen(QString::fromStdString(id), true);
    }
    const std::string running = queue.jobs()[std::min<size_t>(100, queue.jobs().size() - 1)].id;
    queue.setJobState(running, State::running);
    clock.advance(std::chrono::seconds(30));
    settle(main);

    // One 0.5 s read of the summary, with its repaint.
    std::vector<double> summaries;
    for (int i = 0; i < 200; ++i) {
        clock.advance(std::chrono::milliseconds(500));
        summaries.push_back(milliseconds([&] {
            view.refreshSummary();
            QCoreApplication::processEvents();
        }));
    }

    // One progress report of the running job: the refresh it asks for and the repaint of its row,
    // which is scrolled into view so that it is drawn.
    list.scrollTo(list.rows().index(*list.rows().rowOf(QString::fromStdString(running))),
                  QAbstractItemView::PositionAtCenter);
    settle(main);
    std::vector<double> reports;
    for (int i = 1; i <= 200; ++i) {
        reports.push_back(milliseconds([&] {
            queue.setJobFraction(running, i / 200.0);
            settle(main);
        }));
    }

    // Scrolling: each frame moves the list by three lines and draws it at once.
    std::vector<double> frames;
    QScrollBar* bar = list.verticalScrollBar();
    for (int value = 0; value <= bar->maximum(); value += 48) {
        frames.push_back(milliseconds([&] {
            bar->setValue(value);
            list.viewport()->repaint();
        }));
    }

    std::printf("jobs                                   %zu\n", queue.jobs().size());
    std::printf("added in one call, shown               %.1f ms  (aim at most 200 ms)\n", added);
    std::printf("summary read every 0.5 s               median %.3f ms, longest %.3f ms  (aim at most 2 ms)\n",
                median(summaries), *std::max_element(summaries.begin(), summaries.end()));
    std::printf("one progress report, refresh + repaint median %.3f ms, longest %.3f ms  (aim at most 1 ms)\n",
                median(reports), *std::max_element(reports.begin(), reports.end()));
    std::printf("scrolled frames (%zu)                  median %.2f ms, longest %.2f ms  (aim under 16 ms)\n",
                frames.size(), median(frames), frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end()));
    fs::remove_all(home);
    return 0;
}
