// Hash combining for records that hash every field in declared order.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvel::RecordHash {

inline void combine(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

template <typename T>
void add(size_t& seed, const T& value) {
    combine(seed, std::hash<T>{}(value));
}

// An absent value hashes apart from every present one, including an empty text or 0.
template <typename T>
void add(size_t& seed, const std::optional<T>& value) {
    combine(seed, value.has_value() ? 1 : 0);
    if (value) add(seed, *value);
}

template <typename T>
void add(size_t& seed, const std::vector<T>& values) {
    combine(seed, values.size());
    for (const T& value : values) add(seed, value);
}

}  // namespace corvel::RecordHash
