#pragma once

// Colour correction with the record's foreground and background sets: a hue rotation and saturation
// and luminance factors in a luma and colour-difference space, then a level and gamma curve per
// channel. Also the spill-suppressed colours of a run against a backing colour.

#include "fixcoef.h"

// The correction matrix (row order, applied to column vectors r, g, b): colour differences rotated
// by hue radians, luma scaled by lum, both differences by sat.
void makehsvmatrix(float out[9], float hue, float sat, float lum);

// Corrects count pixels of src into dst (the same run allowed) with the foreground or background set;
// alpha is carried over. A neutral set only copies. From 100 pixels on, and with two or more keyer
// workers configured, the run is split over the workers. 1, or -1 when a worker's band did not
// complete (dst is then not a corrected run).
int fg_colcor(pixeli* dst, pixeli* src, int count, fixcoef* rec);
int bg_colcor(pixeli* dst, pixeli* src, int count, fixcoef* rec);

// The preview form on 8-bit pixels of four bytes: byte 0 carried over, then blue, green, red.
void guifg_colcor(unsigned char* dst, unsigned char* src, int count, fixcoef* rec);
void guibg_colcor(unsigned char* dst, unsigned char* src, int count, fixcoef* rec);

// For a red, green or blue backing (16-bit scale), moves each colour along the ray from the backing
// through it to just beyond where the backing's channel stops dominating; other backings, and
// colours equal to the backing, keep their colour. Writes r, g, b of dst, never its alpha.
void make_sup_color(pixeli* dst, pixeli* src, int count, float backing[3]);
