#pragma once

// What the slide show's transition filters share: their categories, the input flags of their
// number inputs, the extent of the two pictures and the per-pixel blend.
#include "SystemFilters_p.h"

#include "CIImage_p.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace CIFilterBuiltin::transitions {

inline constexpr double kPi = std::numbers::pi;
inline const char* const kCategories[] = {"CICategoryTransition", "CICategoryVideo", "CICategoryStillImage",
                                          "CICategoryBuiltIn"};
inline constexpr uint32_t kAll = kInputHasDefault | kInputHasSlider | kInputHasIdentity;

// Both pictures' extents together (infinite when either is).
inline QRectF unitedExtent(const CIImage& a, const CIImage& b)
{
    if (CIImage::isInfinite(a.extent()) || CIImage::isInfinite(b.extent()))
        return CIImage::infiniteRect();
    return a.extent().united(b.extent());
}

// One RGBA pixel from a towards b by t.
inline void mix(const float* a, const float* b, float t, float* out)
{
    for (int k = 0; k < 4; ++k)
        out[k] = a[k] + (b[k] - a[k]) * t;
}

// A run of whole pixels copied from one row to another.
inline void copyRun(const float* from, float* to, int count)
{
    if (count > 0)
        std::copy(from, from + ptrdiff_t(count) * 4, to);
}

} // namespace CIFilterBuiltin::transitions
