// Drawing into the canvas, in a fixed order: destination, rotation, border inset, background, shadow,
// the cropped and turned picture with its filters (or the shrink-to-fit text), border.

#include "MRVKLN_Image.h"
#include "MRVKLN_Image_p.h"

#include "BandRunner.h"
#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "ImageOrientation.h"
#include "LargeBuffer.h"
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

// One box pass along a row, from `in` into `out`; samples beyond the ends count as clear.
void boxPassRow(const uint8_t* in, uint8_t* out, int count, int radius)
{
    const int width = 2 * radius + 1;
    int sum = 0;
    for (int i = 0; i < std::min(radius, count); ++i)
        sum += in[i];
    for (int i = 0; i < count; ++i) {
        if (i + radius < count)
            sum += in[i + radius];
        if (i - radius - 1 >= 0)
            sum -= in[i - radius - 1];
        out[i] = uint8_t((sum + width / 2) / width);
    }
}

constexpr int kColumnBlock = 64;

// One box pass down a block of `columns` adjacent columns stored row after row, so that every
// step reads memory in order.
void boxPassColumns(const uint8_t* in, uint8_t* out, int rows, int columns, int radius)
{
    const int width = 2 * radius + 1;
    int sum[kColumnBlock] = {};
    for (int y = 0; y < std::min(radius, rows); ++y)
        for (int i = 0; i < columns; ++i)
            sum[i] += in[y * columns + i];
    for (int y = 0; y < rows; ++y) {
        if (y + radius < rows)
            for (int i = 0; i < columns; ++i)
                sum[i] += in[(y + radius) * columns + i];
        if (y - radius - 1 >= 0)
            for (int i = 0; i < columns; ++i)
                sum[i] -= in[(y - radius - 1) * columns + i];
        for (int i = 0; i < columns; ++i)
            out[y * columns + i] = uint8_t((sum[i] + width / 2) / width);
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
    BandRunner::run(height, 64, [&](int first, int end) {
        std::vector<uint8_t> a(static_cast<size_t>(width)), b(static_cast<size_t>(width));
        for (int y = first; y < end; ++y) {
            uint8_t* row = bits + qsizetype(y) * rowBytes;
            boxPassRow(row, a.data(), width, radii[0]);
            boxPassRow(a.data(), b.data(), width, radii[1]);
            boxPassRow(b.data(), row, width, radii[2]);
        }
    });
    // Columns in blocks, each copied out row by row, blurred and copied back.
    const int blocks = (width + kColumnBlock - 1) / kColumnBlock;
    BandRunner::run(blocks, 1, [&](int first, int end) {
        std::vector<uint8_t> tile(size_t(height) * kColumnBlock), other(size_t(height) * kColumnBlock);
        for (int block = first; block < end; ++block) {
            const int x0 = block * kColumnBlock;
            const int columns = std::min(kColumnBlock, width - x0);
            for (int y = 0; y < height; ++y)
                std::memcpy(tile.data() + size_t(y) * size_t(columns), bits + qsizetype(y) * rowBytes + x0, size_t(columns));
            boxPassColumns(tile.data(), other.data(), height, columns, radii[0]);
            boxPassColumns(other.data(), tile.data(), height, columns, radii[1]);
            boxPassColumns(tile.data(), other.data(), height, columns, radii[2]);
            for (int y = 0; y < height; ++y)
                std::memcpy(bits + qsizetype(y) * rowBytes + x0, other.data() + size_t(y) * size_t(columns), size_t(columns));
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
    const QRect extent = CIImage::integralRect(image.extent());
    QImage rendered = LargeBuffer::reusableImage(extent.width(), extent.height(), QImage::Format_RGBA8888_Premultiplied);
    if (rendered.isNull() || !CIContext::renderInto(image, image.extent(), rendered))
        return {};
    return rendered;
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

// How much smaller than the canvas a shadow's mask is worked out: a wide blur hides the detail a
// mask reduced by a power of two loses.
int shadowScale(double sigma)
{
    int scale = 1;
    while (scale < 8 && sigma / (scale * 2) >= 1.5)
        scale *= 2;
    return scale;
}

// The shadow of a mask (the content's alpha): blurred with sigma in the mask's own pixels and
// coloured, premultiplied.
QImage shadowOf(QImage& mask, double sigma, const QColor& color)
{
    blurAlpha(mask, sigma);
    const int width = mask.width(), height = mask.height();
    QImage shadow = LargeBuffer::reusableImage(width, height, QImage::Format_RGBA8888_Premultiplied);
    if (shadow.isNull())
        return {};
    const uint32_t ca = uint32_t(color.alpha());
    const uint32_t components[3] = {uint32_t(color.red()), uint32_t(color.green()), uint32_t(color.blue())};
    BandRunner::run(height, 64, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const uchar* a = mask.constScanLine(y);
            uchar* out = shadow.scanLine(y);
            for (int x = 0; x < width; ++x) {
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
    // A family without an italic face is drawn slanted: each line sheared about its baseline.
    const double slant = text.attributes.value(kNSObliquenessAttributeName).toDouble();
    const bool slanted = std::isfinite(slant) && slant != 0;
    painter.save();
    // The text runs down from the rectangle's top, in the canvas's own top-down system.
    painter.translate(rect.x(), rect.y() + rect.height());
    painter.scale(1, -1);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (line.y() + line.height() > height + 0.01)
            break;
        if (!slanted) {
            line.draw(&painter, QPointF(0, 0));
            continue;
        }
        // y grows downwards here, so the glyphs' tops (above the baseline) move right.
        const double baseline = line.y() + line.ascent();
        painter.save();
        painter.translate(0, baseline);
        painter.shear(-slant, 0);
        painter.translate(0, -baseline);
        line.draw(&painter, QPointF(0, 0));
        painter.restore();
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
        if (!target.isNull())
            drawPicture(painter, target, picture);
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
    // The filters see the cropped picture, in its stored orientation, at the destination's size.
    QImage picture = croppedThisImage();
    if (!picture.isNull() && settings.applyImageFilters && !settings.imageFilters.isEmpty()) {
        const QImage result = filtered(picture, settings.imageFilters);
        if (!result.isNull())
            picture = result;
    }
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
    if (settings.hasShadow)
        paintShadow(painter, settings, outer, rect, picture);
    paintContent(painter, settings, outer, rect, picture);
}

void MRVKLN_Image::paintShadow(QPainter& painter, const Settings& settings, const QRectF& outer, const QRectF& rect,
                               const QImage& picture)
{
    // The shadow is the content's own alpha (picture or text, and border), blurred, coloured and
    // offset (up for a positive height, as the model's y grows upwards); the background casts
    // none. The alpha is painted straight into a mask of reduced size.
    const double sigma = settings.shadowBlur / 2;
    const int scale = shadowScale(sigma);
    const double margin = std::ceil(3 * sigma) + 2;
    const QSizeF offset = settings.shadowOffset;
    const QRect canvasRect(0, 0, painter.device()->width(), painter.device()->height());
    const int reachX = int(std::ceil(std::abs(offset.width()) + margin));
    const int reachY = int(std::ceil(std::abs(offset.height()) + margin));
    const QRect bounds = painter.worldTransform().mapRect(outer.united(rect)).toAlignedRect()
                             .adjusted(-int(margin), -int(margin), int(margin), int(margin))
        & canvasRect.adjusted(-reachX, -reachY, reachX, reachY);
    if (bounds.isEmpty())
        return;
    QImage mask = LargeBuffer::reusableImage((bounds.width() + scale - 1) / scale, (bounds.height() + scale - 1) / scale,
                                             QImage::Format_Alpha8);
    if (mask.isNull())
        return;
    std::memset(mask.bits(), 0, size_t(mask.sizeInBytes()));
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHints(painter.renderHints());
        maskPainter.setTransform(painter.worldTransform() * QTransform::fromTranslate(-bounds.x(), -bounds.y())
                                 * QTransform::fromScale(1.0 / scale, 1.0 / scale));
        paintContent(maskPainter, settings, outer, rect, picture);
    }
    const QString code = settings.shadowColorCode.isNull() ? QStringLiteral("#00000055") : settings.shadowColorCode;
    const QImage shadow = shadowOf(mask, sigma / scale, colorForCode(code));
    if (shadow.isNull())
        return;
    // Enlarged again where it falls (in the canvas's own top-down pixels).
    const QRectF fallsAt(QPointF(bounds.x() + offset.width(), bounds.y() - offset.height()), QSizeF(shadow.size() * scale));
    painter.save();
    painter.setTransform(modelToCanvas(painter.device()->height()));
    drawPicture(painter, QRectF(fallsAt.x(), painter.device()->height() - fallsAt.bottom(), fallsAt.width(), fallsAt.height()),
                shadow);
    painter.restore();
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
