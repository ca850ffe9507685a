/*
 * Keys one image twice and merges the results. The body record gives a softened matte, the edge
 * record then keys the image with that matte's fully opaque pixels excluded, and the body result
 * is laid over the edge result by its own alpha. The order is fixed, because the exclusion mask is
 * built from the finished body matte and the blend needs both results. The matte-only entry points
 * stop after the body pass and show its alpha as grey. A pass that returns anything but 1 ends the
 * call with -1.
 */
#include "zorv_hybrid.h"

#include "ZorvThread.h"
#include "zorv_autosettings.h"
#include "zorv_coef.h"
#include "zorv_convert_p.h"
#include "zorv_defocus.h"
#include "zorv_driver.h"
#include "zorv_pipelines.h"

#include <cstring>

using namespace zorv_detail;

namespace {

// The comparison is exact, so a single differing distance on one axis is enough to make bodyPass
// leave the body's polyhedra as they came. The centre and its tolerances take no part.
bool sameDistances(const fixcoef* a, const fixcoef* b)
{
    for (int i = 0; i < kZorvAxisCount; ++i)
        if (!(a->l_in[i] == b->l_in[i] && a->l_mid[i] == b->l_mid[i] && a->l_out[i] == b->l_out[i]))
            return false;
    return true;
}

// One record's keying pass, prepared just before and finished right after.
int keyWith(fixcoef* rec, pixeli* fg, pixeli* out, pixeli* plate, pixeli* mask, int w, int h, int* margins)
{
    zorvcoef_begin(rec);
    // The result is held back until zorvcoef_finish has run, so begin and finish stay paired even
    // when the driver reports a failure.
    const int keyed = doZorvProc(fg, out, plate, mask, w, h, rec, margins);
    zorvcoef_finish(rec);
    return keyed;
}

int keyWith(fixcoef* rec, pixelf* fg, pixelf* out, pixelf* plate, pixelf* mask, int w, int h, float maxval,
            int* margins)
{
    zorvcoef_begin(rec);
    const int keyed = doZorvProc_Float(fg, out, plate, mask, w, h, maxval, rec, margins);
    zorvcoef_finish(rec);
    return keyed;
}

template <typename Pixel>
void greyMatte(Pixel* out, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i)
        out[i].r = out[i].g = out[i].b = out[i].a;
}

// Runs job over the rows in bands; false when a band did not complete or a worker could not be made.
template <typename Job>
bool blendRows(int w, int h, Job job)
{
    try {
        return runZorvRows(zorvRowBandCount(w, h), w, h, job);
    } catch (...) {
        // An exception becomes a plain false, which the entry points turn into -1. Bands that had
        // already run have changed out by then, so its content is a mix.
        return false;
    }
}

// out takes temp by temp's alpha; false when a band of out was not blended.
bool blend(const pixeli* temp, pixeli* out, int w, int h)
{
    // A band derives its pixel range from its first row and touches nothing outside it, so bands
    // need no locking while their rows do not overlap.
    return blendRows(w, h, [&](int, int first, int rows) {
        const size_t begin = size_t(first) * size_t(w), end = begin + size_t(rows) * size_t(w);
        for (size_t i = begin; i < end; ++i) {
            const uint16_t o = temp[i].a;
            if (o == 0)
                continue;
            // A full alpha copies the pixel outright, which keeps its colour free of float
            // rounding; a zero alpha above leaves the edge result untouched.
            if (o == 65535) {
                out[i] = {temp[i].r, temp[i].g, temp[i].b, 65535};
                continue;
            }
            // Colours are mixed by k and l, while alpha adds up as one layer over another. With
            // temp at red 40000 and alpha 32768 over red 20000 and alpha 65535, k is about 0.5,
            // red becomes 30000 and alpha 32768 + 32767 = 65535.
            const float k = float(o) * (1.0f / 65535.0f), l = 1 - k;
            out[i].r = uint16_t(int(k * float(temp[i].r) + l * float(out[i].r)));
            out[i].g = uint16_t(int(k * float(temp[i].g) + l * float(out[i].g)));
            out[i].b = uint16_t(int(k * float(temp[i].b) + l * float(out[i].b)));
            out[i].a = clampTrunc16(float(temp[i].a) + l * float(out[i].a));
        }
    });
}

bool blend(const pixelf* temp, pixelf* out, int w, int h)
{
    return blendRows(w, h, [&](int, int first, int rows) {
        const size_t begin = size_t(first) * size_t(w), end = begin + size_t(rows) * size_t(w);
        for (size_t i = begin; i < end; ++i) {
            // The truncated alpha picks the case and the weight, so an alpha of 0.7 counts as zero
            // and leaves out alone. The alpha sum below uses the untruncated value, hence its
            // upper clamp.
            const int o = truncInt(temp[i].a);
            if (o == 0)
                continue;
            if (o == 65535) {
                out[i] = {temp[i].r, temp[i].g, temp[i].b, 65535.0f};
                continue;
            }
            const float k = float(o) * (1.0f / 65535.0f), l = 1 - k;
            out[i].r = k * temp[i].r + l * out[i].r;
            out[i].g = k * temp[i].g + l * out[i].g;
            out[i].b = k * temp[i].b + l * out[i].b;
            const float a = temp[i].a + l * out[i].a;
            out[i].a = a > 65535.0f ? 65535.0f : a;
        }
    });
}

// The body pass into matte: shaped first when the two records agree, keyed, then softened.
int bodyPass(pixeli* fg, pixeli* matte, pixeli* plate, pixeli* mask, int w, int h, float shrink, fixcoef* edge,
             fixcoef* body, int* margins, int level)
{
    // Shaping edits the body record itself, so it has to come before keyWith prepares that record
    // for keying. The caller's record keeps the edit after the call.
    if (sameDistances(body, edge))
        select_fg_histogram(fg, w, h, body, 1, 1.0f, 1.02f);
    if (keyWith(body, fg, matte, plate, mask, w, h, margins) != 1)
        return -1;
    // The 1 asks for the inward form. The callers test this result against 1 as well, so a failed
    // softening also stops the hybrid.
    return doDefocusMask(matte, w, h, level, 1, shrink);
}

int bodyPass(pixelf* fg, pixelf* matte, pixelf* plate, pixelf* mask, int w, int h, float maxval, float shrink,
             fixcoef* edge, fixcoef* body, int* margins, int level)
{
    if (sameDistances(body, edge))
        select_fg_histogram(maxval, fg, w, h, body, 1);
    if (keyWith(body, fg, matte, plate, mask, w, h, maxval, margins) != 1)
        return -1;
    // The float driver leaves the matte on 0..65535 whatever the colour scale, so 65535 is full opacity.
    return doDefocusMask_float(matte, w, h, level, 1, 65535.0f, shrink);
}

} // namespace

int doHybridZorvProc(pixeli* fg, pixeli* out, pixeli* plate, pixeli* mask, int w, int h, float shrink, fixcoef* edge,
                     fixcoef* body, int* margins, int level)
{
    const size_t pixels = size_t(w) * size_t(h);
    // The body matte gets its own buffer because out is filled by the edge pass and both are
    // needed for the blend.
    ZorvScratch<pixeli> temp(pixels);
    if (!temp)
        return -1;
    if (bodyPass(fg, temp.get(), plate, mask, w, h, shrink, edge, body, margins, level) != 1)
        return -1;
    {
        // The body's opaque core is masked out of the edge pass.
        ZorvScratch<pixeli> core(pixels);
        if (!core)
            return -1;
        // Working on a copy keeps the caller's mask unchanged and its exclusions in force; without
        // a mask, zeros exclude nothing.
        if (mask)
            std::memcpy(static_cast<void*>(core.get()), mask, pixels * sizeof(pixeli));
        else
            std::memset(static_cast<void*>(core.get()), 0, pixels * sizeof(pixeli));
        // Only pixels still at 65535 after softening join the mask. Excluding them from the edge
        // pass loses nothing, since blend replaces exactly those pixels with the body's.
        for (size_t i = 0; i < pixels; ++i)
            if (temp[i].a == 65535)
                core[i] = {65535, 65535, 65535, 65535};
        if (keyWith(edge, fg, out, plate, core.get(), w, h, margins) != 1)
            return -1;
    }
    return blend(temp.get(), out, w, h) ? 1 : -1;
}

int doHybridMatte(pixeli* fg, pixeli* out, pixeli* plate, pixeli* mask, int w, int h, float shrink, fixcoef* edge,
                  fixcoef* body, int* margins, int level)
{
    // No scratch matte is needed here: out holds the body pass directly and its alpha is then
    // spread over the colours.
    if (bodyPass(fg, out, plate, mask, w, h, shrink, edge, body, margins, level) != 1)
        return -1;
    greyMatte(out, size_t(w) * size_t(h));
    return 1;
}

int doHybridZorvProc_Float(pixelf* fg, pixelf* out, pixelf* plate, pixelf* mask, int w, int h, float maxval,
                           float shrink, fixcoef* edge, fixcoef* body, int* margins, int level)
{
    const size_t pixels = size_t(w) * size_t(h);
    ZorvScratch<pixelf> temp(pixels);
    if (!temp)
        return -1;
    if (bodyPass(fg, temp.get(), plate, mask, w, h, maxval, shrink, edge, body, margins, level) != 1)
        return -1;
    {
        ZorvScratch<pixelf> core(pixels);
        if (!core)
            return -1;
        if (mask)
            std::memcpy(static_cast<void*>(core.get()), mask, pixels * sizeof(pixelf));
        else
            std::memset(static_cast<void*>(core.get()), 0, pixels * sizeof(pixelf));
        // The mask is on the caller's scale, which the float driver brings to 0..65535: full
        // exclusion is maxval here.
        for (size_t i = 0; i < pixels; ++i)
            if (temp[i].a == 65535.0f)
                core[i] = {maxval, maxval, maxval, maxval};
        // The edge pass gets the combined mask in place of the caller's, and the same margins as
        // the body pass.
        if (keyWith(edge, fg, out, plate, core.get(), w, h, maxval, margins) != 1)
            return -1;
    }
    return blend(temp.get(), out, w, h) ? 1 : -1;
}

int doHybridMatte_Float(pixelf* fg, pixelf* out, pixelf* plate, pixelf* mask, int w, int h, float maxval,
                        float shrink, fixcoef* edge, fixcoef* body, int* margins, int level)
{
    if (bodyPass(fg, out, plate, mask, w, h, maxval, shrink, edge, body, margins, level) != 1)
        return -1;
    greyMatte(out, size_t(w) * size_t(h));
    return 1;
}
