#pragma once

// Background detection: the backing colour of a green- or blue-screen photo found from the hue
// histogram of its saturated pixels, and the chroma-plane projection that histogram keying shares.

#include "fixcoef.h"

// Directions in the chroma plane fixed to a colour: (pixel . along + along[3]) is a pixel's distance
// from the colour's chroma towards grey in 16-bit units, (pixel . across) its offset at right angles.
void pix_backcolor_proc(const pixeli* colour, float along[4], float across[4]);

// The backing colour of width x height pixels into out's red, green and blue (alpha untouched).
// lowest and highest are optional inclusive {red, green, blue} bounds. 1 on success, -1 when no
// acceptable peak was found; out then holds the last rejected candidate, or is untouched.
int autodetection_bgcolor(pixeli* image, int width, int height, pixeli* out, const int* lowest, const int* highest);
// Only a result with no more blue than green.
int autodetection_bgcolor_green(pixeli* image, int width, int height, pixeli* out, const int* lowest,
                                const int* highest);
// Only a result with no more green than blue.
int autodetection_bgcolor_blue(pixeli* image, int width, int height, pixeli* out, const int* lowest,
                               const int* highest);
// kind 0 any hue, 1 green, 2 blue.
int autodetection_bgcolor_common(pixeli* image, int width, int height, pixeli* out, const int* lowest,
                                 const int* highest, int kind);
