/*
 * Writes a list of parts as one multipart/form-data body. The parts are taken in order, and each
 * one's content type selects both its MIME type and its writer: JSON, XML, text or raw bytes.
 * Trouble with one part does not stop the others; it is logged and in several cases kept in
 * m_error, so error() has to be looked at after body(). Building a body can change the form
 * itself, which is why body() is not const.
 */
#include "MultipartForm.h"

#include "Logger.h"
#include "MRVKLN_SimpleXML.h"
#include "Uti.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

const QString MultipartForm::kDefaultBoundary = QStringLiteral("0xKhTmLbOuNdArY");

namespace {

// A value that the JSON writer accepts at the top level: a map or a list, holding only strings,
// finite numbers, booleans, nulls and further maps and lists.
bool isValidJSONValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString: case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Nullptr:
        return true;
    case QMetaType::Double: case QMetaType::Float:
        // JSON has no notation for NaN or infinity. One such number spoils the whole value: for
        // {"a": [1, NaN]} the false travels up through the list and the map.
        return std::isfinite(value.toDouble());
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant& element : value.toList()) {
            if (!isValidJSONValue(element))
                return false;
        }
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!isValidJSONValue(it.value()))
                return false;
        }
        return true;
    }
    // Dates, raw bytes and an invalid QVariant end here, so a map holding one of them is refused
    // as a whole.
    default:
        return false;
    }
}

// The container check is needed because isValidJSONValue also accepts a bare string or number,
// while compactJSON can build only an object or an array.
bool isValidJSONObject(const QVariant& value)
{
    const int type = value.typeId();
    return (type == QMetaType::QVariantMap || type == QMetaType::QVariantList || type == QMetaType::QStringList)
        && isValidJSONValue(value);
}

// Compact JSON as the platform's writer makes it, which escapes every "/" (a "/" only ever occurs
// inside a string in JSON text).
QByteArray compactJSON(const QVariant& value)
{
    const QJsonDocument document = value.typeId() == QMetaType::QVariantMap
        ? QJsonDocument(QJsonObject::fromVariantMap(value.toMap()))
        : QJsonDocument(QJsonArray::fromVariantList(value.toList()));
    QByteArray json = document.toJson(QJsonDocument::Compact);
    // Done on the finished text: the string a/b leaves as a\/b, which a JSON reader turns back
    // into a/b.
    json.replace("/", "\\/");
    return json;
}

// Names go into quoted header parameters as they stand; a line break or a quote would let the
// value write headers or parts of its own.
bool isSafeHeaderValue(const QString& value)
{
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n'))
        && !value.contains(QLatin1Char('"'));
}

// Only the kind of object goes into the log: the objects are customer data.
QString objectKind(const QVariant& object)
{
    return QString::fromLatin1(object.typeName());
}

} // namespace

MultipartForm::MultipartForm(const QList<MultipartFormPart>& parts) : m_parts(parts)
{
}

QByteArray MultipartForm::body()
{
    QByteArray body;
    // Taken by reference, so that a content type set by appendPart stays with the stored part.
    for (MultipartFormPart& part : m_parts)
        appendPart(body, part);
    // Payloads end without a line break; the one that opens this line, like the one that opens
    // each part, closes the payload before it. With the boundary B the body ends in a line break,
    // --B-- and another line break.
    body += QStringLiteral("\r\n--%1--\r\n").arg(m_boundary).toUtf8();
    return body;
}

QString MultipartForm::description()
{
    return QString::fromUtf8(body());
}

void MultipartForm::appendPart(QByteArray& body, MultipartFormPart& part)
{
    const QLatin1String operation(Q_FUNC_INFO);
    const QVariant object = part.object();
    if (!object.isValid())
        return;
    // Only a string gets a default type. Any other object without a type gives no hint how to
    // write it, and the part is left out.
    if (part.contentType().isEmpty()) {
        if (object.typeId() != QMetaType::QString)
            return;
        part.setContentType(Uti::kText);
    }
    const QString contentType = part.contentType();
    // Checked before anything is added to the body, so a refused part leaves no half-written
    // header behind.
    if (!isSafeHeaderValue(part.name()) || !isSafeHeaderValue(part.filename())) {
        Logger::error(QStringLiteral("ERROR in %1 Refused a part whose name or file name holds a line break or a "
                                     "quote (content-type %2)")
                          .arg(operation, Logger::escaped(contentType)));
        m_error = Error(Error::kCocoaDomain, kUnwritablePartCode,
                        QStringLiteral("A part's name or file name cannot be written into the form."));
        return;
    }
    const QString mimeType = Uti::mimeType(contentType);
    if (mimeType.isEmpty()) {
        Logger::error(QStringLiteral("ERROR in %1 Failed to generate a MIME type for content-type %2")
                          .arg(operation, Logger::escaped(contentType)));
        return;
    }

    // Reports only and does not leave appendPart: the payload stays empty, and the header is still
    // written below.
    const auto failedToSerialize = [&] {
        Logger::error(QStringLiteral("ERROR in %1 Failed to serialize %2 to content-type %3")
                          .arg(operation, objectKind(object), Logger::escaped(contentType)));
        m_error = Error(Error::kCocoaDomain, kUnwritablePartCode,
                        QStringLiteral("A part's %1 cannot be written as %2.").arg(objectKind(object), contentType));
    };
    const bool isData = object.typeId() == QMetaType::QByteArray;
    QByteArray payload;
    QString suffix;
    // JSON and XML are text too, so they are tried first.
    if (Uti::conformsTo(contentType, Uti::kJSON)) {
        if (isValidJSONObject(object)) {
            payload = compactJSON(object);
            if (payload.isEmpty()) {
                m_error = Error(Error::kCocoaDomain, 3840, QStringLiteral("The data could not be written as JSON."));
                Logger::error(QStringLiteral("ERROR in %1 Failed to serialize %2 to content-type %3 (%4)")
                                  .arg(operation, objectKind(object), Logger::escaped(contentType),
                                       Logger::escaped(m_error.localizedDescription())));
            }
        } else if (isData) {
            // Bytes count as JSON already written and go out without being parsed.
            payload = object.toByteArray();
        } else {
            failedToSerialize();
        }
    } else if (Uti::conformsTo(contentType, Uti::kXML)) {
        if (object.typeId() == QMetaType::QVariantMap)
            payload = MRVKLN_SimpleXML::asXMLPrimitive(object.toMap());
        else if (isData)
            payload = object.toByteArray();
        else
            failedToSerialize();
    } else if (Uti::conformsTo(contentType, Uti::kText)) {
        // The charset is named for the whole text branch. A string is encoded as UTF-8 here, but
        // bytes pass through as they are and must already be in that encoding.
        suffix = QStringLiteral("; charset=UTF-8");
        if (object.typeId() == QMetaType::QString)
            payload = object.toString().toUtf8();
        else if (isData)
            payload = object.toByteArray();
        else
            failedToSerialize();
    } else if (Uti::conformsTo(contentType, Uti::kData)) {
        if (isData)
            payload = object.toByteArray();
        else
            failedToSerialize();
    }

    // The header is put together after the payload because the suffix is known only once a branch
    // has run.
    QString header = QStringLiteral("\r\n--%1\r\n").arg(m_boundary);
    header += QStringLiteral("Content-Disposition: form-data; name=\"%1\"").arg(part.name());
    if (!part.filename().isEmpty())
        header += QStringLiteral("; filename=\"%1\"").arg(part.filename());
    header += QStringLiteral("\r\n");
    header += QStringLiteral("Content-Type: %1%2\r\n").arg(mimeType, suffix);
    header += QStringLiteral("\r\n");
    body += header.toUtf8();
    body += payload;
}
