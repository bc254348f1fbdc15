/*
 * Keeps posted calls in one unsorted list under a mutex; drain searches the whole list for the
 * next due call, takes it out, runs it and starts over.
 */
#include "app/manual_executor.h"

#include <algorithm>
#include <optional>
#include <tuple>

namespace corvel {

void ManualExecutor::add(Clock::TimePoint due, Call call) {
    std::lock_guard lock(mutex_);
    waiting_.push_back({due, nextOrder_++, std::move(call)});
}

size_t ManualExecutor::pending() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

size_t ManualExecutor::drain() {
    size_t ran = 0;
    for (;;) {
        std::optional<Call> next;
        {
            std::lock_guard lock(mutex_);
            // Read anew on each pass, so a call that moves the clock forward can make later ones
            // due within the same drain.
            const auto now = clock_.now();
            auto first = waiting_.end();
            for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
                if (it->due > now) continue;
                if (first == waiting_.end() || std::tie(it->due, it->order) < std::tie(first->due, first->order))
                    first = it;
            }
            if (first == waiting_.end()) return ran;
            // Moved out first, because erase destroys the element.
            next = std::move(first->call);
            waiting_.erase(first);
        }
        // Run without the lock: the call may post more calls.
        (*next)();
        ++ran;
    }
}

}  // namespace corvel
