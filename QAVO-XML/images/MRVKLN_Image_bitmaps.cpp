// Files into pixels for other parts of the program: the upright 16-bit RGBA buffer the colour
// samplers read, and the first page of a PDF file as a picture.

#include "MRVKLN_Image.h"
#include "MRVKLN_Image_p.h"

#include "Logger.h"

#include <QDateTime>
#include <QFont>
#include <QUrl>

#include <poppler-qt6.h>

#include <cmath>

using namespace MRVKLN_ImageDrawing;

namespace {

const char kPDFOperation[] = "+[MRVKLN_Image imageWithPDFObject:size:alpha:backgroundColorCode:index:error:]";

// A page that takes longer than this to render is given up (a hostile file can be made to).
constexpr qint64 kPageRenderMilliseconds = 20000;

bool pastDeadline(const QVariant& deadline)
{
    return QDateTime::currentMSecsSinceEpoch() > deadline.toLongLong();
}

std::shared_ptr<MRVKLN_Image> refused(const QString& message, Error* error)
{
    fail(error, Error::kCocoaDomain, 0, message);
    Logger::setError(Logger::escaped(message));
    return nullptr;
}

// The first page of the PDF in the bytes, rendered at `scale` pixels a point from its crop box,
// turned as the page says; null when the bytes hold no readable page.
QImage renderFirstPage(const QByteArray& bytes, QSizeF size, QSizeF* shownBox)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
    if (!document || document->isLocked() || document->numPages() < 1)
        return {};
    std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return {};
    // The crop box turned by the page's rotation, in points.
    const QSizeF box = page->pageSizeF();
    if (box.width() <= 0 || box.height() <= 0)
        return {};
    *shownBox = box;
    // Fitted into the canvas with its aspect kept, large pages shrunk and small ones enlarged.
    const double factor = std::min(size.width() / box.width(), size.height() / box.height());
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    document->setRenderHint(Poppler::Document::IgnorePaperColor);
    return page->renderToImage(72.0 * factor, 72.0 * factor, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr, nullptr,
                               pastDeadline, QDateTime::currentMSecsSinceEpoch() + kPageRenderMilliseconds);
}

} // namespace

QByteArray MRVKLN_Image::rgbaBitmapDataWithObject(const QVariant& object, QVariantMap* properties)
{
    const ImageSource source = createCGImageSourceFromObject(object);
    if (!source.isValid())
        return {};
    Error error;
    const ImageSource::Raster raster = source.decodeRaster({0, true, 1, ImageSource::PixelFormat::RGBA16}, &error);
    if (raster.isNull()) {
        Logger::setDebug(QStringLiteral("+[MRVKLN_Image rgbaBitmapDataWithObject:properties:] %1").arg(Logger::escaped(error.localizedDescription())));
        return {};
    }
    if (properties)
        *properties = ImageSource::bitmapProperties(raster);
    return raster.pixels;
}

std::shared_ptr<MRVKLN_Image> MRVKLN_Image::imageWithPDFObject(const QVariant& object, QSizeF size, const QVariant& alpha,
                                                               const QString& backgroundColorCode, Error* error)
{
    return imageWithPDFObject(object, size, alpha, backgroundColorCode, QVariant(), error);
}

std::shared_ptr<MRVKLN_Image> MRVKLN_Image::imageWithPDFObject(const QVariant& object, QSizeF size, const QVariant& alpha,
                                                               const QString& backgroundColorCode, const QVariant& label,
                                                               Error* error)
{
    const double opacity = alpha.isValid() ? alpha.toDouble() : 1.0;
    if (size.width() <= 0 || size.height() <= 0)
        return refused(QStringLiteral("%1: Passed a NULL drawing size {%2, %3}")
                           .arg(QLatin1String(kPDFOperation))
                           .arg(size.width())
                           .arg(size.height()),
                       error);
    QString path;
    if (object.typeId() == QMetaType::QString)
        path = object.toString();
    else if (object.typeId() == QMetaType::QUrl && object.toUrl().isLocalFile())
        path = object.toUrl().toLocalFile();
    else
        return refused(QStringLiteral("Passed parameter to %1 not a path or URL").arg(QLatin1String(kPDFOperation)), error);

    const int width = qRound(size.width()), height = qRound(size.height());
    if (width <= 0 || height <= 0 || qint64(width) * height > ImageSource::kMaxPixels || width > ImageSource::kMaxSide
        || height > ImageSource::kMaxSide) {
        Logger::setError(QStringLiteral("Failed to get a context %1 %2").arg(QLatin1String(kPDFOperation)).arg(2448));
        return nullptr;
    }
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        Logger::setError(QStringLiteral("Failed to get a context %1 %2").arg(QLatin1String(kPDFOperation)).arg(2448));
        return nullptr;
    }
    canvas.fill(Qt::transparent);

    // A file that is no readable PDF leaves the page out; background and label are still drawn.
    QByteArray bytes;
    QSizeF box;
    Error readError;
    QImage page;
    if (ImageSource::readRegularFile(path, &bytes, &readError))
        page = renderFirstPage(bytes, QSizeF(width, height), &box);
    else
        Logger::setDebug(QStringLiteral("%1 %2").arg(QLatin1String(kPDFOperation), Logger::escaped(readError.localizedDescription())));

    QPainter painter(&canvas);
    painter.setOpacity(opacity);
    if (!backgroundColorCode.isNull())
        painter.fillRect(canvas.rect(), colorForCode(backgroundColorCode));
    if (!page.isNull()) {
        // Centred in the canvas, as the page's drawing transform places it.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const double factor = std::min(width / box.width(), height / box.height());
        const QSizeF drawn(box.width() * factor, box.height() * factor);
        painter.drawImage(QRectF(QPointF((width - drawn.width()) / 2, (height - drawn.height()) / 2), drawn), page);
    }
    if (label.isValid() && !label.toString().isEmpty()) {
        // The lower-right box: the right quarter of the canvas, and of that the bottom quarter.
        const int boxWidth = width / 4, boxHeight = height / 4;
        const QRectF labelBox(width - boxWidth, 0, boxWidth, boxHeight);
        QFont font(QStringLiteral("Helvetica"));
        font.setPointSizeF(0.9 * boxHeight);
        const std::shared_ptr<MRVKLN_Image> text = imageWithDrawingString(
            label.toString(), {{kNSFontAttributeName, font}, {kNSParagraphStyleAttributeName, int(MRVKLN_TextAlignmentCenter)}});
        const Canvas layer = text ? text->drawingContextWithCanvasSize(QSizeF(width, height)) : nullptr;
        if (layer && boxWidth > 0 && boxHeight > 0) {
            text->setDestinationRect(labelBox);
            text->draw();
            painter.drawImage(0, 0, *layer);   // under the canvas's opacity, like everything else
        }
    }
    painter.end();
    return std::make_shared<MRVKLN_Image>(canvas, QVariantMap());
}
