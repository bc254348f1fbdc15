// The two shapes bytes take throughout Corvel: a list it owns, and a read-only view of bytes held
// elsewhere (a list, a buffer, a part of either).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvel {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

}  // namespace corvel
