// A cancellation flag shared between the side that cancels and the background work that checks it.
// Copies share one flag. It answers in the two forms the core asks for: a cancel check (true once
// cancelled; catalogue and HTTP requests) and a "go on?" answer (true until cancelled; progress
// callbacks of long operations).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace corvel {

class CancelToken {
public:
    void cancel() const { flag_->store(true); }
    bool isCancelled() const { return flag_->load(); }

    std::function<bool()> cancelCheck() const {
        return [flag = flag_] { return flag->load(); };
    }
    std::function<bool()> goOn() const {
        return [flag = flag_] { return !flag->load(); };
    }

private:
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace corvel
