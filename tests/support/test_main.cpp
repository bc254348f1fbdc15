// Every test program runs with HOME and the XDG folders inside a temporary folder, so no test
// touches the real home, and with the command line captured after GoogleTest took its own flags.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/process_env.h"
#include "support/temporary_home.h"
#include "support/test_support.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path root = corvel::test::testRoot();
    corvel::test::useTemporaryHome();
    testing::InitGoogleTest(&argc, argv);
    corvel::ProcessEnv::capture(argc, argv);
    int result = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(root, ec);
    return result;
}
