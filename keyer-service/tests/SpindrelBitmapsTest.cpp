/*
 * Checks the path from a photo file or its bytes to an upright, premultiplied 16-bit RGBA bitmap,
 * and from bitmaps and masks back to images and TIFF data. Tests write small pictures to temporary
 * files, decode them and compare chosen pixels with values worked out beforehand. One test runs
 * the keyer itself to show that two encodings of a picture give nearly the same matte. Others feed
 * in cut, damaged or unsuitable sources and expect an error in place of a bitmap. The TIFF tests
 * need the command line tools tiffinfo and tiffcp.
 */
#include "SpindrelBitmaps.h"
#include "SpindrelBitmaps_p.h"

#include "Fixtures.h"
#include "fixcoef.h"
#include "zorv_coef.h"
#include "zorv_driver.h"
#include "zorv_geometry.h"
#include "zorv_select.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <cstdio>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <vector>

using QavoTest::fixtureImage;

namespace {

using QavoTest::tempPath;
using QavoTest::fileBytes;

struct Pixel
{
    int r, g, b, a;
};

// Reads four 16-bit values per pixel from rows without padding: in a bitmap 40 wide, pixel (1, 2)
// starts at value (2 * 40 + 1) * 4 = 324. The coordinates are not checked against the bitmap's
// size.
Pixel pixelAt(const QByteArray& bitmap, int width, int x, int y)
{
    const auto* p = reinterpret_cast<const uint16_t*>(bitmap.constData()) + (size_t(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A JPEG written with libjpeg from an RGB picture, either as RGB or as CMYK stored inverted as
// Adobe's applications store it (K = 1 - max(R, G, B)).
bool writeJpeg(const QString& path, const QImage& picture, bool cmyk)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it. The standard handler ends the process on a fatal error, so no failure comes back
    // from the calls below.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = cmyk ? 4 : 3;
    cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults depend on in_color_space, which must be set first. They also reset the sampling
    // factors, so the chroma change below has to follow this call.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 98, TRUE);
    if (!cmyk)   // full-resolution chroma, as the CMYK file has it
        for (int c = 0; c < 3; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    // Four bytes per pixel hold a CMYK row, and an RGB row uses the first three quarters.
    std::vector<uint8_t> row(size_t(rgb.width()) * 4);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        const uchar* in = rgb.constScanLine(int(cinfo.next_scanline));
        if (cmyk) {
            for (int x = 0; x < rgb.width(); ++x) {
                const double r = in[x * 3] / 255.0, g = in[x * 3 + 1] / 255.0, b = in[x * 3 + 2] / 255.0;
                const double k = 1 - std::max({r, g, b});
                const double w = 1 - k;
                // Black has w = 0, so its colour inks are set to 0 instead of being divided. For
                // the backing colour (30, 170, 50) w is 170/255, c = 140/170, m = 0 and y =
                // 120/170; stored inverted that is 45, 255, 75, 170, and 45 * 170 / 255 gives back
                // red 30.
                const double c = w > 0 ? (w - r) / w : 0, m = w > 0 ? (w - g) / w : 0, y = w > 0 ? (w - b) / w : 0;
                const double inks[4] = {c, m, y, k};
                for (int i = 0; i < 4; ++i)
                    row[size_t(x) * 4 + size_t(i)] = uint8_t(std::lround(255 * (1 - inks[i])));
            }
        } else {
            std::memcpy(row.data(), in, size_t(rgb.width()) * 3);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
    return true;
}

// A studio shot: a green backing with a warm subject in the middle.
QImage greenScreenPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Distances are scaled to an ellipse with half axes of a quarter of the width and a
            // third of the height. At 160 x 120 that is a circle of radius 40 around (80, 60),
            // about 5,000 of the 19,200 pixels, so the top-left pixel belongs to the backing.
            const double dx = (x - width / 2.0) / (width / 4.0), dy = (y - height / 2.0) / (height / 3.0);
            const bool subject = dx * dx + dy * dy < 1;
            picture.setPixelColor(x, y, subject ? QColor(200, 150 + (x % 20), 120) : QColor(30, 170 + (y % 8), 50));
        }
    return picture;
}

// The keyer's matte of a bitmap keyed on its top-left pixel, as the service keys with a simple record.
std::vector<uint16_t> keyedMatte(QByteArray bitmap, int width, int height)
{
    // The bitmap comes in by value, and data() detaches it from the caller's copy, so the keyer's
    // writable pointer cannot change the pixels that the caller compares later.
    gen_axtable();
    fixcoef rec;
    // The record starts as all zero bytes, so nothing left on the stack can make two runs differ.
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    initialize_data(&rec);
    pixeli sample = reinterpret_cast<pixeli*>(bitmap.data())[0];
    zorvanta_select_bg(&sample, &rec);
    // Clears the external mask bits along with the plate bit, then sets the no-plate bit alone,
    // whatever initialize_data and the background choice left there.
    rec.flag = (rec.flag & ~(kZorvFlagExtMask | kZorvFlagNoPlate)) | kZorvFlagNoPlate;
    zorvcoef_begin(&rec);
    std::vector<pixeli> out(size_t(width) * height);
    int margins[4] = {0, 0, 0, 0};
    doZorvProc(reinterpret_cast<pixeli*>(bitmap.data()), out.data(), nullptr, nullptr, width, height, &rec, margins);
    // Pairs with zorvcoef_begin, after the last use of the record.
    zorvcoef_finish(&rec);
    std::vector<uint16_t> matte(out.size());
    // The matte is the alpha channel of the keyed output.
    for (size_t i = 0; i < out.size(); ++i)
        matte[i] = out[i].a;
    return matte;
}

// Returns what the tiffinfo tool prints about the data. If the file cannot be written or the tool
// does not start, the text is empty, so the callers' checks for expected words fail and do not
// pass by accident.
QString tiffinfo(const QByteArray& tiff)
{
    const QString path = tempPath(QStringLiteral("info.tiff"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(tiff) != tiff.size())
        return {};
    // Closing flushes the data before the other process opens the file.
    file.close();
    QProcess process;
    process.start(QStringLiteral("tiffinfo"), {path});
    process.waitForFinished(30000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

} // namespace

// --- orientation -------------------------------------------------------------------------------------

struct OrientationCase
{
    int exif;
    // True when the turn swaps width and height.
    bool quarter;
    int markerCorner;   // 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left
};

// Gives the orientation test one table row per run.
class SpindrelBitmapsOrientation : public testing::TestWithParam<OrientationCase> {};

// Decodes a stored 64 x 48 photo whose red marker sits in the top-left corner, then looks for the
// marker in the corner that the table names. The four corners tell the eight orientations apart
// only together with the swapped size: values 1 and 5 both show it top-left, but 5 comes out 48 x
// 64.
TEST_P(SpindrelBitmapsOrientation, TurnsAndMirrorsAsTheValueSays)
{
    const auto [exif, quarter, corner] = GetParam();
    const QSize stored(64, 48);
    const QString path = tempPath(QStringLiteral("orientation%1.jpg").arg(exif));
    ASSERT_TRUE(QavoTest::makeJpeg(path, stored, exif));
    QVariantMap properties;
    Error error;
    const QByteArray bitmap = SpindrelBitmaps::rgbaBitmapDataWithObject(path, &properties, &error);
    ASSERT_FALSE(bitmap.isEmpty()) << error.toLogString().toStdString();
    const int width = properties.value(SpindrelBitmaps::kWidthKey).toInt();
    const int height = properties.value(SpindrelBitmaps::kHeightKey).toInt();
    EXPECT_EQ(QSize(width, height), quarter ? stored.transposed() : stored);
    // Four channels of two bytes make 8 bytes per pixel, with no row padding.
    ASSERT_EQ(bitmap.size(), qsizetype(width) * height * 8);
    // The points lie two pixels in from the edges and follow the table's corner numbers clockwise
    // from top-left.
    const QPoint corners[4] = {{2, 2}, {width - 3, 2}, {width - 3, height - 3}, {2, height - 3}};
    for (int c = 0; c < 4; ++c) {
        const Pixel p = pixelAt(bitmap, width, corners[c].x(), corners[c].y());
        const bool red = p.r > 50000 && p.g < 15000 && p.b < 15000;
        // Comparing two booleans also demands that the other three corners are not red, so a
        // marker drawn twice fails as well.
        EXPECT_EQ(red, c == corner) << "exif " << exif << " corner " << c;
        EXPECT_EQ(p.a, 65535);
    }
}

// Where EXIF shows the stored top-left marker: the same table the station draws with, so that a
// keyed photo lies exactly over the photo it was cut from.
INSTANTIATE_TEST_SUITE_P(Exif, SpindrelBitmapsOrientation,
                         testing::Values(OrientationCase{0, false, 0}, OrientationCase{1, false, 0},
                                         OrientationCase{2, false, 1}, OrientationCase{3, false, 2},
                                         OrientationCase{4, false, 3}, OrientationCase{5, true, 0},
                                         OrientationCase{6, true, 1}, OrientationCase{7, true, 2},
                                         OrientationCase{8, true, 3}));

// Decodes the same 12 megapixel picture with orientation 6 and with orientation 1 and compares
// pixels through the turn's formula. Both files should decode to identical stored values, so the
// match is exact in spite of JPEG loss. One source is given as a file URL and the other as a path,
// which covers both ways in.
TEST(SpindrelBitmaps, QuarterTurnOfALargePhotoReadsTheLeftColumnBottomToTop)
{
    const QString turned = tempPath(QStringLiteral("large6.jpg")), plain = tempPath(QStringLiteral("large1.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(turned, QSize(4000, 3000), 6));
    ASSERT_TRUE(QavoTest::makeJpeg(plain, QSize(4000, 3000), 1));
    QVariantMap turnedProperties, plainProperties;
    const QByteArray upright = SpindrelBitmaps::rgbaBitmapDataWithObject(QUrl::fromLocalFile(turned), &turnedProperties);
    const QByteArray stored = SpindrelBitmaps::rgbaBitmapDataWithObject(plain, &plainProperties);
    ASSERT_EQ(turnedProperties.value(SpindrelBitmaps::kWidthKey).toInt(), 3000);
    ASSERT_EQ(turnedProperties.value(SpindrelBitmaps::kHeightKey).toInt(), 4000);
    ASSERT_EQ(upright.size(), qsizetype(3000) * 4000 * 8);
    // Upright (x, y) is stored (y, 2999 - x): the top row is the stored left column read upwards.
    for (const QPoint p : {QPoint(0, 0), QPoint(2999, 0), QPoint(0, 3999), QPoint(1234, 2345), QPoint(2999, 3999)}) {
        // For upright (1234, 2345) the stored pixel is (2345, 2999 - 1234) = (2345, 1765), hence
        // the different row widths of 3000 and 4000.
        const Pixel a = pixelAt(upright, 3000, p.x(), p.y());
        const Pixel b = pixelAt(stored, 4000, p.y(), 2999 - p.x());
        EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << p.x() << "," << p.y();
    }
}

// --- colour ------------------------------------------------------------------------------------------

TEST(SpindrelBitmaps, JpegPropertiesDescribeAnOpaqueSixteenBitBitmap)
{
    const QString path = tempPath(QStringLiteral("props.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(path, QSize(40, 30)));
    QVariantMap properties;
    const QByteArray bitmap = SpindrelBitmaps::rgbaBitmapDataWithObject(path, &properties);
    EXPECT_EQ(properties.value("width").toInt(), 40);
    EXPECT_EQ(properties.value("height").toInt(), 30);
    // 40 pixels of 8 bytes each.
    EXPECT_EQ(properties.value("bytesPerRow").toInt(), 320);
    EXPECT_EQ(properties.value("bitsPerComponent").toInt(), 16);
    EXPECT_EQ(properties.value("alphaInfo").toUInt(), 1u);
    // The same value, given as alphaInfo to imageFromBitmapData further down, selects the
    // premultiplied RGBA format.
    EXPECT_EQ(properties.value("bitmapInfo").toUInt(), 0x1001u);
    EXPECT_EQ(properties.value("colorSpace").toString(), SpindrelBitmaps::kColorSpaceSRGB);
    // ASSERT ends the test at the first pixel that is not opaque, so a bad bitmap does not print
    // 1,200 failures.
    for (int i = 0; i < 40 * 30; ++i)
        ASSERT_EQ(pixelAt(bitmap, 40, i % 40, i / 40).a, 65535);
}

// Encodes one picture as inverted CMYK and as RGB, then compares them twice: by colour after
// decoding, and by matte after keying. The second comparison shows whether the remaining colour
// differences matter to the keyer.
TEST(SpindrelBitmaps, CmykJpegKeysLikeItsRgbTwin)
{
    const QImage picture = greenScreenPicture(160, 120);
    const QString cmykPath = tempPath(QStringLiteral("cmyk.jpg")), rgbPath = tempPath(QStringLiteral("rgb.jpg"));
    ASSERT_TRUE(writeJpeg(cmykPath, picture, true));
    ASSERT_TRUE(writeJpeg(rgbPath, picture, false));
    QVariantMap cmykProperties, rgbProperties;
    Error error;
    QByteArray cmyk = SpindrelBitmaps::rgbaBitmapDataWithObject(cmykPath, &cmykProperties, &error);
    ASSERT_FALSE(cmyk.isEmpty()) << error.toLogString().toStdString();
    QByteArray rgb = SpindrelBitmaps::rgbaBitmapDataWithObject(rgbPath, &rgbProperties);
    ASSERT_EQ(cmyk.size(), rgb.size());
    EXPECT_EQ(cmykProperties.value("colorSpace").toString(), SpindrelBitmaps::kColorSpaceSRGB);

    // Compression differs at the subject's edge; elsewhere the colours agree.
    int worst = 0;
    double total = 0;
    for (int i = 0; i < 160 * 120; ++i) {
        const Pixel a = pixelAt(cmyk, 160, i % 160, i / 160), b = pixelAt(rgb, 160, i % 160, i / 160);
        // A pixel counts by its worst channel, so an error in one channel is not averaged away.
        const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        worst = std::max(worst, d);
        total += d;
    }
    // 257 is 65535 / 255, one 8-bit step in 16-bit units. A single pixel may be off by almost 16
    // steps, but the mean must stay under 1.5, which a wrong ink conversion over the whole picture
    // would exceed.
    EXPECT_LT(worst, 16 * 257) << "colours differ by " << worst / 257 << " of 255";
    EXPECT_LT(total / (160 * 120), 1.5 * 257);

    const std::vector<uint16_t> cmykMatte = keyedMatte(cmyk, 160, 120), rgbMatte = keyedMatte(rgb, 160, 120);
    int differing = 0, keyedAway = 0;
    for (size_t i = 0; i < cmykMatte.size(); ++i) {
        // Counts pixels whose mattes differ by more than 4096, a sixteenth of full scale; the
        // comparison adds 0 or 1.
        differing += std::abs(int(cmykMatte[i]) - int(rgbMatte[i])) > 4096;
        keyedAway += rgbMatte[i] < 16384;
    }
    // These two checks keep the last one meaningful, since two mattes that are empty or full
    // throughout would also agree. The backing covers about 14,000 pixels, well above the 6,400
    // asked for, and the index below is the centre (80, 60).
    EXPECT_GT(keyedAway, 160 * 120 / 3);   // the backing really keys
    EXPECT_GT(rgbMatte[60 * 160 + 80], 45000);   // and the subject stays
    // At most 191 pixels, just under one percent, may differ.
    EXPECT_LT(differing, 160 * 120 / 100);
}

// A ramp from 0 to 248 in steps of 8 must come out with three equal channels. Equality is exact
// because the grey is spread to the channels, while the level itself may be off by 3 steps from
// JPEG loss.
TEST(SpindrelBitmaps, GreyJpegBecomesGreySRGB)
{
    QImage grey(32, 16, QImage::Format_Grayscale8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            grey.scanLine(y)[x] = uchar(x * 8);
    const QString path = tempPath(QStringLiteral("grey.jpg"));
    ASSERT_TRUE(grey.save(path, "JPEG", 100));
    const QByteArray bitmap = SpindrelBitmaps::rgbaBitmapDataWithObject(path);
    ASSERT_EQ(bitmap.size(), 32 * 16 * 8);
    for (int x = 0; x < 32; ++x) {
        const Pixel p = pixelAt(bitmap, 32, x, 8);
        EXPECT_EQ(p.r, p.g);
        EXPECT_EQ(p.g, p.b);
        EXPECT_NEAR(p.r, x * 8 * 257, 3 * 257);
    }
}

// Stores the same grey level under two embedded profiles. Only the linear one may change the
// number, which shows that the profile is applied and not just read past.
TEST(SpindrelBitmaps, EmbeddedProfileIsConvertedToSRGB)
{
    QImage linear(8, 8, QImage::Format_RGB888);
    linear.fill(QColor(128, 128, 128));
    linear.setColorSpace(QColorSpace(QColorSpace::SRgbLinear));
    const QString path = tempPath(QStringLiteral("linear.png"));
    ASSERT_TRUE(linear.save(path, "PNG"));
    // Without the embedded profile chunk the file would count as plain sRGB, and the test would
    // not be testing a conversion.
    ASSERT_TRUE(fileBytes(path).contains("iCCP"));
    const QByteArray bitmap = SpindrelBitmaps::rgbaBitmapDataWithObject(path);
    ASSERT_EQ(bitmap.size(), 8 * 8 * 8);
    // Linear 0.502 is 0.737 in sRGB.
    EXPECT_NEAR(pixelAt(bitmap, 8, 4, 4).g / 65535.0, 0.737, 0.01);

    // An embedded sRGB profile leaves the values as they are.
    QImage srgb = linear;
    // setColorSpace only relabels the picture and converts no pixels, so the stored level is still
    // 128 and must decode to 128 * 257 = 32896.
    srgb.setColorSpace(QColorSpace(QColorSpace::SRgb));
    const QString srgbPath = tempPath(QStringLiteral("srgb.png"));
    ASSERT_TRUE(srgb.save(srgbPath, "PNG"));
    ASSERT_TRUE(fileBytes(srgbPath).contains("iCCP"));
    EXPECT_EQ(pixelAt(SpindrelBitmaps::rgbaBitmapDataWithObject(srgbPath), 8, 4, 4).g, 128 * 257);
}

TEST(SpindrelBitmaps, PngAlphaIsPremultipliedAndSixteenBitsKept)
{
    QImage picture(4, 1, QImage::Format_RGBA64);
    // Values that are not multiples of 257 reveal a detour through 8 bits: 12345 would become 48
    // and come back as 12336.
    picture.setPixelColor(0, 0, QColor::fromRgba64(12345, 54321, 1000, 65535));
    // Half alpha: red 65535 * 32768 / 65535 = 32768, and green 32768 * 32768 / 65535 is about
    // 16384. Rounding may move either by 1.
    picture.setPixelColor(1, 0, QColor::fromRgba64(65535, 32768, 0, 32768));
    // Transparent white has to become all zeros, since premultiplied colour cannot exceed its
    // alpha.
    picture.setPixelColor(2, 0, QColor::fromRgba64(65535, 65535, 65535, 0));
    picture.setPixelColor(3, 0, QColor::fromRgba64(0, 0, 65535, 65535));
    const QString path = tempPath(QStringLiteral("alpha16.png"));
    ASSERT_TRUE(picture.save(path, "PNG"));
    // Passes the file's bytes, not its path, as the source.
    const QByteArray bitmap = SpindrelBitmaps::rgbaBitmapDataWithObject(fileBytes(path));
    ASSERT_EQ(bitmap.size(), 4 * 8);
    const Pixel exact = pixelAt(bitmap, 4, 0, 0), half = pixelAt(bitmap, 4, 1, 0), clear = pixelAt(bitmap, 4, 2, 0);
    EXPECT_EQ(exact.r, 12345);
    EXPECT_EQ(exact.g, 54321);
    EXPECT_EQ(exact.b, 1000);
    EXPECT_NEAR(half.r, 32768, 1);
    EXPECT_NEAR(half.g, 16384, 1);
    EXPECT_EQ(half.a, 32768);
    EXPECT_EQ(clear.r + clear.g + clear.b + clear.a, 0);
}

// The fixture picture must come back with exactly the same 8-bit colours, including at both ends
// of the top row and in the bottom right corner.
TEST(SpindrelBitmaps, TiffPhotoDecodes)
{
    const QString path = tempPath(QStringLiteral("photo.tiff"));
    ASSERT_TRUE(QavoTest::makeTiff(path, QSize(30, 20)));
    const QImage expected = fixtureImage(QSize(30, 20));
    const QImage image = SpindrelBitmaps::orientatedImageWithObject(path);
    ASSERT_EQ(image.size(), QSize(30, 20));
    for (const QPoint p : {QPoint(0, 0), QPoint(29, 0), QPoint(15, 10), QPoint(29, 19)})
        EXPECT_EQ(image.pixelColor(p).rgb(), expected.pixelColor(p).rgb());
}

// --- failures ----------------------------------------------------------------------------------------

TEST(SpindrelBitmaps, TruncatedPhotosGiveAnError)
{
    // Cuts each format at 5, 50 and 97 percent. Even a photo that lacks only its end must be
    // refused, because a partly decoded picture would otherwise be keyed as if it were whole. The
    // error is the corrupt code in each case, and the properties stay empty.
    const QString jpeg = tempPath(QStringLiteral("whole.jpg")), png = tempPath(QStringLiteral("whole.png")),
                  tiff = tempPath(QStringLiteral("whole.tiff"));
    ASSERT_TRUE(QavoTest::makeJpeg(jpeg, QSize(300, 200)));
    ASSERT_TRUE(QavoTest::makePng(png, QSize(300, 200)));
    ASSERT_TRUE(QavoTest::makeTiff(tiff, QSize(300, 200)));
    for (const QString& path : {jpeg, png, tiff}) {
        const QByteArray whole = fileBytes(path);
        for (const double part : {0.05, 0.5, 0.97}) {
            const QByteArray cut = whole.left(qsizetype(whole.size() * part));
            QVariantMap properties;
            Error error;
            EXPECT_TRUE(SpindrelBitmaps::rgbaBitmapDataWithObject(cut, &properties, &error).isEmpty())
                << path.toStdString() << " " << part;
            EXPECT_TRUE(error.is(Error::kCocoaDomain, SpindrelBitmaps::kErrorCorrupt)) << error.toLogString().toStdString();
            EXPECT_TRUE(properties.isEmpty());
            // The image entry point must refuse the same bytes.
            EXPECT_TRUE(SpindrelBitmaps::orientatedImageWithObject(cut).isNull());
        }
    }
}

// Gives the decoder sources that are no photo, or that claim too much, and checks the code for
// each. A missing value and an empty byte array differ: the first is an unsupported source, the
// second a corrupt photo.
TEST(SpindrelBitmaps, HostileAndUnreadableSourcesGiveErrors)
{
    struct Case
    {
        QVariant source;
        qint64 code;
    };
    const QString fifo = tempPath(QStringLiteral("fifo.jpg"));
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so the decoder
    // has to turn it away without blocking or the test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A JPEG header claiming 60000 x 60000 pixels, with nothing behind it.
    QByteArray huge = fileBytes([] {
        const QString p = tempPath(QStringLiteral("small.jpg"));
        QavoTest::makeJpeg(p, QSize(8, 8));
        return p;
    }());
    // FF C0 starts the baseline frame header. Two length bytes and one precision byte follow, so
    // the height is at offsets 5 and 6 and the width at 7 and 8; EA 60 is 60000.
    const int sof = int(huge.indexOf("\xFF\xC0"));
    ASSERT_GT(sof, 0);
    huge[sof + 5] = char(0xEA), huge[sof + 6] = char(0x60), huge[sof + 7] = char(0xEA), huge[sof + 8] = char(0x60);

    const Case cases[] = {
        {QVariant(), SpindrelBitmaps::kErrorUnsupported},
        {QVariant(42), SpindrelBitmaps::kErrorUnsupported},
        {QVariant(QUrl(QStringLiteral("https://example.com/a.jpg"))), SpindrelBitmaps::kErrorUnsupported},
        {QVariant(tempPath(QStringLiteral("missing.jpg"))), SpindrelBitmaps::kErrorNoSuchFile},
        {QVariant(QDir::tempPath()), SpindrelBitmaps::kErrorUnsupported},
        {QVariant(fifo), SpindrelBitmaps::kErrorUnsupported},
        {QVariant(QByteArray("not a photo at all")), SpindrelBitmaps::kErrorCorrupt},
        {QVariant(QByteArray()), SpindrelBitmaps::kErrorCorrupt},
        {QVariant(huge), SpindrelBitmaps::kErrorTooLarge},
    };
    for (const Case& c : cases) {
        Error error;
        EXPECT_TRUE(SpindrelBitmaps::rgbaBitmapDataWithObject(c.source, nullptr, &error).isEmpty());
        EXPECT_EQ(error.code(), c.code) << c.source.toString().toStdString() << ": "
                                        << error.toLogString().toStdString();
    }
}

// --- images, channels, masking and TIFF --------------------------------------------------------------

TEST(SpindrelBitmaps, ChannelsAndAlphaMask)
{
    // Three pixels in one row test picking a channel, rounding to 8 bits and the alpha mask. The
    // alphas 65406 and 65407 lie on either side of a rounding limit: divided by 257 they are
    // 254.498 and 254.502.
    QByteArray bitmap(3 * 1 * 8, 0);
    auto* p = reinterpret_cast<uint16_t*>(bitmap.data());
    const uint16_t values[3][4] = {{1, 2, 3, 65535}, {40000, 5, 6, 65406}, {7, 8, 9, 65407}};
    std::memcpy(p, values, sizeof values);
    const QImage alpha16 = SpindrelBitmaps::imageFromChannel(3, bitmap, 3, 1, 16);
    ASSERT_EQ(alpha16.format(), QImage::Format_Grayscale16);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(alpha16.constScanLine(0))[1], 65406);
    const QImage red8 = SpindrelBitmaps::imageFromChannelConvertTo8Bit(0, bitmap, 3, 1, 16, false);
    ASSERT_EQ(red8.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(red8.constScanLine(0)[1], 156);   // 40000 / 257 rounded
    // The mask is two-valued: 255 where alpha rounds to 255 and 0 below that, even for the nearly
    // opaque middle pixel.
    const QImage mask = SpindrelBitmaps::imageMaskFromdataBuffer(bitmap, 3, 1, 16);
    EXPECT_EQ(mask.constScanLine(0)[0], 255);
    EXPECT_EQ(mask.constScanLine(0)[1], 0);      // converts to 254
    EXPECT_EQ(mask.constScanLine(0)[2], 255);    // converts to 255
    // Four pixels need 32 bytes and the data has 24, so a null image is expected and not a read
    // past the end.
    EXPECT_TRUE(SpindrelBitmaps::imageFromChannel(0, bitmap, 4, 1, 16).isNull());   // data too short
}

// Builds a 2 x 2 bitmap and changes one entry of its description at a time to see which pixel
// format, if any, is chosen.
TEST(SpindrelBitmaps, ImageFromBitmapDataReadsTheDescription)
{
    QByteArray bitmap(2 * 2 * 8, 0);
    auto* p = reinterpret_cast<uint16_t*>(bitmap.data());
    // Red holds 1000 to 4000 in reading order, so pixel (1, 1) is the fourth with 4000. An alpha
    // of 0 would show at once if it were not ignored.
    for (int i = 0; i < 4; ++i)
        p[i * 4] = uint16_t(1000 * (i + 1)), p[i * 4 + 3] = 0;   // alpha 0: ignored with 0x1005
    QVariantMap properties{{"width", 2}, {"height", 2}, {"bitsPerComponent", 16}, {"alphaInfo", 0x1005}};
    const QImage opaque = SpindrelBitmaps::imageFromBitmapData(bitmap, properties);
    ASSERT_EQ(opaque.format(), QImage::Format_RGBX64);
    EXPECT_EQ(opaque.pixelColor(1, 1).rgba64().red(), 4000);
    EXPECT_EQ(opaque.pixelColor(1, 1).rgba64().alpha(), 65535);
    properties["alphaInfo"] = 0x1001;
    EXPECT_EQ(SpindrelBitmaps::imageFromBitmapData(bitmap, properties).format(), QImage::Format_RGBA64_Premultiplied);
    properties["alphaInfo"] = 0x1002;   // alpha first: not a layout we draw
    EXPECT_TRUE(SpindrelBitmaps::imageFromBitmapData(bitmap, properties).isNull());
    properties["height"] = 0;
    EXPECT_TRUE(SpindrelBitmaps::imageFromBitmapData(bitmap, properties).isNull());
    EXPECT_TRUE(SpindrelBitmaps::imageFromBitmapData({}, {{"width", 2}, {"height", 2}}).isNull());

    // The 99s are row padding. Reading the plane without the row bytes would put 3, not 4, at (1,
    // 1).
    uint8_t plane[2 * 3] = {1, 2, 99, 3, 4, 99};   // row bytes 3, width 2
    const QImage grey = SpindrelBitmaps::imageFromBufferPlanar8({plane, 2, 2, 3});
    ASSERT_EQ(grey.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(grey.constScanLine(1)[1], 4);
}

// Masks a photo with white, black and mid grey: white keeps the pixels exactly, black clears
// colour and alpha together, and grey 128 gives an alpha of about 128.
TEST(SpindrelBitmaps, MaskingCutsThePhotoOut)
{
    const QString path = tempPath(QStringLiteral("mask.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(path, QSize(20, 10)));
    const QImage photo = SpindrelBitmaps::orientatedImageWithObject(path);
    QImage white(20, 10, QImage::Format_Grayscale8), black(20, 10, QImage::Format_Grayscale8), half(10, 5, QImage::Format_Grayscale8);
    white.fill(255), black.fill(0), half.fill(128);
    const QImage kept = SpindrelBitmaps::image(photo, white), removed = SpindrelBitmaps::image(photo, black),
                 partly = SpindrelBitmaps::image(photo, half);
    ASSERT_EQ(kept.format(), QImage::Format_RGBA8888_Premultiplied);
    ASSERT_EQ(partly.size(), QSize(20, 10));   // the smaller mask is stretched
    for (const QPoint p : {QPoint(0, 0), QPoint(12, 7)}) {
        EXPECT_EQ(kept.pixelColor(p).alpha(), 255);
        EXPECT_EQ(kept.pixelColor(p).rgb(), photo.pixelColor(p).rgb());
        EXPECT_EQ(removed.pixel(p), 0u);
        EXPECT_NEAR(partly.pixelColor(p).alpha(), 128, 1);
    }
    // A null mask leaves the photo as it is.
    EXPECT_EQ(SpindrelBitmaps::image(photo, QImage()), photo);
}

// Cuts a photo to a rectangle, writes it as TIFF and checks both the tags, through tiffinfo, and
// the pixels, through the decoder. Associated alpha is the TIFF term for premultiplied colour, so
// a wrong tag would make readers multiply a second time or not at all.
TEST(SpindrelBitmaps, TiffOfAKeyedImageHasAssociatedAlpha)
{
    const QString path = tempPath(QStringLiteral("keyed.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(path, QSize(24, 16)));
    QImage mask(24, 16, QImage::Format_Grayscale8);
    mask.fill(0);
    // Opens columns 6 to 17 of rows 4 to 11. Of the points read back below, (0, 0) is outside, (8,
    // 6) inside and (17, 11) the last kept pixel.
    for (int y = 4; y < 12; ++y)
        std::memset(mask.scanLine(y) + 6, 255, 12);
    const QImage keyed = SpindrelBitmaps::image(SpindrelBitmaps::orientatedImageWithObject(path), mask);
    const QByteArray tiff = tiffDataFromImage(keyed);
    ASSERT_FALSE(tiff.isEmpty());
    const QString info = tiffinfo(tiff);
    EXPECT_TRUE(info.contains(QStringLiteral("Extra Samples: 1<assoc-alpha>"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Samples/Pixel: 4"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("RGB color"))) << info.toStdString();

    // It reads back as the same premultiplied pixels.
    QVariantMap properties;
    const QByteArray back = SpindrelBitmaps::rgbaBitmapDataWithObject(tiff, &properties);
    ASSERT_EQ(properties.value("width").toInt(), 24);
    for (const QPoint p : {QPoint(0, 0), QPoint(8, 6), QPoint(17, 11)}) {
        const QColor c = keyed.pixelColor(p);
        const Pixel q = pixelAt(back, 24, p.x(), p.y());
        EXPECT_EQ(q.a, c.alpha() * 257);
        // pixel() returns colour with the alpha divided out, so it is multiplied in again and
        // widened by 257 before the comparison. A clear pixel must give 0.
        EXPECT_NEAR(q.g, qAlpha(keyed.pixel(p)) == 0 ? 0 : qGreen(keyed.pixel(p)) * c.alpha() * 257 / 255, 2 * 257);
    }

    // A mask is written as a single grey channel in which 0 is black.
    const QString maskInfo = tiffinfo(tiffDataFromImage(mask));
    EXPECT_TRUE(maskInfo.contains(QStringLiteral("min-is-black"))) << maskInfo.toStdString();
    EXPECT_TRUE(maskInfo.contains(QStringLiteral("Samples/Pixel: 1"))) << maskInfo.toStdString();
    EXPECT_TRUE(tiffDataFromImage(QImage()).isEmpty());
}

// Draws a 40 x 10 photo into the size another bitmap describes, ignoring its proportions, and
// checks what happens when the description is empty or cannot be drawn.
TEST(SpindrelBitmaps, MatchingPropertiesStretchesTheSecondPhoto)
{
    const QString path = tempPath(QStringLiteral("background.png"));
    ASSERT_TRUE(QavoTest::makePng(path, QSize(40, 10)));
    const QVariantMap description{{"width", 20}, {"height", 30}, {"bitsPerComponent", 16}, {"bytesPerRow", 160}};
    const QByteArray bitmap = SpindrelBitmaps::rgbaBitmapDataWithObjectMatchingPoperties(path, description);
    ASSERT_EQ(bitmap.size(), 160 * 30);
    // The last pixel being opaque shows that the picture reaches the far corner and leaves no
    // clear border.
    EXPECT_EQ(pixelAt(bitmap, 20, 19, 29).a, 65535);
    // The red marker of the top-left corner is stretched with the picture.
    const Pixel corner = pixelAt(bitmap, 20, 0, 0);
    EXPECT_GT(corner.r, 50000);
    EXPECT_LT(corner.g, 15000);
    EXPECT_TRUE(SpindrelBitmaps::rgbaBitmapDataWithObjectMatchingPoperties(path, {}).isEmpty());
    // A layout that cannot be drawn gives a clear buffer of the described size.
    const QByteArray clear = SpindrelBitmaps::rgbaBitmapDataWithObjectMatchingPoperties(
        path, {{"width", 4}, {"height", 2}, {"bitsPerComponent", 5}, {"bytesPerRow", 40}});
    // The size follows the described row bytes, 40 * 2 = 80, and not the width of 4 pixels.
    EXPECT_EQ(clear, QByteArray(80, 0));
}

// Feeds many cut and altered copies of three small photos to the decoder. The outcome of a single
// copy is not fixed; what counts is that the decoder returns and that its answer is consistent.
TEST(SpindrelBitmaps, DamagedPhotosDecodeOrFailButNeverCrash)
{
    const QString jpeg = tempPath(QStringLiteral("damage.jpg")), png = tempPath(QStringLiteral("damage.png")),
                  tiff = tempPath(QStringLiteral("damage.tiff"));
    ASSERT_TRUE(QavoTest::makeJpeg(jpeg, QSize(64, 40), 6));
    ASSERT_TRUE(QavoTest::makePng(png, QSize(64, 40)));
    ASSERT_TRUE(QavoTest::makeTiff(tiff, QSize(64, 40)));
    for (const QString& path : {jpeg, png, tiff}) {
        const QByteArray whole = fileBytes(path);
        // Every cut, and a fixed pattern of flipped bytes from every start: deterministic damage.
        for (qsizetype cut = 0; cut < whole.size(); cut += 7) {
            Error error;
            const QByteArray bitmap = SpindrelBitmaps::rgbaBitmapDataWithObject(whole.left(cut), nullptr, &error);
            // Holds only when exactly one of the two is present: a bitmap without an error, or an
            // error without a bitmap.
            EXPECT_TRUE(bitmap.isEmpty() != error.isNull()) << path.toStdString() << " cut " << cut;
        }
        for (qsizetype start = 0; start < whole.size(); start += 5) {
            QByteArray damaged = whole;
            // Changes every 97th byte from start on. XOR with a nonzero value alters each byte it
            // touches, so no copy equals the original.
            for (qsizetype i = start; i < damaged.size(); i += 97)
                damaged[i] = char(damaged[i] ^ 0x5A);
            QVariantMap properties;
            Error error;
            const QByteArray bitmap = SpindrelBitmaps::rgbaBitmapDataWithObject(damaged, &properties, &error);
            // Some damage still decodes, for instance in pixel data, so success is allowed, but
            // then the buffer must have the size its properties state.
            if (!bitmap.isEmpty()) {
                EXPECT_EQ(bitmap.size(), properties.value("width").toLongLong() * properties.value("height").toLongLong() * 8);
            }
        }
    }
}

// Writes 16-bit premultiplied pixels as TIFF and reads them back. Alpha must survive exactly, and
// red and green may move by 1 through rounding.
TEST(SpindrelBitmaps, SixteenBitTiffRoundTrip)
{
    QImage picture(5, 3, QImage::Format_RGBA64_Premultiplied);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // Alpha is 65535 in the first column and then 10000 to 40000. setPixelColor takes
            // plain colour and multiplies on storing, so for x = 1 red 5000 is stored as about
            // 763.
            const quint16 a = quint16(x == 0 ? 65535 : 10000 * x);
            picture.setPixelColor(x, y, QColor::fromRgba64(QRgba64::fromRgba64(quint16(a / 2), quint16(a / 3), quint16(y * 7), a)));
        }
    const QByteArray tiff = tiffDataFromImage(picture);
    EXPECT_TRUE(tiffinfo(tiff).contains(QStringLiteral("Bits/Sample: 16")));
    const QByteArray back = SpindrelBitmaps::rgbaBitmapDataWithObject(tiff);
    ASSERT_EQ(back.size(), 5 * 3 * 8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // Reads the stored words directly, because pixelColor would divide the alpha out
            // again.
            const QRgba64 c = reinterpret_cast<const QRgba64*>(picture.constScanLine(y))[x];
            const Pixel p = pixelAt(back, 5, x, y);
            EXPECT_NEAR(p.r, c.red(), 1);
            EXPECT_NEAR(p.g, c.green(), 1);
            EXPECT_EQ(p.a, c.alpha());
        }
}

// Rewrites one TIFF with tiffcp as LZW, deflate, tiles, separate colour planes and JPEG strips,
// and expects the same picture from each.
TEST(SpindrelBitmaps, TiffLayoutsOfOtherProgramsDecode)
{
    const QString source = tempPath(QStringLiteral("layouts.tiff"));
    ASSERT_TRUE(QavoTest::makeTiff(source, QSize(48, 32)));
    const QImage expected = fixtureImage(QSize(48, 32));
    const QStringList layouts[] = {{"-c", "lzw"}, {"-c", "zip"}, {"-t"}, {"-p", "separate"}, {"-c", "jpeg", "-r", "16"}};
    int n = 0;
    for (const QStringList& options : layouts) {
        const QString path = tempPath(QStringLiteral("layout%1.tiff").arg(n++));
        ASSERT_EQ(QProcess::execute(QStringLiteral("tiffcp"), QStringList(options) << source << path), 0);
        Error error;
        const QImage image = SpindrelBitmaps::orientatedImageWithObject(path, &error);
        ASSERT_EQ(image.size(), QSize(48, 32)) << options.join(' ').toStdString() << error.toLogString().toStdString();
        // JPEG is the only lossy layout here; the others must match exactly.
        const int tolerance = options.contains(QStringLiteral("jpeg")) ? 24 : 0;
        for (const QPoint p : {QPoint(1, 1), QPoint(47, 0), QPoint(20, 20), QPoint(47, 31)}) {
            const QColor a = image.pixelColor(p), b = expected.pixelColor(p);
            EXPECT_NEAR(a.red(), b.red(), tolerance) << options.join(' ').toStdString();
            EXPECT_NEAR(a.green(), b.green(), tolerance) << options.join(' ').toStdString();
            EXPECT_NEAR(a.blue(), b.blue(), tolerance) << options.join(' ').toStdString();
        }
    }
}

// Asks for a least size and checks which of JPEG's eighth-step scales is decoded. Both sides have
// to be covered: 800 x 600 at 1/8 is 100 x 75, enough for that size, but one more pixel of width
// needs 2/8. An empty size means full size.
TEST(SpindrelBitmaps, APhotoDrawnSmallerIsDecodedAtTheSmallestScaleThatCoversIt)
{
    const QString plain = tempPath(QStringLiteral("scaled.jpg")), turned = tempPath(QStringLiteral("scaled-6.jpg")),
                  png = tempPath(QStringLiteral("scaled.png"));
    ASSERT_TRUE(QavoTest::makeJpeg(plain, QSize(800, 600)));
    ASSERT_TRUE(QavoTest::makeJpeg(turned, QSize(800, 600), 6));   // upright 600 x 800
    ASSERT_TRUE(QavoTest::makePng(png, QSize(80, 60)));
    // The expected size is measured after turning. The rotated photo is 600 x 800 upright, so 1/8
    // gives 75 x 100, too narrow for a width of 100, and 2/8 gives 150 x 200.
    struct Case { QString path; QSize atLeast; QSize decoded; };
    const Case cases[] = {
        {plain, {}, {800, 600}},
        {plain, {100, 75}, {100, 75}},     // 1/8
        {plain, {101, 75}, {200, 150}},    // 2/8
        {plain, {800, 600}, {800, 600}},
        {plain, {1600, 10}, {800, 600}},   // never larger than stored
        {turned, {75, 100}, {75, 100}},    // measured upright
        {turned, {100, 75}, {150, 200}},
        {png, {10, 10}, {80, 60}},         // only JPEG has DCT scales
    };
    for (const Case& c : cases) {
        // Names the failing row in the messages, which the shared assertions below could not do.
        SCOPED_TRACE(QStringLiteral("%1 at least %2 x %3").arg(c.path).arg(c.atLeast.width()).arg(c.atLeast.height()).toStdString());
        SpindrelDecode::UprightPhoto photo;
        Error error;
        ASSERT_TRUE(SpindrelDecode::decodeUprightPhoto(fileBytes(c.path), &photo, &error, c.atLeast))
            << error.toLogString().toStdString();
        EXPECT_EQ(QSize(photo.width, photo.height), c.decoded);
        EXPECT_EQ(photo.rgba.size(), qsizetype(c.decoded.width()) * c.decoded.height() * 8);
    }
    // The background drawn to a small foreground comes out at the described size.
    const QByteArray bitmap = SpindrelBitmaps::rgbaBitmapDataWithObjectMatchingPoperties(
        plain, {{"width", 40}, {"height", 30}, {"bitsPerComponent", 16}, {"bytesPerRow", 320}});
    // 40 pixels of 8 bytes make the 320 byte rows, whatever scale was decoded on the way.
    EXPECT_EQ(bitmap.size(), 320 * 30);
}
