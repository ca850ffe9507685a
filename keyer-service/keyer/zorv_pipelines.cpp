/*
 * Runs a whole picture through keying and the stages around it. The 8-bit and float drivers
 * prepare a defocused, flat or black plate and, where asked, a grain-reduced copy, key the picture
 * in bands or inside margins, then put the plate under transparent pixels and suppress spill.
 * FloatKeying carries the float driver's pointers and scale factors to the workers, so its set-up
 * must be finished before keying starts. The layer driver keys inside the bounds of rendered
 * shapes and blends the result over what the output already holds. The drivers answer -1 when a
 * working buffer cannot be had.
 */
#include "zorv_pipelines.h"

#include "ZorvThread.h"
#include "zorv_composite.h"
#include "zorv_defocus.h"
#include "zorv_driver.h"
#include "zorv_driver_p.h"
#include "zorv_entry.h"
#include "zorv_grain.h"
#include "zorv_kernel_p.h"
#include "zorv_lighting.h"
#include "zorv_spill.h"
#include "zorv_workers.h"

#include <algorithm>
#include <cstring>

using namespace zorv_detail;

namespace {

int shapeCount(ZorvantaShapeImpl** shapes)
{
    int n = 0;
    if (shapes)
        while (shapes[n])
            ++n;
    return n;
}

// ---- 8-bit ----

bool key8Whole(pixel_bgr8* fg, pixel_bgr8* plate, pixel_bgr8* fg2, pixel_bgr8* plateBuffer, pixel_bgr8* mask,
               pixel_bgr8* out, unsigned char* alpha, int w, int h, fixcoef* rec)
{
    const int total = w * h;
    const int workers = zorvantaRenderThreads();
    // A picture narrower or lower than 10 pixels is keyed on the calling thread, whatever its
    // other side: 9 x 4000 is not split.
    if (workers <= 1 || w < 10 || h < 10) {
        zorvproc_8(fg, plate, fg2, plateBuffer, mask, out, alpha, total, rec);
        return true;
    }
    return runZorvStage(workers, [&](int i, int n) {
        return new zorvproc_8_ZorvThread(i, n, total, fg, plate, fg2, plateBuffer, mask, out, alpha, rec);
    });
}

// ---- float ----

constexpr int kFloatChunk = 256;

// A float colour rounded to 16 bits, as the float path tests it for backing.
inline pixeli roundedColour(float r, float g, float b)
{
    return {clampTrunc16(r + 0.5f), clampTrunc16(g + 0.5f), clampTrunc16(b + 0.5f), 0};
}

// How the float path finds a colour's face.
enum class FaceLookup { Plain, SmallDifferences, Libzorv4 };

// With a centre inside 0..65535, each channel difference to a 16-bit colour lies within
// -65535..65535, which is the range the short lookup is given; a centre outside can exceed that
// and takes the plain one. The libzorv4 flag wins over both.
FaceLookup faceLookupOf(const fixcoef* rec, const Centre& cc)
{
    if (rec->flag & kZorvFlagLibzorv4)
        return FaceLookup::Libzorv4;
    for (int k = 0; k < 3; ++k)
        if (cc.i[k] < 0 || cc.i[k] > 65535)
            return FaceLookup::Plain;
    return FaceLookup::SmallDifferences;
}

// The float path's backing test (super_key_npm's): centre cube with center_tol, then t_in >= 1; q is
// complete when the answer is false.
inline bool floatBacking(const pixeli& c, const Centre& cc, FaceLookup lookup, const fixcoef* rec, Ratios* q)
{
    // The cube test comes first and spares the ratios. On a true answer q keeps what it held, so
    // callers may rely on it only after false.
    if (inCentreCube<Arith::Pixel>(&c, cc, false))
        return true;
    const int dr = int(c.r) - cc.i[0], dg = int(c.g) - cc.i[1], db = int(c.b) - cc.i[2];
    const int face = lookup == FaceLookup::SmallDifferences ? segmentOfSmallDifferences(dr, dg, db)
                     : lookup == FaceLookup::Libzorv4       ? getsegment_libzorv4(&c, rec)
                                                            : segmentOfDifferences<int>(dr, dg, db);
    const Lookup k{float(c.r), float(c.g), float(c.b), face};
    const float tIn = innerRatio(k, rec);
    if (tIn >= 1)
        return true;
    *q = completeRatios(k, tIn, rec);
    return false;
}

// The float driver's view of its inputs: the caller's source and mask multiplied by a scale as they
// are read, in small chunks, so that the caller's images stay as they were. Each chunk is keyed into
// a buffer of the worker's own and finished there (plate, spill, the caller's scale) before it is
// stored, so the photo-sized output is written once.
struct FloatKeying {
    pixelf* source;
    bool scaleSource;        // source is the caller's foreground
    pixelf* plate;           // the caller's plate; the kernel does not read it
    pixelf* grainSource;     // source itself, or a copy already on the driver's scale
    // On the 0..65535 scale; null when the record asks for no plate.
    pixelf* plateBuffer;
    pixelf* mask;
    bool scaleMask;
    pixelf* out;
    fixcoef* rec;
    float c;                 // 65535 / maxval
    bool finish = false;     // the chunks are finished as they are keyed
    bool toCallerScale = false;
    float back = 1.0f;       // the factor to the caller's scale

    void key(size_t begin, int count) const
    {
        if (count <= 0)
            return;
        const int flag = rec->flag;
        if (flag & (kZorvFlagRTPlus | kZorvFlagRT)) {
            keyPlain(begin, count);
            return;
        }
        // Comparing pointers decides whether there is a second picture to test. Both choices
        // become template parameters so that the pixel loop does not branch on them; the mask
        // stays a run-time test.
        const bool separate = grainSource != source, noPlate = flag & kZorvFlagNoPlate;
        const bool masked = flag & kZorvFlagExtMask;
        if (noPlate)
            separate ? keyChunks<true, true>(begin, count, masked) : keyChunks<true, false>(begin, count, masked);
        else
            separate ? keyChunks<false, true>(begin, count, masked) : keyChunks<false, false>(begin, count, masked);
    }

    // The tool classes key through super_zorvproc.
    void keyPlain(size_t begin, int count) const
    {
        pixelf S[kFloatChunk], M[kFloatChunk];
        for (int done = 0; done < count; done += kFloatChunk) {
            const int k = std::min(kFloatChunk, count - done);
            const size_t o = begin + size_t(done);
            pixelf* s = source + o;
            if (scaleSource) {
                for (int i = 0; i < k; ++i)
                    S[i] = {s[i].r * c, s[i].g * c, s[i].b * c, s[i].a};
                s = S;
            }
            // Without a grain copy the kernel must see one pixel for both, as it does unscaled.
            pixelf* s2 = grainSource == source ? s : grainSource + o;
            pixelf* m = offsetOrNull(mask, o);
            if (m && scaleMask) {
                for (int i = 0; i < k; ++i)
                    M[i] = {m[i].r * c, m[i].g * c, m[i].b * c, m[i].a * c};
                m = M;
            }
            super_zorvproc(s, offsetOrNull(plate, o), s2, offsetOrNull(plateBuffer, o), m, out + o, k, rec);
            if (finish)
                finishChunk(out + o, o, k);
        }
    }

    // super_key_npm of a record keyed without a tool class, chunk by chunk: the same operations in the
    // same order, with the record's centre taken once.
    template <bool NoPlate, bool Separate>
    void keyChunks(size_t begin, int count, bool masked) const
    {
        const Centre cc = centreOf(rec);
        const FaceLookup lookup = faceLookupOf(rec, cc);
        const float centre[3] = {rec->center_px.r, rec->center_px.g, rec->center_px.b};
        const float k = scaleSource ? c : 1.0f;
        pixelf O[kFloatChunk];
        for (int done = 0; done < count; done += kFloatChunk) {
            const int n = std::min(kFloatChunk, count - done);
            const size_t o = begin + size_t(done);
            for (int i = 0; i < n; ++i) {
                const pixelf& raw = source[o + size_t(i)];
                const pixelf f = scaleSource ? pixelf{raw.r * k, raw.g * k, raw.b * k, raw.a} : raw;
                Ratios q{};
                pixelf& r = O[i];
                const pixelf& f2 = Separate ? grainSource[o + size_t(i)] : f;
                // With a grain-reduced copy, either colour showing backing makes the pixel
                // transparent. The second test overwrites q, so the ratios used below belong to
                // the source colour f and not to its smoothed copy.
                if (floatBacking(roundedColour(f2.r, f2.g, f2.b), cc, lookup, rec, &q) ||
                    (Separate && floatBacking(roundedColour(f.r, f.g, f.b), cc, lookup, rec, &q))) {
                    r = {0, 0, 0, 0};
                } else if (q.out <= 1) {
                    r = {f.r, f.g, f.b, 65535};
                } else {
                    // Here q.in is below 1 and q.out above 1, so the divisor is positive and u
                    // lies between 0 and 1. With 0.5 and 1.5, u is 0.5.
                    const float u = (1 - q.in) / (q.out - q.in);
                    const float ch[3] = {f.r, f.g, f.b};
                    float result[3];
                    for (int j = 0; j < 3; ++j) {
                        // The colour is pushed away from the centre by q.out, then mixed with the
                        // plate by u. For channel 30000, centre 10000, q.out 1.5 and q.in 0.5, p
                        // is 40000; over a plate of 20000 the result is 30000.
                        const float p = (ch[j] - centre[j]) * q.out + centre[j];
                        if constexpr (NoPlate) {
                            result[j] = p;
                        } else {
                            const pixelf& P = plateBuffer[o + size_t(i)];
                            const float pj = j == 0 ? P.r : j == 1 ? P.g : P.b;
                            result[j] = (p - pj) * u + pj;
                        }
                    }
                    // Opacity uses q.mid where the colour used q.out, so a pixel can be fully
                    // opaque though its colour was corrected. With q.inside set, q.in 0.5 and
                    // q.mid 1.5, J is 0.5 and the alpha 32767.5.
                    const float J = !q.inside ? 1.0f : q.mid <= 1 ? 1.0f : (1 - q.in) / (q.mid - q.in);
                    r = {result[0], result[1], result[2], 65535.0f * J};
                }
                // A mask green of 65535 brings the alpha to 0. This happens before finishing, so
                // such a pixel then shows the plate like other transparent ones.
                if (masked) {
                    const float g = scaleMask ? mask[o + size_t(i)].g * c : mask[o + size_t(i)].g;
                    r.a = (r.a * (65535.0f - g)) * kMaskScale;
                }
            }
            if (finish)
                finishChunk(O, o, n);
            std::memcpy(static_cast<void*>(out + o), O, size_t(n) * sizeof(pixelf));
        }
    }

    // What the driver does to every keyed pixel afterwards, on a chunk: a transparent pixel shows
    // the plate, spill suppression, and the colour back on the caller's scale.
    void finishChunk(pixelf* d, size_t o, int n) const
    {
        // The order matters: plate and spill both work on the 0..65535 scale, so the caller's
        // scale comes last, and spill suppression also sees the plate pixels put in here.
        if (!(rec->flag & kZorvFlagNoPlate)) {
            for (int i = 0; i < n; ++i) {
                if (d[i].a == 0.0f) {
                    const pixelf& P = plateBuffer[o + size_t(i)];
                    d[i].r = P.r;
                    d[i].g = P.g;
                    d[i].b = P.b;
                }
            }
        }
        if (rec->flag & kZorvFlagSpill)
            force_supressionF(d, n, rec);
        if (toCallerScale) {
            // Alpha stays on 0..65535 whatever the caller's maximum.
            for (int i = 0; i < n; ++i) {
                d[i].r *= back;
                d[i].g *= back;
                d[i].b *= back;
            }
        }
    }
};

} // namespace

// Answers with the result of the final alpha defocus, or -1 when a buffer, the plate defocus or a
// band failed or something threw. The colour in out is complete before that last step, so n,
// inward and s act on alpha alone.
int doZorvProcAndDefocus_8bit(pixel_bgr8* fg, pixel_bgr8* plate, pixel_bgr8* extMask, int w, int h, fixcoef* rec,
                              int* margins, int n, int inward, float s, pixel_bgr8* out, unsigned char* alpha)
{
    const int total = w * h;
    const size_t pixels = size_t(total);
    ZorvScratch<pixel_bgr8> plateBuffer, grain;
    FlagGuard flagGuard{rec, rec->flag};
    try {
        if (!(rec->flag & kZorvFlagNoPlate)) {
            if (!plateBuffer.reset(pixels))
                return -1;
            // A flat plate takes precedence over an image. The record's 16-bit colour is cut to
            // its high byte: 32768 becomes 128 and 65535 becomes 255.
            if (rec->flag & kZorvFlagFlatPlate) {
                const pixel_bgr8 flat{uint8_t(rec->trans.b >> 8), uint8_t(rec->trans.g >> 8), uint8_t(rec->trans.r >> 8)};
                std::fill_n(plateBuffer.get(), pixels, flat);
            } else if (plate) {
                // The defocus works in place, so it gets a copy; the caller's plate is still
                // needed as given for the margins below.
                std::memcpy(plateBuffer.get(), plate, pixels * sizeof(pixel_bgr8));
                if (doDefocus_8(plateBuffer.get(), w, h, 30) != 1)
                    return -1;
            } else {
                std::memset(plateBuffer.get(), 0, pixels * sizeof(pixel_bgr8));   // no plate image: black
            }
        }
        if (!extMask)
            flagGuard.change(kZorvFlagExtMask);
        pixel_bgr8* fg2 = fg;
        if ((rec->flag & kZorvFlagGrain) && w > 1 && h > 1) {
            if (!grain.reset(pixels))
                return -1;
            std::memcpy(grain.get(), fg, pixels * sizeof(pixel_bgr8));
            remove_grain_8(grain.get(), w, h, rec, margins);
            fg2 = grain.get();
        }

        bool keyed = true;
        // Outside the margins the output starts as the plate as given, or as black. The
        // rectangle's last row y1 is included, and an empty rectangle keys nothing.
        if (usesMargins(margins, w, h)) {
            const MarginRect inside = marginRect(margins, w, h);
            if (plate)
                std::memcpy(out, plate, pixels * sizeof(pixel_bgr8));
            else
                std::memset(out, 0, pixels * sizeof(pixel_bgr8));
            for (int y = inside.y0; !inside.isEmpty() && y <= inside.y1; ++y) {
                const size_t o = size_t(y) * size_t(w) + size_t(inside.x0);
                zorvproc_8(fg + o, offsetOrNull(plate, o), fg2 + o, offsetOrNull(plateBuffer.get(), o),
                           offsetOrNull(extMask, o), out + o, alpha + o, inside.width(), rec);
            }
        } else {
            keyed = key8Whole(fg, plate, fg2, plateBuffer.get(), extMask, out, alpha, w, h, rec);
        }
        if (!keyed)
            return -1;
        flagGuard.restore();

        // The keyed alpha decides here, before the defocus below alters it. These pixels take the
        // prepared plate, and spill suppression then runs over them too.
        if (!(rec->flag & kZorvFlagNoPlate)) {
            for (size_t i = 0; i < pixels; ++i)
                if (alpha[i] == 0)
                    out[i] = plateBuffer[i];
        }
        if (rec->flag & kZorvFlagSpill)
            force_supression8(out, total, rec);
    } catch (...) {
        return -1;
    }
    plateBuffer.reset(0);
    grain.reset(0);
    return doDefocusMask_8(alpha, w, h, n, inward, s);
}

// Keys on a 0..65535 scale and returns the colour on 0..maxval; source, plate and mask are scaled
// as they are read, not in place. Failures while preparing return with out untouched. Once keying
// has begun, control reaches scaleBack even after an exception.
int doZorvProc_Float(pixelf* fg, pixelf* out, pixelf* plate, pixelf* extMask, int w, int h, float maxval,
                     fixcoef* rec, int* margins)
{
    const int total = w * h;
    const size_t pixels = size_t(total);
    // A maximum that is not a number counts as different from 65535 too.
    const bool scaled = !(maxval == 65535.0f);
    // With maxval 1 the factor is 65535: a channel of 0.5 is keyed as 32767.5 and goes back as
    // 0.5.
    const float c = 65535.0f * (1.0f / maxval);
    ZorvScratch<pixelf> lighting, plateBuffer, grain;
    FlagGuard flagGuard{rec, rec->flag};
    bool written = false;
    // The output colour goes back to the caller's scale on every exit after it was written, in the
    // keying's row bands (each pixel on its own, so the bands do not change it).
    auto scaleBack = [&] {
        if (!scaled || !written)
            return true;
        written = false;   // never twice
        const float k = (1.0f / 65535.0f) * maxval;
        try {
            return runZorvRows(zorvRowBandCount(w, h), w, h, [&](int, int first, int rows) {
                const size_t end = size_t(first + rows) * size_t(w);
                for (size_t i = size_t(first) * size_t(w); i < end; ++i) {
                    out[i].r *= k;
                    out[i].g *= k;
                    out[i].b *= k;
                }
            });
        } catch (...) {
            return false;   // a worker could not be made: some bands are not scaled
        }
    };
    int result = 1;
    try {
        FloatKeying keying{fg, scaled, plate, fg, nullptr, extMask, scaled, out, rec, c};
        if ((rec->flag & kZorvFlagLighting) && rec->light_grid != 0 && total > 1) {
            if (!lighting.reset(pixels) ||
                !lightingFloat(fg, scaled ? c : 1.0f, lighting.get(), w, h, rec,
                               (rec->flag & kZorvFlagCopyOnly) ? 1 : 0, 65535.0f))
                return -1;
            // The lit picture is already on the driver's scale. Both pointers move together,
            // because a grainSource that differs from source would be taken for a separate
            // smoothed copy.
            keying.source = keying.grainSource = lighting.get();
            keying.scaleSource = false;
        }

        // Copy-only ends here with an opaque picture: the source, or the simulated background if
        // the lighting stage ran. No keying, plate or spill follows.
        if (rec->flag & kZorvFlagCopyOnly) {
            written = true;
            const float k = keying.scaleSource ? c : 1.0f;
            for (size_t i = 0; i < pixels; ++i) {
                const pixelf& s = keying.source[i];
                out[i] = {keying.scaleSource ? s.r * k : s.r, keying.scaleSource ? s.g * k : s.g,
                          keying.scaleSource ? s.b * k : s.b, 65535.0f};
            }
            return scaleBack() ? 1 : -1;
        }

        if (!(rec->flag & kZorvFlagNoPlate)) {
            if (!plateBuffer.reset(pixels))
                return -1;
            if (rec->flag & kZorvFlagFlatPlate) {
                const pixelf flat{float(rec->trans.r), float(rec->trans.g), float(rec->trans.b), 0.0f};
                std::fill_n(plateBuffer.get(), pixels, flat);
            } else if (plate) {
                // Colour is scaled before the defocus so that the plate matches the keyed pixels;
                // its alpha is copied unscaled.
                for (size_t i = 0; i < pixels; ++i)
                    plateBuffer[i] = scaled ? pixelf{plate[i].r * c, plate[i].g * c, plate[i].b * c, plate[i].a}
                                            : plate[i];
                if (doDefocus_float(plateBuffer.get(), w, h, 30) != 1)
                    return -1;
            } else {
                std::fill_n(plateBuffer.get(), pixels, pixelf{0, 0, 0, 0});   // no plate image: black
            }
            keying.plateBuffer = plateBuffer.get();
        }
        // keyChunks reads the mask wherever this flag is set, so it must be off when there is no
        // mask image.
        if (!extMask)
            flagGuard.change(kZorvFlagExtMask);
        if ((rec->flag & kZorvFlagGrain) && w > 1 && h > 1) {
            if (!grain.reset(pixels))
                return -1;
            // The copy is taken from keying.source, so smoothing starts from the lit picture when
            // there is one. Pointing grainSource at it makes keyChunks test both pictures for
            // backing.
            for (size_t i = 0; i < pixels; ++i) {
                const pixelf& s = keying.source[i];
                grain[i] = keying.scaleSource ? pixelf{s.r * c, s.g * c, s.b * c, s.a} : s;
            }
            remove_grain_float(grain.get(), w, h, rec, margins);
            keying.grainSource = grain.get();
        }

        written = true;
        bool keyed = true;
        if (usesMargins(margins, w, h)) {
            const MarginRect inside = marginRect(margins, w, h);
            // The margins start as the caller's plate, not the defocused one, brought to the
            // driver's scale so that scaleBack can treat the whole picture alike.
            for (size_t i = 0; i < pixels; ++i)
                out[i] = !plate ? pixelf{0, 0, 0, 0}
                         : scaled ? pixelf{plate[i].r * c, plate[i].g * c, plate[i].b * c, plate[i].a}
                                  : plate[i];
            for (int y = inside.y0; !inside.isEmpty() && y <= inside.y1; ++y)
                keying.key(size_t(y) * size_t(w) + size_t(inside.x0), inside.width());
        } else {
            // Each band finishes its pixels as it keys them and brings them to the caller's scale.
            keying.finish = true;
            keying.toCallerScale = scaled;
            keying.back = (1.0f / 65535.0f) * maxval;
            // The chunks bring their own pixels back, so scaleBack must find nothing to do; a
            // second pass with maxval 1 would turn 0.5 into about 0.0000076.
            written = false;
            const int bands = zorvRowBandCount(w, h);
            keyed = runZorvRows(bands, w, h, [&](int, int first, int rows) {
                keying.key(size_t(first) * size_t(w), rows * w);
            });
        }
        flagGuard.restore();
        if (!keyed) {
            result = -1;
        } else if (!keying.finish) {
            // This runs over the margins as well: with no plate image they were given alpha 0, so
            // they now take the plate buffer's colour, flat or black.
            if (!(rec->flag & kZorvFlagNoPlate)) {
                for (size_t i = 0; i < pixels; ++i) {
                    if (out[i].a == 0.0f) {
                        out[i].r = plateBuffer[i].r;
                        out[i].g = plateBuffer[i].g;
                        out[i].b = plateBuffer[i].b;
                    }
                }
            }
            if (rec->flag & kZorvFlagSpill)
                force_supressionF(out, total, rec);
        }
    } catch (...) {
        result = -1;
    }
    if (!scaleBack())
        result = -1;
    return result;
}

void compositeLayers(pixeli* src, pixeli* dst, pixeli* mask, int w, int h, const int* bbox)
{
    // The box includes its last column and row, so {0, 0, -1, -1} is an empty one and leaves dst
    // alone.
    if (!bbox || bbox[0] > bbox[2] || bbox[1] > bbox[3])
        return;
    // The box of a rendering lies inside the image; a box from elsewhere is held to it.
    const int x0 = std::max(bbox[0], 0), x1 = std::min(bbox[2], w - 1);
    const int y0 = std::max(bbox[1], 0), y1 = std::min(bbox[3], h - 1);
    constexpr float k = 1.0f / 65535.0f;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const uint16_t m = mask[i].a;
            if (m == 0)
                continue;
            if (m == 65535) {
                dst[i] = src[i];
                continue;
            }
            // The mask's alpha weighs source against destination, and the sum is truncated: 13107
            // gives 0.2, so 50000 over 10000 becomes about 18000.
            const float a = float(m) * k, b = 1 - a;
            dst[i] = {uint16_t(int(float(src[i].r) * a + float(dst[i].r) * b)),
                      uint16_t(int(float(src[i].g) * a + float(dst[i].g) * b)),
                      uint16_t(int(float(src[i].b) * a + float(dst[i].b) * b)),
                      uint16_t(int(float(src[i].a) * a + float(dst[i].a) * b))};
        }
    }
}

int doZorvProcLayer(pixeli* fg, pixeli* out, pixeli* plate, pixeli*, int w, int h, fixcoef* rec, int* margins)
{
    FlagGuard flagGuard{rec, rec->flag};
    flagGuard.change(kZorvFlagExtShapes);   // the driver's own shape stage must not run
    const int n = shapeCount(rec->ext_shapes);
    // The caller's margins, a negative one counting as 0 (the driver holds them to the image too).
    int working[4] = {0, 0, 0, 0};
    if (margins)
        for (int i = 0; i < 4; ++i)
            working[i] = std::max(margins[i], 0);
    const size_t pixels = size_t(w) * size_t(h);
    ZorvScratch<pixeli> scratch, shapeMask;
    try {
        int bbox[4] = {0, 0, -1, -1};
        if (n > 0) {
            if (!scratch.reset(pixels) || !shapeMask.reset(pixels))
                return -1;
            if (renderMaskShape(shapeMask.get(), w, h, rec->ext_shapes, n, true, bbox) != 1)
                return -1;
            // Margins run left, right, top, bottom, but the box runs left, top, right, bottom. In
            // a picture 1920 wide, a box from x 100 to 499 asks for 100 on the left and 1420 on
            // the right; the larger of that and the caller's margin holds.
            working[0] = std::max(working[0], bbox[0]);
            working[2] = std::max(working[2], bbox[1]);
            working[1] = std::max(working[1], w - 1 - bbox[2]);
            working[3] = std::max(working[3], h - 1 - bbox[3]);
        }
        // With shapes the picture is keyed into scratch, so that out keeps its earlier content
        // where the shape mask is 0. Without shapes the driver writes straight into out.
        const int keyed = doZorvProc(fg, n > 0 ? scratch.get() : out, plate, nullptr, w, h, rec, working);
        // A failure code is passed on before compositing, so with shapes out is then as the caller
        // left it.
        if (keyed != 1)
            return keyed;
        if (n > 0)
            compositeLayers(scratch.get(), out, shapeMask.get(), w, h, bbox);
        return 1;
    } catch (...) {
        return -1;
    }
}

// Nothing is reported to the caller: with the flag clear, no shapes, no buffer or a rendering that
// does not answer 1, out is left as it was.
void zorvObeyMaskComposite(fixcoef* rec, pixeli* a, pixeli* b, pixeli* out, int w, int h)
{
    if (!(rec->flag & kZorvFlagObeyShapes))
        return;
    const int n = shapeCount(rec->obey_shapes);
    if (n < 1)
        return;
    ZorvScratch<pixeli> mask(size_t(w) * size_t(h));
    if (!mask)
        return;
    try {
        int bbox[4] = {0, 0, -1, -1};
        if (renderMaskShape(mask.get(), w, h, rec->obey_shapes, n, true, bbox) != 1)
            return;   // a mask not rendered as asked composites nothing
        doObeyMaskComposite(a, b, out, mask.get(), w, h, bbox);
    } catch (...) {
        // Rendering failed part-way: out keeps what was composited so far.
    }
}
