#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

// Small string and list additions of the main application.
class MRVKLN_StringAdditions
{
public:
    // The text as rich text in one foreground colour (for labels and text views).
    static QString getAttributedStringWithColor(const QString& text, const QColor& color);
    // The paths of a list of file URLs, in order; no value when any element is not a URL.
    static std::optional<QStringList> paths(const QVariantList& urls);
    // False for a customer booking identifier that carries encoded data ("json", "base64").
    static bool validbookingid(const QString& bookingID);
};
