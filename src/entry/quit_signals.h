// SIGINT and SIGTERM as requests to quit: the handler only writes a byte to a pipe, and the main
// thread's event loop turns it into the same request as every other way of quitting, so that a
// write in its critical section is waited for.
#pragma once

#include <functional>

namespace corvel::QuitSignals {

// Needs the QCoreApplication. Call once; `request` runs on the main thread for each signal.
void install(std::function<void()> request);

}  // namespace corvel::QuitSignals
