/*
 * Converts CIFilter objects to and from one line of text, "name,key=value,key=value", and adds a
 * long description, a copy and a setup from stored settings. Writing runs each input through
 * valueText; reading cuts the line with splitParts and converts each value with readValue, guided
 * by the input's attributes, so these helpers have to agree on the formats. The input image is
 * left out of both text and copy. Reading is lenient: once the filter exists, a bad part is logged
 * and reported while the others still count.
 */
#include "MRVKLN_CIFilter.h"

#include "CIFilter.h"
#include "CIVector.h"
#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_AffineTransform.h"

#include <QColor>
#include <QLocale>
#include <QRegularExpression>
#include <QTransform>

#include <algorithm>

namespace {

// readValue compares these texts with the class and type entries of an input's attributes, so they
// must match letter for letter.
const QString kNumberClass = QStringLiteral("NSNumber");
const QString kVectorClass = QStringLiteral("CIVector");
const QString kColorClass = QStringLiteral("CIColor");
const QString kTransformClass = QStringLiteral("NSAffineTransform");
const QString kStringClass = QStringLiteral("NSString");
const QString kIntegerType = QStringLiteral("CIAttributeTypeInteger");
const QString kCountType = QStringLiteral("CIAttributeTypeCount");
const QString kBooleanType = QStringLiteral("CIAttributeTypeBoolean");

// The shortest form still reads back to the same double. Zero is handled apart so that negative
// zero is not written as "-0".
QString filterNumberText(double number)
{
    return number == 0 ? QStringLiteral("0") : QString::number(number, 'g', QLocale::FloatingPointShortest);
}

// The text of an input value; null when the value has no text form (images, unset inputs).
QString valueText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
        return value.toString();
    case QMetaType::Double: case QMetaType::Float:
        return filterNumberText(value.toDouble());
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QColor: {
        // Components hold 16 bits: six digits keep them, without the float's noise.
        const QColor color = value.value<QColor>();
        const auto component = [](float c) { return QString::number(c, 'g', 6); };
        // Joined by blanks because commas separate the inputs; readValue hands this text to
        // CIVector to take it apart again.
        return QStringList{component(color.redF()), component(color.greenF()), component(color.blueF()),
                           component(color.alphaF())}
            .join(QLatin1Char(' '));
    }
    case QMetaType::QTransform:
        return MRVKLN_AffineTransform::stringRepresentation(value.value<QTransform>());
    // The id of a custom type is assigned at run time, so CIVector cannot be a case label.
    default:
        if (value.typeId() == qMetaTypeId<CIVector>())
            return value.value<CIVector>().stringRepresentation();
        return {};
    }
}

// Splits at the commas between inputs; a comma inside "{...}" belongs to a transform's text, so a
// written transform reads back instead of being torn apart.
QStringList splitParts(const QString& text)
{
    // For example, "F,a={1,2},b=3" gives "F", "a={1,2}" and "b=3". A closing brace without an
    // opening one is ordinary text, while an unclosed opening brace keeps the rest in a single
    // part.
    QStringList parts;
    QString current;
    int depth = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('{'))
            ++depth;
        else if (c == QLatin1Char('}') && depth > 0)
            --depth;
        if (c == QLatin1Char(',') && depth == 0) {
            parts.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    // Appended even when empty, so the list has at least one part and filterWithString may call
    // first() unchecked.
    parts.append(current);
    return parts;
}

// The platform's reading of a text as an integer: blanks skipped, an optional sign and the digits.
qlonglong leadingInteger(const QString& text)
{
    // Reading stops at the first other character, so "42.9" gives 42. Text without digits, or a
    // number too large for 64 bits, gives 0.
    static const QRegularExpression integer(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch match = integer.match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// The platform's boolean reading of a text: Y, y, T, t or a digit 1-9 after blanks, a sign and zeros.
bool leadingBool(const QString& text)
{
    // So "1", "007" and "yes" are true, while "0", "-0" and "no" are false.
    static const QRegularExpression flag(QStringLiteral("^\\s*[+-]?0*([YyTt1-9])"));
    return flag.match(text).hasMatch();
}

// Picks the reader by the attribute class and, for numbers, by the type as well. Only vectors,
// colours and unknown classes can end up unreadable; bad number text becomes 0 or false and a bad
// transform the identity, without an error.
QVariant readValue(const QString& text, const QVariantMap& attributes, bool* readable)
{
    *readable = true;
    const QString cls = attributes.value(kCIAttributeClass).toString();
    const QString type = attributes.value(kCIAttributeType).toString();
    if (cls == kNumberClass) {
        if (type == kIntegerType || type == kCountType)
            return leadingInteger(text);
        if (type == kBooleanType)
            return leadingBool(text);
        return MRVKLN_AffineTransform::leadingDouble(text);
    }
    if (cls == kVectorClass) {
        bool ok = false;
        const CIVector vector = CIVector::vectorWithString(text, &ok);
        *readable = ok;
        return QVariant::fromValue(vector);
    }
    if (cls == kColorClass) {
        bool ok = false;
        // A colour is read as a vector of three components, which gives an opaque colour, or of
        // four with alpha last. Other counts are refused before a component is accessed.
        const CIVector v = CIVector::vectorWithString(text, &ok);
        *readable = ok && (v.count() == 3 || v.count() == 4);
        if (!*readable)
            return {};
        return QColor::fromRgbF(float(v.valueAtIndex(0)), float(v.valueAtIndex(1)), float(v.valueAtIndex(2)),
                                v.count() == 4 ? float(v.valueAtIndex(3)) : 1.0f);
    }
    if (cls == kTransformClass)
        return MRVKLN_AffineTransform::transformWithString(text);
    if (cls == kStringClass)
        return text;
    *readable = false;
    return {};
}

QString stripPrefix(const QString& key)
{
    return key.startsWith(QLatin1String("CIAttribute")) ? key.mid(11) : key;
}

// Unlike valueText, this has an answer for every value: string lists are joined, other types show
// their name in angle brackets, and an invalid value reads "(null)".
QString describeValue(const QVariant& value)
{
    const QString text = valueText(value);
    if (!text.isNull())
        return text;
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.isValid() ? QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName())) : QStringLiteral("(null)");
}

void describeEntry(QStringList& lines, const CIFilter& filter, const QString& key, const QVariant& entry)
{
    if (entry.typeId() != QMetaType::QVariantMap) {
        lines.append(QStringLiteral("      %1 = %2").arg(stripPrefix(key), describeValue(entry)));
        return;
    }
    const QVariantMap attributes = entry.toMap();
    const QString cls = attributes.value(kCIAttributeClass).toString();
    lines.append(QStringLiteral("      %1 = <%2> \"%3\"").arg(key, cls, attributes.value(kCIAttributeDescription).toString()));
    // Covers only a missing default; one that is present is printed with the bounds below, where
    // invalid values are skipped.
    if (!attributes.contains(kCIAttributeDefault))
        lines.append(QStringLiteral("        Default value = <%1> %2").arg(cls, QStringLiteral("(null)")));
    const QVariant current = filter.value(key);
    if (current.isValid())
        lines.append(QStringLiteral("        Current value = %1").arg(describeValue(current)));
    // Without a slider limit the plain minimum or maximum stands in, each end on its own, still
    // under the slider's label.
    const QVariant sliderMin = attributes.contains(kCIAttributeSliderMin) ? attributes.value(kCIAttributeSliderMin)
                                                                         : attributes.value(kCIAttributeMin);
    const QVariant sliderMax = attributes.contains(kCIAttributeSliderMax) ? attributes.value(kCIAttributeSliderMax)
                                                                         : attributes.value(kCIAttributeMax);
    const QList<QPair<QString, QVariant>> bounds{{QStringLiteral("Default"), attributes.value(kCIAttributeDefault)},
                                                 {QStringLiteral("SliderMin"), sliderMin},
                                                 {QStringLiteral("SliderMax"), sliderMax},
                                                 {QStringLiteral("Identity"), attributes.value(kCIAttributeIdentity)}};
    for (const auto& [name, value] : bounds)
        if (value.isValid())
            lines.append(QStringLiteral("        %1 value = %2").arg(name, describeValue(value)));
}

} // namespace

// The text holds the inputs in the order of inputKeys. An input without a text form is logged and
// left out, so reading the text back gives it the filter's default.
QString MRVKLN_CIFilter::stringRepresentation(const CIFilter& filter)
{
    const QString name = filter.attributes().value(kCIAttributeFilterName, filter.name()).toString();
    QString text = name;
    for (const QString& key : filter.inputKeys()) {
        if (key == kCIInputImageKey)
            continue;
        const QString value = valueText(filter.value(key));
        // Tested for null and not for empty: an empty text is a proper value and is written as
        // "key=".
        if (value.isNull()) {
            Logger::error(QStringLiteral("WARNING! %1 FAILED to serialize input key '%2' due to unrecognized value type")
                              .arg(name, Logger::escaped(key)));
            continue;
        }
        text += QStringLiteral(",%1=%2").arg(key, value);
    }
    return text;
}

// Null is returned only when the text names no filter or one that cannot be made. Problems in
// later parts are logged and passed to fail while the filter is still returned, so a result that
// is not null does not prove a complete reading.
std::unique_ptr<CIFilter> MRVKLN_CIFilter::filterWithString(const QString& text, Error* error)
{
    const QStringList parts = splitParts(text);
    if (parts.first().isEmpty()) {
        fail(error, kCIFilterErrorDomain, kCIFilterMalformedText, QStringLiteral("The filter text names no filter."));
        Logger::error(QStringLiteral("MRVKLN_CIFilter::filterWithString: the text names no filter"));
        return nullptr;
    }
    Error unknown;
    std::unique_ptr<CIFilter> filter = CIFilter::filterWithName(parts.first(), &unknown);
    if (!filter) {
        Logger::error(QStringLiteral("MRVKLN_CIFilter::filterWithString: %1").arg(Logger::escaped(unknown.localizedDescription())));
        fail(error, unknown);
        return nullptr;
    }
    // This has to precede the loop: inputs that the text omits or that are skipped keep these
    // defaults, and a later call would overwrite what was read.
    filter->setDefaults();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // Exactly one equals sign is accepted, so "a" and "a=b=c" are both skipped as malformed.
        const QStringList pair = parts[i].split(QLatin1Char('='));
        if (pair.size() != 2) {
            Logger::error(QStringLiteral("MRVKLN_CIFilter::filterWithString: %1 skips the part '%2'").arg(filter->name(), Logger::escaped(parts[i])));
            fail(error, kCIFilterErrorDomain, kCIFilterMalformedText,
                 QStringLiteral("The filter text part \"%1\" is not key=value.").arg(parts[i]));
            continue;
        }
        const QString& key = pair[0];
        const QVariantMap attributes = filter->attributesForKey(key);
        if (attributes.isEmpty()) {
            Logger::error(QStringLiteral("MRVKLN_CIFilter::filterWithString: %1 has no input '%2'").arg(filter->name(), Logger::escaped(key)));
            fail(error, kCIFilterErrorDomain, kCIFilterUnknownKey,
                 QStringLiteral("The filter %1 has no input \"%2\".").arg(filter->name(), key));
            continue;
        }
        bool readable = false;
        const QVariant value = readValue(pair[1], attributes, &readable);
        Error refused;
        if (!readable || !filter->setStoredValue(key, value, &refused)) {
            Logger::error(QStringLiteral("WARNING! %1 FAILED to set input key '%2' due to unrecognized value type (the default value %3 will be used instead)")
                              .arg(filter->name(), Logger::escaped(key), Logger::escaped(describeValue(attributes.value(kCIAttributeDefault)))));
            fail(error, kCIFilterErrorDomain, kCIFilterWrongValueType,
                 QStringLiteral("The value of \"%1\" cannot be read for %2.").arg(key, filter->name()));
        }
    }
    return filter;
}

QVariant MRVKLN_CIFilter::objectForKeyedSubscript(const CIFilter& filter, const QString& key)
{
    return filter.value(key);
}

bool MRVKLN_CIFilter::setObjectForKeyedSubscript(CIFilter& filter, const QVariant& value, const QString& key)
{
    return filter.setValue(key, value);
}

QString MRVKLN_CIFilter::longDescription(const CIFilter& filter)
{
    const QVariantMap attributes = filter.attributes();
    const QStringList inputs = filter.inputKeys();
    const QStringList outputs = filter.outputKeys();
    QStringList lines;
    lines.append(QStringLiteral("CIFilter \"%1\": {").arg(attributes.value(kCIAttributeFilterDisplayName).toString()));
    QString nameLine = QStringLiteral("   name = %1").arg(attributes.value(kCIAttributeFilterName).toString());
    if (attributes.contains(kCIAttributeDescription))
        nameLine += QLatin1Char('\t') + attributes.value(kCIAttributeDescription).toString();
    lines.append(nameLine);
    lines.append(QStringLiteral("   inputs {"));
    // An input without an entry among the filter's attributes is described from attributesForKey
    // instead.
    for (const QString& key : inputs)
        describeEntry(lines, filter, key, attributes.value(key, filter.attributesForKey(key)));
    lines.append(QStringLiteral("   }"));
    lines.append(QStringLiteral("   outputs {"));
    // The placeholder for an output without attributes is no map, so describeEntry gives it a
    // single line.
    for (const QString& key : outputs)
        describeEntry(lines, filter, key, attributes.value(key, QStringLiteral("<output>")));
    lines.append(QStringLiteral("   }"));
    lines.append(QStringLiteral("   attributes {"));
    QStringList rest;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        const QString& key = it.key();
        if (inputs.contains(key) || outputs.contains(key) || key == kCIAttributeFilterName
            || key == kCIAttributeFilterDisplayName || key == kCIAttributeDisplayName || key == kCIAttributeDescription)
            continue;
        rest.append(key);
    }
    // The map iterates in case-sensitive order, capitals before small letters; this sort orders
    // the keys regardless of case.
    std::sort(rest.begin(), rest.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    for (const QString& key : rest)
        describeEntry(lines, filter, key, attributes.value(key));
    lines.append(QStringLiteral("   }"));
    lines.append(QStringLiteral("};"));
    return lines.join(QLatin1Char('\n'));
}

// Makes a second filter by name and carries over the inputs and the enabled state. The result is
// null when no filter of that name can be made, and the caller has to give the copy its own image.
std::shared_ptr<CIFilter> MRVKLN_CIFilter::copyFilter(const CIFilter& filter)
{
    std::shared_ptr<CIFilter> copy = CIFilter::filterWithName(filter.name());
    if (!copy)
        return nullptr;
    for (const QString& key : filter.inputKeys()) {
        if (key != kCIInputImageKey)
            copy->setValue(key, filter.value(key));
    }
    copy->setEnabled(filter.isEnabled());
    return copy;
}

// The flag selects the group of settings: true reads "prefOldTimeR" and its siblings for G and B,
// false reads "prefOldTimeSepiaR" and its siblings.
void MRVKLN_CIFilter::setUpOldTimeSepia(CIFilter& filter, bool oldTime)
{
    const Defaults& settings = Defaults::standard();
    const QString prefix = oldTime ? QStringLiteral("prefOldTime") : QStringLiteral("prefOldTimeSepia");
    filter.setValue(QStringLiteral("inputAdjustRed"), settings.doubleForKey(prefix + u'R'));
    filter.setValue(QStringLiteral("inputAdjustGreen"), settings.doubleForKey(prefix + u'G'));
    filter.setValue(QStringLiteral("inputAdjustBlue"), settings.doubleForKey(prefix + u'B'));
    // Only the old-time variant has a stored amount. The other writes 0 explicitly, so an amount
    // from an earlier call on the same filter does not linger.
    filter.setValue(QStringLiteral("inputHowMuch"), oldTime ? settings.doubleForKey(QStringLiteral("prefOldTimeEV")) : 0.0);
}
