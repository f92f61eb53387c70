/*
 * Turns byte counts and seconds into short display text, with no state kept between calls.
 */
#include "update/progress_text.h"

#include <cstdio>
#include <iterator>

namespace vorn {

std::string amount(double bytes) {
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    // Stops at TiB however large the value is; 1536 is divided once and reads "1.5 KiB".
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string duration(double seconds) {
    // Rounding comes before the split into fields, so 59.6 becomes 60 and reads "1:00".
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

} // namespace vorn
