// Every way the program reads a photo shows it the same way: a 6000 x 4000 JPEG with a marker in
// its stored top-left corner, in each of the eight orientations, read as a full bitmap, drawn, as
// the 16-bit buffer and as a thumbnail.

#include "MRVKLN_Image.h"

#include "ImageTestSupport.h"
#include "MRVKLN_Extras_NSURL_Image.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace ImageTest;

namespace {

// The parameter is the EXIF orientation, which decides both the shown shape and the corner where
// the marker must appear.
class MRVKLN_ImageOrientation : public testing::TestWithParam<int> {};

QString cornerName(Corner corner)
{
    // The names are looked up by the value of the Corner, so their order must match that of the
    // enumeration.
    static const char* const names[] = {"top left", "top right", "bottom right", "bottom left"};
    return QString::fromLatin1(names[corner]);
}

// Turns the corners found into text for the failure messages.
std::string corners(const QList<Corner>& found)
{
    QStringList names;
    for (const Corner corner : found)
        names.append(cornerName(corner));
    return names.join(QStringLiteral(", ")).toStdString();
}

TEST_P(MRVKLN_ImageOrientation, MarkerShowsWhereTheOrientationPutsIt)
{
    const int orientation = GetParam();
    const QString path = orientedJpeg(QSize(6000, 4000), orientation);
    ASSERT_FALSE(path.isEmpty());
    // A list of exactly one corner, so a marker that shows up in a second place fails as well.
    const QList<Corner> expected{markerCorner(orientation)};
    const QSize shown = orientation >= 5 ? QSize(4000, 6000) : QSize(6000, 4000);
    EXPECT_EQ(MRVKLN_Image::orientedSizeForImage(path), QSizeF(shown));

    const QImage full = MRVKLN_Extras_NSURL_Image::asCGImage(QUrl::fromLocalFile(path));
    ASSERT_EQ(full.size(), shown);
    EXPECT_EQ(markedCorners(full, full.rect(), 20), expected) << "asCGImage: " << corners(markedCorners(full, full.rect(), 20));

    // Drawn into a canvas of the shown shape, a tenth of its size.
    const auto image = MRVKLN_Image::imageWithObject(path);
    // The canvas is 600 x 400 or 400 x 600, so the default stretching leaves the picture's shape
    // alone.
    ASSERT_TRUE(image->drawingContextWithCanvasSize(QSizeF(shown) / 10));
    image->setDestinationRect(QRectF(QPointF(0, 0), QSizeF(shown) / 10));
    image->draw();
    const QImage canvas = *image->drawingContext();
    EXPECT_EQ(markedCorners(canvas, canvas.rect()), expected) << "draw: " << corners(markedCorners(canvas, canvas.rect()));

    QVariantMap properties;
    const QByteArray buffer = MRVKLN_Image::rgbaBitmapDataWithObject(path, &properties);
    ASSERT_EQ(properties.value(QStringLiteral("width")).toInt(), shown.width());
    ASSERT_EQ(properties.value(QStringLiteral("height")).toInt(), shown.height());
    // Four channels of 16 bits make 8 bytes a pixel, 192,000,000 in all, without padding between
    // the rows. The test has to stop here on a wrong size, because the pixels are read from this
    // buffer below.
    ASSERT_EQ(buffer.size(), qsizetype(shown.width()) * shown.height() * 8);
    EXPECT_EQ(properties.value(QStringLiteral("bitsPerComponent")).toInt(), 16);
    EXPECT_EQ(properties.value(QStringLiteral("alphaInfo")).toInt(), 1);
    // This QImage uses the buffer's memory without copying it, so the buffer must outlive it.
    const QImage wide(reinterpret_cast<const uchar*>(buffer.constData()), shown.width(), shown.height(),
                      qsizetype(shown.width()) * 8, QImage::Format_RGBA64_Premultiplied);
    EXPECT_EQ(markedCorners(wide, wide.rect(), 20), expected) << "16-bit buffer: " << corners(markedCorners(wide, wide.rect(), 20));

    const QImage thumbnail = MRVKLN_Extras_NSURL_Image::thumbnailImageWithMaxSize(QUrl::fromLocalFile(path), QSizeF(200, 150));
    // The longer side is held to 200 for both shapes, and 4000 / 30 gives 133. A portrait is thus
    // allowed to be higher than the 150 asked for.
    EXPECT_EQ(thumbnail.size(), orientation >= 5 ? QSize(133, 200) : QSize(200, 133));
    EXPECT_EQ(markedCorners(thumbnail, thumbnail.rect()), expected) << "thumbnail: " << corners(markedCorners(thumbnail, thumbnail.rect()));
}

// The end of the range is not included, so this runs 1 to 8.
INSTANTIATE_TEST_SUITE_P(Exif, MRVKLN_ImageOrientation, testing::Range(1, 9));

} // namespace
