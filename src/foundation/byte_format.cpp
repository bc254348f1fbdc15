/*
 * Turns a byte count into short text by trying units from KB upward until the rounded value stays
 * under 1000, then trimming the fraction.
 */
#include "foundation/byte_format.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace corvel {

std::string formatBytes(uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return fmt::format("{} bytes", bytes);

    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    static constexpr std::array<Unit, 5> units{{{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}}};
    size_t index = 0;
    double value = 0;
    std::string text;
    for (;;) {
        const Unit& unit = units[index];
        value = static_cast<double>(bytes) / unit.size;
        text = fmt::format("{:.{}f}", value, unit.decimals);
        // 999,999 bytes round to "1000 KB"; the next unit says it better ("1 MB").
        const double scale = std::pow(10.0, unit.decimals);
        // PB has no successor, so the largest count stays there as "18446.74 PB".
        if (index + 1 < units.size() && std::round(value * scale) / scale >= 1000.0) {
            ++index;
            continue;
        }
        break;
    }
    // Without a point nothing is trimmed, or "500" KB would shrink to "5"; with one, 5,000,000
    // goes from "5.0" to "5".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text + " " + units[index].name;
}

}  // namespace corvel
