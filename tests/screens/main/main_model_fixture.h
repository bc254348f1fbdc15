// A model for the main window's tests, made from fakes: time, the main thread and workers are
// held by hand, the History lives in a temporary folder and the writers answer at once.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "app/history_store.h"
#include "app/manual_executor.h"
#include "app/quick_writers.h"
#include "app/workers.h"
#include "foundation/uuid.h"
#include "support/test_support.h"

namespace corvel::test {

class MainModelTest : public testing::Test {
protected:
    MainModelTest() : history(dir / "history.json", clock) {
        model = std::make_unique<AppModel>(AppModel::Services{Runtime{main, workers, clock}, history, quickWriters()});
    }

    // `count` files in one item, none of them ready unless `ready`.
    void listFiles(int count, bool ready = false) {
        LibraryItem item{"films", MediaKind::movie, "Films", {}, {}, {}, {}};
        for (int i = 0; i < count; ++i) {
            ResolvedFile file;
            file.file.url = dir.path() / ("film " + std::to_string(i) + ".mp4");
            if (ready) {
                file.match = Match{};
                file.match->title = "Film";
            }
            file.verdict = ready ? Verdict::certain() : Verdict::needsLook({"Check it"});
            item.files.push_back(file);
        }
        model->setItems({item});
    }

    // Waiting jobs for files of these names; "fails" fails when run.
    void queueJobs(const std::vector<std::string>& names) {
        std::vector<WriteQueue::Job> jobs;
        for (const std::string& name : names) {
            WriteQueue::Job job;
            job.id = Uuid::make();
            job.request.file = dir.path() / (name + ".mp4");
            job.request.mode = WriteRequest::Details{};
            job.label = name;
            job.title = name;
            jobs.push_back(job);
        }
        model->queue().add(jobs);
    }

    // Runs the queue to its end.
    void runQueue() {
        model->queue().start();
        workers.settle([&] { main.drain(); });
    }

    TempDir dir;
    ManualClock clock;
    ManualExecutor main{clock};
    ManualWorkers workers{main, ManualWorkers::Mode::hold};
    HistoryStore history;
    std::unique_ptr<AppModel> model;
};

}  // namespace corvel::test
