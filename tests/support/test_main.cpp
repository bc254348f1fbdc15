// Every test program runs with HOME and the XDG folders inside a temporary folder, so no test
// touches the real home, and with the command line captured after GoogleTest took its own flags.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/process_env.h"
#include "support/test_support.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path root = corvel::test::testRoot();
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"}, {"XDG_DATA_HOME", "home/.local/share"}, {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& [name, sub] : folders) {
        fs::create_directories(root / sub);
        setenv(name, (root / sub).c_str(), 1);
    }
    unsetenv("CORVEL_NO_KEYCHAIN");
    unsetenv("CORVEL_TMDB_TOKEN");
    testing::InitGoogleTest(&argc, argv);
    corvel::ProcessEnv::capture(argc, argv);
    int result = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(root, ec);
    return result;
}
