#pragma once

#include <QColor>
#include <QString>

// Hex colour codes for the interface's colour type.
class MRVKLN_NSColor
{
public:
    static QColor colorWithHexColor(const QString& hexCode);
    // With alpha exactly when the colour is translucent.
    static QString hexcolor(const QColor& color);
    // Red, green and blue replaced by 1 minus each, alpha kept; colours not of the RGB model
    // (CMYK) are logged and answered unchanged.
    static QColor invertedColor(const QColor& color);
};
