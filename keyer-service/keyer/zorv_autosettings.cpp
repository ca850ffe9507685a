/*
 * Sets up a keyer record from a photo along two routes. The coloured-screen route detects the
 * backing colour, selects it in the record and passes it to histogram keying, which shapes the
 * polyhedra. The white-screen route takes the photo's main colours from clustering, then refines
 * the record with a trial keying pass. Both finish the steps that can fail without touching the
 * record first, then take a snapshot and put it back if a later step fails. The cleaner works on a
 * record that is already set up, or sets it up first, and keeps whatever edits it made.
 */
#include "zorv_autosettings.h"

#include "ZorvThread.h"
#include "zorv_autodetect.h"
#include "zorv_cluster.h"
#include "zorv_coef.h"
#include "zorv_convert_p.h"
#include "zorv_defocus.h"
#include "zorv_driver.h"
#include "zorv_edit.h"
#include "zorv_edit_p.h"
#include "zorv_histkey.h"
#include "zorv_select.h"

#include <cstdio>
#include <cstring>
#include <memory>

using namespace zorv_detail;

namespace {

constexpr pixeli kWhite{65535, 65535, 65535, 65535};

// A copy of a record to put back when a step fails after the record was changed.
struct RecordSnapshot {
    // Must be built before the first change to the record, since restore brings back exactly what
    // was copied here.
    explicit RecordSnapshot(const fixcoef* rec) : saved(std::make_unique<fixcoef>()) { copyKEYp(saved.get(), rec); }
    void restore(fixcoef* rec) const { copyKEYp(rec, saved.get()); }
    std::unique_ptr<fixcoef> saved;
};

void dentOuterAlone(pixeli colour, fixcoef* rec)
{
    dnt_out(&colour, 1, 1, rec);
    remove_inconsistence(2, rec);
}

} // namespace

// Outputs are not rolled back with the record: once detection has succeeded, backingOut keeps the
// detected colour even if lighting or histogram keying then fails.
int autocompute_pixel_common(pixeli* image, int w, int h, pixeli* backingOut, pixeli* secondOut, fixcoef* rec,
                             float f1, float f2, int chromaScreen, int midDent, float f3, const int* lowest,
                             const int* highest, float f4)
{
    if (!backingOut && !secondOut)
        return -1;
    pixeli backing{0, 0, 0, 65535};
    if (autodetection_bgcolor(image, w, h, &backing, lowest, highest) != 1) {
        std::fputs("zorvanta error: autodetection failed\n", stdout);
        std::fflush(stdout);
        return -1;
    }
    // The lit copy is had before anything changes, so that a missing buffer leaves the record alone.
    const bool lit = (rec->flag & kZorvFlagLighting) && rec->light_grid != 0 && size_t(w) * size_t(h) > 1;
    ZorvScratch<pixeli> litCopy;
    if (lit && !litCopy.reset(size_t(w) * size_t(h)))
        return -1;
    const RecordSnapshot before(rec);

    // With only secondOut given, the record keeps its selected backing, yet the histogram keying
    // below still works around the detected colour.
    if (backingOut) {
        *backingOut = backing;
        if (chromaScreen)
            zorvanta_select_bg_chromascreen(&backing, rec);
        else
            zorvanta_select_bg(&backing, rec);
    }
    // Comes after the selection, so the lighting step is handed a record that already holds the
    // new backing.
    if (lit && doAdjustLighting(image, litCopy.get(), w, h, rec->light_grid, rec->light_inner, rec, nullptr,
                                (rec->flag & kZorvFlagCopyOnly) ? 1 : 0) != 1) {
        before.restore(rec);
        return -1;
    }
    makesphereshape(2550, 0, rec);
    const HistogramKeying how{true, false, true, true, lit, midDent != 0, f1, f2, f3, f4, 1, 1};
    // Only a negative result counts as failure here, unlike the lighting step, where anything but
    // 1 does.
    if (histogramKey(backing, lit ? litCopy.get() : image, w, h, rec, how) < 0) {
        before.restore(rec);
        return -1;
    }
    return 1;
}

// The bounds come last here but before f4 in the common function. The result is dropped, so a
// caller sees a failed detection only by backingOut staying unwritten and the printed line.
void autocompute_pixel(pixeli* image, int w, int h, pixeli* backingOut, pixeli* secondOut, fixcoef* rec, float f1,
                       float f2, int midDent, float f3, float f4, const int* lowest, const int* highest)
{
    autocompute_pixel_common(image, w, h, backingOut, secondOut, rec, f1, f2, 1, midDent, f3, lowest, highest, f4);
}

int autocompute_pixel_chromascreen(pixeli* image, int w, int h, pixeli* backingOut, pixeli* secondOut, fixcoef* rec,
                                   float f1, float f2, int midDent)
{
    return autocompute_pixel_common(image, w, h, backingOut, secondOut, rec, f1, f2, 1, midDent, 1.0f, nullptr,
                                    nullptr, 1.02f);
}

// backing is read without a check and must not be null. The 1 returned says nothing about how the
// histogram pass went.
int autocompute_pixel_spill(pixeli* image, int w, int h, const pixeli* backing, fixcoef* rec, float f1, float f2,
                            float f3, float f4)
{
    histogram_proc(*backing, image, w, h, rec, false, false, true, false, false, f1, f2, f3, f4);
    return 1;
}

int autocompute_pixel_whitescreen(pixeli* image, int w, int h, pixeli* backingOut, pixeli* colourOut, fixcoef* rec,
                                  float, float, int)
{
    if (!backingOut && !colourOut)
        return -1;
    pixeli background[5], foreground[20];
    if (zorv_analyze(image, w, h, 5, 20, background, foreground) != 0)
        return -1;
    const size_t pixels = size_t(w) * size_t(h);
    ZorvScratch<pixeli> mask(pixels);
    if (!mask)
        return -1;
    const RecordSnapshot before(rec);

    pixeli white = kWhite;
    zorvanta_select_bg(&white, rec);
    // The weights add up to 1, so white scores 1.0. A grey of 58880 scores about 0.898 and dents;
    // one of 59136 scores about 0.902 and is skipped.
    auto dentIfDark = [&](const pixeli& c) {
        const float luminance = 0.299f * (float(c.r) / 65535.0f) + 0.5864f * (float(c.g) / 65535.0f) +
                                0.1146f * (float(c.b) / 65535.0f);
        if (!(luminance < 0.9f))
            return;
        dentOuterAlone(c, rec);
        // Each dark colour overwrites the last, so the caller gets the final one in list order,
        // foreground after background. With no dark colour, colourOut stays unwritten.
        if (colourOut)
            *colourOut = {c.r, c.g, c.b, 65535};
    };
    for (const pixeli& c : background)
        dentIfDark(c);
    for (const pixeli& c : foreground)
        dentIfDark(c);
    if (backingOut)
        *backingOut = kWhite;

    // The finish call comes before the result is tested, so a failed keying goes through it too.
    zorvcoef_begin(rec);
    const int keyed = doZorvProc(image, mask.get(), nullptr, nullptr, w, h, rec, nullptr);
    zorvcoef_finish(rec);
    if (keyed != 1) {
        before.restore(rec);
        return -1;
    }
    if (doDefocusMask(mask.get(), w, h, 30, 1, 0) != 1) {
        before.restore(rec);
        return -1;
    }
    // The matte only picks the pixels; the colours dented are the photo's own. Above 0.8 means a
    // softened alpha of 52429 or more.
    EachSampleEdit dent(AreaEdit::DntOut, 2, rec);
    for (size_t i = 0; i < pixels; ++i)
        if (float(mask[i].a) / 65535.0f > 0.8f)
            dent.edit(image[i]);
    return 1;
}

void select_fg_histogram(pixeli* image, int w, int h, fixcoef* rec, int noInnerGrowth, float f3, float f4)
{
    // The record's centre colour stands in for a detected backing, so a backing must have been
    // selected beforehand.
    const pixeli backing{clampTrunc16(rec->center_r), clampTrunc16(rec->center_g), clampTrunc16(rec->center_b), 0};
    histogram_proc(backing, image, w, h, rec, false, true, false, noInnerGrowth != 0, true, 0.0f,
                   (rec->flag & kZorvFlagLighting) ? 1.0f : 0.0f, f3, f4);
}

void select_fg_histogram(float scale, pixelf* image, int w, int h, fixcoef* rec, int noInnerGrowth)
{
    if (!image || w <= 0 || h <= 0)
        return;
    const size_t pixels = size_t(w) * size_t(h);
    ZorvScratch<pixeli> wide(pixels);
    if (!wide)
        return;
    // scale must not be zero. With scale 255 the factor is 257, so a channel of 128 becomes 32896.
    const float k = 65535.0f / scale;
    for (size_t i = 0; i < pixels; ++i)
        wide[i] = {clampTrunc16(image[i].r * k), clampTrunc16(image[i].g * k), clampTrunc16(image[i].b * k),
                   clampTrunc16(image[i].a * k)};
    select_fg_histogram(wide.get(), w, h, rec, noInnerGrowth, 1.0f, 1.0f);
}

int autocompute_cleaner(pixeli* img, int w, int h, pixeli* a, pixeli* b, fixcoef* rec, float p1, float p2, float s,
                        float thr, int n, int flags)
{
    try {
        // If this setup fails, the record is as before and the cleaning still goes on with it.
        if (flags & 0x1)
            autocompute_pixel(img, w, h, a, b, rec, p1, p2, 0, 1.0f, 1.0f, nullptr, nullptr);
        const size_t pixels = size_t(w) * size_t(h);
        ZorvScratch<pixeli> key(pixels), raw(pixels);
        if (!key || !raw)
            return 1;
        zorvcoef_begin(rec);
        const int keyed = doZorvProc(img, key.get(), nullptr, nullptr, w, h, rec, nullptr);
        zorvcoef_finish(rec);
        if (keyed != 1)
            return 1;   // no matte to compare with
        // Smoothing works in place on key, so the unsmoothed matte is kept apart for the
        // comparisons.
        std::memcpy(static_cast<void*>(raw.get()), key.get(), pixels * sizeof(pixeli));
        const float shrink = s > 0.99f ? 0.99f : s;
        // A smoothing that could not run leaves nothing to compare: its edits are skipped.
        if ((flags & 0x2) && doDefocusMask(key.get(), w, h, n, 1, shrink) == 1) {
            EachSampleEdit dent(AreaEdit::DntOut, 2, rec);
            for (size_t i = 0; i < pixels; ++i) {
                const float r = float(raw[i].a) / 65535.0f, d = float(key[i].a) / 65535.0f;
                // With thr 0.5, a raw alpha of 0.6 softened to 0.7 dents; one softened to 0.55
                // does not.
                if (r > thr && d > r)
                    dent.edit(img[i]);
            }
        }
        // The image is not keyed again after the dents, so raw still shows the matte from before
        // them. With 0x2 also set, this smoothing starts from the already softened key.
        if ((flags & 0x4) && doDefocusMask(key.get(), w, h, n, 0, shrink) == 1) {
            EachSampleEdit grow(AreaEdit::JutIn, 0, rec);
            for (size_t i = 0; i < pixels; ++i) {
                const float r = float(raw[i].a) / 65535.0f, d = float(key[i].a) / 65535.0f;
                // With thr 0.2, a raw alpha of 0.9 pulled down to 0.85 grows the inner polyhedron,
                // while a raw 0.7 is never considered.
                if (r > 1 - thr && r > d)
                    grow.edit(img[i]);
            }
        }
    } catch (...) {
        // A stage that failed ends the cleaning; the record keeps the edits made so far.
    }
    return 1;
}
