#pragma once

// The staged keyer driver: keys one 16-bit RGBA image with one prepared record.

#include "fixcoef.h"

// Keys fg into out (w·h pixels each). plate (backing plate image) and extMask (external mask) may be
// null. margins is {left, right, top, bottom} or null: the columns and rows the kernel leaves alone.
// The record's flag word is changed for the call and restored before it returns.
// Answers 1 when every stage ran, -1 when one did not complete (a worker band that failed, a working
// buffer that could not be had, an exception): out is then not a keyed image.
int doZorvProc(pixeli* fg, pixeli* out, pixeli* plate, pixeli* extMask, int w, int h, fixcoef* rec, int* margins);

// Set-up of the lighting pre-pass: copies src into dst (when given), runs the grid phase and then the
// apply phase (mode 0 simulated foreground, 1 simulated background), or with dst null writes the grid
// colours column by column into gridOut. 1, also when there is nothing to do or no grid point shows
// backing (dst then holds the copy); -1 when a working buffer could not be had or a band failed.
int doAdjustLighting(pixeli* src, pixeli* dst, int w, int h, int grid, int inner, fixcoef* rec, pixeli* gridOut,
                     int mode);

// Renders count shapes into mask (w·h pixels), after zeroing it when clear is set; bbox receives the
// rendered box when given. 1, or -1 when not every shape could be rendered as asked.
int renderMaskShape(pixeli* mask, int w, int h, ZorvantaShapeImpl** shapes, int count, bool clear, int* bbox);
