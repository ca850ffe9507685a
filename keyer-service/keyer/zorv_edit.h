#pragma once

// Polyhedron editing: sample colours grow or dent the inner, middle and outer polyhedra of a record,
// point edits scale the three vertices around one colour, synthetic foreground colours are made
// from the backing, and the nesting of the three polyhedra is restored. Every edit first hands its
// samples to the tool-class singletons that the record's flag selects.

#include "fixcoef.h"

#include <cstdint>

// Corners of the face a colour falls into and the colour's weights over them. 1 on success; -1 when
// the colour lies within 1 of the centre (nothing written); -2 .. -5 no weights (group written).
int getcontrib(const pixeli* colour, int group[3], float weights[3], const fixcoef* rec);
// Grows (swell) or dents (push) one face, given by its corner distances d, until the colour lies
// inside or outside it. 1 done; -1 when no scaling of the face reaches the colour (d unchanged).
int swell_plane(const pixeli* colour, const int* group, const float* weights, float* d, const fixcoef* rec);
int push_plane(const pixeli* colour, const int* group, const float* weights, float* d, const fixcoef* rec);

// Area edits over width x height samples. Grow edits make every sample lie inside, dent edits
// outside. The nesting of the polyhedra is left to the caller (remove_inconsistence).
void jut_in(pixeli* samples, int width, int height, fixcoef* rec);
void jut_mid(pixeli* samples, int width, int height, fixcoef* rec);
void jut_out(pixeli* samples, int width, int height, fixcoef* rec);   // moves the samples outward by 10 %
void dnt_out(pixeli* samples, int width, int height, fixcoef* rec);
void dnt_mid(pixeli* samples, int width, int height, fixcoef* rec);
void dnt_in(pixeli* samples, int width, int height, fixcoef* rec);

// Point edits: the three vertices around the colour grow by 7 % or shrink by 6.54 % times amount.
void ljut_out(pixeli colour, fixcoef* rec, float amount);
void ljut_mid(pixeli colour, fixcoef* rec, float amount);
void ljut_in(pixeli colour, fixcoef* rec, float amount);
void ldnt_out(pixeli colour, fixcoef* rec, float amount);
void ldnt_mid(pixeli colour, fixcoef* rec, float amount);
void ldnt_in(pixeli colour, fixcoef* rec, float amount);

// 10000 synthetic foreground colours in a new buffer from gZorvCB, which the caller frees (also when
// the count is 0). generate_fakefg answers 0 and leaves the buffer unfilled for an achromatic backing;
// both answer 0 with a null buffer when none could be had.
int generate_fakefg(pixeli** out, fixcoef* rec);
int generate_fakefg2(pixeli** out, fixcoef* rec, float margin);

void setcentercolor(const pixeli* colour, fixcoef* rec);
void makesmallestshape(fixcoef* rec);
// which: 0 inner, 1 middle, any other value outer.
void makesphereshape(int64_t radius, int which, fixcoef* rec);
// Restores l_in <= l_mid <= l_out: mode 0 the inner wins, 1 the middle, 2 the outer; others do nothing.
void remove_inconsistence(int mode, fixcoef* rec);
