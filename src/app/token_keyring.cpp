/*
 * Puts the slow keyring calls on a worker and brings their answers back through the runtime's
 * callbacks. The public calls wrap the blocking virtual ones, which a keyring supplies; the fake's
 * versions work on members under one mutex, since workers and the test's thread may reach them at
 * once.
 */
#include "app/token_keyring.h"

namespace corvel {

void TokenKeyring::lookUp(const Runtime& runtime, std::function<void(Found)> done) {
    runtime.workers.run([this] { return lookUpNow(); }, std::move(done));
}

void TokenKeyring::store(const Runtime& runtime, std::string token, std::function<void(bool)> done) {
    // The worker's function owns the token, but holds the keyring only by pointer.
    runtime.workers.run([this, token = std::move(token)] { return storeNow(token); }, std::move(done));
}

void TokenKeyring::clear(const Runtime& runtime, std::function<void(bool)> done) {
    runtime.workers.run([this] { return clearNow(); }, std::move(done));
}

TokenKeyring& TokenKeyring::system() {
    static SecretServiceKeyring keyring;
    return keyring;
}

void FakeKeyring::setAvailable(bool available) {
    std::lock_guard guard(mutex_);
    available_ = available;
}

std::optional<std::string> FakeKeyring::saved() const {
    std::lock_guard guard(mutex_);
    return saved_;
}

int FakeKeyring::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

TokenKeyring::Found FakeKeyring::lookUpNow() {
    std::lock_guard guard(mutex_);
    // Counted before availability is looked at, so refused calls count too.
    ++calls_;
    if (!available_) return {};
    return {true, saved_};
}

bool FakeKeyring::storeNow(const std::string& token) {
    std::lock_guard guard(mutex_);
    ++calls_;
    if (available_) saved_ = token;
    return available_;
}

bool FakeKeyring::clearNow() {
    std::lock_guard guard(mutex_);
    ++calls_;
    if (available_) saved_.reset();
    return available_;
}

}  // namespace corvel
