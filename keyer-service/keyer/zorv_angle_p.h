#pragma once

// A quick arc tangent for the stages that only need to know on which side of a threshold an angle
// lies: they decide with it when the angle is clearly away from every threshold and take the
// library's atan2 otherwise, so what they compute does not change.

#include <cmath>

namespace zorv_detail {

// The largest difference between atan2Near and std::atan2 over finite float arguments, in radians,
// with room to spare (the tests sweep the whole circle against it).
inline constexpr float kAtan2NearError = 4e-6f;

// atan2(y, x) within kAtan2NearError radians, with atan2's signs and quadrants for zeros.
inline float atan2Near(float y, float x)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float hi = ax > ay ? ax : ay, lo = ax > ay ? ay : ax;
    const float a = hi > 0 ? lo / hi : 0.0f;
    const float s = a * a;
    float r = a * (0.99997726f + s * (-0.33262347f + s * (0.19354346f + s * (-0.11643287f + s * (0.05265332f + s * -0.01172120f)))));
    if (ay > ax)
        r = 1.57079637f - r;
    if (std::signbit(x))
        r = 3.14159274f - r;
    return std::signbit(y) ? -r : r;
}

} // namespace zorv_detail
