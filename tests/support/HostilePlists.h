#pragma once

// Binary property lists built byte by byte, as a hostile peer or a damaged photo would hand them
// over: objects that refer to one object twice level after level, nesting far beyond any stored
// list, and a one-million-item array. Header only and Qt Core only, so that benchmarks use the same
// inputs as the tests.

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace QavoTest {

inline QByteArray bigEndianBytes(quint64 value, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        bytes[i] = char(value & 0xff);
    return bytes;
}

// Objects of a binary list, added in order; references are indexes into the list.
class BinaryPlistBuilder
{
public:
    // Reference size: enough for `objectCount` objects.
    explicit BinaryPlistBuilder(quint64 objectCount)
        : m_refSize(objectCount <= 0xff ? 1 : objectCount <= 0xffff ? 2 : objectCount <= 0xffffff ? 3 : 4)
    {
    }

    quint64 add(const QByteArray& object)
    {
        m_offsets.append(quint64(8 + m_body.size()));
        m_body += object;
        return quint64(m_offsets.size() - 1);
    }
    quint64 addArray(const QList<quint64>& references) { return add(container(0xA, references)); }
    quint64 addDictionary(const QList<std::pair<quint64, quint64>>& entries)
    {
        QList<quint64> references;
        for (const auto& entry : entries)
            references.append(entry.first);
        QByteArray object = container(0xD, references);
        for (const auto& entry : entries)
            object += bigEndianBytes(entry.second, m_refSize);
        return add(object);
    }
    quint64 addString(const QByteArray& ascii) { return add(marker(0x5, quint64(ascii.size())) + ascii); }
    quint64 addInteger(quint8 value) { return add(QByteArray("\x10", 1) + char(value)); }

    QByteArray build(quint64 top) const
    {
        const quint64 table = quint64(8 + m_body.size());
        const int offsetSize = table <= 0xff ? 1 : table <= 0xffff ? 2 : table <= 0xffffff ? 3 : 4;
        QByteArray out = QByteArrayLiteral("bplist00") + m_body;
        out.reserve(out.size() + m_offsets.size() * offsetSize + 32);
        for (quint64 offset : m_offsets)
            out += bigEndianBytes(offset, offsetSize);
        out += QByteArray(6, '\0');
        out += char(offsetSize);
        out += char(m_refSize);
        out += bigEndianBytes(quint64(m_offsets.size()), 8);
        out += bigEndianBytes(top, 8);
        out += bigEndianBytes(table, 8);
        return out;
    }

private:
    // A marker with its count in the low nibble, or 0xF and an 8-byte integer after it.
    static QByteArray marker(int kind, quint64 count)
    {
        if (count < 15)
            return QByteArray(1, char((kind << 4) | int(count)));
        return QByteArray(1, char((kind << 4) | 0xF)) + char(0x13) + bigEndianBytes(count, 8);
    }
    QByteArray container(int kind, const QList<quint64>& references) const
    {
        QByteArray object = marker(kind, quint64(references.size()));
        object.reserve(object.size() + references.size() * m_refSize);
        for (quint64 reference : references)
            object += bigEndianBytes(reference, m_refSize);
        return object;
    }

    int m_refSize;
    QList<quint64> m_offsets;
    QByteArray m_body;
};

enum class HostileShape {
    SharedReferences,  // each level an array that refers to the next level twice
    DeepNesting,       // each level an array holding the next
    WideArray,         // one array whose items all refer to one small integer
};

struct HostilePlist
{
    QString name;
    HostileShape shape;
    int size;            // levels, or items
    bool convertible;    // within the property-list layer's limits
};

// The table of the hostile inputs every reader of outside lists is tried with.
inline QList<HostilePlist> hostilePlists()
{
    return {{QStringLiteral("shared references 22 levels deep"), HostileShape::SharedReferences, 22, false},
            {QStringLiteral("shared references 40 levels deep"), HostileShape::SharedReferences, 40, false},
            {QStringLiteral("90000 levels of nesting"), HostileShape::DeepNesting, 90000, false},
            {QStringLiteral("a one-million-item array"), HostileShape::WideArray, 1000000, true}};
}

// The hostile object; with `key` set, as the value of that key in a top dictionary (a message, a
// settings record) that also holds `extra` string entries.
inline QByteArray hostilePlist(HostileShape shape, int size, const QByteArray& key = {},
                               const QList<std::pair<QByteArray, QByteArray>>& extra = {})
{
    const quint64 objects = quint64(size) + 4 + 2 * quint64(extra.size());
    BinaryPlistBuilder list(objects);
    quint64 top = 0;
    switch (shape) {
    case HostileShape::SharedReferences:
    case HostileShape::DeepNesting:
        // Level i refers to level i + 1, which is added next; the last level is a string.
        for (int level = 0; level < size; ++level) {
            const quint64 next = quint64(level) + 1;
            list.addArray(shape == HostileShape::SharedReferences ? QList<quint64>{next, next} : QList<quint64>{next});
        }
        list.addString("leaf");
        break;
    case HostileShape::WideArray:
        list.addArray(QList<quint64>(size, 1));
        list.addInteger(7);
        break;
    }
    if (key.isEmpty())
        return list.build(top);
    QList<std::pair<quint64, quint64>> entries{{list.addString(key), top}};
    for (const auto& [name, value] : extra) {
        const quint64 nameIndex = list.addString(name);
        entries.append({nameIndex, list.addString(value)});
    }
    return list.build(list.addDictionary(entries));
}

} // namespace QavoTest
