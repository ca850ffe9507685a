#include "SpindrelMaskAreas.h"

#include "CapturedStderr.h"
#include "Logger.h"

#include "GeometryText.h"

#include <gtest/gtest.h>

namespace {

QImage keyerMask(int width, int height, quint16 value)
{
    QImage mask(width, height, QImage::Format_Grayscale16);
    mask.fill(QColor::fromRgba64(value, value, value));
    return mask;
}

int level(const QImage& image, int x, int y)
{
    return image.constScanLine(y)[x];
}

QVariantList entry(const QString& word, const QStringList& objects)
{
    QVariantList list{word};
    for (const QString& object : objects)
        list << object;
    return list;
}

} // namespace

TEST(SpindrelMaskAreas, StringsOfPointsAndRectangles)
{
    // The areas and the keyer request read their strings with the platform's geometry reader.
    EXPECT_EQ(GeometryText::pointFromString(QStringLiteral("{1.5, -2}")), QPointF(1.5, -2));
    EXPECT_EQ(GeometryText::rectFromString(QStringLiteral("{{0, 0.25}, {10, 5e1}}")), QRectF(0, 0.25, 10, 50));
    // Missing numbers read as 0, as the platform reads them.
    EXPECT_EQ(GeometryText::rectFromString(QStringLiteral("{{1, 2}, {3}}")), QRectF(1, 2, 3, 0));
    EXPECT_EQ(GeometryText::pointFromString(QStringLiteral("{0.5}")), QPointF(0.5, 0));
    EXPECT_EQ(GeometryText::pointFromString(QStringLiteral("nonsense")), QPointF());
}

TEST(SpindrelMaskAreas, WithoutAreasTheMaskComesBackInEightBits)
{
    const QImage shaped = SpindrelMaskAreas::maskImageFromImage(keyerMask(8, 4, 32896), {});
    ASSERT_EQ(shaped.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(shaped.size(), QSize(8, 4));
    EXPECT_EQ(level(shaped, 3, 3), 128);
    EXPECT_TRUE(SpindrelMaskAreas::maskImageFromImage(QImage(), {}).isNull());
}

TEST(SpindrelMaskAreas, MaskingMapOfThreeCharactersWinsOverTheLists)
{
    const QImage mask = keyerMask(100, 100, 65535);
    const QVariantMap exclude{{"excludeMask", QVariantList{entry("rect", {"{{0, 0}, {10, 5}}"})}}};

    QVariantMap shortMap = exclude;
    shortMap["inputMaskingMap"] = QStringLiteral("FR");   // two characters: the lists apply
    const QImage listed = SpindrelMaskAreas::maskImageFromImage(mask, shortMap);
    EXPECT_EQ(level(listed, 5, 5), 255);
    EXPECT_EQ(level(listed, 50, 50), 0);

    QVariantMap withMap = exclude;
    withMap["inputMaskingMap"] = QStringLiteral("FR.000.000.500,1.000");
    const QImage mapped = SpindrelMaskAreas::maskImageFromImage(mask, withMap);
    EXPECT_EQ(level(mapped, 25, 50), 0);     // painted black by the map
    EXPECT_EQ(level(mapped, 75, 50), 255);   // the keyer's mask, the exclude list unused
}

TEST(SpindrelMaskAreas, ExcludeKeepsTheMaskOnlyInsideItsAreas)
{
    const QVariantMap settings{{"excludeMask", QVariantList{entry("rect", {"{{0, 0}, {10, 5}}"})}}};
    const QImage shaped = SpindrelMaskAreas::maskImageFromImage(keyerMask(100, 100, 32896), settings);
    // Rows 0 to 9 from the top, columns 0 to 19.
    EXPECT_EQ(level(shaped, 19, 9), 128);
    EXPECT_EQ(level(shaped, 0, 0), 128);
    EXPECT_EQ(level(shaped, 20, 9), 0);
    EXPECT_EQ(level(shaped, 19, 10), 0);
    EXPECT_EQ(level(shaped, 60, 60), 0);
}

TEST(SpindrelMaskAreas, IncludeAreasAreWhite)
{
    const QImage black = keyerMask(100, 100, 0);
    const QImage rect = SpindrelMaskAreas::maskImageFromImage(
        black, {{"includeMask", QVariantList{entry("rectangle", {"ignored", "{{0, 0}, {10, 5}}"})}}});
    EXPECT_EQ(level(rect, 19, 9), 255);
    EXPECT_EQ(level(rect, 20, 9), 0);
    EXPECT_EQ(level(rect, 19, 10), 0);

    const QImage oval = SpindrelMaskAreas::maskImageFromImage(
        black, {{"includeMask", QVariantList{entry("oval", {"{{10, 10}, {30, 30}}"})}}});
    EXPECT_EQ(level(oval, 50, 50), 255);   // the centre of the ellipse in (20, 20, 60, 60)
    EXPECT_EQ(level(oval, 22, 22), 0);     // its frame's corner is outside

    // Free-form points are doubled and measured from the bottom edge.
    const QImage triangle = SpindrelMaskAreas::maskImageFromImage(
        black, {{"includeMask", QVariantList{entry("freeform", {"{0, 0}", "{10, 0}", "{10, 5}"})}}});
    EXPECT_EQ(level(triangle, 18, 99), 255);
    EXPECT_EQ(level(triangle, 2, 91), 0);
    EXPECT_EQ(level(triangle, 18, 2), 0);

    // Unknown words and malformed entries are passed over.
    const QVariantList junk{entry("ovals", {"{{0, 0}, {50, 50}}"}), QVariant(5), QVariantList{},
                            QVariantList{7, QStringLiteral("{{0, 0}, {50, 50}}")},
                            QVariantList{QStringLiteral("free"), 3, QVariantMap{}}, entry("free", {})};
    EXPECT_EQ(SpindrelMaskAreas::maskImageFromImage(black, {{"includeMask", junk}}).pixelColor(10, 10), QColor(0, 0, 0));
}

TEST(SpindrelMaskAreas, LaterAreasOfTheMapProtectEarlierOnes)
{
    const auto drawn = [](const QString& map) {
        return SpindrelMaskAreas::maskImageFromImage(keyerMask(100, 100, 32896), {{"inputMaskingMap", map}});
    };
    // R1 whole, A1 left half, G1 upper half, A2 lower quarter (the map counts y from the bottom).
    const QImage mask = drawn(QStringLiteral("FR.000.000,1.000,1.000FA.000.000.500,1.000FG.000.500,1.000.500"
                                             "FA.000.000,1.000.250"));
    EXPECT_EQ(level(mask, 75, 10), 255);   // G1
    EXPECT_EQ(level(mask, 25, 10), 255);   // G1
    EXPECT_EQ(level(mask, 75, 60), 0);     // R1 outside A1 and A2
    EXPECT_EQ(level(mask, 25, 60), 128);   // R1 held off by A1: the keyer's mask
    EXPECT_EQ(level(mask, 75, 90), 128);   // both held off by A2
    EXPECT_EQ(level(mask, 25, 90), 128);

    // Ellipses, and a frame measured from the bottom edge.
    const QImage ellipse = drawn(QStringLiteral("ER.000.000,1.000.500"));
    EXPECT_EQ(level(ellipse, 50, 75), 0);
    EXPECT_EQ(level(ellipse, 2, 52), 128);
    EXPECT_EQ(level(ellipse, 50, 25), 128);

    // Areas of type B and colour samples belong to the filter plug-in: they leave the mask alone.
    const QImage untouched = drawn(QStringLiteral("BB.1.1l.5.0l0.5FB.1.1.2.2FL.1.1.5.5"));
    for (const QPoint p : {QPoint(15, 85), QPoint(50, 50), QPoint(30, 70)})
        EXPECT_EQ(level(untouched, p.x(), p.y()), 128);
}

TEST(SpindrelMaskAreas, AHugeMapIsReadWithinTheCapsAndLogsAFewLines)
{
    // 40,000 characters of areas over the whole frame, red and green taking turns, then a stray tail.
    QString map;
    for (int i = 0; map.size() < 40000; ++i)
        map += i % 2 ? QStringLiteral("FG0,0,1.000,1.000") : QStringLiteral("FR0,0,1.000,1.000");
    map += QStringLiteral("qqq");
    CapturedStderr captured;
    const QImage mask = SpindrelMaskAreas::maskImageFromImage(keyerMask(300, 200, 32896), {{"inputMaskingMap", map}});
    Logger::flush();
    const QStringList lines = captured.lines();
    ASSERT_EQ(mask.size(), QSize(300, 200));
    // Only the first areas are drawn: the last of them, number 512, is green.
    EXPECT_EQ(level(mask, 150, 100), 255);
    EXPECT_LE(lines.size(), 3) << lines.join('\n').toStdString();
}
