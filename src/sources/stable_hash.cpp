#include "sources/stable_hash.h"

#include <string>

namespace corvel::StableHash {

uint64_t djb2(std::string_view text) {
    uint64_t h = 5381;
    for (unsigned char byte : text) h = h * 33 + byte;
    return h;
}

int64_t pseudoID(std::string_view key) {
    const uint64_t low = ~djb2(key) & 0xFFFF'FFFFULL;
    // Bits 30 to 63 set: the value reads as a negative number of at most 30 significant bits.
    return static_cast<int64_t>(low | ~((uint64_t{1} << 30) - 1));
}

int64_t showPseudoID(SourceID source, std::string_view id) {
    return pseudoID(std::string(rawValue(source)) + ":" + std::string(id));
}

int64_t moviePseudoID(SourceID source, std::string_view id) {
    return pseudoID(std::string(rawValue(source)) + ":movie:" + std::string(id));
}

}  // namespace corvel::StableHash
