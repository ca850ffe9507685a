// Reading property lists from outside data. Binary lists are read here, byte by byte: the trailer and
// the object table are checked before any object is converted, each object is converted once by its
// index (a list that refers to one object many times shares one value), and depth, object count and
// output size are bounded while the tree is walked. XML lists are parsed by libplist once a scan has
// bounded their nesting and element count, and converted node by node with its iterators.
#include "PlistNode_p.h"

#include "XmlDocument.h"
#include "XmlElement.h"

#include <QDateTime>
#include <QSet>
#include <QtEndian>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace Plist::Internal {

bool readFail(Error* error, const QString& text)
{
    return fail(error, kErrorDomain, kReadCorruptError,
                QStringLiteral("The data couldn’t be read because it isn’t in the correct format. (%1)").arg(text));
}

namespace {

// What a subtree stands for once every reference is followed.
struct Cost
{
    // A container counts itself and all it holds: an array of three one-letter strings costs 4
    // objects and 3 bytes, and an array naming one 1000-object part twice costs 2001 objects.
    qint64 objects = 0;
    qint64 bytes = 0;
};

// Adds a part's cost; false with the error once the whole passes a limit.
bool addCost(Cost* total, const Cost& part, Error* error)
{
    // The sums cannot overflow: the total was within the limits before this call, and a part is
    // itself checked or comes from data already in memory. Exactly the limit still passes. Callers
    // also pass an empty part just to have the total checked.
    total->objects += part.objects;
    total->bytes += part.bytes;
    if (total->objects > kMaxObjects)
        return readFail(error, QStringLiteral("more than %1 objects").arg(kMaxObjects));
    if (total->bytes > kMaxOutputBytes)
        return readFail(error, QStringLiteral("more than %1 bytes of strings and data").arg(kMaxOutputBytes));
    return true;
}

// Milliseconds since the Unix epoch of a date in seconds since 2001; false beyond what a date holds.
bool dateFromSeconds(double seconds, QDateTime* date)
{
    // 0.5 seconds after the 2001 epoch gives 500 + 978307200000 = 978307200500 ms since 1970.
    const double ms = std::round(seconds * 1000.0) + double(kEpochOffsetSeconds) * 1000.0;
    // Tested before the cast, as converting a NaN or a too large double to an integer is
    // undefined. The bound is about 253,000 years either way and below 2^53, where a double still
    // holds every whole millisecond.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.0e15)
        return false;
    *date = QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
    return true;
}

// --- binary ----------------------------------------------------------------------------------------

class BinaryReader
{
public:
    // Only the pointer is kept, so the byte array must outlive the reader. The values it answers
    // are copies and do not depend on it.
    BinaryReader(const QByteArray& data, Error* error, DuplicateKeys duplicates)
        : m_bytes(reinterpret_cast<const uchar*>(data.constData())), m_size(quint64(data.size())), m_error(error),
          m_refuseDuplicateKeys(duplicates == DuplicateKeys::Refused)
    {
    }

    // The trailer has to be read first: it fills in the sizes, the table and the slots that
    // readObject relies on without checking them again.
    QVariant read()
    {
        if (!readTrailer())
            return {};
        QVariant value;
        Cost cost;
        if (!readObject(m_top, 0, &value, &cost))
            return {};
        return value;
    }

private:
    // Strings, data and containers are kept by index once read; numbers are cheaper to read again.
    struct Converted
    {
        QVariant value;
        Cost cost;
    };
    // A slot holds one of these two states or, from 0 up, the position of the finished value in
    // m_converted.
    static constexpr qint32 kUnread = -1;
    static constexpr qint32 kReading = -2;

    bool corrupt(const QString& text) { return readFail(m_error, text); }

    // Does not check bounds: the caller has to make sure that the bytes are there and that size is
    // at most 8. The bytes 01 02 give 258.
    quint64 bigEndian(quint64 at, int size) const
    {
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | m_bytes[at + quint64(i)];
        return value;
    }

    // 32 bytes at the end: 6 unused, offset size, reference size, object count, top object, table offset.
    bool readTrailer()
    {
        // Header, one byte of object and the trailer make 41 bytes; with less, the subtraction
        // below could wrap around. The missing table byte of a 41-byte list is caught by the table
        // check.
        if (m_size < 8 + 1 + 32)
            return corrupt(QStringLiteral("too short for a binary property list"));
        const quint64 trailer = m_size - 32;
        m_offsetSize = m_bytes[trailer + 6];
        m_refSize = m_bytes[trailer + 7];
        m_count = bigEndian(trailer + 8, 8);
        m_top = bigEndian(trailer + 16, 8);
        m_table = bigEndian(trailer + 24, 8);
        // More than 8 bytes would push bits out of the 64-bit result in bigEndian, and 0 would end
        // in a division by zero below.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return corrupt(QStringLiteral("damaged trailer"));
        if (m_count < 1 || m_top >= m_count)
            return corrupt(QStringLiteral("damaged trailer"));
        // Bounds the slot vector allocated at the end of this method, whatever count the trailer
        // claims.
        if (m_count > quint64(kMaxObjects))
            return corrupt(QStringLiteral("more than %1 objects").arg(kMaxObjects));
        // The order matters: the table is known to lie before the trailer when the subtraction
        // runs. The count is compared by division because a product could wrap: a trailer at 100,
        // a table at 60 and 2-byte offsets leave room for 20 objects.
        if (m_table < 9 || m_table > trailer || m_count > (trailer - m_table) / quint64(m_offsetSize))
            return corrupt(QStringLiteral("damaged object table"));
        // Every object lies between the header and the table.
        for (quint64 i = 0; i < m_count; ++i) {
            const quint64 offset = bigEndian(m_table + i * quint64(m_offsetSize), m_offsetSize);
            // From here on the marker byte of every object can be read without a check; what
            // follows the marker still has to be tested against m_table by its reader.
            if (offset < 8 || offset >= m_table)
                return corrupt(QStringLiteral("object %1 outside the object area").arg(i));
        }
        m_slot.assign(size_t(m_count), kUnread);
        return true;
    }

    // The index must be below m_count; readTrailer sees to it for the top object and reference()
    // for all others.
    quint64 offsetOf(quint64 index) const { return bigEndian(m_table + index * quint64(m_offsetSize), m_offsetSize); }

    // The number of elements after a marker: its low nibble, or an integer object after it when that is
    // 0xF. *start is where the elements begin.
    bool countAfter(quint64 at, quint64* count, quint64* start)
    {
        // A marker 0x53 means 3 elements starting right after it. For 0x5F 0x10 0x20 the length is
        // an integer object of its own: count 32, elements starting three bytes after the marker.
        const uchar nibble = m_bytes[at] & 0x0f;
        if (nibble != 0x0f) {
            *count = nibble;
            *start = at + 1;
            return true;
        }
        // The bound comes first, so the length's marker is read only if it lies before the table.
        // It must be an integer of 1, 2, 4 or 8 bytes.
        if (at + 2 > m_table || (m_bytes[at + 1] >> 4) != 0x1 || (m_bytes[at + 1] & 0x0f) > 3)
            return corrupt(QStringLiteral("damaged length"));
        const int size = 1 << (m_bytes[at + 1] & 0x0f);
        if (at + 2 + quint64(size) > m_table)
            return corrupt(QStringLiteral("damaged length"));
        *count = bigEndian(at + 2, size);
        *start = at + 2 + quint64(size);
        return true;
    }

    // The elements of `unit` bytes each must lie before the table.
    bool fits(quint64 start, quint64 count, quint64 unit)
    {
        // Divides instead of multiplying, since a count may be any 64-bit number and count * unit
        // could wrap to something small. The unit is never 0. An empty object may end exactly at
        // the table.
        if (start > m_table || count > (m_table - start) / unit)
            return corrupt(QStringLiteral("an object runs past its area"));
        return true;
    }

    // Booleans, numbers, dates and references are answered straight from the first switch.
    // Strings, data and containers go on to the second part, which keeps the result under the
    // object's index for later references.
    bool readObject(quint64 index, int depth, QVariant* value, Cost* cost)
    {
        if (depth > kMaxDepth)
            return corrupt(QStringLiteral("nested too deeply"));
        const qint32 slot = m_slot[size_t(index)];
        // Only an object still being read, thus one that encloses this reference, has this state.
        // One that is merely shared is finished by then and is taken from m_converted below.
        if (slot == kReading)
            return corrupt(QStringLiteral("object %1 contains itself").arg(index));
        // The copy is cheap, as Qt's containers share their data, but the full cost is answered
        // again so that the caller counts each reference like a separate copy.
        if (slot >= 0) {
            *value = m_converted[size_t(slot)].value;
            *cost = m_converted[size_t(slot)].cost;
            return true;
        }
        const quint64 at = offsetOf(index);
        const uchar marker = m_bytes[at];
        const int kind = marker >> 4;
        *cost = {1, 0};
        switch (kind) {
        case 0x0:
            // 0x08 is false and 0x09 true; other markers of this kind, a null among them, have no
            // value to stand for them here and are refused.
            if (marker == 0x08 || marker == 0x09) {
                *value = marker == 0x09;
                return true;
            }
            return corrupt(QStringLiteral("unknown object type"));
        case 0x1:
            return readInteger(at, value);
        case 0x2:
            return readReal(at, value);
        case 0x3: {
            if (marker != 0x33 || at + 9 > m_table)
                return corrupt(QStringLiteral("damaged date"));
            // The eight bytes are a big-endian double counting seconds from 2001, so they may be
            // negative, fractional or not a number.
            const double seconds = qFromBigEndian<double>(m_bytes + at + 1);
            QDateTime date;
            if (!dateFromSeconds(seconds, &date))
                return corrupt(QStringLiteral("a date out of range"));
            *value = date;
            return true;
        }
        case 0x8: {
            // The low nibble is the length less one: 0x80 is followed by one byte, 0x83 by four.
            const int size = (marker & 0x0f) + 1;
            if (size > 8 || at + 1 + quint64(size) > m_table)
                return corrupt(QStringLiteral("damaged reference"));
            const quint64 uid = bigEndian(at + 1, size);
            // The map holds the reference as a signed number, so one with the top bit set would
            // turn negative.
            if (uid > quint64(std::numeric_limits<qint64>::max()))
                return corrupt(QStringLiteral("damaged reference"));
            *value = QVariantMap{{kUIDKey, qlonglong(uid)}};
            return true;
        }
        case 0x4:
        case 0x5:
        case 0x6:
        case 0xA:
        case 0xD:
            break;
        default:
            return corrupt(QStringLiteral("unknown object type"));
        }

        // Set before going down into the children: without it a list that contains itself would be
        // followed again and again until the depth limit.
        m_slot[size_t(index)] = kReading;
        Converted converted;
        converted.cost = {1, 0};
        bool ok = false;
        switch (kind) {
        case 0x4:
            ok = readData(at, &converted);
            break;
        case 0x5:
        case 0x6:
            ok = readString(at, &converted);
            break;
        case 0xA:
            ok = readArray(at, depth, &converted);
            break;
        // Can only be 0xD, as the first switch let just these five kinds through. A kind added
        // there needs its own case here.
        default:
            ok = readDictionary(at, depth, &converted);
            break;
        }
        // The slot stays marked as being read. That does not matter because a failure ends the
        // whole read.
        if (!ok)
            return false;
        // Taken only now, since reading the children has appended their own entries meanwhile. It
        // must also come before push_back, so that it is the position this value is about to get.
        m_slot[size_t(index)] = qint32(m_converted.size());
        *value = converted.value;
        *cost = converted.cost;
        // Moved last, after value and cost have been copied out. Each object gets here at most
        // once, so the vector never exceeds m_count and positions fit the slot type.
        m_converted.push_back(std::move(converted));
        return true;
    }

    bool readInteger(quint64 at, QVariant* value)
    {
        const int power = m_bytes[at] & 0x0f;
        if (power > 4)
            return corrupt(QStringLiteral("damaged integer"));
        // The low nibble is a power of two: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
        const int size = 1 << power;
        if (at + 1 + quint64(size) > m_table)
            return corrupt(QStringLiteral("damaged integer"));
        if (size < 8) {
            *value = qlonglong(bigEndian(at + 1, size));   // 1, 2 and 4 bytes are unsigned
        } else if (size == 8) {
            *value = qlonglong(bigEndian(at + 1, 8));      // 8 bytes are signed
        } else {
            // 16 bytes hold the unsigned values above the signed range; the low half is the value.
            const quint64 low = bigEndian(at + 9, 8);
            // The unsigned type is answered only above INT64_MAX, the same rule that integerValue
            // follows for XML, so a number has the same type from either format.
            if (low > quint64(std::numeric_limits<qint64>::max()))
                *value = qulonglong(low);
            else
                *value = qlonglong(low);
        }
        return true;
    }

    bool readReal(quint64 at, QVariant* value)
    {
        const int power = m_bytes[at] & 0x0f;
        // Only 4-byte and 8-byte reals are taken. Both come out as double, so readers meet a
        // single real type.
        if ((power != 2 && power != 3) || at + 1 + (quint64(1) << power) > m_table)
            return corrupt(QStringLiteral("damaged real"));
        *value = power == 2 ? double(qFromBigEndian<float>(m_bytes + at + 1)) : qFromBigEndian<double>(m_bytes + at + 1);
        return true;
    }

    bool readData(quint64 at, Converted* converted)
    {
        quint64 count = 0, start = 0;
        if (!countAfter(at, &count, &start) || !fits(start, count, 1))
            return false;
        // Fits the signed type, because fits() has just shown that this many bytes are present.
        // The call below adds nothing and only compares with the limit, before the bytes are
        // copied.
        converted->cost.bytes = qint64(count);
        if (!addCost(&converted->cost, {}, m_error))
            return false;
        converted->value = QByteArray(reinterpret_cast<const char*>(m_bytes + start), qsizetype(count));
        return true;
    }

    bool readString(quint64 at, Converted* converted)
    {
        const bool wide = (m_bytes[at] >> 4) == 0x6;
        quint64 count = 0, start = 0;
        if (!countAfter(at, &count, &start) || !fits(start, count, wide ? 2 : 1))
            return false;
        // For UTF-16 text the count is in code units and not bytes: marker 0x62 means two units,
        // four bytes. The cost is what the text takes up in the file.
        converted->cost.bytes = qint64(count * (wide ? 2 : 1));
        if (!addCost(&converted->cost, {}, m_error))
            return false;
        QString text;
        if (wide) {
            text.resize(qsizetype(count));
            QChar* out = text.data();
            // Units are copied one by one with their byte order turned, so surrogate pairs arrive
            // intact. The source may lie at an odd address, which qFromBigEndian on a pointer
            // copes with.
            for (quint64 i = 0; i < count; ++i)
                out[i] = QChar(qFromBigEndian<quint16>(m_bytes + start + 2 * i));
        } else {
            // ASCII reads the same as UTF-8. Bytes that are not valid UTF-8 become replacement
            // characters rather than an error.
            text = QString::fromUtf8(reinterpret_cast<const char*>(m_bytes + start), qsizetype(count));
        }
        // What is read must be writable again: libplist keeps C strings.
        if (text.contains(QChar(0)))
            return corrupt(QStringLiteral("text holds a NUL character"));
        converted->value = text;
        return true;
    }

    // Has to run before readObject, which uses the index on the slots and the offset table
    // unchecked.
    bool reference(quint64 at, quint64* index)
    {
        *index = bigEndian(at, m_refSize);
        if (*index >= m_count)
            return corrupt(QStringLiteral("reference %1 beyond the %2 objects").arg(*index).arg(m_count));
        return true;
    }

    bool readArray(quint64 at, int depth, Converted* converted)
    {
        quint64 count = 0, start = 0;
        if (!countAfter(at, &count, &start) || !fits(start, count, quint64(m_refSize)))
            return false;
        QVariantList list;
        // The count is already bounded by the data, as each element takes at least one byte of it,
        // so a made-up length cannot reserve more than the input could fill.
        list.reserve(qsizetype(count));
        for (quint64 i = 0; i < count; ++i) {
            quint64 index = 0;
            QVariant item;
            Cost cost;
            // Each step depends on the one before: a checked index, then the item, then its cost.
            // Adding the cost per item stops a list that multiplies through shared references as
            // soon as it passes the limit.
            if (!reference(start + i * quint64(m_refSize), &index) || !readObject(index, depth + 1, &item, &cost)
                || !addCost(&converted->cost, cost, m_error))
                return false;
            list.append(std::move(item));
        }
        converted->value = std::move(list);
        return true;
    }

    bool readDictionary(quint64 at, int depth, Converted* converted)
    {
        quint64 count = 0, start = 0;
        if (!countAfter(at, &count, &start))
            return false;
        // Checked ahead of fits(), because the count * 2 passed there could wrap around for a huge
        // count.
        if (count > quint64(kMaxObjects))
            return corrupt(QStringLiteral("more than %1 objects").arg(kMaxObjects));
        if (!fits(start, count * 2, quint64(m_refSize)))
            return false;
        QVariantMap map;
        // All key references come first, then all value references in the same order: 3 entries
        // with 1-byte references at 20 have their keys at 20 to 22 and their values at 23 to 25.
        const quint64 values = start + count * quint64(m_refSize);
        for (quint64 i = 0; i < count; ++i) {
            quint64 keyIndex = 0, valueIndex = 0;
            QVariant key, item;
            Cost keyCost, itemCost;
            if (!reference(start + i * quint64(m_refSize), &keyIndex)
                || !reference(values + i * quint64(m_refSize), &valueIndex))
                return false;
            // Looks at the marker only, so that a container used as a key is refused before any of
            // it is converted.
            const int keyKind = m_bytes[offsetOf(keyIndex)] >> 4;
            if (keyKind != 0x5 && keyKind != 0x6)
                return corrupt(QStringLiteral("a dictionary key that is not a string"));
            if (!readObject(keyIndex, depth + 1, &key, &keyCost) || !addCost(&converted->cost, keyCost, m_error)
                || !readObject(valueIndex, depth + 1, &item, &itemCost) || !addCost(&converted->cost, itemCost, m_error))
                return false;
            // Tested before the insert, which would silently replace the earlier value. The key is
            // cut to 128 characters to keep the message short, whatever its length in the data.
            if (m_refuseDuplicateKeys && map.contains(key.toString()))
                return corrupt(QStringLiteral("the dictionary key \u201c%1\u201d twice").arg(key.toString().left(128)));
            // The map sorts by key, so the order of the entries in the file is not kept. For a
            // repeated key the later value replaces the earlier one.
            map.insert(key.toString(), std::move(item));
        }
        converted->value = std::move(map);
        return true;
    }

    const uchar* m_bytes;
    const quint64 m_size;
    Error* m_error;
    const bool m_refuseDuplicateKeys;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_count = 0;
    quint64 m_top = 0;
    quint64 m_table = 0;
    // One entry per object in the table, by object index.
    std::vector<qint32> m_slot;
    // In the order in which objects were finished, so children come before the container that
    // holds them.
    std::vector<Converted> m_converted;
};

// --- XML -------------------------------------------------------------------------------------------

bool startsWith(const char* at, const char* end, const char* text)
{
    // The length is compared first, so nothing at or beyond `end` is read; `at` must not lie past
    // it.
    const size_t length = std::strlen(text);
    return size_t(end - at) >= length && std::memcmp(at, text, length) == 0;
}

// Past the end of `text` after `at`, or null when it does not occur.
const char* after(const char* at, const char* end, const char* text)
{
    const size_t length = std::strlen(text);
    for (const char* p = at; size_t(end - p) >= length; ++p) {
        // Jumps to the next possible first character instead of comparing at every position. What
        // remains may then be shorter than `text`, hence the second length test.
        p = static_cast<const char*>(std::memchr(p, text[0], size_t(end - p)));
        if (!p || size_t(end - p) < length)
            return nullptr;
        if (std::memcmp(p, text, length) == 0)
            return p + length;
    }
    return nullptr;
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
        || c == '.' || c == ':';
}

// The character after the name decides: "dict>" and "dict " match, "dictionary" does not. A name
// that ends with the data matches too.
bool isElement(const char* name, const char* end, const char* element)
{
    const size_t length = std::strlen(element);
    return startsWith(name, end, element) && (name + length == end || !isNameChar(name[length]));
}

// The nesting of arrays and dictionaries and the number of elements, before libplist builds a tree
// for them: its parser and its tree release are recursive.
bool checkXmlShape(const QByteArray& data, Error* error)
{
    const char* p = data.constData();
    const char* const end = p + data.size();
    int depth = 0;
    qint64 elements = 0;
    // Goes from one '<' to the next in a single pass, without building anything.
    while (p < end && (p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p))))) {
        ++p;
        if (p >= end)
            break;
        // Comments, CDATA sections and processing instructions are skipped whole, as a "<dict>"
        // inside them is text and must not count as nesting.
        if (startsWith(p, end, "!--")) {
            p = after(p + 3, end, "-->");
        } else if (startsWith(p, end, "![CDATA[")) {
            p = after(p + 8, end, "]]>");
        } else if (*p == '?') {
            p = after(p + 1, end, "?>");
        } else if (*p == '!') {
            continue;   // a declaration; what it holds is scanned like the rest
        } else {
            const bool closing = *p == '/';
            const char* name = closing ? p + 1 : p;
            // Only these two elements can nest values, so depth counts nothing else; the enclosing
            // plist element is not part of it.
            if (isElement(name, end, "array") || isElement(name, end, "dict")) {
                const char* close = static_cast<const char*>(std::memchr(name, '>', size_t(end - name)));
                if (!close)
                    break;
                // A self-closing "<array/>" holds nothing and has no closing tag, so it must not
                // raise the depth: no later tag would lower it again.
                if (closing)
                    --depth;
                else if (close[-1] != '/' && ++depth > kMaxDepth)
                    return readFail(error, QStringLiteral("nested too deeply"));
            }
            // Keys are elements too: a dictionary entry is two.
            if (!closing && ++elements > 2 * kMaxObjects)
                return readFail(error, QStringLiteral("more than %1 objects").arg(kMaxObjects));
        }
        if (!p)
            break;   // unterminated: the parser refuses it
    }
    // Says only that the limits hold, not that the XML is well formed; that is left to the parser.
    return true;
}

// Whether every dict element of an XML property list names each key once (as its text reads, with
// references resolved). The document is parsed on its own for this, without fetching anything.
bool checkXmlKeysUnique(const QByteArray& data, Error* error)
{
    Error parseError;
    const XmlDocument document = XmlDocument::fromData(data, XmlDocument::NoOptions, &parseError);
    if (document.isNull())
        return readFail(error, QStringLiteral("not an XML property list (%1)").arg(parseError.localizedDescription()));
    // A list of elements still to visit takes the place of recursion. They come off the end, so
    // the order is not that of the document, which does not matter for this question.
    std::vector<XmlElement> pending{document.rootElement()};
    while (!pending.empty()) {
        const XmlElement element = pending.back();
        pending.pop_back();
        const bool isDictionary = element.name() == QLatin1String("dict");
        // New for each element: the same key in two different dictionaries is no duplicate.
        QSet<QString> keys;
        for (const XmlElement& child : element.childElements()) {
            if (isDictionary && child.name() == QLatin1String("key")) {
                const QString key = child.stringValue();
                if (keys.contains(key))
                    return readFail(error, QStringLiteral("the dictionary key \u201c%1\u201d twice").arg(key.left(128)));
                keys.insert(key);
            } else {
                // Everything else is visited later, values of a dictionary included, so
                // dictionaries at any level are reached.
                pending.push_back(child);
            }
        }
    }
    return true;
}

// A raw NUL, or a character reference to it ("&#0;", "&#x00;").
bool xmlHasNul(const QByteArray& data)
{
    // Both tests go over the raw bytes without regard to markup, so a match inside a comment or a
    // CDATA section is refused as well.
    if (data.contains('\0'))
        return true;
    for (qsizetype at = data.indexOf("&#"); at >= 0; at = data.indexOf("&#", at + 2)) {
        qsizetype i = at + 2;
        if (i < data.size() && (data[i] == 'x' || data[i] == 'X'))
            ++i;
        // Marks where the digits begin, so that "&#;", which has none, is not taken for a zero.
        const qsizetype digits = i;
        while (i < data.size() && data[i] == '0')
            ++i;
        // Only zeros up to the semicolon mean NUL: "&#00;" and "&#x0;" match, while "&#010;" stops
        // at the 1 and passes.
        if (i > digits && i < data.size() && data[i] == ';')
            return true;
    }
    return false;
}

// One libplist node as a QVariant, children through the iterators (linear in their number).
bool valueFromNode(plist_t node, int depth, QVariant* value, Cost* cost, Error* error)
{
    // The root is at depth 0, as in the binary reader and when writing.
    if (depth > kMaxDepth)
        return readFail(error, QStringLiteral("nested too deeply"));
    *cost = {1, 0};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        *value = bool(flag);
        return true;
    }
    case PLIST_UINT:
        *value = integerValue(node);
        return true;
    case PLIST_REAL: {
        double real = 0;
        plist_get_real_val(node, &real);
        *value = real;
        return true;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        plist_get_string_ptr(node, &length);
        // Counted in UTF-8 bytes as libplist holds the text, not in characters.
        cost->bytes = qint64(length);
        *value = stringValue(node);
        return addCost(cost, {}, error);
    }
    case PLIST_DATE:
        *value = dateValue(node);
        return true;
    case PLIST_DATA: {
        uint64_t length = 0;
        // The pointer belongs to the node; the QByteArray below copies the bytes, so the value
        // outlives the tree. The size is checked before that copy.
        const char* bytes = plist_get_data_ptr(node, &length);
        cost->bytes = qint64(length);
        if (!addCost(cost, {}, error))
            return false;
        *value = QByteArray(bytes, qsizetype(length));
        return true;
    }
    case PLIST_UID: {
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        *value = QVariantMap{{kUIDKey, qlonglong(uid)}};
        return true;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        list.reserve(plist_array_get_size(node));
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, it, &item);
            // A null item marks the end. The items still belong to the array and must not be freed
            // here.
            if (!item)
                break;
            QVariant itemValue;
            Cost itemCost;
            // A failing child leaves the loop by break and not by return, so that the iterator is
            // freed on both ways.
            ok = valueFromNode(item, depth + 1, &itemValue, &itemCost, error) && addCost(cost, itemCost, error);
            if (!ok)
                break;
            list.append(std::move(itemValue));
        }
        std::free(it);
        if (ok)
            *value = std::move(list);
        return ok;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // The end of the dictionary. The key is a copy that the caller owns, so it is freed
            // here and, for a real entry, once its text has been taken.
            if (!key || !item) {
                std::free(key);
                break;
            }
            const QString keyText = QString::fromUtf8(key);
            std::free(key);
            QVariant itemValue;
            Cost itemCost;
            // The key is charged by the length of its text but not as an object, whereas the
            // binary reader, where a key is an object of its own, counts it as one. It is charged
            // before the value is converted.
            ok = addCost(cost, {0, keyText.size()}, error) && valueFromNode(item, depth + 1, &itemValue, &itemCost, error)
                && addCost(cost, itemCost, error);
            if (!ok)
                break;
            map.insert(keyText, std::move(itemValue));
        }
        std::free(it);
        if (ok)
            *value = std::move(map);
        return ok;
    }
    default:
        break;
    }
    return readFail(error, QStringLiteral("unknown object type"));
}

} // namespace

// A reader serves one read only; its slots and kept values go with it at the end of this
// statement.
QVariant readBinary(const QByteArray& data, Error* error, DuplicateKeys duplicates)
{
    return BinaryReader(data, error, duplicates).read();
}

QVariant readXml(const QByteArray& data, Error* error, DuplicateKeys duplicates)
{
    // libplist 2.2 aborts (an assertion) on a dictionary key that holds a NUL character.
    if (xmlHasNul(data)) {
        readFail(error, QStringLiteral("text holds a NUL character"));
        return {};
    }
    // Has to come before both parsers, the one behind the key check and libplist's, as the limits
    // are meant to hold before any tree is built.
    if (!checkXmlShape(data, error))
        return {};
    // libplist keeps the last of two equal keys without a word: where that must not be, the keys
    // are looked at in the document first.
    if (duplicates == DuplicateKeys::Refused && !checkXmlKeysUnique(data, error))
        return {};
    plist_t root = nullptr;
    // The length fits 32 bits because fromData refuses anything above INT32_MAX before it gets
    // here.
    plist_from_xml(data.constData(), uint32_t(data.size()), &root);
    if (!root) {
        readFail(error, QStringLiteral("not an XML property list"));
        return {};
    }
    // Takes over the tree at once, so that it is freed on failure and success alike; `root` is
    // only borrowed from here on.
    Node tree(root);
    QVariant value;
    Cost cost;
    if (!valueFromNode(root, 0, &value, &cost, error))
        return {};
    return value;
}

} // namespace Plist::Internal
