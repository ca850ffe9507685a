#include "CKMaskingMapIntF.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

QImage greySurface(int size, int level)
{
    QImage surface(size, size, QImage::Format_Grayscale8);
    surface.fill(QColor(level, level, level));
    return surface;
}

// Draws a map into a grey surface with y up, as the mask areas do.
QImage drawn(const QString& map, int size = 100)
{
    QImage surface = greySurface(size, 128);
    CKMaskingMapIntF maskingMap;
    maskingMap.setString(map);
    maskingMap.setSize(QSizeF(size, size));
    QPainter painter(&surface);
    painter.translate(0, size);
    painter.scale(1, -1);
    maskingMap.drawIntoContext(&painter, QRectF(0, 0, size, size));
    painter.end();
    return surface;
}

int level(const QImage& image, int x, int y)
{
    return image.constScanLine(y)[x];
}

} // namespace

TEST(CKMaskingMapIntF, ReadsObjectsAndFrames)
{
    CKMaskingMapIntF map;
    map.setString(QStringLiteral("FR.100.200.500.250"));
    QList<CKMapObjectIntF> objects = map.mapObjects();
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(objects[0].type(), CKMapObjectIntF::TypeR);
    EXPECT_EQ(objects[0].shape(), CKMapObjectIntF::ShapeRectangle);
    EXPECT_EQ(objects[0].rectNormal(), QRectF(0.1, 0.2, 0.5, 0.25));

    CKMaskingMapIntF lower;
    lower.setString(QStringLiteral("fr.1.2.3.4"));
    objects = lower.mapObjects();
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(objects[0].stringValue(), QStringLiteral("FR.1.2.3.4"));
    EXPECT_EQ(objects[0].rectNormal(), QRectF(0.1, 0.2, 0.3, 0.4));

    CKMaskingMapIntF wide;
    wide.setString(QStringLiteral("FG.000.000,1.000.500"));
    EXPECT_EQ(wide.mapObjects().value(0).rectNormal(), QRectF(0, 0, 1.0, 0.5));

    // Objects follow each other without separators; stray text is passed over; ':' ends a value.
    CKMaskingMapIntF several;
    several.setString(QStringLiteral("xxFR.1.2.3.4EG.5.5.1.1BA.1:.5.5.5.5FL.1.2.3.4"));
    objects = several.mapObjects();
    ASSERT_EQ(objects.size(), 3);
    EXPECT_EQ(objects[1].shape(), CKMapObjectIntF::ShapeEllipse);
    EXPECT_EQ(objects[1].type(), CKMapObjectIntF::TypeG);
    EXPECT_EQ(objects[2].shape(), CKMapObjectIntF::ShapePath);
    EXPECT_EQ(objects[2].type(), CKMapObjectIntF::TypeA);
    EXPECT_EQ(objects[2].stringRect(), QStringLiteral(".1"));
    // The list is kept: a later string does not rebuild it.
    several.setString(QString());
    EXPECT_EQ(several.mapObjects().size(), 3);

    CKMaskingMapIntF empty;
    EXPECT_TRUE(empty.mapObjects().isEmpty());
    EXPECT_FALSE(CKMapObjectIntF::initWithType(QStringLiteral("FRX"), QStringLiteral(".1")).has_value());
    // A frame of other than four numbers is the zero rectangle and draws nothing.
    const auto three = CKMapObjectIntF::initWithType(QStringLiteral("FR"), QStringLiteral(".1.2.3"));
    ASSERT_TRUE(three.has_value());
    EXPECT_TRUE(three->pathForSize(QSizeF(100, 100)).isEmpty());
}

TEST(CKMaskingMapIntF, NumberTokens)
{
    struct Case
    {
        const char* text;
        std::vector<double> frame, path;
    };
    const Case cases[] = {
        {".500", {0.5}, {0.5}},
        {"-.500", {-0.5}, {-0.5}},
        {",1.000", {1.0}, {1.0}},
        {",-1.500.250", {-1.5, 0.25}, {-1.5, 0.25}},
        {"5", {0.5}, {0.5}},
        {"0", {0}, {0}},
        {"123", {0.123}, {0.123}},
        {"-5", {0.5}, {-0.5}},          // frames know no minus before a digit: the minus is skipped
        {"05", {0, 0.5}, {0, 0.5}},
        {",5", {5}, {5}},
        {"1x2", {0.1, 0.2}, {0.1, 0.2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CKMapObjectIntF::frameNumbers(QString::fromLatin1(c.text)), c.frame) << c.text;
        EXPECT_EQ(CKMapObjectIntF::pathNumbers(QString::fromLatin1(c.text), 0), c.path) << c.text;
    }
}

TEST(CKMaskingMapIntF, PathCommands)
{
    const QSizeF size(100, 50);
    auto path = [&](const char* commands) {
        return CKMapObjectIntF::initWithType(QStringLiteral("BR"), QString::fromLatin1(commands))->pathForSize(size);
    };
    QPainterPath p = path("M.1.1l.5.0");
    ASSERT_GE(p.elementCount(), 2);
    EXPECT_EQ(QPointF(p.elementAt(0)), QPointF(10, 5));
    EXPECT_EQ(QPointF(p.elementAt(1)), QPointF(60, 5));

    p = path("M-5.0");
    ASSERT_GE(p.elementCount(), 1);
    EXPECT_EQ(QPointF(p.elementAt(0)), QPointF(-50, 0));

    p = path("Q.1.2.3.4");   // from (0, 0)
    ASSERT_GE(p.elementCount(), 4);
    EXPECT_EQ(QPointF(p.elementAt(0)), QPointF(0, 0));
    EXPECT_EQ(QPointF(p.elementAt(3)), QPointF(30, 20));

    p = path("M0.0C.1.1.2.2.3.3");
    ASSERT_GE(p.elementCount(), 2);
    EXPECT_EQ(p.elementAt(1).type, QPainterPath::CurveToElement);
    EXPECT_EQ(QPointF(p.elementAt(1)), QPointF(10, 5));

    // L with one number draws nothing but resets the current point.
    p = path("M.5.5L.5l.1.1");
    ASSERT_EQ(p.elementCount(), 3);   // move, line, and the closing line back
    EXPECT_EQ(QPointF(p.elementAt(1)), QPointF(10, 5));

    // H and V, absolute and relative; T and lower-case curves are not ours.
    p = path("M.1.1H.5v.2h-1T.1.1q.1.1.2.2");
    ASSERT_GE(p.elementCount(), 4);
    EXPECT_EQ(QPointF(p.elementAt(1)), QPointF(50, 5));
    EXPECT_EQ(QPointF(p.elementAt(2)), QPointF(50, 15));
    EXPECT_EQ(QPointF(p.elementAt(3)), QPointF(40, 15));
    EXPECT_EQ(p.boundingRect(), QRectF(10, 5, 40, 10));
}

TEST(CKMaskingMapIntF, LaterAreasProtectEarlierObjects)
{
    // R1 whole, A1 left half, G1 upper half, A2 lower quarter (y up).
    const QImage mask = drawn(QStringLiteral("FR.000.000,1.000,1.000FA.000.000.500,1.000FG.000.500,1.000.500"
                                             "FA.000.000,1.000.250"));
    EXPECT_EQ(level(mask, 75, 10), 255);   // G1
    EXPECT_EQ(level(mask, 25, 10), 255);   // G1
    EXPECT_EQ(level(mask, 75, 60), 0);     // R1 outside A1 and A2
    EXPECT_EQ(level(mask, 25, 60), 128);   // R1 held off by A1
    EXPECT_EQ(level(mask, 75, 90), 128);   // both held off by A2
    EXPECT_EQ(level(mask, 25, 90), 128);

    // Ellipses, and a frame measured from the bottom edge.
    const QImage ellipse = drawn(QStringLiteral("ER.000.000,1.000.500"));
    EXPECT_EQ(level(ellipse, 50, 75), 0);
    EXPECT_EQ(level(ellipse, 2, 52), 128);
    EXPECT_EQ(level(ellipse, 50, 25), 128);

    EXPECT_EQ(drawn(QString()), greySurface(100, 128));
    EXPECT_EQ(drawn(QStringLiteral("BB.1.1l.5.0l0.5FB.1.1.2.2")), greySurface(100, 128));   // type B
}

TEST(CKMaskingMapIntF, ImageOfTheObjects)
{
    CKMaskingMapIntF map;
    map.setString(QStringLiteral("FR.000.000.500,1.000FG.500.000.500,1.000FA.000.000,1.000.500"));
    map.setSize(QSizeF(10.7, 10.2));
    const QImage image = map.image();
    ASSERT_EQ(image.size(), QSize(10, 10));
    EXPECT_EQ(image.pixelColor(2, 2), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(7, 2), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(7, 8).alpha(), 0);   // the lower half is cleared
    map.setSize(QSizeF(0.5, 10));
    EXPECT_TRUE(map.image().isNull());
}
