// The photo-effect family. The platform's curves are not public, so each effect is a look of our
// own: a row of this table (saturation, tone curve, per-channel lift and gain) applied per pixel.
#include "SystemFilters_p.h"

#include <algorithm>
#include <cmath>

using namespace CIFilterBuiltin;

namespace {

struct PhotoEffect
{
    const char* name;
    const char* displayName;
    float saturation; // 0 gives grey
    float contrast;   // S-curve strength around the middle grey
    float lift[3];    // added after the curve (faded blacks, colour casts)
    float gain[3];
};

constexpr PhotoEffect kEffects[] = {
    {"CIPhotoEffectChrome", "Photo Effect Chrome", 1.25f, 0.25f, {0.0f, 0.0f, 0.02f}, {1.0f, 1.0f, 1.0f}},
    {"CIPhotoEffectFade", "Photo Effect Fade", 0.7f, -0.15f, {0.08f, 0.07f, 0.06f}, {0.9f, 0.9f, 0.88f}},
    {"CIPhotoEffectInstant", "Photo Effect Instant", 0.85f, -0.05f, {0.05f, 0.03f, 0.02f}, {1.0f, 0.97f, 0.88f}},
    {"CIPhotoEffectMono", "Photo Effect Mono", 0.0f, 0.1f, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {"CIPhotoEffectNoir", "Photo Effect Noir", 0.0f, 0.6f, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {"CIPhotoEffectProcess", "Photo Effect Process", 0.9f, 0.2f, {0.0f, 0.03f, 0.06f}, {0.92f, 1.0f, 1.02f}},
    {"CIPhotoEffectTonal", "Photo Effect Tonal", 0.0f, -0.1f, {0.03f, 0.03f, 0.03f}, {0.95f, 0.95f, 0.95f}},
    {"CIPhotoEffectTransfer", "Photo Effect Transfer", 1.05f, 0.05f, {0.04f, 0.02f, 0.0f}, {1.05f, 1.0f, 0.82f}},
};

constexpr FilterInput kInputs[] = {imageInput("inputImage")};
const char* const kEffectCategories[] = {"CICategoryColorEffect", "CICategoryVideo", "CICategoryStillImage",
                                   "CICategoryInterlaced", "CICategoryNonSquarePixels", "CICategoryXMPSerializable",
                                   "CICategoryBuiltIn"};

// The row index is a template argument, so each effect becomes its own plain function of the type
// add() takes, and the void* argument goes unused.
template<int Index>
CIImageRef* effectOutput(void*, FilterContext* context) noexcept
{
    const CIImage input = image(context, "inputImage");
    if (input.isNull())
        return nullptr;
    const PhotoEffect effect = kEffects[Index];
    return result(CIImage::applyPointKernel(input, [effect](const float* in, float* out, int count) {
        for (int i = 0; i < count; ++i, in += 4, out += 4) {
            const float a = in[3];
            // Fully clear pixels leave here, which keeps the division below from ever seeing a
            // zero alpha.
            if (a <= 0.0f) {
                out[0] = out[1] = out[2] = out[3] = 0.0f;
                continue;
            }
            // The curve works on colour with alpha divided out: 0.25 at alpha 0.5 is treated as
            // 0.5.
            const float inverse = a >= 1.0f ? 1.0f : 1.0f / a;
            float c[3] = {in[0] * inverse, in[1] * inverse, in[2] * inverse};
            const float luma = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
            for (int k = 0; k < 3; ++k) {
                // Moves each channel away from or towards luma. A saturation above 1 can leave 0
                // to 1, hence the clamp before the curve, which relies on that range.
                float v = luma + (c[k] - luma) * effect.saturation;
                // Smooth S-curve (negative strength flattens): v + s * v (1 - v) (2v - 1).
                v = std::clamp(v, 0.0f, 1.0f);
                // Black, middle grey and white stay put whatever the strength. With Noir's 0.6,
                // 0.75 gains 0.6 * 0.75 * 0.25 * 0.5 * 2 = 0.1125 and becomes 0.8625.
                v += effect.contrast * v * (1.0f - v) * (2.0f * v - 1.0f) * 2.0f;
                v = effect.lift[k] + v * effect.gain[k];
                // Lift and gain can overshoot, as Transfer's red does at full value (0.04 + 1.05 =
                // 1.09). Clamping before multiplying by alpha keeps colour from exceeding alpha.
                out[k] = std::clamp(v, 0.0f, 1.0f) * a;
            }
            out[3] = a;
        }
    }));
}

template<int... I>
void addAll(FilterRegistry* registry, std::integer_sequence<int, I...>)
{
    (add(registry, kEffects[I].name, kEffects[I].displayName, kEffectCategories, std::size(kEffectCategories), kInputs,
         std::size(kInputs), &effectOutput<I>), ...);
}

} // namespace

void registerPhotoEffectFilters(FilterRegistry* registry)
{
    // The sequence length comes from the table, so a row added there is registered without a
    // change here.
    addAll(registry, std::make_integer_sequence<int, int(std::size(kEffects))>());
}
