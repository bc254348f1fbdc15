#include "app/build_info.h"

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
    return "Version " + orMissing(version) + " (build " + orMissing(build) + ")";
}

}  // namespace corvel::BuildInfo
