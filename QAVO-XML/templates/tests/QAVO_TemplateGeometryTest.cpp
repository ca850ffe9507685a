/*
 * Checks how a layer stores its rectangle, the values derived from it and its placement settings.
 * Values go in through setters, or as raw text under their key, and come back through getters that
 * scale, parse or fall back to a default. The scale is applied at that boundary: a frame is
 * divided by it when stored and multiplied when read. Positions in the whole layout come from
 * walking up the parents, and a refused size leaves the stored frame alone and logs a line.
 */
#include "QAVO_Template.h"

#include "CapturedStderr.h"

#include "GeometryText.h"

#include <gtest/gtest.h>

// With scale 0.5 a width of 400 is stored as 400 / 0.5 = 800 and read back as 800 * 0.5 = 400. The
// scale has to be set before the frame, since setFrame divides by the scale in force at that
// moment.
TEST(QAVO_TemplateGeometry, FramesAreStoredUnscaled)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setScale(0.5);
    layer->setFrame(QRectF(100, 50, 400, 300));
    EXPECT_EQ(layer->objectForKeyedSubscript(QAVO_Template::kFrameKey).toRectF(), QRectF(200, 100, 800, 600));
    EXPECT_EQ(layer->frameUnscaled(), QRectF(200, 100, 800, 600));
    EXPECT_EQ(layer->frame(), QRectF(100, 50, 400, 300));
    EXPECT_EQ(layer->width(), 400);

    // A scale that is set but not positive: stored as given, read as zero.
    layer->setScale(0.0);
    layer->setFrame(QRectF(1, 2, 3, 4));
    EXPECT_EQ(layer->frameUnscaled(), QRectF(1, 2, 3, 4));
    EXPECT_EQ(layer->frame(), QRectF(0, 0, 0, 0));

    // A rectangle text read from a file counts as the frame too.
    const QAVO_TemplatePtr read = QAVO_Template::makeForCopy();
    read->setObject(QStringLiteral("{{0.25, 0.25}, {0.5, 0.5}}"), QAVO_Template::kFrameKey);
    EXPECT_EQ(read->frame(), QRectF(0.25, 0.25, 0.5, 0.5));
    EXPECT_EQ(GeometryText::stringFromRect(read->frame()), QStringLiteral("{{0.25, 0.25}, {0.5, 0.5}}"));
}

// setFrame refuses only negative sizes, while setWidth and setHeight also refuse zero. Three
// refused calls give three lines in call order, and the frame accepted first remains.
TEST(QAVO_TemplateGeometry, SettersRefuseWhatNoFrameCanBe)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setFrame(QRectF(0, 0, 0, 10));   // a zero width is accepted here
    EXPECT_EQ(layer->frame(), QRectF(0, 0, 0, 10));

    CapturedStderr captured;
    layer->setWidth(0);
    layer->setFrame(QRectF(0, 0, -1, -2));
    layer->setHeight(-5);
    const QStringList lines = captured.lines();
    ASSERT_EQ(lines.size(), 3) << captured.text().toStdString();
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral("ERROR: attempt to set non-positive width 0.000000")));
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("ERROR: attempt to set negative width -1.000000")));   // the height is not logged
    EXPECT_TRUE(lines.at(2).endsWith(QStringLiteral("ERROR: attempt to set non-positive height -5.000000")));
    EXPECT_EQ(layer->frame(), QRectF(0, 0, 0, 10));
}

// Each parent's origin is added and the size is kept: 100 + 10 = 110 and 200 + 20 = 220. A height
// of zero gives the aspect ratio 1.0 instead of a division by zero.
TEST(QAVO_TemplateGeometry, TopLevelFramesAndAspect)
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    const QAVO_TemplatePtr container = QAVO_Template::containerWithFrame(QRectF(100, 200, 500, 500));
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setFrame(QRectF(10, 20, 30, 40));
    container->setParent(layout);
    layer->setParent(container);
    EXPECT_EQ(layer->frameTopLevel(), QRectF(110, 220, 30, 40));
    layer->setFrame(QRectF(0, 0, 300, 0));
    EXPECT_EQ(layer->aspectRatio(), 1.0);
    layer->setFrame(QRectF(0, 0, 300, 150));
    EXPECT_EQ(layer->aspectRatio(), 2.0);
    // An object that is its own parent ends the walk.
    layout->setParent(layout);
    EXPECT_EQ(layer->frameTopLevel(), QRectF(100, 200, 300, 150));
}

// Unit 0 cuts off the fraction towards zero, so 599.9 gives 599 and -2.5 gives -2. The others
// divide by the resolution of 300: 600 / 300 = 2.00, times 2.54 is 5.08, times 25.4 is 50.80.
TEST(QAVO_TemplateGeometry, DisplayLengthsInEveryUnit)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    struct Case { uint unit; double length; const char* text; };
    const Case cases[] = {{0, 600, "600"}, {1, 600, "2.00"}, {2, 600, "5.08"}, {3, 600, "50.80"}, {0, 599.9, "599"}, {0, -2.5, "-2"}};
    for (const Case& c : cases) {
        layer->setDisplayUnit(c.unit);
        EXPECT_EQ(layer->displayLength(c.length), QLatin1String(c.text)) << c.unit << " " << c.length;
    }
    layer->setDisplayUnit(9);
    EXPECT_TRUE(layer->displayLength(600).isNull());
    layer->setDisplayResolution(72);   // kept, never read
    EXPECT_EQ(layer->displayResolution(), 300);
}

TEST(QAVO_TemplateGeometry, PlacementValues)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    EXPECT_EQ(layer->autorotate(), QVariant(true));
    EXPECT_EQ(layer->gravity(), QStringLiteral("resizeAspectFill"));
    layer->setGravity(QStringLiteral("resizeAspect"));
    EXPECT_EQ(layer->gravity(), QStringLiteral("resizeAspect"));
    // Gravity names are compared with their case, and an unknown one reads as the default
    // resizeAspectFill.
    layer->setGravity(QStringLiteral("ResizeAspect"));
    EXPECT_EQ(layer->gravity(), QStringLiteral("resizeAspectFill"));
    EXPECT_EQ(QAVO_Template::normalizedGravity(QStringLiteral("resize")), QStringLiteral("resize"));

    EXPECT_FALSE(layer->hasCropRect());
    layer->setObject(QStringLiteral("{{0.1, 0.2}, {0.5, 0.5}}"), QAVO_Template::kCropRectKey);
    layer->setObject(QStringLiteral("no"), QAVO_Template::kNormalKey);
    layer->setObject(QStringLiteral("{640, 480}"), QAVO_Template::kMaxDestRectKey);
    // A value that cannot be parsed still counts as present: hasDestinationRect answers true while
    // the rectangle is empty, so a caller has to check the rectangle too.
    layer->setObject(QStringLiteral("broken"), QAVO_Template::kCroppedDestRectKey);
    EXPECT_TRUE(layer->hasCropRect());
    EXPECT_TRUE(layer->isNormalizedCropRect());   // present, whatever it holds
    EXPECT_EQ(layer->unflippedCropRect(), QRectF(0.1, 0.2, 0.5, 0.5));
    EXPECT_EQ(layer->destinationSize(), QSizeF(640, 480));
    EXPECT_TRUE(layer->hasDestinationRect());
    EXPECT_EQ(layer->unflippedDestinationRect(), QRectF());
    layer->setRotation(QStringLiteral("1.5"));
    // The rotation comes back in the type it was given, here a text, so code that calculates with
    // it must convert it first.
    EXPECT_EQ(layer->rotation(), QVariant(QStringLiteral("1.5")));
}
