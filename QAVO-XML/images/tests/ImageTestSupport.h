#pragma once

// What the image object's tests share: a folder for their files, the big orientation fixtures made
// once, and pixel checks on canvases.

#include "Fixtures.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>

namespace ImageTest {

using QavoTest::fileBytes;
using QavoTest::tempPath;

// The fixture JPEG at `size` with the orientation, made once per program: the first of a size
// is encoded, the others are copies with another orientation value.
inline QString orientedJpeg(QSize size, int orientation)
{
    static QHash<QString, bool> made;
    const QString base = QStringLiteral("fixture-%1x%2").arg(size.width()).arg(size.height());
    const QString path = tempPath(QStringLiteral("%1-%2.jpg").arg(base).arg(orientation));
    if (made.contains(path))
        return path;
    const QString first = tempPath(base + QStringLiteral(".jpg"));
    if (!made.contains(first)) {
        if (!QavoTest::makeJpeg(first, size, 1))
            return {};
        made.insert(first, true);
    }
    QFile::remove(path);
    if (!QFile::copy(first, path) || !QavoTest::setExifOrientation(path, orientation))
        return {};
    made.insert(path, true);
    return path;
}

inline bool isMarker(const QColor& c)
{
    return c.alpha() > 200 && c.red() > 200 && c.green() < 70 && c.blue() < 70;
}

enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };

// A point a little inside the corner of a rectangle of a Qt image (top-left origin).
inline QPoint near(const QRect& rect, Corner corner, int inset = 3)
{
    switch (corner) {
    case TopLeft: return {rect.left() + inset, rect.top() + inset};
    case TopRight: return {rect.right() - inset, rect.top() + inset};
    case BottomRight: return {rect.right() - inset, rect.bottom() - inset};
    case BottomLeft: return {rect.left() + inset, rect.bottom() - inset};
    }
    return {};
}

// Where EXIF shows the fixture's stored top-left marker, for orientations 1 to 8.
inline Corner markerCorner(int orientation)
{
    static const Corner corners[] = {TopLeft, TopLeft, TopRight, BottomRight, BottomLeft,
                                     TopLeft, TopRight, BottomRight, BottomLeft};
    return orientation >= 1 && orientation <= 8 ? corners[orientation] : TopLeft;
}

// Which corners of the rectangle hold the marker.
inline QList<Corner> markedCorners(const QImage& image, const QRect& rect, int inset = 3)
{
    QList<Corner> found;
    for (const Corner corner : {TopLeft, TopRight, BottomRight, BottomLeft})
        if (isMarker(image.pixelColor(near(rect, corner, inset))))
            found.append(corner);
    return found;
}

// How many drawn (not fully transparent) pixels lie inside and outside a box.
struct DrawnPixels
{
    int inside = 0;
    int outside = 0;
};

inline DrawnPixels drawnPixels(const QImage& image, const QRect& box)
{
    DrawnPixels count;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0)
                (box.contains(x, y) ? count.inside : count.outside) += 1;
    return count;
}

} // namespace ImageTest
