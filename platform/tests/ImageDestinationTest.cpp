/*
 * Encodes small pictures and opens the bytes again with ImageSource, so the writer and the reader
 * are checked against each other. One path compares 8-bit colours and resolution for three types
 * and then tries input that must be refused; the other reads raw 16-bit words from a TIFF.
 */
#include "ImageDestination.h"

#include "Fixtures.h"
#include "ImageSource.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageDestination, EveryTypeRoundTripsThroughTheDecoderWithItsResolution)
{
    const QImage picture = QavoTest::fixtureImage(QSize(64, 48)).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    for (const QString& type : {QStringLiteral("public.jpeg"), QStringLiteral("public.png"), QStringLiteral("public.tiff")}) {
        ASSERT_TRUE(ImageDestination::canEncode(type));
        Error error;
        const QByteArray bytes = ImageDestination::encode(picture, type, {0.9, 300}, &error);
        ASSERT_FALSE(bytes.isEmpty()) << type.toStdString() << ": " << error.toLogString().toStdString();
        const ImageSource source = ImageSource::openData(bytes);
        EXPECT_EQ(source.typeIdentifier(), type);
        // PNG stores whole pixels per metre, so 300 dpi becomes 11811 and comes back as about
        // 299.9994; exact equality would fail.
        EXPECT_NEAR(source.properties().value(ImageSource::kDPIWidthKey).toDouble(), 300, 0.5) << type.toStdString();
        const QImage back = source.decode({});
        ASSERT_EQ(back.size(), QSize(64, 48));
        // JPEG is lossy and may shift a channel a little, while PNG and TIFF must return the exact
        // value.
        const int tolerance = type == QStringLiteral("public.jpeg") ? 12 : 0;
        // (63, 47) is the last pixel of a 64 x 48 picture, so a lost final row or column shows.
        for (const QPoint p : {QPoint(2, 2), QPoint(40, 30), QPoint(63, 47)}) {
            EXPECT_NEAR(back.pixelColor(p).red(), picture.pixelColor(p).red(), tolerance) << type.toStdString();
            EXPECT_NEAR(back.pixelColor(p).green(), picture.pixelColor(p).green(), tolerance) << type.toStdString();
        }
    }
    Error error;
    EXPECT_TRUE(ImageDestination::encode(picture, QStringLiteral("com.compuserve.gif"), {}, &error).isEmpty());
    EXPECT_EQ(error.code(), ImageDestination::kErrorUnsupportedType);
    EXPECT_TRUE(ImageDestination::encode(QImage(), QStringLiteral("public.png"), {}, &error).isEmpty());
}

TEST(ImageDestination, SixteenBitTiffKeepsItsWordsAndTheSRGBProfile)
{
    QImage wide(3, 2, QImage::Format_RGBA64_Premultiplied);
    // Full alpha keeps premultiplying from changing the words. A detour through 8 bits would show:
    // 1000 would come back as 4 * 257 = 1028.
    wide.fill(QColor::fromRgba64(1000, 20000, 40000, 65535));
    const QByteArray tiff = ImageDestination::tiffData(wide);
    const ImageSource source = ImageSource::openData(tiff);
    EXPECT_EQ(source.properties().value(ImageSource::kDepthKey).toInt(), 16);
    EXPECT_EQ(source.properties().value(ImageSource::kProfileNameKey).toString().contains(QStringLiteral("sRGB")), true);
    const ImageSource::Raster raster = source.decodeRaster({0, false, 1, ImageSource::PixelFormat::RGBA16});
    const auto* words = reinterpret_cast<const uint16_t*>(raster.pixels.constData());
    EXPECT_EQ(words[0], 1000);
    EXPECT_EQ(words[1], 20000);
    EXPECT_EQ(words[2], 40000);
}

} // namespace
