/*
 * Writes small JPEG, PNG and TIFF images into temporary folders and reads them back to check
 * pixels, orientation and XMP. Pixels come back through Qt's image reader, metadata through
 * readExifOrientation and readXmpPacket. The TIFF is also shown to tiffinfo, so that program has
 * to be installed. The last test covers runProcess, on which the TIFF test depends.
 */
#include "Fixtures.h"
#include "RunProcess.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace QavoTest;

// JPEG is lossy, so colours are compared channel by channel: with tolerance 24, an expected 128
// accepts 104 to 152. Alpha is ignored.
bool near(QRgb pixel, QColor expected, int tolerance)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance && std::abs(qGreen(pixel) - expected.green()) <= tolerance
        && std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

// A file that cannot be decoded gives a null image, which the callers' size or content checks then
// reject.
QImage readStoredPixels(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);   // the pixels as stored, whatever the orientation says
    return reader.read();
}

const QByteArray kPacket = makeXmpPacket(QStringLiteral("qavo"), QStringLiteral("http://ns.vantorel.com/qavo/1.0/"),
                                         QStringLiteral("image_attr"), QStringLiteral("YnBsaXN0MDA="));

class FixturesJpeg : public testing::TestWithParam<int> {};

TEST_P(FixturesJpeg, CarriesOrientationXmpAndTheMarkerTopLeft)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    const int orientation = GetParam();
    ASSERT_TRUE(makeJpeg(path, QSize(64, 32), orientation, kPacket));

    EXPECT_EQ(readExifOrientation(path), orientation);
    EXPECT_EQ(readXmpPacket(path), kPacket);   // byte for byte
    const QImage stored = readStoredPixels(path);
    // Orientations 6 and 8 swap width and height when the picture is shown, but the stored size
    // must not change.
    ASSERT_EQ(stored.size(), QSize(64, 32));
    EXPECT_TRUE(near(stored.pixel(1, 1), kFixtureMarkerColor, 24));
    // Red is high at the bottom right and 0 at the bottom left, so a mirrored or turned picture
    // would fail at one of these points.
    EXPECT_TRUE(near(stored.pixel(62, 30), QColor(247, 247, 128), 24));
    EXPECT_TRUE(near(stored.pixel(1, 30), QColor(0, 247, 128), 24));
}

INSTANTIATE_TEST_SUITE_P(Orientations, FixturesJpeg, testing::Values(1, 3, 6, 8));

TEST(Fixtures, JpegWithoutMetadataHasNone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plain.jpg"));
    // Orientation 0 asks for no tag at all. EXIF values start at 1, so the reader can also return
    // 0 for "none".
    ASSERT_TRUE(makeJpeg(path, QSize(16, 16), 0));
    EXPECT_EQ(readExifOrientation(path), 0);
    EXPECT_TRUE(readXmpPacket(path).isEmpty());
}

TEST(Fixtures, PngIsLosslessAndKeepsXmpInAnITXtChunk)
{
    QTemporaryDir dir;
    const QString withXmp = dir.filePath(QStringLiteral("with.png"));
    const QString without = dir.filePath(QStringLiteral("without.png"));
    ASSERT_TRUE(makePng(withXmp, QSize(40, 30), kPacket));
    ASSERT_TRUE(makePng(without, QSize(40, 30)));

    QFile file(withXmp);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // In a PNG chunk the keyword directly follows the type, so this one match proves both that the
    // chunk is iTXt and that it is labelled as XMP.
    EXPECT_TRUE(file.readAll().contains(QByteArrayLiteral("iTXtXML:com.adobe.xmp")));
    EXPECT_EQ(readXmpPacket(withXmp), kPacket);

    QFile plain(without);
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_FALSE(plain.readAll().contains("XML:com.adobe.xmp"));
    EXPECT_TRUE(readXmpPacket(without).isEmpty());
    // PNG loses nothing, so no tolerance is needed. The conversion is, because images in different
    // formats do not compare equal.
    EXPECT_EQ(readStoredPixels(without).convertToFormat(QImage::Format_RGB32), fixtureImage(QSize(40, 30)));
}

TEST(Fixtures, TiffIsReadableByLibtiffTools)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    ASSERT_TRUE(makeTiff(path, QSize(24, 12)));
    const ProcessResult info = runProcess(QStringLiteral("tiffinfo"), {path});
    ASSERT_TRUE(info.succeeded()) << info.standardError.toStdString();
    EXPECT_TRUE(info.standardOutput.contains("Image Width: 24 Image Length: 12")) << info.standardOutput.toStdString();
    EXPECT_EQ(readExifOrientation(path), 1);
}

TEST(Fixtures, UnreadableFilesReadAsNoMetadata)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    // Closing flushes QFile's buffer, so the readers below find the text on disk.
    file.close();
    EXPECT_TRUE(readXmpPacket(path).isEmpty());
    EXPECT_EQ(readExifOrientation(path), 0);
    EXPECT_EQ(readExifOrientation(dir.filePath(QStringLiteral("missing.jpg"))), 0);
}

TEST(Fixtures, RunProcessReportsExitCodeOutputAndTimeOut)
{
    const ProcessResult done = runProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
                                          QStringLiteral("echo out; echo err >&2; exit 3")});
    EXPECT_TRUE(done.started);
    EXPECT_FALSE(done.succeeded());
    EXPECT_EQ(done.exitCode, 3);
    EXPECT_EQ(done.standardOutput, QByteArray("out\n"));
    EXPECT_EQ(done.standardError, QByteArray("err\n"));

    // The limit of 200 ms is far below the 30 seconds of sleep, so only the time-out can end this
    // run.
    const ProcessResult slow = runProcess(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 200);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_FALSE(slow.succeeded());

    // A program that cannot be started is reported through started, apart from one that ran and
    // failed.
    const ProcessResult missing = runProcess(QStringLiteral("/nonexistent/program"), {});
    EXPECT_FALSE(missing.started);
}

} // namespace
