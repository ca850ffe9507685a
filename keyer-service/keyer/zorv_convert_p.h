#pragma once

// Number conversions of the pixel stages: float to integer truncates toward zero and is then limited,
// never overflowing, also for values read from a stored record or a settings file.

#include <cstdint>

namespace zorv_detail {

// Float to 0..65535: the same as truncating toward zero and then limiting, for every float.
inline uint16_t clampTrunc16(float v)
{
    if (!(v > 0))
        return 0;   // also for a value that is not a number
    if (v >= 65535.0f)
        return 65535;
    return uint16_t(v);
}

inline uint16_t clampTrunc16(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= 65535.0)
        return 65535;
    return uint16_t(v);
}

// Truncation toward zero that saturates instead of overflowing.
inline int truncInt(float v)
{
    if (!(v > -2147483520.0f))
        return v != v ? 0 : -2147483520;
    if (v >= 2147483520.0f)
        return 2147483520;
    return int(v);
}

inline int truncInt(double v)
{
    if (!(v > -2147483648.0))
        return v != v ? 0 : -2147483647 - 1;
    if (v >= 2147483647.0)
        return 2147483647;
    return int(v);
}

inline uint16_t clampInt16(int v)
{
    return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

} // namespace zorv_detail
