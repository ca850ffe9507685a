/*
 * Wraps static-only transformer classes in objects with virtual methods, so that a registry can
 * hold them and find them by name. The wrappers keep no state and forward their conversions, so
 * one shared instance of each serves every lookup. Nothing is registered until install() runs,
 * which therefore has to come before the first lookup of these names.
 */
#include "MRVKLN_ValueTransformer_ui.h"

#include "MRVKLN_ValueTransformer.h"
#include "NetworkStatusImage.h"
#include "PercentValueTransformer.h"
#include "StatusImageTransformer.h"

namespace {

class Percent final : public MRVKLN_ValueTransformer
{
public:
    // Holds for every input, as the scaled number and the fallback are both doubles.
    QString transformedValueClass() const override { return QStringLiteral("double"); }
    bool allowsReverseTransformation() const override { return PercentValueTransformer::allowsReverseTransformation(); }
    QVariant transformedValue(const QVariant& value) const override { return PercentValueTransformer::transformedValue(value); }
    QVariant reverseTransformedValue(const QVariant& value) const override
    {
        return PercentValueTransformer::reverseTransformedValue(value);
    }
};

// A dot image of a boolean; one-way.
template<typename Dot>
class StatusDot final : public MRVKLN_ValueTransformer
{
public:
    QString transformedValueClass() const override { return QStringLiteral("QImage"); }
    bool allowsReverseTransformation() const override { return Dot::allowsReverseTransformation(); }
    // The reverse method is not overridden here, since a dot image is not turned back into a
    // boolean.
    QVariant transformedValue(const QVariant& value) const override { return Dot::transformedValue(value); }
};

} // namespace

void MRVKLN_ValueTransformerUi::install()
{
    MRVKLN_ValueTransformer::setValueTransformer(QStringLiteral("PercentValueTransformer"), std::make_shared<Percent>());
    MRVKLN_ValueTransformer::setValueTransformer(QStringLiteral("StatusImageTransformer"),
                                                 std::make_shared<StatusDot<StatusImageTransformer>>());
    MRVKLN_ValueTransformer::setValueTransformer(QStringLiteral("NetworkStatusImage"),
                                                 std::make_shared<StatusDot<NetworkStatusImage>>());
}
