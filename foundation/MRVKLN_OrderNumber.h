#pragma once

#include <QString>
#include <QStringView>
#include <QVariant>

#include <optional>

// The one reader of the money, quantities and copies that outside files carry: package and job
// files, bundle rules, outputs, outside orders and register replies all read their numbers here,
// so a hostile text ("-5.00", "1e3", "0x10", "NaN", 2147483648) is refused the same way wherever it
// comes from. Each reader answers nothing for a refused value and says why in `refusal`.
class MRVKLN_OrderNumber
{
public:
    // 999,999.99: no price, discount or amount of a photo station comes near it.
    static constexpr qint64 kMaxCents = 99'999'999;
    // Quantities and copies are whole numbers from 1 to this.
    static constexpr qint64 kMaxCount = 999;

    // An amount of money in whole cents from a price text as operators write one ("$12.50 each",
    // "12,50 €", "1.234,50", "1,250.00"): the first number of the text, with at most two decimals
    // after a point or a comma, groups of three digits before it, not negative, at most kMaxCents.
    // A text without a number, with a minus before its number, with a letter glued to it ("1e3",
    // "0x10") or with more decimals is refused.
    static std::optional<qint64> centsOfText(QStringView text, QString* refusal = nullptr);
    // The same of a stored value: a text as above; a number when finite, not negative, at most two
    // decimals and at most kMaxCents; anything else (flags, lists) is refused.
    static std::optional<qint64> centsOf(const QVariant& value, QString* refusal = nullptr);
    // centsOf() in currency units.
    static std::optional<double> amountOf(const QVariant& value, QString* refusal = nullptr);

    // A whole number from `minimum` to `maximum`: a text that is one decimal integer after white
    // space ("+3", "12", "4.0"), or a number of that value. Exponents, hexadecimal, fractions, text
    // around the digits and values out of range are refused.
    static std::optional<qint64> wholeOf(const QVariant& value, qint64 minimum, qint64 maximum, QString* refusal = nullptr);
    // A quantity or copy count: a whole number from 1 to kMaxCount.
    static std::optional<qint64> countOf(const QVariant& value, QString* refusal = nullptr)
    {
        return wholeOf(value, 1, kMaxCount, refusal);
    }

    // "12.50" for 1250.
    static QString centsText(qint64 cents);
};
