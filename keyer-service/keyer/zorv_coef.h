#pragma once

// Coefficient preparation: the face planes and coefficients of the three polyhedra, the centre cube
// and the record's kernel, derived from the record before any pixel is keyed.

#include "fixcoef.h"

// Prepares a record for keying; always 1. Pair every call with zorvcoef_finish.
int zorvcoef_begin(fixcoef* rec);
// Releases the record's own tool-class instance; always 1.
int zorvcoef_finish(fixcoef* rec);

// 1 when the colour lies strictly inside the centre cube (center_tol_f), else 0.
int iscenter(const pixeli* c, const fixcoef* rec);
int iscenter(const pixelf* c, const fixcoef* rec);

// The plane and coefficient tables over the libzorv4 mesh; always 1.
int zorvcoef_libzorv4(fixcoef* rec);
// Luma of the centre colour, stored by zorvcoef_libzorv4.
extern float l_b;

// The 16-bit kernel for a flag word.
zorvkernel16 zorvChooseKernel16(int flag);
