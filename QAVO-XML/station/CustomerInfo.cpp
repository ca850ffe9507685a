/*
 * Turns the "QAVO-REG-..." entries of a registration dictionary into titled, ranked items for
 * display and into typed values for the shopping cart. registrationFromInfo drives the work: it
 * folds the keys to upper case, builds items through initWithKeyAndValue, expands the name,
 * package and FIELDS texts with the local helpers, and sorts the result by rank. Ranks come from
 * one fixed table, and both the final sort and placeByRank order by them through compare. Equality
 * looks at the title alone, so two different titles may share a rank without being equal.
 */
#include "CustomerInfo.h"

#include "Plist.h"
#include "QAVO_PackageDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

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
    // A value of another type, such as a list or a map, leaves m_value null; the item itself still
    // exists with its title.
    if (value.typeId() == QMetaType::QString || Plist::isNumberType(value.typeId()))
        info.m_value = value.toString();
    return info;
}

QString CustomerInfo::stringValue() const
{
    // Null is returned untouched, so a caller can still tell "no value" from an empty text.
    if (!m_asCommaDelimitedString || m_value.isNull())
        return m_value;
    return m_value.split(u'\n').join(QStringLiteral(", "));
}

const QHash<QString, double>& CustomerInfo::ranks()
{
    // Fractions slot titles between whole ranks: CODE at 2.2 comes after PACKAGES at 2 and before
    // TOTAL at 3.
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
    // The index is taken before the insert, because inserting invalidates the iterator.
    placement.index = at - items.begin();
    if (at != items.end() && *at == item) {
        *at = item;
        placement.replaced = true;
    } else {
        items.insert(placement.index, item);
    }
    return placement;
}

// ---- A registration as a whole -----------------------------------------------------------------

namespace {

QString textOf(const QVariant& value)
{
    // The bare prefix is a valid key with an empty title, so this borrows the value conversion of
    // initWithKeyAndValue; a missing entry gives a null text.
    const std::optional<CustomerInfo> item = CustomerInfo::initWithKeyAndValue(CustomerInfo::kKeyPrefix, value);
    return item ? item->stringValue() : QString();
}

std::optional<QString> nonEmpty(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString jsonText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    // An age sent as the number 7 becomes "7" and 7.5 stays "7.5".
    if (value.isDouble())
        return QString::number(value.toDouble());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

// The question and the answers of a FIELDS text: only an array of exactly one object counts.
void addFieldsItems(const QString& text, QList<CustomerInfo>& kept)
{
    // The limit counts UTF-8 bytes, not characters, and is checked before the parser runs.
    if (text.toUtf8().size() > CustomerInfo::kMaximumFieldsBytes)
        return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return;
    // An element that is not an object gives an empty object here, so neither a question nor a
    // response is added.
    const QJsonObject field = document.array().first().toObject();
    const QJsonValue ask = field.value(QLatin1String("ask"));
    if (ask.isString() && !ask.toString().isEmpty())
        kept.append(*CustomerInfo::initWithKeyAndValue(QStringLiteral("QAVO-REG-QUESTION"), ask.toString()));
    const QJsonValue value = field.value(QLatin1String("value"));
    if (!value.isArray())
        return;
    QStringList lines;
    for (const QJsonValue& answer : value.toArray()) {
        if (!answer.isObject())
            continue;
        // Only objects count towards the limit, since other elements were skipped above.
        if (lines.size() >= CustomerInfo::kMaximumFieldsAnswers)
            break;
        const QJsonObject person = answer.toObject();
        // A missing part becomes empty text and the blanks stay: without a last name the line
        // reads "Ann  age 7", with two spaces.
        lines.append(QStringLiteral("%1 %2 age %3")
                         .arg(jsonText(person.value(QLatin1String("first_name"))), jsonText(person.value(QLatin1String("last_name"))),
                              jsonText(person.value(QLatin1String("age")))));
    }
    kept.append(*CustomerInfo::initWithKeyAndValue(QStringLiteral("QAVO-REG-RESPONSE"), lines.join(u'\n')));
}

// The package names of a PACKAGES text ("name,price,code;name,price,code"), one a line.
QString packageNames(const QString& text)
{
    // "Gold,20,G1; Silver,10,S1;" gives "Gold" and "Silver" on two lines; the empty piece after
    // the last semicolon is dropped.
    QStringList names;
    for (const QString& piece : text.trimmed().split(u';')) {
        const QString name = piece.trimmed().section(u',', 0, 0).trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names.join(u'\n');
}

} // namespace

std::optional<double> CustomerInfo::amountValue(const QString& text)
{
    // At most twelve whole digits: every such amount is a finite double that keeps its cents.
    static const QRegularExpression amount(QStringLiteral("^(\\d{1,12}(\\.\\d{0,2})?|\\.\\d{1,2})$"));
    if (!amount.match(text).hasMatch())
        return std::nullopt;
    // "12." is completed to "12.0" before the conversion; "12.5" and ".5" are converted as they
    // are.
    return QString(text.endsWith(u'.') ? text + u'0' : text).toDouble();
}

CustomerInfo::Registration CustomerInfo::registrationFromInfo(const QVariantMap& info)
{
    // Keys that differ only in case fall together and the later one wins. The source map iterates
    // in key order, so "qavo-reg-name" overrides "QAVO-REG-NAME".
    QVariantMap upper;
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        if (it.key().toUpper().startsWith(kKeyPrefix))
            upper.insert(it.key().toUpper(), it.value());

    Registration registration;
    QList<CustomerInfo> kept;
    const QString first = textOf(upper.value(QStringLiteral("QAVO-REG-NAME")));
    const QString last = textOf(upper.value(QStringLiteral("QAVO-REG-LASTNAME")));
    // One non-empty part is enough: a last name alone gives CUSTOMERNAME "Lopez" without a leading
    // blank.
    const bool combined = !first.isEmpty() || !last.isEmpty();
    if (combined) {
        QStringList parts;
        for (const QString& part : {first, last})
            if (!part.isEmpty())
                parts.append(part);
        kept.append(*initWithKeyAndValue(QStringLiteral("QAVO-REG-CUSTOMERNAME"), parts.join(u' ')));
    }
    const QString joined = QString(first + u' ' + last).trimmed();
    registration.name = nonEmpty(joined);
    registration.email = nonEmpty(textOf(upper.value(QStringLiteral("QAVO-REG-EMAIL"))));

    // CODE, TOTAL, DISCOUNT and PROMOCODE set a cart value and also fall through to the append at
    // the end; branches that end in continue keep their raw item out of the list.
    for (auto it = upper.cbegin(); it != upper.cend(); ++it) {
        const std::optional<CustomerInfo> item = initWithKeyAndValue(it.key(), it.value());
        if (!item)
            continue;
        const QString title = item->title();
        const QString text = item->stringValue();
        if (title == u"CODE") {
            registration.code = nonEmpty(text);
        } else if (title == u"TOTAL") {
            registration.prepaid = amountValue(text);
        } else if (title == u"DISCOUNT") {
            registration.discount = amountValue(text);
        } else if (title == u"FASTPASS") {
            // Without a text the flag stays unset, which differs from false: an unset value
            // removes the cart key.
            if (!text.isNull())
                registration.fastPass = QAVO_PackageDocument::flagValue(text);
            continue;
        } else if (title == u"FASTPASSSTATUS") {
            continue;
        } else if (title == u"PROMOCODE") {
            if (!text.isEmpty() && text.toUpper() != u"NULL")
                registration.promoCode = text;
        } else if (title == u"NAME" || title == u"LASTNAME") {
            // The combined CUSTOMERNAME item already shows both parts.
            if (combined)
                continue;
        } else if (title == u"FIELDS") {
            addFieldsItems(text, kept);
            continue;
        } else if (title == u"PACKAGES" && !text.isEmpty()) {
            const QString names = packageNames(text);
            // When no piece has a name, as in ";;", the raw text is kept as the item instead.
            if (!names.isEmpty()) {
                kept.append(*initWithKeyAndValue(QStringLiteral("QAVO-REG-PACKAGES"), names));
                continue;
            }
        }
        kept.append(*item);
    }
    // A stable sort keeps items of equal rank, such as all titles missing from the table, in the
    // order they were appended.
    std::stable_sort(kept.begin(), kept.end(), [](const CustomerInfo& a, const CustomerInfo& b) { return a.compare(b) < 0; });
    registration.items = kept;
    return registration;
}
