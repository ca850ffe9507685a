#pragma once

#include <algorithm>

// How the filter's inputs become the kernel's arguments, in single precision like the kernel.
namespace OldTimeSepiaFactors {

// An adjustment v > 0 gives 1 / (min(v, 1) + 1), in [0.5, 1); v < 0 gives 1 - max(v, -1), in (1, 2].
// Exactly 0 (the identity, and an unset input) gives 1, continuous with both sides; a factor of 0
// there would turn the channel white.
inline float channelFactor(float v)
{
    if (v > 0.0f)
        return 1.0f / (std::min(v, 1.0f) + 1.0f);
    if (v < 0.0f)
        return 1.0f - std::max(v, -1.0f);
    return 1.0f;
}

// The share of the original image, clamped to 0..1 (NaN counts as 0).
inline float originalShare(float v)
{
    if (!(v >= 0.0f))
        return 0.0f;
    return std::min(v, 1.0f);
}

} // namespace OldTimeSepiaFactors
