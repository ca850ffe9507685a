#pragma once

// Backing selection and tuning: a backing sample sets up a fresh record, and a registered tuning
// axis lets a slider move the outer, middle or inner polyhedron around one colour.

#include "fixcoef.h"

#include <cstdint>

// The sample becomes the centre; inner polyhedron a point, outer dented clear of synthetic
// foreground colours, middle inside it.
void zorvanta_select_bg(pixeli* sample, fixcoef* rec);
// The same for chroma screens: synthetic colours without the achromatic test, no tool classes.
void zorvanta_select_bg_chromascreen(pixeli* sample, fixcoef* rec);

// Registers the face around the colour as the tuning axis (process-wide). 1, or -1 when the colour
// lies within 1 of the centre.
int zorvanta_registtuneaxis(pixeli colour, fixcoef* rec);
// Slider value 0..1, 0.5 = the registered distances. apply other than 1 reaches only the tool classes.
void zorvanta_modify_color(fixcoef* rec, int apply, float value);   // outer polyhedron
void zorvanta_modify_high(fixcoef* rec, int apply, float value);    // middle polyhedron
void zorvanta_modify_low(fixcoef* rec, int apply, float value);     // inner polyhedron

// The pixel of median luminance out of nine; the window's alphas are rewritten and its pixels reordered.
pixeli eval_median_pixel(pixeli* window);
pixelf eval_median_pixelf(pixelf* window);

struct zorvanta_version {
    const char* date;   // "Aug 24 2026"
    const char* time;   // "21:38:49"
    uint64_t reserved;
};
const zorvanta_version* zorvanta_version_info();
