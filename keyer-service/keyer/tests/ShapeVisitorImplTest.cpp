/*
 * Tests the outlines that shapes send to a visitor and the 16-bit masks rendered from them. Most
 * tests go through rendered(), which runs one batch from render_begin to render_finish and returns
 * the pixels. CurveRecorder keeps the segments of an outline for direct checks. WholeLayerVisitor
 * is a second, simple renderer fed by the same outlines, and the ConfinedRendering cases require
 * the batch renderer to give the same bytes. The blur has a test of its own against a direct
 * weighted sum.
 */
#include "ShapeVisitor.h"

#include "KeyerTestShapes.h"
#include "ShapeLayer_p.h"
#include "ShapeVisitorImpl_p.h"
#include "zorv_shapes.h"

#include "agg_basics.h"
#include "agg_renderer_base.h"
#include "agg_blur.h"
#include "agg_bounding_rect.h"
#include "agg_curves.h"
#include "agg_gamma_functions.h"
#include "agg_path_storage.h"
#include "agg_rasterizer_scanline_aa.h"
#include "agg_renderer_base.h"
#include "agg_renderer_scanline.h"
#include "agg_rendering_buffer.h"
#include "agg_scanline_p.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Renders the shapes in the given order over a target filled with start, so a test can tell pixels
// that were written from those left alone. The box must be read before render_finish ends the
// batch. A row takes w * 8 bytes: four channels of 16 bits.
std::vector<pixeli> rendered(int w, int h, std::initializer_list<ZorvantaShapeImpl*> shapes, pixeli start = {},
                             int* box = nullptr)
{
    std::vector<pixeli> target(size_t(w) * size_t(h), start);
    ShapeRenderBatch* batch = render_begin(w, h);
    for (ZorvantaShapeImpl* shape : shapes)
        render_addShape(batch, shape);
    render_RGBA16(batch, target.data(), w, h, w * 8);
    if (box)
        getBoundingBox(batch, box);
    render_finish(batch);
    return target;
}

// Reads green alone. A shape writes the same value to the four channels, so one stands for the
// others when the start colour is grey.
uint16_t at(const std::vector<pixeli>& target, int w, int x, int y)
{
    return target[size_t(y) * size_t(w) + size_t(x)].g;
}

bool sameShapePixels(const std::vector<pixeli>& a, const std::vector<pixeli>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(pixeli)) == 0;
}

// The rendering as it reads when nothing is confined to a shape's box: the whole layer cleared for
// every shape and blurred whole by AGG's stack blur with 64-bit sums. The same outline reaches it
// through acceptZorvantaShapeVisitor.
class WholeLayerVisitor : public ShapeVisitor {
public:
    // The target is borrowed and must outlive the visitor. The layer holds one 16-bit value per
    // pixel, hence rows of w * 2 bytes, and the clip box keeps the rasteriser inside them.
    WholeLayerVisitor(int w, int h, pixeli* target)
        : m_w(w), m_h(h), m_layer(size_t(w) * size_t(h)), m_target(reinterpret_cast<uint16_t*>(target))
    {
        m_rows.attach(reinterpret_cast<agg::int8u*>(m_layer.data()), unsigned(w), unsigned(h), w * 2);
        // An exponent of 1 leaves the coverage linear.
        m_rasteriser.gamma(agg::gamma_power(1.0));
        m_rasteriser.clip_box(0, 0, w, h);
    }

    void render(ShapeRenderBatch* batch)
    {
        for (ZorvantaShapeImpl* shape : batch->shapes) {
            // Skipped before beginShape, so such a shape does not count as composited and the next
            // one is still treated as the first.
            if (getNumPoints(shape) < 3)
                continue;
            beginShape();
            // The order matters: beginShape resets the path, inversion and opacity, the outline
            // and settings follow, and endShape draws with whatever has been set by then.
            acceptZorvantaShapeVisitor(shape, this);
            if (shape->inverted)
                invertShape();
            setShapeAlpha(shape->alpha);
            // The radius is in tenths of the image width, rounded to the nearest pixel: 0.033 on
            // 301 pixels gives 0.99 + 0.5 = 1.49, so 1. A negative or NaN radius fails the test
            // below and gives 0.
            const double b = double(shape->blurRadius) * m_w * 0.1 + 0.5;
            endShape(b >= 1 ? int(b) : 0, shape->compMode);
        }
    }

    void beginShape() override
    {
        m_path.remove_all();
        m_inverted = false;
        m_alpha = 1;
    }
    // The outline is taken from the curves, so single vertices are not needed.
    void addVertex(double, double) override {}
    void addCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) override
    {
        // Fractions of the image are scaled to pixels before the curve is flattened, so that its
        // steps suit the size at which it is drawn. join_path continues the current polyline
        // instead of starting a new one.
        agg::curve4 curve(x0 * m_w, y0 * m_h, x1 * m_w, y1 * m_h, x2 * m_w, y2 * m_h, x3 * m_w, y3 * m_h);
        m_path.join_path(curve);
    }
    void invertShape() override { m_inverted = true; }
    void setShapeAlpha(float alpha) override { m_alpha = alpha; }
    void endShape(int blur, int mode) override
    {
        m_path.close_polygon();
        // Clearing the whole layer is what makes this the plain reference: nothing from the
        // previous shape or its blur can remain.
        std::fill(m_layer.begin(), m_layer.end(), 0);
        zorv_detail::ShapeLayerFormat format(m_rows);
        agg::renderer_base<zorv_detail::ShapeLayerFormat> base(format);
        agg::renderer_scanline_aa_solid<agg::renderer_base<zorv_detail::ShapeLayerFormat>> solid(base);
        const agg::gray16 colour(agg::rgba(1, 1, 1, m_alpha));
        // An inverted outline is drawn opaque and gets its opacity after being turned over. With
        // opacity 0.5 drawn first, the inside would come out as 65535 - 32768 and not as 0.
        solid.color(m_inverted ? agg::gray16(agg::rgba(1, 1, 1, 1)) : colour);
        m_rasteriser.reset();
        m_rasteriser.add_path(m_path);
        agg::render_scanlines(m_rasteriser, m_scanline, solid);
        // Inverted: the outline's coverage turned over, over the whole image.
        if (m_inverted)
            for (uint16_t& m : m_layer)
                m = zorv_detail::ShapeLayerBlender::multiply(colour.a, uint16_t(65535 - m));
        double x0, y0, x1, y1;
        agg::bounding_rect_single(m_path, 0, &x0, &y0, &x1, &y1);
        // Turned over, the shape covers everything outside its outline, so its box is the whole
        // image. The limits below bring m_w and m_h back to the last pixel.
        if (m_inverted)
            x0 = y0 = 0, x1 = m_w, y1 = m_h;
        // The box is widened by the blur and cut to the image. For a shape wholly outside, the
        // first index ends up beyond the last and the loops do not run: from 2.0 to 3.0 on 50
        // pixels gives 100 to 49.
        const int bx0 = std::max(int(x0) - blur, 0), by0 = std::max(int(y0) - blur, 0);
        const int bx1 = std::min(int(x1) + blur, m_w - 1), by1 = std::min(int(y1) + blur, m_h - 1);
        if (blur > 0) {
            // The weights of a stack blur add up to (r + 1)². At radius 300 a white area sums to
            // 90601 × 65535, about 5.9 thousand million, which does not fit in 32 bits.
            agg::stack_blur<agg::gray16, agg::stack_blur_calc_gray<agg::int64u>> stack;
            stack.blur(format, unsigned(blur));
        }
        for (int y = by0; y <= by1; ++y)
            for (int x = bx0; x <= bx1; ++x) {
                const int m = m_layer[size_t(y) * size_t(m_w) + size_t(x)];
                for (int c = 0; c < 4; ++c) {
                    uint16_t& t = m_target[(size_t(y) * size_t(m_w) + size_t(x)) * 4 + size_t(c)];
                    // The first shape replaces the target whatever its mode. Later ones combine in
                    // int and are limited before the cast, so 39321 + 39321 gives 65535 and does
                    // not wrap. A mode that is not listed adds.
                    t = uint16_t(m_composited == 0 ? m
                                 : mode == kZorvShapeSubtract ? std::max(t - m, 0)
                                 : mode == kZorvShapeMinimum  ? std::min<int>(t, m)
                                 : mode == kZorvShapeMaximum  ? std::max<int>(t, m)
                                                              : std::min(t + m, 65535));
                }
            }
        // Counted even if the box was empty, so a shape outside the image still uses up the place
        // of the first one.
        ++m_composited;
    }

private:
    int m_w, m_h;
    std::vector<uint16_t> m_layer;
    uint16_t* m_target;
    // A view into m_layer, which must therefore keep its size once the constructor has run.
    agg::rendering_buffer m_rows;
    agg::path_storage m_path;
    agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_int> m_rasteriser;
    agg::scanline_p8 m_scanline;
    bool m_inverted = false;
    float m_alpha = 1;
    // Shapes ended so far; 0 means that the next one is copied and not combined.
    int m_composited = 0;
};

// Records the segments a shape sends.
class CurveRecorder : public ShapeVisitor {
public:
    struct Curve {
        // Four points as x, y pairs: the start at 0, the control points at 2 and 4, the end at 6.
        double p[8];
    };
    std::vector<Curve> curves;
    void beginShape() override {}
    void addVertex(double, double) override {}
    void addCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) override
    {
        curves.push_back({{x0, y0, x1, y1, x2, y2, x3, y3}});
    }
    void endShape(int, int) override {}
    void invertShape() override {}
    void setShapeAlpha(float) override {}
};

} // namespace

TEST(ShapeOutline, CornersGiveStraightEdgesClosedBackToTheStart)
{
    // Kind 3 repeats a corner three times, so three corners make nine points.
    ShapePtr triangle = makeShape({{0.2f, 0.2f, 3}, {0.8f, 0.2f, 3}, {0.5f, 0.8f, 3}});
    CurveRecorder recorder;
    acceptZorvantaShapeVisitor(triangle.get(), &recorder);
    ASSERT_EQ(recorder.curves.size(), 9u);   // one segment per repeated point
    for (size_t i = 0; i < recorder.curves.size(); ++i) {
        const auto& c = recorder.curves[i].p;
        // The index wraps, so the last segment is compared with the first.
        const auto& next = recorder.curves[(i + 1) % recorder.curves.size()].p;
        EXPECT_NEAR(c[6], next[0], 1e-6);   // a closed chain
        EXPECT_NEAR(c[7], next[1], 1e-6);
        // Control points on the segment from start to end: straight.
        for (int k : {2, 4}) {
            // The cross product of the chord and the line from the start to the control point; it
            // is 0 when the control point lies on the chord.
            const double cross = (c[6] - c[0]) * (c[k + 1] - c[1]) - (c[7] - c[1]) * (c[k] - c[0]);
            EXPECT_NEAR(cross, 0, 1e-6) << i;
        }
    }
    // The corners lie on the outline.
    int corners = 0;
    // Counts the segments that start on a corner. Each of the three corners must be met once among
    // the nine starts.
    for (const auto& c : recorder.curves)
        for (const ShapePoint p : {ShapePoint{0.2f, 0.2f, 3}, ShapePoint{0.8f, 0.2f, 3}, ShapePoint{0.5f, 0.8f, 3}})
            corners += std::abs(c.p[0] - p.x) < 1e-6 && std::abs(c.p[1] - p.y) < 1e-6;
    EXPECT_EQ(corners, 3);

    CurveRecorder none;
    // Two points enclose no area, so no segment may be sent.
    ShapePtr two = makeShape({{0.1f, 0.1f, 3}, {0.9f, 0.9f, 3}});
    acceptZorvantaShapeVisitor(two.get(), &none);
    EXPECT_TRUE(none.curves.empty());
}

TEST(ShapeRendering, SharpCornersFillTheirSquare)
{
    ShapePtr square = makeRectangle(0.25f, 0.25f, 0.75f, 0.75f);
    int box[4];
    const std::vector<pixeli> target = rendered(100, 100, {square.get()}, {}, box);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const pixeli& p = target[size_t(y) * 100 + size_t(x)];
            const uint16_t expected = x >= 25 && x < 75 && y >= 25 && y < 75 ? 65535 : 0;
            ASSERT_TRUE(p.r == expected && p.g == expected && p.b == expected && p.a == expected) << x << "," << y;
        }
    // The far side of the box is the outline's coordinate 75, one past the last filled pixel.
    EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{25, 25, 75, 75}));
}

TEST(ShapeRendering, SmoothPointsDrawInsideTheirPolygon)
{
    ShapePtr smooth = makeShape({{0.25f, 0.25f, 1}, {0.75f, 0.25f, 1}, {0.75f, 0.75f, 1}, {0.25f, 0.75f, 1}});
    const std::vector<pixeli> target = rendered(100, 100, {smooth.get()});
    EXPECT_EQ(at(target, 100, 50, 50), 65535);
    EXPECT_EQ(at(target, 100, 26, 26), 0);   // corners cut off
    EXPECT_EQ(at(target, 100, 20, 50), 0);
    long long covered = 0;
    for (const pixeli& p : target)
        covered += p.g;
    // The polygon of the points measures 50 × 50 = 2500 pixels. The smooth outline must stay below
    // that, and the lower bound shows that it has not collapsed.
    EXPECT_LT(covered, 2500LL * 65535);
    EXPECT_GT(covered, 1000LL * 65535);
}

TEST(ShapeRendering, FirstShapeIsCopiedWhateverItsMode)
{
    // A white start tells the cases apart: at half opacity a real subtraction would leave 32767
    // and a real addition 65535, while a copy gives 32768.
    const pixeli full{65535, 65535, 65535, 65535};
    ShapePtr subtract = makeRectangle(0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0, false, kZorvShapeSubtract);
    ShapePtr add = makeRectangle(0.2f, 0.2f, 0.6f, 0.6f, 0.5f);
    const std::vector<pixeli> subtracted = rendered(50, 50, {subtract.get()}, full);
    EXPECT_TRUE(sameShapePixels(subtracted, rendered(50, 50, {add.get()}, full)));
    EXPECT_EQ(at(subtracted, 50, 15, 15), 32768);   // half opacity
    EXPECT_EQ(at(subtracted, 50, 40, 40), 65535);   // outside its box: as before

    // A first shape wholly outside the image composites nothing but still counts, so the next one
    // subtracts; the batch box leaves it out.
    ShapePtr outside = makeRectangle(2.0f, 2.0f, 3.0f, 3.0f);
    ShapePtr cut = makeRectangle(0.2f, 0.2f, 0.6f, 0.6f, 1, 0, false, kZorvShapeSubtract);
    int box[4];
    const std::vector<pixeli> after = rendered(50, 50, {outside.get(), cut.get()}, full, box);
    // 65535 - 65535 = 0 shows that the mode was applied; a copied shape would read 65535 here.
    EXPECT_EQ(at(after, 50, 15, 15), 0);
    EXPECT_EQ(at(after, 50, 40, 40), 65535);
    EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{10, 10, 30, 30}));
}

TEST(ShapeRendering, InvertedFirstShapeCoversTheRest)
{
    // The inside of the outline is left empty, whichever way its points run.
    for (bool clockwise : {false, true}) {
        // The two point lists trace the same square in opposite directions.
        ShapePtr hole = clockwise ? makeRectangle(0.25f, 0.25f, 0.75f, 0.75f, 1, 0, true)
                                  : makeShape({{0.25f, 0.25f, 3}, {0.25f, 0.75f, 3}, {0.75f, 0.75f, 3}, {0.75f, 0.25f, 3}},
                                              1, 0, true);
        int box[4];
        // The start value is neither 0 nor 65535, so a pixel that was not written fails the test,
        // inside the hole as well as outside.
        const std::vector<pixeli> target = rendered(40, 40, {hole.get()}, pixeli{12345, 12345, 12345, 12345}, box);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(at(target, 40, x, y), x >= 10 && x < 30 && y >= 10 && y < 30 ? 0 : 65535)
                    << x << "," << y << (clockwise ? " clockwise" : " counter-clockwise");
        // The whole image, given by its last pixel 39 and not by its size.
        EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{0, 0, 39, 39}));
    }
}

// The same outline given in either order keys the same pixels, and inverted it covers exactly what
// it leaves plain: a curved outline, one partly outside the image and one that crosses itself.
TEST(ShapeRendering, AnInvertedShapeIsThePlainShapeTurnedOverWhateverItsWinding)
{
    struct Case {
        const char* name;
        std::vector<ShapePoint> points;
        float alpha;
    };
    const Case cases[] = {
        {"smooth", {{0.2f, 0.3f, 1}, {0.7f, 0.15f, 2}, {0.85f, 0.7f, 1}, {0.35f, 0.8f, 1}, {0.3f, 0.55f, 3}}, 1},
        {"past the edge", {{-0.2f, 0.1f, 3}, {0.6f, -0.3f, 1}, {0.9f, 0.6f, 3}, {0.3f, 1.4f, 1}}, 1},
        {"bow tie", {{0.1f, 0.1f, 3}, {0.9f, 0.9f, 3}, {0.9f, 0.1f, 3}, {0.1f, 0.9f, 3}}, 1},
        {"half opaque", {{0.2f, 0.2f, 1}, {0.8f, 0.3f, 1}, {0.5f, 0.85f, 1}}, 0.5f},
    };
    // Adds the points by hand because makeShape takes an initializer list and the order is chosen
    // at run time. Reversing the list reverses the winding and leaves the outline the same.
    auto shapeOf = [](const std::vector<ShapePoint>& points, bool reversed, bool inverted, float alpha) {
        ShapePtr shape = makeShape({}, alpha, 0, inverted);
        for (size_t i = 0; i < points.size(); ++i) {
            const ShapePoint& p = reversed ? points[points.size() - 1 - i] : points[i];
            shape->px.push_back(p.x);
            shape->py.push_back(p.y);
            shape->pointKind.push_back(p.kind);
            shape->pointMark.push_back(0);
        }
        return shape;
    };
    const int w = 97, h = 71;
    // Levels run from 0 to 255, so one step is 65535 / 255 = 257.
    constexpr int kCoverageStep = 257;   // one of the rasteriser's 256 coverage levels
    for (const Case& c : cases) {
        ShapePtr forward = shapeOf(c.points, false, true, c.alpha), backward = shapeOf(c.points, true, true, c.alpha);
        // Drawn opaque, so it holds the bare coverage. The expected inverted pixel is the opacity
        // times 65535 minus that coverage.
        ShapePtr plain = shapeOf(c.points, false, false, 1);
        const std::vector<pixeli> inverted = rendered(w, h, {forward.get()});
        // The rasteriser rounds an edge pixel's coverage by one step differently for the two
        // windings; inside and outside, the pixels are the same.
        const std::vector<pixeli> reversed = rendered(w, h, {backward.get()});
        int mostApart = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                mostApart = std::max(mostApart, std::abs(int(at(inverted, w, x, y)) - int(at(reversed, w, x, y))));
        EXPECT_LE(mostApart, kCoverageStep) << c.name;
        const std::vector<pixeli> drawn = rendered(w, h, {plain.get()});
        // Converted by AGG's own colour type, so that the opacity is rounded as in the renderer
        // and the comparison below can be exact.
        const uint16_t opacity = agg::gray16(agg::rgba(1, 1, 1, c.alpha)).a;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(at(inverted, w, x, y),
                          zorv_detail::ShapeLayerBlender::multiply(opacity, uint16_t(65535 - at(drawn, w, x, y))))
                    << c.name << " " << x << "," << y;
    }
}

TEST(ShapeRendering, ModesCombineWithTheShapesBefore)
{
    // 0.6 × 65535 = 39321.
    ShapePtr left = makeRectangle(0.1f, 0.1f, 0.6f, 0.6f, 0.6f);
    struct Case {
        // The mode of the second shape; 7 is no listed mode and must behave as adding.
        int mode;
        uint16_t overlap, rightOnly;
    };
    // Opacity 0.6 draws 39321; the second shape covers x 40..89, the first 10..59.
    for (const Case c : {Case{kZorvShapeAdd, 65535, 39321}, Case{7, 65535, 39321},
                         Case{kZorvShapeSubtract, 0, 0}, Case{kZorvShapeMinimum, 39321, 0},
                         Case{kZorvShapeMaximum, 39321, 39321}}) {
        ShapePtr right = makeRectangle(0.4f, 0.1f, 0.9f, 0.6f, 0.6f, 0, false, c.mode);
        const std::vector<pixeli> target = rendered(100, 100, {left.get(), right.get()});
        // This pixel lies outside the second shape's box and keeps its value in each mode. Taking
        // the minimum over the whole image would have cleared it.
        EXPECT_EQ(at(target, 100, 20, 30), 39321) << c.mode;
        // Both shapes hold 39321 here: the sum is limited to 65535, the difference is 0, and
        // minimum and maximum leave 39321.
        EXPECT_EQ(at(target, 100, 50, 30), c.overlap) << c.mode;
        // The first shape left 0 here, so subtracting stays at 0 and the minimum is 0.
        EXPECT_EQ(at(target, 100, 80, 30), c.rightOnly) << c.mode;
    }
}

TEST(ShapeRendering, FewPointsAddNothingAndOddMultiplicitiesAreLimited)
{
    // A two-point shape is left out: the next shape is the first and is copied.
    ShapePtr line = makeShape({{0.0f, 0.0f, 3}, {1.0f, 1.0f, 3}});
    ShapePtr cut = makeRectangle(0.2f, 0.2f, 0.6f, 0.6f, 1, 0, false, kZorvShapeSubtract);
    int box[4];
    const std::vector<pixeli> target = rendered(50, 50, {line.get(), cut.get()}, {}, box);
    // Had the two-point shape counted as the first, this one would have been subtracted from 0 and
    // left 0.
    EXPECT_EQ(at(target, 50, 15, 15), 65535);
    EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{10, 10, 30, 30}));

    // Multiplicities below 1 draw as 1, above 3 as 3.
    ShapePtr odd = makeShape({{0.2f, 0.2f, -5}, {0.8f, 0.2f, 7}, {0.8f, 0.8f, 3}, {0.2f, 0.8f, 0}});
    ShapePtr limited = makeShape({{0.2f, 0.2f, 1}, {0.8f, 0.2f, 3}, {0.8f, 0.8f, 3}, {0.2f, 0.8f, 1}});
    EXPECT_TRUE(sameShapePixels(rendered(60, 60, {odd.get()}), rendered(60, 60, {limited.get()})));

    // A negative blur radius is no blur.
    ShapePtr negative = makeRectangle(0.2f, 0.2f, 0.6f, 0.6f, 1, -0.5f);
    ShapePtr sharp = makeRectangle(0.2f, 0.2f, 0.6f, 0.6f, 1, 0);
    EXPECT_TRUE(sameShapePixels(rendered(60, 60, {negative.get()}), rendered(60, 60, {sharp.get()})));
}

TEST(ShapeRendering, BlurWidensTheBoxAndTheBatchBoxGrows)
{
    // blurRadius 0.5 on 40 pixels: 0.5 × 40 × 0.1 = 2 pixels.
    ShapePtr soft = makeRectangle(0.25f, 0.25f, 0.5f, 0.5f, 1, 0.5f);
    ShapeRenderBatch* batch = render_begin(40, 40);
    int box[4];
    getBoundingBox(batch, box);
    // The last index lies before the first, so a loop over the empty box does nothing.
    EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{0, 0, -1, -1}));   // nothing rendered yet
    render_addShape(batch, soft.get());
    std::vector<pixeli> target(1600);
    render_RGBA16(batch, target.data(), 40, 40, 320);
    getBoundingBox(batch, box);
    // The square covers 10 to 20 and grows by 2 pixels on each side.
    EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{8, 8, 22, 22}));
    EXPECT_GT(at(target, 40, 9, 15), 0);     // blurred outwards
    EXPECT_LT(at(target, 40, 10, 15), 65535);
    EXPECT_EQ(at(target, 40, 7, 15), 0);
    ShapePtr more = makeRectangle(0.8f, 0.8f, 1.5f, 1.5f);
    render_addShape(batch, more.get());
    render_RGBA16(batch, target.data(), 40, 40, 320);
    getBoundingBox(batch, box);
    // The batch box is the union of both. The second square runs from 0.8 × 40 = 32 to 60, cut to
    // 39, so 8 to 22 grows to 8 to 39.
    EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{8, 8, 39, 39}));
    render_finish(batch);
}

// One set of shapes to render in both ways. The shapes come from a function because the case is
// copied as a test parameter, which the unique pointers inside would not allow.
struct ConfinedCase {
    const char* name;
    int w, h;
    std::vector<ShapePtr> (*shapes)();
};

class ConfinedRendering : public testing::TestWithParam<ConfinedCase> {};

// Clearing and blurring only each shape's box widened by its blur leaves the same bytes as clearing
// and blurring the whole layer.
TEST_P(ConfinedRendering, GivesTheBytesOfTheWholeLayer)
{
    const ConfinedCase c = GetParam();
    std::vector<ShapePtr> shapes = c.shapes();
    std::vector<pixeli> start(size_t(c.w) * size_t(c.h));
    // A varied start with different channels shows up a pixel that was wrongly written, wrongly
    // left alone, or written to only some channels.
    for (size_t i = 0; i < start.size(); ++i)
        start[i] = {uint16_t(i * 31), uint16_t(i * 17), uint16_t(i * 7), uint16_t(i * 3)};
    std::vector<pixeli> confined = start, whole = start;
    ShapeRenderBatch* batch = render_begin(c.w, c.h);
    for (ShapePtr& shape : shapes)
        render_addShape(batch, shape.get());
    render_RGBA16(batch, confined.data(), c.w, c.h, c.w * 8);
    // Has to run before render_finish, as it reads the shapes from the batch. The shapes
    // themselves are owned by the vector above and outlive both renderings.
    WholeLayerVisitor(c.w, c.h, whole.data()).render(batch);
    render_finish(batch);
    // Differing pixels are counted so that a failure gives one number and not a message for each
    // pixel.
    size_t differing = 0;
    for (size_t i = 0; i < whole.size(); ++i)
        differing += std::memcmp(&whole[i], &confined[i], sizeof(pixeli)) != 0;
    EXPECT_EQ(differing, 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ConfinedRendering,
    testing::Values(
        // 0.75 × 4000 × 0.1 = 300 pixels of blur on a 4000-pixel-wide mask.
        ConfinedCase{"300 px blur", 4000, 700,
                     [] {
                         std::vector<ShapePtr> s;
                         s.push_back(makeShape({{0.3f, 0.2f, 1}, {0.6f, 0.3f, 3}, {0.55f, 0.8f, 2}, {0.35f, 0.6f, 1}},
                                               0.9f, 0.75f));
                         return s;
                     }},
        ConfinedCase{"edges and modes", 301, 203,
                     [] {
                         // Five shapes in different modes, with outlines crossing the image edge
                         // and one inverted. On 301 pixels their blurs come to 3, 2, 1, 6 and 0
                         // pixels, so a shape without blur follows blurred ones on the same layer.
                         std::vector<ShapePtr> s;
                         s.push_back(makeShape({{-0.1f, 0.05f, 1}, {0.4f, -0.2f, 3}, {0.3f, 0.5f, 1}}, 1, 0.1f));
                         s.push_back(makeRectangle(0.55f, 0.61f, 1.2f, 1.1f, 0.7f, 0.05f, false, kZorvShapeMaximum));
                         s.push_back(makeShape({{0.1234f, 0.4321f, 2}, {0.77f, 0.33f, 1}, {0.5f, 0.9f, 1}}, 0.8f,
                                               0.033f, false, kZorvShapeSubtract));
                         s.push_back(makeRectangle(0.3f, 0.3f, 0.7f, 0.7f, 0.5f, 0.2f, true, kZorvShapeMinimum));
                         s.push_back(makeRectangle(0.0f, 0.0f, 1.0f, 1.0f, 0.3f, 0.01f, false, kZorvShapeAdd));
                         return s;
                     }},
        ConfinedCase{"blur beyond the image", 64, 48,
                     [] {
                         std::vector<ShapePtr> s;
                         s.push_back(makeRectangle(0.4f, 0.4f, 0.6f, 0.6f, 1, 30.0f));   // 192 px on 64
                         // The right edge lies at -0.05 × 64 = -3.2 and the blur is 3 pixels, so
                         // the widened box just reaches column 0.
                         s.push_back(makeRectangle(-0.3f, 0.2f, -0.05f, 0.5f, 1, 0.5f)); // just outside, blurred in
                         return s;
                     }}));

TEST(ShapeRendering, HostileShapesFinishWithoutHarm)
{
    // No pixels are compared for this first batch; it is enough that rendering comes to an end
    // with NaN, infinite and huge coordinates, opacities, radii and unlisted modes.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<ShapePtr> shapes;
    shapes.push_back(makeShape({{1e30f, -1e30f, 3}, {nan, 0.5f, 1}, {0.5f, inf, 2}}, nan, nan));
    shapes.push_back(makeRectangle(0.1f, 0.1f, 0.9f, 0.9f, 5.0f, 1e30f, true, -1));
    shapes.push_back(makeRectangle(0.1f, 0.1f, 0.9f, 0.9f, -2.0f, -1e30f, false, 1 << 30));
    // Three thousand points jumping between a million image widths to either side, so nearly the
    // whole length of the outline has to be clipped.
    ShapePtr zigzag(allocateShape());
    for (int i = 0; i < 3000; ++i)
        addPoint(zigzag.get(), -1, i % 3 == 0, i % 2 ? 1e6f : -1e6f, float(i % 7) / 7.0f);
    shapes.push_back(std::move(zigzag));
    ShapeRenderBatch* batch = render_begin(200, 150);
    for (ShapePtr& shape : shapes)
        render_addShape(batch, shape.get());
    std::vector<pixeli> target(200 * 150);
    render_RGBA16(batch, target.data(), 200, 150, 1600);
    render_finish(batch);
    // A null batch must be accepted too.
    render_RGBA16(nullptr, target.data(), 200, 150, 1600);

    // Opacity beyond 1 draws as 1, below 0 as 0.
    ShapePtr bright = makeRectangle(0.1f, 0.1f, 0.9f, 0.9f, 5.0f), dark = makeRectangle(0.1f, 0.1f, 0.9f, 0.9f, -2.0f);
    EXPECT_EQ(at(rendered(20, 20, {bright.get()}), 20, 10, 10), 65535);
    // The start value 9 shows that a shape of opacity 0 is still drawn: as the first shape it
    // replaces the target with 0.
    EXPECT_EQ(at(rendered(20, 20, {dark.get()}, pixeli{9, 9, 9, 9}), 20, 10, 10), 0);
}

TEST(ShapeBlur, MatchesTheDirectTriangleSum)
{
    // A small layer against the definition itself, radii below and beyond its size.
    const int w = 23, h = 17;
    std::vector<uint16_t> source(size_t(w) * size_t(h));
    // A fixed seed gives the same noise on each run; the upper 16 bits of the generator are used.
    uint32_t seed = 5;
    for (uint16_t& v : source) {
        seed = seed * 1664525u + 1013904223u;
        v = uint16_t(seed >> 16);
    }
    for (unsigned r : {1u, 3u, 11u, 40u, 70000u}) {   // the last past the direct quotients
        std::vector<uint16_t> layer = source, scratch(source.size());
        // Both boxes are the full layer, so this checks the blur itself and not its confinement.
        const zorv_detail::PixelBox all{0, 0, w - 1, h - 1};
        zorv_detail::stackBlurLayer(layer.data(), w, h, all, all, r, scratch.data());
        // One blur pass along one axis, straight from the definition: the weight falls from r + 1
        // in the centre to 1 at distance r. Radius 1 weighs 1, 2, 1 and divides by 4.
        auto pass = [&](const std::vector<uint16_t>& in, bool across) {
            std::vector<uint16_t> out(in.size());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint64_t sum = 0;
                    for (int k = -int(r); k <= int(r); ++k) {
                        // Beyond the border the edge pixel is repeated, which is what lets the
                        // radius exceed the layer's size.
                        const int xx = across ? std::clamp(x + k, 0, w - 1) : x;
                        const int yy = across ? y : std::clamp(y + k, 0, h - 1);
                        sum += uint64_t(r + 1 - unsigned(std::abs(k))) * in[size_t(yy) * size_t(w) + size_t(xx)];
                    }
                    // The divisor needs 64 bits: for radius 70000 it is 70001², about 4.9 thousand
                    // million.
                    out[size_t(y) * size_t(w) + size_t(x)] = uint16_t(sum / ((uint64_t(r) + 1) * (r + 1)));
                }
            return out;
        };
        // Across first, then down. Each pass truncates its quotient, so the reverse order could
        // give slightly different values and the exact comparison would fail.
        EXPECT_EQ(layer, pass(pass(source, true), false)) << r;
    }
}
