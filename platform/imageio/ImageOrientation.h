#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QTransform>

// The EXIF orientation values 1 to 8 and what they do to a picture: the one table every reader,
// drawer and sampler of photos uses, so that thumbnails, renders, keyed photos, colour samples and
// stored crops agree. A value says how the stored pixels are to be shown:
//
//   1 as stored          2 mirrored left to right     3 half a turn           4 mirrored top to bottom
//   5 mirrored over the  6 a quarter turn clockwise   7 mirrored over the     8 a quarter turn
//     top-left diagonal                                 top-right diagonal      counter-clockwise
//
// 5 to 8 exchange width and height. Any other value (none included) is shown as stored.
namespace ImageOrientation {

constexpr int kUp = 1;

bool isValid(int orientation);
// The value itself for 1 to 8, otherwise 1.
int normalized(int orientation);
bool swapsSides(int orientation);
bool isMirrored(int orientation);

QSize orientedSize(QSize stored, int orientation);
QSizeF orientedSize(QSizeF stored, int orientation);

// The linear part of the turn from the stored picture to the shown one, for coordinates centred on
// the picture: with y growing downwards (rows of a raster) or upwards (drawing canvases).
QTransform linearTopDown(int orientation);
QTransform linearBottomUp(int orientation);

// A rectangle of a stored picture of `storedSize` (origin at the bottom left) carried into the
// shown picture, and a rectangle of the shown picture of `shownSize` carried back.
QRectF transformedRect(const QRectF& rect, QSizeF storedSize, int orientation);
QRectF reverseTransformedRect(const QRectF& rect, QSizeF shownSize, int orientation);

// Where the stored pixels of row y land in the shown raster, for decoders that turn rows as they
// arrive: stored pixel x of row y becomes shown pixel number base + step·x (row-major, the shown
// width being the stored height for 5 to 8).
struct RowPlacement
{
    qsizetype base = 0;
    qsizetype step = 1;
};
RowPlacement placeRow(int orientation, int storedWidth, int storedHeight, int y);

// The shown picture: the stored one itself for 1, a turned copy otherwise.
QImage applied(const QImage& stored, int orientation);

} // namespace ImageOrientation
