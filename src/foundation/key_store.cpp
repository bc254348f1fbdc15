/*
 * Keeps the run's token and automation answers behind one mutex. The public functions take the
 * lock, and the helpers ending in Locked expect it to be held already. That lets builtIn combine
 * two of them under one lock; calling the public versions there would lock the same non-recursive
 * mutex twice.
 */
#include "foundation/key_store.h"

#include <mutex>

#include "foundation/process_env.h"
#include "foundation/text.h"

namespace corvel::KeyStore {
namespace {

std::mutex lock;
std::optional<bool> automatedValue;
// The outer optional is empty until the environment has been read; the inner one is empty when it
// held no token. So an absent token is remembered too.
std::optional<std::optional<std::string>> tokenValue;
std::optional<std::string> savedValue;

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

std::optional<std::string> trimmed(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    std::string token = Text::trim(Text::sanitizeUtf8(*raw));
    if (token.empty()) return std::nullopt;
    return token;
}

bool automatedLocked() {
    if (!automatedValue) automatedValue = workOutAutomated();
    return *automatedValue;
}

const std::optional<std::string>& environmentTokenLocked() {
    if (!tokenValue) tokenValue = trimmed(ProcessEnv::get(tokenVariable));
    return *tokenValue;
}

}  // namespace

bool automated() {
    std::lock_guard guard(lock);
    return automatedLocked();
}

std::optional<std::string> environmentToken() {
    std::lock_guard guard(lock);
    return environmentTokenLocked();
}

void setSaved(const std::optional<std::string>& token) {
    std::lock_guard guard(lock);
    savedValue = trimmed(token);
}

bool hasSaved() {
    std::lock_guard guard(lock);
    return savedValue.has_value();
}

std::optional<std::string> builtIn() {
    std::lock_guard guard(lock);
    // The environment's token comes before the automation check, so an automated run can still use
    // it.
    if (const auto& fromEnvironment = environmentTokenLocked()) return fromEnvironment;
    if (automatedLocked()) return std::nullopt;
    return savedValue;
}

void resetForTests() {
    std::lock_guard guard(lock);
    automatedValue.reset();
    tokenValue.reset();
}

}  // namespace corvel::KeyStore
