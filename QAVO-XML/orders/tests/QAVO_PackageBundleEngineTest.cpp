// Pricing carts with bundle rules.
#include "QAVO_PackageBundleEngine.h"

#include "BundleTestSupport.h"

#include <gtest/gtest.h>

using namespace bundletest;

namespace {

using Kind = QAVO_BundleAssignment::Kind;

// The usual cart: an 8x10 at 20.00 and three 4x6 for 15.00 together.
QList<QAVO_BundleCartItemPtr> usualCart()
{
    // Each price covers its whole line, so a 4x6 costs 15.00 / 3 = 5.00 and the cart comes to
    // 35.00. The expected savings below are worked out from these two figures.
    return {item(QStringLiteral("8x10"), 1, 20.00), item(QStringLiteral("4x6"), 3, 15.00)};
}

// A rule for the 4x6 lines once the cart's subtotal is at least 25.00.
QAVO_PackageBundleRulePtr rule(bool excludeAssigned, unsigned apply, quint64 cap, unsigned kind, double amount)
{
    // A fresh rule is made on each call, so a test can change one without touching another. All of
    // them carry the same identifier, even when two are passed to the engine together.
    auto made = std::make_shared<QAVO_PackageBundleRule>();
    made->setIdentifier(QStringLiteral("R0000002A"));
    made->excludeAssigned = excludeAssigned;
    made->apply = apply;
    made->cap = cap;
    // The threshold lies between 20.00, the subtotal without the 4x6 line, and 35.00, the subtotal
    // with it. The excludeAssigned flag alone therefore decides whether the condition holds for
    // the usual cart.
    made->setConditions({condition(QAVO_BundleCondition::Cart, QAVO_BundleCondition::Subtotal, QAVO_BundleCondition::AtLeast, 25)});
    made->setAssignments({action(QStringLiteral("4x6"), kind, amount)});
    return made;
}

} // namespace

// The cart stays the same in all cases while one property of the rule at a time is varied, so a
// failing case points to the property that caused it.
TEST(QAVO_PackageBundleEngine, PricesTheUsualCartWithEachVariantOfTheRule)
{
    struct Case
    {
        const char* name;
        bool excludeAssigned;
        // With 1 each eligible unit is lowered, three here; with 0 the same cart gives a single
        // application.
        unsigned apply;
        // An upper limit on the units lowered, where 0 means no limit.
        quint64 cap;
        unsigned kind;
        // Read according to the kind: an amount off each unit for Discount, the price a unit is to
        // have for NewPrice.
        double amount;
        bool applies;
        quint64 applications;
        // The saving over the whole line, not per unit.
        double saved;
    };
    // The first case fails because 35.00 - 15.00 = 20.00 is below 25. A new price of 3.50 saves
    // (5.00 - 3.50) x 3 = 4.50. A new price of 6.00 never raises the line: it saves 0.00, yet
    // still yields an adjustment with three applications. A discount of 7.00 is held to the unit
    // price, 5.00 x 3 = 15.00.
    const Case cases[] = {
        {"own packages left out of the subtotal", true, 1, 0, Kind::Discount, 1.00, false, 0, 0},
        {"per eligible item", false, 1, 0, Kind::Discount, 1.00, true, 3, 3.00},
        {"per quantum", false, 0, 0, Kind::Discount, 1.00, true, 1, 1.00},
        {"capped at two", false, 1, 2, Kind::Discount, 1.00, true, 2, 2.00},
        {"new price below the unit price", false, 1, 0, Kind::NewPrice, 3.50, true, 3, 4.50},
        {"new price above the unit price", false, 1, 0, Kind::NewPrice, 6.00, true, 3, 0.00},
        {"discount above the unit price saves at most the price", false, 1, 0, Kind::Discount, 7.00, true, 3, 15.00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QAVO_BundleCartItemPtr> cart = usualCart();
        const auto adjustments = QAVO_PackageBundleEngine::adjustmentsForItems(cart, {rule(c.excludeAssigned, c.apply, c.cap, c.kind, c.amount)});
        // A rule whose condition fails leaves no adjustment at all, not one with a saving of zero.
        // The loop moves on here because first() must not be called on an empty list.
        if (!c.applies) {
            EXPECT_TRUE(adjustments.isEmpty());
            continue;
        }
        // ASSERT leaves the test function, which keeps first() below from running on an empty
        // list; the remaining cases are then not run either.
        ASSERT_EQ(adjustments.size(), 1);
        EXPECT_EQ(adjustments.first()->applications(), c.applications);
        EXPECT_DOUBLE_EQ(adjustments.first()->amountSaved(), c.saved);
        // Only the 4x6 line is a target. The 8x10 helps to reach the subtotal but is not lowered
        // itself.
        EXPECT_EQ(adjustments.first()->targetItems(), QList<QAVO_BundleCartItemPtr>{cart.at(1)});
        // Items, units and saved amounts are parallel lists, one entry for each lowered line. With
        // a single target its entry equals the total of the adjustment.
        EXPECT_EQ(adjustments.first()->targetUnits(), QList<quint64>{c.applications});
        EXPECT_EQ(adjustments.first()->targetSavedAmounts(), QList<double>{c.saved});
    }
}

// A discount larger than the unit price takes the line to 0 and no further; the saving reported is
// what was taken off, also where the unit price rounds up (20.00 for three is 6.67 a unit).
TEST(QAVO_PackageBundleEngine, NoLineGoesBelowZero)
{
    struct Case { const char* name; double linePrice; double discount; double saved; };
    // In the third case the unit price is 6.67, and three times that would be 20.01, one cent more
    // than the line costs; the saving has to stop at 20.00. The last case takes 1.00 off each of
    // three units and never meets the limit.
    const Case cases[] = {{"a discount of the whole price", 15.00, 5.00, 15.00},
                          {"a discount above the price", 15.00, 7.00, 15.00},
                          {"a unit price that rounds up", 20.00, 7.00, 20.00},
                          {"a discount below the price", 20.00, 1.00, 3.00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QAVO_BundleCartItemPtr> cart = {item(QStringLiteral("4x6"), 3, c.linePrice)};
        // No conditions are set, and such a rule applies to any cart holding its item. The apply
        // and cap values keep their defaults, which lower all three units, as the saving of 3.00
        // in the last case shows.
        auto generous = std::make_shared<QAVO_PackageBundleRule>();
        generous->setAssignments({action(QStringLiteral("4x6"), Kind::Discount, c.discount)});
        const auto adjustments = QAVO_PackageBundleEngine::adjustmentsForItems(cart, {generous});
        ASSERT_EQ(adjustments.size(), 1);
        EXPECT_DOUBLE_EQ(adjustments.first()->amountSaved(), c.saved);
        EXPECT_EQ(adjustments.first()->targetSavedAmounts(), QList<double>{c.saved});
        EXPECT_DOUBLE_EQ(QAVO_PackageBundleEngine::totalSavingsForAdjustments(adjustments), c.saved);
    }
}

TEST(QAVO_PackageBundleEngine, NewPriceSavesTheDifferenceToTheUnitPrice)
{
    const auto adjustments = QAVO_PackageBundleEngine::adjustmentsForItems(usualCart(), {rule(false, 1, 0, Kind::NewPrice, 3.50)});
    ASSERT_EQ(adjustments.size(), 1);
    // The saving is spread over three applications: 4.50 / 3 = 1.50, which is 5.00 - 3.50.
    EXPECT_DOUBLE_EQ(adjustments.first()->amountSaved() / double(adjustments.first()->applications()), 1.50);
}

TEST(QAVO_PackageBundleEngine, AnItemTakenByOneRuleIsNotLoweredByALaterOne)
{
    const QList<QAVO_BundleCartItemPtr> cart = usualCart();
    // The first rule is capped at two of the three 4x6 units. The third unit stays at its price
    // but is not passed on: once a rule has lowered a line, the whole line is closed to the
    // uncapped rule after it.
    const auto adjustments = QAVO_PackageBundleEngine::adjustmentsForItems(cart, {rule(false, 1, 2, Kind::Discount, 1.00),
                                                                                  rule(false, 1, 0, Kind::Discount, 1.00)});
    ASSERT_EQ(adjustments.size(), 1);
    EXPECT_EQ(adjustments.first()->applications(), 2u);
}

TEST(QAVO_PackageBundleEngine, TheCheapestItemIsLoweredFirst)
{
    // The codes differ from those in the assignments in case and in blanks, so the test also
    // relies on both being ignored when lines are matched.
    const QList<QAVO_BundleCartItemPtr> cart = {item(QStringLiteral("A"), 1, 10.00), item(QStringLiteral("b "), 1, 6.00)};
    auto capped = std::make_shared<QAVO_PackageBundleRule>();
    // One unit may be lowered in all, which makes the engine choose between the two lines. It
    // takes the one at 6.00, although the 10.00 line comes first in the cart and in the
    // assignments.
    capped->cap = 1;
    // The two discounts differ so that the saving shows which assignment was used: 2.00 belongs to
    // the cheaper line.
    capped->setAssignments({action(QStringLiteral("a"), Kind::Discount, 1), action(QStringLiteral(" B"), Kind::Discount, 2)});
    const auto adjustments = QAVO_PackageBundleEngine::adjustmentsForItems(cart, {capped});
    ASSERT_EQ(adjustments.size(), 1);
    EXPECT_EQ(adjustments.first()->targetItems(), QList<QAVO_BundleCartItemPtr>{cart.at(1)});
    EXPECT_DOUBLE_EQ(adjustments.first()->amountSaved(), 2.00);
}

TEST(QAVO_PackageBundleEngine, CountsUnitsAndConditionsAsTheRulesSay)
{
    // A line without quantity is one unit; a line of quantity 0 is never lowered but its price counts.
    const QList<QAVO_BundleCartItemPtr> cart = {item(QStringLiteral("4x6"), std::nullopt, 5.00), item(QStringLiteral("4x6"), 0, 30.00),
                                                item(QStringLiteral("8x10"), 2, 40.00)};
    struct Case
    {
        const char* name;
        QAVO_BundleConditionPtr condition;
        bool applies;
    };
    using C = QAVO_BundleCondition;
    // The cart holds 1 + 0 + 2 = 3 units and 5.00 + 30.00 + 40.00 = 75.00. The 8x10 cases sit
    // exactly on their thresholds, two units and 40.00, to separate Below from AtMost and Above
    // from AtLeast. An unknown comparator fails even against 0. Presence ignores comparator and
    // threshold, so Below 0 still holds, but it needs at least one listed code that is in the
    // cart.
    const Case cases[] = {
        {"subtotal counts the empty line", condition(C::Cart, C::Subtotal, C::AtLeast, 75), true},
        {"count 2.5 needs three units", condition(C::Cart, C::Count, C::AtLeast, 2.5), true},
        {"count 3.5 needs four units", condition(C::Cart, C::Count, C::AtLeast, 3.5), false},
        {"equal", condition(C::Plus, C::Count, C::Equal, 2, {QStringLiteral("8X10")}), true},
        {"below", condition(C::Plus, C::Count, C::Below, 2, {QStringLiteral("8x10")}), false},
        {"at most", condition(C::Plus, C::Subtotal, C::AtMost, 40, {QStringLiteral("8x10")}), true},
        {"above", condition(C::Plus, C::Subtotal, C::Above, 40, {QStringLiteral("8x10")}), false},
        {"unknown comparator", condition(C::Cart, C::Count, 9, 0), false},
        {"presence of a missing code", condition(C::Plus, C::Presence, C::AtLeast, 0, {QStringLiteral("5x7")}), false},
        {"presence without codes", condition(C::Plus, C::Presence, C::AtLeast, 0), false},
        {"presence", condition(C::Plus, C::Presence, C::Below, 0, {QStringLiteral("8x10")}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = std::make_shared<QAVO_PackageBundleRule>();
        // The 4x6 lines have to count here: without them the cart would hold two units and 40.00,
        // and the first two cases would fail.
        made->excludeAssigned = false;
        made->setConditions({c.condition});
        made->setAssignments({action(QStringLiteral("4x6"), Kind::Discount, 1)});
        const auto adjustments = QAVO_PackageBundleEngine::adjustmentsForItems(cart, {made});
        ASSERT_EQ(adjustments.size(), c.applies ? 1 : 0);
        if (c.applies) {
            // Both 4x6 lines match the assignment, but the one of quantity 0 has no unit to lower,
            // so it is missing from the targets.
            EXPECT_EQ(adjustments.first()->targetItems(), QList<QAVO_BundleCartItemPtr>{cart.at(0)});
            EXPECT_EQ(adjustments.first()->applications(), 1u);
        }
    }
}

TEST(QAVO_PackageBundleEngine, DisabledRulesAndActionsTakeNothing)
{
    const QList<QAVO_BundleCartItemPtr> cart = usualCart();
    auto disabled = rule(false, 1, 0, Kind::Discount, 1);
    disabled->enabled = false;
    auto inert = rule(false, 1, 0, Kind::Discount, 1);
    // The rule itself stays enabled; the last argument switches off its only assignment.
    inert->setAssignments({action(QStringLiteral("4x6"), Kind::Discount, 1, false)});
    // The two idle rules come before the working one. Had either claimed the 4x6 line, the last
    // rule could not lower all three units.
    const auto adjustments = QAVO_PackageBundleEngine::adjustmentsForItems(cart, {disabled, inert, rule(false, 1, 0, Kind::Discount, 1)});
    ASSERT_EQ(adjustments.size(), 1);
    EXPECT_EQ(adjustments.first()->applications(), 3u);
}

TEST(QAVO_PackageBundleEngine, HostileAmountsStayBounded)
{
    // Multiplying 1e300 by 1e300 overflows a double to infinity, and NaN fails every ordered
    // comparison, so quantity and price both need bounding before they are used.
    const QList<QAVO_BundleCartItemPtr> cart = {item(QStringLiteral("4x6"), 1e300, 1e300), item(QStringLiteral("4x6"), std::nan(""), -1e300)};
    auto made = rule(false, 0, 0, Kind::Discount, 1e300);
    // Dividing by a threshold this small would overflow as well: 1e300 / 1e-300 is beyond the
    // range of a double.
    made->setConditions({condition(QAVO_BundleCondition::Cart, QAVO_BundleCondition::Subtotal, QAVO_BundleCondition::AtLeast, 1e-300)});
    const auto adjustments = QAVO_PackageBundleEngine::adjustmentsForItems(cart, {made});
    // How many adjustments come out is left open; each one that does must carry a finite saving.
    for (const auto& adjustment : adjustments)
        EXPECT_TRUE(std::isfinite(adjustment->amountSaved()));
}

TEST(QAVO_PackageBundleEngine, TotalsSavingsInWholeCents)
{
    auto made = rule(false, 1, 0, Kind::Discount, 1);
    // Built by hand with empty target lists, so the totals below can come only from the amounts
    // passed in, 1.10 and 2.25.
    const QList<QAVO_BundleAdjustmentPtr> adjustments = {
        std::make_shared<const QAVO_BundleAdjustment>(made, 1, 1.10, QList<QAVO_BundleCartItemPtr>{}, QList<quint64>{}, QList<double>{}),
        std::make_shared<const QAVO_BundleAdjustment>(made, 3, 2.25, QList<QAVO_BundleCartItemPtr>{}, QList<quint64>{}, QList<double>{})};
    EXPECT_DOUBLE_EQ(QAVO_PackageBundleEngine::totalSavingsForAdjustments(adjustments), 3.35);
    EXPECT_DOUBLE_EQ(QAVO_PackageBundleEngine::chargeReductionForAdjustments(adjustments), 3.35);
    EXPECT_EQ(QAVO_PackageBundleEngine::totalSavingsForAdjustments({}), 0.0);
    // The rule has no label yet, so the text falls back to "Upgrade". A single application shows
    // no count.
    EXPECT_EQ(adjustments.at(0)->displayDescription(), QStringLiteral("Upgrade \u2212$1.10"));
    // The adjustments share the rule instead of copying its label, so this change shows in
    // descriptions of adjustments made earlier.
    made->label = QStringLiteral("Prints");
    EXPECT_EQ(adjustments.at(1)->displayDescription(), QStringLiteral("Prints \u00D73 \u2212$2.25"));
}
