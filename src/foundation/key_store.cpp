#include "foundation/key_store.h"

#include <mutex>

#include "foundation/process_env.h"
#include "foundation/text.h"

namespace corvel::KeyStore {
namespace {

std::mutex lock;
std::optional<bool> automatedValue;
std::optional<std::optional<std::string>> tokenValue;

bool workOutAutomated() {
    if (ProcessEnv::get("CORVEL_NO_KEYCHAIN") == "1") return true;
    const auto arguments = ProcessEnv::arguments();
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.rfind("--gtest_", 0) == 0) continue;
        if (argument.rfind("--", 0) == 0) return true;
    }
    return false;
}

std::optional<std::string> workOutToken() {
    auto raw = ProcessEnv::get("CORVEL_TMDB_TOKEN");
    if (!raw) return std::nullopt;
    std::string token = Text::trim(Text::sanitizeUtf8(*raw));
    if (token.empty()) return std::nullopt;
    return token;
}

}  // namespace

bool automated() {
    std::lock_guard guard(lock);
    if (!automatedValue) automatedValue = workOutAutomated();
    return *automatedValue;
}

std::optional<std::string> builtIn() {
    std::lock_guard guard(lock);
    if (!tokenValue) tokenValue = workOutToken();
    return *tokenValue;
}

void resetForTests() {
    std::lock_guard guard(lock);
    automatedValue.reset();
    tokenValue.reset();
}

}  // namespace corvel::KeyStore
