// The canvas's layers: the tree, the placing of a layer in its superlayer, and what is drawn.
#include "CanvasLayer.h"
#include "CanvasShapeLayer.h"

#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <numbers>

namespace {

CanvasLayerPtr named(const QString& name)
{
    auto layer = std::make_shared<CanvasLayer>();
    layer->setName(name);
    return layer;
}

QStringList namesOf(const CanvasLayer& layer)
{
    QStringList names;
    for (const CanvasLayerPtr& sublayer : layer.sublayers())
        names.append(sublayer->name());
    return names;
}

QImage drawn(const CanvasLayer& root, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    root.paint(painter);
    return image;
}

} // namespace

TEST(CanvasLayer, SublayersAreInsertedMovedAndRemoved)
{
    CanvasLayer root;
    const CanvasLayerPtr a = named(QStringLiteral("a")), b = named(QStringLiteral("b")), c = named(QStringLiteral("c"));
    root.addSublayer(a);
    root.addSublayer(b);
    root.insertSublayer(c, 0);
    EXPECT_EQ(namesOf(root), (QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}));
    root.insertSublayerAbove(c, b.get());   // moves: never twice in the list
    EXPECT_EQ(namesOf(root), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    root.insertSublayerBelow(c, a.get());
    EXPECT_EQ(namesOf(root), (QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}));
    root.insertSublayer(a, 99);
    EXPECT_EQ(namesOf(root), (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));

    // Another superlayer takes it away from the first; removed, it lives on while it is held.
    CanvasLayer other;
    other.addSublayer(b);
    EXPECT_EQ(namesOf(root), (QStringList{QStringLiteral("c"), QStringLiteral("a")}));
    EXPECT_EQ(b->superlayer(), &other);
    std::weak_ptr<CanvasLayer> held = c;
    c->removeFromSuperlayer();
    EXPECT_EQ(c->superlayer(), nullptr);
    EXPECT_FALSE(held.expired());
    EXPECT_EQ(root.indexOfSublayer(c.get()), -1);

    // A change below reaches the top; a layer gone from the tree no longer does.
    QSignalSpy changed(&root, &CanvasLayer::changed);
    a->setHidden(true);
    EXPECT_EQ(changed.count(), 1);
    c->setHidden(true);
    EXPECT_EQ(changed.count(), 1);

    // A layer no one holds any more goes with its superlayer's list.
    std::weak_ptr<CanvasLayer> only;
    {
        auto lone = named(QStringLiteral("lone"));
        only = lone;
        root.addSublayer(lone);
    }
    EXPECT_FALSE(only.expired());
    only.lock()->removeFromSuperlayer();
    EXPECT_TRUE(only.expired());
}

TEST(CanvasLayer, ALayerSitsAtItsPositionByItsAnchorAndTurnsAboutIt)
{
    CanvasLayer layer;
    layer.setBounds(QRectF(0, 0, 100, 50));
    layer.setPosition(QPointF(200, 100));
    EXPECT_EQ(layer.frame(), QRectF(150, 75, 100, 50));
    layer.setAnchorPoint(QPointF(0, 0));
    EXPECT_EQ(layer.frame(), QRectF(200, 100, 100, 50));
    layer.setAnchorPoint(QPointF(1, 0.5));
    layer.setTransform(QTransform().rotateRadians(std::numbers::pi / 2));
    // Turned a quarter about its right edge's middle: it now hangs below that point.
    const QRectF turned = layer.frame();
    EXPECT_NEAR(turned.x(), 175, 1e-9);
    EXPECT_NEAR(turned.y(), 0, 1e-9);
    EXPECT_NEAR(turned.width(), 50, 1e-9);
    EXPECT_NEAR(turned.height(), 100, 1e-9);

    // setFrame keeps the anchor where the frame puts it.
    CanvasLayer plain;
    plain.setFrame(QRectF(10, 20, 30, 40));
    EXPECT_EQ(plain.position(), QPointF(25, 40));
    EXPECT_EQ(plain.bounds(), QRectF(0, 0, 30, 40));

    // Nested: into the outermost layer's coordinates.
    CanvasLayer root;
    auto container = std::make_shared<CanvasLayer>();
    container->setBounds(QRectF(0, 0, 1000, 500));
    container->setPosition(QPointF(500, 250));
    container->setTransform(QTransform::fromScale(0.5, 0.5));
    root.addSublayer(container);
    auto inner = std::make_shared<CanvasLayer>();
    inner->setFrame(QRectF(100, 100, 200, 100));
    container->addSublayer(inner);
    EXPECT_EQ(inner->toRoot().mapRect(inner->bounds()), QRectF(300, 175, 100, 50));
}

TEST(CanvasLayer, ContentsAreDrawnByGravityClippedAndInZOrder)
{
    using G = CanvasLayer::Gravity;
    struct Case
    {
        G gravity;
        QRectF placed;
    };
    // A 20 × 10 picture in a 100 × 100 layer; Top lies at the greatest y.
    for (const Case& c : {Case{G::Resize, {0, 0, 100, 100}}, Case{G::ResizeAspect, {0, 25, 100, 50}},
                          Case{G::ResizeAspectFill, {-50, 0, 200, 100}}, Case{G::Center, {40, 45, 20, 10}},
                          Case{G::Top, {40, 90, 20, 10}}, Case{G::BottomLeft, {0, 0, 20, 10}}, Case{G::TopRight, {80, 90, 20, 10}}}) {
        EXPECT_EQ(CanvasLayer::contentsPlacement(QSizeF(20, 10), QRectF(0, 0, 100, 100), c.gravity), c.placed) << int(c.gravity);
    }

    CanvasLayer root;
    root.setBounds(QRectF(0, 0, 100, 100));
    root.setPosition(QPointF(50, 50));
    auto clip = std::make_shared<CanvasLayer>();
    clip->setFrame(QRectF(10, 10, 50, 50));
    clip->setMasksToBounds(true);
    root.addSublayer(clip);
    auto red = std::make_shared<CanvasLayer>();
    red->setFrame(QRectF(0, 0, 80, 80));   // reaches past the clip
    red->setBackgroundColor(Qt::red);
    red->setZPosition(2);
    auto blue = std::make_shared<CanvasShapeLayer>();
    blue->setFrame(QRectF(0, 0, 80, 80));
    QPainterPath square;
    square.addRect(QRectF(0, 0, 80, 80));
    blue->setPath(square);
    blue->setFillColor(Qt::blue);
    clip->addSublayer(red);
    clip->addSublayer(blue);   // later in the list, lower in z: drawn below red
    const QImage image = drawn(root, {100, 100});
    EXPECT_EQ(image.pixelColor(30, 30), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(70, 70), QColor(Qt::white));   // clipped
    red->setHidden(true);
    EXPECT_EQ(drawn(root, {100, 100}).pixelColor(30, 30), QColor(Qt::blue));
    // A dashed outline shows dashes and gaps.
    blue->setFillColor(QColor());
    blue->setStrokeColor(Qt::black);
    blue->setLineWidth(2);
    blue->setLineDashPattern({10, 10});
    const QImage dashed = drawn(root, {100, 100});
    EXPECT_EQ(dashed.pixelColor(15, 10), QColor(Qt::black));
    EXPECT_EQ(dashed.pixelColor(25, 10), QColor(Qt::white));
}
