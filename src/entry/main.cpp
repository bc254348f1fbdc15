// The corvel program. Until the application exists it runs only the built-in self-test.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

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
    std::fputs("corvel: this build has no application yet; run it with --selftest\n", stderr);
    return 2;
}
