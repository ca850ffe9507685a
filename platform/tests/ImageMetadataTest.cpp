#include "ImageMetadata.h"

#include "Fixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace QavoTest;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const ImageMetadata::XmpText kText{QStringLiteral("http://ns.vantorel.com/qavo/1.0/"), QStringLiteral("qavo"),
                                   QStringLiteral("image_attr"), QStringLiteral("YnBsaXN0MDDQCAAAAAAAAAEBAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAAJ")};

TEST(ImageMetadataTest, JpegScanDataIsPassedOnAsItStands)
{
    QTemporaryDir dir;
    const QString jpeg = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(makeJpeg(jpeg, QSize(64, 48), 6));
    const QByteArray bytes = readFile(jpeg);
    ImageMetadata::Changes changes;
    changes.xmpTexts.append(kText);
    changes.dateTimeOriginal = QDateTime(QDate(2024, 5, 7), QTime(8, 9, 10), Qt::LocalTime);
    Error error;
    const QByteArrayList pieces = ImageMetadata::rewrite(bytes, changes, &error);
    ASSERT_EQ(pieces.size(), 2) << error.toLogString().toStdString();
    EXPECT_EQ(pieces.at(1), bytes.mid(bytes.indexOf(QByteArrayLiteral("\xFF\xDA"))));
    EXPECT_EQ(ImageMetadata::xmpTextInData(pieces.join(), kText.prefix, kText.name), kText.value);

    QFile out(jpeg);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(pieces.join());
    out.close();
    ImageMetadata::Properties properties;
    ASSERT_TRUE(ImageMetadata::properties(jpeg, &properties, &error));
    EXPECT_EQ(properties.pixelSize, QSize(64, 48));
    EXPECT_EQ(properties.orientation, 6);
    EXPECT_EQ(properties.dateTimeOriginal, *changes.dateTimeOriginal);
    EXPECT_EQ(ImageMetadata::xmpText(jpeg, kText.prefix, kText.name), kText.value);
    EXPECT_TRUE(ImageMetadata::xmpText(jpeg, QStringLiteral("nosuchprefix"), kText.name).isNull());
}

TEST(ImageMetadataTest, PngIsRewrittenWhole)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(makePng(png, QSize(32, 16)));
    ImageMetadata::Changes changes;
    changes.xmpTexts.append(kText);
    const QByteArrayList pieces = ImageMetadata::rewrite(readFile(png), changes);
    ASSERT_EQ(pieces.size(), 1);
    EXPECT_EQ(ImageMetadata::xmpTextInData(pieces.first(), kText.prefix, kText.name), kText.value);
}

TEST(ImageMetadataTest, DamagedDataIsAnError)
{
    const QByteArray garbage("\xFF\xD8\xFF\xE0 not really a picture", 30);
    Error error;
    EXPECT_TRUE(ImageMetadata::rewrite(garbage, {}, &error).isEmpty());
    EXPECT_TRUE(error.is(ImageMetadata::kErrorDomain, ImageMetadata::kUnwritableError));
    error = Error();
    EXPECT_TRUE(ImageMetadata::xmpTextInData("plain text", kText.prefix, kText.name, &error).isNull());
    EXPECT_TRUE(error.is(ImageMetadata::kErrorDomain, ImageMetadata::kUnreadableError));
    ImageMetadata::Properties properties;
    EXPECT_FALSE(ImageMetadata::properties(QStringLiteral("/nonexistent/photo.jpg"), &properties, &error));
}

} // namespace
