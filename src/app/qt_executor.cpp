#include "app/qt_executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

namespace corvel {

QtExecutor::QtExecutor() : receiver_(std::make_unique<QObject>()), mainThread_(std::this_thread::get_id()) {}

QtExecutor::~QtExecutor() = default;

void QtExecutor::enqueue(Call call) {
    // A queued call is an event posted to the receiver's thread, which is safe from any thread.
    QMetaObject::invokeMethod(receiver_.get(), std::move(call), Qt::QueuedConnection);
}

void QtExecutor::enqueueAfter(Duration delay, Call call) {
    // Timers belong to the thread that starts them and other threads have no event loop, so the
    // timer is started from the main thread.
    auto start = [receiver = receiver_.get(), delay, call = std::move(call)]() mutable {
        QTimer::singleShot(delay, Qt::PreciseTimer, receiver, std::move(call));
    };
    if (isMainThread())
        start();
    else
        enqueue(std::move(start));
}

}  // namespace corvel
