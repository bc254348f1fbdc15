// A cancellation flag shared between the side that cancels and the background work that checks it.
// Copies share one flag. It answers in the two forms the core asks for: a cancel check (true once
// cancelled; catalogue and HTTP requests) and a "go on?" answer (true until cancelled; progress
// callbacks of long operations). Work that must act the moment it is cancelled, rather than at its
// next check, registers a call with whenCancelled.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvel {

class CancelToken {
public:
    // Runs the registered calls once, on the cancelling thread.
    void cancel() const {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->flag.exchange(true)) return;
            calls = std::exchange(state_->calls, {});
        }
        for (auto& call : calls) call();
    }
    bool isCancelled() const { return state_->flag.load(); }

    // `call` runs on the thread that cancels, or at once on this one when the token is already
    // cancelled. It must be cheap and safe from any thread (posting to the main thread is).
    void whenCancelled(std::function<void()> call) const {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->flag.load()) {
                state_->calls.push_back(std::move(call));
                return;
            }
        }
        call();
    }

    std::function<bool()> cancelCheck() const {
        return [state = state_] { return state->flag.load(); };
    }
    std::function<bool()> goOn() const {
        return [state = state_] { return !state->flag.load(); };
    }

private:
    struct State {
        std::atomic<bool> flag{false};
        std::mutex mutex;
        std::vector<std::function<void()>> calls;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvel
