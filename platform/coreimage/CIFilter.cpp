/*
 * Ties a filter's static description, a table of inputs plus hook functions, to a live object
 * holding the values set on it. Creation looks the description up in the registry, runs its create
 * hook and then fills in defaults; from there each change to a value lands in d->values and is
 * announced through the inputChanged hook. Asking for the output image calls the description's
 * outputImage hook with the same instance and context. Values from storage pass a stricter check
 * first, which bounds and converts them, and then take the ordinary setter's path.
 */
#include "CIFilter.h"
#include "Plist.h"

#include "CIFilterRegistry.h"
#include "CIFilter_p.h"
#include "CIVector.h"

#include <QColor>
#include <QLocale>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

QString className(InputClass c)
{
    switch (c) {
    case InputClass::Image: return QStringLiteral("CIImage");
    case InputClass::Number: return QStringLiteral("NSNumber");
    case InputClass::Vector: return QStringLiteral("CIVector");
    case InputClass::Color: return QStringLiteral("CIColor");
    case InputClass::String: return QStringLiteral("NSString");
    case InputClass::Transform: return QStringLiteral("NSAffineTransform");
    }
    return {};
}

QString typeName(AttributeType t)
{
    // Indexed by the enumerator's numeric value, so the order here must follow the declaration of
    // AttributeType. Index 0 has no name and, like an index past the end, gives an empty string.
    static const char* const names[] = {nullptr, "CIAttributeTypeScalar", "CIAttributeTypeDistance",
        "CIAttributeTypeAngle", "CIAttributeTypeBoolean", "CIAttributeTypeInteger", "CIAttributeTypeCount",
        "CIAttributeTypeTime", "CIAttributeTypePosition", "CIAttributeTypeOffset", "CIAttributeTypeRectangle",
        "CIAttributeTypeColor", "CIAttributeTypeOpaqueColor", "CIAttributeTypeImage", "CIAttributeTypeTransform"};
    const auto index = size_t(t);
    return index < std::size(names) && names[index] ? QString::fromLatin1(names[index]) : QString();
}

// Colours travel as text "r g b a" (components 0..1), the platform's own form.
bool readColor(const QString& text, QColor* color)
{
    bool ok = false;
    const CIVector v = CIVector::vectorWithString(text, &ok);
    // Three components mean an opaque colour: "1 0 0" becomes red with alpha 1. On any other count
    // *color is left untouched.
    if (!ok || (v.count() != 3 && v.count() != 4))
        return false;
    *color = QColor::fromRgbF(float(v.valueAtIndex(0)), float(v.valueAtIndex(1)), float(v.valueAtIndex(2)),
                              v.count() == 4 ? float(v.valueAtIndex(3)) : 1.0f);
    return true;
}

// Gives a number the variant type its input declares, so values, defaults and limits of one input
// compare alike. For a Count, 2.6 becomes the integer 3, and halves round away from zero; for a
// Boolean anything but 0 is true.
QVariant numberVariant(const FilterInput& input, double value)
{
    if (input.type == AttributeType::Boolean)
        return QVariant(value != 0);
    if (input.type == AttributeType::Integer || input.type == AttributeType::Count)
        return QVariant(qlonglong(std::llround(value)));
    return QVariant(value);
}

// An invalid QVariant means "no default", which callers test for. Transforms are the exception:
// they yield the identity whether or not the default flag is set.
QVariant defaultValue(const FilterInput& input)
{
    if (!(input.flags & kInputHasDefault))
        return input.inputClass == InputClass::Transform ? QVariant(QTransform()) : QVariant();
    const QString text = QString::fromUtf8(input.defaultText ? input.defaultText : "");
    switch (input.inputClass) {
    case InputClass::Number: return numberVariant(input, input.defaultValue);
    case InputClass::Vector: return QVariant::fromValue(CIVector::vectorWithString(text));
    case InputClass::Color: {
        QColor color;
        // Colour text that can't be read counts as having no default.
        return readColor(text, &color) ? QVariant(color) : QVariant();
    }
    case InputClass::String: return QVariant(text);
    case InputClass::Transform: return QVariant(QTransform());
    case InputClass::Image: return {};
    }
    return {};
}

} // namespace

// Exact, case-sensitive match on the key. The pointer refers into the description's own table, so
// callers must not free it; it is null for an unknown key.
const FilterInput* CIFilter::Private::input(const QString& key) const
{
    const QByteArray utf8 = key.toUtf8();
    for (uint32_t i = 0; i < description->inputCount; ++i)
        if (qstrcmp(description->inputs[i].key, utf8.constData()) == 0)
            return &description->inputs[i];
    return nullptr;
}

CIFilter::CIFilter(const FilterDescription* description) : d(std::make_unique<Private>())
{
    d->description = description;
    d->context.filter = d.get();
}

CIFilter::~CIFilter()
{
    // The instance is null when the create hook failed, and filterWithName then drops the
    // half-made filter through this destructor, so destroy must not run on it.
    if (d->instance && d->description->destroy)
        d->description->destroy(d->instance);
}

std::unique_ptr<CIFilter> CIFilter::filterWithName(const QString& name, Error* error)
{
    const FilterDescription* description = CIFilterRegistry::shared().find(name);
    if (!description) {
        fail(error, kCIFilterErrorDomain, kCIFilterUnknownName, QStringLiteral("No filter named \"%1\".").arg(name));
        return nullptr;
    }
    std::unique_ptr<CIFilter> filter(new CIFilter(description));
    // The create hook has to run before setDefaults, because that ends by calling inputChanged
    // with the instance. A filter without a create hook goes straight on to its defaults.
    if (description->create) {
        filter->d->instance = description->create(&filter->d->context);
        if (!filter->d->instance) {
            fail(error, kCIFilterErrorDomain, kCIFilterUnknownName,
                 QStringLiteral("The filter \"%1\" could not be created.").arg(name));
            return nullptr;
        }
    }
    filter->setDefaults();
    return filter;
}

QStringList CIFilter::filterNames()
{
    return CIFilterRegistry::shared().names();
}

bool CIFilter::isFilterAvailable(const QString& name)
{
    return CIFilterRegistry::shared().find(name) != nullptr;
}

QString CIFilter::name() const
{
    return QString::fromUtf8(d->description->name);
}

QStringList CIFilter::inputKeys() const
{
    QStringList keys;
    for (uint32_t i = 0; i < d->description->inputCount; ++i)
        keys.append(QString::fromUtf8(d->description->inputs[i].key));
    return keys;
}

QStringList CIFilter::outputKeys() const
{
    QStringList keys{kCIOutputImageKey};
    for (uint32_t i = 0; i < d->description->outputKeyCount; ++i)
        keys.append(QString::fromUtf8(d->description->outputKeys[i]));
    return keys;
}

QVariantMap CIFilter::attributesForKey(const QString& key) const
{
    const FilterInput* input = d->input(key);
    if (!input)
        return {};
    QVariantMap attributes;
    attributes.insert(kCIAttributeClass, className(input->inputClass));
    if (input->type != AttributeType::None)
        attributes.insert(kCIAttributeType, typeName(input->type));
    // Listed even for an input flagged kInputUnsetByDefaults, which setDefaults leaves without a
    // value.
    const QVariant fallback = defaultValue(*input);
    if (fallback.isValid())
        attributes.insert(kCIAttributeDefault, fallback);
    if (input->flags & kInputHasRange) {
        attributes.insert(kCIAttributeMin, numberVariant(*input, input->minimum));
        attributes.insert(kCIAttributeMax, numberVariant(*input, input->maximum));
    }
    if (input->flags & kInputHasSlider) {
        attributes.insert(kCIAttributeSliderMin, numberVariant(*input, input->sliderMinimum));
        attributes.insert(kCIAttributeSliderMax, numberVariant(*input, input->sliderMaximum));
    }
    if (input->flags & kInputHasIdentity)
        attributes.insert(kCIAttributeIdentity, numberVariant(*input, input->identity));
    if (input->displayName)
        attributes.insert(kCIAttributeDisplayName, QString::fromUtf8(input->displayName));
    if (input->description)
        attributes.insert(kCIAttributeDescription, QString::fromUtf8(input->description));
    return attributes;
}

QVariantMap CIFilter::attributes() const
{
    QVariantMap attributes;
    attributes.insert(kCIAttributeFilterName, name());
    attributes.insert(kCIAttributeFilterDisplayName,
                      d->description->displayName ? QString::fromUtf8(d->description->displayName) : name());
    if (d->description->description)
        attributes.insert(kCIAttributeDescription, QString::fromUtf8(d->description->description));
    QStringList categories;
    for (uint32_t i = 0; i < d->description->categoryCount; ++i)
        categories.append(QString::fromUtf8(d->description->categories[i]));
    attributes.insert(kCIAttributeFilterCategories, categories);
    // Each input's attributes form a nested map under the input's key, next to the filter-wide
    // entries in the same map.
    for (const QString& key : inputKeys())
        attributes.insert(key, attributesForKey(key));
    return attributes;
}

void CIFilter::setDefaults()
{
    // Inputs without a default (the images) keep their values, as the platform's filters do.
    for (uint32_t i = 0; i < d->description->inputCount; ++i) {
        // Three outcomes per input. The unset flag wins over a declared default and clears the
        // value; a valid default replaces the value; without one, everything but an image is
        // cleared, so no setting from earlier use survives a reset.
        const FilterInput& input = d->description->inputs[i];
        const QString key = QString::fromUtf8(input.key);
        if (input.flags & kInputUnsetByDefaults) {
            d->values.remove(key);
            continue;
        }
        const QVariant value = defaultValue(input);
        if (value.isValid())
            d->values.insert(key, value);
        else if (input.inputClass != InputClass::Image)
            d->values.remove(key);
    }
    // The values are written to the map directly rather than through setValue, so the hook runs
    // once, after all of them are in place. The null key tells it that no single input is meant.
    if (d->description->inputChanged)
        d->description->inputChanged(d->instance, &d->context, nullptr);
}

QVariant CIFilter::value(const QString& key) const
{
    // Each read of this key calls the outputImage hook again; nothing is cached here. The cast is
    // needed because outputImage is not const.
    if (key == kCIOutputImageKey)
        return QVariant::fromValue(const_cast<CIFilter*>(this)->outputImage());
    // An output takes precedence over an input value with the same key. A key found in neither map
    // gives an invalid QVariant.
    if (d->outputs.contains(key))
        return d->outputs.value(key);
    return d->values.value(key);
}

bool CIFilter::setValue(const QString& key, const QVariant& value, Error* error)
{
    // Every refusal returns before d->values is touched, so a failed call leaves the former value
    // in place and the hook uncalled.
    const FilterInput* input = d->input(key);
    if (!input)
        return fail(error, kCIFilterErrorDomain, kCIFilterUnknownKey,
                    QStringLiteral("The filter %1 has no input \"%2\".").arg(name(), key));
    // Stays invalid until a case below accepts the value, which makes it the marker for a wrong
    // type. An invalid argument skips the checks and clears the input.
    QVariant stored;
    if (value.isValid()) {
        const int typeId = value.typeId();
        switch (input->inputClass) {
        case InputClass::Number:
            if (Plist::isNumberType(typeId))
                stored = numberVariant(*input, value.toDouble());
            break;
        case InputClass::Vector:
            if (typeId == qMetaTypeId<CIVector>())
                stored = value;
            else if (typeId == QMetaType::QVariantList) {
                // A plain list of numbers is accepted as a vector. One item of another type
                // refuses the whole list, while an empty list passes and gives an empty vector.
                QList<double> numbers;
                bool allNumbers = true;
                for (const QVariant& item : value.toList()) {
                    allNumbers = allNumbers && Plist::isNumberType(item.typeId());
                    numbers.append(item.toDouble());
                }
                if (allNumbers)
                    stored = QVariant::fromValue(CIVector(numbers));
            }
            break;
        case InputClass::Color:
            if (typeId == QMetaType::QColor)
                stored = value;
            break;
        case InputClass::String:
            if (typeId == QMetaType::QString)
                stored = value;
            break;
        case InputClass::Transform:
            if (typeId == QMetaType::QTransform)
                stored = value;
            break;
        case InputClass::Image:
            // Bitmaps are wrapped here, so an image input's entry in d->values holds a CIImage
            // whichever of the two types came in.
            if (typeId == qMetaTypeId<CIImage>())
                stored = value;
            else if (typeId == QMetaType::QImage)
                stored = QVariant::fromValue(CIImage::imageWithQImage(value.value<QImage>()));
            break;
        }
        // Without this check a value of the wrong type would reach the removal below and silently
        // clear the input.
        if (!stored.isValid())
            return fail(error, kCIFilterErrorDomain, kCIFilterWrongValueType,
                        QStringLiteral("The input \"%1\" of %2 takes a %3, not a %4.")
                            .arg(key, name(), className(input->inputClass), QString::fromLatin1(value.typeName())));
    }
    if (stored.isValid())
        d->values.insert(key, stored);
    else
        d->values.remove(key);
    // Called after the map is updated, so the hook sees the new state, and also when the new value
    // equals the old one. The key's bytes live in the local utf8, so the pointer is good only for
    // the duration of the call.
    if (d->description->inputChanged) {
        const QByteArray utf8 = key.toUtf8();
        d->description->inputChanged(d->instance, &d->context, utf8.constData());
    }
    return true;
}

namespace {

// Radius- and size-like inputs: a crafted value of these sets how much work a kernel does.
bool isSizeLike(const FilterInput& input)
{
    // The type decides first, then the end of the key: "inputRadius" matches by name,
    // "inputRadius0" does not.
    if (input.type == AttributeType::Distance || input.type == AttributeType::Count)
        return true;
    const QLatin1String key(input.key);
    return key.endsWith(QLatin1String("Radius")) || key.endsWith(QLatin1String("Size"));
}

// The declared range goes before the slider's. With a range of 0 to 100 and a slider of 0 to 20, a
// radius of 250 is held to 100, and 50 stays 50. Inputs that are not size-like pass unchanged.
double heldToDeclaredRange(const FilterInput& input, double value)
{
    if (!isSizeLike(input))
        return value;
    if (input.flags & kInputHasRange)
        return std::clamp(value, input.minimum, input.maximum);
    if (input.flags & kInputHasSlider)
        return std::clamp(value, input.sliderMinimum, input.sliderMaximum);
    return value;
}

// True for an empty list, so a caller that needs elements has to check the count itself.
bool allFinite(const QList<double>& values)
{
    return std::all_of(values.cbegin(), values.cend(), [](double v) { return std::isfinite(v); });
}

// The stored value in the class of the input, or invalid when it is refused.
QVariant checkedStoredValue(const FilterInput& input, const QVariant& value)
{
    const int typeId = value.typeId();
    // Applies to every input class and comes before any parsing, so overlong text is turned away
    // without the cost of reading it.
    if (typeId == QMetaType::QString && value.toString().size() > CIFilter::kStoredTextMaxLength)
        return {};
    switch (input.inputClass) {
    case InputClass::Number: {
        bool ok = Plist::isNumberType(typeId);
        double number = ok ? value.toDouble() : 0;
        // Stored numbers may be text, which setValue itself does not accept: " 12.5 " gives 12.5.
        if (typeId == QMetaType::QString)
            number = value.toString().trimmed().toDouble(&ok);
        // Has to precede the clamping: an infinite radius would otherwise turn into the range's
        // maximum and pass, and NaN would come through std::clamp unchanged.
        if (!ok || !std::isfinite(number))
            return {};
        number = heldToDeclaredRange(input, number);
        // Whole-number inputs are rounded into an integer; keep that rounding defined.
        if (input.type == AttributeType::Integer || input.type == AttributeType::Count)
            number = std::clamp(number, -1e15, 1e15);
        // Still a double here; setValue turns it into the input's bool or integer through
        // numberVariant.
        return QVariant(number);
    }
    case InputClass::Vector: {
        CIVector vector;
        bool ok = true;
        if (typeId == qMetaTypeId<CIVector>()) {
            vector = value.value<CIVector>();
        } else if (typeId == QMetaType::QString) {
            vector = CIVector::vectorWithString(value.toString(), &ok);
        } else if (typeId == QMetaType::QVariantList) {
            const QVariantList items = value.toList();
            // Covers lists before they become a vector; the test after the branches applies the
            // same limit to vectors that came as text or ready-made. An empty vector is refused
            // there too, though setValue would take it.
            ok = items.size() <= CIFilter::kStoredVectorMaxCount;
            QList<double> numbers;
            for (const QVariant& item : items) {
                ok = ok && Plist::isNumberType(item.typeId());
                numbers.append(item.toDouble());
            }
            vector = CIVector(numbers);
        } else {
            ok = false;
        }
        if (!ok || vector.count() == 0 || vector.count() > CIFilter::kStoredVectorMaxCount || !allFinite(vector.values()))
            return {};
        return QVariant::fromValue(vector);
    }
    case InputClass::Color: {
        QColor color;
        if (typeId == QMetaType::QColor)
            color = value.value<QColor>();
        else if (typeId != QMetaType::QString || !readColor(value.toString(), &color))
            return {};
        // A default-constructed QColor has the right type but holds no colour, so the type test
        // alone is not enough.
        return color.isValid() ? QVariant(color) : QVariant();
    }
    case InputClass::String:
        return typeId == QMetaType::QString ? value : QVariant();
    case InputClass::Transform: {
        if (typeId != QMetaType::QTransform)
            return {};
        const QTransform t = value.value<QTransform>();
        // All nine elements count, the projective ones included, since one NaN or infinity is
        // enough to spoil the mapped coordinates.
        const QList<double> parts{t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33()};
        return allFinite(parts) ? value : QVariant();
    }
    // An image input is refused in every form; its value can only come through setValue.
    case InputClass::Image:
        return {};
    }
    return {};
}

} // namespace

// Checks and bounds the value, then hands it to setValue, which stores it and notifies the hook.
// For a Count input with a range of 1 to 50, the text "70.4" is read as 70.4, held to 50 and
// stored as the integer 50.
bool CIFilter::setStoredValue(const QString& key, const QVariant& value, Error* error)
{
    const FilterInput* input = d->input(key);
    if (!input)
        return fail(error, kCIFilterErrorDomain, kCIFilterUnknownKey,
                    QStringLiteral("The filter %1 has no input \"%2\".").arg(name(), key));
    const QVariant checked = checkedStoredValue(*input, value);
    if (!checked.isValid())
        return fail(error, kCIFilterErrorDomain, kCIFilterWrongValueType,
                    QStringLiteral("The stored value of \"%1\" is refused for %2.").arg(key, name()));
    return setValue(key, checked, error);
}

CIImage CIFilter::outputImage()
{
    // The hook passes ownership of the CIImageRef to the caller, so the image is copied out before
    // the holder is deleted. A null result becomes a default-constructed CIImage.
    CIImageRef* ref = d->description->outputImage(d->instance, &d->context);
    if (!ref)
        return {};
    CIImage image = ref->image;
    delete ref;
    return image;
}

