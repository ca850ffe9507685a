#pragma once

// Records for the keyer's tests.

#include "fixcoef.h"
#include "zorv_coef.h"
#include "zorv_geometry.h"

#include <cstring>

// A record reset as the keying service resets its records, centred on a colour, with polyhedra of
// the given radii on every axis.
inline fixcoef sphereRecord(float r, float g, float b, float inner, float middle, float outer, int flag)
{
    gen_axtable();
    fixcoef rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    initialize_data(&rec);
    rec.center_r = r;
    rec.center_g = g;
    rec.center_b = b;
    rec.flag = flag;
    for (int i = 0; i < kZorvAxisCount; ++i) {
        rec.l_in[i] = inner;
        rec.l_mid[i] = middle;
        rec.l_out[i] = outer;
    }
    return rec;
}

// A prepared record whose every face measures the red difference from the centre, so that a colour
// c gets the exact ratios aIn/(c.r - centre.r), aOut/(...), aMid/(...) whatever its face.
inline fixcoef ratioRecord(float r, float g, float b, float aIn, float aMid, float aOut, int flag)
{
    fixcoef rec = sphereRecord(r, g, b, 0, 0, 0, flag);
    zorvcoef_begin(&rec);
    for (int f = 0; f < kZorvFaceCount; ++f) {
        rec.pl_in[f] = rec.pl_mid[f] = rec.pl_out[f] = {1, 0, 0, 0};
        rec.b_in[f] = rec.b_mid[f] = rec.b_out[f] = r;
        rec.a_in[f] = aIn;
        rec.a_mid[f] = aMid;
        rec.a_out[f] = aOut;
    }
    return rec;
}
