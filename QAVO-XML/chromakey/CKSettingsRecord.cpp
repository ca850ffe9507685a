/*
 * Checks the values of the two chroma-key dictionaries against tables that give each known key a
 * kind. There are two ways through: checkedSettings filters a record, dropping misfits with a log
 * line and keeping unknown keys inside the dictionaries, while checkedImport refuses a whole
 * settings file at its first misfit. Both rest on checkedValue, which holds the rule of each kind
 * and hands back a normalised value. overrideAreas stands apart and picks one masking map text out
 * of the two dictionaries. No state is kept but the constant tables.
 */
#include "CKSettingsRecord.h"

#include "CKMaskingMap.h"
#include "GeometryText.h"
#include "Logger.h"

#include <QHash>

#include <cmath>

namespace {

using Kind = CKSettingsRecord::Kind;

// Built on the first call and shared afterwards; a key added here is then known to both the filter
// and the import.
const QHash<QString, Kind>& ckSettingsTable()
{
    static const QHash<QString, Kind> table{
        {QStringLiteral("inputColorAMin"), Kind::Number},    {QStringLiteral("inputColorAMax"), Kind::Number},
        {QStringLiteral("inputColorBMin"), Kind::Number},    {QStringLiteral("inputColorBMax"), Kind::Number},
        {QStringLiteral("inputMaskingMap"), Kind::MaskingMap}, {QStringLiteral("inputApplyBlur"), Kind::Boolean},
        {QStringLiteral("bgRemovalMode"), Kind::BgRemovalMode}, {QStringLiteral("useMultiStep"), Kind::Boolean},
    };
    return table;
}

const QHash<QString, Kind>& zorvantaTable()
{
    static const QHash<QString, Kind> table{
        {QStringLiteral("colorMatchPoint"), Kind::PointText},
        {QStringLiteral("colorPointFineTune"), Kind::PointText},
        {QStringLiteral("rectCleanBackground"), Kind::RectText},
        {QStringLiteral("rectCleanForeground"), Kind::RectText},
        {QStringLiteral("rectColorMatch"), Kind::RectText},
        {QStringLiteral("spillValue"), Kind::Integer},
        {QStringLiteral("matteValue"), Kind::Integer},
        {QStringLiteral("detailValue"), Kind::Integer},
        {QStringLiteral("plusMinusSpillValue"), Kind::Integer},
        {QStringLiteral("plusMinusMatteValue"), Kind::Integer},
        {QStringLiteral("plusMinusDetailValue"), Kind::Integer},
        {QStringLiteral("fixcoef"), Kind::Coefficients},
        {QStringLiteral("bodyCoef"), Kind::Coefficients},
        {QStringLiteral("edgeCoef"), Kind::Coefficients},
        {QStringLiteral("defocusValue"), Kind::Number},
        {QStringLiteral("shrinkValue"), Kind::Number},
        {QStringLiteral("inwardFlag"), Kind::Boolean},
        {QStringLiteral("inputMaskingMap"), Kind::MaskingMap},
    };
    return table;
}

// Goes by the stored type, so the text "5" and a boolean are no numbers, although QVariant would
// convert them. NaN and infinity fail too.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Int: case QMetaType::UInt:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::Short: case QMetaType::UShort:
        return std::isfinite(value.toDouble());
    default:
        return false;
    }
}

bool isFinitePointText(const QString& text)
{
    const QPointF p = GeometryText::pointFromString(text);
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

bool isFiniteRectText(const QString& text)
{
    const QRectF r = GeometryText::rectFromString(text);
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// Walks a coefficient record within the caps: values counted, text and data bytes summed.
bool withinCaps(const QVariant& value, int depth, qsizetype* values, qsizetype* bytes)
{
    // The depth is tested first and bounds the recursion: the record itself is at depth 0, and a
    // value at depth 9 is refused. Containers count as values too, so {"a": [1, 2]} counts 4: the
    // map, the list and the two numbers.
    if (depth > CKSettingsRecord::kMaxCoefficientDepth || ++*values > CKSettingsRecord::kMaxCoefficientValues)
        return false;
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            *bytes += it.key().size();
            if (!withinCaps(it.value(), depth + 1, values, bytes))
                return false;
        }
        // Key lengths are added in the loop without a test of their own; this one catches keys
        // whose values add no text.
        return *bytes <= CKSettingsRecord::kMaxCoefficientBytes;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        for (const QVariant& element : list)
            if (!withinCaps(element, depth + 1, values, bytes))
                return false;
        return true;
    }
    case QMetaType::QString:
        *bytes += value.toString().size();
        return *bytes <= CKSettingsRecord::kMaxCoefficientBytes;
    case QMetaType::QByteArray:
        *bytes += value.toByteArray().size();
        return *bytes <= CKSettingsRecord::kMaxCoefficientBytes;
    case QMetaType::Bool: case QMetaType::QDateTime:
        return true;
    default:
        // Whatever is neither container, text, data, boolean, date nor finite number refuses the
        // whole record, an invalid value included.
        return isNumber(value);
    }
}

QVariantMap checked(const QVariant& dictionary, const QHash<QString, Kind>& table, const QString& name, const QString& where)
{
    // An invalid variant stands for an absent dictionary and gives an empty result without a log
    // line.
    if (!dictionary.isValid())
        return {};
    if (dictionary.typeId() != QMetaType::QVariantMap) {
        Logger::error(QStringLiteral("%1: \"%2\" is no dictionary; ignored").arg(where, Logger::escaped(name)));
        return {};
    }
    QVariantMap result;
    const QVariantMap map = dictionary.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const auto kind = table.constFind(it.key());
        if (kind == table.cend()) {
            // Unknown keys go through unchecked, so in the result only the table's keys are sure
            // to have a value of their kind.
            result.insert(it.key(), it.value());
            continue;
        }
        // The value inserted is the normalised one: useMultiStep read as 1 comes out as true.
        if (const auto value = CKSettingsRecord::checkedValue(kind.value(), it.value()))
            result.insert(it.key(), *value);
        else
            Logger::error(QStringLiteral("%1: \"%2\" of \"%3\" has a value of the wrong kind; ignored").arg(where, Logger::escaped(it.key()), Logger::escaped(name)));
    }
    return result;
}

} // namespace

std::optional<Kind> CKSettingsRecord::kindOfCKSettingsKey(const QString& key)
{
    // constFind tells a missing key apart; value() would give a default Kind, which is Number.
    const auto found = ckSettingsTable().constFind(key);
    return found == ckSettingsTable().cend() ? std::nullopt : std::optional<Kind>(found.value());
}

std::optional<Kind> CKSettingsRecord::kindOfZorvantaKey(const QString& key)
{
    const auto found = zorvantaTable().constFind(key);
    return found == zorvantaTable().cend() ? std::nullopt : std::optional<Kind>(found.value());
}

std::optional<QVariant> CKSettingsRecord::checkedValue(Kind kind, const QVariant& value)
{
    switch (kind) {
    case Kind::Number:
        return isNumber(value) ? std::optional<QVariant>(value.toDouble()) : std::nullopt;
    case Kind::Integer:
        // The range is tested on the double before the conversion, so the integer cannot overflow:
        // 999999999 passes, 1000000000 gives nothing.
        return isNumber(value) && std::abs(value.toDouble()) < 1e9 ? std::optional<QVariant>(value.toLongLong()) : std::nullopt;
    case Kind::Boolean:
        if (value.typeId() == QMetaType::Bool)
            return value;
        return isNumber(value) ? std::optional<QVariant>(value.toDouble() != 0) : std::nullopt;
    case Kind::MaskingMap:
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        // Too long a map is cut, not refused; checkedImport notices the cut by comparing the
        // texts.
        return QVariant(value.toString().left(qsizetype(ckfilter::kMaxMapLength)));
    case Kind::BgRemovalMode: {
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        // This local hides the parameter of the same name within the case. The comparison is
        // exact, so "Person" gives nothing.
        const QString kind = value.toString();
        return kind == QLatin1String("person") || kind == QLatin1String("scene") ? std::optional<QVariant>(kind) : std::nullopt;
    }
    case Kind::PointText:
    case Kind::RectText: {
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        // Cut before parsing, so the text tested is the very text returned.
        const QString text = value.toString().left(kMaxGeometryText);
        const bool finite = kind == Kind::PointText ? isFinitePointText(text) : isFiniteRectText(text);
        return finite ? std::optional<QVariant>(text) : std::nullopt;
    }
    case Kind::Coefficients: {
        if (value.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        // The counters start at zero for each record, so fixcoef, bodyCoef and edgeCoef each have
        // the full caps to themselves.
        qsizetype values = 0, bytes = 0;
        return withinCaps(value, 0, &values, &bytes) ? std::optional<QVariant>(value) : std::nullopt;
    }
    }
    return std::nullopt;
}

QVariantMap CKSettingsRecord::checkedCKSettings(const QVariant& dictionary, const QString& where)
{
    return checked(dictionary, ckSettingsTable(), QStringLiteral("CKSettings"), where);
}

QVariantMap CKSettingsRecord::checkedZorvanta(const QVariant& dictionary, const QString& where)
{
    return checked(dictionary, zorvantaTable(), QStringLiteral("CKZorvanta"), where);
}

QVariantMap CKSettingsRecord::checkedSettings(const QVariantMap& settings, const QString& where)
{
    QVariantMap checked;
    // A key missing from the input stays missing; a value that is there but is no dictionary
    // becomes an empty one under its key. Other top-level keys are left out.
    if (settings.contains(QStringLiteral("CKSettings")))
        checked.insert(QStringLiteral("CKSettings"), checkedCKSettings(settings.value(QStringLiteral("CKSettings")), where));
    if (settings.contains(QStringLiteral("CKZorvanta")))
        checked.insert(QStringLiteral("CKZorvanta"), checkedZorvanta(settings.value(QStringLiteral("CKZorvanta")), where));
    return checked;
}

QString CKSettingsRecord::overrideAreas(const QVariantMap& ckSettings, const QVariantMap& zorvanta)
{
    const QString key = QStringLiteral("inputMaskingMap");
    const bool keyedByService = ckSettings.value(QStringLiteral("useMultiStep")).toBool();
    const QVariantMap& first = keyedByService ? zorvanta : ckSettings;
    const QVariantMap& second = keyedByService ? ckSettings : zorvanta;
    // Being a text decides, not its length: an empty map in the first dictionary is returned and
    // the second is not asked. With useMultiStep true, a map "A" in zorvanta wins over "B" in
    // ckSettings; without a text in zorvanta the result is "B".
    for (const QVariantMap* dictionary : {&first, &second}) {
        const QVariant map = dictionary->value(key);
        if (map.typeId() == QMetaType::QString)
            return map.toString().left(qsizetype(ckfilter::kMaxMapLength));
    }
    return {};
}

std::optional<QVariantMap> CKSettingsRecord::checkedImport(const QVariantMap& settings, QString* reason)
{
    // The reason may be null, and it is written only on a refusal.
    const auto refuse = [reason](const QString& why) -> std::optional<QVariantMap> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    if (settings.isEmpty())
        return refuse(QStringLiteral("nothing in the file"));
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        const bool isSettings = it.key() == QLatin1String("CKSettings");
        if (!isSettings && it.key() != QLatin1String("CKZorvanta"))
            return refuse(QStringLiteral("unknown key \"%1\"").arg(it.key().left(64)));
        if (it.value().typeId() != QMetaType::QVariantMap)
            return refuse(QStringLiteral("\"%1\" is no dictionary").arg(it.key()));
        const QVariantMap map = it.value().toMap();
        // An empty dictionary has no entries that could fail and is accepted.
        for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
            const auto kind = isSettings ? kindOfCKSettingsKey(entry.key()) : kindOfZorvantaKey(entry.key());
            if (!kind)
                return refuse(QStringLiteral("unknown key \"%1\" in \"%2\"").arg(entry.key().left(64), it.key()));
            // A point text of 300 characters is cut to 256 by checkedValue and so cannot equal the
            // entry; the file is refused even when the cut text parses.
            const auto value = checkedValue(*kind, entry.value());
            // Texts must fit whole: a cut value would not be the setting that was saved.
            if (!value || (value->typeId() == QMetaType::QString && value->toString() != entry.value().toString()))
                return refuse(QStringLiteral("\"%1\" in \"%2\" has a value of the wrong kind").arg(entry.key(), it.key()));
        }
    }
    // The dictionary is returned as it came, not normalised: a boolean written as 1 is still a
    // number here, and checkedSettings is what turns it into true.
    return settings;
}
