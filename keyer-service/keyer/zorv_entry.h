#pragma once

// The keyer's operations on runs of pixels and on single pixels, below the image drivers.

#include "fixcoef.h"

// 16-bit run: the record's kernel when it has one, else key_pixel per pixel. plate is not used.
int zorvproc(pixeli* fg, pixeli* plate, pixeli* fg2, pixeli* plate2, pixeli* mask, pixeli* out, int count,
             fixcoef* rec);
void key_pixel(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* out, fixcoef* rec);

// 8-bit run with a separate 8-bit alpha plane. plate is not used; fg2 must be given.
int zorvproc_8(pixel_bgr8* fg, pixel_bgr8* plate, pixel_bgr8* fg2, pixel_bgr8* plate2, pixel_bgr8* mask,
               pixel_bgr8* out, unsigned char* alpha, int count, fixcoef* rec);

// Float run on the 0..65535 scale. plate is not used.
int super_zorvproc(pixelf* fg, pixelf* plate, pixelf* fg2, pixelf* plate2, pixelf* mask, pixelf* out, int count,
                   fixcoef* rec);
void super_key_npm(pixelf* fg, pixelf* fg2, pixelf* plate, pixelf* out, fixcoef* rec);

// One pixel keyed with its status pixel (0, foreground marker, zone position, alpha).
void key_npm3(pixeli* in, pixeli* out, pixeli* stat, fixcoef* rec);
void key_npm_status(pixeli* in, pixeli* stat, fixcoef* rec);
void key_npm_procd(pixeli* in, pixeli* out, fixcoef* rec);
void key_npm_procd_nm(pixeli* in, pixeli* out, fixcoef* rec);
int zorvproc_procd(pixeli* in, pixeli* out, int count, fixcoef* rec);
int zorvproc_procd_nm(pixeli* in, pixeli* out, int count, fixcoef* rec);
void zorvstatproc(pixeli* in, pixeli* x2, pixeli* x3, pixeli* x4, pixeli* stat, int count, fixcoef* rec);

// Composites img over bg in place by img's alpha. 1, or -1 when a worker's band did not complete.
int zorvcomposite(pixeli* img, pixeli* bg, int count);
void zorvcompositeLoop(pixeli* img, const pixeli* bg, int count);
