/*
 * Draws pictures, text, borders, shadows and backgrounds into a canvas and samples single pixels
 * to see where each of them landed. Most tests get their image from onCanvas(), which makes the
 * canvas and sets the destination; they then set the options under test, call draw() and read the
 * canvas back through drawingContext(). Destinations are given with the origin at the bottom left,
 * while sampled pixels count rows from the top, so a y has to be flipped between the two. The last
 * tests ask for resized copies instead, which need no canvas set up beforehand.
 */
#include "MRVKLN_Image.h"

#include "CIFilter.h"
#include "CapturedStderr.h"
#include "ImageTestSupport.h"

#include <QFont>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace ImageTest;

namespace {

// A picture in four coloured quarters: red top left, green top right, blue bottom left, yellow
// bottom right.
QImage drawQuarters(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = size.width() / 2, h = size.height() / 2;
    painter.fillRect(0, 0, w, h, Qt::red);
    // The right and lower rectangles take what is left after halving, so an odd size is covered
    // too: a width of 5 is split into 2 and 3.
    painter.fillRect(w, 0, size.width() - w, h, Qt::green);
    painter.fillRect(0, h, w, size.height() - h, Qt::blue);
    painter.fillRect(w, h, size.width() - w, size.height() - h, Qt::yellow);
    return image;
}

// The file is made once and then reused, which is why size and orientation are both part of its
// name. The orientation is only a tag added after saving; the stored pixels are the same for every
// value. An empty path means that the file could not be made.
QString quartersJpeg(QSize size, int orientation = 1)
{
    const QString path = tempPath(QStringLiteral("quarters-%1x%2-%3.jpg").arg(size.width()).arg(size.height()).arg(orientation));
    if (!QFile::exists(path)) {
        if (!drawQuarters(size).save(path, "JPEG", 95))
            return {};
        if (orientation != 1 && !QavoTest::setExifOrientation(path, orientation))
            return {};
    }
    return path;
}

// JPEG compression and resampling shift colours a little, so photos are compared channel by
// channel with some slack. Alpha counts as well, so a clear pixel never passes for an opaque
// colour.
bool near(const QColor& a, const QColor& b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// A Qt row of the canvas for a model y (origin bottom left).
int row(const QImage& canvas, double modelY)
{
    // On a canvas 300 high, y = 60 is row 239 and y = 209 is row 90. The -1 is there because rows
    // run from 0 to height - 1.
    return canvas.height() - 1 - int(modelY);
}

// An invalid object gives an image without a picture, for tests of background and border alone.
// The result is null when the object cannot be used or no canvas can be made, so callers with a
// file check it before drawing.
std::shared_ptr<MRVKLN_Image> onCanvas(const QVariant& object, QSize canvasSize, const QRectF& destination)
{
    auto image = object.isValid() ? MRVKLN_Image::imageWithObject(object) : MRVKLN_Image::image();
    if (!image || !image->drawingContextWithCanvasSize(canvasSize))
        return nullptr;
    image->setDestinationRect(destination);
    return image;
}

TEST(MRVKLN_ImageDraw, FittedPhotoLiesBetweenTransparentBands)
{
    const auto image = onCanvas(quartersJpeg(QSize(4000, 3000)), QSize(300, 300), QRectF(0, 0, 300, 300));
    ASSERT_TRUE(image);
    // Rows 37 and 262 are only partly covered by the fitted picture, so the samples keep clear of
    // them: 36 and 264 must be empty, 39 and 260 opaque.
    image->setContentsGravity(MRVKLN_Image::kCAGravityResizeAspect);
    image->draw();
    const QImage canvas = *image->drawingContext();
    // 300 x 225, 37.5 pixels above the bottom.
    for (const int y : {0, 36, 264, 299})
        EXPECT_EQ(canvas.pixelColor(150, y).alpha(), 0) << y;
    for (const int y : {39, 150, 260})
        EXPECT_EQ(canvas.pixelColor(150, y).alpha(), 255) << y;
    EXPECT_TRUE(near(canvas.pixelColor(20, 60), Qt::red));
    EXPECT_TRUE(near(canvas.pixelColor(280, 60), Qt::green));
    EXPECT_TRUE(near(canvas.pixelColor(20, 240), Qt::blue));
    EXPECT_TRUE(near(canvas.pixelColor(280, 240), Qt::yellow));
}

TEST(MRVKLN_ImageDraw, CropShowsTheMiddleQuarter)
{
    const auto image = onCanvas(quartersJpeg(QSize(4000, 3000)), QSize(200, 150), QRectF(0, 0, 200, 150));
    ASSERT_TRUE(image);
    // The crop takes 2000 x 1500 pixels of the photo down to 200 x 150, so the point where the
    // four colours meet falls at (100, 75) and each corner of the canvas shows another colour.
    image->setCropRect(QRectF(0.25, 0.25, 0.5, 0.5));
    image->setIsNormalizedCropRect(true);
    image->draw();
    const QImage canvas = *image->drawingContext();
    // The middle of the photo is where its four quarters meet.
    EXPECT_TRUE(near(canvas.pixelColor(10, 10), Qt::red));
    EXPECT_TRUE(near(canvas.pixelColor(189, 10), Qt::green));
    EXPECT_TRUE(near(canvas.pixelColor(10, 139), Qt::blue));
    EXPECT_TRUE(near(canvas.pixelColor(189, 139), Qt::yellow));
}

// The parameter is the EXIF orientation of the photo being drawn.
class MRVKLN_ImageBorder : public testing::TestWithParam<int> {};

TEST_P(MRVKLN_ImageBorder, ClippingBorderLiesInsideTheDestination)
{
    const int orientation = GetParam();
    // Stored sideways for 5 to 8, so that every picture is shown 200 x 150.
    const QSize stored = orientation >= 5 ? QSize(150, 200) : QSize(200, 150);
    const auto image = onCanvas(quartersJpeg(stored, orientation), QSize(300, 300), QRectF(50, 60, 200, 150));
    ASSERT_TRUE(image);
    image->setHasBorder(true);
    image->draw();
    const QImage canvas = *image->drawingContext();
    // The destination covers y 60 to 209, which is rows 90 to 239 of the 300 high canvas. The
    // points inside lie 3 pixels within each edge and must be border; those outside lie 4 pixels
    // beyond and must be untouched. A border centred on the edge, or placed by the stored instead
    // of the shown shape, would fail here.
    const int top = row(canvas, 209), bottom = row(canvas, 60), middle = (top + bottom) / 2;
    for (const QPoint inside : {QPoint(53, middle), QPoint(246, middle), QPoint(150, top + 3), QPoint(150, bottom - 3)})
        EXPECT_TRUE(near(canvas.pixelColor(inside), Qt::white)) << "orientation " << orientation << " at " << inside.x() << "," << inside.y();
    for (const QPoint outside : {QPoint(46, middle), QPoint(253, middle), QPoint(150, top - 4), QPoint(150, bottom + 4)})
        EXPECT_EQ(canvas.pixelColor(outside).alpha(), 0) << "orientation " << orientation << " at " << outside.x() << "," << outside.y();
    EXPECT_FALSE(near(canvas.pixelColor(70, top + 20), Qt::white));   // the picture itself
}

// 1 and 3 keep the stored shape, 6 and 8 are plain quarter turns, and 5 mirrors the picture as
// well as laying it sideways.
INSTANTIATE_TEST_SUITE_P(Orientations, MRVKLN_ImageBorder, testing::Values(1, 3, 6, 8, 5));

TEST(MRVKLN_ImageDraw, EmptyObjectDrawsBackgroundAndBorder)
{
    // An empty destination stands for the whole canvas, so the border runs along the canvas edges.
    // No width is set: the default border must cover pixel 5 and have ended by pixel 12.
    const auto image = onCanvas(QVariant(), QSize(100, 80), QRectF());
    image->setBackgroundColorCode(QStringLiteral("#FF0000"));
    image->setHasBorder(true);
    image->draw();
    const QImage canvas = *image->drawingContext();
    EXPECT_EQ(canvas.pixelColor(5, 40), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(50, 5), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(50, 40), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(12, 40), QColor(Qt::red));
}

TEST(MRVKLN_ImageDraw, HalfTransparentPictureAtItsOwnSizeBlendsOverTheBackground)
{
    // Drawn at its own size on whole pixels, the picture goes over the canvas without resampling:
    // its clear band leaves the background, its half-covering blue is mixed with it.
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(QColor(0, 0, 255, 128));
    {
        QPainter painter(&picture);
        // With the default mode, painting a transparent colour would change nothing; Source
        // replaces the pixels and so really clears the band. The painter lives in its own block so
        // that it has finished before the picture is passed on.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(0, 0, 10, 20, Qt::transparent);
    }
    const auto image = onCanvas(picture, QSize(60, 30), QRectF(10, 5, 40, 20));
    image->setBackgroundColorCode(QStringLiteral("#FF0000"));
    image->draw();
    const QImage canvas = image->drawingContext()->convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(canvas.pixelColor(5, 15), QColor(Qt::transparent)) << "outside the destination";
    EXPECT_EQ(canvas.pixelColor(15, 15), QColor(Qt::red)) << "the picture's clear band";
    // Blue with alpha 128 keeps 127 of the red below and adds 128 of blue. The slack of 2 is for
    // rounding.
    EXPECT_TRUE(near(canvas.pixelColor(35, 15), QColor(127, 0, 128), 2)) << "half blue over red";
}

TEST(MRVKLN_ImageDraw, FramingBorderShrinksThePicture)
{
    QImage blue(64, 32, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    const auto image = onCanvas(blue, QSize(200, 100), QRectF(0, 0, 200, 100));
    image->setHasBorder(true);
    // Here the border takes its room from the picture instead of covering its edge: with a width
    // of 10, the picture is drawn into the 180 x 80 left inside the 200 x 100 destination. Pixels
    // 12, 187 and 87 lie just within that area.
    image->setBorderClipsContent(false);
    image->setBorderWidth(10);
    image->draw();
    const QImage canvas = *image->drawingContext();
    EXPECT_EQ(canvas.pixelColor(5, 50), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(100, 95), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(12, 50), QColor(Qt::blue));
    EXPECT_EQ(canvas.pixelColor(187, 87), QColor(Qt::blue));
}

TEST(MRVKLN_ImageDraw, RotationTurnsEverythingClockwise)
{
    // A 200 x 100 destination in the middle of a 400 x 400 canvas, turned a quarter.
    const auto image = onCanvas(drawQuarters(QSize(200, 100)), QSize(400, 400), QRectF(100, 150, 200, 100));
    // The turn is about the middle of the destination, (200, 200). Columns 100 to 300 and rows 150
    // to 250 become columns 150 to 250 and rows 100 to 300, so (120, 200) is left empty.
    image->setRotation(M_PI / 2);
    image->setBackgroundColorCode(QStringLiteral("#00000000"));
    image->draw();
    const QImage canvas = *image->drawingContext();
    // Now 100 wide and 200 high about (200, 200); the red top-left quarter is at the top right.
    EXPECT_TRUE(near(canvas.pixelColor(230, 130), Qt::red));
    EXPECT_TRUE(near(canvas.pixelColor(170, 130), Qt::blue));
    EXPECT_TRUE(near(canvas.pixelColor(230, 270), Qt::green));
    EXPECT_EQ(canvas.pixelColor(120, 200).alpha(), 0);   // inside the unturned destination only
}

TEST(MRVKLN_ImageDraw, RefusalsAreLogged)
{
    {
        MRVKLN_Image image;
        CapturedStderr captured;
        image.draw();
        const QString log = captured.text();
        // The count is exact, so a change in how often draw() asks for the missing context shows
        // up here. The enclosing block ends this capture before the next one begins.
        EXPECT_EQ(log.count(QStringLiteral("to create a context before accessing this property!")), 2);
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR: set a drawing context before attempting to draw!")));
    }
    // Only the height is zero here. Unlike a wholly empty rectangle, this does not stand for the
    // canvas: the draw is refused and not even the background appears.
    const auto image = onCanvas(QVariant(), QSize(50, 50), QRectF(10, 10, 100, 0));
    image->setBackgroundColorCode(QStringLiteral("#FF0000"));
    CapturedStderr captured;
    image->draw();
    EXPECT_TRUE(captured.text().contains(QStringLiteral("ERROR: attempting to draw an image with zero height")));
    EXPECT_EQ(image->drawingContext()->pixelColor(20, 20).alpha(), 0);
}

TEST(MRVKLN_ImageDraw, ZeroDestinationStretchesThePictureOverTheCanvas)
{
    // No gravity is set, so the square is stretched to 600 x 400. Fitted, it would be 400 x 400
    // and leave the pixel at (5, 5) clear.
    const auto image = onCanvas(drawQuarters(QSize(40, 40)), QSize(600, 400), QRectF());
    image->draw();
    const QImage canvas = *image->drawingContext();
    EXPECT_TRUE(near(canvas.pixelColor(5, 5), Qt::red));
    EXPECT_TRUE(near(canvas.pixelColor(594, 394), Qt::yellow));
}

TEST(MRVKLN_ImageDraw, ShadowFallsFromTheContentNotTheBackground)
{
    QImage white(100, 100, QImage::Format_RGB32);
    white.fill(Qt::white);
    const auto image = onCanvas(white, QSize(300, 300), QRectF(50, 150, 100, 100));
    image->setHasShadow(true);
    // Offsets follow the canvas model, where y runs upwards, so a negative height moves the shadow
    // down.
    image->setShadowOffset(QSizeF(30, -30));   // right and down
    image->setShadowBlur(4);
    // The last two digits are the alpha, which makes this an opaque black.
    image->setShadowColorCode(QStringLiteral("#000000FF"));
    image->draw();
    const QImage canvas = *image->drawingContext();
    // The picture covers Qt (50..150, 50..150); its shadow (80..180, 80..180) shows beyond it.
    EXPECT_EQ(canvas.pixelColor(100, 100), QColor(Qt::white));
    // This point is outside the picture and 15 pixels inside the shadow, too far from the edge for
    // a blur of 4 to lighten it.
    EXPECT_EQ(canvas.pixelColor(165, 165), QColor(Qt::black));
    EXPECT_EQ(canvas.pixelColor(40, 40).alpha(), 0);
    EXPECT_GT(canvas.pixelColor(181, 165).alpha(), 0);    // blurred edge
    EXPECT_LT(canvas.pixelColor(181, 165).alpha(), 255);

    // A wide blur (worked out on a reduced mask) still centres on the offset content and fades
    // alike on every side.
    const auto wide = onCanvas(white, QSize(300, 300), QRectF(50, 150, 100, 100));
    wide->setHasShadow(true);
    wide->setShadowOffset(QSizeF(30, -30));
    wide->setShadowBlur(24);
    wide->setShadowColorCode(QStringLiteral("#000000FF"));
    wide->draw();
    const QImage soft = *wide->drawingContext();
    EXPECT_EQ(soft.pixelColor(100, 100), QColor(Qt::white));
    EXPECT_GT(soft.pixelColor(165, 130).alpha(), 200);   // well inside the shadow's right edge
    // Picture and shadow are both symmetrical about the diagonal, so swapping x and y must give
    // about the same alpha. A mask scaled back with a shift to one side would break this at the
    // points inside and beyond the edge.
    EXPECT_NEAR(soft.pixelColor(165, 130).alpha(), soft.pixelColor(130, 165).alpha(), 12);
    EXPECT_NEAR(soft.pixelColor(190, 130).alpha(), soft.pixelColor(130, 190).alpha(), 12);
    EXPECT_NEAR(soft.pixelColor(180, 130).alpha(), 128, 40);   // the shadow's edge, half covered
    EXPECT_EQ(soft.pixelColor(240, 130).alpha(), 0);

    // The same rectangle and offset with a background only: the point that was black above must
    // stay clear, since a background casts no shadow.
    const auto background = onCanvas(QVariant(), QSize(300, 300), QRectF(50, 150, 100, 100));
    background->setBackgroundColorCode(QStringLiteral("#FFFFFF"));
    background->setHasShadow(true);
    background->setShadowOffset(QSizeF(30, -30));
    background->setShadowColorCode(QStringLiteral("#000000FF"));
    background->draw();
    EXPECT_EQ(background->drawingContext()->pixelColor(165, 165).alpha(), 0);
}

TEST(MRVKLN_ImageDraw, FiltersRunOnThePictureAtDestinationSize)
{
    const auto image = onCanvas(drawQuarters(QSize(400, 300)), QSize(80, 60), QRectF(0, 0, 80, 60));
    std::shared_ptr<CIFilter> grey = CIFilter::filterWithName(QStringLiteral("CIColorControls"));
    ASSERT_TRUE(grey);
    // Without saturation the three channels become equal, so red turns grey whatever its
    // brightness.
    grey->setValue(QStringLiteral("inputSaturation"), 0.0);
    image->setImageFilters({grey});
    image->setApplyImageFilters(true);
    image->draw();
    const QColor filtered = image->drawingContext()->pixelColor(10, 10);
    EXPECT_NEAR(filtered.red(), filtered.green(), 2);
    EXPECT_NEAR(filtered.green(), filtered.blue(), 2);
    // The filter stays in the list and only the switch is turned off. The second draw goes onto
    // the same canvas, where the opaque picture covers the grey one completely.
    image->setApplyImageFilters(false);
    image->draw();
    EXPECT_TRUE(near(image->drawingContext()->pixelColor(10, 10), Qt::red));
}

TEST(MRVKLN_ImageDraw, TextShrinksToFitItsRectangle)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSizeF(40);
    const auto text = MRVKLN_Image::imageWithDrawingString(QStringLiteral("A text of thirty characters..."),
                                                           {{kNSFontAttributeName, font}});
    ASSERT_TRUE(text->drawingContextWithCanvasSize(QSizeF(300, 100)));
    // Thirty characters at 40 points are far too large for 100 x 20, so the font has to shrink. On
    // a canvas 100 high, y 40 to 60 is also rows 40 to 60, which is where the rectangle below
    // comes from.
    text->setDestinationRect(QRectF(100, 40, 100, 20));
    text->draw();
    const QImage canvas = *text->drawingContext();
    const DrawnPixels drawn = drawnPixels(canvas, QRect(100, 100 - 60, 100, 20));
    // The lower limit makes sure that text was really drawn; an empty canvas would also have
    // nothing outside.
    EXPECT_GT(drawn.inside, 50);
    EXPECT_EQ(drawn.outside, 0);
}

TEST(MRVKLN_ImageDraw, CopyWithMaxDimensionKeepsTheShownShape)
{
    const auto upright = MRVKLN_Image::imageWithObject(quartersJpeg(QSize(4000, 3000)));
    // The limit applies to the longer side: 4000 becomes 1000, a factor of 0.25, and 3000 becomes
    // 750.
    const QImage copy = upright->copyWithMaxDimension(1000);
    EXPECT_EQ(copy.size(), QSize(1000, 750));
    EXPECT_TRUE(near(copy.pixelColor(5, 5), Qt::red));
    EXPECT_TRUE(near(copy.pixelColor(994, 744), Qt::yellow));

    // Stored 4000 x 3000 with orientation 6, a portrait: 750 x 1000 and no bands.
    const auto sideways = MRVKLN_Image::imageWithObject(quartersJpeg(QSize(4000, 3000), 6));
    const QImage turned = sideways->copyWithMaxDimension(1000);
    EXPECT_EQ(turned.size(), QSize(750, 1000));
    // Opaque corners show that the copy has the turned shape itself and is not a portrait fitted
    // into a landscape canvas.
    for (const QPoint corner : {QPoint(2, 2), QPoint(747, 2), QPoint(2, 997), QPoint(747, 997)})
        EXPECT_EQ(turned.pixelColor(corner).alpha(), 255);
    // The stored top-left (red) is shown at the top right.
    EXPECT_TRUE(near(turned.pixelColor(740, 10), Qt::red));
}

TEST(MRVKLN_ImageDraw, ResampleFollowsThePicturesShapeUnlessStrict)
{
    const auto portrait = MRVKLN_Image::imageWithObject(drawQuarters(QSize(30, 60)));
    // A portrait turns the requested 300 x 200 into 200 x 300 unless the last argument is true, in
    // which case the size is kept as given. The answer is the requested box, not the 150 x 300
    // that the fitted picture covers.
    EXPECT_EQ(portrait->resampleWithSize(QSizeF(300, 200), MRVKLN_Image::kCAGravityResizeAspect, false).size(), QSize(200, 300));
    EXPECT_EQ(portrait->resampleWithSize(QSizeF(300, 200), MRVKLN_Image::kCAGravityResizeAspect, true).size(), QSize(300, 200));
}

} // namespace
