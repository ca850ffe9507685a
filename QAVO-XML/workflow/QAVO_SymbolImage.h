#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The symbol images the workflow window's code-made buttons show: SVG drawings in the resources'
// "symbols" folder, named like the platform's symbols ("line.3.horizontal", "arrow.right"), drawn
// in one colour at a point size. Main thread only.
class QAVO_SymbolImage
{
public:
    // The symbol's icon in `tint`, `pointSize` points square; an empty icon when the symbol is missing
    // or cannot be read.
    static QIcon icon(const QString& symbolName, double pointSize, const QColor& tint);
    static QString path(const QString& symbolName);
};
