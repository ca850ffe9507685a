#pragma once

#include "fixcoef.h"

// Grain removal: replaces the colour of a 16-bit image by a box-blurred version whose radius follows
// the record's grain_level, leaving the margin rectangle {left, right, top, bottom} alone.
void remove_grain(pixeli* img, int w, int h, fixcoef* rec, int* margins);
