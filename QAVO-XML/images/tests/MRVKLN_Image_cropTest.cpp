/*
 * Checks how a picture is cut and placed when it is cropped to a destination, first as pure
 * geometry and then on real pixels. A table of cases goes through cropPlacement(), which answers
 * where the whole stored picture must lie for the wanted part to show in the output. The later
 * tests run croppedThisImage() mostly on a picture in four colours, so that the colour of a
 * sampled pixel tells which part landed there. Destination, crop and gravity are set first,
 * because the result is worked out from them.
 */
#include "MRVKLN_Image.h"

#include "CapturedStderr.h"
#include "ImageTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace ImageTest;

namespace {

using Placement = MRVKLN_Image::CropPlacement;

// The oriented size and the crop describe the picture as shown, while output and picture are in
// the stored orientation with y running upwards. A sideways case with destination 150 x 200
// therefore expects an output of 200 x 150. The crop is in fractions of the picture when
// normalized is true, otherwise in pixels.
struct PlacementCase
{
    const char* what;
    QSizeF destination;
    QSizeF oriented;
    QRectF crop;
    bool normalized;
    int orientation;
    bool fit;
    QSizeF output;
    QRectF picture;
    bool corrected;
};

class CropPlacementTable : public testing::TestWithParam<PlacementCase> {};

TEST_P(CropPlacementTable, PlacesTheWholeStoredPicture)
{
    const PlacementCase c = GetParam();
    const Placement placement =
        MRVKLN_Image::cropPlacement(c.destination, c.oriented, c.crop, c.normalized, c.orientation, c.fit);
    EXPECT_EQ(placement.outputSize, c.output) << c.what;
    EXPECT_NEAR(placement.pictureRect.x(), c.picture.x(), 1e-9) << c.what;
    EXPECT_NEAR(placement.pictureRect.y(), c.picture.y(), 1e-9) << c.what;
    EXPECT_NEAR(placement.pictureRect.width(), c.picture.width(), 1e-9) << c.what;
    EXPECT_NEAR(placement.pictureRect.height(), c.picture.height(), 1e-9) << c.what;
    EXPECT_EQ(placement.aspectCorrected, c.corrected) << c.what;
}

const QSizeF k4000x3000(4000, 3000);

// Fit takes the smaller scale and fill the larger: 4000 x 3000 into 300 x 300 gives 0.075 with
// bands of 37.5, or 0.1 with 50 cut off on either side. The crop of another shape is 2000 x 750
// for a 200 x 150 output; the larger scale, 0.2, makes the picture 800 x 600, and y is -450
// because its top 150 must show.
INSTANTIATE_TEST_SUITE_P(
    Crops, CropPlacementTable,
    testing::Values(
        PlacementCase{"fit, no crop", {300, 300}, k4000x3000, {}, true, 1, true, {300, 300}, {0, 37.5, 300, 225}, false},
        PlacementCase{"fill, no crop", {300, 300}, k4000x3000, {}, true, 1, false, {300, 300}, {-50, 0, 400, 300}, false},
        PlacementCase{"middle quarter", {200, 150}, k4000x3000, {0.25, 0.25, 0.5, 0.5}, true, 1, false, {200, 150},
                      {-100, -75, 400, 300}, false},
        PlacementCase{"middle quarter in pixels", {200, 150}, k4000x3000, {1000, 750, 2000, 1500}, false, 1, false,
                      {200, 150}, {-100, -75, 400, 300}, false},
        // Shown 3000 x 4000; its top-left quarter is the stored bottom-left quarter.
        PlacementCase{"sideways top-left quarter", {150, 200}, {3000, 4000}, {0, 0, 0.5, 0.5}, true, 6, false,
                      {200, 150}, {0, 0, 400, 300}, false},
        PlacementCase{"zero-width crop", {300, 300}, k4000x3000, {0.2, 0.2, 0, 0.5}, true, 1, true, {300, 300},
                      {0, 37.5, 300, 225}, false},
        PlacementCase{"crop of another shape", {200, 150}, k4000x3000, {0, 0, 0.5, 0.25}, true, 1, false, {200, 150},
                      {0, -450, 800, 600}, true},
        // Orientation 2 shows the stored picture mirrored: the shown left half is the stored right half.
        PlacementCase{"mirrored left half", {100, 150}, k4000x3000, {0, 0, 0.5, 1}, true, 2, false, {100, 150},
                      {-100, 0, 200, 150}, false},
        // Orientation 5 is sideways like 6, and mirrored: the shown top-left quarter is stored top-left.
        PlacementCase{"transposed top-left quarter", {150, 200}, {3000, 4000}, {0, 0, 0.5, 0.5}, true, 5, false,
                      {200, 150}, {0, -150, 400, 300}, false}));

// A 4 x 3 picture becomes 3 x 4 for 6 and 8, so the unit square at the origin lands at y = 3 for 6
// and at x = 2 for 8. The reverse call takes the turned size, and orientation 0 changes nothing.
TEST(MRVKLN_ImageCrop, RectangleTransformsOfTheTurningValues)
{
    const QRectF unit(0, 0, 1, 1);
    EXPECT_EQ(MRVKLN_Image::transformedRect(unit, QSizeF(4, 3), 6), QRectF(0, 3, 1, 1));
    EXPECT_EQ(MRVKLN_Image::transformedRect(unit, QSizeF(4, 3), 8), QRectF(2, 0, 1, 1));
    EXPECT_EQ(MRVKLN_Image::transformedRect(unit, QSizeF(4, 3), 3), QRectF(3, 2, 1, 1));
    EXPECT_EQ(MRVKLN_Image::reverseTransformedRect(QRectF(0, 3, 1, 1), QSizeF(3, 4), 6), unit);
    EXPECT_EQ(MRVKLN_Image::transformedRect(unit, QSizeF(4, 3), 0), unit);
    EXPECT_EQ(MRVKLN_Image::strForColorSpaceModel(2), QStringLiteral("CMYK"));
    EXPECT_EQ(MRVKLN_Image::strForColorSpaceModel(-1), QStringLiteral("unknown"));
}

// A 400 x 300 picture in four coloured quarters: red top left, green top right, blue bottom
// left, yellow bottom right.
QImage quarters()
{
    // A new QImage has undefined pixels, so the four rectangles must cover it completely.
    QImage image(400, 300, QImage::Format_RGBA8888_Premultiplied);
    QPainter painter(&image);
    painter.fillRect(0, 0, 200, 150, Qt::red);
    painter.fillRect(200, 0, 200, 150, Qt::green);
    painter.fillRect(0, 150, 200, 150, Qt::blue);
    painter.fillRect(200, 150, 200, 150, Qt::yellow);
    return image;
}

TEST(MRVKLN_ImageCrop, TheMiddleQuarterFillsTheOutput)
{
    MRVKLN_Image image(quarters(), QVariantMap());
    image.setDestinationRect(QRectF(0, 0, 200, 150));
    // The crop is 200 x 150 pixels, the size of the destination, so nothing is scaled and the
    // colours can be compared exactly. Output pixel (5, 5) is picture pixel (105, 80), still in
    // the red quarter.
    image.setCropRect(QRectF(0.25, 0.25, 0.5, 0.5));
    image.setIsNormalizedCropRect(true);
    const QImage cropped = image.croppedThisImage();
    ASSERT_EQ(cropped.size(), QSize(200, 150));
    EXPECT_EQ(cropped.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(cropped.pixelColor(194, 5), QColor(Qt::green));
    EXPECT_EQ(cropped.pixelColor(5, 144), QColor(Qt::blue));
    EXPECT_EQ(cropped.pixelColor(194, 144), QColor(Qt::yellow));
}

TEST(MRVKLN_ImageCrop, FitLeavesTransparentBands)
{
    MRVKLN_Image image(quarters(), QVariantMap());
    // The scale is 0.75, so the picture is 300 x 225 and lies between rows 37.5 and 262.5. Rows 45
    // and 254 are just inside it.
    image.setDestinationRect(QRectF(0, 0, 300, 300));
    image.setContentsGravity(MRVKLN_Image::kCAGravityResizeAspect);
    const QImage cropped = image.croppedThisImage();
    ASSERT_EQ(cropped.size(), QSize(300, 300));
    EXPECT_EQ(cropped.pixelColor(150, 20).alpha(), 0);    // above the picture
    EXPECT_EQ(cropped.pixelColor(150, 280).alpha(), 0);   // below it
    EXPECT_EQ(cropped.pixelColor(10, 45), QColor(Qt::red));
    EXPECT_EQ(cropped.pixelColor(290, 254), QColor(Qt::yellow));
}

TEST(MRVKLN_ImageCrop, RotationBeforeCropTurnsClockwise)
{
    MRVKLN_Image image(quarters(), QVariantMap());
    image.setDestinationRect(QRectF(0, 0, 300, 300));
    image.setContentsGravity(MRVKLN_Image::kCAGravityResizeAspect);
    // The turned picture is 300 x 400 and is fitted at 0.75 to 225 x 300, which leaves 37.5 clear
    // columns at each side; column 10 is one of them.
    image.setRotationBeforeCrop(M_PI / 2);
    const QImage cropped = image.croppedThisImage();
    // Turned a quarter clockwise: the red top-left quarter is now top right, blue top left.
    EXPECT_EQ(cropped.pixelColor(200, 20), QColor(Qt::red));
    EXPECT_EQ(cropped.pixelColor(100, 20), QColor(Qt::blue));
    EXPECT_EQ(cropped.pixelColor(10, 150).alpha(), 0);
}

TEST(MRVKLN_ImageCrop, RefusalsAndWarnings)
{
    MRVKLN_Image empty;
    EXPECT_TRUE(empty.croppedThisImage().isNull());
    MRVKLN_Image whole(quarters(), QVariantMap());
    EXPECT_EQ(whole.croppedThisImage().size(), QSize(400, 300));   // no destination: uncropped

    CapturedStderr captured;
    whole.setDestinationRect(QRectF(0, 0, 200, 150));
    // This crop is 200 x 75 pixels, twice as wide for its height as the 200 x 150 destination.
    // That earns the warning, but a picture of the full output size still comes back.
    whole.setCropRect(QRectF(0, 0, 0.5, 0.25));
    whole.setIsNormalizedCropRect(true);
    EXPECT_EQ(whole.croppedThisImage().size(), QSize(200, 150));
    EXPECT_TRUE(captured.text().contains(QStringLiteral("Incorrect rect image will cause distorted crop!")));
}

TEST(MRVKLN_ImageCrop, CmykPhotoIsWarnedAboutAndDrawnInRGB)
{
    const QString path = tempPath(QStringLiteral("cmyk.tiff"));
    ASSERT_TRUE(QavoTest::makeCmykTiff(path, QSize(80, 60)));
    const auto image = MRVKLN_Image::imageWithObject(path);
    ASSERT_TRUE(image);
    // Model 2 is the one strForColorSpaceModel() calls CMYK. The warning is expected from the
    // crop, so the capture starts just before it.
    EXPECT_EQ(image->colorSpaceModel(), 2);
    image->setDestinationRect(QRectF(0, 0, 80, 60));
    CapturedStderr captured;
    const QImage cropped = image->croppedThisImage();
    EXPECT_TRUE(captured.text().contains(
        QStringLiteral("WARNING! This image has an embedded colorspace model of CMYK ... we are replacing it with RGB")));
    ASSERT_EQ(cropped.size(), QSize(80, 60));
    EXPECT_TRUE(isMarker(cropped.pixelColor(3, 3)));   // the red marker, as red
}

} // namespace
