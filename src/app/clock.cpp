/*
 * One stateless object, made at first use, gives the system's time to every caller.
 */
#include "app/clock.h"

namespace corvel {
namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

}  // namespace corvel
