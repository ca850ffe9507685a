// The system filters the application asks for by name, each one constant table of inputs (with the
// platform's keys, defaults and ranges) and a CPU kernel. The looks of the photo effects are our own
// (their curves are not public); see SystemFilters_effects.cpp and SystemFilters_transitions.cpp.
#include "CIFilter_p.h"
#include "CIImage_p.h"
#include "CIVector.h"
#include "FilterKernelSupport.h"
#include "SystemFilters_p.h"

#include <QColor>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace CIFilterBuiltin {

// Reads the filter's stored values directly and returns the fallback when the key is unset or its
// value has no conversion to double. A CIVector is refused by type even if a conversion to double
// is registered for it, so a vector stored under a number's key counts as absent.
double number(FilterContext* context, const char* key, double fallback)
{
    const QVariant v = context->filter->values.value(QString::fromUtf8(key));
    return v.isValid() && v.canConvert<double>() && v.typeId() != qMetaTypeId<CIVector>() ? v.toDouble() : fallback;
}

// Answers a null CIImage both for an unset key and for a value of another type, so the output
// functions need just one isNull test before they use the image.
CIImage image(FilterContext* context, const char* key)
{
    const QVariant v = context->filter->values.value(QString::fromUtf8(key));
    return v.typeId() == qMetaTypeId<CIImage>() ? v.value<CIImage>() : CIImage();
}

// The stored type has to be exactly CIVector; nothing is converted, and any other type gives the
// fallback.
CIVector vector(FilterContext* context, const char* key, const CIVector& fallback)
{
    const QVariant v = context->filter->values.value(QString::fromUtf8(key));
    return v.typeId() == qMetaTypeId<CIVector>() ? v.value<CIVector>() : fallback;
}

// The match is on the exact type here too: a string that names a colour is not parsed and gives
// the fallback.
QColor color(FilterContext* context, const char* key, const QColor& fallback)
{
    const QVariant v = context->filter->values.value(QString::fromUtf8(key));
    return v.typeId() == QMetaType::QColor ? v.value<QColor>() : fallback;
}

// An unset or differently typed value gives a default QTransform, which is the identity, so a
// filter without a transform leaves its image where it is.
QTransform transform(FilterContext* context, const char* key)
{
    const QVariant v = context->filter->values.value(QString::fromUtf8(key));
    return v.typeId() == QMetaType::QTransform ? v.value<QTransform>() : QTransform();
}

// Turns a null image into nullptr, the "no result" of outputImage, and wraps any other in a new
// CIImageRef that the caller owns and has to release.
CIImageRef* result(const CIImage& image)
{
    return image.isNull() ? nullptr : new CIImageRef{image};
}

// Fills in one description and passes it on. The size and ABI version come from the member
// initialisers, and create, destroy and inputChanged stay null, so these filters keep no state per
// instance and their output functions ignore the first argument. The description is a local that
// ends with this call, while the name, category and input pointers in it must outlive it; the
// tables in this file have static storage.
int add(FilterRegistry* registry, const char* name, const char* displayName, const char* const* categories,
        uint32_t categoryCount, const FilterInput* inputs, uint32_t inputCount,
        CIImageRef* (*output)(void*, FilterContext*) noexcept)
{
    FilterDescription description;
    description.name = name;
    description.displayName = displayName;
    description.categories = categories;
    description.categoryCount = categoryCount;
    description.inputs = inputs;
    description.inputCount = inputCount;
    description.outputImage = output;
    return registry->add(registry, &description);
}

} // namespace CIFilterBuiltin

using namespace CIFilterBuiltin;

namespace {

constexpr double kPi = std::numbers::pi;

// The category lists stay arrays with deduced length, because addFilter takes the count from the
// array type. A list turned into a plain pointer would no longer match its parameter.
const char* const kColorAdjustment[] = {"CICategoryColorAdjustment", "CICategoryVideo", "CICategoryStillImage",
                                        "CICategoryInterlaced", "CICategoryNonSquarePixels", "CICategoryBuiltIn"};
const char* const kColorEffect[] = {"CICategoryColorEffect", "CICategoryVideo", "CICategoryStillImage",
                                    "CICategoryInterlaced", "CICategoryNonSquarePixels", "CICategoryBuiltIn"};
const char* const kSharpen[] = {"CICategorySharpen", "CICategoryVideo", "CICategoryStillImage", "CICategoryBuiltIn"};
const char* const kGeometry[] = {"CICategoryGeometryAdjustment", "CICategoryVideo", "CICategoryStillImage",
                                 "CICategoryBuiltIn"};
const char* const kComposite[] = {"CICategoryCompositeOperation", "CICategoryVideo", "CICategoryStillImage",
                                  "CICategoryInterlaced", "CICategoryNonSquarePixels", "CICategoryBuiltIn"};

// --- CIColorControls ---------------------------------------------------------------------------

constexpr FilterInput kColorControlsInputs[] = {
    imageInput("inputImage"),
    numberInput("inputSaturation", AttributeType::Scalar, 1, 0, 1e300, 0, 2, 1, kInputHasDefault | kInputHasSlider | kInputHasIdentity),
    numberInput("inputBrightness", AttributeType::Scalar, 0, -1, 1e300, -1, 1, 0, kInputHasDefault | kInputHasSlider | kInputHasIdentity),
    numberInput("inputContrast", AttributeType::Scalar, 1, 0, 1e300, 0.25, 4, 1, kInputHasDefault | kInputHasSlider | kInputHasIdentity),
};

// What a colour stage does, as its key: the filter's name and the bytes of every value its function
// uses (floats as the function holds them, so that equal keys map every colour alike).
template<typename T, size_t N>
QByteArray stageKey(const char* name, const T (&values)[N])
{
    // Restricts keys to float arrays, also nested ones such as the 5 by 4 colour matrix. Floats
    // have no padding bytes, so the raw copy below depends on the values alone.
    static_assert(std::is_same_v<std::remove_all_extents_t<T>, float>);
    QByteArray key(name);
    // The zero byte ends the name, so the bytes of the values can't run into it. CIColorControls
    // with its three floats gives 15 + 1 + 12 = 28 bytes.
    key.append('\0');
    key.append(reinterpret_cast<const char*>(values), qsizetype(sizeof values));
    return key;
}

// Runs fn(r, g, b, a) on each group of four pixels of a colour stage's planes, in place; alone, in
// one pass over premultiplied pixels. `key` says what fn does (see stageKey).
template<typename Fn>
CIImage mapColorQuads(const CIImage& input, QByteArray key, Fn fn)
{
    using namespace FilterKernel;
    // This form works on separate channel planes and neither divides by alpha nor clamps, so the
    // planes have to hold unpremultiplied colour already. The loads and stores are the aligned
    // kind: each plane must start on a 16-byte boundary and have room up to the next multiple of
    // four, since a count of 5 still reads and writes 8 entries.
    auto stage = [fn](const CIImage::ColorPlanes& p) {
        for (int i = 0; i < p.count; i += 4) {
            Vec r = _mm_load_ps(p.r + i), g = _mm_load_ps(p.g + i), b = _mm_load_ps(p.b + i), a = _mm_load_ps(p.a + i);
            fn(r, g, b, a);
            _mm_store_ps(p.r + i, r);
            _mm_store_ps(p.g + i, g);
            _mm_store_ps(p.b + i, b);
            _mm_store_ps(p.a + i, a);
        }
    };
    // This form takes interleaved premultiplied pixels and must give fn the same unpremultiplied
    // colour that the planes hold. Each group is loaded in full before it is stored, so `in` and
    // `out` may be the same buffer.
    auto alone = [fn](const float* in, float* out, int count) {
        forEachQuad(in, out, count, [&](const float* from, float* to, int) {
            const Quad q = load(from);
            // The inverse is 0 where alpha is 0, so a fully clear pixel enters fn as black instead
            // of as the result of a division by zero.
            const Vec inverse = inverseAlpha(q.a);
            Vec r = _mm_mul_ps(q.r, inverse), g = _mm_mul_ps(q.g, inverse), b = _mm_mul_ps(q.b, inverse), a = q.a;
            fn(r, g, b, a);
            // Colour is clamped first and then multiplied by the alpha that fn left, which keeps
            // every colour value at or below its alpha. Alpha itself is stored unclamped, so a
            // function that changes it has to keep it within [0, 1].
            store(to, Quad{_mm_mul_ps(clamp01(r), a), _mm_mul_ps(clamp01(g), a), _mm_mul_ps(clamp01(b), a), a});
        });
    };
    return CIImage::applyColorStage(input, stage, alone, std::move(key));
}

using FilterKernel::Vec;
using FilterKernel::splat;

// Computes a * b + c as two instructions, each with its own rounding, so SSE2 is enough.
inline Vec madd(Vec a, Vec b, Vec c)
{
    return _mm_add_ps(_mm_mul_ps(a, b), c);
}

// A weighted sum of three channels.
inline Vec dot3(Vec r, Vec g, Vec b, float wr, float wg, float wb)
{
    return madd(r, splat(wr), madd(g, splat(wg), _mm_mul_ps(b, splat(wb))));
}

CIImageRef* colorControlsOutput(void*, FilterContext* context) noexcept
{
    const CIImage input = image(context, "inputImage");
    if (input.isNull())
        return nullptr;
    const float saturation = float(number(context, "inputSaturation", 1));
    const float brightness = float(number(context, "inputBrightness", 0));
    const float contrast = float(number(context, "inputContrast", 1));
    // The key has to list every value the lambda below captures. Leaving one out would give two
    // different settings the same key.
    const QByteArray key = stageKey("CIColorControls", {saturation, brightness, contrast});
    return result(mapColorQuads(input, key, [=](Vec& r, Vec& g, Vec& b, Vec&) {
        const Vec s = splat(saturation), br = splat(brightness), k = splat(contrast), mid = splat(0.5f);
        // The weights add up to 1, so a grey pixel equals its own luma and saturation doesn't
        // change it. Luma is taken once, before any channel is overwritten, because all three
        // adjustments need the original.
        const Vec luma = dot3(r, g, b, 0.2125f, 0.7154f, 0.0721f);
        auto adjust = [&](Vec c) {
            // Saturation moves the channel away from or towards luma, then brightness is added,
            // then contrast scales around 0.5, so contrast also scales the brightness shift. A
            // grey of 0.6 with brightness 0.1 and contrast 2 becomes 0.7 and then (0.7 - 0.5) * 2
            // + 0.5 = 0.9.
            c = _mm_add_ps(madd(_mm_sub_ps(c, luma), s, luma), br);
            return madd(_mm_sub_ps(c, mid), k, mid); // held to [0, 1] as it is stored
        };
        r = adjust(r);
        g = adjust(g);
        b = adjust(b);
    }));
}

// --- CISepiaTone -------------------------------------------------------------------------------

constexpr FilterInput kSepiaToneInputs[] = {
    imageInput("inputImage"),
    numberInput("inputIntensity", AttributeType::Scalar, 1, 0, 1, 0, 1, 0),
};

CIImageRef* sepiaToneOutput(void*, FilterContext* context) noexcept
{
    const CIImage input = image(context, "inputImage");
    if (input.isNull())
        return nullptr;
    const float intensity = float(number(context, "inputIntensity", 1));
    return result(mapColorQuads(input, stageKey("CISepiaTone", {intensity}), [intensity](Vec& r, Vec& g, Vec& b, Vec&) {
        const Vec k = splat(intensity);
        // All three sums are made before r, g and b are overwritten, as each needs the original
        // channels. White gives 1.351, 1.203 and 0.937, so at full intensity red and green depend
        // on the later clamp.
        const Vec sr = dot3(r, g, b, 0.393f, 0.769f, 0.189f);
        const Vec sg = dot3(r, g, b, 0.349f, 0.686f, 0.168f);
        const Vec sb = dot3(r, g, b, 0.272f, 0.534f, 0.131f);
        // Blends from the original (intensity 0) to the toned value (1). At intensity 0.5 the blue
        // of white becomes 1 + (0.937 - 1) * 0.5 = 0.9685.
        r = madd(_mm_sub_ps(sr, r), k, r);
        g = madd(_mm_sub_ps(sg, g), k, g);
        b = madd(_mm_sub_ps(sb, b), k, b);
    }));
}

// --- CIColorMatrix -----------------------------------------------------------------------------

constexpr FilterInput kColorMatrixInputs[] = {
    imageInput("inputImage"),
    textInput("inputRVector", InputClass::Vector, AttributeType::None, "[1 0 0 0]"),
    textInput("inputGVector", InputClass::Vector, AttributeType::None, "[0 1 0 0]"),
    textInput("inputBVector", InputClass::Vector, AttributeType::None, "[0 0 1 0]"),
    textInput("inputAVector", InputClass::Vector, AttributeType::None, "[0 0 0 1]"),
    textInput("inputBiasVector", InputClass::Vector, AttributeType::None, "[0 0 0 0]"),
};

CIImageRef* colorMatrixOutput(void*, FilterContext* context) noexcept
{
    const CIImage input = image(context, "inputImage");
    if (input.isNull())
        return nullptr;
    struct Matrix
    {
        // Rows 0 to 3 hold the weights of output red, green, blue and alpha over input r, g, b and
        // a; row 4 holds the bias, one entry per output channel.
        float m[5][4];
    } matrix;
    const char* keys[5] = {"inputRVector", "inputGVector", "inputBVector", "inputAVector", "inputBiasVector"};
    // These repeat the text defaults of kColorMatrixInputs and have to stay in step with them. An
    // unset row then passes its channel through: with every vector unset, the matrix is the
    // identity with no bias.
    const CIVector fallbacks[5] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}};
    for (int row = 0; row < 5; ++row) {
        const CIVector v = vector(context, keys[row], fallbacks[row]);
        for (int k = 0; k < 4; ++k)
            matrix.m[row][k] = float(v.valueAtIndex(k));
    }
    return result(mapColorQuads(input, stageKey("CIColorMatrix", matrix.m), [matrix](Vec& r, Vec& g, Vec& b, Vec& a) {
        const auto& m = matrix.m;
        // Results are collected in s first, because every row reads all four input channels;
        // writing r at once would feed the new red into green, blue and alpha.
        Vec s[4];
        for (int row = 0; row < 4; ++row)
            s[row] = madd(r, splat(m[row][0]), madd(g, splat(m[row][1]), madd(b, splat(m[row][2]), madd(a, splat(m[row][3]), splat(m[4][row])))));
        r = s[0];
        g = s[1];
        b = s[2];
        // Alpha is clamped here since mapColorQuads clamps colour but stores alpha as it gets it.
        // A bias of 0.5 on an opaque pixel would otherwise leave an alpha of 1.5.
        a = FilterKernel::clamp01(s[3]);
    }));
}

// --- CIExposureAdjust, CIGammaAdjust, CIHueAdjust ----------------------------------------------

inline float srgbDecode(float x)
{
    // Values outside [0, 1] are held to the range before decoding, so the gain is applied to at
    // most 1.
    x = std::clamp(x, 0.0f, 1.0f);
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

inline float srgbEncode(float x)
{
    // Negative light is cut to 0, but there is no upper limit: a gain above 1 can make the result
    // exceed 1.
    x = std::max(x, 0.0f);
    return x <= 0.0031308f ? x * 12.92f : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

// The zero minimum and maximum are placeholders, not a range: the flags leave out kInputHasRange,
// and just the slider limits of -10 and 10 are declared. The gamma, hue and sharpening tables do
// the same.
constexpr FilterInput kExposureInputs[] = {
    imageInput("inputImage"),
    numberInput("inputEV", AttributeType::Scalar, 0, 0, 0, -10, 10, 0, kInputHasDefault | kInputHasSlider | kInputHasIdentity),
};

CIImageRef* exposureOutput(void*, FilterContext* context) noexcept
{
    const CIImage input = image(context, "inputImage");
    if (input.isNull())
        return nullptr;
    // One unit of EV doubles the light. With EV 1 the gain is 2: a stored 0.5 decodes to about
    // 0.214, doubles to 0.428 and encodes to about 0.69. The key holds this gain rather than the
    // EV, as the gain is what the curve uses.
    const float gain = float(std::exp2(number(context, "inputEV", 0)));
    // Exposure is a gain in linear light; the stored values are sRGB-encoded.
    return result(CIImage::applyColorCurve(input, [gain](float c) { return srgbEncode(srgbDecode(c) * gain); },
                                           stageKey("CIExposureAdjust", {gain})));
}

constexpr FilterInput kGammaInputs[] = {
    imageInput("inputImage"),
    numberInput("inputPower", AttributeType::Scalar, 1, 0, 0, 0.25, 4, 1, kInputHasDefault | kInputHasSlider | kInputHasIdentity),
};

CIImageRef* gammaOutput(void*, FilterContext* context) noexcept
{
    const CIImage input = image(context, "inputImage");
    if (input.isNull())
        return nullptr;
    const float power = float(number(context, "inputPower", 1));
    // The lower limit of 0 keeps pow from returning NaN for a negative base with a fractional
    // power. Power 2 takes 0.5 to 0.25, and power 0 gives 1 for every value, 0 included.
    return result(CIImage::applyColorCurve(input, [power](float c) { return std::pow(std::max(c, 0.0f), power); },
                                           stageKey("CIGammaAdjust", {power})));
}

constexpr FilterInput kHueInputs[] = {
    imageInput("inputImage"),
    numberInput("inputAngle", AttributeType::Angle, 0, 0, 0, -kPi, kPi, 0, kInputHasDefault | kInputHasSlider | kInputHasIdentity),
};

CIImageRef* hueOutput(void*, FilterContext* context) noexcept
{
    const CIImage input = image(context, "inputImage");
    if (input.isNull())
        return nullptr;
    const double angle = number(context, "inputAngle", 0);
    // The angle is in radians. The key is built from this pair, which is all the kernel uses, so
    // two angles with the same float cosine and sine share one key.
    const float cosA = float(std::cos(angle)), sinA = float(std::sin(angle));
    // A rotation of the chroma plane of YIQ.
    return result(mapColorQuads(input, stageKey("CIHueAdjust", {cosA, sinA}), [cosA, sinA](Vec& r, Vec& g, Vec& b, Vec&) {
        const Vec y = dot3(r, g, b, 0.299f, 0.587f, 0.114f);
        // The weights of i0 and of q0 each add up to 0, so a grey pixel has no chroma and keeps
        // its colour at every angle.
        const Vec i0 = dot3(r, g, b, 0.596f, -0.274f, -0.322f);
        const Vec q0 = dot3(r, g, b, 0.211f, -0.523f, 0.312f);
        const Vec c = splat(cosA), s = splat(sinA);
        // Both lines read the unrotated i0 and q0; reusing i in the line for q would no longer be
        // a rotation. Luma y takes no part in it, which is what holds brightness steady while hue
        // turns.
        const Vec i = _mm_sub_ps(_mm_mul_ps(i0, c), _mm_mul_ps(q0, s));
        const Vec q = madd(i0, s, _mm_mul_ps(q0, c));
        r = _mm_add_ps(y, madd(i, splat(0.956f), _mm_mul_ps(q, splat(0.621f))));
        g = _mm_sub_ps(y, madd(i, splat(0.272f), _mm_mul_ps(q, splat(0.647f))));
        b = _mm_sub_ps(y, _mm_sub_ps(_mm_mul_ps(i, splat(1.106f)), _mm_mul_ps(q, splat(1.703f))));
    }));
}

// --- CIHighlightShadowAdjust (a global tone curve; the platform's is local and not public) ------

constexpr FilterInput kHighlightShadowInputs[] = {
    imageInput("inputImage"),
    numberInput("inputRadius", AttributeType::Scalar, 0, 0, 0, 0, 10, 0, kInputHasDefault | kInputHasSlider | kInputHasIdentity),
    numberInput("inputShadowAmount", AttributeType::Scalar, 0, -1, 1, -1, 1, 0),
    numberInput("inputHighlightAmount", AttributeType::Scalar, 1, 0, 1, 0.3, 1, 1),
};

CIImageRef* highlightShadowOutput(void*, FilterContext* context) noexcept
{
    const CIImage input = image(context, "inputImage");
    if (input.isNull())
        return nullptr;
    const float shadows = float(number(context, "inputShadowAmount", 0));
    const float highlights = float(number(context, "inputHighlightAmount", 1));
    const QByteArray key = stageKey("CIHighlightShadowAdjust", {shadows, highlights});
    return result(mapColorQuads(input, key, [shadows, highlights](Vec& r, Vec& g, Vec& b, Vec&) {
        using FilterKernel::select;
        const Vec one = splat(1.0f), half = splat(0.5f);
        const Vec y = dot3(r, g, b, 0.2126f, 0.7152f, 0.0722f);
        // Shadows lift below mid-grey, highlights fall above it.
        const Vec ws = _mm_sub_ps(one, _mm_add_ps(y, y));
        // Adds shadows * 0.5 * (1 - 2y)^2 * (1 - y) to the luma. With shadows at 1 and y = 0.25
        // that is 0.5 * 0.25 * 0.75 = 0.09375, giving 0.34375. The squared term is 0 at mid-grey,
        // so the curve has no step there.
        const Vec lifted = madd(_mm_mul_ps(_mm_mul_ps(splat(shadows * 0.5f), _mm_mul_ps(ws, ws)), _mm_sub_ps(one, y)), one, y);
        const Vec wh = _mm_mul_ps(_mm_sub_ps(y, half), splat(2.0f));
        // The mirror case takes away (1 - highlights) * 0.5 * (2y - 1)^2 * y. An amount of 1
        // therefore changes nothing, while 0 takes y = 0.75 down to 0.65625. This term is 0 at
        // mid-grey as well, so both halves meet at 0.5.
        const Vec lowered = _mm_sub_ps(y, _mm_mul_ps(_mm_mul_ps(splat((1.0f - highlights) * 0.5f), _mm_mul_ps(wh, wh)), y));
        // Both curves are computed for all four pixels and the mask picks one per pixel, since the
        // lanes of a vector can't branch separately.
        const Vec target = select(_mm_cmplt_ps(y, half), lifted, lowered);
        const Vec lit = _mm_cmpgt_ps(y, splat(1e-4f));
        // Scaling all three channels by target / y keeps their ratios, and so the hue. At y = 0.25
        // with a target of 0.34375 the gain is 1.375. The lower limit on the divisor matters
        // because the division also runs in lanes the mask then discards.
        const Vec gain = select(lit, _mm_div_ps(target, _mm_max_ps(y, splat(1e-4f))), one);
        // A pixel that is almost black has no usable ratio, so its gain is 1 and the target is
        // added to each channel instead; elsewhere lift is 0. Pure black with a shadow amount of 1
        // becomes 0.5 grey.
        const Vec lift = _mm_andnot_ps(lit, target);
        r = madd(r, gain, lift);
        g = madd(g, gain, lift);
        b = madd(b, gain, lift);
    }));
}

// --- CISharpenLuminance: unsharp mask on luminance --------------------------------------------

constexpr FilterInput kSharpenInputs[] = {
    imageInput("inputImage"),
    numberInput("inputSharpness", AttributeType::Scalar, 0.4, 0, 0, 0, 2, 0, kInputHasDefault | kInputHasSlider | kInputHasIdentity),
    numberInput("inputRadius", AttributeType::Distance, 1.69, 0, 0, 0, 20, 0, kInputHasDefault | kInputHasSlider | kInputHasIdentity),
};

// Up to this radius (17 taps) a row is blurred by adding its taps directly, four columns at once.
// Above it a running sum takes over, whose work per column doesn't grow with the radius.
constexpr int kDirectRadius = 8;

// Calls `run` with the sharpening window's width (2 * radius + 1): a constant for the small windows,
// so that the loops over its taps unroll into independent loads, else an int.
template <class Run>
void withWindow(int radius, Run&& run)
{
    // Each constant has to equal 2 * radius + 1, because the callback loops over `taps` in some
    // places and from -radius to radius in others. Both argument kinds convert with int(taps), so
    // one generic callback serves every case.
    switch (radius) {
    case 1: return run(std::integral_constant<int, 3>{});
    case 2: return run(std::integral_constant<int, 5>{});
    case 3: return run(std::integral_constant<int, 7>{});
    case 4: return run(std::integral_constant<int, 9>{});
    default: return run(2 * radius + 1);
    }
}

CIImageRef* sharpenOutput(void*, FilterContext* context) noexcept
{
    const CIImage input = image(context, "inputImage");
    if (input.isNull())
        return nullptr;
    const float sharpness = float(number(context, "inputSharpness", 0.4));
    // The default of 1.69 rounds to 2, a window of 5 samples. The upper limit of 64 also bounds
    // the fixed array of row pointers in the vertical pass, so the two have to change together.
    const int radius = std::clamp(int(std::lround(number(context, "inputRadius", 1.69))), 1, 64);
    // Each output pixel reads `radius` pixels on all four sides, so the input region is the
    // destination grown by that much.
    auto roi = [radius](const QRect& destination) { return destination.adjusted(-radius, -radius, radius, radius); };
    return result(CIImage::applyKernel(
        input.extent(), {input}, {roi}, [sharpness, radius](const PixelTile* inputs, int, const PixelTile& out) {
            const PixelTile& in = inputs[0];
            const int w = in.width, h = in.height;
            // Reused by the bands that run on this thread.
            thread_local std::vector<float> luma, horizontal;
            // Every row padded to whole groups of four, so the loops below run on whole vectors.
            const int stride = (w + 3) & ~3;
            // The four extra floats cover the last row, where a vector load in the vertical pass
            // can start within the row and reach up to three floats past its width.
            luma.resize(size_t(stride) * h + 4);
            horizontal.resize(size_t(stride) * h + 4);
            using namespace FilterKernel;
            for (int r = 0; r < h; ++r) {
                float* l = &luma[size_t(r) * stride];
                // With a null output this pass just reads. It stores whole groups at l + c, which
                // may run past w but stays within the padded stride. The luma is that of
                // premultiplied colour.
                forEachQuad(in.row(r), nullptr, w, [&](const float* from, float*, int c) {
                    const Quad q = load(from);
                    _mm_storeu_ps(l + c, dot3(q.r, q.g, q.b, 0.2126f, 0.7152f, 0.0722f));
                });
            }
            // Box blur, horizontal then vertical, each in one pass, with clamped edges: along the rows
            // the taps of a small window or a running sum of a large one, then the rows of the window
            // added column by column.
            const float norm = 1.0f / float(2 * radius + 1);
            withWindow(radius, [&](auto taps) {
                for (int r = 0; r < h; ++r) {
                    const float* line = &luma[size_t(r) * stride];
                    float* sums = &horizontal[size_t(r) * stride];
                    // The width test guarantees at least one full group whose taps all lie within
                    // the row. With radius 2 and w = 9 the vector loop covers columns 2 to 5, and
                    // the clamped sums below cover 0, 1 and 6 to 8.
                    if (radius <= kDirectRadius && w > 2 * radius + 4) {
                        // Small windows: the taps added four columns at a time; the edges clamped.
                        int c = radius;
                        // The last tap of a group loads up to column c + radius + 3, and the loop
                        // limit keeps that below w, so no clamping is needed here.
                        for (; c + 4 <= w - radius; c += 4) {
                            Vec sum = _mm_setzero_ps();
                            for (int k = 0; k < int(taps); ++k)
                                sum = _mm_add_ps(sum, _mm_loadu_ps(line + c - radius + k));
                            _mm_storeu_ps(sums + c, _mm_mul_ps(sum, splat(norm)));
                        }
                        // Taps beyond either end repeat the edge sample, so the sum still has 2 *
                        // radius + 1 terms and `norm` stays right.
                        auto clamped = [&](int e) {
                            float sum = 0;
                            for (int k = -radius; k <= radius; ++k)
                                sum += line[std::clamp(e + k, 0, w - 1)];
                            sums[e] = sum * norm;
                        };
                        for (int e = 0; e < radius; ++e)
                            clamped(e);
                        for (int e = c; e < w; ++e)
                            clamped(e);
                        continue;
                    }
                    float sum = 0;
                    // Builds the window of column 0, with the taps left of the row repeating its
                    // first sample. For the row 1, 2, 3 and radius 1 this is 1 + 1 + 2 = 4.
                    for (int k = -radius; k <= radius; ++k)
                        sum += line[std::clamp(k, 0, w - 1)];
                    for (int c = 0; c < w; ++c) {
                        sums[c] = sum * norm;
                        // Moves the window one column on: the sample entering on the right is
                        // added and the one leaving on the left is taken off, both clamped to the
                        // row. In the row 1, 2, 3 with radius 1, the sum goes from 4 to 4 + 3 - 1
                        // = 6, which is 1 + 2 + 3.
                        sum += line[std::min(c + radius + 1, w - 1)] - line[std::max(c - radius, 0)];
                    }
                }
                // The input tile is larger than the output band by the blur margin, so columns and
                // rows are converted through image coordinates before they index the input.
                const int left = out.x - in.x;
                for (int r = 0; r < out.height; ++r) {
                    const int ir = out.y + r - in.y;
                    // The window's rows added column by column in a register, top row first.
                    // Columns past the band's right edge read padding or the next row; they are not written.
                    const float* rows[2 * 64 + 1];
                    // Rows above or below the tile repeat its edge row, like the columns. For
                    // radius 2 at row 0 the five pointers are rows 0, 0, 0, 1 and 2.
                    for (int k = 0; k < int(taps); ++k)
                        rows[k] = &horizontal[size_t(std::clamp(ir + k - radius, 0, h - 1)) * stride + left];
                    const float* l = &luma[size_t(ir) * stride + left];
                    const Vec k = splat(sharpness), n = splat(norm), zero = _mm_setzero_ps();
                    forEachQuad(in.row(ir) + ptrdiff_t(left) * 4, out.row(r), out.width, [&](const float* from, float* to, int c) {
                        Vec sum = _mm_setzero_ps();
                        for (int tap = 0; tap < int(taps); ++tap)
                            sum = _mm_add_ps(sum, _mm_loadu_ps(rows[tap] + c));
                        Quad q = load(from);
                        // The detail is the luma minus its local mean, times the sharpness. A luma
                        // of 0.6 over a mean of 0.5 at sharpness 0.4 gives a lift of 0.04 for an
                        // opaque pixel, the same for red, green and blue.
                        const Vec detail = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(l + c), _mm_mul_ps(sum, n)), k);
                        const Vec lift = _mm_mul_ps(detail, q.a);
                        // The lift is scaled by alpha and the sum held to [0, alpha], so the pixel
                        // stays validly premultiplied and a clear pixel stays clear.
                        q.r = _mm_min_ps(_mm_max_ps(_mm_add_ps(q.r, lift), zero), q.a);
                        q.g = _mm_min_ps(_mm_max_ps(_mm_add_ps(q.g, lift), zero), q.a);
                        q.b = _mm_min_ps(_mm_max_ps(_mm_add_ps(q.b, lift), zero), q.a);
                        store(to, q);
                    });
                }
            });
        }));
}

// --- CIAffineTransform, CILanczosScaleTransform ------------------------------------------------

constexpr FilterInput kAffineInputs[] = {
    imageInput("inputImage"),
    textInput("inputTransform", InputClass::Transform, AttributeType::Transform, nullptr),
};

CIImageRef* affineOutput(void*, FilterContext* context) noexcept
{
    const CIImage input = image(context, "inputImage");
    if (input.isNull())
        return nullptr;
    // Without a stored transform this applies the identity. No kernel runs here; the image does
    // its own transforming.
    return result(input.imageByApplyingTransform(transform(context, "inputTransform")));
}

constexpr FilterInput kLanczosInputs[] = {
    imageInput("inputImage"),
    numberInput("inputScale", AttributeType::Scalar, 1, 0, 0, 0.05, 1.5, 1, kInputHasDefault | kInputHasSlider | kInputHasIdentity),
    numberInput("inputAspectRatio", AttributeType::Scalar, 1, 0, 0, 0.05, 2, 1, kInputHasDefault | kInputHasSlider | kInputHasIdentity),
};

// The product of sinc(x) and sinc(x / 3), cut off at 3. It is 1 at 0, where the formula would
// divide 0 by 0, practically 0 at 1 and 2, about 0.61 at 0.5 and negative, about -0.135, at 1.5.
inline double lanczos3(double x)
{
    x = std::abs(x);
    if (x < 1e-9)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = kPi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// One axis of the resampling: for each output index the first input index and its weights.
struct LanczosAxis
{
    // Holds absolute input indices in image coordinates, not offsets into a tile; resample
    // subtracts the tile's origin.
    std::vector<int> first;
    // The number of weights in use per output index, which is lower near the edges and 0 when no
    // input index is in reach.
    std::vector<int> count;
    std::vector<float> weights; // `span` weights per output index
    int span = 0;
};

LanczosAxis lanczosAxis(int outStart, int outCount, double scale, int inStart, int inCount)
{
    LanczosAxis axis;
    // When shrinking, the kernel is widened by 1 / scale so that every input pixel contributes;
    // when enlarging it keeps its width of 3. At scale 0.5 the support is 6, the step 0.5 and the
    // span 14. The scale has to be above 0.
    const double support = 3.0 * std::max(1.0, 1.0 / scale);
    const double step = std::min(1.0, scale);
    axis.span = int(std::ceil(support)) * 2 + 2;
    axis.first.resize(outCount);
    axis.count.resize(outCount);
    axis.weights.assign(size_t(outCount) * axis.span, 0.0f);
    for (int i = 0; i < outCount; ++i) {
        // Maps the centre of the output pixel, not its corner. At scale 2, outputs 0 and 1 fall at
        // input -0.25 and 0.25, evenly around the centre of input pixel 0.
        const double centre = (outStart + i + 0.5) / scale - 0.5; // in input pixel indices
        int lo = int(std::ceil(centre - support)), hi = int(std::floor(centre + support));
        // Taps outside the input are dropped, not repeated. At scale 0.5 output 0 has its centre
        // at 0.5 and would use inputs -5 to 6; with an input starting at 0 it uses 0 to 6. The
        // last limit keeps the count within the `span` slots of this index.
        lo = std::max(lo, inStart);
        hi = std::min(hi, inStart + inCount - 1);
        hi = std::min(hi, lo + axis.span - 1);
        // Dividing by the sum of the remaining weights makes them add up to 1, so a flat area
        // keeps its value and the edges don't darken where taps were dropped.
        double total = 0;
        for (int k = lo; k <= hi; ++k)
            total += lanczos3((k - centre) * step);
        axis.first[i] = lo;
        axis.count[i] = std::max(0, hi - lo + 1);
        for (int k = lo; k <= hi; ++k)
            axis.weights[size_t(i) * axis.span + (k - lo)] = float(total != 0 ? lanczos3((k - centre) * step) / total : 0);
    }
    return axis;
}

// Whether every tap of `count` entries of the axis from `offset` on lies inside [start, start + length).
bool covers(const LanczosAxis& axis, int offset, int count, int start, int length)
{
    // Entries without taps are skipped, as they read nothing. The caller has to check first that
    // offset and count lie within the axis, because they index it directly.
    for (size_t i = size_t(offset); i < size_t(offset + count); ++i) {
        if (axis.count[i] > 0 && (axis.first[i] < start || axis.first[i] + axis.count[i] > start + length))
            return false;
    }
    return true;
}

// Resamples a band with the axis entries from ox and oy on: the horizontal pass over every input
// row, then the vertical pass per output row.
void resample(const PixelTile& in, const PixelTile& out, const LanczosAxis& ax, int ox, const LanczosAxis& ay, int oy)
{
    // One row per input row, already at the output width, so each input row is resampled
    // horizontally once however many output rows use it.
    std::vector<float> rows(size_t(in.height) * out.width * 4);
    for (int r = 0; r < in.height; ++r) {
        const float* line = in.row(r);
        float* dst = &rows[size_t(r) * out.width * 4];
        for (int c = 0; c < out.width; ++c) {
            float acc[4] = {0, 0, 0, 0};
            const float* w = &ax.weights[size_t(ox + c) * ax.span];
            // Goes from image coordinates to the tile's own column. The taps must lie inside the
            // tile, which `covers` or an axis made for this very tile ensures.
            const float* p = line + ptrdiff_t(ax.first[ox + c] - in.x) * 4;
            for (int k = 0; k < ax.count[ox + c]; ++k, p += 4)
                for (int j = 0; j < 4; ++j)
                    acc[j] += p[j] * w[k];
            std::copy(acc, acc + 4, dst + ptrdiff_t(c) * 4);
        }
    }
    for (int r = 0; r < out.height; ++r) {
        float* o = out.row(r);
        // The row is cleared first because the weighted rows are added onto it; an output row
        // without taps stays clear.
        std::fill(o, o + ptrdiff_t(out.width) * 4, 0.0f);
        const float* w = &ay.weights[size_t(oy + r) * ay.span];
        for (int k = 0; k < ay.count[oy + r]; ++k) {
            const float* src = &rows[size_t(ay.first[oy + r] - in.y + k) * out.width * 4];
            for (int i = 0; i < out.width * 4; ++i)
                o[i] += src[i] * w[k];
        }
        // The negative parts of the kernel can push values below 0 or above 1 beside sharp edges.
        // Alpha is limited first, since it is then the upper limit for the colours of the
        // premultiplied pixel.
        for (int c = 0; c < out.width; ++c) {
            float* p = o + ptrdiff_t(c) * 4;
            p[3] = std::clamp(p[3], 0.0f, 1.0f);
            for (int j = 0; j < 3; ++j)
                p[j] = std::clamp(p[j], 0.0f, p[3]);
        }
    }
}

CIImageRef* lanczosOutput(void*, FilterContext* context) noexcept
{
    const CIImage input = image(context, "inputImage");
    if (input.isNull())
        return nullptr;
    const double scale = number(context, "inputScale", 1);
    const double aspect = number(context, "inputAspectRatio", 1);
    // The aspect ratio acts on the width alone: scale 0.5 with aspect 2 gives sx = 1 and sy = 0.5.
    const double sx = scale * aspect, sy = scale;
    const QRectF extent = input.extent();
    // Written as !(s > 0) so that NaN is caught along with zero and negative factors. These, and
    // an infinite extent that would need endless weight tables, go to the plain transform.
    if (!(sx > 0) || !(sy > 0) || CIImage::isInfinite(extent))
        return result(input.imageByApplyingTransform(QTransform::fromScale(sx, sy)));
    const QRect source = CIImage::integralRect(extent);
    const QRectF scaled(source.x() * sx, source.y() * sy, source.width() * sx, source.height() * sy);
    auto roi = [sx, sy, source](const QRect& d) {
        // The margin is the kernel's support plus one pixel for rounding. At sx = 0.5 it is 7: a
        // band starting at 10 asks for input from 20 - 7 = 13 on, while its first tap is 15.
        const double mx = 3.0 * std::max(1.0, 1.0 / sx) + 1, my = 3.0 * std::max(1.0, 1.0 / sy) + 1;
        const QRect wanted(QPoint(int(std::floor(d.left() / sx - mx)), int(std::floor(d.top() / sy - my))),
                           QPoint(int(std::ceil((d.right() + 1) / sx + mx)), int(std::ceil((d.bottom() + 1) / sy + my))));
        return wanted.intersected(source);
    };
    // The weights of both axes are made once for the whole output, not again for every band.
    const QRect whole = CIImage::integralRect(scaled);
    // The kernel holds a shared pointer to this constant pair, so copying the kernel doesn't copy
    // the weights, and bands only read them.
    auto axes = std::make_shared<const std::pair<LanczosAxis, LanczosAxis>>(
        lanczosAxis(whole.x(), whole.width(), sx, source.x(), source.width()),
        lanczosAxis(whole.y(), whole.height(), sy, source.y(), source.height()));
    return result(CIImage::applyKernel(scaled, {input}, {roi}, [sx, sy, whole, axes](const PixelTile* inputs, int, const PixelTile& out) {
        const PixelTile& in = inputs[0];
        if (in.width <= 0 || in.height <= 0)
            return clearTile(out);
        // The shared axes start at the origin of `whole`, so a band's position relative to it is
        // its offset into them.
        const int ox = out.x - whole.x(), oy = out.y - whole.y();
        const bool inside = ox >= 0 && oy >= 0 && ox + out.width <= whole.width() && oy + out.height <= whole.height();
        // Taps outside what the band was given (never with the region asked for) take weights of its own.
        if (!inside || !covers(axes->first, ox, out.width, in.x, in.width) || !covers(axes->second, oy, out.height, in.y, in.height)) {
            // These axes are made for just this band and its tile, hence the offsets of 0. Their
            // weights are normalised over the taps the tile has.
            return resample(in, out, lanczosAxis(out.x, out.width, sx, in.x, in.width), 0,
                            lanczosAxis(out.y, out.height, sy, in.y, in.height), 0);
        }
        resample(in, out, axes->first, ox, axes->second, oy);
    }));
}

// --- CIMaximumCompositing, CIMaximumComponent --------------------------------------------------

constexpr FilterInput kCompositingInputs[] = {imageInput("inputImage"), imageInput("inputBackgroundImage")};

// The image and the background pixel by pixel over the union of their extents; `pixel` makes one
// output pixel (premultiplied RGBA) of the two.
template <typename Pixel>
CIImageRef* compositingOutput(FilterContext* context, Pixel pixel)
{
    // Both images are required; with either one unset there is no result, rather than the other
    // image alone.
    const CIImage input = image(context, "inputImage");
    const CIImage background = image(context, "inputBackgroundImage");
    if (input.isNull() || background.isNull())
        return nullptr;
    // If either image is infinite the result is too, without forming a union. Otherwise the union
    // includes areas that just one image covers.
    const QRectF extent = CIImage::isInfinite(input.extent()) || CIImage::isInfinite(background.extent())
        ? CIImage::infiniteRect() : input.extent().united(background.extent());
    // Rows and pixels of both inputs are indexed just like those of the output, so all three tiles
    // have to cover the same rectangle.
    return result(CIImage::applyKernel(extent, {input, background}, {}, [pixel](const PixelTile* in, int, const PixelTile& out) {
        for (int r = 0; r < out.height; ++r) {
            const float* a = in[0].row(r);
            const float* b = in[1].row(r);
            float* o = out.row(r);
            for (int i = 0; i < out.width * 4; i += 4)
                pixel(a + i, b + i, o + i);
        }
    }));
}

CIImageRef* maximumCompositingOutput(void*, FilterContext* context) noexcept
{
    // Alpha takes the larger value like the colours. As each colour is at most its own alpha, the
    // maximum of the colours never exceeds the maximum of the alphas, and the pixel stays validly
    // premultiplied.
    return compositingOutput(context, [](const float* a, const float* b, float* o) {
        for (int j = 0; j < 4; ++j)
            o[j] = std::max(a[j], b[j]);
    });
}

// The image over the background: out = image + background * (1 - image alpha).
CIImageRef* sourceOverCompositingOutput(void*, FilterContext* context) noexcept
{
    return compositingOutput(context, [](const float* a, const float* b, float* o) {
        // Premultiplied colour lets one formula serve all four channels. Half-transparent red
        // (0.5, 0, 0, 0.5) over opaque blue (0, 0, 1, 1) gives (0.5, 0, 0.5, 1).
        const float keep = 1.0f - a[3];
        for (int j = 0; j < 4; ++j)
            o[j] = a[j] + b[j] * keep;
    });
}

constexpr FilterInput kMaximumComponentInputs[] = {imageInput("inputImage")};

CIImageRef* maximumComponentOutput(void*, FilterContext* context) noexcept
{
    const CIImage input = image(context, "inputImage");
    if (input.isNull())
        return nullptr;
    return result(CIImage::applyPointKernel(input, [](const float* in, float* out, int count) {
        for (int i = 0; i < count; ++i, in += 4, out += 4) {
            // No division by alpha is needed: the three colours share one alpha factor, so the
            // largest is the same channel either way, and the result stays at or below alpha.
            const float m = std::max({in[0], in[1], in[2]});
            out[0] = out[1] = out[2] = m;
            out[3] = in[3];
        }
    }));
}

// Takes both counts from the array types, so a table can gain or lose entries without a number to
// update elsewhere.
template<size_t N, size_t C>
int addFilter(FilterRegistry* registry, const char* name, const char* displayName, const char* const (&categories)[C],
              const FilterInput (&inputs)[N], CIImageRef* (*output)(void*, FilterContext*) noexcept)
{
    return add(registry, name, displayName, categories, C, inputs, N, output);
}

} // namespace

// Pairs each table with its output function; the name given here is the one the filter is
// registered under. The results of the calls aren't looked at, so a refused filter doesn't stop
// those after it.
void registerSystemFilters(FilterRegistry* registry)
{
    addFilter(registry, "CIColorControls", "Color Controls", kColorAdjustment, kColorControlsInputs, colorControlsOutput);
    addFilter(registry, "CIColorMatrix", "Color Matrix", kColorAdjustment, kColorMatrixInputs, colorMatrixOutput);
    addFilter(registry, "CIExposureAdjust", "Exposure Adjust", kColorAdjustment, kExposureInputs, exposureOutput);
    addFilter(registry, "CIGammaAdjust", "Gamma Adjust", kColorAdjustment, kGammaInputs, gammaOutput);
    addFilter(registry, "CIHighlightShadowAdjust", "Highlight and Shadow Adjust", kColorAdjustment,
              kHighlightShadowInputs, highlightShadowOutput);
    addFilter(registry, "CIHueAdjust", "Hue Adjust", kColorAdjustment, kHueInputs, hueOutput);
    addFilter(registry, "CISepiaTone", "Sepia Tone", kColorEffect, kSepiaToneInputs, sepiaToneOutput);
    addFilter(registry, "CISharpenLuminance", "Sharpen Luminance", kSharpen, kSharpenInputs, sharpenOutput);
    addFilter(registry, "CIAffineTransform", "Affine Transform", kGeometry, kAffineInputs, affineOutput);
    addFilter(registry, "CILanczosScaleTransform", "Lanczos Scale Transform", kGeometry, kLanczosInputs, lanczosOutput);
    addFilter(registry, "CIMaximumCompositing", "Maximum", kComposite, kCompositingInputs, maximumCompositingOutput);
    addFilter(registry, "CISourceOverCompositing", "Source Over", kComposite, kCompositingInputs,
              sourceOverCompositingOutput);
    addFilter(registry, "CIMaximumComponent", "Maximum Component", kColorEffect, kMaximumComponentInputs,
              maximumComponentOutput);
    registerPhotoEffectFilters(registry);
    registerTransitionFilters(registry);
    registerSlideTransitionFilters(registry);
}
