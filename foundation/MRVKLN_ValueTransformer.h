#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

// Converters that bindings name: a model value turned into what a control shows and, where the
// transformer allows it, back again. Transformers are found by their fixed names in one registry
// of the process; a value of an unexpected kind never fails, it answers the transformer's fallback.
class MRVKLN_ValueTransformer
{
public:
    virtual ~MRVKLN_ValueTransformer() = default;

    // The type name of forward results ("QString", "double", "QColor").
    virtual QString transformedValueClass() const = 0;
    virtual bool allowsReverseTransformation() const = 0;
    virtual QVariant transformedValue(const QVariant& value) const = 0;
    // The value unchanged where no reverse is allowed.
    virtual QVariant reverseTransformedValue(const QVariant& value) const { return value; }

    // The registered transformer of that name, or null. The system's own transformers are there
    // from the first call.
    static std::shared_ptr<const MRVKLN_ValueTransformer> valueTransformerForName(const QString& name);
    // Adds or replaces a transformer; an empty name or no transformer is refused.
    static bool setValueTransformer(const QString& name, std::shared_ptr<const MRVKLN_ValueTransformer> transformer);
};

// The photo-effect names of outputs and the names the station shows for them, one table both ways.
class QAVO_PhotoEffectTransformer : public MRVKLN_ValueTransformer
{
public:
    QString transformedValueClass() const override { return QStringLiteral("QString"); }
    bool allowsReverseTransformation() const override { return true; }
    // A list is translated element by element (elements the table lacks stay); any other value is
    // its table entry, or the value itself.
    QVariant transformedValue(const QVariant& value) const override;
    QVariant reverseTransformedValue(const QVariant& value) const override;
    // Effect name -> display name and display name -> effect name.
    static const QVariantMap& dict();
};

// One component of a filter vector as a number (X, Y, Z or W), and a number back as a vector with
// that component alone.
class CIVectorComponentTransformer : public MRVKLN_ValueTransformer
{
public:
    explicit CIVectorComponentTransformer(int index) : m_index(index) {}
    QString transformedValueClass() const override { return QStringLiteral("double"); }
    bool allowsReverseTransformation() const override { return true; }
    // A vector's component; any other value the integer 1.
    QVariant transformedValue(const QVariant& value) const override;
    // A value that reads as a number in that place (others 0); anything else 1 in that place.
    QVariant reverseTransformedValue(const QVariant& value) const override;

private:
    int m_index;
};

// The rotation of an affine transform as the text "(%.1f°)".
class CGAffineTransformToRotationDegrees : public MRVKLN_ValueTransformer
{
public:
    QString transformedValueClass() const override { return QStringLiteral("QString"); }
    bool allowsReverseTransformation() const override { return false; }
    // A QTransform's angle, read with atan2 so that turns beyond a quarter keep their size; any
    // other value none.
    QVariant transformedValue(const QVariant& value) const override;
};

// A colour code as a colour and back.
class ColorTransformer : public MRVKLN_ValueTransformer
{
public:
    QString transformedValueClass() const override { return QStringLiteral("QColor"); }
    bool allowsReverseTransformation() const override { return true; }
    // A string: its colour; anything else none.
    QVariant transformedValue(const QVariant& value) const override;
    // A colour: its code with alpha; anything else, or no code, "000000".
    QVariant reverseTransformedValue(const QVariant& value) const override;
};
