// Shared set-up of the catalogue client tests: a private caches folder per test (saved answers never
// leak between tests), a fixed region, and clients whose pacing does not really sleep.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include "foundation/process_env.h"
#include "sources/external_source.h"
#include "sources/politeness.h"
#include "sources/region.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace corvel::test {

// How a lookup of a catalogue failed; none when it answered.
template <typename Lookup>
std::optional<CatalogueError::Kind> failureOf(Lookup lookup) {
    try {
        lookup();
    } catch (const CatalogueError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// A value nested 150,000 arrays deep: 300 KB, within every bound on an answer's size.
inline std::string deepValue(size_t depth = 150'000) { return std::string(depth, '[') + std::string(depth, ']'); }

class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProcessEnv::setForTests({"corvel"}, {{"HOME", dir.path().string()},
                                             {"XDG_CACHE_HOME", (dir / "cache").string()},
                                             {"XDG_CONFIG_HOME", (dir / "config").string()}});
        useRegion("en", "US");
    }
    void TearDown() override {
        Region::setProviderForTests({});
        ProcessEnv::reset();
    }
    static void useRegion(std::string language, std::string region) {
        Region::setProviderForTests([=] { return Region::CurrentLocale{language, region}; });
    }
    // Pacing sleeps are recorded, not slept. Clients pace outside their own locks, so callers on several
    // threads record at once.
    Politeness::SleepFunction recordSleeps() {
        return [this](Politeness::Duration d, const std::function<bool()>&) {
            std::lock_guard lock(sleepsMutex);
            sleeps.push_back(d);
        };
    }

    TempDir dir;
    FakeServer server;
    std::mutex sleepsMutex;
    std::vector<Politeness::Duration> sleeps;
};

}  // namespace corvel::test
