// Lets at most two file analyses do their reading at once; the others wait for a permit in the
// order they asked, without holding a thread. Main thread only.
#pragma once

#include <deque>

#include "app/executor.h"

namespace corvel {

class AnalysisGate {
public:
    explicit AnalysisGate(int permits = 2) : free_(permits) {}
    AnalysisGate(const AnalysisGate&) = delete;
    AnalysisGate& operator=(const AnalysisGate&) = delete;

    // Calls `admitted` once a permit is held: at once when one is free, else when it is handed on.
    void enter(Completion<> admitted);
    // Gives the permit back, straight to the earliest waiter when there is one. Once per enter.
    void leave();

    int free() const { return free_; }
    size_t waiting() const { return waiting_.size(); }

private:
    int free_;
    std::deque<Completion<>> waiting_;
};

}  // namespace corvel
