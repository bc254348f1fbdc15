/*
 * Turns time points into text and text back into time points by fixed positions alone, without
 * streams or locales. Parsing moves one cursor, pos, through the text: the helpers advance it only
 * past a piece that fits, and the first misfit ends the parse with none. The fields are then
 * checked as a calendar date, summed in whole seconds, and only at the end scaled to clock ticks
 * with overflow checks.
 */
#include "foundation/iso_time.h"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

namespace corvel::IsoTime {

std::string format(TimePoint time) {
    // Floor, not truncation toward zero: half a second before 1970 must read 1969-12-31T23:59:59Z,
    // not 1970-01-01T00:00:00Z.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::string timeOfDay(TimePoint time) {
    // 14:05:09.2 becomes 14:05:10, while an exact 14:05:09 stays as it is.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(time);
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm parts{};
    localtime_r(&t, &parts);
    return fmt::format("{:02}:{:02}:{:02}", parts.tm_hour, parts.tm_min, parts.tm_sec);
}

namespace {

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view text, size_t& pos, size_t width, int& out) {
    // On failure neither pos nor out has changed, since the digits are checked before either is
    // touched.
    if (pos + width > text.size()) return false;
    for (size_t i = pos; i < pos + width; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    std::from_chars(text.data() + pos, text.data() + pos + width, out);
    pos += width;
    return true;
}

bool literal(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::optional<TimePoint> parse(std::string_view text) {
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, pos, 4, year) || !literal(text, pos, '-') || !digits(text, pos, 2, month) ||
        !literal(text, pos, '-') || !digits(text, pos, 2, day))
        return std::nullopt;
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
    ++pos;
    if (!digits(text, pos, 2, hour) || !literal(text, pos, ':') || !digits(text, pos, 2, minute) ||
        !literal(text, pos, ':') || !digits(text, pos, 2, second))
        return std::nullopt;
    // Day 31 is only a coarse limit; date.ok() below turns away 30 February. Second 60 admits a
    // leap second, which the sum rolls over: 23:59:60 becomes 00:00:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;

    std::chrono::nanoseconds fraction{0};
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        const size_t start = pos;
        int64_t value = 0;
        // The scale is the worth of the last digit read, in nanoseconds. ".25" adds 2 *
        // 100'000'000 and 5 * 10'000'000, giving 250'000'000. After nine digits it is 1, and
        // further digits are passed over without being counted.
        int64_t scale = 1'000'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (scale > 1) {
                scale /= 10;
                value += (text[pos] - '0') * scale;
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;
        fraction = std::chrono::nanoseconds(value);
    }

    int offsetSeconds = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om = 0;
        if (!digits(text, pos, 2, oh)) return std::nullopt;
        // The colon may be missing, so "+0200" reads like "+02:00"; the minutes may not.
        if (pos < text.size() && text[pos] == ':') ++pos;
        if (!digits(text, pos, 2, om)) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        // The offset is subtracted from the local reading to get UTC: 09:04:15+02:00 gives 7200
        // seconds here and ends as 07:04:15Z.
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) return std::nullopt;
    const auto base = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - seconds(offsetSeconds);
    // The clock's 64-bit count ends in 1677 and 2262; a date outside must not wrap round to another.
    using Tick = system_clock::duration;
    constexpr int64_t ticksPerSecond = duration_cast<Tick>(seconds(1)).count();
    int64_t ticks = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(base.time_since_epoch().count()), ticksPerSecond, &ticks) ||
        __builtin_add_overflow(ticks, static_cast<int64_t>(duration_cast<Tick>(fraction).count()), &ticks))
        return std::nullopt;
    return system_clock::time_point(Tick(ticks));
}

}  // namespace corvel::IsoTime
