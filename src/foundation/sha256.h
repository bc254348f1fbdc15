// SHA-256 digests of byte lists and files' blocks, and their lower-case hexadecimal form.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace corvel {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    // A digest that goes on from this one's state; this one is unchanged.
    Sha256 copy() const;

    void update(std::span<const uint8_t> bytes);
    void update(std::string_view bytes);
    Digest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

Digest sha256(std::span<const uint8_t> bytes);
Digest sha256(std::string_view bytes);
std::string toHex(std::span<const uint8_t> bytes);
// Lower-case hexadecimal SHA-256; the one rendering every digest text uses.
std::string sha256Hex(std::span<const uint8_t> bytes);
std::string sha256Hex(std::string_view bytes);

}  // namespace corvel
