#include "MRVKLN_plist.h"

#include "Base64.h"
#include "Logger.h"
#include "MRVKLN_NSCharacterSet.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

const QLatin1String kDataPrefix("data:application/json;base64,");

} // namespace

QString MRVKLN_plist::jsonScalarText(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (number == double(qint64(number)))
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
        return value.toString();
    default:
        return {};
    }
}

QVariant MRVKLN_plist::asJSONObjectFromBase64Encoding(const QString& text)
{
    MRVKLN_CharacterSet allowed = MRVKLN_NSCharacterSet::base64CharacterSet();
    allowed.unite(MRVKLN_NSCharacterSet::characterSetWithCharactersInString(QStringLiteral(":;,")));
    QString clean;
    QString invalid;
    for (const char32_t c : text.toUcs4()) {
        (allowed.contains(c) ? clean : invalid) += QString::fromUcs4(&c, 1);
    }
    // Most texts are plain customer codes, not Base64 JSON: what is dropped is detail, not a fault.
    if (!invalid.isEmpty()) {
        Logger::debug(QStringLiteral("%1 %2 contains invalid characters '%3'")
                          .arg(QLatin1String("-[NSString(MRVKLN_plist) asJSONObjectFromBase64Encoding]"), text, invalid));
    }
    const qsizetype at = clean.indexOf(kDataPrefix, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    const QByteArray json = Base64::decodeIgnoringUnknownCharacters(clean.mid(at + kDataPrefix.size()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        Logger::error(QStringLiteral("ERROR decoding %1").arg(parseError.errorString()));
        return {};
    }
    return document.toVariant();
}

QVariant MRVKLN_plist::asJSONObjectValueForKeys(const QString& text, const QStringList& keys)
{
    const QVariant json = asJSONObjectFromBase64Encoding(text);
    // A text without JSON (a typed customer code) has nothing to tell.
    if (json.isValid())
        Logger::debug(QStringLiteral("%1 -> jsonInfo: %2")
                          .arg(QLatin1String("-[NSString(MRVKLN_plist) asJSONObjectValueForKeys:]"),
                               QString::fromUtf8(QJsonDocument::fromVariant(json).toJson(QJsonDocument::Compact))));
    if (json.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap object = json.toMap();
        for (const QString& key : keys) {
            const auto found = object.constFind(key);
            if (found != object.constEnd())
                return found.value();
        }
    }
    return text;
}

QVariant MRVKLN_plist::asJSONObjectValueForKey(const QString& text, const QString& key)
{
    return asJSONObjectValueForKeys(text, {key});
}

QString MRVKLN_plist::scannedCodeValue(const QString& text)
{
    QString code = jsonScalarText(asJSONObjectValueForKey(text, QStringLiteral("booking_id")));
    if (code.isNull() || code.compare(text, Qt::CaseInsensitive) == 0) {
        const QString b = jsonScalarText(asJSONObjectValueForKey(text, QStringLiteral("b")));
        code = b.isNull() ? text : b;
    }
    // Every typed or scanned code passes here: worth a trace, not an error.
    Logger::debug(QStringLiteral("%1 -> possibleBarcode: %2")
                      .arg(QLatin1String("-[NSString(MRVKLN_plist) scannedCodeValue]"), code));

    code = code.trimmed();
    while (code.startsWith(u'/'))
        code.remove(0, 1);
    while (code.endsWith(u'/'))
        code.chop(1);
    code.remove(u' ');
    code = code.section(u'/', -1);

    const auto keep = [](QChar c) { return c.isLetterOrNumber() || c.isPunct() || c.isSymbol(); };
    qsizetype start = 0, end = code.size();
    while (start < end && !keep(code.at(start)))
        ++start;
    while (end > start && !keep(code.at(end - 1)))
        --end;
    return code.mid(start, end - start);
}
