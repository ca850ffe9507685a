/*
 * Checks what an image object reports about its source, which sources it accepts, its initial
 * settings and how it handles its canvas. Objects come from factory functions that return null for
 * input they can't use, or from plain construction when only settings or drawing matter. A canvas
 * has to be requested with a size before it can be read or drawn into, and it is a shared handle
 * that several objects can use. The settings must also stay consistent when one thread writes them
 * while another reads.
 */
#include "MRVKLN_Image.h"

#include "CapturedStderr.h"
#include "ImageTestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace ImageTest;

namespace {

TEST(MRVKLN_Image, SizesAndOrientationOfASidewaysPhotoWithoutDecodingIt)
{
    const QString path = tempPath(QStringLiteral("sideways.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(path, QSize(400, 300), 6));
    const auto image = MRVKLN_Image::imageWithObject(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSizeF(400, 300));
    EXPECT_EQ(image->orientation(), 6);
    EXPECT_EQ(image->actualSize(), QSizeF(400, 300));
    // Orientation 6 includes a quarter turn, so the stored 400 x 300 is shown as 300 x 400, while
    // the two sizes checked before stay as stored.
    EXPECT_EQ(image->orientedSize(), QSizeF(300, 400));
    EXPECT_EQ(image->naturalOrientedSize(), QSizeF(300, 400));
    image->setOrientationForced(1);
    // Forcing orientation 1 changes only the oriented size. The natural oriented size still
    // follows the 6 in the file.
    EXPECT_EQ(image->orientedSize(), QSizeF(400, 300));
    EXPECT_EQ(image->naturalOrientedSize(), QSizeF(300, 400));
}

TEST(MRVKLN_Image, MirroredSidewaysOrientationsExchangeWidthAndHeight)
{
    // 5 and 7 are as sideways as 6 and 8: every oriented size here swaps for 5 to 8.
    for (const int orientation : {1, 2, 3, 4, 5, 6, 7, 8}) {
        const bool sideways = orientation >= 5;
        EXPECT_EQ(MRVKLN_Image::orientedSizeForOrientation(orientation, QSizeF(40, 30)),
                  sideways ? QSizeF(30, 40) : QSizeF(40, 30))
            << orientation;
        // The object loaded from a file must agree with the static calculation: 40 x 30 with
        // orientation 5 gives 30 x 40 either way.
        const auto image = MRVKLN_Image::imageWithObject(orientedJpeg(QSize(40, 30), orientation));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->orientedSize(), sideways ? QSizeF(30, 40) : QSizeF(40, 30)) << orientation;
    }
}

TEST(MRVKLN_Image, ObjectsFromBitmapsStringsAndNothing)
{
    QImage bitmap(50, 20, QImage::Format_RGBA8888_Premultiplied);
    bitmap.fill(Qt::blue);
    const auto fromBitmap = MRVKLN_Image::imageWithObject(bitmap);
    ASSERT_TRUE(fromBitmap);
    // A bitmap in memory carries no orientation tag, so it counts as upright.
    EXPECT_EQ(fromBitmap->orientationNatural(), 1);
    EXPECT_EQ(fromBitmap->size(), QSizeF(50, 20));
    EXPECT_FALSE(fromBitmap->isText());

    const auto empty = MRVKLN_Image::image();
    // An object without a bitmap still reports a colour space and alpha layout, so callers need no
    // special case for it.
    EXPECT_TRUE(empty->cgImage().isNull());
    EXPECT_EQ(empty->colorSpace(), QColorSpace(QColorSpace::SRgb));
    EXPECT_EQ(empty->alphaInfo(), MRVKLN_Image::kAlphaPremultipliedLast);
    // Fractions of a canvas size are cut off, not rounded: 100.7 becomes 100, where rounding would
    // give 101.
    const MRVKLN_Image::Canvas canvas = empty->drawingContextWithCanvasSize(QSizeF(100.7, 50.2));
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->size(), QSize(100, 50));
    EXPECT_EQ(canvas->format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(canvas->pixelColor(5, 5).alpha(), 0);

    const auto text = MRVKLN_Image::imageWithDrawingString(QStringLiteral("Hello"), {});
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isText());
    EXPECT_FALSE(text->borderClipsContent());
    // A number is neither plain nor attributed text, so no object is made.
    EXPECT_FALSE(MRVKLN_Image::imageWithDrawingString(42, {}));
    const auto attributed = MRVKLN_Image::imageWithDrawingString(
        QVariant::fromValue(MRVKLN_AttributedString{QStringLiteral("Hi"), {}}), {});
    EXPECT_TRUE(attributed && attributed->isText());

    // An unsupported type, an invalid variant and a path with no file behind it are all answered
    // with null.
    EXPECT_FALSE(MRVKLN_Image::imageWithObject(42));
    EXPECT_FALSE(MRVKLN_Image::imageWithObject(QVariant()));
    EXPECT_FALSE(MRVKLN_Image::imageWithObject(tempPath(QStringLiteral("missing.jpg"))));
}

TEST(MRVKLN_Image, DefaultsAfterConstruction)
{
    MRVKLN_Image image;
    EXPECT_EQ(image.destinationRect(), QRectF());
    EXPECT_FALSE(image.hasShadow());
    // Colours and widths hold values even while the shadow and border are off, so a set colour
    // doesn't mean that the effect is drawn.
    EXPECT_EQ(image.shadowColorCode(), QStringLiteral("#00000055"));
    EXPECT_FALSE(image.hasBorder());
    EXPECT_TRUE(image.borderClipsContent());
    EXPECT_EQ(image.borderWidth(), 10.0);
    EXPECT_EQ(image.borderColorCode(), QStringLiteral("#FFFFFFFF"));
    // A null string, not a colour code, says that no background is set.
    EXPECT_TRUE(image.backgroundColorCode().isNull());
    EXPECT_FALSE(image.applyImageFilters());
    // An invalid variant means nothing is forced, which keeps that state apart from a forced
    // orientation of 1.
    EXPECT_FALSE(image.orientationForced().isValid());
    EXPECT_EQ(image.cropRect(), QRectF());
}

TEST(MRVKLN_Image, CanvasRefusalsAndSharing)
{
    MRVKLN_Image image;
    // This first canvas has to exist so that the checks below can show a refused request
    // discarding it.
    ASSERT_TRUE(image.drawingContextWithCanvasSize(QSizeF(20, 20)));
    {
        CapturedStderr captured;
        // One side of zero is enough for a refusal.
        EXPECT_FALSE(image.drawingContextWithCanvasSize(QSizeF(0, 100)));
        EXPECT_TRUE(captured.text().contains(QStringLiteral("ERROR: Both width and height must be > 0 (")));
    }
    CapturedStderr captured;
    EXPECT_FALSE(image.drawingContext());   // the context it had is gone
    EXPECT_EQ(image.drawingContextSize(), QSizeF(0, 0));
    EXPECT_TRUE(captured.text().contains(
        QStringLiteral("ERROR: call drawingContextWithCanvasSize: to create a context before accessing this property!")));

    // Two objects draw into one canvas, by reference.
    MRVKLN_Image first, second;
    const MRVKLN_Image::Canvas canvas = first.drawingContextWithCanvasSize(QSizeF(10, 10));
    second.setDrawingContext(canvas);
    second.setBackgroundColorCode(QStringLiteral("#FF0000"));
    // Only the second object draws, yet the red is read through the first, which a copied canvas
    // would not show.
    second.draw();
    EXPECT_EQ(first.drawingContext()->pixelColor(5, 5), QColor(Qt::red));
}

TEST(MRVKLN_Image, SettingsAreReadWholeWhileAnotherThreadWritesThem)
{
    MRVKLN_Image image;
    std::atomic<bool> stop{false};
    QThread* writer = QThread::create([&] {
        for (int i = 0; !stop; ++i) {
            // All four numbers of a rectangle are equal, either 1 or 1000, so a mixture such as
            // 1000, 1, 1, 1 reveals a read in the middle of a write. The two colour codes differ
            // in length for the same purpose.
            const double v = i % 2 ? 1 : 1000;
            image.setDestinationRect(QRectF(v, v, v, v));
            image.setShadowColorCode(i % 2 ? QStringLiteral("#111111") : QStringLiteral("#22222222"));
        }
    });
    writer->start();
    for (int i = 0; i < 20000; ++i) {
        const QRectF rect = image.destinationRect();
        ASSERT_TRUE(rect.x() == rect.y() && rect.y() == rect.width() && rect.width() == rect.height());
        const QString code = image.shadowColorCode();
        // The initial code is allowed because the reader may get here before the writer's first
        // change; the initial rectangle, all zeros, passes its check too.
        ASSERT_TRUE(code == QStringLiteral("#111111") || code == QStringLiteral("#22222222")
                    || code == QStringLiteral("#00000055"));
    }
    // The flag has to be set before waiting, or the writer's loop would never end. The wait in
    // turn must come before the thread, the image and the flag are destroyed, since the loop uses
    // them by reference.
    stop = true;
    writer->wait();
    delete writer;
}

TEST(MRVKLN_Image, PointConversions)
{
    // With a width of zero there is nothing to divide by, and the whole point becomes zero, even
    // though y alone could have given 0.05.
    EXPECT_EQ(MRVKLN_Image::normalizedPoint(QPointF(5, 5), QSizeF(0, 100)), QPointF(0, 0));
    // Each coordinate is divided by its own side: 5 / 10 = 0.5 and 25 / 100 = 0.25. The next check
    // is the inverse.
    EXPECT_EQ(MRVKLN_Image::normalizedPoint(QPointF(5, 25), QSizeF(10, 100)), QPointF(0.5, 0.25));
    EXPECT_EQ(MRVKLN_Image::denormalizedPoint(QPointF(0.5, 0.25), QSizeF(10, 100)), QPointF(5, 25));
}

} // namespace
