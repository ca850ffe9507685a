// The chroma-key filter "Verdalume": keys green and blue screens by a legacy box on the Lab a and b
// axes, override areas painted from the masking map, Lab colour ranges fitted to sample areas, and
// an optional keep mask. Everything the kernel reads is prepared when an input is set; outputImage
// only assembles the kernel call.
#include "CKColorRange.h"
#include "CKMaskingMap.h"
#include "CKVisionMask.h"
#include "ChromaKey_p.h"
#include "FilterRegistration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

using namespace ckfilter;

namespace {

// Set by qavoRegisterFilters before the filter is added; the callbacks below use it without a null
// check.
const FilterHost* g_host = nullptr;

constexpr double kSampleGridPoints = 40000;

constexpr uint32_t kRanged = kInputHasDefault | kInputHasRange | kInputHasSlider;

constexpr FilterInput unsetByDefaults(FilterInput in)
{
    in.flags |= kInputUnsetByDefaults;
    return in;
}

// The number defaults here are repeated as fallbacks in the numberOr calls below (0.133 for
// inputColorAMax, 0.3 for inputRangeSoftness), so change both together. inputImageMap is filled by
// the filter itself, in rebuildMapImage.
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

// Arguments in order: image, image in linear sRGB, map (premultiplied here; read unpremultiplied),
// packed ranges, keep mask.
void renderChromaKey(const void* userData, const PixelTile* in, uint32_t count, const PixelTile* output) noexcept
{
    const KeyParameters& p = *static_cast<const KeyParameters*>(userData);
    if (count < 5)
        return;
    Ranges ranges;
    // A range takes four pixels, so the count is also held to what the tile's width can carry.
    // rebuildRangesImage packs at most kMaxKernelRanges, which keeps the loop inside ranges.items.
    ranges.count = std::min<uint32_t>(p.rangeCount, uint32_t(in[3].width / 4));
    for (uint32_t i = 0; i < ranges.count; ++i) {
        const float* px = in[3].row(0) + ptrdiff_t(i) * 16;
        KernelRange& r = ranges.items[i];
        // Floats 3, 7, 11 and 15 of a range are the alpha lanes and are skipped. The other indices
        // must match the order in which rebuildRangesImage packs them.
        r.center[0] = px[0], r.center[1] = px[1], r.center[2] = px[2];
        r.keep = px[4] > 0.5f;
        r.inverse[0] = px[5], r.inverse[1] = px[6], r.inverse[2] = px[8], r.inverse[3] = px[9];
        r.inverse[4] = px[10], r.inverse[5] = px[12];
        r.inner2 = px[13], r.outer2 = px[14];
    }
    // Tested once per process. Both features are needed because the AVX2 file is compiled with FMA
    // as well.
    static const bool hasAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (hasAvx2)
        keyRowsAvx2(p, ranges, in, output);
    else
        keyRowsSse2(p, ranges, in, output);
}

void releaseParameters(void* userData) noexcept
{
    // Counterpart of the new in outputImage; the type in the cast must stay the one allocated
    // there.
    delete static_cast<KeyParameters*>(userData);
}

// --- the filter ----------------------------------------------------------------------------------

struct Verdalume
{
    std::vector<CKMapToken> tokens;
    // Order matters: automatic lose ranges first, then those from lose samples, then those from
    // keep samples.
    std::vector<CKColorRangeRef> fittedRanges;
    // Describes the samples and the automatic mode the ranges were fitted to. It says nothing of
    // the picture, so a new picture has to reset it to force a refit.
    std::optional<std::string> fittedRangesKey;
    size_t autoRangeCount = 0;
    CIImageRef* rangesImage = nullptr;
    // Can be less than fittedRanges.size(), since the packed image stops at kMaxKernelRanges.
    size_t rangesInImage = 0;
    // Owned here, like rangesImage; a copied Verdalume would release both images twice.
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
        // Forgetting the mode as well makes the next currentVisionMask call ask for a new mask.
        visionMaskMode.reset();
    }
};

double numberOr(FilterContext* context, const char* key, double fallback)
{
    double value = 0;
    return g_host->number(context, key, &value) ? value : fallback;
}

// Copies the host's text into an own string and keeps an unset input (nullopt) apart from an empty
// one.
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
    // "off" needs no case of its own: isModeAvailable accepts nothing but "person" and "both".
    return mode && CKVisionMask::isModeAvailable(g_host, *mode);
}

// An available keep mode wins. With inputAutoLose alone the answer is "person", because
// isModeAvailable refuses "scene"; with neither in use no mask is needed.
std::optional<std::string> visionModeInUse(FilterContext* context)
{
    if (wantsVisionKeep(context))
        return textOf(context, "inputVisionKeep");
    if (numberOr(context, "inputAutoLose", 0) != 0)
        return std::string(CKVisionMask::isModeAvailable(g_host, "scene") ? "both" : "person");
    return std::nullopt;
}

// Answers a mask that self owns, fetched once per mode and kept until the mode changes, the
// picture changes or no mask is wanted.
const CIImageRef* currentVisionMask(Verdalume& self, FilterContext* context)
{
    const auto mode = visionModeInUse(context);
    const CIImageRef* image = g_host->image(context, "inputImage");
    if (!mode || !image) {
        self.dropVisionMask();
        return nullptr;
    }
    // mode is set at this point, so equality means a cached result. A failed attempt is cached too
    // and gives nullptr here without a second request or log line.
    if (self.visionMaskMode == mode)
        return self.visionMask;
    self.dropVisionMask();
    CKVisionError error;
    self.visionMask = CKVisionMask::maskForImage(g_host, image, *mode, 0, &error);
    self.visionMaskMode = mode;
    // maskForImage leaves the error untouched when the picture has no usable extent, which is the
    // "(null)" case.
    if (!self.visionMask)
        log(std::string("Verdalume: no Vision mask (") + *mode + "): "
            + (error.description.empty() ? std::string("(null)") : error.description));
    return self.visionMask;
}

void rebuildMapImage(Verdalume& self, FilterContext* context)
{
    double extent[4];
    // Clearing the input is what tells outputImage that there is no map, so that the kernel runs
    // with hasMap false.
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
    // The mask is drawn for the picture's size alone; the origin then places it over a picture
    // whose extent does not start at 0, 0.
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
    // Path coordinates count from the picture's corner, so its origin is added before clipping.
    // With the origin at 100, a box from -10 to 40 becomes 90 to 140 and is clipped to 100 to 140.
    const double x0 = std::max(box.x + extent[0], extent[0]), y0 = std::max(box.y + extent[1], extent[1]);
    const double x1 = std::min(box.x + box.width + extent[0], extent[0] + extent[2]);
    const double y1 = std::min(box.y + box.height + extent[1], extent[1] + extent[3]);
    // Written as a negation so that NaN bounds are turned away too.
    if (!(x1 > x0) || !(y1 > y0))
        return points;
    // Rounded outwards, so pixels the area covers only in part are still on the grid.
    const double minX = std::floor(x0), minY = std::floor(y0), maxX = std::ceil(x1), maxY = std::ceil(y1);
    const double w = maxX - minX, h = maxY - minY;
    if (w < 1 || h < 1)
        return points;
    const auto W = int32_t(w), H = int32_t(h);
    // The same step serves both axes. An area of 800 by 600 has 480,000 pixels, 12 times the
    // target; the root is 3.46, so the step is 4 and the grid has 200 by 150 = 30,000 points.
    const int32_t step = std::max(1, int32_t(std::ceil(std::sqrt(w * h / kSampleGridPoints))));
    // Tokens with other shape letters take every grid point of the clipped box without asking the
    // path.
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
        // A failed row discards the points gathered so far, so no range is fitted to part of an
        // area.
        if (!g_host->renderImage(image, &tile))
            return {};
        // The centre of the pixel row just rendered, back in path coordinates: with maxY 600, r 0
        // and origin 0, tile.y is 599 and py is 599.5.
        const double py = maxY - r - 0.5 - extent[1];
        for (int32_t c = 0; c < W; c += step) {
            if (testInside && !path->contains(minX + c + 0.5 - extent[0], py))
                continue;
            const float* p = &line[size_t(c) * 4];
            const double alpha = p[3];
            // Undoes the premultiplication: 0.25 at alpha 0.5 becomes 0.5. A nearly clear pixel
            // keeps its stored value, as dividing by a tiny alpha would blow up noise.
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

// Lab points of the background: a grid of at most about 40,000 points over the input, where the
// subject mask is dark (its red byte 12 or less), read as sRGB bytes.
CKLabPoints labSamplesOutsideMask(FilterContext* context, const CIImageRef* mask)
{
    CKLabPoints points;
    double extent[4];
    const CIImageRef* image = g_host->image(context, "inputImage");
    if (!image || !mask || !g_host->imageExtent(image, extent))
        return points;
    const double minX = std::floor(extent[0]), minY = std::floor(extent[1]);
    const double maxX = std::ceil(extent[0] + extent[2]), maxY = std::ceil(extent[1] + extent[3]);
    const auto W = int32_t(maxX - minX), H = int32_t(maxY - minY);
    if (W <= 0 || H <= 0)
        return points;
    const int32_t step = std::max(1, int32_t(std::ceil(std::sqrt(double(W) * double(H) / kSampleGridPoints))));
    // Colours are rounded to bytes here, so 256 entries cover every index byteOf can give for a
    // number; the table is built on the first call and then shared.
    static const std::vector<float> linear = [] {
        std::vector<float> table(256);
        for (int i = 0; i < 256; ++i)
            table[size_t(i)] = float(CKSRGBDecode(i / 255.0));
        return table;
    }();
    const auto byteOf = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    // Only the visited rows are rendered, one at a time.
    std::vector<float> pictureRow(size_t(W) * 4), maskRow(size_t(W) * 4);
    PixelTile pictureTile, maskTile;
    pictureTile.pixels = pictureRow.data();
    maskTile.pixels = maskRow.data();
    // Both tiles cover the same columns, so index c addresses the same pixel in the picture and in
    // the mask.
    for (PixelTile* tile : {&pictureTile, &maskTile}) {
        tile->x = int32_t(minX);
        tile->width = W;
        tile->height = 1;
        tile->stride = ptrdiff_t(W) * 4;
    }
    for (int32_t r = 0; r < H; r += step) {
        pictureTile.y = maskTile.y = int32_t(maxY) - 1 - r; // rows are visited from the top
        if (!g_host->renderImage(image, &pictureTile) || !g_host->renderImage(mask, &maskTile))
            return {};
        for (int32_t c = 0; c < W; c += step) {
            // Works on the rounded byte: a mask value of 0.049 gives 12 and counts as background,
            // 0.05 gives 13 and is left out.
            if (byteOf(maskRow[size_t(c) * 4]) > 12)
                continue;
            const float* p = &pictureRow[size_t(c) * 4];
            double lab[3];
            CKLabFromLinearSRGB(linear[size_t(byteOf(p[0]))], linear[size_t(byteOf(p[1]))], linear[size_t(byteOf(p[2]))], lab);
            points.push_back(float(lab[0]));
            points.push_back(float(lab[1]));
            points.push_back(float(lab[2]));
        }
    }
    return points;
}

// Seventeen significant digits bring a double back unchanged when read. JSON has no infinity or
// NaN, so those are written as 0.
std::string numberText(double v)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", std::isfinite(v) ? v : 0.0);
    return buffer;
}

// Packs the fitted ranges into a one-row float image for the kernel and publishes the same ranges
// as JSON. Padding and softness enter here and not in the fit, so changing them needs no new
// sampling.
void rebuildRangesImage(Verdalume& self, FilterContext* context)
{
    // The old image and its count are cleared before anything else, so the early return and an
    // exception both leave the filter without ranges instead of with a released image.
    g_host->releaseImage(self.rangesImage);
    self.rangesImage = nullptr;
    self.rangesInImage = 0;
    if (self.fittedRanges.empty()) {
        g_host->setOutputJson(context, "colorRanges", nullptr);
        return;
    }
    const double padding = numberOr(context, "inputRangePadding", 1);
    const double softness = numberOr(context, "inputRangeSoftness", 0.3);
    // Padding scales the radius, and the values compared are squared radii. Padding 2 gives 9.35 *
    // 4 = 37.4. At the defaults, padding 1 and softness 0.3, inner2 is 9.35 and outer2 about 1.69
    // * 9.35 = 15.8. The floor of 0.05 keeps a range from shrinking to nothing.
    const double inner2 = CKColorRangeRadius2 * std::pow(std::max(padding, 0.05), 2);
    const double outer2 = std::pow(1 + std::max(softness, 0.0), 2) * inner2 + 0.000001;
    // Ranges past the sixteenth stay out of both the image and the JSON. As keep samples come last
    // in the list, they are the first to be cut.
    const size_t n = std::min(self.fittedRanges.size(), kMaxKernelRanges);
    std::vector<float> packed(n * 16);
    std::string json = "[";
    for (size_t i = 0; i < n; ++i) {
        const CKColorRange& range = *self.fittedRanges[i];
        double inv[6];
        range.getInverseCovariance(inv);
        // Four RGBA pixels per range. Every fourth float is the alpha and is held at 1, since the
        // image is declared premultiplied and another alpha would alter its neighbours. The layout
        // must match renderChromaKey.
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
                // Tested at the padded radius, so the share follows inputRangePadding. The break
                // counts a point once even if several lose ranges hold it: 150 such points of 600
                // give 0.25.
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
    // Three ranges make an image of 12 by 1 pixels with 3 * 64 = 192 bytes, at 16 bytes per pixel.
    bits.width = int32_t(n * 4);
    bits.height = 1;
    bits.bytesPerRow = ptrdiff_t(n) * 64;
    self.rangesImage = g_host->createImage(&bits);
    // If the image could not be made, the count and the JSON are withheld as well, so that the
    // published ranges are those the kernel gets.
    self.rangesInImage = self.rangesImage ? n : 0;
    g_host->setOutputJson(context, "colorRanges", self.rangesImage ? json.c_str() : nullptr);
}

void rebuildFittedRanges(Verdalume& self, FilterContext* context)
{
    std::vector<const CKMapToken*> samples;
    for (const CKMapToken& token : self.tokens)
        if (token.isSample())
            samples.push_back(&token);
    // Has to run before the key is built, which reads visionMaskMode. It also drops a cached mask
    // that is no longer wanted.
    const CIImageRef* mask = currentVisionMask(self, context);
    // Without a mask there is no telling the background apart, so automatic ranges are then left
    // out and the sample tokens work alone.
    const bool autoLose = numberOr(context, "inputAutoLose", 0) != 0 && mask;

    // Two samples with automatic ranges give a key of the form first|second|auto=person. It is
    // built before the sort below and so follows the order of the map.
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
        // Built in local lists and moved into self at the end, so an exception during sampling or
        // fitting leaves the earlier ranges and key in place.
        std::vector<CKColorRangeRef> loseList, result;
        if (autoLose) {
            // Everything outside the subject is background: its colours become lose ranges.
            const CKLabPoints background = labSamplesOutsideMask(context, mask);
            // The automatic ranges also join loseList, so the keep samples below are fitted with
            // them excluded.
            for (const CKColorRangeRef& range : CKColorRange::rangesOfType(CKColorRange::Lose, background, 4, 0.975, {})) {
                loseList.push_back(range);
                result.push_back(range);
            }
            // Diagnostics alone, switched on by the environment variable CK_DEBUG: the share of
            // background points inside at least one automatic range, at the unpadded radius.
            // 39,000 of 40,000 points read as 97.5%.
            if (std::getenv("CK_DEBUG")) {
                const size_t samples = background.size() / 3;
                size_t inside = 0;
                for (size_t k = 0; k < samples; ++k) {
                    const double p[3] = {background[k * 3], background[k * 3 + 1], background[k * 3 + 2]};
                    for (const CKColorRangeRef& range : result)
                        if (range->mahalanobis2(p) <= CKColorRangeRadius2) {
                            ++inside;
                            break;
                        }
                }
                char line[160];
                std::snprintf(line, sizeof line, "Verdalume: auto-lose %zu background samples, %zu ranges, %.1f%% inside at padding 1",
                              samples, result.size(), samples ? 100.0 * double(inside) / double(samples) : 0.0);
                log(line);
            }
        }
        // Taken before the sample ranges are appended; rebuildRangesImage marks the entries below
        // this index as automatic.
        self.autoRangeCount = result.size();
        // Lose samples go first because a keep range is fitted against the finished loseList. The
        // sort is stable, so samples of one kind keep the order of the map.
        std::stable_sort(samples.begin(), samples.end(), [](const CKMapToken* l, const CKMapToken* r) {
            return l->typeLetter() == 'L' && r->typeLetter() == 'K';
        });
        for (const CKMapToken* token : samples) {
            const bool keep = token->typeLetter() == 'K';
            const CKLabPoints points = labSamplesUnderToken(context, *token);
            // Lose samples get an empty exclusion list, so overlapping lose areas do not take
            // points from each other.
            CKColorRangeRef range = CKColorRange::rangeOfType(keep ? CKColorRange::Keep : CKColorRange::Lose, points,
                                                              keep ? loseList : std::vector<CKColorRangeRef>{});
            // An area that cannot be fitted is logged and skipped while the others go on. The key
            // is stored all the same, so it is not tried again until the key changes or is reset.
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
    // Runs even when the key matched and nothing was refitted, and clears the published ranges
    // when the list has become empty.
    rebuildRangesImage(self, context);
}

void* create(FilterContext*) noexcept
{
    // Fills the shared table ahead of the first output, so no render has to wait for it.
    chromaKeyDecodeTable();
    return new (std::nothrow) Verdalume;
}

void destroy(void* instance) noexcept
{
    delete static_cast<Verdalume*>(instance);
}

// Rebuilds only what depends on the changed input. A null key takes the masking-map branch. The
// box limits and inputApplyBlur match no branch because outputImage reads them directly, and
// neither does inputImageMap, so storing the map cannot start another rebuild.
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
            // The fit and the mask belong to the old picture, and neither cache key would notice
            // the change. Both must be dropped before the rebuilds below; the tokens stay valid,
            // but the map depends on the new extent.
            self.fittedRangesKey.reset();
            self.dropVisionMask();
            rebuildMapImage(self, context);
            rebuildFittedRanges(self, context);
        } else if (name == "inputRangePadding" || name == "inputRangeSoftness") {
            rebuildRangesImage(self, context);
        } else if (name == "inputVisionKeep" || name == "inputAutoLose") {
            // The key comparison inside decides whether a new fit is needed; it includes the mask
            // mode when automatic ranges are on.
            rebuildFittedRanges(self, context);
        }
    } catch (...) {
        // Caught here because an exception leaving a noexcept function would end the program.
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
        // A start value centred on zero and spanning about the whole range of a double, for a
        // picture whose extent the host does not fill in.
        double extent[4] = {-8.98846567431158e307, -8.98846567431158e307, 1.79769313486231e308, 1.79769313486231e308};
        g_host->imageExtent(input, extent);

        // Each output gets its own copy of the settings, so later input changes do not reach a
        // kernel call already made. releaseParameters frees it.
        auto* parameters = new KeyParameters;
        parameters->decode = chromaKeyDecodeTable();
        // The order is a min, a max, b min, b max, as keyPixel reads it; the inputs are legacy
        // units from 0 to 1 and the box is in Lab units.
        parameters->box[0] = float(CKLabABFromLegacyUnit(numberOr(context, "inputColorAMin", 0)));
        parameters->box[1] = float(CKLabABFromLegacyUnit(numberOr(context, "inputColorAMax", 0.133)));
        parameters->box[2] = float(CKLabABFromLegacyUnit(numberOr(context, "inputColorBMin", 0)));
        parameters->box[3] = float(CKLabABFromLegacyUnit(numberOr(context, "inputColorBMax", 1)));
        const double softness = numberOr(context, "inputRangeSoftness", 0.3);
        // The default softness of 0.3 gives a width of 3 Lab units, so boxAlpha ramps from 1.5
        // inside the edge to 1.5 outside it. A width of 0 selects the hard test.
        parameters->blur = numberOr(context, "inputApplyBlur", 0) != 0 ? float(10 * std::max(softness, 0.0)) : 0.0f;
        parameters->rangeCount = self.rangesImage ? uint32_t(self.rangesInImage) : 0;

        // A mask may be cached for automatic ranges alone; wantsVisionKeep stops that one from
        // reaching the kernel as a keep mask.
        const CIImageRef* keepMask = wantsVisionKeep(context) ? currentVisionMask(self, context) : nullptr;
        parameters->hasKeepMask = keepMask != nullptr;

        // An absent map or keep mask is a clear map or a black mask to the kernel; it knows that from
        // its flags, so each is handed over as one pixel instead of a frame of constant pixels.
        const float clear[4] = {0, 0, 0, 0}, black[4] = {0, 0, 0, 1};
        const double onePixel[4] = {0, 0, 1, 1}, rangesExtent[4] = {0, 0, 4, 1};
        // These three hold just the images created here, to be released below. The pointers handed
        // to the kernel may instead refer to images that the host or self owns.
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

        // The order is that of in[] in renderChromaKey. The picture fills two slots: keyPixel
        // takes alpha from the first and decodes the colours of the second through the sRGB table.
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
    // The host pointer is read only after this check, and it is stored before add so that it is in
    // place for whatever callback comes first. The description is a local, but its tables have
    // static storage.
    if (!isUsableFilterRegistry(registry))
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
