/*
 * Reads pictures from paths, URLs, raw bytes and objects that are no picture at all, and checks
 * the sizes, orientation, rotation, properties and pages reported for them. Two sizes are kept
 * apart throughout: the stored one, which ignores the orientation tag, and the oriented one, which
 * swaps the sides of a sideways picture. Input that cannot be read is answered with an empty
 * value, such as a zero size, a null image or an invalid QVariant.
 */
#include "MRVKLN_Image.h"

#include "ImageTestSupport.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

using namespace ImageTest;

namespace {

TEST(MRVKLN_ImageFiles, OrientedSizeOfEveryOrientation)
{
    // Stored 6000 x 4000: sideways for 5 to 8, as stored for 1 to 4.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QString path = orientedJpeg(QSize(6000, 4000), orientation);
        ASSERT_FALSE(path.isEmpty());
        const QSizeF expected = orientation >= 5 ? QSizeF(4000, 6000) : QSizeF(6000, 4000);
        // The path and the loaded image must agree on the oriented size, while sizeForImage()
        // keeps to 6000 x 4000 for every tag.
        EXPECT_EQ(MRVKLN_Image::orientedSizeForImage(path), expected) << orientation;
        EXPECT_EQ(MRVKLN_Image::sizeForImage(QUrl::fromLocalFile(path)), QSizeF(6000, 4000)) << orientation;
        auto image = MRVKLN_Image::imageWithObject(path);
        EXPECT_EQ(MRVKLN_Image::orientedSizeForImage(*image), expected) << orientation;
        EXPECT_EQ(MRVKLN_Image::orientationForImage(path).toInt(), orientation);
    }
}

TEST(MRVKLN_ImageFiles, RotationOnlyForTheTurningValues)
{
    const auto rotation = [](int orientation) {
        return MRVKLN_Image::rotationForImageMetaData({{QStringLiteral("Orientation"), orientation}});
    };
    EXPECT_DOUBLE_EQ(rotation(6).toDouble(), 1.5707963267948966);
    EXPECT_DOUBLE_EQ(rotation(3).toDouble(), M_PI);
    EXPECT_DOUBLE_EQ(rotation(8).toDouble(), -M_PI / 2);
    // 1 needs no turn, and the others are mirrored, which an angle alone cannot express. They
    // answer an invalid QVariant rather than 0, so callers have to test for validity.
    for (const int orientation : {1, 2, 4, 5, 7})
        EXPECT_FALSE(rotation(orientation).isValid()) << orientation;
    EXPECT_FALSE(MRVKLN_Image::rotationForImageMetaData({}).isValid());
    EXPECT_DOUBLE_EQ(MRVKLN_Image::rotationForImage(orientedJpeg(QSize(40, 30), 6)).toDouble(), M_PI / 2);
    EXPECT_EQ(MRVKLN_Image::drawingTransformForImage(QString()), QTransform());
}

TEST(MRVKLN_ImageFiles, ThingsThatAreNoPictureMeasureNothing)
{
    // The file named here is not created; its path only serves to find the folder, which is the
    // first object that is no picture.
    const QString folder = QFileInfo(tempPath(QStringLiteral("x"))).absolutePath();
    const QString text = tempPath(QStringLiteral("notes.txt"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    for (const QVariant& object : {QVariant(folder), QVariant(text), QVariant(42), QVariant()}) {
        EXPECT_EQ(MRVKLN_Image::sizeForImage(object), QSizeF(0, 0)) << object.toString().toStdString();
        EXPECT_FALSE(MRVKLN_Image::createCGImageSourceFromObject(object).isValid());
        // The entry put in beforehand must be gone after the failed read, so a caller that reuses
        // a map never sees the properties of an earlier picture.
        QVariantMap properties{{QStringLiteral("stale"), 1}};
        EXPECT_TRUE(MRVKLN_Image::createCGImageFromObject(object, &properties).isNull());
        EXPECT_TRUE(properties.isEmpty());   // cleared first
    }
    EXPECT_EQ(MRVKLN_Image::sizeForImageMetaData({}, true), QSizeF(0, 0));
}

TEST(MRVKLN_ImageFiles, EveryPageOfAMultiPageTiffInOrder)
{
    const QString path = tempPath(QStringLiteral("three.tiff"));
    ASSERT_TRUE(QavoTest::makeTiffPages(path, {QSize(30, 20), QSize(20, 30), QSize(10, 10)}));
    QList<int> indexes;
    QList<QSize> sizes;
    // The callback runs once for each page, with indexes from 0 and the properties of that page.
    // The three sizes differ, so pages in the wrong order would be noticed. For a file that is
    // missing it is not called at all.
    MRVKLN_Image::imageFromObject(path, [&](const QImage& bitmap, int index, const QVariantMap& properties) {
        indexes.append(index);
        sizes.append(bitmap.size());
        EXPECT_EQ(properties.value(QStringLiteral("PixelWidth")).toInt(), bitmap.width());
    });
    EXPECT_EQ(indexes, QList<int>({0, 1, 2}));
    EXPECT_EQ(sizes, QList<QSize>({QSize(30, 20), QSize(20, 30), QSize(10, 10)}));
    int calls = 0;
    MRVKLN_Image::imageFromObject(tempPath(QStringLiteral("missing.tiff")), [&](const QImage&, int, const QVariantMap&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(MRVKLN_ImageFiles, FirstPictureWithItsPropertiesAndMetadata)
{
    const QString path = orientedJpeg(QSize(40, 30), 6);
    QVariantMap properties;
    // Raw file bytes are accepted like a path. The bitmap comes back unturned, so the caller has
    // to apply the orientation found in the properties.
    const QImage bitmap = MRVKLN_Image::createCGImageFromObject(ImageTest::fileBytes(path), &properties);
    EXPECT_EQ(bitmap.size(), QSize(40, 30));   // as stored
    EXPECT_EQ(properties.value(QStringLiteral("Orientation")).toInt(), 6);
    const ImageSource source = MRVKLN_Image::createCGImageSourceFromObject(path);
    EXPECT_EQ(MRVKLN_Image::metaDataForImageSource(source).value(QStringLiteral("PixelHeight")).toInt(), 30);
    EXPECT_EQ(MRVKLN_Image::tiffOrientationForMetadata(source.metadata()).toInt(), 6);
    // The value has to be a string with something in it: "6" is read as 6, while an empty string
    // and the number 6 itself both give an invalid result.
    EXPECT_EQ(MRVKLN_Image::tiffOrientationForMetadata({{QStringLiteral("tiff:Orientation"), QStringLiteral("6")}}).toInt(), 6);
    EXPECT_FALSE(MRVKLN_Image::tiffOrientationForMetadata({{QStringLiteral("tiff:Orientation"), QString()}}).isValid());
    EXPECT_FALSE(MRVKLN_Image::tiffOrientationForMetadata({{QStringLiteral("tiff:Orientation"), 6}}).isValid());
    EXPECT_FALSE(MRVKLN_Image::tiffOrientationForMetadata({}).isValid());
}

} // namespace
