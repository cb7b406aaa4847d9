// Float-to-integer conversions of the drawing code: truncation toward zero that
// saturates (NaN gives 0), and rounding half away from zero.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace velkaro::compositing {

inline std::int32_t trunc_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

inline std::uint32_t trunc_u32(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

inline std::int64_t trunc_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// std::round rounds halves away from zero.
inline double round_half_away(double v) { return std::round(v); }

inline int clamp_byte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Truncated to 0..255 (NaN gives 0).
inline int byte_of(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<int>(v);
}

}  // namespace velkaro::compositing
