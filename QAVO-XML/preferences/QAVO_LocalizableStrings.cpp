/*
 * Supplies display texts through Qt's translation lookup: install registers one instance with the
 * application, and Qt then calls translate, which answers from a fixed table.
 */
#include "QAVO_LocalizableStrings.h"

#include <QCoreApplication>
#include <QHash>

namespace {

const QHash<QString, QString>& table()
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("startupNormal"), QStringLiteral("Show the start window")},
        {QStringLiteral("startupStartSitting"), QStringLiteral("Start a sitting")},
        {QStringLiteral("startupPreviewImages"), QStringLiteral("Preview images")},
        {QStringLiteral("launchManually"), QStringLiteral("Do not open the station")},
        {QStringLiteral("launchAtLogin"), QStringLiteral("Open the station")},
        {QStringLiteral("scanBarcode"), QStringLiteral("Scanned barcode")},
        {QStringLiteral("qavoBrowser"), QStringLiteral("Image browser")},
        {QStringLiteral("customString"), QStringLiteral("Custom pattern…")},
    };
    return texts;
}

} // namespace

void QAVO_LocalizableStrings::install()
{
    static QAVO_LocalizableStrings* strings = nullptr;
    // Without an application object nothing is created, so a later call can still install; after
    // that, further calls do nothing. The application owns the instance.
    if (strings || !QCoreApplication::instance())
        return;
    strings = new QAVO_LocalizableStrings(QCoreApplication::instance());
    QCoreApplication::installTranslator(strings);
}

QString QAVO_LocalizableStrings::translate(const char* context, const char* sourceText, const char*, int) const
{
    // A null string tells Qt there is no translation here, so it falls back to the source text.
    // The table lookup gives the same for an unknown name.
    if (qstrcmp(context, "Localizable") != 0 || !sourceText)
        return {};
    return table().value(QString::fromUtf8(sourceText));
}
