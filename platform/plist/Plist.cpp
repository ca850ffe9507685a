/*
 * Turns QVariant trees into libplist nodes and those into bytes or files, and leads the way back.
 * Writing walks the value recursively, each level handing its finished node to the parent, and
 * serializes the tree only once all of it has converted; one value that cannot be stored fails the
 * whole. Reading looks at the first bytes to choose the binary or the XML reader, and the XML
 * reader comes back here for integers, dates and strings. Failure shows as a null node, empty
 * bytes or an invalid QVariant, with the reason in the Error. No state is kept between calls, and
 * each node tree belongs to a Node that frees it on every way out.
 */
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

// Data that does not start with these eight bytes is handed to the XML reader, another binary
// version included.
const QByteArray kBinaryMagic = QByteArrayLiteral("bplist00");

// The callers in this file ignore the result and return a null node, which is what stops the
// conversion.
bool writeFail(Error* error, const QString& keyPath, const QString& text)
{
    return fail(error, kErrorDomain, kWriteInvalidError,
                QStringLiteral("Property list invalid for format: %1 at %2").arg(text, keyPath));
}

// Key "b" below "a" gives "a.b", and at the top just "b". Dots inside keys are not escaped, so a
// path serves for messages and not for finding the value again.
QString childPath(const QString& parent, const QString& key)
{
    return parent.isEmpty() ? key : parent + QLatin1Char('.') + key;
}

// The third item of a root list is "root[2]", and a key "name" inside it "root[2].name"; the first
// item of a list under "jobs" is "jobs[0]".
QString indexPath(const QString& parent, qsizetype index)
{
    return (parent.isEmpty() ? QStringLiteral("root") : parent) + QStringLiteral("[%1]").arg(index);
}

// libplist 2.2 writes every integer in 8 bytes; only its XML reader makes the 16-byte form that keeps
// an unsigned value above INT64_MAX from reading back negative, so such a node is made through it.
Node parseSnippet(const QByteArray& xml)
{
    // Stays null when the parser refuses the text, so a caller that cannot be sure of its snippet
    // has to test the result, as newDate does.
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    return Node(node);
}

QByteArray xmlOfNode(plist_t node)
{
    // The copy is written as a document of its own; the caller's node and its tree are left as
    // they are.
    Node copy(plist_copy(node));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(copy.get()), &xml, &length);
    QByteArray text(xml, xml ? qsizetype(length) : 0);
    plist_to_xml_free(xml);
    return text;
}

// Finds the first element written without attributes: "<integer>-5</integer>" inside a document
// gives "-5". A missing opening or closing tag gives an empty text.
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

// Declared ahead because containers and their members convert each other in turn; depth grows by
// one with each container.
Node nodeFromValueAt(const QVariant& value, const QString& keyPath, Error* error, int depth);

Node arrayNode(const QVariantList& list, const QString& keyPath, Error* error, int depth)
{
    // Owned from the start, so that returning early on a bad item also frees the items already
    // appended.
    Node array(plist_new_array());
    for (qsizetype i = 0; i < list.size(); ++i) {
        Node item = nodeFromValueAt(list.at(i), indexPath(keyPath, i), error, depth + 1);
        if (!item)
            return {};
        // The array takes the item over, hence release(): leaving it in the Node as well would
        // free it twice.
        plist_array_append_item(static_cast<plist_t>(array.get()), static_cast<plist_t>(item.release()));
    }
    return array;
}

// One body for QVariantMap and QVariantHash. A map is written in key order, a hash in whatever
// order it iterates.
template <typename Map>
Node dictNode(const Map& map, const QString& keyPath, Error* error, int depth)
{
    Node dict(plist_new_dict());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString path = childPath(keyPath, it.key());
        // The key goes to libplist as a C string: "a", NUL, "b" would be stored as "a" and could
        // replace a real entry of that name.
        if (it.key().contains(QChar(0))) {
            writeFail(error, path, QStringLiteral("key holds a NUL character"));
            return {};
        }
        Node item = nodeFromValueAt(it.value(), path, error, depth + 1);
        if (!item)
            return {};
        // The temporary UTF-8 buffer lives until the end of this statement, long enough for the
        // call. The dictionary takes over the item, as an array does.
        plist_dict_set_item(static_cast<plist_t>(dict.get()), it.key().toUtf8().constData(),
                            static_cast<plist_t>(item.release()));
    }
    return dict;
}

Node nodeFromValueAt(const QVariant& value, const QString& keyPath, Error* error, int depth)
{
    // Only for messages about this value. Containers get the bare keyPath, so a top-level entry is
    // reported as "name" and not "root.name".
    const QString path = keyPath.isEmpty() ? QStringLiteral("root") : keyPath;
    // The root is at depth 0, so a value at depth 512 still passes and one at 513 fails. The
    // readers hold to the same constant.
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
    // A float is widened first, so 0.1f is stored as about 0.10000000149 and not as 0.1.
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
    // There is no null in a property list here: an invalid QVariant anywhere in the tree fails the
    // whole conversion instead of being left out.
    writeFail(error, path,
              value.isValid() ? QStringLiteral("unsupported value of type %1").arg(QLatin1String(value.typeName()))
                              : QStringLiteral("missing value"));
    return {};
}

} // namespace

Node newInteger(qint64 value)
{
    // A negative value passes as its two's complement bits, -1 as 2^64 - 1; integerValue turns the
    // same bits back into -1.
    return Node(plist_new_uint(uint64_t(value)));
}

Node newUnsignedInteger(quint64 value)
{
    // 9223372036854775807 still goes in directly; from 9223372036854775808 on, the top bit is set
    // and the value would look negative, so it takes the way through XML.
    if (value <= quint64(std::numeric_limits<qint64>::max()))
        return Node(plist_new_uint(value));
    return parseSnippet(QByteArray("<plist><integer>" + QByteArray::number(value) + "</integer></plist>"));
}

QVariant integerValue(plist_t node)
{
    uint64_t raw = 0;
    plist_get_uint_val(node, &raw);
    // With the top bit clear there is only one reading, which spares ordinary numbers the costly
    // XML text below.
    if (raw <= uint64_t(std::numeric_limits<qint64>::max()))
        return qlonglong(raw);
    // Negative and large unsigned values share the same 64 bits; the node's XML text tells them apart.
    if (!elementText(xmlOfNode(node), "integer").startsWith('-'))
        return qulonglong(raw);
    // Casting back restores the sign: the bits of 2^64 - 5 become -5.
    return qlonglong(raw);
}

Node newDate(const QDateTime& dateTime, Error* error, const QString& keyPath)
{
    if (!dateTime.isValid()) {
        writeFail(error, keyPath, QStringLiteral("invalid date"));
        return {};
    }
    const qint64 ms = dateTime.toMSecsSinceEpoch() - kEpochOffsetSeconds * 1000;
    // Rounds down, also before 2001, so that the fraction is never negative: -1500 ms gives -(2499
    // / 1000) = -2 seconds, and below (-1500 + 2000) * 1000 = 500000 microseconds. An exact -1000
    // ms gives -1 and no fraction.
    const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    // Both ends are left out on purpose: dateValue takes a stored minimum or maximum as the sign
    // of a clamped date and looks at the XML text instead.
    if (seconds > std::numeric_limits<int32_t>::min() && seconds < std::numeric_limits<int32_t>::max()) {
        const qint64 micros = (ms - seconds * 1000) * 1000;
        return Node(plist_new_date(int32_t(seconds), int32_t(micros)));
    }
    // libplist 2.2 takes dates as 32-bit seconds (about 1933 to 2069); a date beyond, such as the
    // platform's distant past and future, goes through its XML reader with whole seconds.
    const QDateTime utcDate = dateTime.toUTC();
    const QDate day = utcDate.date();
    // The text form has four digits for the year and no sign, so nothing before year 1 or after
    // 9999 can be written.
    if (day.year() < 1 || day.year() > 9999) {
        writeFail(error, keyPath, QStringLiteral("date out of the storable range"));
        return {};
    }
    // The year is padded with zeros, as in "0001-01-01T00:00:00Z". Milliseconds are dropped on
    // this path.
    const QByteArray text = QStringLiteral("%1-%2T%3Z")
                                .arg(day.year(), 4, 10, QLatin1Char('0'))
                                .arg(day.toString(QStringLiteral("MM-dd")), utcDate.time().toString(QStringLiteral("HH:mm:ss")))
                                .toLatin1();
    Node node = parseSnippet(QByteArray("<plist><date>" + text + "</date></plist>"));
    // The parser's answer is tested for its type too, so that a text it did not take as a date is
    // reported here and not stored as something else.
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
        // A text that does not match, or that names no real day, falls through to the clamped
        // number.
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
    // The fraction counts away from zero before 2001: -1 second with 500000 microseconds is -1000
    // - 500 = -1500 ms, the value that newDate had split as -2 and +500000.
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

// The pointer belongs to the node, so there is nothing to free; the QString is a copy and outlives
// the tree.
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

QByteArray serialize(plist_t node, Format format, Error* error)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary)
        plist_to_bin(node, &bytes, &length);
    else
        plist_to_xml(node, &bytes, &length);
    // The bytes are copied before libplist's buffer is freed below. A null buffer becomes an empty
    // array, which counts as failure because neither format has an empty document.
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
    // The error is already set when this comes back null. The Node frees the whole tree once the
    // bytes are made.
    Node root = nodeFromValue(value, {}, error);
    if (!root)
        return {};
    return serialize(static_cast<plist_t>(root.get()), format, error);
}

QVariant fromData(const QByteArray& data, Error* error, Format* detected)
{
    return fromData(data, error, detected, DuplicateKeys::LastWins);
}

QVariant fromData(const QByteArray& data, Error* error, Format* detected, DuplicateKeys duplicates)
{
    if (data.isEmpty()) {
        readFail(error, QStringLiteral("no data"));
        return {};
    }
    // libplist takes 32-bit lengths; the limits of Plist.h are far below.
    if (data.size() > qsizetype(std::numeric_limits<int32_t>::max())) {
        readFail(error, QStringLiteral("data too large"));
        return {};
    }
    const bool binary = data.startsWith(kBinaryMagic);
    QVariant value = binary ? readBinary(data, error, duplicates) : readXml(data, error, duplicates);
    // The caller's format variable is left untouched on failure.
    if (value.isValid() && detected)
        *detected = binary ? Format::Binary : Format::Xml;
    return value;
}

bool writeFile(const QString& path, const QVariant& value, Format format, Error* error)
{
    // Converted before the file is opened: a value that cannot be stored leaves the file on disk
    // as it was.
    const QByteArray data = toData(value, format, error);
    if (data.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and replaces the target in commit(), which is reached
    // only after a full write. After a failure at any of the three steps the earlier file is still
    // there.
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
        // Asked only after opening has failed, to tell a missing file from one that exists but
        // cannot be opened, such as for lack of permission.
        const bool missing = !file.exists();
        Error failure(kErrorDomain, missing ? kFileReadNoSuchFileError : kFileReadUnknownError,
                      QStringLiteral("The file “%1” couldn’t be opened: %2").arg(path, file.errorString()));
        failure.setUserInfoValue(Error::kFilePathKey, path);
        fail(error, failure);
        return {};
    }
    // Refused by its size before anything is read into memory.
    if (file.size() > kMaxFileBytes) {
        Error failure(kErrorDomain, kReadCorruptError,
                      QStringLiteral("The file “%1” is too large for a property list.").arg(path));
        failure.setUserInfoValue(Error::kFilePathKey, path);
        qCDebug(lcPlist) << "refusing property list" << path << "of" << file.size() << "bytes";
        fail(error, failure);
        return {};
    }
    // Kept locally so that the path can be added before the caller sees the error, and so that the
    // log line has its text even when the caller passed none.
    Error parseError;
    // Read up to the limit only: the file may grow while it is read.
    QVariant value = fromData(file.read(kMaxFileBytes + 1), &parseError);
    if (!value.isValid()) {
        parseError.setUserInfoValue(Error::kFilePathKey, path);
        qCDebug(lcPlist) << "unreadable property list" << path << parseError.toLogString();
        fail(error, parseError);
    }
    return value;
}

// The readers answer numbers as Bool, LongLong, ULongLong or Double; the other types listed come
// from values built in code. A reference map or a date is not a number.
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
