// The main thread of the application model. Everything the model, the queue and the History own is
// touched on it only; background work hands its results back by posting a call here. Posting is
// safe from any thread. Two implementations: the Qt event loop (qt_executor.h) and a hand-drained
// one for tests (manual_executor.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace corvel {

// Bounds the calls queued for an object: the owner keeps one as a member, and calls posted with its
// token are dropped once it is gone. Take the token on the main thread; copies of it may travel to
// any thread.
class Lifetime {
public:
    using Token = std::weak_ptr<const void>;

    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    Token token() const { return alive_; }

private:
    std::shared_ptr<const char> alive_ = std::make_shared<const char>();
};

// Wraps a callback (a worker's result handler, a binding) so that it does nothing once the owner of
// `context` is gone. Call the wrapped one on the main thread only, where owners are destroyed.
template <class Call>
auto whileAlive(Lifetime::Token context, Call call) {
    return [context = std::move(context), call = std::move(call)](auto&&... args) mutable {
        if (!context.expired()) call(std::forward<decltype(args)>(args)...);
    };
}

// An operation of the model that finishes later calls its completion exactly once, on the main
// thread: Completion<> when there is nothing to hand over, Completion<WriteOutcome> and so on.
template <class... Results>
using Completion = std::function<void(Results...)>;

class Executor {
public:
    using Call = std::function<void()>;
    using Duration = std::chrono::milliseconds;

    virtual ~Executor() = default;

    // Runs `call` on the main thread after the calls already posted from the same thread.
    void post(Call call) { enqueue(std::move(call)); }
    // Runs `call` on the main thread once `delay` has passed.
    void postAfter(Duration delay, Call call) { enqueueAfter(delay, std::move(call)); }
    // The same, but nothing runs when the owner of `context` is gone by then.
    void post(Lifetime::Token context, Call call) { enqueue(guarded(std::move(context), std::move(call))); }
    void postAfter(Duration delay, Lifetime::Token context, Call call) {
        enqueueAfter(delay, guarded(std::move(context), std::move(call)));
    }

    virtual bool isMainThread() const = 0;

protected:
    virtual void enqueue(Call call) = 0;
    virtual void enqueueAfter(Duration delay, Call call) = 0;

private:
    // The check runs on the main thread, where owners are destroyed, so the owner cannot go away
    // between the check and the call.
    static Call guarded(Lifetime::Token context, Call call) {
        return [context = std::move(context), call = std::move(call)] {
            if (!context.expired()) call();
        };
    }
};

}  // namespace corvel
