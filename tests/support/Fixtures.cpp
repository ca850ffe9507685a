/*
 * Draws one computed test picture and stores it as JPEG, PNG, TIFF, CMYK TIFF or linear DNG, so
 * that tests can predict the pixels they read back. JPEG and PNG are saved by QImage and then
 * reopened with exiv2 to add metadata; the TIFF kinds and the DNG are written row by row through
 * libtiff. The writers record a test failure and return false when something goes wrong, while the
 * functions that read a file back answer an empty or zero value without failing the test. The
 * exiv2 work shares one mutex and one initialization.
 */
#include "Fixtures.h"

#include <QFile>
#include <QMutex>
#include <QPainter>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace QavoTest {

namespace {

// exiv2 is not re-entrant: every call into it holds this lock.
QMutex s_exivMutex;

// Call it with s_exivMutex held and before the first use of exiv2; the static runs the setup once
// per process.
void initializeExiv2()
{
    static const bool initialized = [] {
        Exiv2::XmpParser::initialize();
        // Keeps exiv2's own messages off stderr; its errors still arrive as exceptions.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        return true;
    }();
    Q_UNUSED(initialized);
}

// Always false, so a caller can report and leave in one return statement. ADD_FAILURE does not
// stop the test, which goes on unless it checks the result.
bool failed(const QString& path, const QString& reason)
{
    ADD_FAILURE() << "fixture " << path.toStdString() << ": " << reason.toStdString();
    return false;
}

// Writes EXIF orientation (when not 0) and the XMP packet (when given) into an existing image file.
bool writeMetadata(const QString& path, int exifOrientation, const QByteArray& xmpPacket)
{
    if (exifOrientation == 0 && xmpPacket.isEmpty())
        return true;
    // The mutex is not recursive, so nothing called from here on may lock it again.
    QMutexLocker lock(&s_exivMutex);
    initializeExiv2();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        // Reading first keeps the metadata already in the file: writeMetadata() stores what the
        // image object holds.
        image->readMetadata();
        if (exifOrientation != 0)
            image->exifData()["Exif.Image.Orientation"] = uint16_t(exifOrientation);
        if (!xmpPacket.isEmpty()) {
            image->writeXmpFromPacket(true);   // the packet as it stands, not re-encoded
            image->setXmpPacket(xmpPacket.toStdString());
        }
        image->writeMetadata();
    } catch (const std::exception& e) {
        return failed(path, QStringLiteral("exiv2: ") + QString::fromLocal8Bit(e.what()));
    }
    return true;
}

} // namespace

// A quarter of the shorter side, rounded down but at least 1: 300x200 gives 50, and 3x3 gives 1
// instead of 0.
int fixtureMarkerSide(QSize size)
{
    return std::max(1, std::min(size.width(), size.height()) / 4);
}

// Red grows from left to right and green from top to bottom over a constant blue, and the marker
// fills the top left corner, so a turned or mirrored copy can be told from the original.
QImage fixtureImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // Dividing by the last index makes the far edge reach 255: at width 101, x = 50 gives red 127
    // and x = 100 gives 255. The lower bound of 1 prevents a division by zero when a side is one
    // pixel.
    const int w = std::max(1, size.width() - 1);
    const int h = std::max(1, size.height() - 1);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x * 255 / w, y * 255 / h, 128);
    }
    const int side = fixtureMarkerSide(size);
    QPainter painter(&image);
    painter.fillRect(0, 0, side, side, kFixtureMarkerColor);
    return image;
}

// Orientation 0 leaves the tag out. Other values only set the tag and never turn the pixels: with
// 6, the marker is stored top left and shown top right by a reader that obeys the tag.
bool makeJpeg(const QString& path, QSize size, int exifOrientation, const QByteArray& xmpPacket)
{
    if (exifOrientation < 0 || exifOrientation > 8)
        return failed(path, QStringLiteral("EXIF orientation %1 is not 0..8").arg(exifOrientation));
    // JPEG is lossy even at quality 95, so compare colours read back with a tolerance.
    if (!fixtureImage(size).save(path, "JPG", 95))
        return failed(path, QStringLiteral("QImage cannot write JPEG"));
    return writeMetadata(path, exifOrientation, xmpPacket);
}

bool makePng(const QString& path, QSize size, const QByteArray& xmpPacket)
{
    if (!fixtureImage(size).save(path, "PNG"))
        return failed(path, QStringLiteral("QImage cannot write PNG"));
    return writeMetadata(path, 0, xmpPacket);
}

bool makeTiff(const QString& path, QSize size)
{
    return makeTiffPages(path, {size});
}

namespace {

// A TIFF page of the fixture picture at the current directory.
bool writeTiffPage(TIFF* tiff, const QString& path, QSize size)
{
    // Three bytes per pixel in the order red, green, blue, which is the layout the tags below
    // declare.
    const QImage image = fixtureImage(size).convertToFormat(QImage::Format_RGB888);
    // TIFFSetField is variadic, so the compiler cannot convert its arguments; the casts supply the
    // types libtiff reads. The layout tags have to be set before the first row is written.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(size.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(size.height()));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(size.height()));
    for (int y = 0; y < size.height(); ++y) {
        if (TIFFWriteScanline(tiff, const_cast<uchar*>(image.constScanLine(y)), uint32_t(y), 0) < 0)
            return failed(path, QStringLiteral("libtiff cannot write row %1").arg(y));
    }
    // Finishes this page, so that the tags set next belong to a new one.
    return TIFFWriteDirectory(tiff) ? true : failed(path, QStringLiteral("libtiff cannot write a page"));
}

} // namespace

// Pages follow the order of the list. An empty list still creates the file and returns true, with
// no page in it.
bool makeTiffPages(const QString& path, const QList<QSize>& sizes)
{
    // Closes the file on every return, also after a failed page.
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff{TIFFOpen(QFile::encodeName(path).constData(), "w"), &TIFFClose};
    if (!tiff)
        return failed(path, QStringLiteral("libtiff cannot create the file"));
    for (const QSize size : sizes) {
        if (!writeTiffPage(tiff.get(), path, size))
            return false;
    }
    return true;
}

bool makeCmykTiff(const QString& path, QSize size)
{
    const QImage image = fixtureImage(size).convertToFormat(QImage::Format_RGB888);
    // There is no TIFFWriteDirectory call here or in makeLinearDng: closing the file writes the
    // single page's directory.
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff{TIFFOpen(QFile::encodeName(path).constData(), "w"), &TIFFClose};
    if (!tiff)
        return failed(path, QStringLiteral("libtiff cannot create the file"));
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(size.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(size.height()));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_SEPARATED));
    TIFFSetField(t, TIFFTAG_INKSET, uint16_t(INKSET_CMYK));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    std::vector<uint8_t> row(size_t(size.width()) * 4);
    for (int y = 0; y < size.height(); ++y) {
        const uchar* in = image.constScanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const int r = in[x * 3], g = in[x * 3 + 1], b = in[x * 3 + 2];
            // The brightest channel decides black, and the inks carry only the rest. RGB 200, 100,
            // 50 gives white 200, so C 0, M 127, Y 191, K 55. Pure black has white 0, where the
            // ink formula would divide by zero, so it becomes K 255 alone.
            const int white = std::max({r, g, b});
            const auto ink = [white](int c) { return white == 0 ? 0 : (white - c) * 255 / white; };
            uint8_t* out = row.data() + size_t(x) * 4;
            out[0] = uint8_t(ink(r)), out[1] = uint8_t(ink(g)), out[2] = uint8_t(ink(b)), out[3] = uint8_t(255 - white);
        }
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0)
            return failed(path, QStringLiteral("libtiff cannot write row %1").arg(y));
    }
    return true;
}

// Stores the fixture as demosaiced 16-bit linear data, three samples per pixel. The orientation
// goes into the tag as given, and the pixels keep their order.
bool makeLinearDng(const QString& path, QSize size, int orientation)
{
    const QImage image = fixtureImage(size).convertToFormat(QImage::Format_RGB888);
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff{TIFFOpen(QFile::encodeName(path).constData(), "w"), &TIFFClose};
    if (!tiff)
        return failed(path, QStringLiteral("libtiff cannot create the file"));
    static const uint8_t kVersion[4] = {1, 4, 0, 0};
    static const uint8_t kBackwardVersion[4] = {1, 1, 0, 0};
    // The camera's space is linear sRGB: its matrix from XYZ (D65) is sRGB's own.
    float xyzToCamera[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
    // Equal values mean that white balance leaves the three channels in proportion, so greys stay
    // grey.
    float neutral[3] = {1, 1, 1};
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, uint32_t(0));
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(size.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(size.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(34892));   // LinearRaw
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(orientation));
    TIFFSetField(t, TIFFTAG_MAKE, "QAVO");
    TIFFSetField(t, TIFFTAG_MODEL, "Fixture");
    TIFFSetField(t, TIFFTAG_DNGVERSION, kVersion);
    TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, kBackwardVersion);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "QAVO Fixture");
    // This tag has a variable length, so its count precedes the array; the version tags have a
    // fixed length of four and take none.
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, xyzToCamera);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21));   // D65
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    std::vector<uint16_t> row(size_t(size.width()) * 3);
    for (int y = 0; y < size.height(); ++y) {
        const uchar* in = image.constScanLine(y);
        for (size_t i = 0; i < row.size(); ++i) {
            const double encoded = in[i] / 255.0;   // the fixture's sRGB values, made linear
            // The sRGB decoding curve: the blue value 128 becomes about 0.2159 and is stored as
            // 14146, while 255 becomes 65535.
            const double linear = encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
            row[i] = uint16_t(std::lround(linear * 65535));
        }
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0)
            return failed(path, QStringLiteral("libtiff cannot write row %1").arg(y));
    }
    return true;
}

bool setExifOrientation(const QString& path, int exifOrientation)
{
    // Refuses 0, which writeMetadata would take as nothing to do and report as success.
    if (exifOrientation < 1 || exifOrientation > 8)
        return failed(path, QStringLiteral("EXIF orientation %1 is not 1..8").arg(exifOrientation));
    return writeMetadata(path, exifOrientation, {});
}

// Empty both when the file has no packet and when exiv2 cannot read it.
QByteArray readXmpPacket(const QString& path)
{
    QMutexLocker lock(&s_exivMutex);
    initializeExiv2();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        image->writeXmpFromPacket(true);   // else xmpPacket() answers a re-encoding of the parsed data
        return QByteArray::fromStdString(image->xmpPacket());
    } catch (const std::exception&) {
        return {};
    }
}

// Answers 0 for a missing tag as well as for an unreadable file, matching the 0 that makeJpeg
// takes for no tag.
int readExifOrientation(const QString& path)
{
    QMutexLocker lock(&s_exivMutex);
    initializeExiv2();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        // An entry without a value has no component for toLong() to convert, hence the count
        // check.
        return it == exif.end() || it->count() == 0 ? 0 : int(it->toLong());
    } catch (const std::exception&) {
        return 0;
    }
}

// The URI and the value are escaped, but prefix and name go in as they are and must be valid XML
// names.
QByteArray makeXmpPacket(const QString& prefix, const QString& namespaceUri, const QString& name,
                         const QString& value)
{
    const QString packet = QStringLiteral(
        "<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:%1=\"%2\">"
        "<%1:%3>%4</%1:%3>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>"
        "<?xpacket end=\"w\"?>")
        .arg(prefix, namespaceUri.toHtmlEscaped(), name, value.toHtmlEscaped());
    return packet.toUtf8();
}

// The folder is created on the first call, shared by the whole process and removed at exit. Equal
// names give the same path, so tests that must not overwrite each other need different names.
QString tempPath(const QString& name)
{
    static QTemporaryDir dir;
    return dir.filePath(name);
}

// An unreadable file gives the same empty result as an empty one.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace QavoTest
