/*
 * Converts variant dictionaries to property lists, as Base64 text or XML, and reads them back.
 * Plist and Base64 do the actual encoding and parsing; the code here checks types and decides how
 * a failure shows. The Base64 and XML data writers pass an error on to the caller, while
 * stringWithPlistObject() and the two readers log it, escaped, and answer with an empty result.
 */
#include "MRVKLN_PropertyListText.h"

#include "Base64.h"
#include "Logger.h"
#include "Plist.h"

#include <QDateTime>
#include <QLocale>

namespace {

bool isNumber(const QVariant& value)
{
    return Plist::isNumberType(value.typeId());
}

bool isMap(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

bool isList(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

// Expects a value that isMap() accepted. A hash is copied entry by entry, so callers get the same
// key-ordered type for both kinds.
QVariantMap asMap(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    return value.toMap();
}

} // namespace

QString MRVKLN_PropertyListText::base64EncodedFromPropertyList(const QVariantMap& dictionary, Error* error)
{
    const QByteArray bytes = Plist::toData(dictionary, Plist::Format::Binary, error);
    // No bytes means failure. Even an empty dictionary occupies bytes as a binary property list,
    // so it is not mistaken for one.
    if (bytes.isEmpty())
        return {};
    return Base64::encode(bytes);
}

// Drops the reason for a failure; the null string is the only sign of it.
QString MRVKLN_PropertyListText::asBase64EncodedString(const QVariantMap& dictionary)
{
    return base64EncodedFromPropertyList(dictionary, nullptr);
}

std::optional<QVariantMap> MRVKLN_PropertyListText::fromBase64EncodedString(const QVariant& text)
{
    static const QString kRoutine = QStringLiteral("MRVKLN_PropertyListText::fromBase64EncodedString");
    if (text.typeId() != QMetaType::QString)
        return std::nullopt;
    bool decoded = false;
    const QByteArray bytes = Base64::decodeIgnoringUnknownCharacters(text.toString(), &decoded);
    // Nothing but white space is a record that is simply empty: there is nothing to read, and no fault.
    if (decoded && bytes.isEmpty())
        return std::nullopt;
    Error error;
    // Text that is not Base64 skips the parser and leaves the value invalid, so both failures meet
    // in the branch below. There `error` must be filled by hand for the first kind, as the parser
    // never ran.
    const QVariant value = decoded ? Plist::fromData(bytes, &error) : QVariant();
    if (!value.isValid()) {
        if (!decoded)
            error = Error(Plist::kErrorDomain, Plist::kReadCorruptError, QStringLiteral("The text is not Base64."));
        Logger::error(QStringLiteral("Error inside %1: %2").arg(kRoutine, Logger::escaped(error.toLogString())));
        return std::nullopt;
    }
    // A readable property list may have an array or a string at its root; that is refused here
    // because callers expect named entries.
    if (!isMap(value)) {
        Logger::error(QStringLiteral("Error in %1: expected dictionary but found %2")
                          .arg(kRoutine, QString::fromLatin1(value.typeName())));
        return std::nullopt;
    }
    return asMap(value);
}

QByteArray MRVKLN_PropertyListText::asXMLPropertyList(const QVariantMap& dictionary, Error* error)
{
    return Plist::toData(dictionary, Plist::Format::Xml, error);
}

QByteArray MRVKLN_PropertyListText::asXMLPropertyList(const QVariantList& array, Error* error)
{
    return Plist::toData(array, Plist::Format::Xml, error);
}

QString MRVKLN_PropertyListText::stringWithPlistObject(const QVariant& object)
{
    Error error;
    const QByteArray bytes = Plist::toData(object, Plist::Format::Xml, &error);
    if (bytes.isEmpty()) {
        Logger::error(QStringLiteral("Error inside MRVKLN_PropertyListText::stringWithPlistObject: %1").arg(Logger::escaped(error.toLogString())));
        return {};
    }
    return QString::fromUtf8(bytes);
}

// Does not look at the root type, unlike fromBase64EncodedString(): an array or string comes back
// as it is. Callers have to test the result with isValid().
QVariant MRVKLN_PropertyListText::plistObject(const QString& text)
{
    Error error;
    const QVariant value = Plist::fromData(text.toUtf8(), &error);
    if (!value.isValid())
        Logger::error(QStringLiteral("Error inside MRVKLN_PropertyListText::plistObject: %1").arg(Logger::escaped(error.toLogString())));
    return value;
}

// Judges the outermost type only, so true is no promise that Plist::toData() will succeed on a
// container.
bool MRVKLN_PropertyListText::isPropertyListCompatibleObject(const QVariant& object)
{
    return object.typeId() == QMetaType::QByteArray || object.typeId() == QMetaType::QString || isNumber(object)
           || isMap(object) || isList(object) || object.typeId() == QMetaType::QDateTime;
}
