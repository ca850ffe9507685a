/*
 * Keeps named value converters in a process-wide table and implements the built-in ones, for photo
 * effect names, vector components, rotation text and colours. Callers look a converter up by name
 * and then use it without the table's lock. The converters do not fail on an unsuitable value:
 * depending on the kind, they hand it back unchanged or answer an empty value or a fixed default.
 */
#include "MRVKLN_ValueTransformer.h"

#include "CIVector.h"
#include "MRVKLN_color.h"

#include <QColor>
#include <QHash>
#include <QMutex>
#include <QTransform>

#include <cmath>

namespace {

struct Registry
{
    // Guards the table, not the transformers: those are shared as const and used after the lock is
    // released.
    QMutex mutex;
    QHash<QString, std::shared_ptr<const MRVKLN_ValueTransformer>> transformers;

    Registry()
    {
        transformers.insert(QStringLiteral("QAVO_PhotoEffectTransformer"), std::make_shared<QAVO_PhotoEffectTransformer>());
        // One class serves all four components; the number is the index it reads and writes, from
        // 0 for X to 3 for W.
        transformers.insert(QStringLiteral("CIVectorXTransformer"), std::make_shared<CIVectorComponentTransformer>(0));
        transformers.insert(QStringLiteral("CIVectorYTransformer"), std::make_shared<CIVectorComponentTransformer>(1));
        transformers.insert(QStringLiteral("CIVectorZTransformer"), std::make_shared<CIVectorComponentTransformer>(2));
        transformers.insert(QStringLiteral("CIVectorWTransformer"), std::make_shared<CIVectorComponentTransformer>(3));
        transformers.insert(QStringLiteral("CGAffineTransformToRotationDegrees"),
                            std::make_shared<CGAffineTransformToRotationDegrees>());
        transformers.insert(QStringLiteral("ColorTransformer"), std::make_shared<ColorTransformer>());
    }
};

Registry& registry()
{
    // Built on first use, which C++ makes thread-safe, so the built-in names are present before
    // any lookup or insertion.
    static Registry instance;
    return instance;
}

// Strings that are not in the table and values of other types come back as they are, so a caller's
// own entries pass through a translation. The lookup is case-sensitive.
QVariant tableEntry(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return value;
    const QVariantMap& table = QAVO_PhotoEffectTransformer::dict();
    const auto found = table.constFind(value.toString());
    return found == table.constEnd() ? value : found.value();
}

} // namespace

std::shared_ptr<const MRVKLN_ValueTransformer> MRVKLN_ValueTransformer::valueTransformerForName(const QString& name)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    // An unknown name gives null. The shared pointer keeps the transformer alive for the caller
    // even if the name is given to another one meanwhile.
    return r.transformers.value(name);
}

bool MRVKLN_ValueTransformer::setValueTransformer(const QString& name, std::shared_ptr<const MRVKLN_ValueTransformer> transformer)
{
    if (name.isEmpty() || !transformer)
        return false;
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    // An existing name is overwritten, the built-in ones included.
    r.transformers.insert(name, std::move(transformer));
    return true;
}

// ---- Photo effects

const QVariantMap& QAVO_PhotoEffectTransformer::dict()
{
    static const QVariantMap table = [] {
        const std::pair<const char*, const char*> names[] = {
            {"chrome", "Vintage (Saturated)"},
            {"fade", "Vintage (Desaturated)"},
            {"instant", "Vintage (Instant)"},
            {"mono", "Black and White (Low Contrast)"},
            {"noir", "Black and White (High Contrast)"},
            {"none", "No Photo Effect"},
            {"oldtimephoto", "Old Time"},
            {"process", "Vintage (Cool)"},
            {"sepia", "Sepia Tone"},
            {"tonal", "Black and White"},
            {"transfer", "Vintage (Warm)"},
        };
        // One map holds both directions: "sepia" leads to "Sepia Tone" and "Sepia Tone" back to
        // "sepia". This needs every string to be unique across both columns, as a repeated key
        // would overwrite the earlier entry.
        QVariantMap both;
        for (const auto& [name, shown] : names) {
            both.insert(QString::fromUtf8(name), QString::fromUtf8(shown));
            both.insert(QString::fromUtf8(shown), QString::fromUtf8(name));
        }
        return both;
    }();
    return table;
}

QVariant QAVO_PhotoEffectTransformer::transformedValue(const QVariant& value) const
{
    // Either kind of list comes back as a QVariantList with the same length and order, since
    // unknown elements are kept.
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        // Each list in its own translation: one list answered for every later list showed
        // the first effect menu ever built in every other one.
        QVariantList translated;
        for (const QVariant& element : value.toList())
            translated.append(tableEntry(element));
        return translated;
    }
    return tableEntry(value);
}

QVariant QAVO_PhotoEffectTransformer::reverseTransformedValue(const QVariant& value) const
{
    // The same lookup serves as the inverse because the table holds both directions. Only single
    // values are translated; a list is returned unchanged.
    return tableEntry(value);
}

// ---- Vector components

QVariant CIVectorComponentTransformer::transformedValue(const QVariant& value) const
{
    // The exact type is required as well, so a value that could merely be converted to a vector is
    // not taken for one.
    if (value.canConvert<CIVector>() && value.metaType() == QMetaType::fromType<CIVector>())
        return value.value<CIVector>().valueAtIndex(m_index);
    // Anything but a vector reads as 1, the same default that the reverse direction writes.
    return 1;
}

QVariant CIVectorComponentTransformer::reverseTransformedValue(const QVariant& value) const
{
    // The other components are not known here and become 0: for Z, the number 0.5 gives the vector
    // (0, 0, 0.5, 0).
    QList<double> values{0, 0, 0, 0};
    bool ok = false;
    // Numeric text converts too. Maps and lists are left out before the conversion, and ok stays
    // false for them.
    const double number = value.isValid() && value.typeId() != QMetaType::QVariantMap && value.typeId() != QMetaType::QVariantList
                              ? value.toDouble(&ok)
                              : 0.0;
    // Text that is no number, infinity and NaN all end up as 1.0. The index must lie within the
    // four values.
    values[m_index] = ok && std::isfinite(number) ? number : 1.0;
    return QVariant::fromValue(CIVector(values));
}

// ---- Rotation text

QVariant CGAffineTransformToRotationDegrees::transformedValue(const QVariant& value) const
{
    // The type must match exactly; anything else gives an invalid QVariant instead of the text for
    // no rotation.
    if (value.metaType() != QMetaType::fromType<QTransform>())
        return {};
    const QTransform transform = value.value<QTransform>();
    // m11 and m12 are a and b of the platform's transform; asin(b) folded 150° onto 30°.
    const double degrees = std::atan2(transform.m12(), transform.m11()) * 180.0 / M_PI;
    // A uniform scale cancels out in atan2, so only the angle shows: m11 = -0.866 and m12 = 0.5
    // give "(150.0°)". Results run from -180 to 180.
    return QString::asprintf("(%.1f°)", degrees);
}

// ---- Colours

QVariant ColorTransformer::transformedValue(const QVariant& value) const
{
    // Only strings are parsed; other types give an invalid QVariant.
    if (value.typeId() != QMetaType::QString)
        return {};
    return MRVKLN_color::colorForHexcode(value.toString());
}

QVariant ColorTransformer::reverseTransformedValue(const QVariant& value) const
{
    if (value.metaType() == QMetaType::fromType<QColor>()) {
        const QColor color = value.value<QColor>();
        // An invalid colour, a value of another type and an empty code all fall through to the
        // black below, so the caller gets a non-empty string every time.
        if (color.isValid()) {
            const QString code = MRVKLN_color::hexcodeForColor(color);
            if (!code.isEmpty())
                return code;
        }
    }
    return QStringLiteral("000000");
}
