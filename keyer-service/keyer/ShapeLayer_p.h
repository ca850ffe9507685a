#pragma once

// The grey layer shapes are drawn into: AGG's 16-bit grey pixel format, its blending over the layer
// taken in wider integers. AGG's own 16-bit grey arithmetic multiplies in an int, which overflows for
// every opacity or coverage below full. Included only by the rasteriser's sources and its tests.

#include "agg_basics.h"
#include "agg_color_gray.h"
#include "agg_pixfmt_gray.h"
#include "agg_rendering_buffer.h"

#include <cstdint>

namespace zorv_detail {

struct ShapeLayerBlender {
    typedef agg::gray16 color_type;
    typedef color_type::value_type value_type;
    typedef color_type::calc_type calc_type;
    typedef color_type::long_type long_type;

    // a·b / 65535, rounded as AGG rounds it.
    static value_type multiply(value_type a, value_type b)
    {
        const uint32_t t = uint32_t(a) * b + 0x8000u;
        return value_type(((t >> 16) + t) >> 16);
    }
    // p towards q by a, as AGG interpolates.
    static value_type lerp(value_type p, value_type q, value_type a)
    {
        const int64_t t = int64_t(int(q) - int(p)) * a + 0x8000 - (p > q ? 1 : 0);
        return value_type(p + (((t >> 16) + t) >> 16));
    }
    static AGG_INLINE void blend_pix(value_type* p, value_type cv, value_type alpha, agg::cover_type cover)
    {
        blend_pix(p, cv, multiply(alpha, value_type(cover << 8 | cover)));
    }
    static AGG_INLINE void blend_pix(value_type* p, value_type cv, value_type alpha) { *p = lerp(*p, cv, alpha); }
};

using ShapeLayerFormat = agg::pixfmt_alpha_blend_gray<ShapeLayerBlender, agg::rendering_buffer>;

} // namespace zorv_detail
