/*
 * A permit passes straight from the one leaving to the earliest waiter without touching free_, so
 * nobody waits while a permit is free.
 */
#include "app/analysis_gate.h"

#include <utility>

namespace corvel {

void AnalysisGate::enter(Completion<> admitted) {
    if (free_ >= 1) {
        --free_;
        admitted();
        return;
    }
    waiting_.push_back(std::move(admitted));
}

void AnalysisGate::leave() {
    if (waiting_.empty()) {
        ++free_;
        return;
    }
    // Off the queue before it runs, since the callback may call enter or leave itself.
    Completion<> next = std::move(waiting_.front());
    waiting_.pop_front();
    next();
}

}  // namespace corvel
