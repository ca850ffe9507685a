#pragma once

// Hybrid keying: one image keyed with two records. The body record's matte, softened, pulled inward
// and shrunk, keeps its opaque core; the edge record keys everything else with that core masked
// out; the two results blend by the body matte.

#include "fixcoef.h"

// mask may be null; margins as doZorvProc. level and shrink soften the body matte
// (doDefocusMask(level, inward, shrink)). When the two records have the same polyhedra, the body's
// are first shaped from the image's foreground (select_fg_histogram). 1, or -1 when a pass did not
// complete or a working buffer could not be had (out is then not a keyed image).
int doHybridZorvProc(pixeli* fg, pixeli* out, pixeli* plate, pixeli* mask, int w, int h, float shrink, fixcoef* edge,
                     fixcoef* body, int* margins, int level);
// The softened body matte alone, into out's alpha and grey colour; edge takes part only in the
// comparison of the polyhedra.
int doHybridMatte(pixeli* fg, pixeli* out, pixeli* plate, pixeli* mask, int w, int h, float shrink, fixcoef* edge,
                  fixcoef* body, int* margins, int level);
// Float forms over channels from 0 to maxval (alpha on 0..65535, as doZorvProc_Float).
int doHybridZorvProc_Float(pixelf* fg, pixelf* out, pixelf* plate, pixelf* mask, int w, int h, float maxval,
                           float shrink, fixcoef* edge, fixcoef* body, int* margins, int level);
int doHybridMatte_Float(pixelf* fg, pixelf* out, pixelf* plate, pixelf* mask, int w, int h, float maxval,
                        float shrink, fixcoef* edge, fixcoef* body, int* margins, int level);
