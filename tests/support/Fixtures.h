#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

// Photo fixtures made by the tests themselves: deterministic pictures (a gradient with a marker in
// the top-left corner of the stored pixels, so that orientation tests can tell the corners apart)
// saved as JPEG, PNG or TIFF, with EXIF orientation and an XMP packet written through exiv2.
// Each maker answers false (and records a test failure naming the reason) when it cannot write.
namespace QavoTest {

// A path in a folder of the test program's own, made on first use and removed when it ends.
QString tempPath(const QString& name);
// The bytes of a file; empty when it cannot be read.
QByteArray fileBytes(const QString& path);

// The colour of the corner marker and the side of its square for a picture of the given size.
inline const QColor kFixtureMarkerColor{255, 0, 0};
int fixtureMarkerSide(QSize size);

// The picture every maker saves: red grows to the right, green downwards, blue is 128, and the
// marker square covers the top-left corner.
QImage fixtureImage(QSize size);

// JPEG (quality 95) with "Exif.Image.Orientation" set to exifOrientation (1..8; 0 writes no EXIF)
// and, when given, the XMP packet as it stands.
bool makeJpeg(const QString& path, QSize size, int exifOrientation = 1, const QByteArray& xmpPacket = {});
// PNG; the XMP packet, when given, goes into an iTXt "XML:com.adobe.xmp" chunk. Without a packet
// the file has no XMP chunk at all.
bool makePng(const QString& path, QSize size, const QByteArray& xmpPacket = {});
// Baseline TIFF: 8-bit RGB, uncompressed, no metadata beyond the required tags. With several
// sizes, one page of each, in order.
bool makeTiff(const QString& path, QSize size);
bool makeTiffPages(const QString& path, const QList<QSize>& sizes);
// The fixture picture as an 8-bit CMYK TIFF (K = 1 - max(R, G, B)).
bool makeCmykTiff(const QString& path, QSize size);
// A small linear digital negative (DNG 1.4, LinearRaw, 16-bit linear sRGB values) of the
// fixture picture with its TIFF orientation, written with libtiff.
bool makeLinearDng(const QString& path, QSize size, int orientation = 1);
// Replaces the file's EXIF orientation (1..8) in place.
bool setExifOrientation(const QString& path, int exifOrientation);

// The file's raw XMP packet ("" when it has none or cannot be read) and its EXIF orientation
// (0 when it has none), read through exiv2.
QByteArray readXmpPacket(const QString& path);
int readExifOrientation(const QString& path);

// A minimal XMP packet holding one simple text property, for tests that need some XMP to carry.
QByteArray makeXmpPacket(const QString& prefix, const QString& namespaceUri, const QString& name,
                         const QString& value);

} // namespace QavoTest
