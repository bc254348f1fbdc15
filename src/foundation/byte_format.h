// Byte counts for people: decimal units ("12 KB", "5.5 MB", "2.76 GB"), "Zero KB" for 0.
#pragma once

#include <cstdint>
#include <string>

namespace corvel {

std::string formatBytes(uint64_t bytes);

}  // namespace corvel
