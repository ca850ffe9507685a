#include "CustomerInfo.h"

#include <algorithm>

const QString CustomerInfo::kKeyPrefix = QStringLiteral("QAVO-REG-");
const QString CustomerInfo::kNotesKey = QStringLiteral("QAVO-REG-NOTES");

std::optional<CustomerInfo> CustomerInfo::initWithKeyAndValue(const QString& key, const QVariant& value)
{
    const QString upper = key.toUpper();
    if (!upper.startsWith(kKeyPrefix))
        return std::nullopt;
    CustomerInfo info;
    info.m_title = upper.mid(kKeyPrefix.size());
    switch (value.typeId()) {
    case QMetaType::QString:
        info.m_value = value.toString();
        break;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        info.m_value = value.toString();
        break;
    default:
        break;
    }
    return info;
}

QString CustomerInfo::stringValue() const
{
    if (!m_asCommaDelimitedString || m_value.isNull())
        return m_value;
    return m_value.split(u'\n').join(QStringLiteral(", "));
}

const QHash<QString, double>& CustomerInfo::ranks()
{
    static const QHash<QString, double> table{
        {QStringLiteral("CUSTOMERNAME"), 0},   {QStringLiteral("EMAIL"), 1},     {QStringLiteral("PACKAGES"), 2},
        {QStringLiteral("FASTPASSSTATUS"), 2.1}, {QStringLiteral("CODE"), 2.2},  {QStringLiteral("QUESTION"), 2.3},
        {QStringLiteral("RESPONSE"), 2.4},     {QStringLiteral("NOTES"), 2.6},   {QStringLiteral("VALUES"), 2.7},
        {QStringLiteral("ORDERTEXT"), 2.8},    {QStringLiteral("TOTAL"), 3},     {QStringLiteral("LASTNAME"), 3.1},
        {QStringLiteral("NAME"), 3.2},         {QStringLiteral("CHILDNAME"), 3.3}, {QStringLiteral("DISCOUNT"), 4},
        {QStringLiteral("PROMOCODE"), 5},
    };
    return table;
}

double CustomerInfo::rank() const
{
    return ranks().value(m_title, kUnrankedRank);
}

int CustomerInfo::compare(const CustomerInfo& other) const
{
    const double mine = rank();
    const double theirs = other.rank();
    return mine < theirs ? -1 : (mine > theirs ? 1 : 0);
}

QString CustomerInfo::description() const
{
    return QStringLiteral("<CustomerInfo: %1> %2 : %3 (r%4)")
        .arg(QString::asprintf("%p", static_cast<const void*>(this)), m_title,
             m_value.isNull() ? QStringLiteral("(null)") : stringValue(), QString::number(rank()));
}

CustomerInfo::Placement CustomerInfo::placeByRank(QList<CustomerInfo>& items, const CustomerInfo& item)
{
    const auto at = std::lower_bound(items.begin(), items.end(), item,
                                     [](const CustomerInfo& a, const CustomerInfo& b) { return a.compare(b) < 0; });
    Placement placement;
    placement.index = at - items.begin();
    if (at != items.end() && *at == item) {
        *at = item;
        placement.replaced = true;
    } else {
        items.insert(placement.index, item);
    }
    return placement;
}
