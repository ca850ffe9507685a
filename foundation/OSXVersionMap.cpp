/*
 * Turns a kernel major version into the display name of its release by a lookup in a fixed table.
 * Text and numbers are first brought to the same decimal text, so 23 and "23" both give "macOS 14
 * Sonoma". The text has to match a key exactly: "23.1" is not found.
 */
#include "OSXVersionMap.h"

#include <QHash>

namespace {
const QHash<QString, QString>& releaseNames()
{
    // Built on the first lookup and kept until the program ends. A new release needs a line of its
    // own, since an unlisted number is not derived from its neighbours.
    static const QHash<QString, QString> names = {
        {QStringLiteral("4"), QStringLiteral("Mac OS X 10.0 Cheetah")},
        {QStringLiteral("5"), QStringLiteral("Mac OS X 10.1 Puma")},
        {QStringLiteral("6"), QStringLiteral("Mac OS X 10.2 Jaguar")},
        {QStringLiteral("7"), QStringLiteral("Mac OS X 10.3 Panther")},
        {QStringLiteral("8"), QStringLiteral("Mac OS X 10.4 Tiger")},
        {QStringLiteral("9"), QStringLiteral("Mac OS X 10.5 Leopard")},
        {QStringLiteral("10"), QStringLiteral("Mac OS X 10.6 Snow Leopard")},
        {QStringLiteral("11"), QStringLiteral("OS X 10.7 Lion")},
        {QStringLiteral("12"), QStringLiteral("OS X 10.8 Mountain Lion")},
        {QStringLiteral("13"), QStringLiteral("OS X 10.9 Mavericks")},
        {QStringLiteral("14"), QStringLiteral("OS X 10.10 Yosemite")},
        {QStringLiteral("15"), QStringLiteral("OS X 10.11 El Capitan")},
        {QStringLiteral("16"), QStringLiteral("macOS 10.12 Sierra")},
        {QStringLiteral("17"), QStringLiteral("macOS 10.13 High Sierra")},
        {QStringLiteral("18"), QStringLiteral("macOS 10.14 Mojave")},
        {QStringLiteral("19"), QStringLiteral("macOS 10.15 Catalina")},
        {QStringLiteral("20"), QStringLiteral("macOS 11 Big Sur")},
        {QStringLiteral("21"), QStringLiteral("macOS 12 Monterey")},
        {QStringLiteral("22"), QStringLiteral("macOS 13 Ventura")},
        {QStringLiteral("23"), QStringLiteral("macOS 14 Sonoma")},
        {QStringLiteral("24"), QStringLiteral("macOS 15 Sequoia")},
        {QStringLiteral("25"), QStringLiteral("macOS 26 Tahoe")},
    };
    return names;
}
} // namespace

QVariant OSXVersionMap::transformedValue(const QVariant& value)
{
    const int type = value.typeId();
    // A bool is not counted as a number, so it goes back unchanged.
    const bool isNumber = type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong
                          || type == QMetaType::ULongLong || type == QMetaType::Double || type == QMetaType::Long
                          || type == QMetaType::ULong || type == QMetaType::Short || type == QMetaType::UShort;
    if (type != QMetaType::QString && !isNumber)
        return value;
    // A double without a fraction becomes text without one: 20.0 is looked up as "20" and found,
    // 20.5 as "20.5" and not found. The iterator may be compared with the end from a second call
    // because both calls answer the same table.
    const auto found = releaseNames().constFind(value.toString());
    return found == releaseNames().cend() ? QVariant() : QVariant(found.value());
}
