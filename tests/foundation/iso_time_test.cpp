/*
 * Checks that IsoTime turns ISO 8601 text into a system_clock time and back, and that parse()
 * refuses text that is malformed, impossible or outside the clock's range. format() writes whole
 * seconds in UTC, so it serves as the readable side of the comparisons. The tests share no state.
 */
#include "foundation/iso_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvel {
namespace {

using namespace std::chrono;

TEST(IsoTimeTest, RoundTripsUtcSeconds) {
    auto time = IsoTime::parse("2026-12-14T09:04:15Z");
    ASSERT_TRUE(time);
    EXPECT_EQ(duration_cast<seconds>(time->time_since_epoch()).count(), 1'797'239'055);
    EXPECT_EQ(IsoTime::format(*time), "2026-12-14T09:04:15Z");
    EXPECT_EQ(IsoTime::format(system_clock::time_point{}), "1970-01-01T00:00:00Z");
}

TEST(IsoTimeTest, OffsetsAndFractions) {
    const auto utc = *IsoTime::parse("2026-12-14T09:04:15Z");
    // The offset is taken off the local time: 11:04 at +02:00 is 09:04 UTC, and 04:34 at -0430
    // plus four and a half hours is the same moment. The colon is optional.
    EXPECT_EQ(IsoTime::parse("2026-12-14T11:04:15+02:00"), utc);
    EXPECT_EQ(IsoTime::parse("2026-12-14T04:34:15-0430"), utc);
    auto fractional = IsoTime::parse("2026-12-14T09:04:15.250Z");
    ASSERT_TRUE(fractional);
    EXPECT_EQ(duration_cast<milliseconds>(*fractional - utc).count(), 250);
    EXPECT_EQ(IsoTime::format(*fractional), "2026-12-14T09:04:15Z");
}

TEST(IsoTimeTest, RejectsWhatIsNotATime) {
    // Besides impossible values such as February 30 or hour 24, the list has a missing zone, a
    // space for the T, a dot without digits and full-width digits.
    for (const char* text : {"", "2026-12-14", "2026-12-14T09:04:15", "2026-12-14 09:04:15Z", "2026-02-30T00:00:00Z",
                             "2026-13-01T00:00:00Z", "2026-12-14T24:00:00Z", "2026-12-14T09:04:15Zjunk",
                             "2026-12-14T09:04:15.Z", "２０２６-12-14T09:04:15Z"})
        EXPECT_FALSE(IsoTime::parse(text)) << text;
}

// The clock counts nanoseconds in 64 bits: 1677-09-21T00:12:44Z to 2262-04-11T23:47:16Z. A time
// that is held comes back as written, not wrapped round to another century.
TEST(IsoTimeTest, RefusesTimesTheClockCannotHold) {
    struct Case {
        std::string text;
        std::optional<std::string> held;  // formatted back; none when refused
    };
    const std::string last = "2262-04-11T23:47:16Z";
    const std::string first = "1677-09-21T00:12:44Z";
    // The last tick is 2^63 - 1 ns, about 9223372036.8548 s after 1970, so .854 still fits and
    // .855 doesn't. The range applies after the offset: 00:47:16 at +01:00 falls back onto the
    // last second, while -00:01 pushes that second a minute too far.
    const std::vector<Case> cases = {
        {last, last},
        {"2262-04-11T23:47:16.854Z", last},
        {"2262-04-12T00:47:16+01:00", last},
        {"2262-04-11T23:47:16.855Z", std::nullopt},
        {"2262-04-11T23:47:17Z", std::nullopt},
        {"2262-04-12T00:00:00Z", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},
        {"2262-04-11T23:47:16-00:01", std::nullopt},
        {first, first},
        {"1677-09-21T00:12:43Z", std::nullopt},
        {"0000-01-01T00:00:00Z", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto time = IsoTime::parse(c.text);
        EXPECT_EQ(time ? std::optional(IsoTime::format(*time)) : std::nullopt, c.held) << c.text;
    }
}

}  // namespace
}  // namespace corvel
