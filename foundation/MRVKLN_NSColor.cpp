/*
 * Converts colours to and from hex codes through MRVKLN_color and inverts RGB colours; a model
 * number worked out here decides whether an inversion goes ahead or is logged and skipped.
 */
#include "MRVKLN_NSColor.h"

#include "Logger.h"
#include "MRVKLN_color.h"

namespace {

// The colour-space model numbers the log line has always carried (grey 0, RGB 1, CMYK 2).
int colorSpaceModel(const QColor& color)
{
    if (!color.isValid())
        return -1;
    return MRVKLN_color::isCMYK(color) ? 2 : 1;
}

} // namespace

QColor MRVKLN_NSColor::colorWithHexColor(const QString& hexCode)
{
    return MRVKLN_color::colorForHexcode(hexCode);
}

QString MRVKLN_NSColor::hexcolor(const QColor& color)
{
    return MRVKLN_color::hexcodeForColor(color, color.alphaF() < 1.0f);
}

QColor MRVKLN_NSColor::invertedColor(const QColor& color)
{
    // An invalid colour has the number -1, so it too is logged and handed back as it came.
    if (colorSpaceModel(color) != 1) {
        Logger::error(QStringLiteral("WARNING: nothing happened ... %1 is not supported for colorspace %2")
                          .arg(QLatin1String(Q_FUNC_INFO))
                          .arg(colorSpaceModel(color)));
        return color;
    }
    const QColor rgb = color.toRgb();
    return QColor::fromRgbF(1.0f - rgb.redF(), 1.0f - rgb.greenF(), 1.0f - rgb.blueF(), rgb.alphaF());
}
