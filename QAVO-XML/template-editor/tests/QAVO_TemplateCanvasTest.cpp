// What both canvases share: the fit of the template into the view, the conversions, hit testing
// of turned layers and their edges, the fixed side of a resize, the resize geometry, the marquee's
// outline test, the cursors and the path builders.
#include "QAVO_TemplateEditorView.h"

#include "CanvasAnimation.h"
#include "CanvasTestSupport.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace canvastest;
using Edges = QAVO_TemplateCanvas::Edges;

namespace {

constexpr double kQuarterTurn = std::numbers::pi / 2;

// An editor canvas of that size showing the template at its own ratio.
struct Canvas
{
    Owner owner;
    QAVO_TemplateEditorView view;

    Canvas(const QAVO_TemplatePtr& root, QSize size, double inset)
    {
        owner.canvas = &view;
        view.setCanvasOwner(&owner);
        view.setInsetTemplate(inset);
        view.resize(size);
        view.show();
        view.setTemplate(root);
        EXPECT_TRUE(spinUntil([&] { return view.layerPreview() && !view.layerPreview()->contents().isNull(); }));
    }
    ~Canvas() { waitForRenders(view); }
};

bool near(const QPointF& a, const QPointF& b)
{
    return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9;
}

bool near(const QRectF& a, const QRectF& b, double tolerance = 1e-9)
{
    return std::abs(a.x() - b.x()) < tolerance && std::abs(a.y() - b.y()) < tolerance && std::abs(a.width() - b.width()) < tolerance
           && std::abs(a.height() - b.height()) < tolerance;
}

} // namespace

// A 1000 × 500 template in an 840 × 540 view with a margin of 20: s = 0.8, the template 800 × 400
// in the middle. View points are the widget's own, y downwards: (20, 70) is the template's top left.
TEST(QAVO_TemplateCanvas, FitsTheTemplateAndConvertsBothWays)
{
    QTemporaryDir dir;
    const QAVO_TemplatePtr root = layout({1000, 500});
    const QAVO_TemplatePtr layer = graphicLayer(root, dir, QRectF(100, 100, 200, 100), Qt::red);
    Canvas canvas(root, {840, 540}, 20);
    EXPECT_DOUBLE_EQ(canvas.view.scaleTemplate(), 1.25);
    EXPECT_TRUE(near(canvas.view.translateTemplate(), QPointF(20, 70)));
    EXPECT_TRUE(near(canvas.view.templateTranslatedFromViewPoint({20, 70}), QPointF(0, 0)));
    EXPECT_TRUE(near(canvas.view.templateTranslatedFromViewPoint({820, 470}), QPointF(1000, 500)));
    EXPECT_TRUE(near(canvas.view.convertRectFromTemplate(layer), QRectF(100, 150, 160, 80)));
    EXPECT_TRUE(near(canvas.view.translateRectFromViewToTemplate(QRectF(100, 150, 160, 80)), QRectF(100, 100, 200, 100)));
    EXPECT_EQ(canvas.view.layerPreview()->bounds().size(), QSizeF(800, 400));

    // A template without width counts as 1 wide: the height decides.
    root->setObject(QVariant(), QAVO_Template::kFrameKey);
    root->setFrame(QRectF(0, 0, 0, 500));
    canvas.view.setObjectsScale();
    EXPECT_DOUBLE_EQ(canvas.view.scaleTemplate(), 1 / std::min(840.0 - 40, 500.0 / 500));
}

TEST(QAVO_TemplateCanvas, HitTestingFindsTheFrontLayerAndTheEdgesOfASelectedOne)
{
    QTemporaryDir dir;
    const QAVO_TemplatePtr root = layout({1000, 500});
    const QAVO_TemplatePtr layer = graphicLayer(root, dir, QRectF(100, 100, 200, 100), Qt::red);
    const QAVO_TemplatePtr narrow = graphicLayer(root, dir, QRectF(600, 100, 15, 100), Qt::blue);
    Canvas canvas(root, {1000, 500}, 0);
    ASSERT_DOUBLE_EQ(canvas.view.scaleTemplate(), 1);

    struct Case
    {
        QPointF point;
        QAVO_TemplatePtr hit;
        Edges edges;
    };
    root->selectLayers({layer, narrow}, false);
    for (const Case& c : {Case{{105, 105}, layer, {0, 1}}, Case{{105, 150}, layer, {0}}, Case{{150, 150}, layer, {}},
                          Case{{295, 195}, layer, {2, 3}}, Case{{300, 150}, nullptr, {}}, Case{{99.9, 150}, nullptr, {}},
                          // 15 wide with a tolerance of 10: always an edge, the left one where both are near.
                          Case{{607, 150}, narrow, {0}}, Case{{609, 150}, narrow, {0}}, Case{{611, 150}, narrow, {2}}}) {
        SCOPED_TRACE(testing::Message() << c.point.x() << ", " << c.point.y());
        Edges edges;
        QPointF templatePoint;
        EXPECT_EQ(canvas.view.layerHitAtPoint(c.point, &edges, &templatePoint), c.hit);
        EXPECT_EQ(edges, c.edges);
        EXPECT_TRUE(near(templatePoint, c.point));
    }
    // An unselected layer never reports edges.
    root->deselectAllLayers();
    Edges edges{7};
    EXPECT_EQ(canvas.view.layerHitAtPoint({105, 105}, &edges), layer);
    EXPECT_TRUE(edges.isEmpty());
}

// A turned layer is hit exactly where the canvas draws it, in the rendered preview of the whole
// template and in the layer's own shape while it is selected: every probe point away from the
// outline hits it when and only when the pixel there is the layer's red.
TEST(QAVO_TemplateCanvas, ATurnedLayerIsHitWhereItIsDrawn)
{
    for (const double rotation : {kQuarterTurn, std::numbers::pi / 6}) {
        for (const bool selected : {false, true}) {
            SCOPED_TRACE(testing::Message() << "rotation " << rotation << (selected ? ", selected" : ", in the preview"));
            QTemporaryDir dir;
            const QAVO_TemplatePtr root = layout({400, 300});
            const QAVO_TemplatePtr turned = graphicLayer(root, dir, QRectF(100, 100, 200, 60), QColor(255, 0, 0), rotation);
            Canvas canvas(root, {400, 300}, 0);
            if (selected) {
                root->selectLayer(turned, false);
                canvas.view.updatePreview();
                ASSERT_TRUE(spinUntil([&] {
                    const CanvasLayerPtr shape = canvas.view.shapeLayerForTemplate(turned.get());
                    return shape && !shape->contents().isNull() && canvas.view.layerPreview()->contents().isNull();
                }));
            }
            const QImage drawn = canvas.view.grab().toImage();
            ASSERT_EQ(drawn.size(), QSize(400, 300));
            int probes = 0;
            for (int y = 5; y < 300; y += 10) {
                for (int x = 5; x < 400; x += 10) {
                    const QPointF point(x + 0.5, y + 0.5);
                    // Probes near the outline (anti-aliased, dashed) are left out.
                    const double dx = point.x() - 200, dy = point.y() - 130;
                    const QPointF q(dx * std::cos(rotation) + dy * std::sin(rotation), -dx * std::sin(rotation) + dy * std::cos(rotation));
                    if (std::abs(std::abs(q.x()) - 100) < 3 || std::abs(std::abs(q.y()) - 30) < 3)
                        continue;
                    const QColor colour = drawn.pixelColor(x, y);
                    const bool red = colour.red() > 220 && colour.green() < 50 && colour.blue() < 50;
                    const bool hit = canvas.view.layerHitAtPoint(point) == turned;
                    EXPECT_EQ(hit, red) << x << ", " << y;
                    probes += hit;
                }
            }
            EXPECT_GT(probes, 50);
            // The tip above the unturned frame is the layer's; its unturned end is not.
            if (rotation == kQuarterTurn) {
                EXPECT_EQ(canvas.view.layerHitAtPoint({200, 40}), turned);
                EXPECT_EQ(canvas.view.layerHitAtPoint({110, 130}), nullptr);
            }
        }
    }
}

TEST(QAVO_TemplateCanvas, TheFixedSideOfAResizeIsOppositeTheDraggedEdges)
{
    using G = CanvasLayer::Gravity;
    struct Case
    {
        Edges edges;
        std::optional<G> gravity;
    };
    for (const Case& c : {Case{{0}, G::Right}, Case{{1}, G::Top}, Case{{2}, G::Left}, Case{{3}, G::Bottom},
                          Case{{0, 1}, G::TopRight}, Case{{0, 3}, G::BottomRight}, Case{{2, 1}, G::TopLeft},
                          Case{{2, 3}, G::BottomLeft}, Case{{5}, std::nullopt}, Case{{}, std::nullopt}}) {
        SCOPED_TRACE(testing::Message() << c.edges.size());
        EXPECT_EQ(QAVO_TemplateCanvas::gravityForEdges(c.edges), c.gravity);
    }
}

TEST(QAVO_TemplateCanvas, AResizeStepKeepsTheOppositeEdgeOfATurnedLayer)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setFrame(QRectF(100, 100, 200, 100));
    struct Case
    {
        double rotation;
        QPointF offset;
        Edges edges;
        QRectF frame;
    };
    for (const Case& c : {// Turned a quarter, the right edge lies below: dragging down by 10 widens it.
                          Case{kQuarterTurn, {0, 10}, {2}, QRectF(95, 105, 210, 100)},
                          Case{0, {10, 20}, {2, 3}, QRectF(100, 100, 210, 120)},
                          Case{0, {10, 20}, {0, 1}, QRectF(110, 120, 190, 80)},
                          Case{0, {-300, 0}, {2}, QRectF(100, 100, -100, 100)},
                          Case{0, {10, 20}, {}, QRectF(110, 120, 200, 100)},
                          Case{0, {10, 20}, {0, 1, 2}, QRectF(110, 120, 200, 100)}}) {
        SCOPED_TRACE(testing::Message() << c.rotation << " " << c.edges.size());
        layer->setRotation(c.rotation);
        EXPECT_TRUE(near(QAVO_TemplateCanvas::layerModifiedByTranslation(*layer, c.offset, c.edges), c.frame, 1e-9));
    }
    // The midpoint of the turned layer's left edge (on screen: its top) stays where it was.
    layer->setRotation(kQuarterTurn);
    const QRectF before = layer->frame();
    const QRectF after = QAVO_TemplateCanvas::layerModifiedByTranslation(*layer, {0, 10}, {2});
    const auto fixedPoint = [](const QRectF& f) {
        const QTransform turn = QTransform::fromTranslate(-f.center().x(), -f.center().y()) * QTransform().rotateRadians(kQuarterTurn)
                                * QTransform::fromTranslate(f.center().x(), f.center().y());
        return turn.map(QPointF(f.left(), f.center().y()));
    };
    EXPECT_TRUE(near(fixedPoint(before), fixedPoint(after)));
}

TEST(QAVO_TemplateCanvas, TheMarqueeMeetsATurnedLayerOnlyWhereItsOutlineIs)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setFrame(QRectF(100, 100, 100, 100));
    layer->setRotation(std::numbers::pi / 4);   // a diamond reaching out to about 29.3 beyond the square
    // The corner of the turned layer's bounding box, outside the diamond.
    EXPECT_FALSE(QAVO_TemplateCanvas::layerOutlineMeetsRect(*layer, QRectF(75, 75, 15, 15)));
    EXPECT_TRUE(QAVO_TemplateCanvas::layerOutlineMeetsRect(*layer, QRectF(140, 75, 20, 10)));     // the top tip
    EXPECT_TRUE(QAVO_TemplateCanvas::layerOutlineMeetsRect(*layer, QRectF(160, 160, -30, -30)));  // drawn backwards, inside
    EXPECT_TRUE(QAVO_TemplateCanvas::layerOutlineMeetsRect(*layer, QRectF(0, 0, 500, 500)));      // around it
    EXPECT_FALSE(QAVO_TemplateCanvas::layerOutlineMeetsRect(*layer, QRectF(300, 100, 10, 10)));
    layer->setRotation(QVariant());
    EXPECT_TRUE(QAVO_TemplateCanvas::layerOutlineMeetsRect(*layer, QRectF(75, 75, 30, 30)));
}

TEST(QAVO_TemplateCanvas, ResizeCursorsAreTurnedArrowsOf36Points)
{
    // Points of the outline, as seen on the 36-point image: the arrowhead of a horizontal double
    // arrow, and the place one would be for a vertical one.
    const auto covered = [](const QImage& image, QPointF offset) {
        const QPointF p = QPointF(18, 18) + offset;
        return qAlpha(image.pixel(int(p.x()), int(p.y()))) > 200 && qGray(image.pixel(int(p.x()), int(p.y()))) < 80;
    };
    struct Case
    {
        Edges edges;
        std::optional<double> rotation;
        bool horizontalHead, verticalHead;
    };
    for (const Case& c : {Case{{0}, 0.0, true, false}, Case{{2}, std::nullopt, true, false}, Case{{1}, 0.0, false, true},
                          Case{{3}, std::nullopt, false, true}, Case{{0}, kQuarterTurn, false, true},
                          Case{{0, 3}, 0.0, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.edges.size() << " " << c.rotation.value_or(-1));
        const QImage image = QAVO_TemplateCanvas::resizeCursorImage(c.edges, c.rotation);
        EXPECT_EQ(image.size(), QSize(36, 36));
        EXPECT_EQ(covered(image, {8, 1}), c.horizontalHead);
        EXPECT_EQ(covered(image, {1, 8}), c.verticalHead);
        EXPECT_TRUE(covered(image, {0, 0}));
    }
    // Drawn at the screen's scale, the image keeps its 36 points.
    const QImage sharp = QAVO_TemplateCanvas::resizeCursorImage({0}, 0.0, 2);
    EXPECT_EQ(sharp.size(), QSize(72, 72));
    EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(36, 36));
}

TEST(QAVO_TemplateCanvas, PathsAndAnimations)
{
    EXPECT_EQ(QAVO_TemplateCanvas::rectangularPath({10, 10}, {0, 0}).boundingRect(), QRectF(0, 0, 10, 10));
    // Turned about its centre (10, 5).
    EXPECT_TRUE(near(QAVO_TemplateCanvas::rectangularPath({0, 0}, {20, 10}, kQuarterTurn).boundingRect(), QRectF(5, -5, 10, 20), 1e-9));
    EXPECT_EQ(QAVO_TemplateCanvas::ellipsePath({10, 10}, {0, 0}).boundingRect(), QRectF(0, 0, 10, 10));
    EXPECT_EQ(QAVO_TemplateCanvas::rectPath(QRectF(1, 2, 3, 4), std::nullopt).boundingRect(), QRectF(1, 2, 3, 4));

    QAVO_TemplateEditorView view;
    std::unique_ptr<QVariantAnimation> colours(view.animationForProperty("borderColor", QColor(Qt::white), QColor(Qt::blue), 0.75,
                                                                         std::numeric_limits<double>::infinity()));
    auto* animation = qobject_cast<CanvasAnimation*>(colours.get());
    ASSERT_NE(animation, nullptr);
    EXPECT_FALSE(animation->autoreverses());   // the editor canvas never runs back
    EXPECT_EQ(animation->loopCount(), -1);
    EXPECT_EQ(animation->duration(), 750);
}
