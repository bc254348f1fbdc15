// The main thread as the Qt event loop of the QCoreApplication: posted calls are queued calls on a
// receiver object of the main thread, delayed calls are single-shot timers with that receiver as
// their context, so nothing posted runs once the executor is gone.
#pragma once

#include <memory>
#include <thread>

#include "app/executor.h"

class QObject;

namespace corvel {

class QtExecutor final : public Executor {
public:
    // Make it on the main thread, after the QCoreApplication; keep it for the whole run, since
    // workers may post to it until the process ends.
    QtExecutor();
    ~QtExecutor() override;

    bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

protected:
    void enqueue(Call call) override;
    void enqueueAfter(Duration delay, Call call) override;

private:
    std::unique_ptr<QObject> receiver_;
    std::thread::id mainThread_;
};

}  // namespace corvel
