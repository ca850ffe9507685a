// The shape rasteriser: each shape's outline becomes a closed chain of cubic Bézier segments, is filled
// with anti-aliased coverage into a 16-bit grey layer, softened by a stack blur and combined into the
// target image by the shape's composite mode.

#include "ShapeVisitor.h"

#include "HugePages.h"
#include "ShapeLayer_p.h"
#include "ShapeVisitorImpl_p.h"
#include "ZorvThread.h"
#include "zorv_shapes.h"

#include "agg_basics.h"
#include "agg_bounding_rect.h"
#include "agg_color_gray.h"
#include "agg_curves.h"
#include "agg_gamma_functions.h"
#include "agg_path_storage.h"
#include "agg_pixfmt_rgba.h"
#include "agg_rasterizer_scanline_aa.h"
#include "agg_renderer_base.h"
#include "agg_renderer_scanline.h"
#include "agg_rendering_buffer.h"
#include "agg_scanline_p.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using zorv_detail::kMaxShapeBlur;
using zorv_detail::PixelBox;

// Outline coordinates in pixels are limited to this magnitude: the rasteriser works in 24.8 fixed
// point, and no image reaches so far.
constexpr double kCoordinateLimit = double(1 << 21);
// The most vertices one outline may have; a shape whose curves would need more draws what it has.
constexpr unsigned kMaxOutlineVertices = 1u << 22;
// Columns the vertical blur advances together, row by row.
constexpr int kBlurStrip = 256;

double limitCoordinate(double v)
{
    if (!(v == v))
        return 0;
    return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

// Up to this radius a blur's sums stay below 2^48 and its quotients come straight from a double
// reciprocal: (sum + 0.5)·(1/d) is off by less than 2^-36, while the fraction of (sum + 0.5)/d keeps
// 0.5/d ≥ 2^-33 away from the next integer. Sums are then exact in doubles as well.
constexpr unsigned kMaxReciprocalBlur = 65535;

// floor(sum / (r + 1)²), the blur's quotient, at most 65535.
class Quotient {
public:
    explicit Quotient(unsigned radius)
        : m_divisor((int64_t(radius) + 1) * (int64_t(radius) + 1)), m_reciprocal(1.0 / double(m_divisor)),
          m_isDirect(radius <= kMaxReciprocalBlur)
    {
    }
    bool isDirect() const { return m_isDirect; }
    // Only for direct quotients.
    uint16_t operator()(double sum) const { return uint16_t(int((sum + 0.5) * m_reciprocal)); }
    uint16_t operator()(int64_t sum) const
    {
        if (m_isDirect)
            return (*this)(double(sum));
        // Larger sums: the reciprocal's quotient, put right by one step.
        int64_t q = int64_t(double(sum) * m_reciprocal);
        if (q * m_divisor > sum)
            --q;
        else if ((q + 1) * m_divisor <= sum)
            ++q;
        return uint16_t(q);
    }

private:
    int64_t m_divisor;
    double m_reciprocal;
    bool m_isDirect;
};

// The stack blur of `lines` lines of n positions each, advanced together. row(j) points at the
// lines' values at position j (0 <= j < n), lead and trail hold what each line reads before and after
// its ends, and out(j) points where the lines' results at j go. With S the triangle-weighted sum at
// x, A the sum of the r + 1 values after x and B of the r + 1 values up to x:
// S(x + 1) = S(x) + A(x) − B(x), A(x + 1) = A(x) + p(x + r + 2) − p(x + 1),
// B(x + 1) = B(x) + p(x + 1) − p(x − r).
// Sum is int64_t, or double for direct quotients: every sum is an integer below 2^53 either way, so
// both give the same results; doubles let a strip's lines advance in vector lanes, 64-bit integers
// keep a single line's chain of additions short.
template <typename Sum, typename Row, typename Out>
void blurLines(int n, int lines, unsigned radius, Row row, const uint16_t* lead, const uint16_t* trail, Out out,
               const Quotient& quotient)
{
    const int64_t r = radius;
    Sum S[kBlurStrip], A[kBlurStrip], B[kBlurStrip];
    const int64_t weighted = std::min<int64_t>(r, n - 1);
    const int64_t ahead = std::min<int64_t>(r + 1, n - 1);
    const int64_t beyond = r >= n ? r + 1 - n : 0;   // weighted positions past the end
    for (int c = 0; c < lines; ++c) {
        S[c] = Sum(int64_t(lead[c]) * (r * (r + 1) / 2) + int64_t(trail[c]) * (beyond * (beyond + 1) / 2));
        A[c] = Sum(int64_t(trail[c]) * (r + 1 - ahead));
        B[c] = Sum(int64_t(lead[c]) * r);
    }
    for (int64_t k = 0; k <= weighted; ++k) {
        const uint16_t* p = row(int(k));
        for (int c = 0; c < lines; ++c)
            S[c] += Sum((r + 1 - k) * p[c]);
    }
    for (int64_t k = 1; k <= ahead; ++k) {
        const uint16_t* p = row(int(k));
        for (int c = 0; c < lines; ++c)
            A[c] += Sum(p[c]);
    }
    const uint16_t* first = row(0);
    for (int c = 0; c < lines; ++c)
        B[c] += Sum(first[c]);

    auto at = [&](int64_t j) { return j < 0 ? lead : j >= n ? trail : row(int(j)); };
    for (int x = 0; x < n; ++x) {
        uint16_t* o = out(x);
        const uint16_t* in = at(int64_t(x) + r + 2);
        const uint16_t* next = at(int64_t(x) + 1);
        const uint16_t* gone = at(int64_t(x) - r);
        for (int c = 0; c < lines; ++c) {
            o[c] = quotient(S[c]);
            S[c] = S[c] + A[c] - B[c];
            A[c] = A[c] + Sum(in[c]) - Sum(next[c]);
            B[c] = B[c] + Sum(next[c]) - Sum(gone[c]);
        }
    }
}

template <class TargetFormat, class LayerColour, class LayerFormat, typename Value>
class ShapeVisitorImpl final : public ShapeVisitor {
public:
    ShapeVisitorImpl(ShapeRenderBatch* batch, Value* target, int channels)
        : m_batch(batch), m_width(batch->width), m_height(batch->height),
          m_pixelWidth(pixels(batch->width)), m_pixelHeight(pixels(batch->height)), m_target(target),
          m_channels(channels)
    {
        m_rasteriser.gamma(agg::gamma_power(1.0));
        m_rasteriser.clip_box(0, 0, m_pixelWidth, m_pixelHeight);
    }
    ~ShapeVisitorImpl()
    {
        zorvFree(m_layer);
        zorvFree(m_scratch);
    }

    // False when a working buffer could not be had: a shape was then left out or kept its hard edge.
    bool render()
    {
        if (m_pixelWidth <= 0 || m_pixelHeight <= 0)
            return true;
        const size_t count = size_t(m_pixelWidth) * size_t(m_pixelHeight);
        // The layer is never cleared whole: each shape clears the box it draws and blurs into.
        m_layer = zorvAllocate<Value>(count);
        if (!m_layer)
            return false;
        LargeBuffer::adviseHugePages(m_layer, count * sizeof(Value));
        m_layerRows.attach(reinterpret_cast<agg::int8u*>(m_layer), unsigned(m_pixelWidth), unsigned(m_pixelHeight),
                           m_pixelWidth * int(sizeof(Value)));
        LayerFormat format(m_layerRows);
        agg::renderer_base<LayerFormat> base(format);
        agg::renderer_scanline_aa_solid<agg::renderer_base<LayerFormat>> solid(base);
        m_solid = &solid;
        for (ZorvantaShapeImpl* shape : m_batch->shapes) {
            // Fewer than three points outline nothing: such a shape is left out altogether.
            if (!shape || getNumPoints(shape) < 3)
                continue;
            beginShape();
            acceptZorvantaShapeVisitor(shape, this);
            if (shape->inverted)
                invertShape();
            setShapeAlpha(shape->alpha);
            endShape(int(blurPixels(shape->blurRadius)), shape->compMode);
        }
        m_solid = nullptr;
        return m_complete;
    }

    void beginShape() override
    {
        m_outline.remove_all();
        m_vertexCount = 0;
        m_inverted = false;
        m_alpha = 1.0f;
    }

    void addVertex(double x, double y) override
    {
        x = limitCoordinate(x * m_width);
        y = limitCoordinate(y * m_height);
        if (m_vertexCount == 0)
            m_outline.move_to(x, y);
        else
            m_outline.line_to(x, y);
        ++m_vertexCount;
    }

    void addCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) override
    {
        if (m_outline.total_vertices() > kMaxOutlineVertices)
            return;
        agg::curve4 curve;
        curve.approximation_method(agg::curve_div);
        curve.init(limitCoordinate(x0 * m_width), limitCoordinate(y0 * m_height), limitCoordinate(x1 * m_width),
                   limitCoordinate(y1 * m_height), limitCoordinate(x2 * m_width), limitCoordinate(y2 * m_height),
                   limitCoordinate(x3 * m_width), limitCoordinate(y3 * m_height));
        m_outline.join_path(curve);
        ++m_vertexCount;
    }

    void invertShape() override { m_inverted = true; }

    void setShapeAlpha(float alpha) override { m_alpha = alpha; }

    void endShape(int blur, int compMode) override
    {
        // An outline with nothing in it draws nothing and does not count as a shape of the rendering.
        if (m_vertexCount == 0 || !m_solid)
            return;
        const unsigned radius = blur > 0 ? std::min(unsigned(blur), kMaxShapeBlur) : 0;
        m_outline.close_polygon();
        PixelBox drawn, box;
        if (m_inverted) {
            // An inverted shape covers the whole image but its outline's inside.
            drawn = box = PixelBox{0, 0, m_pixelWidth - 1, m_pixelHeight - 1};
        } else {
            evalBBox(0, &drawn.x0, &drawn.y0, &drawn.x1, &drawn.y1);
            evalBBox(int(radius), &box.x0, &box.y0, &box.x1, &box.y1);
        }
        widenBatchBox(box);

        if (!box.isEmpty()) {
            clearLayer(box);
            if (!drawn.isEmpty()) {
                const LayerColour colour(agg::rgba(1, 1, 1, opacity(m_alpha)));
                m_rasteriser.reset();
                m_rasteriser.add_path(m_outline);
                // Inverted, the outline is drawn opaque and its coverage turned over: the inside is the
                // outline's own whichever way its points run.
                m_solid->color(m_inverted ? LayerColour(agg::rgba(1, 1, 1, 1)) : colour);
                agg::render_scanlines(m_rasteriser, m_scanline, *m_solid);
                if (m_inverted)
                    complementLayer(box, colour.a);
                if (radius > 0)
                    blurShape(radius, drawn, box);
            }
            if (m_shapesComposited == 0)
                copyComp(box.x0, box.y0, box.x1, box.y1);
            else if (compMode == kZorvShapeSubtract)
                minusComp(box.x0, box.y0, box.x1, box.y1);
            else if (compMode == kZorvShapeMinimum)
                minComp(box.x0, box.y0, box.x1, box.y1);
            else if (compMode == kZorvShapeMaximum)
                maxComp(box.x0, box.y0, box.x1, box.y1);
            else
                plusComp(box.x0, box.y0, box.x1, box.y1);
        }
        ++m_shapesComposited;
    }

    // The outline's pixel box widened by blur on every side and limited to the image; a box outside
    // the image comes out empty.
    void evalBBox(int blur, int* x0, int* y0, int* x1, int* y1)
    {
        double minX, minY, maxX, maxY;
        if (!agg::bounding_rect_single(m_outline, 0, &minX, &minY, &maxX, &maxY)) {
            *x0 = *y0 = 0;
            *x1 = *y1 = -1;
            return;
        }
        *x0 = std::max(int(minX) - blur, 0);
        *y0 = std::max(int(minY) - blur, 0);
        *x1 = std::min(int(maxX) + blur, m_pixelWidth - 1);
        *y1 = std::min(int(maxY) + blur, m_pixelHeight - 1);
    }

    void copyComp(int x0, int y0, int x1, int y1)
    {
        composite(x0, y0, x1, y1, [](Value, Value m) { return m; });
    }
    void plusComp(int x0, int y0, int x1, int y1)
    {
        composite(x0, y0, x1, y1, [](Value c, Value m) { return Value(std::min(int(c) + int(m), 65535)); });
    }
    void minusComp(int x0, int y0, int x1, int y1)
    {
        composite(x0, y0, x1, y1, [](Value c, Value m) { return Value(std::max(int(c) - int(m), 0)); });
    }
    void minComp(int x0, int y0, int x1, int y1)
    {
        composite(x0, y0, x1, y1, [](Value c, Value m) { return std::min(c, m); });
    }
    void maxComp(int x0, int y0, int x1, int y1)
    {
        composite(x0, y0, x1, y1, [](Value c, Value m) { return std::max(c, m); });
    }

    // The stack blur of the layer, confined to the box the shape was drawn in widened by the radius:
    // the layer is zero outside it, so the rest of a whole-layer blur would stay zero too.
    void blurShape(unsigned radius, const PixelBox& drawn, const PixelBox& box)
    {
        const size_t needed = size_t(box.x1 - box.x0 + 1) * size_t(box.y1 - box.y0 + 1);
        if (needed > m_scratchSize) {
            zorvFree(m_scratch);
            m_scratchSize = 0;
            if (!(m_scratch = zorvAllocate<Value>(needed))) {
                m_complete = false;   // no room to blur: the shape keeps its hard edge
                return;
            }
            LargeBuffer::adviseHugePages(m_scratch, needed * sizeof(Value));
            m_scratchSize = needed;
        }
        zorv_detail::stackBlurLayer(m_layer, m_pixelWidth, m_pixelHeight, drawn, box, radius, m_scratch);
    }

private:
    static int pixels(double size)
    {
        return size >= 1 && size < 2147483647.0 ? int(size) : 0;
    }

    // The fill's opacity, limited to 0..1 (what is not a number draws nothing).
    static double opacity(float alpha)
    {
        return alpha > 0 ? std::min(double(alpha), 1.0) : 0.0;
    }

    // blurRadius tenths of the image width, rounded; a negative radius blurs nothing.
    unsigned blurPixels(float blurRadius) const
    {
        const double b = double(blurRadius) * m_width * 0.1 + 0.5;
        if (!(b >= 1))
            return 0;
        return b >= double(kMaxShapeBlur) ? kMaxShapeBlur : unsigned(b);
    }

    void widenBatchBox(const PixelBox& box)
    {
        // A box outside the image adds nothing to what the batch has rendered.
        if (box.isEmpty())
            return;
        int* b = m_batch->bbox;
        if (b[0] > b[2] || b[1] > b[3]) {
            b[0] = box.x0, b[1] = box.y0, b[2] = box.x1, b[3] = box.y1;
            return;
        }
        b[0] = std::min(b[0], box.x0);
        b[1] = std::min(b[1], box.y0);
        b[2] = std::max(b[2], box.x1);
        b[3] = std::max(b[3], box.y1);
    }

    // Each coverage c in the box becomes what the shape's opacity draws with coverage 1 − c.
    void complementLayer(const PixelBox& box, Value alpha)
    {
        using Blender = typename LayerFormat::blender_type;
        for (int y = box.y0; y <= box.y1; ++y) {
            Value* row = m_layer + size_t(y) * size_t(m_pixelWidth);
            for (int x = box.x0; x <= box.x1; ++x)
                row[x] = Blender::multiply(alpha, Value(65535 - row[x]));
        }
    }

    void clearLayer(const PixelBox& box)
    {
        for (int y = box.y0; y <= box.y1; ++y)
            std::memset(m_layer + size_t(y) * size_t(m_pixelWidth) + size_t(box.x0), 0,
                        size_t(box.x1 - box.x0 + 1) * sizeof(Value));
    }

    template <typename Op>
    void composite(int x0, int y0, int x1, int y1, Op op)
    {
        const int channels = m_channels;
        for (int y = y0; y <= y1; ++y) {
            const size_t row = size_t(y) * size_t(m_pixelWidth);
            const Value* m = m_layer + row;
            Value* t = m_target + row * size_t(channels);
            if (channels == 4) {
                for (int x = x0; x <= x1; ++x)
                    for (int c = 0; c < 4; ++c)
                        t[size_t(x) * 4 + size_t(c)] = op(t[size_t(x) * 4 + size_t(c)], m[x]);
            } else {
                for (int x = x0; x <= x1; ++x)
                    for (int c = 0; c < channels; ++c)
                        t[size_t(x) * size_t(channels) + size_t(c)] =
                            op(t[size_t(x) * size_t(channels) + size_t(c)], m[x]);
            }
        }
    }

    agg::path_storage m_outline;
    agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_int> m_rasteriser;
    agg::scanline_p8 m_scanline;
    ShapeRenderBatch* m_batch;
    int m_vertexCount = 0;
    int m_shapesComposited = 0;
    bool m_inverted = false;
    float m_alpha = 1.0f;
    double m_width, m_height;
    int m_pixelWidth, m_pixelHeight;
    Value* m_layer = nullptr;
    Value* m_scratch = nullptr;   // the blur's horizontal results
    size_t m_scratchSize = 0;
    bool m_complete = true;       // false once a shape kept its hard edge for want of a buffer
    agg::rendering_buffer m_layerRows;
    agg::renderer_scanline_aa_solid<agg::renderer_base<LayerFormat>>* m_solid = nullptr;
    Value* m_target;
    int m_channels;
};

// The system's one rasteriser: 16-bit RGBA targets, 16-bit grey layers.
using RGBA16ShapeVisitor = ShapeVisitorImpl<agg::pixfmt_rgba64, agg::gray16, zorv_detail::ShapeLayerFormat, uint16_t>;

} // namespace

namespace zorv_detail {

void stackBlurLayer(uint16_t* layer, int w, int h, const PixelBox& source, const PixelBox& window, unsigned radius,
                    uint16_t* scratch)
{
    if (window.isEmpty() || radius == 0)
        return;
    const Quotient quotient(radius);
    const int ww = window.x1 - window.x0 + 1, wh = window.y1 - window.y0 + 1;

    // Horizontal pass into scratch (window rows, window columns). Rows outside the source are zero.
    for (int y = window.y0; y <= window.y1; ++y) {
        uint16_t* out = scratch + size_t(y - window.y0) * size_t(ww);
        if (y < source.y0 || y > source.y1) {
            std::memset(out, 0, size_t(ww) * sizeof(uint16_t));
            continue;
        }
        const uint16_t* row = layer + size_t(y) * size_t(w) + size_t(window.x0);
        // Beyond the image's edge the edge pixel repeats; beyond the window inside the image lies zero.
        const uint16_t lead = window.x0 == 0 ? row[0] : 0;
        const uint16_t trail = window.x1 == w - 1 ? row[ww - 1] : 0;
        blurLines<int64_t>(
            ww, 1, radius, [&](int j) { return row + j; }, &lead, &trail, [&](int j) { return out + j; }, quotient);
    }

    // Vertical pass from scratch back into the layer, a strip of columns at a time.
    for (int sx = 0; sx < ww; sx += kBlurStrip) {
        const int lines = std::min(kBlurStrip, ww - sx);
        uint16_t lead[kBlurStrip], trail[kBlurStrip];
        const uint16_t* top = scratch + size_t(sx);
        const uint16_t* bottom = scratch + size_t(wh - 1) * size_t(ww) + size_t(sx);
        for (int c = 0; c < lines; ++c) {
            lead[c] = window.y0 == 0 ? top[c] : 0;
            trail[c] = window.y1 == h - 1 ? bottom[c] : 0;
        }
        auto row = [&](int j) { return scratch + size_t(j) * size_t(ww) + size_t(sx); };
        auto out = [&](int j) { return layer + size_t(window.y0 + j) * size_t(w) + size_t(window.x0 + sx); };
        if (quotient.isDirect())
            blurLines<double>(wh, lines, radius, row, lead, trail, out, quotient);
        else
            blurLines<int64_t>(wh, lines, radius, row, lead, trail, out, quotient);
    }
}

} // namespace zorv_detail

void acceptZorvantaShapeVisitor(ZorvantaShapeImpl* shape, ShapeVisitor* visitor)
{
    if (!shape || !visitor)
        return;
    const size_t points = shape->px.size();
    if (points < 3)
        return;
    // The control polygon repeats each point by its multiplicity, limited to 1..3 so that the count
    // and the copies agree whatever a hand-edited file holds.
    std::vector<float> Px, Py;
    Px.reserve(points * 3);
    Py.reserve(points * 3);
    for (size_t i = 0; i < points; ++i) {
        const int copies = std::clamp<int>(shape->pointKind[i], 1, 3);
        for (int k = 0; k < copies; ++k) {
            Px.push_back(shape->px[i]);
            Py.push_back(shape->py[i]);
        }
    }
    const size_t n = Px.size();
    std::vector<float> Bx(3 * n + 1), By(3 * n + 1);
    const double third = 1.0 / 3.0, twoThirds = 2.0 / 3.0;
    auto thirds = [&](std::vector<float>& B, const std::vector<float>& P) {
        for (size_t j = 1; j <= n - 1; ++j) {
            B[3 * j - 2] = float(P[j] * third + P[j - 1] * twoThirds);
            B[3 * j - 1] = float(P[j] * twoThirds + P[j - 1] * third);
        }
        for (size_t j = 1; j <= n - 2; ++j)
            B[3 * j] = float(0.5 * double(B[3 * j + 1] + B[3 * j - 1]));
        // The closing edge from the last point back to the first.
        B[3 * n - 2] = float(P[0] * third + P[n - 1] * twoThirds);
        B[3 * n - 1] = float(P[0] * twoThirds + P[n - 1] * third);
        B[3 * n - 3] = float(0.5 * double(B[3 * n - 2] + B[3 * n - 4]));
        B[0] = B[3 * n] = float(0.5 * double(B[1] + B[3 * n - 1]));
    };
    thirds(Bx, Px);
    thirds(By, Py);
    for (size_t k = 0; k < 3 * n; k += 3)
        visitor->addCurve(Bx[k], By[k], Bx[k + 1], By[k + 1], Bx[k + 2], By[k + 2], Bx[k + 3], By[k + 3]);
}

int render_RGBA16(ShapeRenderBatch* batch, pixeli* image, int, int, int)
{
    if (!batch || !image)
        return -1;
    try {
        RGBA16ShapeVisitor visitor(batch, reinterpret_cast<uint16_t*>(image), 4);
        return visitor.render() && batch->complete ? 1 : -1;
    } catch (...) {
        return -1;   // out of memory inside the rasteriser: the shapes drawn so far stay drawn
    }
}
