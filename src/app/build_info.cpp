/*
 * Turns two compile-time strings and the modification time of the running executable into the
 * lines that tell which build this is. The overloads without arguments fetch the build's own
 * values and pass them to the overloads with arguments, which do the formatting. Failure travels
 * as a value: an unreadable link gives an empty path, that gives no date, and that gives a fixed
 * sentence.
 */
#include "app/build_info.h"

#include <sys/stat.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

// Both values come from the configure step; only this file sees them, so a new build number
// recompiles nothing else.
#ifndef CORVEL_VERSION
#define CORVEL_VERSION ""
#endif
#ifndef CORVEL_BUILD_NUMBER
#define CORVEL_BUILD_NUMBER ""
#endif

namespace corvel::BuildInfo {
namespace {

std::string orMissing(std::string_view value) { return value.empty() ? "?" : std::string(value); }

}  // namespace

std::string version() { return orMissing(CORVEL_VERSION); }

std::string build() { return orMissing(CORVEL_BUILD_NUMBER); }

std::string versionLine() { return versionLine(CORVEL_VERSION, CORVEL_BUILD_NUMBER); }

std::string versionLine(std::string_view version, std::string_view build) {
    // Each part falls back by itself: "1.4" with an empty build reads "Version 1.4 (build ?)".
    return "Version " + orMissing(version) + " (build " + orMissing(build) + ")";
}

std::filesystem::path executablePath() {
    std::error_code error;
    // Linux keeps this link to the running program. The error_code overload keeps a failed read
    // from throwing.
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::optional<Date> builtDate() { return builtDate(executablePath()); }

std::optional<Date> builtDate(const std::filesystem::path& executable) {
    struct stat status {};
    if (executable.empty() || ::stat(executable.c_str(), &status) != 0) return std::nullopt;
    // The sum is in nanoseconds; the explicit cast also allows a system clock with coarser ticks.
    return Date{std::chrono::duration_cast<Date::duration>(std::chrono::seconds{status.st_mtim.tv_sec} +
                                                           std::chrono::nanoseconds{status.st_mtim.tv_nsec})};
}

std::string builtLine() { return builtLine(builtDate(), {}, {}); }

std::string builtLine(std::optional<Date> date, const std::string& locale, const std::string& timeZone) {
    const std::string unknown = "Build date unknown";
    if (!date) return unknown;
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
    if (!format) return unknown;
    // The format takes ownership of the zone, so nothing here deletes it. ICU answers an unknown
    // name with a zone that behaves as GMT, not with null.
    if (!timeZone.empty()) format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch());
    icu::UnicodeString text;
    // UDate counts milliseconds since 1970 as a double.
    format->format(static_cast<UDate>(milliseconds.count()), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return "Built " + utf8;
}

}  // namespace corvel::BuildInfo
