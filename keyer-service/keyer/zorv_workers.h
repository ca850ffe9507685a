/*
 * Adapts the keying and compositing loops to ZorvThread, one class per loop. Each constructor
 * takes pointers to the start of the whole run and stores them shifted to the worker's own band;
 * run() then hands those pointers and the band's length to the loop. The pixel buffers and the
 * record stay the caller's, so they have to outlive the run.
 */
#pragma once

// Workers of the keying stages over 1-D pixel bands: each keys or composites its band of a run.

#include "ZorvThread.h"
#include "zorv_entry.h"

// zorvproc on a band of w·h pixels: source, plate, grain source, plate buffer, mask and out.
class zorvproc_ZorvThread : public ZorvThread {
public:
    // getRasterOffset is a call on the base class, which C++ constructs before the members, so
    // index, count and size are already set when the pointers are shifted. The record is not per
    // pixel and is stored unshifted.
    zorvproc_ZorvThread(int index, int count, int size, pixeli* source, pixeli* plate, pixeli* grainSource,
                        pixeli* plateBuffer, pixeli* mask, pixeli* out, fixcoef* rec)
        : ZorvThread(index, count, size), m_source(getRasterOffset(source)), m_plate(getRasterOffset(plate)),
          m_grainSource(getRasterOffset(grainSource)), m_plateBuffer(getRasterOffset(plateBuffer)),
          m_mask(getRasterOffset(mask)), m_out(getRasterOffset(out)), m_rec(rec)
    {
    }
    void* run() override
    {
        // length counts the pixels of this band, not of the whole run, matching the shifted
        // pointers.
        zorvproc(m_source, m_plate, m_grainSource, m_plateBuffer, m_mask, m_out, length, m_rec);
        return nullptr;
    }

private:
    pixeli *m_source, *m_plate, *m_grainSource, *m_plateBuffer, *m_mask, *m_out;
    fixcoef* m_rec;
};

// super_zorvproc on a band of float pixels.
class super_zorvproc_ZorvThread : public ZorvThread {
public:
    super_zorvproc_ZorvThread(int index, int count, int size, pixelf* source, pixelf* plate, pixelf* grainSource,
                              pixelf* plateBuffer, pixelf* mask, pixelf* out, fixcoef* rec)
        : ZorvThread(index, count, size), m_source(getRasterOffset(source)), m_plate(getRasterOffset(plate)),
          m_grainSource(getRasterOffset(grainSource)), m_plateBuffer(getRasterOffset(plateBuffer)),
          m_mask(getRasterOffset(mask)), m_out(getRasterOffset(out)), m_rec(rec)
    {
    }
    void* run() override
    {
        super_zorvproc(m_source, m_plate, m_grainSource, m_plateBuffer, m_mask, m_out, length, m_rec);
        return nullptr;
    }

private:
    pixelf *m_source, *m_plate, *m_grainSource, *m_plateBuffer, *m_mask, *m_out;
    fixcoef* m_rec;
};

// zorvproc_8 on a band of 8-bit pixels and its alpha plane.
class zorvproc_8_ZorvThread : public ZorvThread {
public:
    // The alpha plane has its own element type, one byte per pixel, so it is shifted separately
    // from the pixel buffers to stay in step with them.
    zorvproc_8_ZorvThread(int index, int count, int size, pixel_bgr8* source, pixel_bgr8* plate,
                          pixel_bgr8* grainSource, pixel_bgr8* plateBuffer, pixel_bgr8* mask, pixel_bgr8* out,
                          unsigned char* alpha, fixcoef* rec)
        : ZorvThread(index, count, size), m_source(getRasterOffset(source)), m_plate(getRasterOffset(plate)),
          m_grainSource(getRasterOffset(grainSource)), m_plateBuffer(getRasterOffset(plateBuffer)),
          m_mask(getRasterOffset(mask)), m_out(getRasterOffset(out)), m_alpha(getRasterOffset(alpha)), m_rec(rec)
    {
    }
    void* run() override
    {
        zorvproc_8(m_source, m_plate, m_grainSource, m_plateBuffer, m_mask, m_out, m_alpha, length, m_rec);
        return nullptr;
    }

private:
    pixel_bgr8 *m_source, *m_plate, *m_grainSource, *m_plateBuffer, *m_mask, *m_out;
    unsigned char* m_alpha;
    fixcoef* m_rec;
};

// The zorvcomposite pixel loop on a band.
class zorvcompositeLoop_ZorvThread : public ZorvThread {
public:
    // Both images are shifted by the same band, so pixel i of m_img still meets pixel i of m_bg.
    zorvcompositeLoop_ZorvThread(int index, int count, int size, pixeli* img, pixeli* bg)
        : ZorvThread(index, count, size), m_img(getRasterOffset(img)), m_bg(getRasterOffset(bg))
    {
    }
    void* run() override
    {
        zorvcompositeLoop(m_img, m_bg, length);
        return nullptr;
    }

private:
    pixeli* m_img;
    pixeli* m_bg;
};
