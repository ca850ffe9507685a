#pragma once

// Compositing of keyed 16-bit images over a background, by their own alpha or through a mask, and
// the blend of two settings records.

#include "fixcoef.h"

// out = fg over bg by fg's alpha; maskOut's r, g, b = that alpha. Where the alpha is neither 0 nor
// full, out's alpha and maskOut's alpha keep what they held. 1, or -1 when a worker's band did not
// complete (out is then not the composite).
int doComposite(pixeli* fg, pixeli* bg, pixeli* out, pixeli* maskOut, int w, int h);
// The same blend weighted by mask's alpha, over all w·h pixels, without a mask output.
void doObeyMaskComposite(pixeli* fg, pixeli* bg, pixeli* out, pixeli* mask, int w, int h);
// Only inside rect {x0, y0, x1, y1} (inclusive); a null or empty rect does nothing. h is not used.
void doObeyMaskComposite(pixeli* fg, pixeli* bg, pixeli* out, pixeli* mask, int w, int h, const int* rect);

// out = (1 - t)·a + t·b for the centre, polyhedra, colour correction, garbage wipes and the tool
// classes' distances; flag 0; names, defocus levels and grain level from a. The derived tables are
// not touched: prepare out again before keying.
void weightave(fixcoef* out, const fixcoef* a, const fixcoef* b, float t);
