// Pricing a cart with the bundle rules, in whole cents.

#include "QAVO_PackageBundleEngine.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Amounts are held far inside 64 bits, so sums and products over a cart cannot wrap; what lies
// beyond (a hostile file's 1e300) is held at the bound.
constexpr qint64 kCentsBound = qint64(1) << 52;
// The most units one cart line can count for, and the highest cap a rule can apply.
constexpr qint64 kUnitsBound = qint64(1) << 31;

// A number rounded to a whole number, halves away from zero, held at the bound; 0 when not finite.
qint64 rounded(double value)
{
    if (!std::isfinite(value))
        return 0;
    // The bound is a power of two, which a double holds exactly, so the clamped value is in range
    // for llround.
    return std::llround(std::clamp(value, -double(kCentsBound), double(kCentsBound)));
}

qint64 cents(double dollars)
{
    // Binary fractions seldom hit a whole cent, so the product is rounded and not cut: 19.99
    // becomes 1999.
    return rounded(dollars * 100.0);
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // A sum overflows only when both numbers have the same sign, so the sign of b alone tells
    // which end to hold at.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

qint64 saturatingMultiply(qint64 a, qint64 b)
{
    qint64 product = 0;
    // Factors of different sign overflow downwards, factors of the same sign upwards.
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return product;
}

// The cart as numbers, read from the items once per call.
struct Table
{
    // The three lists run parallel to the items of the cart: index i means the same line in each
    // of them.
    QStringList plus;          // normalised
    QList<qint64> units;
    QList<qint64> cents;
};

Table tableOf(const QList<QAVO_BundleCartItemPtr>& items)
{
    Table table;
    table.plus.reserve(items.size());
    table.units.reserve(items.size());
    table.cents.reserve(items.size());
    for (const QAVO_BundleCartItemPtr& item : items) {
        // A null item still gets a row, without a code, units or cents, so that the later rows
        // keep the index of their item.
        if (!item) {
            table.plus.append(QString());
            table.units.append(0);
            table.cents.append(0);
            continue;
        }
        table.plus.append(QAVO_PackageBundle::normalisedPLU(item->pluCode()));
        const std::optional<double> quantity = item->packageQuantity();
        // A line without a quantity counts as one unit. A given quantity is cut to whole units:
        // 2.9 counts as 2, while 0.5, a negative or a non-finite one counts as 0 and makes the
        // line ineligible for a saving.
        qint64 units = 1;
        if (quantity) {
            const double whole = std::isfinite(*quantity) ? std::trunc(*quantity) : 0.0;
            units = whole < 1 ? 0 : qint64(std::min(whole, double(kUnitsBound)));
        }
        table.units.append(units);
        const std::optional<double> price = item->priceExtended();
        table.cents.append(price ? cents(*price) : 0);
    }
    return table;
}

struct Measure
{
    qint64 cents = 0;
    qint64 units = 0;
};

// Over the items whose PLU is in the set (every item without a set) and not excluded.
Measure measure(const Table& table, const QSet<QString>* plus, const QSet<QString>* excluded)
{
    // A null set switches its filter off. An empty `plus` set is different: it matches no line, so
    // the measure stays 0.
    Measure total;
    for (qsizetype i = 0; i < table.plus.size(); ++i) {
        if (plus && !plus->contains(table.plus.at(i)))
            continue;
        if (excluded && excluded->contains(table.plus.at(i)))
            continue;
        total.cents = saturatingAdd(total.cents, table.cents.at(i));
        total.units = saturatingAdd(total.units, table.units.at(i));
    }
    return total;
}

bool compares(unsigned comparator, qint64 measured, qint64 threshold)
{
    // An unknown comparator never holds, which keeps the rule from applying.
    switch (comparator) {
    case QAVO_BundleCondition::AtLeast:
        return measured >= threshold;
    case QAVO_BundleCondition::Above:
        return measured > threshold;
    case QAVO_BundleCondition::Equal:
        return measured == threshold;
    case QAVO_BundleCondition::AtMost:
        return measured <= threshold;
    case QAVO_BundleCondition::Below:
        return measured < threshold;
    default:
        return false;
    }
}

qint64 floorDivide(qint64 a, qint64 b)
{
    // Integer division cuts towards zero, so a negative quotient with a remainder is lowered by
    // one: -7 / 2 gives -4 here, not -3. b must not be 0.
    const qint64 quotient = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? quotient - 1 : quotient;
}

// Whether every condition holds; the limit is lowered by the per-quantum conditions.
bool conditionsHold(const QAVO_PackageBundleRule& rule, const Table& table, const QSet<QString>& members, qint64& limit)
{
    // A rule without conditions holds. The first condition that fails ends the check, and the
    // caller then drops the rule, so a limit lowered up to that point has no effect.
    for (const QAVO_BundleConditionPtr& condition : rule.conditions()) {
        if (!condition)
            return false;
        Measure measured;
        // With a list of codes the measure covers just those codes, including ones the rule itself
        // discounts; excludeAssigned has a say only in the cart-wide branch below.
        if (condition->scope == QAVO_BundleCondition::Plus) {
            QSet<QString> plus;
            // The table holds normalised codes, so the codes of the condition have to go through
            // the same step to match.
            for (const QString& code : condition->plus)
                plus.insert(QAVO_PackageBundle::normalisedPLU(code));
            measured = measure(table, &plus, nullptr);
        } else {
            measured = measure(table, nullptr, rule.excludeAssigned ? &members : nullptr);
        }
        if (condition->measure == QAVO_BundleCondition::Presence) {
            // Presence looks at units, so a line with quantity 0 is not present. Comparator and
            // value are not read.
            if (measured.units < 1)
                return false;
            continue;
        }
        const bool subtotal = condition->measure == QAVO_BundleCondition::Subtotal;
        const qint64 number = subtotal ? measured.cents : measured.units;
        // A subtotal is compared in cents, so 50 becomes 5000. A count is compared with the
        // nearest whole number, so 2.5 asks for 3.
        const qint64 threshold = subtotal ? cents(condition->value()) : rounded(condition->value());
        if (!compares(condition->comparator, number, threshold))
            return false;
        // Each full threshold reached earns one application: a subtotal of 120.00 against 50.00
        // gives 12000 / 5000 = 2. With several such conditions the smallest result counts. The
        // test for a positive threshold also keeps the division from a zero divisor.
        if (rule.apply == QAVO_PackageBundleRule::PerQuantum && condition->comparator == QAVO_BundleCondition::AtLeast && threshold > 0)
            limit = std::min(limit, floorDivide(number, threshold));
    }
    return true;
}

// Prices one rule: collects its enabled member codes, checks the conditions, gathers the cart
// lines it may discount and spreads the applications over them, cheapest unit first. Returns null
// when the rule does not apply, and in that case `taken` is unchanged, so later rules still find
// those lines.
QAVO_BundleAdjustmentPtr adjustmentOf(const QAVO_PackageBundleRulePtr& rule, const QList<QAVO_BundleCartItemPtr>& items,
                                      const Table& table, QSet<const QAVO_BundleCartItem*>& taken)
{
    if (!rule || !rule->enabled)
        return nullptr;
    const QList<QAVO_BundleAssignmentPtr> assignments = rule->assignments();
    QSet<QString> members;
    for (const QAVO_BundleAssignmentPtr& assignment : assignments) {
        if (assignment && assignment->enabled)
            members.insert(QAVO_PackageBundle::normalisedPLU(assignment->pluCode()));
    }
    if (members.isEmpty())
        return nullptr;

    // Starts without a limit; only per-quantum conditions lower it, so for other rules the
    // eligible units and the cap decide.
    qint64 limit = std::numeric_limits<qint64>::max();
    if (!conditionsHold(*rule, table, members, limit))
        return nullptr;

    QList<qsizetype> eligible;
    qint64 eligibleUnits = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Lines claimed by an earlier rule are passed over. The test for at least one unit also
        // protects unitPrice below, which divides by the units.
        if (items.at(i) && table.units.at(i) >= 1 && members.contains(table.plus.at(i)) && !taken.contains(items.at(i).get())) {
            eligible.append(i);
            eligibleUnits = saturatingAdd(eligibleUnits, table.units.at(i));
        }
    }
    const auto unitPrice = [&](qsizetype i) { return double(table.cents.at(i)) / double(table.units.at(i)); };
    // The cheapest units are served first, so when applications run short the dearer ones go
    // without. The stable sort leaves lines of equal unit price in cart order.
    std::stable_sort(eligible.begin(), eligible.end(), [&](qsizetype a, qsizetype b) { return unitPrice(a) < unitPrice(b); });

    qint64 applications = std::min(limit, eligibleUnits);
    // A cap of 0 means none. The bound is applied while the cap is still unsigned, so a huge value
    // cannot turn negative in the conversion.
    if (rule->cap != 0)
        applications = std::min<qint64>(applications, qint64(std::min<quint64>(rule->cap, quint64(kUnitsBound))));
    if (applications <= 0)
        return nullptr;

    QList<QAVO_BundleCartItemPtr> targetItems;
    QList<quint64> targetUnits;
    QList<double> targetSaved;
    qint64 total = 0;
    qint64 left = applications;
    for (qsizetype i : std::as_const(eligible)) {
        if (left <= 0)
            break;
        const QAVO_BundleCartItemPtr& item = items.at(i);
        // One application covers one unit. With 3 applications and lines of 2 and 4 units, the
        // first line gets 2 and the second 1.
        const qint64 placed = std::min(left, table.units.at(i));
        qint64 perUnit = 0;
        // When no assignment is found the line saves 0, but still uses up its applications and is
        // claimed.
        if (const QAVO_BundleAssignmentPtr action = rule->assignmentForPLU(item->pluCode())) {
            // A unit saves at most its own price, and a line at most what it costs: a discount larger
            // than the price lowers the line to 0, and the saving reported is what was taken off.
            const qint64 price = rounded(unitPrice(i));
            // A new price of 15.00 on a unit of 20.00 saves 500 cents; one above the present price
            // saves nothing.
            if (action->kind == QAVO_BundleAssignment::NewPrice)
                perUnit = std::max<qint64>(0, price - cents(action->amount));
            else
                perUnit = std::min(cents(action->amount), price);
        }
        // Rounding the unit price can overshoot the line: 2 units for 1001 cents give 501 each,
        // 1002 together, which is held at 1001.
        const qint64 saved = std::min(saturatingMultiply(perUnit, placed), table.cents.at(i));
        total = saturatingAdd(total, saved);
        targetItems.append(item);
        targetUnits.append(quint64(placed));
        targetSaved.append(double(saved) / 100.0);
        // Claims the whole line, even when just some of its units were discounted; the rest is not
        // open to later rules.
        taken.insert(item.get());
        left -= placed;
    }
    return std::make_shared<const QAVO_BundleAdjustment>(rule, quint64(applications), double(total) / 100.0, targetItems,
                                                         targetUnits, targetSaved);
}

} // namespace

QList<QAVO_BundleAdjustmentPtr> QAVO_PackageBundleEngine::adjustmentsForItems(const QList<QAVO_BundleCartItemPtr>& items,
                                                                              const QList<QAVO_PackageBundleRulePtr>& rules)
{
    // Read once, before the first rule, so conditions and unit prices of each rule rest on the
    // cart's original amounts and not on what earlier rules took off.
    const Table table = tableOf(items);
    // Shared by the rules of this call, so their order decides who gets a line that two of them
    // could discount. The raw pointers stay valid because `items` holds the objects throughout.
    QSet<const QAVO_BundleCartItem*> taken;
    QList<QAVO_BundleAdjustmentPtr> adjustments;
    for (const QAVO_PackageBundleRulePtr& rule : rules) {
        if (QAVO_BundleAdjustmentPtr adjustment = adjustmentOf(rule, items, table, taken))
            adjustments.append(std::move(adjustment));
    }
    return adjustments;
}

double QAVO_PackageBundleEngine::totalSavingsForAdjustments(const QList<QAVO_BundleAdjustmentPtr>& adjustments)
{
    qint64 total = 0;
    for (const QAVO_BundleAdjustmentPtr& adjustment : adjustments) {
        // Going back to whole cents keeps binary fractions from adding up: 0.10 and 0.20 are
        // summed as 10 and 20.
        if (adjustment)
            total = saturatingAdd(total, cents(adjustment->amountSaved()));
    }
    return double(total) / 100.0;
}

double QAVO_PackageBundleEngine::chargeReductionForAdjustments(const QList<QAVO_BundleAdjustmentPtr>& adjustments)
{
    return totalSavingsForAdjustments(adjustments);
}

void QAVO_PackageBundleEngine::install()
{
    // Only the element, identifier and merge operations go through the hooks; pricing and the
    // companion check are called on this class directly.
    QAVO_PackageBundle::Hooks hooks;
    hooks.ruleFromUpgradeElement = &ruleFromUpgradeElement;
    hooks.rulesByMergingFragments = &rulesByMergingFragments;
    hooks.upgradeElementForRule = &upgradeElementForRule;
    hooks.ruleIdentifierOfUpgradeElement = &ruleIdentifierOfUpgradeElement;
    hooks.newRuleIdentifier = &newRuleIdentifier;
    hooks.upgradeElementsReplacingRuleID = &upgradeElementsReplacingRuleID;
    hooks.requirementFromElement = &requirementFromElement;
    hooks.elementForRequirement = &elementForRequirement;
    QAVO_PackageBundle::setHooks(std::move(hooks));
}
