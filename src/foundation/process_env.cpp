/*
 * Keeps one process-wide copy of the arguments and the environment behind a single mutex. Both
 * readers go through current(), which prefers a test's replacement to the captured values, and
 * they return copies that stay valid once the lock is released.
 */
#include "foundation/process_env.h"

#include <mutex>

extern char** environ;

namespace corvel::ProcessEnv {
namespace {

struct Values {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
};

std::mutex lock;
Values captured;
std::optional<Values> overridden;
bool wasCaptured = false;

std::map<std::string, std::string> readEnviron() {
    std::map<std::string, std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        auto eq = text.find('=');
        // The split is at the first '=', so "A=b=c" gives A the value "b=c"; an entry without one
        // is skipped.
        if (eq == std::string::npos) continue;
        env.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    return env;
}

// Must be called with `lock` held, and the reference used only while it is.
const Values& current() {
    if (overridden) return *overridden;
    // Before capture() has run, the environment is read here once and the arguments stay empty.
    if (!wasCaptured) {
        captured.environment = readEnviron();
        wasCaptured = true;
    }
    return captured;
}

}  // namespace

void capture(int argc, char** argv) {
    std::lock_guard guard(lock);
    captured.arguments.assign(argv, argv + argc);
    captured.environment = readEnviron();
    wasCaptured = true;
}

void setForTests(std::vector<std::string> arguments, std::map<std::string, std::string> environment) {
    std::lock_guard guard(lock);
    overridden = Values{std::move(arguments), std::move(environment)};
}

void reset() {
    std::lock_guard guard(lock);
    overridden.reset();
}

std::vector<std::string> arguments() {
    std::lock_guard guard(lock);
    return current().arguments;
}

std::optional<std::string> get(const std::string& name) {
    std::lock_guard guard(lock);
    const auto& env = current().environment;
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
}

}  // namespace corvel::ProcessEnv
