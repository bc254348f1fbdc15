// The one Qt application object of the test program, and running its event loop until a condition
// holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace corvel::test {

inline QCoreApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "corvel_app_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until `done` holds or `limitMs` pass; answers `done` at the end. The default
// limit only bounds a hang.
template <class Condition>
bool spinUntil(Condition done, int limitMs = 60'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

}  // namespace corvel::test
