/*
 * Carries a signal out of its handler through a pipe to a notifier on the event loop, which runs
 * the request there. The signal's number travels apart from the pipe, in an atomic, so it can
 * still be read after the loop has ended.
 */
#include "entry/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace corvel::QuitSignals {

namespace {

int writeEnd = -1;
std::atomic<int> lastSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "stored from a signal handler");

void onSignal(int signal) {
    // The write may change errno under the code that was interrupted, so the old value is put
    // back.
    const int saved = errno;
    lastSignal.store(signal);
    const char byte = 1;
    (void)!::write(writeEnd, &byte, 1);
    errno = saved;
}

}  // namespace

void install(std::function<void()> request) {
    int ends[2];
    // Without a pipe no handler is installed, and both signals keep their present action.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    writeEnd = ends[1];
    const int readEnd = ends[0];
    // Lives as long as the process.
    auto* notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [readEnd, request = std::move(request)] {
        char bytes[64];
        // Empties the pipe, so signals that arrived close together make one request; being
        // non-blocking, the read fails once nothing is left and ends the loop.
        while (::read(readEnd, bytes, sizeof(bytes)) > 0) {
        }
        request();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

std::optional<int> received() {
    // No signal has the number 0, so it can stand for none.
    const int signal = lastSignal.load();
    return signal == 0 ? std::nullopt : std::optional(signal);
}

}  // namespace corvel::QuitSignals
