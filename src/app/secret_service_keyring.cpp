// The keyring through libsecret's synchronous calls, which block on the session bus: they run on
// workers only. Without a Secret Service on the bus (or without a bus) each fails within a few
// tens of milliseconds.
#include <libsecret/secret.h>

#include "app/token_keyring.h"

namespace corvel {
namespace {

const SecretSchema& schema() {
    static const SecretSchema tokenSchema = {
        "org.corvel.Corvel.Token",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return tokenSchema;
}

constexpr const char* service = "tmdb";

// Only whether the call failed matters: its message may not be shown or logged, as it could
// repeat what was sent.
bool failed(GError* error) {
    if (!error) return false;
    g_error_free(error);
    return true;
}

}  // namespace

TokenKeyring::Found SecretServiceKeyring::lookUpNow() {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(&schema(), nullptr, &error, "service", service, nullptr);
    if (failed(error)) return {};
    Found found{true, std::nullopt};
    if (secret) {
        found.token = std::string(secret);
        // Wipes the keyring's copy before it is freed.
        secret_password_free(secret);
    }
    return found;
}

bool SecretServiceKeyring::storeNow(const std::string& token) {
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, "Corvel: TMDB access token", token.c_str(),
                                   nullptr, &error, "service", service, nullptr);
    return !failed(error) && stored;
}

bool SecretServiceKeyring::clearNow() {
    GError* error = nullptr;
    secret_password_clear_sync(&schema(), nullptr, &error, "service", service, nullptr);
    // Nothing to clear is not a failure.
    return !failed(error);
}

}  // namespace corvel
