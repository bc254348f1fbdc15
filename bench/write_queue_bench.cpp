// Runs 1,000 jobs through the write queue on the Qt event loop with real worker threads and a
// writer that returns at once, first without progress reports and then with 1,000 reports per job,
// and prints the queue's own time per job (History append left out), the time per progress report
// and the History append per job.
// Run by hand: corvel_bench_write_queue [jobs] [reports per job] [folder for the History]
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/qt_executor.h"
#include "app/write_queue.h"
#include "foundation/uuid.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using corvel::WriteQueue;

// CPU time of the calling thread, seconds.
double threadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

std::vector<WriteQueue::Job> makeJobs(size_t count) {
    std::vector<WriteQueue::Job> jobs;
    jobs.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        WriteQueue::Job job;
        job.id = corvel::Uuid::make();
        job.request.file = fmt::format("/home/someone/Videos/The Long Running Show/Season 01/Episode {:04}.mp4", i);
        job.request.mode = corvel::WriteRequest::Details{};
        job.label = fmt::format("The Long Running Show S01E{:02} · An Episode Title", i % 100);
        job.title = "An Episode Title";
        job.show = "The Long Running Show";
        job.season = 1;
        job.episode = static_cast<int>(i % 100);
        job.size = 1'500'000'000;
        job.how = "Changed in place";
        job.posterPath = "/pB8BM7pdSp6B6Ih7QZ4DrQ3PmJK.jpg";
        job.summary = "details and cover art";
        jobs.push_back(std::move(job));
    }
    return jobs;
}

struct Run {
    double total = 0.0;    // start to finished, seconds
    double history = 0.0;  // spent appending to the History, seconds
    double posting = 0.0;  // spent by the writers posting their reports, seconds
    double mainCpu = 0.0;  // CPU time of the main thread over the run, History appends left out
};

Run runJobs(const fs::path& folder, size_t count, int reports) {
    fs::remove_all(folder);
    corvel::QtExecutor main;
    corvel::ThreadWorkers workers(main);
    corvel::HistoryStore history(folder / "history.json");
    std::atomic<int64_t> postingNs{0};
    WriteQueue::Writers writers;
    writers.tag = [reports, &postingNs](const corvel::WriteRequest&, corvel::RunControl&,
                                        const WriteQueue::Writers::Progress& progress) {
        const auto start = Steady::now();
        for (int i = 0; i < reports; ++i) progress(static_cast<double>(i) / reports, "Writing the details");
        postingNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start).count();
        corvel::WriteOutcome outcome;
        outcome.status = corvel::WriteOutcome::Status::done;
        outcome.message = "the details were written";
        return outcome;
    };
    WriteQueue queue(corvel::Runtime{main, workers, corvel::Clock::system()}, history, writers);

    // The store notifies right after it has put the entry in, before saving, and onDone is called
    // right after the append returns: the time between the two is the append's.
    Run run;
    Steady::time_point appendStart;
    double appendCpuStart = 0.0, appendCpu = 0.0;
    corvel::Subscription watch = history.observe([&](corvel::HistoryStoreField) {
        appendStart = Steady::now();
        appendCpuStart = threadCpu();
    });
    queue.onDone = [&](const fs::path&) {
        run.history += since(appendStart);
        appendCpu += threadCpu() - appendCpuStart;
    };

    // The main thread sleeps in the event loop between calls, as it does in the application.
    QEventLoop loop;
    corvel::Subscription end = queue.observe([&](corvel::WriteQueueField field) {
        if (field == corvel::WriteQueueField::finished && queue.finished()) loop.quit();
    });
    queue.add(makeJobs(count));
    const auto start = Steady::now();
    const double cpuStart = threadCpu();
    queue.start();
    loop.exec();
    run.total = since(start);
    run.mainCpu = threadCpu() - cpuStart - appendCpu;
    run.posting = static_cast<double>(postingNs.load()) * 1e-9;
    if (queue.doneCount() != static_cast<int>(count) || history.entries().size() != count) {
        std::fprintf(stderr, "the run ended %d of %zu jobs\n", queue.doneCount(), count);
        std::exit(1);
    }
    return run;
}

// The same number of trips to a new worker thread and back to the main thread, one after the other,
// with nothing else: what any job costs before the queue does anything.
double roundTrips(size_t count) {
    corvel::QtExecutor main;
    corvel::ThreadWorkers workers(main);
    QEventLoop loop;
    size_t done = 0;
    std::function<void()> next = [&] {
        if (done == count) {
            loop.quit();
            return;
        }
        workers.run([] { return 0; },
                    [&](int) {
                        ++done;
                        next();
                    });
    };
    const auto start = Steady::now();
    main.post(next);
    loop.exec();
    return since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::stoul(argv[1]) : 1000;
    const int reports = argc > 2 ? std::stoi(argv[2]) : 1000;
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    const fs::path folder =
        (argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path()) / fmt::format("corvel-queue-bench-{}", ::getpid());

    const double trips = roundTrips(count);
    const Run plain = runJobs(folder, count, 0);
    const Run reporting = runJobs(folder, count, reports);
    fs::remove_all(folder);

    const double jobs = static_cast<double>(count);
    const double reportCount = jobs * reports;
    const double perJob = (plain.total - plain.history) / jobs;
    const double perReport = ((reporting.total - reporting.history) - (plain.total - plain.history)) / reportCount;
    std::printf("jobs                          %zu, %d progress reports each\n", count, reports);
    std::printf("run without reports           %.3f s\n", plain.total);
    std::printf("run with reports              %.3f s\n", reporting.total);
    std::printf("queue per job, no History     %.1f us  (aim under 1000 us)\n", perJob * 1e6);
    std::printf("  a bare worker round trip    %.1f us\n", trips / jobs * 1e6);
    std::printf("  queue's own, beyond it      %.1f us\n", perJob * 1e6 - trips / jobs * 1e6);
    std::printf("  main thread's CPU per job   %.1f us\n", plain.mainCpu / jobs * 1e6);
    std::printf("per progress report           %.2f us  (aim under 20 us)\n", perReport * 1e6);
    std::printf("  main thread's CPU per report %.2f us\n", (reporting.mainCpu - plain.mainCpu) / reportCount * 1e6);
    std::printf("  writer's post per report    %.2f us\n", reporting.posting / reportCount * 1e6);
    std::printf("History append per job        %.1f us  (mean over %zu growing to %zu entries)\n",
                plain.history / jobs * 1e6, count, count);
    return 0;
}
