/*
 * Checks ImageSource from opening to decoded pixels. The fixture helpers write small pictures to
 * temporary paths, the tests open them by path, URL or raw bytes, and then compare type, sizes,
 * properties and colours. The fixtures carry a red marker at the stored top-left, so a geometry
 * test only has to ask which corner of the result is red. Later tests cut or patch the bytes of
 * good files and expect a null image together with a particular error code. The tests pass no
 * state to one another and can run in any order.
 */
#include "ImageSource.h"

#include "Fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

using namespace QavoTest;

namespace {

// A PNG chunk's CRC over its type and data.
QByteArray crc32BigEndian(const QByteArray& bytes)
{
    // The register starts with all bits set and is inverted at the end. Bits go in lowest first,
    // which is why the polynomial is the reflected form and the shift goes right.
    quint32 c = 0xffffffffu;
    for (const char b : bytes) {
        // The cast keeps a byte of 0x80 or more from being sign-extended, which would also flip
        // the upper 24 bits of the register.
        c ^= quint8(b);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    c ^= 0xffffffffu;
    // number() drops leading zeros, so the text is padded to eight digits before it becomes bytes.
    // A sum of 0x1234 gives "00001234" and so 00 00 12 34, the most significant byte first, as PNG
    // stores it.
    return QByteArray::fromHex(QByteArray::number(c, 16).rightJustified(8, '0'));
}

bool isMarkerRed(const QColor& c)
{
    // Wide margins instead of an exact 255, 0, 0, because JPEG compression and reduced decoding
    // shift the marker's colour a little.
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

// Corners of whichever grid inset() is given, the stored one or the upright one.
enum SourceCorner { SourceTopLeft, SourceTopRight, SourceBottomRight, SourceBottomLeft };

// Gives a pixel a little inside the corner, away from the outermost rows and columns. In a 64 by
// 48 grid the bottom right is (61, 45). Both sides must be at least 3, or the point falls outside
// the picture.
QPoint inset(QSize size, SourceCorner corner)
{
    const int m = 2;
    switch (corner) {
    case SourceTopLeft: return {m, m};
    case SourceTopRight: return {size.width() - 1 - m, m};
    case SourceBottomRight: return {size.width() - 1 - m, size.height() - 1 - m};
    case SourceBottomLeft: return {m, size.height() - 1 - m};
    }
    // Only reached with a value outside the enum, and then gives (0, 0).
    return {};
}

// The fixture's marker sits at the stored top-left; EXIF shows it here.
struct UprightCase
{
    // The EXIF value written into the file, 1 to 8.
    int orientation;
    // The corner in which the marker must appear once the picture is upright.
    SourceCorner marker;
};

class ImageSourceUpright : public testing::TestWithParam<UprightCase> {};

// Runs once for each EXIF value. The stored size and the reported orientation must stay as
// written, while an upright decode must move the marker to the corner named in the table.
TEST_P(ImageSourceUpright, DecodesTurnedAndMirroredAsTheValueSays)
{
    const auto [orientation, marker] = GetParam();
    // The sides differ so that a forgotten swap of the axes shows up in the size alone.
    const QSize stored(64, 48);
    // The value is part of the name, so the cases do not overwrite each other's file.
    const QString path = tempPath(QStringLiteral("upright%1.jpg").arg(orientation));
    ASSERT_TRUE(makeJpeg(path, stored, orientation));
    Error error;
    const ImageSource source = ImageSource::openFile(path, &error);
    ASSERT_TRUE(source.isValid()) << error.toLogString().toStdString();
    EXPECT_EQ(source.orientation(), orientation);
    EXPECT_EQ(source.pixelSize(), stored);
    for (const auto format : {ImageSource::PixelFormat::RGBA8, ImageSource::PixelFormat::RGBA16}) {
        // The request holds the picture's index, the `upright` flag, the reduction and the pixel
        // format. Here that is the first picture, turned, at full size.
        const QImage image = source.decode({0, true, 1, format}, &error);
        ASSERT_FALSE(image.isNull()) << error.toLogString().toStdString();
        // Values 5 to 8 swap rows and columns, so the stored 64 by 48 is shown as 48 by 64. Values
        // 1 to 4 keep the size.
        const QSize shown = orientation >= 5 ? stored.transposed() : stored;
        ASSERT_EQ(image.size(), shown);
        // All four corners are asked, so the marker must be in the expected one and absent from
        // the other three. A picture that is red all over would fail.
        for (const SourceCorner corner : {SourceTopLeft, SourceTopRight, SourceBottomRight, SourceBottomLeft})
            EXPECT_EQ(isMarkerRed(image.pixelColor(inset(shown, corner))), corner == marker)
                << "orientation " << orientation << " corner " << corner;
    }
    // Without `upright` the stored grid comes back.
    const QImage storedImage = source.decode({}, &error);
    // The default request leaves `upright` off, so the size is not transposed even for values 5 to
    // 8, and the marker is still at the top left.
    ASSERT_EQ(storedImage.size(), stored);
    EXPECT_TRUE(isMarkerRed(storedImage.pixelColor(inset(stored, SourceTopLeft))));
}

// Where the stored top-left corner ends up for each value. Value 6 is a quarter turn clockwise and
// puts it at the top right. Value 5 mirrors along the diagonal, which leaves that corner where it
// was.
INSTANTIATE_TEST_SUITE_P(Exif, ImageSourceUpright,
                         testing::Values(UprightCase{1, SourceTopLeft}, UprightCase{2, SourceTopRight}, UprightCase{3, SourceBottomRight},
                                         UprightCase{4, SourceBottomLeft}, UprightCase{5, SourceTopLeft}, UprightCase{6, SourceTopRight},
                                         UprightCase{7, SourceBottomRight}, UprightCase{8, SourceBottomLeft}));

TEST(ImageSource, PropertiesOfAJpegWithoutDecodingIt)
{
    const QString path = tempPath(QStringLiteral("props.jpg"));
    ASSERT_TRUE(makeJpeg(path, QSize(60, 40), 6));
    // Goes through openObject() with a file URL, where most other tests use openFile() or
    // openData().
    const ImageSource source = ImageSource::openObject(QUrl::fromLocalFile(path));
    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(source.typeIdentifier(), QStringLiteral("public.jpeg"));
    EXPECT_EQ(source.count(), 1);
    const QVariantMap properties = source.properties();
    // Width and height describe the stored grid. With orientation 6 the picture is shown as 40 by
    // 60, yet the properties must say 60 by 40.
    EXPECT_EQ(properties.value(ImageSource::kPixelWidthKey).toInt(), 60);
    EXPECT_EQ(properties.value(ImageSource::kPixelHeightKey).toInt(), 40);
    EXPECT_EQ(properties.value(ImageSource::kOrientationKey).toInt(), 6);
    EXPECT_EQ(properties.value(ImageSource::kColorModelKey).toString(), ImageSource::kColorModelRGB);
    // One orientation is reported in three places: under its own key, as a number in the TIFF
    // dictionary, and as text in the metadata. All three must agree.
    EXPECT_EQ(properties.value(ImageSource::kTIFFDictionaryKey).toMap().value(QStringLiteral("Orientation")).toInt(), 6);
    EXPECT_EQ(source.metadata().value(QStringLiteral("tiff:Orientation")).toString(), QStringLiteral("6"));
    // The only picture has index 0, so index 1 is past the end and must give an empty map.
    EXPECT_TRUE(source.properties(1).isEmpty());
}

TEST(ImageSource, DctScalingDecodesAFractionOfTheStoredSize)
{
    const QString path = tempPath(QStringLiteral("scaled.jpg"));
    // 801 is not divisible by 2, 4 or 8, so the rounding of the reduced width is tested too.
    ASSERT_TRUE(makeJpeg(path, QSize(801, 600), 6));
    const ImageSource source = ImageSource::openFile(path);
    const QImage full = source.decode({0, true, 1, ImageSource::PixelFormat::RGBA8});
    ASSERT_EQ(full.size(), QSize(600, 801));
    for (const int reduction : {2, 4, 8}) {
        const QImage reduced = source.decode({0, true, reduction, ImageSource::PixelFormat::RGBA8});
        // The reduction applies to the stored sides and the axes are swapped afterwards, so the
        // expected size is worked out in the same order.
        const QSize expected = ImageSource::reducedSize(QSize(801, 600), reduction).transposed();
        ASSERT_EQ(reduced.size(), expected) << reduction;
        EXPECT_TRUE(isMarkerRed(reduced.pixelColor(inset(expected, SourceTopRight))));
        // The same picture: the middle agrees with the full decode there.
        const QColor middle = reduced.pixelColor(expected.width() / 2, expected.height() / 2);
        // About the centre of the full 600 by 801 picture, the same spot that `middle` takes from
        // the reduced one.
        const QColor fullMiddle = full.pixelColor(300, 400);
        // A reduced pixel blends several full ones, so the colours may differ by up to 8 steps.
        EXPECT_NEAR(middle.red(), fullMiddle.red(), 8) << reduction;
        EXPECT_NEAR(middle.green(), fullMiddle.green(), 8) << reduction;
    }
}

// The reduction must be the largest of 1, 2, 4 and 8 that still leaves at least the wanted size on
// both sides.
TEST(ImageSource, ReductionKeepsAtLeastTheWantedPixels)
{
    struct Case
    {
        QSize stored;
        QSizeF wanted;
        int reduction;
    };
    // For 1844 wanted out of 6000, half gives 3000 and a quarter only 1500, so the answer is 2. An
    // exact fit counts: 750 is 6000 / 8 and allows 8, while 751 falls back to 4. One side is
    // enough to decide, as 3001 by 10 shows. Nothing wanted gives 8, and an empty stored size
    // gives 1.
    const Case cases[] = {
        {{6000, 4000}, {1844, 1229}, 2}, {{6000, 4000}, {750, 500}, 8},   {{6000, 4000}, {751, 500}, 4},
        {{6000, 4000}, {3001, 10}, 1},   {{6000, 4000}, {3000, 2000}, 2}, {{6000, 4000}, {0, 0}, 8},
        {{0, 0}, {10, 10}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageSource::reductionFor(c.stored, c.wanted), c.reduction) << c.wanted.width();
}

TEST(ImageSource, EveryTiffPageAndItsProperties)
{
    const QString path = tempPath(QStringLiteral("pages.tiff"));
    // Three pages with three different sizes, so a mix-up of page indexes cannot pass.
    ASSERT_TRUE(makeTiffPages(path, {QSize(30, 20), QSize(12, 10), QSize(8, 40)}));
    const ImageSource source = ImageSource::openFile(path);
    EXPECT_EQ(source.typeIdentifier(), QStringLiteral("public.tiff"));
    ASSERT_EQ(source.count(), 3);
    EXPECT_EQ(source.pixelSize(2), QSize(8, 40));
    EXPECT_EQ(source.properties(1).value(ImageSource::kPixelWidthKey).toInt(), 12);
    const QImage page = source.decode({2, true, 1, ImageSource::PixelFormat::RGBA8});
    ASSERT_EQ(page.size(), QSize(8, 40));
    EXPECT_TRUE(isMarkerRed(page.pixelColor(0, 0)));
    Error error;
    // Index 3 is one past the last page. The decode must give a null image and set the error, not
    // fall back to another page.
    EXPECT_TRUE(source.decode({3, false, 1, ImageSource::PixelFormat::RGBA8}, &error).isNull());
    EXPECT_EQ(error.code(), ImageSource::kErrorCorrupt);
}

TEST(ImageSource, LinearDigitalNegativeThroughLibraw)
{
    const QString path = tempPath(QStringLiteral("linear.dng"));
    ASSERT_TRUE(makeLinearDng(path, QSize(64, 48), 6));
    Error error;
    const ImageSource source = ImageSource::openFile(path, &error);
    ASSERT_TRUE(source.isValid()) << error.toLogString().toStdString();
    EXPECT_EQ(source.typeIdentifier(), QStringLiteral("public.camera-raw-image"));
    // The reported size is the stored one, before the turn by orientation 6. Only the upright
    // decode below has 48 by 64.
    EXPECT_EQ(source.pixelSize(), QSize(64, 48));
    EXPECT_EQ(source.orientation(), 6);
    const QImage upright = source.decode({0, true, 1, ImageSource::PixelFormat::RGBA8}, &error);
    ASSERT_EQ(upright.size(), QSize(48, 64)) << error.toLogString().toStdString();
    EXPECT_TRUE(isMarkerRed(upright.pixelColor(inset(upright.size(), SourceTopRight)))) << upright.pixelColor(inset(upright.size(), SourceTopRight)).name().toStdString();
    // The second corner rules out a picture that has the right size but was not turned, or is red
    // throughout.
    EXPECT_FALSE(isMarkerRed(upright.pixelColor(inset(upright.size(), SourceTopLeft))));
    // A reduction is a hint: a mosaic is demosaiced at half size, a linear one as it is.
    const QImage reduced = source.decode({0, false, 2, ImageSource::PixelFormat::RGBA16}, &error);
    ASSERT_FALSE(reduced.isNull()) << error.toLogString().toStdString();
    EXPECT_EQ(reduced.format(), QImage::Format_RGBA64_Premultiplied);
    // Compares the shape without fixing the size: 64 by 48 and 32 by 24 both satisfy it, since 32
    // * 48 equals 24 * 64. `upright` is off here, so the picture keeps its stored shape.
    EXPECT_EQ(reduced.width() * 48, reduced.height() * 64);
    // A plain TIFF is never taken for a raw.
    const QString tiff = tempPath(QStringLiteral("plain.tiff"));
    ASSERT_TRUE(makeTiff(tiff, QSize(10, 10)));
    EXPECT_EQ(ImageSource::openFile(tiff).typeIdentifier(), QStringLiteral("public.tiff"));
}

TEST(ImageSource, SixteenBitRasterAndItsDescription)
{
    const QString path = tempPath(QStringLiteral("wide.png"));
    ASSERT_TRUE(makePng(path, QSize(20, 10)));
    const ImageSource::Raster raster =
        ImageSource::openFile(path).decodeRaster({0, true, 1, ImageSource::PixelFormat::RGBA16});
    // 20 by 10 pixels with four components of two bytes each make 1600 bytes, which leaves no room
    // for padding at the row ends.
    ASSERT_EQ(raster.pixels.size(), 20 * 10 * 8);
    const QVariantMap description = ImageSource::bitmapProperties(raster);
    EXPECT_EQ(description.value(QStringLiteral("width")).toUInt(), 20u);
    // 20 pixels at 8 bytes each, the same packed row that the buffer size above implies.
    EXPECT_EQ(description.value(QStringLiteral("bytesPerRow")).toUInt(), 160u);
    EXPECT_EQ(description.value(QStringLiteral("bitsPerComponent")).toUInt(), 16u);
    EXPECT_EQ(description.value(QStringLiteral("alphaInfo")).toUInt(), 1u);
    EXPECT_EQ(description.value(QStringLiteral("bitmapInfo")).toUInt(), 0x1001u);
    // Each pixel is four 16-bit words, so word 0 is the red and word 3 the alpha of the top-left
    // pixel. The pointer is into `raster`, which has to outlive it.
    const auto* first = reinterpret_cast<const uint16_t*>(raster.pixels.constData());
    EXPECT_EQ(first[0], 65535);   // the marker's red, little-endian words
    EXPECT_EQ(first[3], 65535);
}

TEST(ImageSource, BmpThroughQtsOwnReader)
{
    const QString path = tempPath(QStringLiteral("graphic.bmp"));
    // Qt writes this file directly from the fixture image, without one of the make helpers.
    ASSERT_TRUE(fixtureImage(QSize(16, 12)).save(path, "BMP"));
    const ImageSource source = ImageSource::openFile(path);
    EXPECT_EQ(source.typeIdentifier(), QStringLiteral("com.microsoft.bmp"));
    EXPECT_EQ(source.pixelSize(), QSize(16, 12));
    const QImage image = source.decode({0, true, 1, ImageSource::PixelFormat::RGBA8});
    ASSERT_EQ(image.size(), QSize(16, 12));
    EXPECT_TRUE(isMarkerRed(image.pixelColor(0, 0)));
}

// --- hostile and unreadable input --------------------------------------------------------------------

TEST(ImageSource, TruncatedPicturesGiveAnError)
{
    const QString jpeg = tempPath(QStringLiteral("whole.jpg")), png = tempPath(QStringLiteral("whole.png")),
                  tiff = tempPath(QStringLiteral("whole.tiff")), dng = tempPath(QStringLiteral("whole.dng"));
    ASSERT_TRUE(makeJpeg(jpeg, QSize(300, 200)));
    ASSERT_TRUE(makePng(png, QSize(300, 200)));
    ASSERT_TRUE(makeTiff(tiff, QSize(300, 200)));
    ASSERT_TRUE(makeLinearDng(dng, QSize(300, 200)));
    // Each format is cut near its start, in the middle and close to its end. A file of 1000 bytes
    // is tried with its first 50, 500 and 970 bytes.
    for (const QString& path : {jpeg, png, tiff, dng}) {
        const QByteArray whole = fileBytes(path);
        for (const double part : {0.05, 0.5, 0.97}) {
            Error error;
            // Opening may already fail here. The result is decoded all the same, because a source
            // that did not open must also answer with a null image.
            const ImageSource source = ImageSource::openData(whole.left(qsizetype(whole.size() * part)), &error);
            const QImage image = source.decode({0, true, 1, ImageSource::PixelFormat::RGBA8}, &error);
            // A partly decoded picture does not count: even with 97 percent of the bytes there,
            // the result must be null.
            EXPECT_TRUE(image.isNull()) << path.toStdString() << " " << part;
            EXPECT_TRUE(error.code() == ImageSource::kErrorCorrupt || error.code() == ImageSource::kErrorTooLarge)
                << path.toStdString() << " " << part << ": " << error.toLogString().toStdString();
        }
    }
}

TEST(ImageSource, OversizedHeadersAreRefusedBeforeAnythingIsAllocated)
{
    const QString small = tempPath(QStringLiteral("small.jpg"));
    ASSERT_TRUE(makeJpeg(small, QSize(8, 8)));
    QByteArray jpeg = fileBytes(small);
    // Finds the baseline frame header, whose sides are patched below. The assertion stops the test
    // if there is none, since the writes would otherwise land at wrong offsets.
    const int sof = int(jpeg.indexOf("\xFF\xC0"));
    ASSERT_GT(sof, 0);
    // After the two marker bytes come two of length and one of precision, so the height is at 5
    // and 6 and the width at 7 and 8. 0xEA60 is 60000.
    jpeg[sof + 5] = char(0xEA), jpeg[sof + 6] = char(0x60), jpeg[sof + 7] = char(0xEA), jpeg[sof + 8] = char(0x60);

    const QString smallPng = tempPath(QStringLiteral("small.png"));
    ASSERT_TRUE(makePng(smallPng, QSize(8, 8)));
    QByteArray png = fileBytes(smallPng);
    // IHDR width and height (the CRC is not checked before the limits are).
    const QByteArray side = QByteArray::fromHex("0000EA60");
    // The signature takes 8 bytes and the chunk's length and type 4 each, so the width starts at
    // 16 and the height at 20.
    png.replace(16, 4, side);
    png.replace(20, 4, side);
    // The checksum covers the chunk's type and its 13 data bytes, 17 bytes from offset 12, and
    // sits right behind them at 29. It is renewed so that the sides are the only odd thing in the
    // header.
    png.replace(29, 4, crc32BigEndian(png.mid(12, 17)));

    const QString smallTiff = tempPath(QStringLiteral("small.tiff"));
    ASSERT_TRUE(makeTiff(smallTiff, QSize(8, 8)));
    QByteArray tiff = fileBytes(smallTiff);
    // The width and length entries of the first directory.
    const auto* b = reinterpret_cast<const uint8_t*>(tiff.constData());
    // The offset of the first directory is in header bytes 4 to 7, read here as little-endian. The
    // last byte is widened first, because shifting a plain int by 24 could reach its sign bit.
    const uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
    const int entries = b[ifd] | b[ifd + 1] << 8;
    for (int i = 0; i < entries; ++i) {
        // A directory is a two-byte count followed by entries of 12 bytes. With the directory at
        // 8, the second entry starts at 8 + 2 + 12 = 22.
        const uint32_t entry = ifd + 2 + 12 * i;
        const int tag = b[entry] | b[entry + 1] << 8;
        if (tag == 256 || tag == 257) {
            tiff[entry + 2] = 4, tiff[entry + 3] = 0;   // LONG
            // The value field is the last four bytes of an entry. 60 EA 00 00 is 60000 in
            // little-endian order, and the four-byte type set above makes all of them count.
            tiff.replace(entry + 8, 4, QByteArray::fromHex("60EA0000"));
        }
    }

    // Every header now claims 60000 by 60000, which would be 14.4 billion bytes as RGBA8, although
    // the files hold only a few pixels.
    for (const QByteArray& data : {jpeg, png, tiff}) {
        Error error;
        const ImageSource source = ImageSource::openData(data, &error);
        EXPECT_TRUE(source.decode({0, true, 1, ImageSource::PixelFormat::RGBA8}, &error).isNull());
        EXPECT_EQ(error.code(), ImageSource::kErrorTooLarge) << error.toLogString().toStdString();
        // The refusal covers the whole source and not just the decode: it reports no properties
        // and no pictures.
        EXPECT_TRUE(source.properties().isEmpty());
        EXPECT_EQ(source.count(), 0);
    }
}

// The first spectral-selection scan of a progressive JPEG (its header and entropy-coded data): a
// first pass over AC coefficients, which the decoder accepts again and again with a warning.
QByteArray firstAcScan(const QByteArray& jpeg, qsizetype* end)
{
    const auto byte = [&](qsizetype i) { return uchar(jpeg.at(i)); };
    // Skips the two-byte start-of-image marker.
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && byte(at) == 0xFF) {
        const uchar marker = byte(at + 1);
        // The length counts its own two bytes but not the marker, so the next segment is 2 +
        // length further on.
        const qsizetype length = (qsizetype(byte(at + 2)) << 8) | byte(at + 3);
        if (marker != 0xDA) {
            at += 2 + length;
            continue;
        }
        const int components = byte(at + 4);
        // The scan header has a component count and two bytes for each component before these
        // three parameters. With one component they start 7 bytes after the marker.
        const qsizetype parameters = at + 5 + 2 * components;   // Ss, Se, Ah/Al
        qsizetype data = at + 2 + length;
        // Coded data runs up to the next real marker. 0xFF followed by 0 is an escaped data byte,
        // and 0xFF with D0 to D7 is a restart marker inside the scan, so neither ends it.
        while (data + 1 < jpeg.size() && !(byte(data) == 0xFF && byte(data + 1) != 0 && (byte(data + 1) < 0xD0 || byte(data + 1) > 0xD7)))
            ++data;
        // A start above 0 means the scan holds AC coefficients. A high nibble of 0 in the last
        // parameter means a first pass and not a refinement.
        if (byte(parameters) > 0 && (byte(parameters + 2) >> 4) == 0) {
            *end = data;
            return jpeg.mid(at, data - at);
        }
        // Some other scan: carry on from the marker that ended its data.
        at = data;
    }
    // No such scan was found, and `end` is left as it was. The caller must check for an empty
    // result before using it.
    return {};
}

TEST(ImageSource, EndlessProgressiveScansAreCutOff)
{
    // A progressive JPEG with one of its scans repeated 1500 times: the decoder would take every one.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(fixtureImage(QSize(64, 64))));
    const QByteArray progressive = buffer.data();
    qsizetype end = 0;
    const QByteArray scan = firstAcScan(progressive, &end);
    ASSERT_FALSE(scan.isEmpty());
    // The copies go directly behind the original scan, so the decoding tables in force are still
    // the ones it was coded with.
    QByteArray hostile = progressive.left(end);
    for (int i = 0; i < 1500; ++i)
        hostile += scan;
    hostile += progressive.mid(end);
    Error error;
    EXPECT_TRUE(ImageSource::openData(hostile).decode({}, &error).isNull());
    EXPECT_EQ(error.code(), ImageSource::kErrorCorrupt);
    // The same code stands for other damage as well. The text shows that the scan limit was what
    // stopped the decode.
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("scans"))) << error.toLogString().toStdString();
    // A few repeats are within the limit, and the untouched file decodes.
    hostile = progressive.left(end) + scan + scan + progressive.mid(end);
    // Three copies of the scan in all, which must still decode. The limit may not turn away
    // ordinary progressive files.
    EXPECT_FALSE(ImageSource::openData(hostile).decode({}).isNull());
    EXPECT_FALSE(ImageSource::openData(progressive).decode({}).isNull());
}

TEST(ImageSource, PageCountIsBoundedAndDirectoryLoopsEnd)
{
    const QString many = tempPath(QStringLiteral("many.tiff"));
    // Five pages over the limit. The count must stop at kMaxPages, and the file still opens.
    ASSERT_TRUE(makeTiffPages(many, QList<QSize>(ImageSource::kMaxPages + 5, QSize(1, 1))));
    EXPECT_EQ(ImageSource::openFile(many).count(), ImageSource::kMaxPages);

    // A directory whose next-directory offset points back at itself.
    const QString one = tempPath(QStringLiteral("loop.tiff"));
    ASSERT_TRUE(makeTiff(one, QSize(4, 4)));
    QByteArray loop = fileBytes(one);
    const auto* b = reinterpret_cast<const uint8_t*>(loop.constData());
    const uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
    const int entries = b[ifd] | b[ifd + 1] << 8;
    // The link to the next directory follows the last entry. Copying header bytes 4 to 7, the
    // offset of the first directory, closes the loop without any conversion of byte order.
    loop.replace(ifd + 2 + 12 * entries, 4, loop.mid(4, 4));
    const ImageSource source = ImageSource::openData(loop);
    // The step back to the same directory may be counted once or not at all. What matters is that
    // counting ends and the first page stays readable.
    EXPECT_GE(source.count(), 1);
    EXPECT_LE(source.count(), 2);
    EXPECT_FALSE(source.decode({}).isNull());
}

TEST(ImageSource, UnreadableSourcesGiveTheirErrors)
{
    struct Case
    {
        QVariant object;
        qint64 code;
    };
    const QString fifo = tempPath(QStringLiteral("fifo.jpg"));
    // A plain open of a FIFO for reading waits until something opens it for writing. If
    // openObject() did that, this test would hang instead of fail.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // What cannot be a picture source by its kind is unsupported: nothing, a number, a web URL, a
    // directory, a FIFO. A path with no file has its own code. Bytes that form no picture are
    // corrupt, and so are no bytes at all.
    const Case cases[] = {
        {QVariant(), ImageSource::kErrorUnsupported},
        {QVariant(42), ImageSource::kErrorUnsupported},
        {QVariant(QUrl(QStringLiteral("https://example.com/a.jpg"))), ImageSource::kErrorUnsupported},
        {QVariant(tempPath(QStringLiteral("missing.jpg"))), ImageSource::kErrorNoSuchFile},
        {QVariant(QDir::tempPath()), ImageSource::kErrorUnsupported},
        {QVariant(fifo), ImageSource::kErrorUnsupported},
        {QVariant(QByteArray("not a picture at all")), ImageSource::kErrorCorrupt},
        {QVariant(QByteArray()), ImageSource::kErrorCorrupt},
    };
    for (const Case& c : cases) {
        Error error;
        EXPECT_FALSE(ImageSource::openObject(c.object, &error).isValid());
        EXPECT_EQ(error.code(), c.code) << c.object.toString().toStdString() << ": " << error.toLogString().toStdString();
    }
}

} // namespace
