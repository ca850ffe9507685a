/*
 * Helpers without state: they wrap text in a coloured span, turn URL lists into paths and screen
 * booking identifiers.
 */
#include "MRVKLN_StringAdditions.h"

#include "MRVKLN_color.h"

#include <QtGlobal>
#include <QUrl>

QString MRVKLN_StringAdditions::getAttributedStringWithColor(const QString& text, const QColor& color)
{
    // Escaping makes markup characters in the text show literally instead of being read as tags.
    return QStringLiteral("<span style=\"color:%1;\">%2</span>")
        .arg(MRVKLN_color::hexcodeForColorIgnoringAlpha(color), text.toHtmlEscaped());
}

std::optional<QStringList> MRVKLN_StringAdditions::paths(const QVariantList& urls)
{
    QStringList result;
    for (const QVariant& element : urls) {
        // The stored type must be exactly QUrl; a string holding a URL ends the whole conversion.
        if (element.typeId() != QMetaType::QUrl)
            return std::nullopt;
        result.append(element.toUrl().toLocalFile());
    }
    return result;
}

bool MRVKLN_StringAdditions::validbookingid(const QString& bookingID)
{
    const QString lower = bookingID.toLower();
    // The longer pattern is tested first, because "json" alone would match it too and log the less
    // exact reason.
    if (lower.contains(QLatin1String("json;base64"))) {
        qWarning("Inside validbookingid() => BAD DATA for customerID -> [json;base64]");
        return false;
    }
    if (lower.contains(QLatin1String("json"))) {
        qWarning("Inside validbookingid() => BAD DATA for customerID -> [json]");
        return false;
    }
    if (lower.contains(QLatin1String("base64"))) {
        qWarning("Inside validbookingid() => BAD DATA for customerID -> [base64]");
        return false;
    }
    return true;
}
