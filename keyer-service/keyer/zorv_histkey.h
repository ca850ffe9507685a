#pragma once

// Histogram keying: the polyhedra of a record shaped from a histogram of the samples' distances to
// the backing colour. The backing peak grows the inner polyhedron, the foreground peak dents the
// middle and outer ones, and colours between them that the backing's main channel still dominates
// grow the outer one.

#include "fixcoef.h"

// List form over width x height samples, each list passed to its edit whole. useBacking: grow the
// inner polyhedron over the backing range (unless noInnerGrowth, which keeps the range for the
// overlap test only); dentOuter: dent the outer polyhedron at the foreground range; growTransition:
// grow the outer polyhedron over the transition colours; dentMid: dent the middle polyhedron at the
// foreground range (with dentOuter). f1 and f2 widen the backing and foreground ranges by that
// fraction of their width on each side; f3 is the transition fraction and f4 the dominance factor.
// 1 when any sample took part in an edit, else 0.
int histogram_proc(pixeli backing, pixeli* samples, int width, int height, fixcoef* rec, bool useBacking,
                   bool dentOuter, bool growTransition, bool noInnerGrowth, bool dentMid, float f1, float f2,
                   float f3, float f4);
// Grid form over every strideX-th column of every strideY-th row of an image; useForeground dents
// the outer polyhedron and grows the transition colours. Each list is cut to 10000 samples taken
// evenly along it.
int histogram_proc(pixeli backing, pixeli* image, int width, int height, fixcoef* rec, bool useBacking,
                   bool useForeground, float f1, float f2, bool noInnerGrowth, bool dentMid, int strideX,
                   int strideY, float f3, float f4);

// Whether the backing's main channel dominates a colour (dark colours never count).
bool dominant_channel_test(const pixeli* colour, const pixeli* backing, float factor);
// The point on the ray from the backing through the sample where the dominance ends, taken at the
// fraction from the sample to it, into out's red, green and blue. A sample equal to the backing has
// no ray and comes back unchanged.
void dominance_boundary_proc(const pixeli* sample, const pixeli* backing, pixeli* out, float fraction, float factor);

namespace zorv_detail {

// The histogram form behind both overloads; -1 when a working buffer could not be had, before any
// edit. grid selects the grid form's flags and cut.
struct HistogramKeying {
    bool grid;
    bool useBacking, dentOuter, growTransition, noInnerGrowth, dentMid;
    float f1, f2, f3, f4;
    int strideX, strideY;
};
int histogramKey(const pixeli& backing, pixeli* image, int width, int height, fixcoef* rec,
                 const HistogramKeying& how);

// The distance entry of a projection value x (0 at the backing colour): 128 at the backing, falling
// with distance, negative beyond 65535 + 63.
inline int distanceEntry(int x)
{
    if (x <= 0)
        x = 0;
    return (1024 - (x >> 6)) >> 3;
}

} // namespace zorv_detail
