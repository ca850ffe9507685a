#pragma once

#include <QLatin1String>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// A text with the attributes it is drawn with, over its whole length: the form in which layers
// hand their texts to the image object. Attributes are keyed by the platform's attribute names.
struct MRVKLN_AttributedString
{
    QString string;
    QVariantMap attributes;

    bool isEmpty() const { return string.isEmpty(); }
};

// The attribute names and the values they hold.
inline constexpr QLatin1String kNSFontAttributeName{"NSFont"};                    // QFont, its point size in canvas pixels
inline constexpr QLatin1String kNSForegroundColorAttributeName{"NSColor"};        // QColor; black when absent
inline constexpr QLatin1String kNSParagraphStyleAttributeName{"NSParagraphStyle"}; // alignment: 0 left, 1 right, 2 centre, 3 justified
inline constexpr QLatin1String kNSUnderlineStyleAttributeName{"NSUnderline"};     // 1 single underline, 0 none
inline constexpr QLatin1String kNSStrokeWidthAttributeName{"NSStrokeWidth"};      // percent of the font size: > 0 outlines, < 0 strokes and fills
inline constexpr QLatin1String kNSObliquenessAttributeName{"NSObliqueness"};      // x shear of the glyphs (tan of the slant); 0 upright

// Paragraph alignments as the paragraph-style attribute holds them.
enum MRVKLN_TextAlignment : int {
    MRVKLN_TextAlignmentLeft = 0,
    MRVKLN_TextAlignmentRight = 1,
    MRVKLN_TextAlignmentCenter = 2,
    MRVKLN_TextAlignmentJustified = 3,
};

Q_DECLARE_METATYPE(MRVKLN_AttributedString)
