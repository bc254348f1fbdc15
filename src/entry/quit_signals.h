// SIGINT and SIGTERM as requests to quit: the handler only notes the signal and writes a byte to a
// pipe, and the main thread's event loop turns it into the same request as every other way of
// quitting, so that a write in its critical section is waited for.
#pragma once

#include <functional>
#include <optional>

namespace corvel::QuitSignals {

// Needs the QCoreApplication. Call once; `request` runs on the main thread for each signal.
void install(std::function<void()> request);

// The number of the last quit signal received; none before the first.
std::optional<int> received();

}  // namespace corvel::QuitSignals
