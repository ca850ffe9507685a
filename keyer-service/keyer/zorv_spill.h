#pragma once

#include "fixcoef.h"

// Spill suppression: removes the backing colour's cast from count keyed pixels in place. 1, or -1
// when a worker's band did not complete.
int force_supression(pixeli* img, int count, fixcoef* rec);
// The same pass on 8-bit pixels (limited to 0..255) and on float pixels (limited to 0..65535,
// nothing rounded), always on the calling thread.
void force_supression8(pixel_bgr8* img, int count, fixcoef* rec);
void force_supressionF(pixelf* img, int count, fixcoef* rec);
