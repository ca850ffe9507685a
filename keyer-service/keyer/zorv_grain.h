#pragma once

// Grain removal: the keyer decides on a box-blurred copy of the foreground, so that film grain and
// sensor noise on the backing do not make its per-pixel decisions flicker. The radius is a small
// fraction of each image axis, chosen by the record's grain_level (0 off, 1 to 3 stronger); any
// other level means off.

#include "fixcoef.h"

// Replaces the colour of img (w·h pixels) by its box blur and sets every alpha to 65535. margins is
// {left, right, top, bottom} or null: pixels outside that rectangle take the record's key colour
// first, so they do not bleed their own colour into it. A rectangle with no pixel inside, or a
// working buffer that cannot be had, leaves img as it was.
void remove_grain(pixeli* img, int w, int h, fixcoef* rec, int* margins);
// The same on three-byte pixels, in place, without alpha.
void remove_grain_8(pixel_bgr8* img, int w, int h, fixcoef* rec, int* margins);
// The same on float pixels; alpha becomes 65535.0.
void remove_grain_float(pixelf* img, int w, int h, fixcoef* rec, int* margins);

// Separable running-sum box blur of a packed RGB plane (three values a pixel, rows without gaps).
// The radius along each axis is int(strength·((size ÷ 2) − 1)); pixels beyond the ends repeat the
// first and last. src and dst may be the same plane. Without a horizontal radius src is copied.
void boxBlurRGB16(float strength, const unsigned short* src, unsigned short* dst, int w, int h);
void boxBlurRGB8(float strength, const unsigned char* src, unsigned char* dst, int w, int h);
// Float sums; each result is the float of (sum as double)·normaliser, not truncated.
void boxBlurRGBF(float strength, const float* src, float* dst, int w, int h);
