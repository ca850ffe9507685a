#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// One registration value of the current customer ("QAVO-REG-<TITLE>"), as the customer
// information panel and the notes of the customer record show it. Items are kept in rank order;
// two items are the same entry when their titles are equal. A plain value.
class CustomerInfo
{
public:
    static const QString kKeyPrefix;   // "QAVO-REG-"
    static const QString kNotesKey;    // "QAVO-REG-NOTES"
    // The rank of a title the table does not know: after every known title.
    static constexpr double kUnrankedRank = 100;

    // An empty item (no title, no value), as a table shows past the last item.
    CustomerInfo() = default;
    // None unless the key, in upper case, starts with the prefix. A string value is kept, a number
    // or boolean becomes its text, anything else no value.
    static std::optional<CustomerInfo> initWithKeyAndValue(const QString& key, const QVariant& value);

    // The key without its prefix, in upper case ("NOTES").
    QString title() const { return m_title; }
    // The value as text; with asCommaDelimitedString, its lines joined with ", ". Null for no value.
    QString stringValue() const;
    bool asCommaDelimitedString() const { return m_asCommaDelimitedString; }
    void setAsCommaDelimitedString(bool on) { m_asCommaDelimitedString = on; }

    // Title → rank; lower ranks come first.
    static const QHash<QString, double>& ranks();
    double rank() const;
    // Negative, zero or positive as this item's rank is below, equal to or above the other's.
    int compare(const CustomerInfo& other) const;
    bool operator==(const CustomerInfo& other) const { return m_title == other.m_title; }
    bool operator!=(const CustomerInfo& other) const { return !(*this == other); }
    QString description() const;

    // Puts the item at its rank in the sorted list: over an item with the same title found at the
    // first place of that rank, else inserted there. Answers the index and whether it replaced.
    struct Placement
    {
        qsizetype index = 0;
        bool replaced = false;
    };
    static Placement placeByRank(QList<CustomerInfo>& items, const CustomerInfo& item);

    // ---- A registration as a whole
    // What a registration dictionary ("QAVO-REG-..." keys, any case; other keys ignored) gives: the
    // items to show, in rank order, and the values the shopping cart reads. An absent value removes
    // its cart key.
    struct Registration
    {
        QList<CustomerInfo> items;
        std::optional<QString> code;
        std::optional<double> prepaid;    // TOTAL
        std::optional<double> discount;   // DISCOUNT
        std::optional<bool> fastPass;     // FASTPASS
        std::optional<QString> promoCode; // none for "NULL"
        std::optional<QString> name;      // first and last name
        std::optional<QString> email;
    };
    // The longest FIELDS text that is parsed, and the most answers read from it.
    static constexpr qsizetype kMaximumFieldsBytes = 64 * 1024;
    static constexpr qsizetype kMaximumFieldsAnswers = 100;
    static Registration registrationFromInfo(const QVariantMap& info);
    // An amount of money as the registration sends it: digits with at most two decimals, nothing
    // else (no sign, exponent or blanks inside). None for any other text.
    static std::optional<double> amountValue(const QString& text);

private:
    QString m_title;
    QString m_value;
    bool m_asCommaDelimitedString = false;
};

inline size_t qHash(const CustomerInfo& info, size_t seed = 0)
{
    return qHash(info.title(), seed);
}
