// Where the TMDB access token the user saved is kept: one secret in the desktop's keyring (the
// Secret Service), found by the attribute "service" = "tmdb". The keyring may be slow or missing,
// so every call runs on a worker and answers on the main thread. A fake stands in for tests.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/runtime.h"

namespace corvel {

class TokenKeyring {
public:
    // What a look-up found: whether the keyring answered at all, and the token when one is saved.
    struct Found {
        bool answered = false;
        std::optional<std::string> token;
    };

    virtual ~TokenKeyring() = default;

    // Each runs on one of the runtime's workers and hands its answer to `done` on the main thread;
    // `done` gets whether the keyring did what was asked. The keyring must outlive the call.
    void lookUp(const Runtime& runtime, std::function<void(Found)> done);
    void store(const Runtime& runtime, std::string token, std::function<void(bool stored)> done);
    void clear(const Runtime& runtime, std::function<void(bool cleared)> done);

    // The desktop's keyring.
    static TokenKeyring& system();

protected:
    // Blocking; called on a worker.
    virtual Found lookUpNow() = 0;
    virtual bool storeNow(const std::string& token) = 0;
    virtual bool clearNow() = 0;
};

// The Secret Service through libsecret: the desktop's keyring, when the session has one.
class SecretServiceKeyring final : public TokenKeyring {
protected:
    Found lookUpNow() override;
    bool storeNow(const std::string& token) override;
    bool clearNow() override;
};

// Holds the secret in memory; a test makes it refuse, as a missing keyring does.
class FakeKeyring final : public TokenKeyring {
public:
    explicit FakeKeyring(std::optional<std::string> saved = std::nullopt) : saved_(std::move(saved)) {}

    void setAvailable(bool available);
    std::optional<std::string> saved() const;
    // How many calls reached the keyring.
    int calls() const;

protected:
    Found lookUpNow() override;
    bool storeNow(const std::string& token) override;
    bool clearNow() override;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> saved_;
    bool available_ = true;
    int calls_ = 0;
};

}  // namespace corvel
