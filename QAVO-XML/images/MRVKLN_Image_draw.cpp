// Drawing into the canvas, in a fixed order: destination, rotation, border inset, background, shadow,
// the cropped and turned picture with its filters (or the shrink-to-fit text), border.

#include "MRVKLN_Image.h"
#include "MRVKLN_Image_p.h"

#include "BandRunner.h"
#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "ImageOrientation.h"
#include "Logger.h"

#include <QFont>
#include <QPainterPath>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

using namespace MRVKLN_ImageDrawing;

namespace MRVKLN_ImageDrawing {

namespace {

// Box widths whose three passes approximate a Gaussian of standard deviation sigma.
std::array<int, 3> boxRadii(double sigma)
{
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4);
    const int smaller = int(std::lround(m));
    std::array<int, 3> radii{};
    for (int i = 0; i < 3; ++i)
        radii[size_t(i)] = ((i < smaller ? lower : upper) - 1) / 2;
    return radii;
}

// One box pass over `count` samples `stride` apart, from `in` into `out`; edges count as clear.
void boxPass(const uint8_t* in, uint8_t* out, int count, qsizetype stride, int radius)
{
    const int width = 2 * radius + 1;
    int sum = 0;
    for (int i = 0; i < std::min(radius, count); ++i)
        sum += in[i * stride];
    for (int i = 0; i < count; ++i) {
        if (i + radius < count)
            sum += in[(i + radius) * stride];
        if (i - radius - 1 >= 0)
            sum -= in[(i - radius - 1) * stride];
        out[i * stride] = uint8_t((sum + width / 2) / width);
    }
}

} // namespace

void blurAlpha(QImage& alpha, double sigma)
{
    if (sigma < 0.5 || alpha.isNull() || alpha.format() != QImage::Format_Alpha8)
        return;
    const std::array<int, 3> radii = boxRadii(sigma);
    const int width = alpha.width(), height = alpha.height();
    const qsizetype rowBytes = alpha.bytesPerLine();
    uchar* bits = alpha.bits();
    // Rows: each band blurs its own rows through a scratch row.
    BandRunner::run(height, 64, [&](int first, int end) {
        std::vector<uint8_t> a(static_cast<size_t>(width)), b(static_cast<size_t>(width));
        for (int y = first; y < end; ++y) {
            uint8_t* row = bits + qsizetype(y) * rowBytes;
            boxPass(row, a.data(), width, 1, radii[0]);
            boxPass(a.data(), b.data(), width, 1, radii[1]);
            boxPass(b.data(), row, width, 1, radii[2]);
        }
    });
    // Columns, in bands of columns, copied out so the passes read memory in order.
    BandRunner::run(width, 32, [&](int first, int end) {
        std::vector<uint8_t> column(static_cast<size_t>(height)), a(static_cast<size_t>(height)), b(static_cast<size_t>(height));
        for (int x = first; x < end; ++x) {
            for (int y = 0; y < height; ++y)
                column[size_t(y)] = bits[qsizetype(y) * rowBytes + x];
            boxPass(column.data(), a.data(), height, 1, radii[0]);
            boxPass(a.data(), b.data(), height, 1, radii[1]);
            boxPass(b.data(), column.data(), height, 1, radii[2]);
            for (int y = 0; y < height; ++y)
                bits[qsizetype(y) * rowBytes + x] = column[size_t(y)];
        }
    });
}

} // namespace MRVKLN_ImageDrawing

namespace {

// The picture through the filter chain at its own size; null when the chain gives nothing drawable.
QImage filtered(const QImage& picture, const MRVKLN_Image::Filters& filters)
{
    CIImage image = CIImage::imageWithQImage(picture);
    for (const std::shared_ptr<CIFilter>& filter : filters) {
        if (!filter)
            continue;
        filter->setValue(kCIInputImageKey, QVariant::fromValue(image));
        image = filter->outputImage();
        if (image.isNull())
            return {};
    }
    if (image.isNull() || CIImage::isInfinite(image.extent()))
        return {};
    return CIContext::render(image, image.extent(), QImage::Format_RGBA8888_Premultiplied);
}

void strokeBorder(QPainter& painter, const QRectF& frame, double width, const QColor& color, double corner)
{
    painter.save();
    QPainterPath path;
    path.addRoundedRect(frame.adjusted(width / 2, width / 2, -width / 2, -width / 2), corner, corner);
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.strokePath(path, pen);
    painter.restore();
}

// The shadow of a layer: its alpha blurred and coloured (premultiplied).
QImage shadowOf(const QImage& layer, double blur, const QColor& color)
{
    QImage alpha = layer.convertToFormat(QImage::Format_Alpha8);
    blurAlpha(alpha, blur / 2);
    QImage shadow(alpha.size(), QImage::Format_RGBA8888_Premultiplied);
    const uint32_t ca = uint32_t(color.alpha());
    const uint32_t components[3] = {uint32_t(color.red()), uint32_t(color.green()), uint32_t(color.blue())};
    BandRunner::run(alpha.height(), 64, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const uchar* a = alpha.constScanLine(y);
            uchar* out = shadow.scanLine(y);
            for (int x = 0; x < alpha.width(); ++x) {
                const uint32_t coverage = (a[x] * ca + 127) / 255;
                for (int c = 0; c < 3; ++c)
                    out[x * 4 + c] = uint8_t((components[c] * coverage + 127) / 255);
                out[x * 4 + 3] = uint8_t(coverage);
            }
        }
    });
    return shadow;
}

// The size, in the device's points, of a font that is `pixels` high on the canvas.
QFont canvasFont(QFont font, double pixels, const QPaintDevice* device)
{
    const double dpi = device && device->logicalDpiY() > 0 ? device->logicalDpiY() : 72.0;
    font.setPointSizeF(pixels * 72.0 / dpi);
    return font;
}

struct TextFit
{
    bool everythingFits = false;
    double height = 0;   // of the lines that fit
};

TextFit layOut(QTextLayout& layout, double width, double height)
{
    TextFit fit{true, 0};
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        if (y <= height + 0.01)
            fit.height = y;
        else
            fit.everythingFits = false;
    }
    layout.endLayout();
    return fit;
}

void prepareLayout(QTextLayout& layout, const MRVKLN_AttributedString& text, const QFont& font)
{
    layout.setText(text.string);
    layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    switch (text.attributes.value(kNSParagraphStyleAttributeName).toInt()) {
    case MRVKLN_TextAlignmentRight: option.setAlignment(Qt::AlignRight); break;
    case MRVKLN_TextAlignmentCenter: option.setAlignment(Qt::AlignHCenter); break;
    case MRVKLN_TextAlignmentJustified: option.setAlignment(Qt::AlignJustify); break;
    default: option.setAlignment(Qt::AlignLeft); break;
    }
    layout.setTextOption(option);
    QTextCharFormat format;
    const QVariant color = text.attributes.value(kNSForegroundColorAttributeName);
    const QColor foreground = color.canConvert<QColor>() && color.value<QColor>().isValid() ? color.value<QColor>() : QColor(Qt::black);
    format.setForeground(foreground);
    format.setFontUnderline(text.attributes.value(kNSUnderlineStyleAttributeName).toInt() != 0);
    const double stroke = text.attributes.value(kNSStrokeWidthAttributeName).toDouble();
    if (stroke != 0) {
        // A percentage of the font size: positive outlines only, negative strokes and fills.
        format.setTextOutline(QPen(foreground, std::abs(stroke) / 100 * font.pointSizeF()));
        if (stroke > 0)
            format.setForeground(Qt::NoBrush);
    }
    layout.setFormats({{0, int(text.string.size()), format}});
}

} // namespace

void MRVKLN_Image::paintText(QPainter& painter, const QRectF& rect)
{
    const MRVKLN_AttributedString text = p->string;
    const QVariant fontValue = text.attributes.value(kNSFontAttributeName);
    const QFont base = fontValue.canConvert<QFont>() ? fontValue.value<QFont>() : QFont(QStringLiteral("Helvetica"), 12);
    double size = base.pointSizeF() > 0 ? base.pointSizeF() : (base.pixelSize() > 0 ? base.pixelSize() : 12);
    const QPaintDevice* device = painter.device();
    QTextLayout layout;
    TextFit fit;
    // Shrink to fit: a point at a time (whole points for texts of more than four characters).
    for (;;) {
        prepareLayout(layout, text, canvasFont(base, size, device));
        fit = layOut(layout, rect.width(), rect.height());
        if (fit.everythingFits)
            break;
        double next = size - 1;
        if (text.string.size() > 4)
            next = std::floor(next);
        if (next <= 3)
            break;
        size = next;
    }
    const double height = std::max(rect.height(), fit.height);
    painter.save();
    // The text runs down from the rectangle's top, in the canvas's own top-down system.
    painter.translate(rect.x(), rect.y() + rect.height());
    painter.scale(1, -1);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (line.y() + line.height() > height + 0.01)
            break;
        line.draw(&painter, QPointF(0, 0));
    }
    painter.restore();
}

void MRVKLN_Image::paintContent(QPainter& painter, const Settings& settings, const QRectF& outer, QRectF rect,
                                const QImage& picture)
{
    if (!picture.isNull()) {
        const int shown = settings.orientationForced.isValid() ? settings.orientationForced.toInt() : orientationNatural();
        QRectF target = rect;
        painter.save();
        if (ImageOrientation::isValid(shown) && shown != ImageOrientation::kUp) {
            // The picture is in its stored orientation: drawn into the rectangle of its own shape
            // about the same centre, then turned (and mirrored) into the destination.
            const QPointF centre = rect.center();
            const QSizeF stored = ImageOrientation::orientedSize(rect.size(), shown);
            target = QRectF(centre.x() - stored.width() / 2, centre.y() - stored.height() / 2, stored.width(), stored.height());
            painter.setTransform(QTransform::fromTranslate(-centre.x(), -centre.y())
                                     * ImageOrientation::linearBottomUp(shown)
                                     * QTransform::fromTranslate(centre.x(), centre.y()),
                                 true);
        }
        QImage drawn = picture;
        if (settings.applyImageFilters && !settings.imageFilters.isEmpty()) {
            const QImage result = filtered(picture, settings.imageFilters);
            if (!result.isNull())
                drawn = result;
        }
        if (!target.isNull())
            drawPicture(painter, target, drawn);
        painter.restore();
    } else if (p->isText) {
        paintText(painter, rect);
    }
    // The border frames the destination whatever the picture's orientation.
    if (settings.hasBorder) {
        const QColor color = colorForCode(settings.borderColorCode.isNull() ? QStringLiteral("#FFFFFFFF") : settings.borderColorCode);
        strokeBorder(painter, outer, settings.borderWidth, color, 0);
    }
}

void MRVKLN_Image::draw()
{
    const Canvas canvas = drawingContext();
    const Settings settings = this->settings();
    QRectF rect = settings.destinationRect;
    if (rect == QRectF())
        rect = QRectF(QPointF(0, 0), drawingContextSize());
    if (!canvas) {
        Logger::setError(QStringLiteral("ERROR: set a drawing context before attempting to draw!"));
        return;
    }
    if (rect.width() == 0) {
        Logger::setError(QStringLiteral("ERROR: attempting to draw an image with zero width"));
        return;
    }
    if (rect.height() == 0) {
        Logger::setError(QStringLiteral("ERROR: attempting to draw an image with zero height"));
        return;
    }
    const QImage picture = croppedThisImage();
    const QRectF outer = rect;

    QPainter painter(canvas.get());
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    painter.setTransform(modelToCanvas(canvas->height()));
    const double turn = settings.rotation.toDouble();
    if (turn != 0) {
        // A positive rotation turns everything clockwise as seen, about the destination's centre.
        painter.translate(rect.center());
        painter.rotate(qRadiansToDegrees(-turn));
        painter.translate(-rect.center());
    }
    if (settings.hasBorder && !settings.borderClipsContent)
        rect.adjust(settings.borderWidth, settings.borderWidth, -settings.borderWidth, -settings.borderWidth);
    if (!settings.backgroundColorCode.isNull())
        painter.fillRect(rect, colorForCode(settings.backgroundColorCode));

    if (!settings.hasShadow) {
        paintContent(painter, settings, outer, rect, picture);
        return;
    }
    // The shadow is the content's own alpha, blurred, coloured and offset (up for a positive
    // height, as the model's y grows upwards); the background casts none.
    const double margin = std::ceil(1.5 * settings.shadowBlur) + 2;
    const QSizeF offset = settings.shadowOffset;
    const QRect canvasRect(QPoint(0, 0), canvas->size());
    const QRect reach = canvasRect.adjusted(-int(std::ceil(std::abs(offset.width()) + margin)),
                                            -int(std::ceil(std::abs(offset.height()) + margin)),
                                            int(std::ceil(std::abs(offset.width()) + margin)),
                                            int(std::ceil(std::abs(offset.height()) + margin)));
    const QRect bounds = painter.worldTransform().mapRect(outer.united(rect)).toAlignedRect()
                             .adjusted(-int(margin), -int(margin), int(margin), int(margin)) & reach;
    if (bounds.isEmpty())
        return;
    QImage layer = newCanvas(bounds.width(), bounds.height());
    if (layer.isNull())
        return;
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHints(painter.renderHints());
        layerPainter.setTransform(painter.worldTransform() * QTransform::fromTranslate(-bounds.x(), -bounds.y()));
        paintContent(layerPainter, settings, outer, rect, picture);
    }
    const QString shadowCode = settings.shadowColorCode.isNull() ? QStringLiteral("#00000055") : settings.shadowColorCode;
    const QImage shadow = shadowOf(layer, settings.shadowBlur, colorForCode(shadowCode));
    painter.resetTransform();
    painter.drawImage(QPointF(bounds.x() + offset.width(), bounds.y() - offset.height()), shadow);
    painter.drawImage(bounds.topLeft(), layer);
}

void MRVKLN_Image::drawBorderforFrame(const QRectF& frame, double width, const QColor& color, double corner)
{
    const Canvas canvas = drawingContext();
    if (!canvas)
        return;
    QPainter painter(canvas.get());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setTransform(modelToCanvas(canvas->height()));
    strokeBorder(painter, frame, width, color, corner);
}

QImage MRVKLN_Image::copyWithMaxDimension(double m)
{
    // Sized from the shown picture, so a portrait stored sideways is not letterboxed.
    const QSizeF shown = orientedSizeForSize(size());
    const double w = shown.width(), h = shown.height();
    if (w <= 0 || h <= 0 || m <= 0)
        return {};
    const QSizeF canvasSize = w > h ? QSizeF(m, h / w * m) : QSizeF(w / h * m, m);
    const Canvas canvas = drawingContextWithCanvasSize(canvasSize);
    if (!canvas)
        return {};
    setDestinationRect(QRectF(QPointF(0, 0), canvas->size()));
    setContentsGravity(kCAGravityResizeAspect);
    draw();
    return *canvas;
}

QImage MRVKLN_Image::resampleWithSize(QSizeF size, const QString& gravity, bool strict)
{
    const QSizeF shown = orientedSize();
    if (!strict && (size.width() < size.height()) != (shown.width() < shown.height()))
        size.transpose();
    const Canvas canvas = drawingContextWithCanvasSize(size);
    if (!canvas)
        return {};
    setDestinationRect(QRectF(QPointF(0, 0), size));
    setContentsGravity(gravity);
    draw();
    return *canvas;
}
