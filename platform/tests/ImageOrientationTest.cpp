/*
 * Checks ImageOrientation against a hand-written table of where two marked corners must appear for
 * the eight EXIF values. The same table tests the turned pixels, the turned size and the matrix,
 * so these cannot disagree unnoticed. Rectangles are checked apart from it, there and back, with
 * the origin at the bottom left instead of the top left.
 */
#include "ImageOrientation.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };

QPoint cornerOf(QSize size, Corner corner)
{
    switch (corner) {
    case TopLeft: return {0, 0};
    case TopRight: return {size.width() - 1, 0};
    case BottomRight: return {size.width() - 1, size.height() - 1};
    case BottomLeft: return {0, size.height() - 1};
    }
    return {};
}

// Where the stored top-left (red) and top-right (green) pixels are shown, as EXIF defines the
// values: the independent truth every reader and drawer is checked against.
struct Shown
{
    int orientation;
    Corner red;
    Corner green;
};

// Two neighbouring corners are enough to tell all eight cases apart, mirrored ones included. Value
// 6 is a quarter turn clockwise: the stored top left appears at the top right, the top right at
// the bottom right.
const Shown kExifTable[] = {
    {1, TopLeft, TopRight},     {2, TopRight, TopLeft},      {3, BottomRight, BottomLeft},
    {4, BottomLeft, BottomRight}, {5, TopLeft, BottomLeft},  {6, TopRight, BottomRight},
    {7, BottomRight, TopRight}, {8, BottomLeft, TopLeft},
};

class ImageOrientationTable : public testing::TestWithParam<Shown> {};

TEST_P(ImageOrientationTable, AppliedPictureShowsTheCornersWhereExifPutsThem)
{
    const Shown shown = GetParam();
    // Unequal sides make a missing swap of width and height visible.
    QImage stored(5, 3, QImage::Format_RGBA8888_Premultiplied);
    stored.fill(Qt::white);
    stored.setPixelColor(0, 0, Qt::red);
    stored.setPixelColor(4, 0, Qt::green);
    const QImage picture = ImageOrientation::applied(stored, shown.orientation);
    // Values 5 to 8 lay the picture on its side, so width and height change places.
    const QSize expected = shown.orientation >= 5 ? QSize(3, 5) : QSize(5, 3);
    ASSERT_EQ(picture.size(), expected);
    EXPECT_EQ(picture.pixelColor(cornerOf(expected, shown.red)), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(cornerOf(expected, shown.green)), QColor(Qt::green));
    EXPECT_EQ(ImageOrientation::orientedSize(QSize(5, 3), shown.orientation), expected);

    // The top-down matrix says the same about the corners, seen from the centre.
    const QTransform linear = ImageOrientation::linearTopDown(shown.orientation);
    // In a 5 x 3 picture the centre pixel is (2, 1), so red lies at (-2, -1) from it. For value 6
    // this maps to (1, -2); adding the new centre (1, 2) gives (2, 0), the top right of 3 x 5.
    const QPointF redFromCentre = linear.map(QPointF(-2, -1));
    const QPointF centre((expected.width() - 1) / 2.0, (expected.height() - 1) / 2.0);
    EXPECT_EQ((redFromCentre + centre).toPoint(), cornerOf(expected, shown.red));
}

INSTANTIATE_TEST_SUITE_P(Exif, ImageOrientationTable, testing::ValuesIn(kExifTable));

TEST(ImageOrientation, ValuesOutsideTheTableShowAsStored)
{
    QImage stored(2, 1, QImage::Format_RGBA8888_Premultiplied);
    stored.setPixelColor(0, 0, Qt::red);
    stored.setPixelColor(1, 0, Qt::blue);
    // One value below the range, one above and a negative one all count as 1.
    for (const int value : {0, 9, -1}) {
        EXPECT_EQ(ImageOrientation::normalized(value), 1);
        EXPECT_EQ(ImageOrientation::applied(stored, value), stored);
        EXPECT_EQ(ImageOrientation::orientedSize(QSize(2, 1), value), QSize(2, 1));
    }
}

TEST(ImageOrientation, RectanglesTurnWithTheirPicture)
{
    struct Case
    {
        int orientation;
        QRectF shown;
    };
    // The unit square at the bottom left of a 4 x 3 picture (origin bottom left).
    const Case cases[] = {
        {1, QRectF(0, 0, 1, 1)}, {3, QRectF(3, 2, 1, 1)}, {6, QRectF(0, 3, 1, 1)}, {8, QRectF(2, 0, 1, 1)},
        {2, QRectF(3, 0, 1, 1)}, {4, QRectF(0, 2, 1, 1)}, {5, QRectF(2, 3, 1, 1)}, {7, QRectF(0, 0, 1, 1)},
    };
    for (const Case& c : cases) {
        const QRectF shown = ImageOrientation::transformedRect(QRectF(0, 0, 1, 1), QSizeF(4, 3), c.orientation);
        EXPECT_EQ(shown, c.shown) << "orientation " << c.orientation;
        // The way back needs the size as shown, not as stored: for 5 to 8 that is 3 x 4.
        const QSizeF shownSize = ImageOrientation::orientedSize(QSizeF(4, 3), c.orientation);
        EXPECT_EQ(ImageOrientation::reverseTransformedRect(shown, shownSize, c.orientation), QRectF(0, 0, 1, 1))
            << "orientation " << c.orientation;
    }
    // A rectangle of any shape: 6 is (y, W - x - w, h, w).
    EXPECT_EQ(ImageOrientation::transformedRect(QRectF(1, 0.5, 2, 1), QSizeF(4, 3), 6), QRectF(0.5, 1, 1, 2));
}

} // namespace
