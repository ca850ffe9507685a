#include "ChromaKey_p.h"

#include "CKColorRange.h"

#include <algorithm>
#include <cmath>

namespace ckfilter {

namespace {

// sRGB decoding as a table of 16 steps per 8-bit level, read at the nearest entry: exact for values
// that came from 8-bit pixels, within about 3e-4 for any other.
struct DecodeTable
{
    static constexpr int kSteps = kDecodeSteps;
    float values[kSteps + 1];
    DecodeTable()
    {
        for (int i = 0; i <= kSteps; ++i)
            values[i] = float(CKSRGBDecode(double(i) / kSteps));
    }
    static int index(float x)
    {
        const float position = (x <= 0.0f ? 0.0f : (x >= 1.0f ? 1.0f : x)) * kSteps + 0.5f;
        return int(position);
    }
};

inline float labF(float t)
{
    return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103448275862f;
}

// Soft membership of a range: 1 inside the inner radius, 0 outside the outer one.
inline float membership(const KernelRange& r, float L, float a, float b)
{
    const float dL = L - r.center[0], da = a - r.center[1], db = b - r.center[2];
    const float m2 = r.inverse[0] * dL * dL + r.inverse[3] * da * da + r.inverse[5] * db * db
        + 2.0f * (r.inverse[1] * dL * da + r.inverse[2] * dL * db + r.inverse[4] * da * db);
    return std::clamp((r.outer2 - m2) / (r.outer2 - r.inner2), 0.0f, 1.0f);
}

inline float boxAlpha(const float box[4], float A, float B, float blur)
{
    // Inside the box is background; the distance outside it, negative inside, gives the edge.
    const float outside = std::max(std::max(box[0] - A, A - box[1]), std::max(box[2] - B, B - box[3]));
    if (blur > 0.0f)
        return std::clamp(0.5f + outside / blur, 0.0f, 1.0f);
    return outside > 0.0f ? 1.0f : 0.0f;
}

} // namespace

// One pixel, with its override area: the path for pixels that a map area touches, and the
// reference for the vector rows.
float keyPixel(const KeyParameters& p, const Ranges& ranges, const float* src, const float* lin, const float* map)
{
    float box[4] = {p.box[0], p.box[1], p.box[2], p.box[3]};
    const float mapAlpha = map[3];
    if (mapAlpha > 0.0f) {
        const float inverse = 1.0f / mapAlpha;
        const float mr = map[0] * inverse, mg = map[1] * inverse, mb = map[2] * inverse;
        if (mapAlpha >= 0.999f && mb < 0.5f / 255.0f) {
            if (mr > 0.5f)
                return 0.0f; // exclude area
            if (mg > 0.5f)
                return 1.0f; // include area
        } else {
            // A custom area carries its own box: (a min, b min, a max, b max) in R, G, B, A.
            box[0] = mr * 255.0f - 128.0f;
            box[2] = mg * 255.0f - 128.0f;
            box[1] = mb * 255.0f - 128.0f;
            box[3] = mapAlpha * 255.0f - 128.0f;
        }
    }
    const float alphaIn = src[3];
    const float unpremultiply = alphaIn > 0.0f ? 1.0f / alphaIn : 0.0f;
    auto decode = [table = p.decode](float x) { return table[DecodeTable::index(x)]; };
    const float r = decode(lin[0] * unpremultiply), g = decode(lin[1] * unpremultiply), b = decode(lin[2] * unpremultiply);
    const float fx = labF((0.4124564f * r + 0.3575761f * g + 0.1804375f * b) * (1.0f / 0.95047f));
    const float fy = labF(0.2126729f * r + 0.7151522f * g + 0.072175f * b);
    const float fz = labF((0.0193339f * r + 0.119192f * g + 0.9503041f * b) * (1.0f / 1.08883f));
    const float L = 116.0f * fy - 16.0f, A = 500.0f * (fx - fy), B = 200.0f * (fy - fz);
    float lose = 0.0f, keep = 0.0f;
    for (uint32_t i = 0; i < ranges.count; ++i) {
        const float m = membership(ranges.items[i], L, A, B);
        if (ranges.items[i].keep)
            keep = std::max(keep, m);
        else
            lose = std::max(lose, m);
    }
    return std::max(keep, std::min(boxAlpha(box, A, B, p.blur), 1.0f - lose));
}

const float* chromaKeyDecodeTable()
{
    static const DecodeTable table; // made once per process, thread-safe
    return table.values;
}

} // namespace ckfilter
