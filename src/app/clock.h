// "Now" for the application model (History dates, the queue's speed, the posters' cutoff), behind
// an interface so that tests can hold time still and move it on by hand.
#pragma once

#include <atomic>
#include <chrono>

namespace corvel {

class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    // The system's wall clock.
    static const Clock& system();
};

// Stands still until the test moves it. Safe to read from any thread.
class ManualClock : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint{std::chrono::seconds{1'750'000'000}}) : now_(start) {}

    TimePoint now() const override { return now_.load(); }
    void set(TimePoint time) { now_.store(time); }
    void advance(Clock::TimePoint::duration step) { now_.store(now_.load() + step); }

private:
    std::atomic<TimePoint> now_;
};

}  // namespace corvel
