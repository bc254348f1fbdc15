// Points HOME and the XDG folders into the test program's temporary root, so that no test touches
// the real home, and clears the variables that would make a run automated or hand it a token.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "support/test_support.h"

namespace corvel::test {

inline void useTemporaryHome() {
    const fs::path root = testRoot();
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"}, {"XDG_DATA_HOME", "home/.local/share"}, {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& [name, sub] : folders) {
        fs::create_directories(root / sub);
        setenv(name, (root / sub).c_str(), 1);
    }
    // Qt refuses a runtime folder that others may read.
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    unsetenv("CORVEL_NO_KEYCHAIN");
    unsetenv("CORVEL_TMDB_TOKEN");
}

}  // namespace corvel::test
