/*
 * Maps the EXIF orientation values 1 to 8 to sizes, matrices, rectangles and pixel positions,
 * keeping no state. Rectangles go through the matrices of linearTopDown, while pixels go through
 * the integer arithmetic of placeRow, so a change to one table has to be matched in the other.
 * applied() walks the stored rows and asks placeRow where each one lands.
 */
#include "ImageOrientation.h"

#include <QColorSpace>

#include <cstring>

namespace ImageOrientation {

bool isValid(int orientation)
{
    return orientation >= 1 && orientation <= 8;
}

int normalized(int orientation)
{
    return isValid(orientation) ? orientation : kUp;
}

bool swapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

bool isMirrored(int orientation)
{
    // These are the values whose matrix has a negative determinant: 7 gives 0·0 - (-1)·(-1) = -1,
    // while 6 gives 0·0 - 1·(-1) = 1 and is a plain turn.
    return orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7;
}

QSize orientedSize(QSize stored, int orientation)
{
    return swapsSides(orientation) ? stored.transposed() : stored;
}

QSizeF orientedSize(QSizeF stored, int orientation)
{
    return swapsSides(orientation) ? stored.transposed() : stored;
}

QTransform linearTopDown(int orientation)
{
    // (x, y) -> (m11·x + m21·y, m12·x + m22·y)
    switch (orientation) {
    case 2: return QTransform(-1, 0, 0, 1, 0, 0);    // (-x, y)
    case 3: return QTransform(-1, 0, 0, -1, 0, 0);   // (-x, -y)
    case 4: return QTransform(1, 0, 0, -1, 0, 0);    // (x, -y)
    case 5: return QTransform(0, 1, 1, 0, 0, 0);     // (y, x)
    case 6: return QTransform(0, 1, -1, 0, 0, 0);    // (-y, x)
    case 7: return QTransform(0, -1, -1, 0, 0, 0);   // (-y, -x)
    case 8: return QTransform(0, -1, 1, 0, 0, 0);    // (y, -x)
    default: return QTransform();
    }
}

QTransform linearBottomUp(int orientation)
{
    // The same turn seen with y upwards: the top-down matrix conjugated by the flip of y.
    const QTransform flip(1, 0, 0, -1, 0, 0);
    // QTransform applies the left factor first. For 6, the point (0, 1) above the centre is
    // flipped to (0, -1), turned to (1, 0) and unchanged by the second flip: up becomes right,
    // which is clockwise.
    return flip * linearTopDown(orientation) * flip;
}

namespace {

QRectF carried(const QRectF& rect, QSizeF from, QSizeF to, const QTransform& linear)
{
    // The matrices turn about the origin, so the centre of the old picture is moved there and then
    // out to the centre of the new one. With 6 and a stored size of 4 x 2, the unit square at (0,
    // 0) comes out at (0, 3) in the 2 x 4 picture.
    const QTransform transform = QTransform::fromTranslate(-from.width() / 2, -from.height() / 2) * linear
        * QTransform::fromTranslate(to.width() / 2, to.height() / 2);
    return transform.mapRect(rect);
}

} // namespace

QRectF transformedRect(const QRectF& rect, QSizeF storedSize, int orientation)
{
    if (!isValid(orientation) || orientation == kUp)
        return rect;
    return carried(rect, storedSize, orientedSize(storedSize, orientation), linearBottomUp(orientation));
}

QRectF reverseTransformedRect(const QRectF& rect, QSizeF shownSize, int orientation)
{
    if (!isValid(orientation) || orientation == kUp)
        return rect;
    // Exchanging the sides twice restores them, so orientedSize also leads from the shown size
    // back to the stored one.
    return carried(rect, shownSize, orientedSize(shownSize, orientation), linearBottomUp(orientation).inverted());
}

// For 6 and a stored 3 x 2 picture, row 0 gets base 1 and step 2, landing on pixels 1, 3 and 5:
// the right column of the shown picture, which is 2 wide.
RowPlacement placeRow(int orientation, int storedWidth, int storedHeight, int y)
{
    const qsizetype W = storedWidth, H = storedHeight;
    switch (orientation) {
    case 2: return {y * W + W - 1, -1};
    case 3: return {(H - 1 - y) * W + W - 1, -1};
    case 4: return {(H - 1 - y) * W, 1};
    case 5: return {y, H};
    case 6: return {H - 1 - y, H};
    case 7: return {(W - 1) * H + H - 1 - y, -H};
    case 8: return {(W - 1) * H + y, -H};
    default: return {y * W, 1};
    }
}

QImage applied(const QImage& stored, int orientation)
{
    if (stored.isNull() || !isValid(orientation) || orientation == kUp)
        return stored;
    QImage source = stored;
    const int depth = source.depth();
    if (depth != 8 && depth != 16 && depth != 32 && depth != 64)
        source = source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_RGBA8888_Premultiplied
                                                                 : QImage::Format_RGBX8888);
    const int width = source.width(), height = source.height();
    const size_t pixelBytes = size_t(source.depth() / 8);
    QImage shown(orientedSize(source.size(), orientation), source.format());
    if (shown.isNull())
        return {};
    shown.setColorSpace(source.colorSpace());
    shown.setDotsPerMeterX(source.dotsPerMeterX());
    shown.setDotsPerMeterY(source.dotsPerMeterY());
    const int shownWidth = shown.width();
    const qsizetype shownRowBytes = shown.bytesPerLine();
    uchar* out = shown.bits();
    for (int y = 0; y < height; ++y) {
        const RowPlacement place = placeRow(orientation, width, height, y);
        const uchar* in = source.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            const qsizetype index = place.base + place.step * x;
            // The index counts pixels, not bytes, because QImage may pad its rows: at 16 bits and
            // a shown width of 3, rows are 8 bytes apart and index 4 lies at 8 + 2 = 10.
            std::memcpy(out + (index / shownWidth) * shownRowBytes + (index % shownWidth) * qsizetype(pixelBytes),
                        in + size_t(x) * pixelBytes, pixelBytes);
        }
    }
    return shown;
}

} // namespace ImageOrientation
