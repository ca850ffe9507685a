#pragma once

// Automatic keyer settings: a record set up from a photo alone. The backing colour is detected (or
// the photo's main colours found), the record's backing selected from it and the polyhedra shaped
// from the photo's colour statistics or from a trial keying pass.

#include "fixcoef.h"

// Detects the backing (any hue, within the optional {r, g, b} bounds lowest and highest), selects it
// in the record when backingOut is given (chroma-screen form with chromaScreen set) and shapes the
// polyhedra by histogram keying over every pixel, on the driver's lit copy under flag 0x80000. f1 to
// f4 are histogram keying's widenings, transition fraction and dominance factor. One of backingOut
// and secondOut must be given; secondOut is not written. 1, or -1 with the record left as it was:
// when detection fails "zorvanta error: autodetection failed" is printed on standard output.
int autocompute_pixel_common(pixeli* image, int w, int h, pixeli* backingOut, pixeli* secondOut, fixcoef* rec,
                             float f1, float f2, int chromaScreen, int midDent, float f3, const int* lowest,
                             const int* highest, float f4);
void autocompute_pixel(pixeli* image, int w, int h, pixeli* backingOut, pixeli* secondOut, fixcoef* rec, float f1,
                       float f2, int midDent, float f3, float f4, const int* lowest, const int* highest);
int autocompute_pixel_chromascreen(pixeli* image, int w, int h, pixeli* backingOut, pixeli* secondOut, fixcoef* rec,
                                   float f1, float f2, int midDent);
// Grows the outer polyhedron over the transition colours of the image against the given backing. 1.
int autocompute_pixel_spill(pixeli* image, int w, int h, const pixeli* backing, fixcoef* rec, float f1, float f2,
                            float f3, float f4);
// White backing: the photo's main colours darker than luminance 0.9 dent the outer polyhedron, then
// a trial keying pass dents it at every pixel its softened matte shows as clearly opaque. The two
// floats and the flag are not read. 1, or -1 with the record left as it was.
int autocompute_pixel_whitescreen(pixeli* image, int w, int h, pixeli* backingOut, pixeli* colourOut, fixcoef* rec,
                                  float, float, int);

// Dents the middle and outer polyhedra at the image's foreground peak around the record's centre
// colour; noInnerGrowth keeps the inner polyhedron as it is.
void select_fg_histogram(pixeli* image, int w, int h, fixcoef* rec, int noInnerGrowth, float f3, float f4);
// The same over a float image whose channels run from 0 to scale.
void select_fg_histogram(float scale, pixelf* image, int w, int h, fixcoef* rec, int noInnerGrowth);

// Keys the image once, smooths the matte and edits the polyhedra where the smoothed matte disagrees
// with the raw one: flags 0x1 first sets the record up from the image (autocompute_pixel with p1 and
// p2), 0x2 dents the outer polyhedron where softening raised a matte above thr, 0x4 grows the inner
// one where pulling inward lowered a matte above 1 - thr. n and s are the defocus radius and shrink
// (s at most 0.99). Always 1.
int autocompute_cleaner(pixeli* img, int w, int h, pixeli* a, pixeli* b, fixcoef* rec, float p1, float p2, float s,
                        float thr, int n, int flags);
