#pragma once

// Separable recursive blur: softening, pulling in and shrinking the matte, and blurring colours.

#include "fixcoef.h"

// Softens the alpha of a keyed image by radius n, then pulls it inward (inward != 0) and shrinks it
// by s (0 = none). Only the alpha changes. Answers 1, or -1 with the mask unchanged when the radius
// is refused: beyond the image's larger side, or a padded buffer beyond twice the image's pixels
// (at least 4 megapixels are always allowed), or no working buffer.
int doDefocusMask(pixeli* mask, int w, int h, int n, int inward, float s);
// The largest radius doDefocusMask takes for a w × h mask (0 for an empty one): a larger one would
// blur no further, or ask for more than the working-buffer budget.
int doDefocusMaskLargestRadius(int w, int h);
// Blurs red, green and blue by radius n; alpha is kept. 1 (also when there is nothing to blur),
// or -1 with the image unchanged when the padded buffer does not fit an int or cannot be had.
int doDefocus(pixeli* img, int w, int h, int n);

// The twins answer and refuse radii as doDefocusMask and doDefocus do, leaving the image unchanged.
int doDefocusMask_8(unsigned char* mask, int w, int h, int n, int inward, float s);
// M is the value that stands for full opacity.
int doDefocusMask_float(pixelf* mask, int w, int h, int n, int inward, float M, float s);
int doDefocus_8(pixel_bgr8* img, int w, int h, int n);
int doDefocus_float(pixelf* img, int w, int h, int n);
