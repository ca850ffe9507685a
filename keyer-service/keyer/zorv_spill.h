#pragma once

#include "fixcoef.h"

// Spill suppression: removes the backing colour's cast from count keyed pixels in place.
void force_supression(pixeli* img, int count, fixcoef* rec);
