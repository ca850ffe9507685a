#include "Plist.h"

#include "PlistNode_p.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimeZone>

#include <cmath>
#include <cstdlib>
#include <limits>

Q_LOGGING_CATEGORY(lcPlist, "qavo.platform.plist", QtInfoMsg)

namespace Plist::Internal {

namespace {

// Deeper nesting than any stored list of ours has means hostile or broken input.
constexpr int kMaxDepth = 512;

const QByteArray kBinaryMagic = QByteArrayLiteral("bplist00");

bool readFail(Error* error, const QString& text)
{
    return fail(error, kErrorDomain, kReadCorruptError,
                QStringLiteral("The data couldn’t be read because it isn’t in the correct format. (%1)").arg(text));
}

bool writeFail(Error* error, const QString& keyPath, const QString& text)
{
    return fail(error, kErrorDomain, kWriteInvalidError,
                QStringLiteral("Property list invalid for format: %1 at %2").arg(text, keyPath));
}

QString childPath(const QString& parent, const QString& key)
{
    return parent.isEmpty() ? key : parent + QLatin1Char('.') + key;
}

QString indexPath(const QString& parent, qsizetype index)
{
    return (parent.isEmpty() ? QStringLiteral("root") : parent) + QStringLiteral("[%1]").arg(index);
}

// libplist 2.2 writes every integer in 8 bytes; only its XML reader makes the 16-byte form that keeps
// an unsigned value above INT64_MAX from reading back negative, so such a node is made through it.
Node parseSnippet(const QByteArray& xml)
{
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    return Node(node);
}

QByteArray xmlOfNode(plist_t node)
{
    Node copy(plist_copy(node));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(copy.get()), &xml, &length);
    QByteArray text(xml, xml ? qsizetype(length) : 0);
    plist_to_xml_free(xml);
    return text;
}

QByteArray elementText(const QByteArray& xml, const QByteArray& element)
{
    const QByteArray open = QByteArray("<" + element + ">");
    const QByteArray close = QByteArray("</" + element + ">");
    const qsizetype start = xml.indexOf(open);
    const qsizetype end = xml.indexOf(close, start);
    if (start < 0 || end < 0)
        return {};
    return xml.mid(start + open.size(), end - start - open.size()).trimmed();
}

quint64 bigEndian(const QByteArray& data, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(data.at(at + i));
    return value;
}

// libplist 2.2 aborts (an assertion) when a dictionary key holds a NUL character, so such input is
// refused before it is parsed. Binary: look at every string object the offset table names.
bool binaryHasStringWithNul(const QByteArray& data)
{
    const qsizetype size = data.size();
    if (size < 8 + 32)
        return false; // the parser refuses it anyway
    const qsizetype trailer = size - 32;
    const int offsetSize = quint8(data.at(trailer + 6));
    const quint64 count = bigEndian(data, trailer + 8, 8);
    const quint64 table = bigEndian(data, trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || table >= quint64(trailer) || count > quint64(trailer - table) / offsetSize)
        return false;
    for (quint64 i = 0; i < count; ++i) {
        const quint64 offset = bigEndian(data, qsizetype(table + i * offsetSize), offsetSize);
        if (offset >= quint64(trailer))
            continue;
        const quint8 marker = quint8(data.at(qsizetype(offset)));
        const int kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6)
            continue;
        quint64 length = marker & 0x0f;
        quint64 start = offset + 1;
        if (length == 0x0f) {
            if (start >= quint64(trailer) || (quint8(data.at(qsizetype(start))) >> 4) != 0x1)
                continue;
            const int lengthSize = 1 << (quint8(data.at(qsizetype(start))) & 0x0f);
            if (lengthSize > 8 || start + 1 + lengthSize > quint64(trailer))
                continue;
            length = bigEndian(data, qsizetype(start + 1), lengthSize);
            start += 1 + lengthSize;
        }
        const quint64 unit = kind == 0x6 ? 2 : 1;
        if (length > (quint64(trailer) - start) / unit)
            continue;
        for (quint64 at = start; at < start + length * unit; at += unit) {
            if (data.at(qsizetype(at)) == 0 && (unit == 1 || data.at(qsizetype(at + 1)) == 0))
                return true;
        }
    }
    return false;
}

// XML: a raw NUL or a character reference to it.
bool xmlHasNul(const QByteArray& data)
{
    if (data.contains('\0'))
        return true;
    static const QRegularExpression reference(QStringLiteral("&#(0+|[xX]0+);"));
    return reference.match(QString::fromLatin1(data)).hasMatch();
}

Node nodeFromValueAt(const QVariant& value, const QString& keyPath, Error* error, int depth);

Node arrayNode(const QVariantList& list, const QString& keyPath, Error* error, int depth)
{
    Node array(plist_new_array());
    for (qsizetype i = 0; i < list.size(); ++i) {
        Node item = nodeFromValueAt(list.at(i), indexPath(keyPath, i), error, depth + 1);
        if (!item)
            return {};
        plist_array_append_item(static_cast<plist_t>(array.get()), static_cast<plist_t>(item.release()));
    }
    return array;
}

template <typename Map>
Node dictNode(const Map& map, const QString& keyPath, Error* error, int depth)
{
    Node dict(plist_new_dict());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString path = childPath(keyPath, it.key());
        if (it.key().contains(QChar(0))) {
            writeFail(error, path, QStringLiteral("key holds a NUL character"));
            return {};
        }
        Node item = nodeFromValueAt(it.value(), path, error, depth + 1);
        if (!item)
            return {};
        plist_dict_set_item(static_cast<plist_t>(dict.get()), it.key().toUtf8().constData(),
                            static_cast<plist_t>(item.release()));
    }
    return dict;
}

Node nodeFromValueAt(const QVariant& value, const QString& keyPath, Error* error, int depth)
{
    const QString path = keyPath.isEmpty() ? QStringLiteral("root") : keyPath;
    if (depth > kMaxDepth) {
        writeFail(error, path, QStringLiteral("nested too deeply"));
        return {};
    }
    switch (value.typeId()) {
    case QMetaType::QString:
        return newString(value.toString(), error, path);
    case QMetaType::Bool:
        return Node(plist_new_bool(value.toBool() ? 1 : 0));
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        return newInteger(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        return newUnsignedInteger(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return Node(plist_new_real(value.toDouble()));
    case QMetaType::QDateTime:
        return newDate(value.toDateTime(), error, path);
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return Node(plist_new_data(bytes.constData(), uint64_t(bytes.size())));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return arrayNode(value.toList(), keyPath, error, depth);
    case QMetaType::QVariantMap:
        return dictNode(value.toMap(), keyPath, error, depth);
    case QMetaType::QVariantHash:
        return dictNode(value.toHash(), keyPath, error, depth);
    default:
        break;
    }
    writeFail(error, path,
              value.isValid() ? QStringLiteral("unsupported value of type %1").arg(QLatin1String(value.typeName()))
                              : QStringLiteral("missing value"));
    return {};
}

QVariant valueFromNodeAt(plist_t node, Error* error, int depth)
{
    if (depth > kMaxDepth) {
        readFail(error, QStringLiteral("nested too deeply"));
        return {};
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return bool(flag);
    }
    case PLIST_UINT:
        return integerValue(node);
    case PLIST_REAL: {
        double real = 0;
        plist_get_real_val(node, &real);
        return real;
    }
    case PLIST_STRING:
        return stringValue(node);
    case PLIST_DATE:
        return dateValue(node);
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return QByteArray(bytes, qsizetype(length));
    }
    case PLIST_UID: {
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        return QVariantMap{{kUIDKey, qlonglong(uid)}};
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        list.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            QVariant item = valueFromNodeAt(plist_array_get_item(node, i), error, depth + 1);
            if (!item.isValid())
                return {};
            list.append(item);
        }
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!key || !item) {
                std::free(key);
                break;
            }
            QVariant itemValue = valueFromNodeAt(item, error, depth + 1);
            const QString keyText = QString::fromUtf8(key);
            std::free(key);
            if (!itemValue.isValid()) {
                std::free(it);
                return {};
            }
            map.insert(keyText, itemValue);
        }
        std::free(it);
        return map;
    }
    default:
        break;
    }
    readFail(error, QStringLiteral("unknown object type"));
    return {};
}

} // namespace

Node newInteger(qint64 value)
{
    return Node(plist_new_uint(uint64_t(value)));
}

Node newUnsignedInteger(quint64 value)
{
    if (value <= quint64(std::numeric_limits<qint64>::max()))
        return Node(plist_new_uint(value));
    return parseSnippet(QByteArray("<plist><integer>" + QByteArray::number(value) + "</integer></plist>"));
}

QVariant integerValue(plist_t node)
{
    uint64_t raw = 0;
    plist_get_uint_val(node, &raw);
    if (raw <= uint64_t(std::numeric_limits<qint64>::max()))
        return qlonglong(raw);
    // Negative and large unsigned values share the same 64 bits; the node's XML text tells them apart.
    if (!elementText(xmlOfNode(node), "integer").startsWith('-'))
        return qulonglong(raw);
    return qlonglong(raw);
}

Node newDate(const QDateTime& dateTime, Error* error, const QString& keyPath)
{
    if (!dateTime.isValid()) {
        writeFail(error, keyPath, QStringLiteral("invalid date"));
        return {};
    }
    const qint64 ms = dateTime.toMSecsSinceEpoch() - kEpochOffsetSeconds * 1000;
    const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    if (seconds > std::numeric_limits<int32_t>::min() && seconds < std::numeric_limits<int32_t>::max()) {
        const qint64 micros = (ms - seconds * 1000) * 1000;
        return Node(plist_new_date(int32_t(seconds), int32_t(micros)));
    }
    // libplist 2.2 takes dates as 32-bit seconds (about 1933 to 2069); a date beyond, such as the
    // platform's distant past and future, goes through its XML reader with whole seconds.
    const QDateTime utcDate = dateTime.toUTC();
    const QDate day = utcDate.date();
    if (day.year() < 1 || day.year() > 9999) {
        writeFail(error, keyPath, QStringLiteral("date out of the storable range"));
        return {};
    }
    const QByteArray text = QStringLiteral("%1-%2T%3Z")
                                .arg(day.year(), 4, 10, QLatin1Char('0'))
                                .arg(day.toString(QStringLiteral("MM-dd")), utcDate.time().toString(QStringLiteral("HH:mm:ss")))
                                .toLatin1();
    Node node = parseSnippet(QByteArray("<plist><date>" + text + "</date></plist>"));
    if (!node || plist_get_node_type(static_cast<plist_t>(node.get())) != PLIST_DATE) {
        writeFail(error, keyPath, QStringLiteral("date out of the storable range"));
        return {};
    }
    return node;
}

QDateTime dateValue(plist_t node)
{
    int32_t seconds = 0;
    int32_t micros = 0;
    plist_get_date_val(node, &seconds, &micros);
    if (seconds == std::numeric_limits<int32_t>::min() || seconds == std::numeric_limits<int32_t>::max()) {
        // Clamped by libplist: the node's XML text still has the date, in whole seconds.
        static const QRegularExpression pattern(QStringLiteral("^(\\d{1,4})-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d):(\\d\\d)Z$"));
        const auto match = pattern.match(QString::fromLatin1(elementText(xmlOfNode(node), "date")));
        if (match.hasMatch()) {
            const QDateTime date(QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()),
                                 QTime(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt()),
                                 Qt::UTC);
            if (date.isValid())
                return date;
        }
    }
    // Before 2001 libplist 2.2 answers the whole seconds truncated towards zero with a positive fraction.
    const qint64 fraction = qint64(std::llround(double(qAbs(micros)) / 1000.0));
    const qint64 ms = qint64(seconds) * 1000 + (seconds < 0 || micros < 0 ? -fraction : fraction);
    return QDateTime::fromMSecsSinceEpoch(ms + kEpochOffsetSeconds * 1000, Qt::UTC);
}

Node newString(const QString& text, Error* error, const QString& keyPath)
{
    // libplist keeps C strings: an embedded NUL would cut the text short without a word.
    if (text.contains(QChar(0))) {
        writeFail(error, keyPath, QStringLiteral("string holds a NUL character"));
        return {};
    }
    return Node(plist_new_string(text.toUtf8().constData()));
}

QString stringValue(plist_t node)
{
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text ? QString::fromUtf8(text, qsizetype(length)) : QString();
}

Node nodeFromValue(const QVariant& value, const QString& keyPath, Error* error)
{
    return nodeFromValueAt(value, keyPath, error, 0);
}

QVariant valueFromNode(plist_t node, Error* error)
{
    return valueFromNodeAt(node, error, 0);
}

Node parse(const QByteArray& data, Error* error, Format* detected)
{
    if (data.isEmpty()) {
        readFail(error, QStringLiteral("no data"));
        return {};
    }
    if (data.size() > qsizetype(std::numeric_limits<int32_t>::max())) {
        readFail(error, QStringLiteral("data too large"));
        return {};
    }
    const bool binary = data.startsWith(kBinaryMagic);
    if (binary ? binaryHasStringWithNul(data) : xmlHasNul(data)) {
        readFail(error, QStringLiteral("text holds a NUL character"));
        return {};
    }
    plist_t root = nullptr;
    if (binary)
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    else
        plist_from_xml(data.constData(), uint32_t(data.size()), &root);
    if (!root) {
        readFail(error, binary ? QStringLiteral("damaged binary property list")
                               : QStringLiteral("not an XML property list"));
        return {};
    }
    if (detected)
        *detected = binary ? Format::Binary : Format::Xml;
    return Node(root);
}

QByteArray serialize(plist_t node, Format format, Error* error)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary)
        plist_to_bin(node, &bytes, &length);
    else
        plist_to_xml(node, &bytes, &length);
    QByteArray data(bytes, bytes ? qsizetype(length) : 0);
    if (format == Format::Binary)
        plist_to_bin_free(bytes);
    else
        plist_to_xml_free(bytes);
    if (data.isEmpty())
        fail(error, kErrorDomain, kWriteStreamError, QStringLiteral("The property list could not be serialized."));
    return data;
}

} // namespace Plist::Internal

namespace Plist {

using namespace Internal;

QByteArray toData(const QVariant& value, Format format, Error* error)
{
    Node root = nodeFromValue(value, {}, error);
    if (!root)
        return {};
    return serialize(static_cast<plist_t>(root.get()), format, error);
}

QVariant fromData(const QByteArray& data, Error* error, Format* detected)
{
    Node root = parse(data, error, detected);
    if (!root)
        return {};
    return valueFromNode(static_cast<plist_t>(root.get()), error);
}

bool writeFile(const QString& path, const QVariant& value, Format format, Error* error)
{
    const QByteArray data = toData(value, format, error);
    if (data.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        Error failure(kErrorDomain, kWriteStreamError,
                      QStringLiteral("The file “%1” couldn’t be saved: %2").arg(path, file.errorString()));
        failure.setUserInfoValue(Error::kFilePathKey, path);
        qCDebug(lcPlist) << "writing property list failed:" << failure.toLogString();
        return fail(error, failure);
    }
    return true;
}

QVariant readFile(const QString& path, Error* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const bool missing = !file.exists();
        Error failure(kErrorDomain, missing ? kFileReadNoSuchFileError : kFileReadUnknownError,
                      QStringLiteral("The file “%1” couldn’t be opened: %2").arg(path, file.errorString()));
        failure.setUserInfoValue(Error::kFilePathKey, path);
        fail(error, failure);
        return {};
    }
    Error parseError;
    QVariant value = fromData(file.readAll(), &parseError);
    if (!value.isValid()) {
        parseError.setUserInfoValue(Error::kFilePathKey, path);
        qCDebug(lcPlist) << "unreadable property list" << path << parseError.toLogString();
        fail(error, parseError);
    }
    return value;
}

bool isNumberType(int typeId)
{
    switch (typeId) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace Plist
