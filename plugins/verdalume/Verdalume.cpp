// The chroma-key filter "Verdalume": keys green and blue screens by a legacy box on the Lab a and b
// axes, override areas painted from the masking map, Lab colour ranges fitted to sample areas, and
// an optional keep mask. Everything the kernel reads is prepared when an input is set; outputImage
// only assembles the kernel call.
#include "CKColorRange.h"
#include "CKMaskingMap.h"
#include "CKVisionMask.h"
#include "FilterKernelSupport.h"
#include "FilterRegistration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

using namespace ckfilter;

namespace {

const FilterHost* g_host = nullptr;

constexpr size_t kMaxKernelRanges = 16;
constexpr double kSampleGridPoints = 40000;

constexpr uint32_t kRanged = kInputHasDefault | kInputHasRange | kInputHasSlider;

constexpr FilterInput unsetByDefaults(FilterInput in)
{
    in.flags |= kInputUnsetByDefaults;
    return in;
}

constexpr FilterInput kInputs[] = {
    imageInput("inputImage"),
    numberInput("inputColorAMin", AttributeType::Scalar, 0, 0, 1, 0, 1, 0, kRanged),
    numberInput("inputColorAMax", AttributeType::Scalar, 0.133, 0, 1, 0, 1, 0, kRanged),
    numberInput("inputColorBMin", AttributeType::Scalar, 0, 0, 1, 0, 1, 0, kRanged),
    numberInput("inputColorBMax", AttributeType::Scalar, 1, 0, 1, 0, 1, 0, kRanged),
    unsetByDefaults(textInput("inputMaskingMap", InputClass::String, AttributeType::None, "")),
    numberInput("inputRangePadding", AttributeType::Scalar, 1, 0.25, 4, 0.5, 3, 0, kRanged),
    numberInput("inputRangeSoftness", AttributeType::Scalar, 0.3, 0, 2, 0, 1.5, 0, kRanged),
    described(booleanInput("inputApplyBlur", false), nullptr,
              "Soft edge on the legacy box tests, width from inputRangeSoftness"),
    textInput("inputVisionKeep", InputClass::String, AttributeType::None, "off"),
    booleanInput("inputAutoLose", false),
    imageInput("inputImageMap"),
};

const char* const kCategories[] = {"CICategoryColorEffect", "CICategoryVideo", "CICategoryStillImage"};
const char* const kOutputKeys[] = {"colorRanges"};

void log(const std::string& message)
{
    g_host->log(message.c_str());
}

// --- the kernel "chromaKey" ----------------------------------------------------------------------

// sRGB decoding as a table of 16 steps per 8-bit level, read at the nearest entry: exact for values
// that came from 8-bit pixels, within about 3e-4 for any other.
struct DecodeTable
{
    static constexpr int kSteps = 255 * 16;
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
    float operator()(float x) const { return values[index(x)]; }
};

const DecodeTable& decodeTable()
{
    static const DecodeTable table; // made once per process, thread-safe
    return table;
}

struct KernelRange
{
    float center[3];
    float inverse[6];
    float inner2, outer2;
    bool keep;
};

struct KeyParameters
{
    float box[4];    // Lab a min, a max, b min, b max
    float blur = 0;  // soft edge of the box tests, in Lab units
    uint32_t rangeCount = 0;
    bool hasKeepMask = false;
    bool hasMap = false; // without a map, argument 3 is a single clear pixel that is never read
    const DecodeTable* decode = nullptr;
};

struct Ranges
{
    KernelRange items[kMaxKernelRanges];
    uint32_t count = 0;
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

// One pixel, with its override area: the path for pixels that a map area touches.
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
    const DecodeTable& decode = *p.decode;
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

// Arguments in order: image, image in linear sRGB, map (premultiplied here; read unpremultiplied),
// packed ranges, keep mask. Four pixels at a time; a group that a map area touches goes pixel by pixel.
void renderChromaKey(const void* userData, const PixelTile* in, uint32_t count, const PixelTile* output) noexcept
{
    using namespace FilterKernel;
    const KeyParameters& p = *static_cast<const KeyParameters*>(userData);
    if (count < 5)
        return;
    Ranges ranges;
    ranges.count = std::min<uint32_t>(p.rangeCount, uint32_t(in[3].width / 4));
    for (uint32_t i = 0; i < ranges.count; ++i) {
        const float* px = in[3].row(0) + ptrdiff_t(i) * 16;
        KernelRange& r = ranges.items[i];
        r.center[0] = px[0], r.center[1] = px[1], r.center[2] = px[2];
        r.keep = px[4] > 0.5f;
        r.inverse[0] = px[5], r.inverse[1] = px[6], r.inverse[2] = px[8], r.inverse[3] = px[9];
        r.inverse[4] = px[10], r.inverse[5] = px[12];
        r.inner2 = px[13], r.outer2 = px[14];
    }
    const float* table = p.decode->values;
    const Vec zero = _mm_setzero_ps(), one = splat(1.0f);
    const Vec aMin = splat(p.box[0]), aMax = splat(p.box[1]), bMin = splat(p.box[2]), bMax = splat(p.box[3]);
    const Vec inverseBlur = splat(p.blur > 0 ? 1.0f / p.blur : 0.0f);
    auto labF4 = [&](Vec t) {
        return select(_mm_cmpgt_ps(t, splat(0.008856f)), cbrtApproximate(vmax(t, splat(0.008856f))),
                      _mm_add_ps(_mm_mul_ps(t, splat(7.787f)), splat(0.13793103448275862f)));
    };
    auto decode4 = [&](Vec v) {
        const __m128i index = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamp01(v), splat(float(DecodeTable::kSteps))), splat(0.5f)));
        alignas(16) int32_t i[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
        return _mm_setr_ps(table[i[0]], table[i[1]], table[i[2]], table[i[3]]);
    };
    for (int row = 0; row < output->height; ++row) {
        const float* src = in[0].row(row);
        const float* lin = in[1].row(row);
        static constexpr float kClear[4] = {0, 0, 0, 0};
        const float* map = p.hasMap ? in[2].row(row) : nullptr;
        const float* keepMask = p.hasKeepMask ? in[4].row(row) : nullptr;
        float* out = output->row(row);
        const int width = output->width;
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            const ptrdiff_t at = ptrdiff_t(x) * 4;
            const Quad s = load(src + at);
            Vec alpha;
            if (map && _mm_movemask_ps(_mm_cmpgt_ps(load(map + at).a, zero)) != 0) {
                alignas(16) float alphas[4];
                for (int k = 0; k < 4; ++k)
                    alphas[k] = keyPixel(p, ranges, src + at + k * 4, lin + at + k * 4, map + at + k * 4);
                alpha = _mm_load_ps(alphas);
            } else {
                const Quad l = load(lin + at);
                const Vec inverse = inverseAlpha(l.a);
                const Vec r = decode4(_mm_mul_ps(l.r, inverse)), g = decode4(_mm_mul_ps(l.g, inverse)),
                          b = decode4(_mm_mul_ps(l.b, inverse));
                auto mix3 = [&](float cr, float cg, float cb) {
                    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(r, splat(cr)), _mm_mul_ps(g, splat(cg))), _mm_mul_ps(b, splat(cb)));
                };
                const Vec fx = labF4(mix3(0.4124564f / 0.95047f, 0.3575761f / 0.95047f, 0.1804375f / 0.95047f));
                const Vec fy = labF4(mix3(0.2126729f, 0.7151522f, 0.072175f));
                const Vec fz = labF4(mix3(0.0193339f / 1.08883f, 0.119192f / 1.08883f, 0.9503041f / 1.08883f));
                const Vec L = _mm_sub_ps(_mm_mul_ps(fy, splat(116.0f)), splat(16.0f));
                const Vec A = _mm_mul_ps(_mm_sub_ps(fx, fy), splat(500.0f));
                const Vec B = _mm_mul_ps(_mm_sub_ps(fy, fz), splat(200.0f));
                const Vec outside = vmax(vmax(_mm_sub_ps(aMin, A), _mm_sub_ps(A, aMax)),
                                         vmax(_mm_sub_ps(bMin, B), _mm_sub_ps(B, bMax)));
                const Vec box = p.blur > 0 ? clamp01(_mm_add_ps(splat(0.5f), _mm_mul_ps(outside, inverseBlur)))
                                           : _mm_and_ps(_mm_cmpgt_ps(outside, zero), one);
                Vec lose = zero, keep = zero;
                for (uint32_t i = 0; i < ranges.count; ++i) {
                    const KernelRange& rg = ranges.items[i];
                    const Vec dL = _mm_sub_ps(L, splat(rg.center[0])), da = _mm_sub_ps(A, splat(rg.center[1])),
                              db = _mm_sub_ps(B, splat(rg.center[2]));
                    Vec m2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(dL, dL), splat(rg.inverse[0])),
                                                   _mm_mul_ps(_mm_mul_ps(da, da), splat(rg.inverse[3]))),
                                        _mm_mul_ps(_mm_mul_ps(db, db), splat(rg.inverse[5])));
                    const Vec cross = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(dL, da), splat(rg.inverse[1])),
                                                            _mm_mul_ps(_mm_mul_ps(dL, db), splat(rg.inverse[2]))),
                                                 _mm_mul_ps(_mm_mul_ps(da, db), splat(rg.inverse[4])));
                    m2 = _mm_add_ps(m2, _mm_add_ps(cross, cross));
                    const Vec member = clamp01(_mm_mul_ps(_mm_sub_ps(splat(rg.outer2), m2), splat(1.0f / (rg.outer2 - rg.inner2))));
                    if (rg.keep)
                        keep = vmax(keep, member);
                    else
                        lose = vmax(lose, member);
                }
                alpha = vmax(keep, vmin(box, _mm_sub_ps(one, lose)));
            }
            if (p.hasKeepMask)
                alpha = vmax(alpha, clamp01(load(keepMask + at).r));
            Quad o;
            o.r = _mm_mul_ps(s.r, alpha);
            o.g = _mm_mul_ps(s.g, alpha);
            o.b = _mm_mul_ps(s.b, alpha);
            o.a = _mm_mul_ps(s.a, alpha);
            store(out + at, o);
        }
        for (; x < width; ++x) { // the last pixels of the row, one by one
            const ptrdiff_t at = ptrdiff_t(x) * 4;
            float alpha = keyPixel(p, ranges, src + at, lin + at, map ? map + at : kClear);
            if (p.hasKeepMask)
                alpha = std::max(alpha, std::clamp(keepMask[at], 0.0f, 1.0f));
            for (int k = 0; k < 4; ++k)
                out[at + k] = src[at + k] * alpha;
        }
    }
}

void releaseParameters(void* userData) noexcept
{
    delete static_cast<KeyParameters*>(userData);
}

// --- the filter ----------------------------------------------------------------------------------

struct Verdalume
{
    std::vector<CKMapToken> tokens;
    std::vector<CKColorRangeRef> fittedRanges;
    std::optional<std::string> fittedRangesKey;
    size_t autoRangeCount = 0;
    CIImageRef* rangesImage = nullptr;
    size_t rangesInImage = 0;
    CIImageRef* visionMask = nullptr;
    std::optional<std::string> visionMaskMode; // set while a mask (or its absence) is cached

    ~Verdalume()
    {
        g_host->releaseImage(rangesImage);
        g_host->releaseImage(visionMask);
    }

    void dropVisionMask()
    {
        g_host->releaseImage(visionMask);
        visionMask = nullptr;
        visionMaskMode.reset();
    }
};

double numberOr(FilterContext* context, const char* key, double fallback)
{
    double value = 0;
    return g_host->number(context, key, &value) ? value : fallback;
}

std::optional<std::string> textOf(FilterContext* context, const char* key)
{
    const char* text = g_host->text(context, key);
    return text ? std::optional<std::string>(text) : std::nullopt;
}

bool inputExtent(FilterContext* context, double extent[4])
{
    const CIImageRef* image = g_host->image(context, "inputImage");
    return image && g_host->imageExtent(image, extent);
}

bool wantsVisionKeep(FilterContext* context)
{
    const auto mode = textOf(context, "inputVisionKeep");
    return mode && CKVisionMask::isModeAvailable(*mode);
}

std::optional<std::string> visionModeInUse(FilterContext* context)
{
    if (wantsVisionKeep(context))
        return textOf(context, "inputVisionKeep");
    if (numberOr(context, "inputAutoLose", 0) != 0)
        return std::string(CKVisionMask::isModeAvailable("scene") ? "both" : "person");
    return std::nullopt;
}

const CIImageRef* currentVisionMask(Verdalume& self, FilterContext* context)
{
    const auto mode = visionModeInUse(context);
    const CIImageRef* image = g_host->image(context, "inputImage");
    if (!mode || !image) {
        self.dropVisionMask();
        return nullptr;
    }
    if (self.visionMaskMode == mode)
        return self.visionMask;
    self.dropVisionMask();
    CKVisionError error;
    self.visionMask = CKVisionMask::maskForImage(g_host, image, *mode, 0, &error);
    self.visionMaskMode = mode;
    if (!self.visionMask)
        log(std::string("Verdalume: no Vision mask (") + *mode + "): "
            + (error.description.empty() ? std::string("(null)") : error.description));
    return self.visionMask;
}

void rebuildMapImage(Verdalume& self, FilterContext* context)
{
    double extent[4];
    if (self.tokens.empty() || !inputExtent(context, extent)) {
        g_host->setImage(context, "inputImageMap", nullptr);
        return;
    }
    const std::optional<CKMaskImage> mask = CKMaskingMap::newImageForTokens(self.tokens, extent[2], extent[3]);
    if (!mask) {
        g_host->setImage(context, "inputImageMap", nullptr);
        return;
    }
    ImageBits bits;
    bits.pixels = mask->pixels.data();
    bits.format = BitsFormat::RGBA8Premultiplied;
    bits.width = int32_t(mask->width);
    bits.height = int32_t(mask->height);
    bits.bytesPerRow = ptrdiff_t(mask->width) * 4;
    bits.originX = extent[0];
    bits.originY = extent[1];
    g_host->setImage(context, "inputImageMap", g_host->createImage(&bits));
}

// Lab points on a grid of at most about 40,000 points over the token's area.
CKLabPoints labSamplesUnderToken(FilterContext* context, const CKMapToken& token)
{
    CKLabPoints points;
    double extent[4];
    const CIImageRef* image = g_host->image(context, "inputImage");
    if (!image || !g_host->imageExtent(image, extent))
        return points;
    const std::optional<CKPath> path = token.newPathForSize(extent[2], extent[3]);
    if (!path)
        return points;
    const CKRect box = path->boundingBox();
    const double x0 = std::max(box.x + extent[0], extent[0]), y0 = std::max(box.y + extent[1], extent[1]);
    const double x1 = std::min(box.x + box.width + extent[0], extent[0] + extent[2]);
    const double y1 = std::min(box.y + box.height + extent[1], extent[1] + extent[3]);
    if (!(x1 > x0) || !(y1 > y0))
        return points;
    const double minX = std::floor(x0), minY = std::floor(y0), maxX = std::ceil(x1), maxY = std::ceil(y1);
    const double w = maxX - minX, h = maxY - minY;
    if (w < 1 || h < 1)
        return points;
    const auto W = int32_t(w), H = int32_t(h);
    const int32_t step = std::max(1, int32_t(std::ceil(std::sqrt(w * h / kSampleGridPoints))));
    const bool testInside = token.shapeLetter() == 'E' || token.shapeLetter() == 'B';
    // Only the visited rows are rendered, one at a time.
    std::vector<float> line(size_t(W) * 4);
    PixelTile tile;
    tile.pixels = line.data();
    tile.x = int32_t(minX);
    tile.width = W;
    tile.height = 1;
    tile.stride = ptrdiff_t(W) * 4;
    for (int32_t r = 0; r < H; r += step) {
        tile.y = int32_t(maxY) - 1 - r; // rows are visited from the top
        if (!g_host->renderImage(image, &tile))
            return {};
        const double py = maxY - r - 0.5 - extent[1];
        for (int32_t c = 0; c < W; c += step) {
            if (testInside && !path->contains(minX + c + 0.5 - extent[0], py))
                continue;
            const float* p = &line[size_t(c) * 4];
            const double alpha = p[3];
            const double divisor = alpha > 0.0001 ? alpha : 1.0;
            // The context passes stored (sRGB-encoded) values through; the ranges live in linear Lab.
            double lab[3];
            CKLabFromLinearSRGB(CKSRGBDecode(p[0] / divisor), CKSRGBDecode(p[1] / divisor),
                                CKSRGBDecode(p[2] / divisor), lab);
            points.push_back(float(lab[0]));
            points.push_back(float(lab[1]));
            points.push_back(float(lab[2]));
        }
    }
    return points;
}

std::string numberText(double v)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", std::isfinite(v) ? v : 0.0);
    return buffer;
}

void rebuildRangesImage(Verdalume& self, FilterContext* context)
{
    g_host->releaseImage(self.rangesImage);
    self.rangesImage = nullptr;
    self.rangesInImage = 0;
    if (self.fittedRanges.empty()) {
        g_host->setOutputJson(context, "colorRanges", nullptr);
        return;
    }
    const double padding = numberOr(context, "inputRangePadding", 1);
    const double softness = numberOr(context, "inputRangeSoftness", 0.3);
    const double inner2 = CKColorRangeRadius2 * std::pow(std::max(padding, 0.05), 2);
    const double outer2 = std::pow(1 + std::max(softness, 0.0), 2) * inner2 + 0.000001;
    const size_t n = std::min(self.fittedRanges.size(), kMaxKernelRanges);
    std::vector<float> packed(n * 16);
    std::string json = "[";
    for (size_t i = 0; i < n; ++i) {
        const CKColorRange& range = *self.fittedRanges[i];
        double inv[6];
        range.getInverseCovariance(inv);
        const float values[16] = {float(range.center()[0]), float(range.center()[1]), float(range.center()[2]), 1,
                                  float(range.type()), float(inv[0]), float(inv[1]), 1,
                                  float(inv[2]), float(inv[3]), float(inv[4]), 1,
                                  float(inv[5]), float(inner2), float(outer2), 1};
        std::copy(values, values + 16, packed.begin() + ptrdiff_t(i) * 16);

        std::string extra = std::string("\"kInner2\":") + numberText(inner2) + ",\"kOuter2\":" + numberText(outer2)
            + ",\"auto\":" + (i < self.autoRangeCount ? "1" : "0");
        if (range.type() == CKColorRange::Keep) {
            // The share of this keep range's cloud that lose ranges (all of them) would take.
            const CKLabPoints& cloud = range.cloud();
            const size_t points = cloud.size() / 3;
            size_t conflicting = 0;
            for (size_t k = 0; k < points; ++k) {
                const double p[3] = {cloud[k * 3], cloud[k * 3 + 1], cloud[k * 3 + 2]};
                for (const auto& other : self.fittedRanges)
                    if (other->type() == CKColorRange::Lose && other->mahalanobis2(p) <= inner2) {
                        ++conflicting;
                        break;
                    }
            }
            extra += ",\"conflict\":" + numberText(points ? double(conflicting) / double(points) : 0.0);
        }
        if (i)
            json += ',';
        json += range.dictionaryJson(extra);
    }
    json += "]";
    ImageBits bits;
    bits.pixels = packed.data();
    bits.format = BitsFormat::RGBAFloatPremultiplied;
    bits.width = int32_t(n * 4);
    bits.height = 1;
    bits.bytesPerRow = ptrdiff_t(n) * 64;
    self.rangesImage = g_host->createImage(&bits);
    self.rangesInImage = self.rangesImage ? n : 0;
    g_host->setOutputJson(context, "colorRanges", self.rangesImage ? json.c_str() : nullptr);
}

void rebuildFittedRanges(Verdalume& self, FilterContext* context)
{
    std::vector<const CKMapToken*> samples;
    for (const CKMapToken& token : self.tokens)
        if (token.isSample())
            samples.push_back(&token);
    const CIImageRef* mask = currentVisionMask(self, context);
    const bool autoLose = numberOr(context, "inputAutoLose", 0) != 0 && mask;

    std::string key;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i)
            key += '|';
        key += samples[i]->string();
    }
    if (autoLose)
        key += "|auto=" + self.visionMaskMode.value_or("");

    if ((!autoLose && samples.empty()) || !g_host->image(context, "inputImage")) {
        self.fittedRanges.clear();
        self.fittedRangesKey.reset();
        self.autoRangeCount = 0;
    } else if (self.fittedRangesKey != key) {
        std::vector<CKColorRangeRef> loseList, result;
        // Automatic lose ranges need a subject mask, which this platform cannot make, so they never
        // start here; the rest of the fit is as designed.
        self.autoRangeCount = result.size();
        std::stable_sort(samples.begin(), samples.end(), [](const CKMapToken* l, const CKMapToken* r) {
            return l->typeLetter() == 'L' && r->typeLetter() == 'K';
        });
        for (const CKMapToken* token : samples) {
            const bool keep = token->typeLetter() == 'K';
            const CKLabPoints points = labSamplesUnderToken(context, *token);
            CKColorRangeRef range = CKColorRange::rangeOfType(keep ? CKColorRange::Keep : CKColorRange::Lose, points,
                                                              keep ? loseList : std::vector<CKColorRangeRef>{});
            if (!range) {
                log(std::string("Verdalume: sample area ") + token->string() + " has too few usable pixels"
                    + (keep && !loseList.empty() ? " (all inside a Lose range?)" : ""));
                continue;
            }
            result.push_back(range);
            if (!keep)
                loseList.push_back(range);
        }
        self.fittedRanges = std::move(result);
        self.fittedRangesKey = key;
    }
    rebuildRangesImage(self, context);
}

void* create(FilterContext*) noexcept
{
    decodeTable();
    return new (std::nothrow) Verdalume;
}

void destroy(void* instance) noexcept
{
    delete static_cast<Verdalume*>(instance);
}

void inputChanged(void* instance, FilterContext* context, const char* key) noexcept
{
    try {
        Verdalume& self = *static_cast<Verdalume*>(instance);
        const std::string name = key ? key : "";
        if (!key || name == "inputMaskingMap") {
            const auto map = textOf(context, "inputMaskingMap");
            self.tokens = map ? CKMapToken::tokensFromMap(*map) : std::vector<CKMapToken>{};
            rebuildMapImage(self, context);
            rebuildFittedRanges(self, context);
        } else if (name == "inputImage") {
            self.fittedRangesKey.reset();
            self.dropVisionMask();
            rebuildMapImage(self, context);
            rebuildFittedRanges(self, context);
        } else if (name == "inputRangePadding" || name == "inputRangeSoftness") {
            rebuildRangesImage(self, context);
        } else if (name == "inputVisionKeep" || name == "inputAutoLose") {
            rebuildFittedRanges(self, context);
        }
    } catch (...) {
        log("Verdalume: could not rebuild after an input change");
    }
}

CIImageRef* outputImage(void* instance, FilterContext* context) noexcept
{
    try {
        Verdalume& self = *static_cast<Verdalume*>(instance);
        const CIImageRef* input = g_host->image(context, "inputImage");
        if (!input)
            return nullptr;
        double extent[4] = {-8.98846567431158e307, -8.98846567431158e307, 1.79769313486231e308, 1.79769313486231e308};
        g_host->imageExtent(input, extent);

        auto* parameters = new KeyParameters;
        parameters->decode = &decodeTable();
        parameters->box[0] = float(CKLabABFromLegacyUnit(numberOr(context, "inputColorAMin", 0)));
        parameters->box[1] = float(CKLabABFromLegacyUnit(numberOr(context, "inputColorAMax", 0.133)));
        parameters->box[2] = float(CKLabABFromLegacyUnit(numberOr(context, "inputColorBMin", 0)));
        parameters->box[3] = float(CKLabABFromLegacyUnit(numberOr(context, "inputColorBMax", 1)));
        const double softness = numberOr(context, "inputRangeSoftness", 0.3);
        parameters->blur = numberOr(context, "inputApplyBlur", 0) != 0 ? float(10 * std::max(softness, 0.0)) : 0.0f;
        parameters->rangeCount = self.rangesImage ? uint32_t(self.rangesInImage) : 0;

        const CIImageRef* keepMask = wantsVisionKeep(context) ? currentVisionMask(self, context) : nullptr;
        parameters->hasKeepMask = keepMask != nullptr;

        // An absent map or keep mask is a clear map or a black mask to the kernel; it knows that from
        // its flags, so each is handed over as one pixel instead of a frame of constant pixels.
        const float clear[4] = {0, 0, 0, 0}, black[4] = {0, 0, 0, 1};
        const double onePixel[4] = {0, 0, 1, 1}, rangesExtent[4] = {0, 0, 4, 1};
        CIImageRef* clearMap = nullptr;
        CIImageRef* clearRanges = nullptr;
        CIImageRef* blackMask = nullptr;
        const CIImageRef* map = g_host->image(context, "inputImageMap");
        parameters->hasMap = map != nullptr;
        if (!map)
            map = clearMap = g_host->constantImage(clear, onePixel);
        const CIImageRef* ranges = self.rangesImage;
        if (!ranges)
            ranges = clearRanges = g_host->constantImage(clear, rangesExtent);
        if (!keepMask)
            keepMask = blackMask = g_host->constantImage(black, onePixel);

        const CIImageRef* images[] = {input, input, map, ranges, keepMask};
        const uint8_t whole[] = {0, 0, uint8_t(parameters->hasMap ? 0 : 1), 1, uint8_t(parameters->hasKeepMask ? 0 : 1)};
        KernelCall call;
        std::copy(extent, extent + 4, call.extent);
        call.images = images;
        call.roiWhole = whole;
        call.imageCount = 5;
        call.flags = kKernelPointwise;
        call.render = renderChromaKey;
        call.userData = parameters;
        call.releaseUserData = releaseParameters;
        CIImageRef* result = g_host->applyKernel(&call);
        g_host->releaseImage(clearMap);
        g_host->releaseImage(clearRanges);
        g_host->releaseImage(blackMask);
        return result;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

QAVO_PLUGIN_EXPORT int qavoRegisterFilters(FilterRegistry* registry) noexcept
{
    if (!registry || registry->size < sizeof(FilterRegistry) || registry->abiVersion != kFilterAbiVersion
        || !registry->host || registry->host->size < sizeof(FilterHost))
        return -1;
    g_host = registry->host;
    FilterDescription description;
    description.name = "Verdalume";
    description.displayName = "Verdalume Chroma Key";
    description.categories = kCategories;
    description.categoryCount = std::size(kCategories);
    description.inputs = kInputs;
    description.inputCount = std::size(kInputs);
    description.outputKeys = kOutputKeys;
    description.outputKeyCount = std::size(kOutputKeys);
    description.create = create;
    description.destroy = destroy;
    description.inputChanged = inputChanged;
    description.outputImage = outputImage;
    return registry->add(registry, &description);
}
