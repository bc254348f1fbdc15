// The model's hold on one background task (a scan, a file's analysis): a way to cancel it and a way
// to learn, on the main thread, that it has ended. Copies share one task; two handles are equal
// when they are the same task.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "app/cancel_token.h"
#include "app/executor.h"

namespace corvel {

class TaskHandle {
public:
    const CancelToken& token() const { return state_->token; }
    void cancel() const { state_->token.cancel(); }
    bool isCancelled() const { return state_->token.isCancelled(); }

    // Main thread. The task calls ended() once when it is over; whoever waits is then told, and
    // whoever asks later is told at once.
    bool hasEnded() const { return state_->ended; }
    void whenEnded(Completion<> done) const {
        if (state_->ended)
            done();
        else
            state_->waiting.push_back(std::move(done));
    }
    void ended() const {
        if (state_->ended) return;
        state_->ended = true;
        for (auto& done : std::exchange(state_->waiting, {})) done();
    }

    bool operator==(const TaskHandle& other) const { return state_ == other.state_; }

private:
    struct State {
        CancelToken token;
        bool ended = false;
        std::vector<Completion<>> waiting;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvel
