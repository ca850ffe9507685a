/*
 * Translates between integer modes and their names through one table, so both directions agree on
 * the pairs; install() must run before a lookup by kName can find the transformer.
 */
#include "QAVO_OpModeValueTransformer.h"

#include <memory>

const QString QAVO_OpModeValueTransformer::kName = QStringLiteral("QAVO_OpModeValueTransformer");

namespace {

struct ModeName
{
    int mode;
    const char* name;
};
constexpr ModeName kModeNames[] = {{1, "ZoomShift"}, {2, "Arrange"}, {4, "Edit"}, {8, "CK"}};

} // namespace

void QAVO_OpModeValueTransformer::install()
{
    MRVKLN_ValueTransformer::setValueTransformer(kName, std::make_shared<QAVO_OpModeValueTransformer>());
}

QVariant QAVO_OpModeValueTransformer::transformedValue(const QVariant& value) const
{
    bool isInteger = false;
    // A string is refused even when it holds digits: "2" gives "default", the integer 2 gives
    // "Arrange".
    const int mode = value.typeId() == QMetaType::QString ? 0 : value.toInt(&isInteger);
    if (isInteger) {
        // Whole values are compared, not bits: 3 matches no entry and becomes "default", which
        // reverses to 0.
        for (const ModeName& entry : kModeNames)
            if (entry.mode == mode)
                return QString::fromLatin1(entry.name);
    }
    return QStringLiteral("default");
}

QVariant QAVO_OpModeValueTransformer::reverseTransformedValue(const QVariant& value) const
{
    if (value.typeId() == QMetaType::QString) {
        const QString name = value.toString();
        for (const ModeName& entry : kModeNames)
            if (name == QLatin1String(entry.name))
                return entry.mode;
    }
    return 0;
}
