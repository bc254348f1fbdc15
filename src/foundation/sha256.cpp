/*
 * Feeds bytes into an OpenSSL EVP context, in as many pieces as the caller likes, and gives the
 * result as 32 bytes or 64 hexadecimal digits. The constructor starts the digest, update() calls
 * extend it in order and finish() ends it. The free functions run that sequence once over a single
 * buffer.
 */
#include "foundation/sha256.h"

#include <openssl/evp.h>

#include "foundation/run_control.h"

namespace corvel {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
        throw MFError("cannot start a SHA-256 digest");
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256 Sha256::copy() const {
    Sha256 out;
    if (EVP_MD_CTX_copy_ex(out.impl_->ctx, impl_->ctx) != 1) throw MFError("cannot copy a SHA-256 digest");
    return out;
}

void Sha256::update(std::span<const uint8_t> bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Ends the context: no update() or second finish() may follow, so an interim digest has to come
// from a copy().
Digest Sha256::finish() {
    Digest out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(impl_->ctx, out.data(), &length);
    return out;
}

Digest sha256(std::span<const uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

Digest sha256(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

std::string toHex(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High half first: 0x0A gives "0a".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string sha256Hex(std::span<const uint8_t> bytes) { return toHex(sha256(bytes)); }
std::string sha256Hex(std::string_view bytes) { return toHex(sha256(bytes)); }

}  // namespace corvel
