/*
 * Converts a settings record to a QVariantMap and back, with one entry per field or per array
 * under a common key prefix. Tables pairing a name with a member pointer drive the key list, the
 * writer and the reader alike, so a new row in one of them reaches all three. On the way in, a
 * Reader looks up each key, turns missing or unusable values into zero and remembers whether
 * anything had the wrong form. Shape lists, tool distances, grain and lighting settings and kernel
 * pointers are not carried.
 */
#include "fixcoef_dictionary.h"

#include <QStringDecoder>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

QString key(const char* name)
{
    return kFixcoefKeyPrefix + QLatin1StringView(name);
}

// The member pointer names a field without a record; rec->*f.field reaches it in whichever record
// is being read or written.
struct FloatField {
    const char* name;
    float fixcoef::*field;
};

struct IntField {
    const char* name;
    int fixcoef::*field;
};

const FloatField kCenterFields[] = {
    {"center_r", &fixcoef::center_r}, {"center_g", &fixcoef::center_g}, {"center_b", &fixcoef::center_b}};

const IntField kLevelFields[] = {
    {"flag", &fixcoef::flag}, {"FGdefocuslevel", &fixcoef::FGdefocuslevel},
    {"BGdefocuslevel", &fixcoef::BGdefocuslevel}};

const FloatField kColourFields[] = {
    {"huefg", &fixcoef::huefg},       {"lumfg", &fixcoef::lumfg},       {"satfg", &fixcoef::satfg},
    {"redpedfg", &fixcoef::redpedfg}, {"grnpedfg", &fixcoef::grnpedfg}, {"blupedfg", &fixcoef::blupedfg},
    {"redvalfg", &fixcoef::redvalfg}, {"grnvalfg", &fixcoef::grnvalfg}, {"bluvalfg", &fixcoef::bluvalfg},
    {"redgamfg", &fixcoef::redgamfg}, {"grngamfg", &fixcoef::grngamfg}, {"blugamfg", &fixcoef::blugamfg},
    {"huebg", &fixcoef::huebg},       {"lumbg", &fixcoef::lumbg},       {"satbg", &fixcoef::satbg},
    {"redpedbg", &fixcoef::redpedbg}, {"grnpedbg", &fixcoef::grnpedbg}, {"blupedbg", &fixcoef::blupedbg},
    {"redvalbg", &fixcoef::redvalbg}, {"grnvalbg", &fixcoef::grnvalbg}, {"bluvalbg", &fixcoef::bluvalbg},
    {"redgambg", &fixcoef::redgambg}, {"grngambg", &fixcoef::grngambg}, {"blugambg", &fixcoef::blugambg}};

const IntField kRectFields[] = {
    {"g1xs", &fixcoef::g1xs}, {"g1ys", &fixcoef::g1ys}, {"g1xe", &fixcoef::g1xe}, {"g1ye", &fixcoef::g1ye},
    {"g2xs", &fixcoef::g2xs}, {"g2ys", &fixcoef::g2ys}, {"g2xe", &fixcoef::g2xe}, {"g2ye", &fixcoef::g2ye},
    {"f1xs", &fixcoef::f1xs}, {"f1ys", &fixcoef::f1ys}, {"f1xe", &fixcoef::f1xe}, {"f1ye", &fixcoef::f1ye}};

// The order r, g, b, a must match the channels arrays in convertFIXCOEF and readCKSettings, which
// are paired with these keys by index.
const char* const kTransKeys[] = {"trans.r", "trans.g", "trans.b", "trans.a"};

// The member pointer refers to a whole array of fixed length. Uses need the parentheses in
// (rec->*t.field)[i], because indexing binds tighter than ->*.
struct VertexTable {
    const char* name;
    float (fixcoef::*field)[kZorvAxisCount];
};
const VertexTable kVertexTables[] = {
    {"l_in", &fixcoef::l_in}, {"l_mid", &fixcoef::l_mid}, {"l_out", &fixcoef::l_out}};

struct FaceTable {
    const char* name;
    float (fixcoef::*field)[kZorvFaceCount];
};
const FaceTable kFaceTables[] = {
    {"a_in", &fixcoef::a_in}, {"a_mid", &fixcoef::a_mid}, {"a_out", &fixcoef::a_out},
    {"b_in", &fixcoef::b_in}, {"b_mid", &fixcoef::b_mid}, {"b_out", &fixcoef::b_out}};

// Reaching one number takes two member pointers: this one for the array of planes, then one of
// kPlaneFields for the component.
struct PlaneTable {
    const char* name;
    plane (fixcoef::*field)[kZorvFaceCount];
};
const PlaneTable kPlaneTables[] = {
    {"pl_in", &fixcoef::pl_in}, {"pl_mid", &fixcoef::pl_mid}, {"pl_out", &fixcoef::pl_out}};

// Runs parallel to kPlaneFields: the same index gives a component's name and its member.
const char* const kPlaneComponents[] = {"k", "l", "m", "n"};
float plane::*const kPlaneFields[] = {&plane::k, &plane::l, &plane::m, &plane::n};

QString planeKey(int table, int component)
{
    // Table 1 with component 2 gives the prefix followed by pl_mid.m.
    return key(kPlaneTables[table].name) + QLatin1Char('.') + QLatin1StringView(kPlaneComponents[component]);
}

// Floats travel as doubles: every float is exact as a double, so reading back restores all its bits.
QVariant floatNumber(float value)
{
    return QVariant(double(value));
}

// A number's value, or a string's own leading number, as the platform's number objects read them.
bool isNumberKind(const QVariant& value)
{
    // Bool counts as a number, so true reads as 1. Kinds outside this list, such as lists and
    // maps, are refused even if QVariant could convert them.
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// Reads a double from a number or a numeric string; answers false for any other kind.
bool numberValue(const QVariant& value, double* out)
{
    // A string is accepted whatever it holds: "2.5x" reads as 2.5, and "abc" as 0 without being
    // reported as a wrong kind.
    if (value.metaType().id() == QMetaType::QString) {
        const QByteArray text = value.toString().toUtf8();
        *out = std::strtod(text.constData(), nullptr);
        return true;
    }
    if (!isNumberKind(value)) {
        *out = 0;
        return false;
    }
    *out = value.toDouble();
    return true;
}

// Truncates toward zero into an int, saturating where the value does not fit.
qint64 truncated(double value)
{
    // NaN compares false with both limits below, so it has to be caught first; casting it to an
    // integer is undefined.
    if (std::isnan(value))
        return 0;
    // The limits lie just inside the 64-bit range, about 9.22e18, so the final cast always fits.
    // Between them the fraction is dropped: -3.7 gives -3.
    if (value >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

// Clamps instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would typically
// turn it negative.
int saturatedInt(qint64 value)
{
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(value);
}

// Typed lookups over one dictionary with a shared verdict. A missing key reads as zero or empty
// and is no fault; a value of the wrong kind or a short list clears the verdict, which nothing
// sets again. The dictionary is held by reference and must outlive the reader.
class Reader {
public:
    explicit Reader(const QVariantMap& dict) : m_dict(dict) {}

    bool isWellFormed() const { return m_wellFormed; }

    float floatValue(const QString& name)
    {
        const auto it = m_dict.constFind(name);
        if (it == m_dict.constEnd())
            return 0;
        return float(number(it.value()));
    }

    qint64 integerValue(const QString& name)
    {
        const auto it = m_dict.constFind(name);
        if (it == m_dict.constEnd())
            return 0;
        const QVariant& value = it.value();
        // Strings are parsed as decimal integers, not by way of number: "12.9" gives 12 and "1e3"
        // gives 1, whereas floatValue reads the latter as 1000.
        if (value.metaType().id() == QMetaType::QString) {
            const QByteArray text = value.toString().toUtf8();
            return std::strtoll(text.constData(), nullptr, 10);
        }
        // Integer kinds are fetched as 64-bit integers, since a double holds whole numbers exactly
        // only up to 2^53. Bool and the floating kinds fall to the default branch.
        switch (value.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::Char:
        case QMetaType::SChar:
            return value.toLongLong();
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::UChar:
            return qint64(value.toULongLong());
        default:
            return truncated(number(value));   // float numbers truncate toward zero
        }
    }

    // Element i of an array entry; 0 past its end or for a missing entry.
    const QVariantList* list(const QString& name, int expected)
    {
        const auto it = m_dict.constFind(name);
        if (it == m_dict.constEnd())
            return nullptr;
        // The exact type is required because the cast below reinterprets the stored data; a
        // QStringList, for instance, is refused, not converted.
        if (it.value().metaType().id() != QMetaType::QVariantList) {
            m_wellFormed = false;
            return nullptr;
        }
        // Points into the value held by the dictionary, without a copy, so the pointer is good
        // only while the dictionary stays alive and unchanged.
        const QVariantList* values = static_cast<const QVariantList*>(it.value().constData());
        // A short list is marked but still returned: its elements are used and element supplies 0
        // for the rest. Extra elements in a long list are ignored.
        if (values->size() < expected)
            m_wellFormed = false;
        return values;
    }

    float element(const QVariantList* values, int i)
    {
        // A null list, from a missing or wrongly typed entry, reads as all zeros, so the loops in
        // readCKSettings need no test of their own.
        if (!values || i >= values->size())
            return 0;
        return float(number(values->at(i)));
    }

    QByteArray name(const QString& key)
    {
        const auto it = m_dict.constFind(key);
        if (it == m_dict.constEnd())
            return {};
        // Unlike the numeric lookups, no conversion is tried: a number stored under a file name
        // key gives an empty name and clears the verdict.
        if (it.value().metaType().id() != QMetaType::QString) {
            m_wellFormed = false;
            return {};
        }
        return it.value().toString().toUtf8();
    }

private:
    // The scalar and element lookups that go through here share one rule: an unusable kind counts
    // as 0 and clears the verdict.
    double number(const QVariant& value)
    {
        double result = 0;
        if (!numberValue(value, &result))
            m_wellFormed = false;
        return result;
    }

    const QVariantMap& m_dict;
    bool m_wellFormed = true;
};

void readName(char* field, const QByteArray& bytes)
{
    // A name that needs more than 255 bytes cannot be stored whole; it reads as the empty name.
    if (bytes.size() >= kZorvNameSize) {
        field[0] = 0;
        return;
    }
    // At most 255 bytes get here, so the terminator lands at index 255 at the latest, inside the
    // field.
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
    field[bytes.size()] = 0;
}

void writeName(QVariantMap& dict, const char* name, const char* field)
{
    // The length is bounded by the field, so a name without a terminator is not read past its end.
    const size_t length = strnlen(field, kZorvNameSize);
    // Stateless makes a multibyte character cut off at the end count as an error instead of being
    // held for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on conversion to QString, so the type must be spelled out here and hasError
    // asked only afterwards.
    const QString text = decoder(QByteArrayView(field, qsizetype(length)));
    if (decoder.hasError())
        return;   // invalid UTF-8 gives no string: the key is left out
    dict.insert(key(name), text);
}

} // namespace

QStringList fixcoefDictionaryKeys()
{
    QStringList keys;
    // The groups add up as 3 centre, 3 level, 2 name, 4 trans, 3 vertex, 6 face, 12 plane, 24
    // colour and 12 rectangle keys. A converted record can have fewer entries, as writeName may
    // leave out a name.
    keys.reserve(69);
    for (const FloatField& f : kCenterFields)
        keys << key(f.name);
    for (const IntField& f : kLevelFields)
        keys << key(f.name);
    keys << key("maskfilename") << key("transfilename");
    for (const char* name : kTransKeys)
        keys << key(name);
    for (const VertexTable& t : kVertexTables)
        keys << key(t.name);
    for (const FaceTable& t : kFaceTables)
        keys << key(t.name);
    for (int table = 0; table < 3; ++table)
        for (int component = 0; component < 4; ++component)
            keys << planeKey(table, component);
    for (const FloatField& f : kColourFields)
        keys << key(f.name);
    for (const IntField& f : kRectFields)
        keys << key(f.name);
    return keys;
}

QVariantMap convertFIXCOEF(const fixcoef* rec)
{
    QVariantMap dict;
    for (const FloatField& f : kCenterFields)
        dict.insert(key(f.name), floatNumber(rec->*f.field));
    for (const IntField& f : kLevelFields)
        dict.insert(key(f.name), rec->*f.field);
    writeName(dict, "maskfilename", rec->maskfilename);
    writeName(dict, "transfilename", rec->transfilename);
    const uint16_t channels[] = {rec->trans.r, rec->trans.g, rec->trans.b, rec->trans.a};
    for (int i = 0; i < 4; ++i)
        dict.insert(key(kTransKeys[i]), int(channels[i]));

    for (const VertexTable& t : kVertexTables) {
        QVariantList values;
        values.reserve(kZorvAxisCount);
        for (int i = 0; i < kZorvAxisCount; ++i)
            values << floatNumber((rec->*t.field)[i]);
        dict.insert(key(t.name), values);
    }
    for (const FaceTable& t : kFaceTables) {
        QVariantList values;
        values.reserve(kZorvFaceCount);
        for (int i = 0; i < kZorvFaceCount; ++i)
            values << floatNumber((rec->*t.field)[i]);
        dict.insert(key(t.name), values);
    }
    // The record holds an array of planes, the dictionary one list per component, so a single pass
    // spreads each plane over four lists. pl_mid[5].l, for example, becomes element 5 of
    // planes[1][1], stored under the key ending in pl_mid.l.
    QVariantList planes[3][4];
    for (auto& table : planes)
        for (QVariantList& values : table)
            values.reserve(kZorvFaceCount);
    for (int i = 0; i < kZorvFaceCount; ++i)
        for (int table = 0; table < 3; ++table)
            for (int component = 0; component < 4; ++component)
                planes[table][component] << floatNumber((rec->*kPlaneTables[table].field)[i].*kPlaneFields[component]);
    for (int table = 0; table < 3; ++table)
        for (int component = 0; component < 4; ++component)
            dict.insert(planeKey(table, component), planes[table][component]);

    for (const FloatField& f : kColourFields)
        dict.insert(key(f.name), floatNumber(rec->*f.field));
    for (const IntField& f : kRectFields)
        dict.insert(key(f.name), rec->*f.field);
    return dict;
}

bool readCKSettings(fixcoef* rec, const QVariantMap& dict)
{
    // Each field covered by the tables is overwritten even when the answer turns out false, so a
    // caller who may need the old settings must keep a copy. An empty dictionary yields zeros and
    // empty names, and still answers true.
    Reader reader(dict);
    for (const FloatField& f : kCenterFields)
        rec->*f.field = reader.floatValue(key(f.name));
    for (const IntField& f : kLevelFields)
        rec->*f.field = saturatedInt(reader.integerValue(key(f.name)));
    readName(rec->maskfilename, reader.name(key("maskfilename")));
    readName(rec->transfilename, reader.name(key("transfilename")));
    uint16_t* channels[] = {&rec->trans.r, &rec->trans.g, &rec->trans.b, &rec->trans.a};
    // Channels keep their low 16 bits instead of saturating like the other integers: 70000 becomes
    // 4464 and -1 becomes 65535.
    for (int i = 0; i < 4; ++i)
        *channels[i] = uint16_t(quint64(reader.integerValue(key(kTransKeys[i]))) & 0xFFFFu);

    // Each list is looked up and checked once, before the loop, so filling the elements needs no
    // further key searches.
    const QVariantList* vertexLists[3];
    for (int t = 0; t < 3; ++t)
        vertexLists[t] = reader.list(key(kVertexTables[t].name), kZorvAxisCount);
    for (int i = 0; i < kZorvAxisCount; ++i)
        for (int t = 0; t < 3; ++t)
            (rec->*kVertexTables[t].field)[i] = reader.element(vertexLists[t], i);

    const QVariantList* faceLists[6];
    for (int t = 0; t < 6; ++t)
        faceLists[t] = reader.list(key(kFaceTables[t].name), kZorvFaceCount);
    for (int i = 0; i < kZorvFaceCount; ++i)
        for (int t = 0; t < 6; ++t)
            (rec->*kFaceTables[t].field)[i] = reader.element(faceLists[t], i);

    const QVariantList* planeLists[3][4];
    for (int table = 0; table < 3; ++table)
        for (int component = 0; component < 4; ++component)
            planeLists[table][component] = reader.list(planeKey(table, component), kZorvFaceCount);
    for (int i = 0; i < kZorvFaceCount; ++i)
        for (int table = 0; table < 3; ++table)
            for (int component = 0; component < 4; ++component)
                (rec->*kPlaneTables[table].field)[i].*kPlaneFields[component] =
                    reader.element(planeLists[table][component], i);

    for (const FloatField& f : kColourFields)
        rec->*f.field = reader.floatValue(key(f.name));
    for (const IntField& f : kRectFields)
        rec->*f.field = saturatedInt(reader.integerValue(key(f.name)));
    // Asked last, because any of the lookups above may have cleared the verdict.
    return reader.isWellFormed();
}
