#pragma once

// The rasteriser's blur, open to the tests.

#include <cstdint>

namespace zorv_detail {

// An inclusive pixel box x0, y0, x1, y1; x0 > x1 or y0 > y1 means empty.
struct PixelBox {
    int x0, y0, x1, y1;
    bool isEmpty() const { return x0 > x1 || y0 > y1; }
};

// The largest blur radius in pixels: sums of (r + 1)² sixteen-bit values stay within 64 bits.
inline constexpr unsigned kMaxShapeBlur = 1u << 20;

// Stack blur (a triangle of weights r + 1 − |k| over 2r + 1 pixels, divided by (r + 1)² and truncated,
// pixels beyond the edges repeating the edge pixel), horizontal pass then vertical, of a w × h layer
// that is zero outside `source`. Only `window` is read and written: it must hold source widened by
// radius on every side (limited to the layer), outside which the blur of such a layer stays zero.
// scratch holds at least the window's pixel count. Sums are 64-bit, so any radius up to
// kMaxShapeBlur gives the exact result.
void stackBlurLayer(uint16_t* layer, int w, int h, const PixelBox& source, const PixelBox& window,
                    unsigned radius, uint16_t* scratch);

} // namespace zorv_detail
