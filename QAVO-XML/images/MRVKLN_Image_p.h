#pragma once

// What the parts of MRVKLN_Image share: its fields, and the few drawing helpers every part uses.

#include "MRVKLN_Image.h"

#include <QImage>
#include <QMutex>
#include <QPainter>

#include <optional>

struct MRVKLN_Image::Settings
{
    QRectF destinationRect;
    bool hasShadow = false;
    QSizeF shadowOffset;
    double shadowBlur = 0;
    QString shadowColorCode = QStringLiteral("#00000055");
    bool hasBorder = false;
    bool borderClipsContent = true;
    double borderWidth = 10.0;
    QString borderColorCode = QStringLiteral("#FFFFFFFF");
    QString backgroundColorCode;
    bool applyImageFilters = false;
    bool isNormalizedCropRect = false;
    QVariant orientationForced;
    QString contentsGravity;
    QVariant rotationBeforeCrop;
    QVariant rotation;
    Filters imageFilters;
    QRectF cropRect;
    Canvas context;
};

struct MRVKLN_Image::Picture
{
    QMutex mutex;   // guards what is decoded lazily
    ImageSource source;
    QImage bitmap;              // the stored picture at full size, handed in or decoded
    bool bitmapDecoded = false;
    QImage reduced;             // a DCT-reduced decode for drawing, when no full bitmap is there
    int reducedBy = 0;
    std::optional<QVariantMap> metaData;
    MRVKLN_AttributedString string;
    bool isText = false;
};

namespace MRVKLN_ImageDrawing {

// A new canvas over a buffer that advises huge pages, cleared to transparent unless the caller
// covers every pixel itself (`cleared` false: the contents are undefined).
QImage newCanvas(int width, int height, bool cleared = true);

// Model coordinates (origin bottom left, y up) onto a Qt canvas of the given height.
QTransform modelToCanvas(int canvasHeight);

// Draws a picture into a rectangle of model coordinates, upright as the model shows it.
void drawPicture(QPainter& painter, const QRectF& rect, const QImage& picture);

// Draws the whole picture (premultiplied RGBA8888) into `rect` of the output (Qt's top-down
// coordinates, same format), bilinearly, over what is there (`blend`) or in place of it; pixels the
// rectangle covers only partly get that part of the picture. Rows are split over the worker
// threads. Meant for pictures at most twice the drawn size, which bilinear sampling serves.
void drawScaled(const QImage& picture, const QRectF& rect, QImage& output, bool blend);

// The colour of a hex colour code (opaque black for codes that are not 3, 4, 6 or 8 digits).
QColor colorForCode(const QString& code);

// A Gaussian-like blur (three box passes) of an 8-bit alpha plane with standard deviation sigma,
// rows and columns split over the worker threads.
void blurAlpha(QImage& alpha, double sigma);

} // namespace MRVKLN_ImageDrawing
