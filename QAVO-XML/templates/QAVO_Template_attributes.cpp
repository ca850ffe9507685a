// Text attributes and font resolution of text boxes and stamps.
#include "QAVO_Template.h"

#include "Logger.h"
#include "MRVKLN_color.h"

#include <QFontDatabase>

#include <cmath>

namespace {

const QString kSubstituteFont = QStringLiteral("Helvetica");
// A missing italic face is drawn upright slanted by 13 degrees.
const double kItalicSlant = std::tan(0.22689280275926285);
// A missing bold face is drawn by stroking and filling the glyphs.
constexpr double kBoldFallbackStroke = -3;
constexpr double kOutlineStroke = 3;
// What a size of 0 or less (or no number) draws at, as the platform's fonts do.
constexpr double kFallbackPointSize = 12;

enum StyleBit : int {
    kBold = 1, kItalic = 2, kUnderline = 4, kOutline = 8, kNoEffect = 16, kCondensed = 32, kExpanded = 64,
};

struct Traits
{
    bool bold = false;
    bool italic = false;
    int stretch = QFont::Unstretched;
};

bool styleIsCondensed(const QString& style)
{
    return style.contains(QLatin1String("Condensed"), Qt::CaseInsensitive) || style.contains(QLatin1String("Narrow"), Qt::CaseInsensitive)
        || style.contains(QLatin1String("Compressed"), Qt::CaseInsensitive);
}

bool styleIsExpanded(const QString& style)
{
    return style.contains(QLatin1String("Expanded"), Qt::CaseInsensitive) || style.contains(QLatin1String("Extended"), Qt::CaseInsensitive)
        || style.contains(QLatin1String("Wide"), Qt::CaseInsensitive);
}

// Whether the family has a face with exactly these traits (traits not asked must be absent too).
bool hasFace(const QString& family, const Traits& traits)
{
    for (const QString& style : QFontDatabase::styles(family)) {
        const bool bold = QFontDatabase::weight(family, style) >= QFont::DemiBold;
        const bool italic = QFontDatabase::italic(family, style);
        const int stretch = styleIsCondensed(style) ? QFont::Condensed : styleIsExpanded(style) ? QFont::Expanded : QFont::Unstretched;
        if (bold == traits.bold && italic == traits.italic && stretch == traits.stretch)
            return true;
    }
    return false;
}

QFont fontWithTraits(const QFont& base, const Traits& traits)
{
    QFont font = base;
    font.setBold(traits.bold);
    font.setItalic(traits.italic);
    font.setStretch(traits.stretch);
    return font;
}

// The name as stored, with "-" for spaces, or without spaces, whichever is installed; else Helvetica.
QString installedFontName(const QString& stored)
{
    const QString name = stored.isEmpty() ? kSubstituteFont : stored;
    QString hyphenated = name;
    hyphenated.replace(u' ', u'-');
    QString joined = name;
    joined.remove(u' ');
    for (const QString& candidate : {name, hyphenated, joined}) {
        if (QFontDatabase::hasFamily(candidate))
            return candidate;
    }
    // The desktop's general font, what a layer without a font of its own gets, may be a family the
    // font configuration stands for (such as "Sans Serif") rather than one it lists: it is drawn.
    if (name == QFontDatabase::systemFont(QFontDatabase::GeneralFont).family())
        return name;
    // Helvetica itself needs no announcement: the font configuration's alias draws it.
    if (name != kSubstituteFont)
        Logger::error(QStringLiteral("Specified font (%1) unavailable! Substituting %2").arg(Logger::escaped(name), kSubstituteFont));
    return kSubstituteFont;
}

} // namespace

std::optional<QAVO_TextAttributes> QAVO_Template::attributes() const
{
    const quint32 type = layerType();
    if ((type != LayerTypeTextbox && type != LayerTypeStamp) || stringValue().isNull())
        return std::nullopt;

    QAVO_TextAttributes attributes;
    const QString family = installedFontName(fontName());
    double size = numberOf(kSizeKey, 48);
    if (const std::optional<double> factor = scale())
        size *= *factor;
    QFont base(family);
    base.setPointSizeF(size > 0 && std::isfinite(size) ? size : kFallbackPointSize);

    const int style = fontStyle();
    attributes.font = base;
    if (style & ~(kUnderline | kOutline | kNoEffect)) {
        Traits asked;
        asked.bold = style & kBold;
        asked.italic = style & kItalic;
        asked.stretch = (style & kCondensed) ? QFont::Condensed : (style & kExpanded) ? QFont::Expanded : QFont::Unstretched;
        Traits upright = asked;
        upright.italic = false;
        Traits regularWeight = asked;
        regularWeight.bold = false;
        if (hasFace(family, asked)) {
            attributes.font = fontWithTraits(base, asked);
        } else if (asked.italic && hasFace(family, upright)) {
            attributes.font = fontWithTraits(base, upright);
            attributes.slant = kItalicSlant;
        } else if (asked.bold && hasFace(family, regularWeight)) {
            attributes.font = fontWithTraits(base, regularWeight);
            attributes.strokeWidth = kBoldFallbackStroke;
        } else {
            // The nearest face the font system offers for the traits.
            attributes.font = fontWithTraits(base, asked);
        }
    }

    attributes.foregroundColor = MRVKLN_color::colorForHexcode(textColorCode());
    const QString alignment = textAlignmentString();
    if (!alignment.isEmpty())
        attributes.alignment = textAlignment();
    attributes.underlineStyle = (style & kUnderline) ? 1 : 0;
    if (attributes.strokeWidth == 0 && (style & kOutline))
        attributes.strokeWidth = kOutlineStroke;
    return attributes;
}
