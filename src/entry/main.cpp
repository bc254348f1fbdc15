// The corvel program. Until the application exists it runs the built-in self-test and the media
// checks of the command line.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "entry/headless.h"
#include "entry/media_checks.h"
#include "entry/self_test.h"
#include "foundation/process_env.h"

int main(int argc, char** argv) {
    corvel::ProcessEnv::capture(argc, argv);
    const auto arguments = corvel::ProcessEnv::arguments();
    // Only the exact element counts: "--selftest=1" or "--SelfTest" do not start it.
    if (std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), "--selftest") != arguments.end()) {
        int status = 1;
        std::thread runner([&] { status = corvel::SelfTest::run(std::cout, arguments); });
        runner.join();
        std::cout.flush();
        return status;
    }
    // No mode sets an exit status of its own: a file that can't be read is said in the output. The
    // first mode named, in this order, is the one that runs.
    using Check = void (*)(const std::filesystem::path&, std::ostream&);
    const std::pair<const char*, Check> checks[] = {{"--playable", corvel::Headless::playable},
                                                    {"--audio-test", corvel::Headless::audioTest},
                                                    {"--mkv-info", corvel::Headless::mkvInfo}};
    for (const auto& [option, check] : checks) {
        if (const auto file = corvel::Headless::value(option, arguments)) {
            check(*file, std::cout);
            std::cout.flush();
            return 0;
        }
    }
    std::fputs("corvel: this build has no application yet; run it with --selftest, --playable FILE, "
               "--audio-test FILE or --mkv-info FILE\n",
               stderr);
    return 2;
}
