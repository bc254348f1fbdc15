// A file's top-level boxes read straight from their headers, for absolute file offsets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvel::TagRestore {

struct Top {
    std::string type;  // ISO 8859-1
    uint64_t offset = 0;
    uint64_t size = 0;  // header included
    int header = 8;     // 16 for a 64-bit size

    bool operator==(const Top&) const = default;
};

// In file order. A box claiming to reach past the end of the file is recorded and ends the walk;
// fewer than 8 bytes left end it too. Throws the file system's errors.
std::vector<Top> topLevel(const std::filesystem::path& file);

}  // namespace corvel::TagRestore
