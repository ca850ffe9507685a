#pragma once

// The image pipelines beside the 16-bit driver: 8-bit images with a separate alpha plane, float
// images on a caller's scale, keying inside the record's external shapes blended back through them,
// and two images composited through the record's obey shapes.

#include "fixcoef.h"

// Keys an 8-bit image (alpha into its own plane of w·h bytes) and then softens that alpha with
// doDefocusMask_8(alpha, w, h, n, inward, s). plate and extMask may be null; margins is {left,
// right, top, bottom} or null. The flag word is restored and every working buffer given back
// whatever way the call ends. 1, or -1 when a stage did not complete (out and alpha are then not
// a keyed image; when a working buffer could not be had they are not written) or the alpha could
// not be softened (out and alpha are then keyed, alpha as the kernel left it).
int doZorvProcAndDefocus_8bit(pixel_bgr8* fg, pixel_bgr8* plate, pixel_bgr8* extMask, int w, int h, fixcoef* rec,
                              int* margins, int n, int inward, float s, pixel_bgr8* out, unsigned char* alpha);

// Keys a float image whose channels run from 0 to maxval: out's colour is on the caller's scale,
// its alpha on 0..65535. fg, plate and extMask are read as they are and left bit for bit as they
// were. 1, or -1 as doZorvProc.
int doZorvProc_Float(pixelf* fg, pixelf* out, pixelf* plate, pixelf* extMask, int w, int h, float maxval,
                     fixcoef* rec, int* margins);

// Keys only inside the record's external shapes (within the margins) and blends the result into out
// through the rendered shapes; outside them out keeps its content. Without shapes it is doZorvProc
// over the whole image within the margins. spare is not used. 1, or -1 as doZorvProc.
int doZorvProcLayer(pixeli* fg, pixeli* out, pixeli* plate, pixeli* spare, int w, int h, fixcoef* rec, int* margins);
// dst takes src by mask's alpha inside bbox {x0, y0, x1, y1} (inclusive), all four channels; a null
// or empty box does nothing.
void compositeLayers(pixeli* src, pixeli* dst, pixeli* mask, int w, int h, const int* bbox);
// With flag 0x40000 and at least one obey shape: out shows a where the shapes are opaque and b where
// they are clear, within the shapes' box; otherwise, or when the shapes cannot be rendered, nothing is
// written.
void zorvObeyMaskComposite(fixcoef* rec, pixeli* a, pixeli* b, pixeli* out, int w, int h);
