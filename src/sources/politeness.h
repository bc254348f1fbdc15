// Pacing for one catalogue service: a minimum gap between two requests and, after failures, a
// back-off during which nothing is sent. Each catalogue client owns one. The clock and the sleeper
// can be replaced, so tests run without waiting.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "sources/catalogue_error.h"

namespace corvel {

class Politeness {
public:
    using Clock = std::chrono::system_clock;
    using TimePoint = Clock::time_point;
    using Duration = std::chrono::nanoseconds;
    using NowFunction = std::function<TimePoint()>;
    // Sleeps for the duration, or less once `isCancelled` says so.
    using SleepFunction = std::function<void(Duration, const std::function<bool()>& isCancelled)>;

    // The longest a back-off lasts.
    static constexpr std::chrono::seconds longestBackOff{600};
    // How long a back-off lasts after `failures` failures in a row, the last one hard or not; one
    // failure gives its first step.
    static std::chrono::seconds backOff(bool hard, int failures);

    explicit Politeness(double gapSeconds, NowFunction now = {}, SleepFunction sleep = {});

    // False while a back-off lasts; the moment it ends counts as allowed.
    bool mayCall() const;
    // Returns when the caller may send. Callers that arrive together get slots one gap apart, because
    // the slot is taken before the wait. A cancelled wait returns early, without error.
    void wait(const std::function<bool()>& isCancelled = {});
    void succeeded();
    // Back-off of base × 2^(n−1), n = min(failures, 6), base 60 s hard or 15 s soft, at most 600 s.
    // `why` is how the request failed: a request refused during the back-off is said as the failure
    // that began it was.
    void failed(bool hard, CatalogueError::Kind why = CatalogueError::Kind::busy);
    // How the last failure failed.
    CatalogueError::Kind lastFailure() const;

    double gap() const { return gap_; }
    TimePoint last() const;
    TimePoint blockedUntil() const;
    int failures() const;

private:
    TimePoint now() const { return now_(); }

    const double gap_;
    NowFunction now_;
    SleepFunction sleep_;
    mutable std::mutex mutex_;
    TimePoint last_ = TimePoint::min();
    TimePoint blockedUntil_ = TimePoint::min();
    int failures_ = 0;
    CatalogueError::Kind lastFailure_ = CatalogueError::Kind::busy;
};

}  // namespace corvel
