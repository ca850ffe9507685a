#pragma once

#include <QColor>
#include <QFont>
#include <QTransform>

#include <Qt>

// What a text box or stamp layer hands to the text drawing: the resolved font, its colour, the
// paragraph alignment, underline and stroke width. `slant` is the x shear (x' = x + y * slant) drawn
// in place of an italic face the family does not have.
struct QAVO_TextAttributes
{
    // Paragraph alignments in the stored numbering; Natural is the default paragraph style's.
    enum Alignment { AlignmentLeft = 0, AlignmentRight = 1, AlignmentCenter = 2, AlignmentJustified = 3, AlignmentNatural = 4 };

    QFont font;
    QColor foregroundColor;
    int alignment = AlignmentNatural;
    int underlineStyle = 0;     // 1: single underline
    double strokeWidth = 0;     // > 0 outlines the glyphs; < 0 strokes and fills them (a thicker face)
    double slant = 0;

    // The font matrix of the slant (identity without one).
    QTransform fontMatrix() const { return QTransform(1, 0, slant, 1, 0, 0); }
    // The alignment for Qt's text layout (natural follows the text's direction).
    Qt::Alignment qtAlignment() const
    {
        switch (alignment) {
        case AlignmentLeft: return Qt::AlignLeft | Qt::AlignAbsolute;
        case AlignmentRight: return Qt::AlignRight | Qt::AlignAbsolute;
        case AlignmentCenter: return Qt::AlignHCenter;
        case AlignmentJustified: return Qt::AlignJustify;
        default: return Qt::AlignLeading;
        }
    }
};
