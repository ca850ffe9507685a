// Between the stored grid and the shown picture: rectangle transforms, and the crop that every draw
// starts with.

#include "MRVKLN_Image.h"
#include "MRVKLN_Image_p.h"

#include "ImageOrientation.h"
#include "Logger.h"

#include <QtMath>

#include <cmath>

using namespace MRVKLN_ImageDrawing;


QRectF MRVKLN_Image::transformedRect(const QRectF& rect, QSizeF imageSize, int orientation)
{
    return ImageOrientation::transformedRect(rect, imageSize, orientation);
}

QRectF MRVKLN_Image::reverseTransformedRect(const QRectF& rect, QSizeF imageSize, int orientation)
{
    return ImageOrientation::reverseTransformedRect(rect, imageSize, orientation);
}

// The index 1 is the RGB that croppedThisImage() tests for. The bound 8 is the table's length, so
// the two must change together.
QString MRVKLN_Image::strForColorSpaceModel(int model)
{
    static const char* const kNames[] = {"monochrome", "RGB", "CMYK", "Lab", "DeviceN", "Indexed", "Pattern", "XYZ"};
    return model >= 0 && model < 8 ? QString::fromLatin1(kNames[model]) : QStringLiteral("unknown");
}

// Works out where the whole stored picture must lie, in bottom-up coordinates, for the crop to
// fill the output. With an orientation that changes nothing, an 800 x 600 picture, a 200 x 150
// destination and the normalized crop (0.5, 0, 0.5, 0.5) give a picture of 400 x 300 at (-200,
// -150). An empty size on either side returns the default placement, which the caller recognizes
// by its empty outputSize.
MRVKLN_Image::CropPlacement MRVKLN_Image::cropPlacement(QSizeF destination, QSizeF orientedSize, const QRectF& cropRect,
                                                        bool isNormalized, int orientation, bool fitsInside)
{
    CropPlacement placement;
    const double dw = destination.width(), dh = destination.height();
    const double ow = orientedSize.width(), oh = orientedSize.height();
    if (dw <= 0 || dh <= 0 || ow <= 0 || oh <= 0)
        return placement;

    // The crop in fractions of the shown picture, then classified.
    double cx = cropRect.x(), cy = cropRect.y(), cw = cropRect.width(), ch = cropRect.height();
    if (!isNormalized) {
        cx /= ow, cw /= ow;
        cy /= oh, ch /= oh;
    }
    // A crop without area stands for the whole picture, so its origin is dropped too. Only this
    // case looks at fitsInside.
    const bool invalid = cw <= 0 || ch <= 0;
    const bool zoomedOut = cw > 1 && ch > 1;
    if (invalid)
        cx = 0, cy = 0, cw = 1, ch = 1;

    // From the top-left system of the shown picture into fractions of the stored one, bottom up.
    const double fy = 1 - cy - ch;
    const QRectF stored = ImageOrientation::reverseTransformedRect(QRectF(cx, fy, cw, ch), QSizeF(1, 1), orientation);
    // Everything from here on is in the stored grid. For an orientation that swaps the sides, a
    // 200 x 100 destination therefore becomes an output of 100 x 200, and both aspect ratios are
    // inverted with it.
    const bool sideways = ImageOrientation::swapsSides(orientation);
    const double Wo = sideways ? dh : dw, Ho = sideways ? dw : dh;
    const double aspectDestination = sideways ? dh / dw : dw / dh;
    const double aspectPicture = sideways ? oh / ow : ow / oh;

    // The whole stored picture, placed so that the crop fills the output.
    QSizeF S(Wo / stored.width(), Ho / stored.height());
    QPointF P(-S.width() * stored.x(), -S.height() * stored.y());
    if (zoomedOut) {
        S.setHeight(S.width() / aspectPicture);
        P.setY(-stored.y() * S.height());
    } else if (invalid) {
        // Fits the picture inside the output or covers it, centred. For an output of 300 x 100 and
        // a picture aspect of 1.5, fitting gives 150 x 100 at x 75, while covering gives 300 x 200
        // at y -50.
        const bool wider = aspectDestination >= aspectPicture;
        if (fitsInside == wider) {
            S = QSizeF(aspectPicture * Ho, Ho);
            P = QPointF((Wo - S.width()) / 2, 0);
        } else {
            S = QSizeF(Wo, Wo / aspectPicture);
            P = QPointF(0, (Ho - S.height()) / 2);
        }
    } else if (cw > 1) {
        S.setHeight(S.width() / aspectPicture);
        P.setY((Ho - S.height()) / 2);
    } else if (ch > 1) {
        // The height decides here. The origin moves by half the change in width, so the picture's
        // centre stays where it was.
        const double width = S.height() * aspectPicture;
        if (std::abs(S.width() - width) > 0.0001) {
            P.setX(P.x() + (S.width() - width) / 2);
            S.setWidth(width);
        }
    }
    // Never drawn distorted: the short side is lengthened, the origin stays.
    if (std::abs(S.width() / S.height() - aspectPicture) > 0.001) {
        // Tells croppedThisImage() to log the mismatch. For example, 100 x 100 with a picture
        // aspect of 1.5 is widened to 150 x 100.
        placement.aspectCorrected = true;
        if (aspectPicture > S.width() / S.height())
            S.setWidth(aspectPicture * S.height());
        else
            S.setHeight(S.width() / aspectPicture);
    }
    placement.outputSize = QSizeF(Wo, Ho);
    placement.pictureRect = QRectF(P, S);
    return placement;
}

// Returns a picture with enough pixels for the drawn size, decoding at a reduction where possible.
// The mutex stays held during the reduced decode, so a second caller waits and can then use the
// cached result; it is released before each call to cgImage().
QImage MRVKLN_Image::pictureCovering(QSizeF drawnSize)
{
    QMutexLocker lock(&p->mutex);
    if (p->bitmapDecoded || !p->source.isValid()) {
        lock.unlock();
        return cgImage();
    }
    const QSize stored = p->source.pixelSize(0);
    const int reduction = ImageSource::reductionFor(stored, drawnSize);
    if (reduction == 1) {
        lock.unlock();
        return cgImage();
    }
    // A cached picture will do if it is at least as fine as needed: one reduced by 2 serves a
    // request for 4, but one reduced by 4 is decoded again for a request for 2.
    if (!p->reduced.isNull() && p->reducedBy <= reduction)
        return p->reduced;
    Error error;
    const QImage decoded = p->source.decode({0, false, reduction, ImageSource::PixelFormat::RGBA8}, &error);
    if (decoded.isNull()) {
        Logger::setDebug(QStringLiteral("-[MRVKLN_Image croppedThisImage] %1").arg(Logger::escaped(error.localizedDescription())));
        // The flag also sends later calls straight to cgImage(), so the reduced decode is not
        // tried again.
        p->bitmapDecoded = true;   // the full picture would fail the same way
        return {};
    }
    if (decoded.size() == stored) {   // a format without reduced decoding gave the whole picture
        p->bitmap = decoded;
        p->bitmapDecoded = true;
        return decoded;
    }
    p->reduced = decoded;
    p->reducedBy = reduction;
    return decoded;
}

// Draws the crop in the stored orientation; the orientation only decides which part is taken and
// how the output's sides lie. Without a usable destination or placement, the result is the
// uncropped picture.
QImage MRVKLN_Image::croppedThisImage()
{
    // A copy, so one set of values holds for the whole crop even if the settings change meanwhile.
    const Settings settings = this->settings();
    const QSizeF stored = storedPixelSize();
    if (stored.isEmpty()) {
        // Headers that cannot be read leave only the decoder to tell.
        const QImage bitmap = cgImage();
        if (bitmap.isNull() || bitmap.width() == 0 || bitmap.height() == 0)
            return bitmap;
    }
    const QSizeF destination = settings.destinationRect.size();
    if (destination.width() == 0 || destination.height() == 0)
        return cgImage();

    const int shown = settings.orientationForced.isValid() ? settings.orientationForced.toInt() : orientationNatural();
    // Asked for again instead of reusing the value above, so that a size which becomes known only
    // through the decode is used.
    const QSizeF pictureSize = storedPixelSize();
    const CropPlacement placement =
        cropPlacement(destination, ImageOrientation::orientedSize(pictureSize, shown), settings.cropRect,
                      settings.isNormalizedCropRect, shown, settings.contentsGravity == kCAGravityResizeAspect);
    if (placement.outputSize.isEmpty())
        return cgImage();
    if (placement.aspectCorrected)
        Logger::setError(QStringLiteral("Incorrect rect image will cause distorted crop!"));
    const int model = colorSpaceModel();
    if (model != 1)
        Logger::setError(QStringLiteral("*************** WARNING! This image has an embedded colorspace model of %1 ... we are replacing it with RGB")
                             .arg(strForColorSpaceModel(model)));

    // The size of the whole placed picture, not of the output, decides the reduction: a tight crop
    // enlarges the picture and so needs finer pixels.
    const QImage picture = pictureCovering(placement.pictureRect.size());
    if (picture.isNull())
        return {};
    const int width = int(std::trunc(placement.outputSize.width()));
    const int height = int(std::trunc(placement.outputSize.height()));
    const double turn = settings.rotationBeforeCrop.toDouble();
    const QRectF rect = placement.pictureRect;
    // Turns the bottom-up rectangle into the top-down rows of QImage. With height 150, a picture
    // 300 high at y -150 gets y = 150 + 150 - 300 = 0, so its top edge meets the output's.
    const QRectF scaled(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
    const bool direct = turn == 0 && picture.format() == QImage::Format_RGBA8888_Premultiplied;
    // A picture drawn directly over the whole output writes every pixel: nothing to clear first.
    QImage output = newCanvas(width, height, !(direct && scaled.contains(QRectF(0, 0, width, height))));
    // Without a canvas the caller gets the uncropped picture, possibly reduced, and not a null
    // image.
    if (output.isNull())
        return picture;
    if (direct) {
        drawScaled(picture, scaled, output, false);
        return output;
    }
    QPainter painter(&output);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(modelToCanvas(height));
    if (turn != 0) {
        // A positive turn goes clockwise as seen in the output.
        painter.translate(width / 2.0, height / 2.0);
        // The setting is in radians and QPainter wants degrees. The sign is reversed because the y
        // axis points up here, where a positive QPainter angle turns counter-clockwise. The
        // translations around it make the output's centre the pivot.
        painter.rotate(qRadiansToDegrees(-turn));
        painter.translate(-width / 2.0, -height / 2.0);
    }
    drawPicture(painter, rect, picture);
    painter.end();
    return output;
}
