// Joining the rule fragments of several packages.
#include "QAVO_PackageBundleEngine.h"

#include "BundleTestSupport.h"

#include "CapturedStderr.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace bundletest;

namespace {

// Both times are in UTC, so which fragment is newer does not depend on the time zone of the
// machine running the tests.
const QDateTime kMonday(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC);
const QDateTime kTuesday(QDate(2026, 12, 15), QTime(9, 0), Qt::UTC);

// Stands for the copy of a rule kept by one package: the shared definition (label and condition)
// plus the one assignment for that package's own code. Fragments with the same id are meant to be
// joined; an invalid date makes an undated one.
QAVO_PackageBundleRulePtr fragment(const QString& id, const QString& plu, double threshold, const QDateTime& date,
                                   const QString& label = QStringLiteral("Prints"))
{
    auto rule = std::make_shared<QAVO_PackageBundleRule>();
    rule->setIdentifier(id);
    rule->label = label;
    rule->setConditions({condition(QAVO_BundleCondition::Cart, QAVO_BundleCondition::Subtotal, QAVO_BundleCondition::AtLeast, threshold)});
    rule->setAssignments({action(plu, QAVO_BundleAssignment::Discount, 1)});
    rule->setSourceDate(date);
    return rule;
}

QStringList members(const QAVO_PackageBundleRulePtr& rule)
{
    // The order of the assignments is kept, so comparing with this list checks the order of
    // joining as well as the codes.
    QStringList plus;
    for (const auto& assignment : rule->assignments())
        plus.append(assignment->pluCode());
    return plus;
}

} // namespace

// The fragments are taken in turn. B is newer than A and differs, so its threshold of 30 replaces
// 25. C differs from that but is older, so 30 stays. The losing fragments still contribute their
// members.
TEST(QAVO_PackageBundleMerge, TheNewestDefinitionWinsAndTheDriftIsMarked)
{
    // Has to exist before the merge runs, since the warnings are written to stderr during that
    // call.
    CapturedStderr captured;
    const auto rules = QAVO_PackageBundleEngine::rulesByMergingFragments(
        {fragment(QStringLiteral("R1"), QStringLiteral("A"), 25, kMonday), fragment(QStringLiteral("R1"), QStringLiteral("B"), 30, kTuesday),
         fragment(QStringLiteral("R1"), QStringLiteral("C"), 25, kMonday)});
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules.first()->conditions().first()->value(), 30.0);
    EXPECT_EQ(rules.first()->sourceDate(), kTuesday);
    EXPECT_TRUE(rules.first()->hasDriftedDefinitions());
    EXPECT_EQ(members(rules.first()), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    const QStringList lines = captured.lines();
    ASSERT_EQ(lines.size(), 2);
    // Only the end of the line is compared, which leaves room for a prefix before the message. The
    // package named is the one whose fragment was being joined.
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral(
        "WARNING: upgrade rule 'Prints' (R1) has drifted definitions across packages - adopting the newest (from package 'B')")));
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral(
        "WARNING: upgrade rule 'Prints' (R1) has drifted definitions across packages - keeping the newer definition (package 'C' differs)")));
}

TEST(QAVO_PackageBundleMerge, ComparesDefinitionsAsTheyAreStored)
{
    struct Case
    {
        const char* name;
        QAVO_PackageBundleRulePtr first;
        QAVO_PackageBundleRulePtr second;
        // Whether the two definitions count as different; the members are joined either way.
        bool drifted;
        // The later of the two dates, or the only valid one; invalid when neither fragment has a
        // date.
        QDateTime date;
        QStringList members;
    };
    const QString r = QStringLiteral("R1");
    // Thresholds are compared in cents: 24.999 rounds to 25.00 and equals 25, while 24.994 rounds
    // to 24.99 and does not. An absent label differs from an empty one, though QString's own ==
    // treats them as equal. Codes that differ only in case or blanks are one member, in the
    // spelling that came first.
    const Case cases[] = {
        {"equal, later date kept", fragment(r, QStringLiteral("A"), 25, kMonday), fragment(r, QStringLiteral("B"), 25, kTuesday), false, kTuesday,
         {QStringLiteral("A"), QStringLiteral("B")}},
        {"same cents", fragment(r, QStringLiteral("A"), 24.999, kMonday), fragment(r, QStringLiteral("B"), 25, kMonday), false, kMonday,
         {QStringLiteral("A"), QStringLiteral("B")}},
        {"other cents", fragment(r, QStringLiteral("A"), 24.994, kTuesday), fragment(r, QStringLiteral("B"), 25, kMonday), true, kTuesday,
         {QStringLiteral("A"), QStringLiteral("B")}},
        {"absent and empty labels", fragment(r, QStringLiteral("A"), 25, kMonday, QString()),
         fragment(r, QStringLiteral("B"), 25, kMonday, QStringLiteral("")), true, kMonday, {QStringLiteral("A"), QStringLiteral("B")}},
        {"codes differing in case", fragment(r, QStringLiteral("4x6"), 25, kMonday), fragment(r, QStringLiteral(" 4X6"), 25, kMonday), false,
         kMonday, {QStringLiteral("4x6")}},
        {"an undated fragment never wins", fragment(r, QStringLiteral("A"), 25, QDateTime()), fragment(r, QStringLiteral("B"), 30, QDateTime()),
         true, QDateTime(), {QStringLiteral("A"), QStringLiteral("B")}},
        {"a dated fragment wins over an undated rule", fragment(r, QStringLiteral("A"), 25, QDateTime()),
         fragment(r, QStringLiteral("B"), 30, kMonday), true, kMonday, {QStringLiteral("A"), QStringLiteral("B")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the warnings counted at the end belong to this case alone.
        CapturedStderr quiet;
        // The second fragment wins if its date is the expected one. The validity check matters for
        // two undated fragments: their dates are equal too, but there the first definition, 25,
        // has to stay. The value is read before the merge, so nothing the merge does to a fragment
        // can affect it.
        const double winner = c.date == c.second->sourceDate() && c.second->sourceDate().isValid() ? c.second->conditions().first()->value()
                                                                                                 : c.first->conditions().first()->value();
        const auto rules = QAVO_PackageBundleEngine::rulesByMergingFragments({c.first, c.second});
        ASSERT_EQ(rules.size(), 1);
        EXPECT_EQ(rules.first()->hasDriftedDefinitions(), c.drifted);
        EXPECT_EQ(rules.first()->sourceDate(), c.date);
        EXPECT_EQ(members(rules.first()), c.members);
        // Definitions that count as equal may still hold different doubles, such as 24.999 and 25,
        // so the value is checked only after a drift.
        if (c.drifted) {
            EXPECT_EQ(rules.first()->conditions().first()->value(), winner);
        }
        EXPECT_EQ(quiet.lines().size(), c.drifted ? 1 : 0);
    }
}

TEST(QAVO_PackageBundleMerge, SortsByPriorityLabelAndIdentifier)
{
    // The four identifiers differ, so nothing is joined and only the sorting shows. The rules go
    // in with the lowest priority first, so returning them in the given order would fail.
    auto zeta = fragment(QStringLiteral("R1"), QStringLiteral("A"), 1, kMonday, QStringLiteral("Zeta"));
    zeta->priority = 1;
    auto alpha = fragment(QStringLiteral("R2"), QStringLiteral("A"), 1, kMonday, QStringLiteral("alpha"));
    alpha->priority = 5;
    auto beta = fragment(QStringLiteral("R3"), QStringLiteral("A"), 1, kMonday, QStringLiteral("Beta"));
    beta->priority = 5;
    auto beta2 = fragment(QStringLiteral("R0"), QStringLiteral("A"), 1, kMonday, QStringLiteral("beta"));
    beta2->priority = 5;
    QStringList order;
    for (const auto& rule : QAVO_PackageBundleEngine::rulesByMergingFragments({zeta, alpha, beta, beta2}))
        order.append(rule->identifier());
    // Higher priority comes first, which puts Zeta last. Labels are compared without regard to
    // case, since by character code "Beta" would come before "alpha". "Beta" and "beta" then tie,
    // and the identifier puts R0 before R3.
    EXPECT_EQ(order, (QStringList{QStringLiteral("R2"), QStringLiteral("R0"), QStringLiteral("R3"), QStringLiteral("R1")}));
}

TEST(QAVO_PackageBundleMerge, TwoPackagesJoinedIntoANewRuleReadBackAsOne)
{
    // No identifier is set here; the fragments read back below have to end up sharing one all the
    // same.
    auto rule = std::make_shared<QAVO_PackageBundleRule>();
    rule->label = QStringLiteral("Prints");
    rule->setConditions({condition(QAVO_BundleCondition::Cart, QAVO_BundleCondition::Count, QAVO_BundleCondition::AtLeast, 2)});
    QList<QAVO_BundleAssignmentPtr> joined = {action(QStringLiteral("4x6"), QAVO_BundleAssignment::Discount, 1),
                                              action(QStringLiteral("5x7"), QAVO_BundleAssignment::NewPrice, 6)};
    rule->setAssignments(joined);
    QList<QAVO_PackageBundleRulePtr> fragments;
    for (const QAVO_BundleAssignmentPtr& member : joined) {
        // Each package stores the whole definition but only its own member. Going through the XML
        // text tests what would really be saved, not objects still in memory.
        const QString saved = QAVO_PackageBundleEngine::upgradeElementForRule(rule, member).xmlString();
        fragments.append(QAVO_PackageBundleEngine::ruleFromUpgradeElement(element(saved), member->pluCode()));
        // Stops the test before a null fragment can be dereferenced or passed to the merge.
        ASSERT_TRUE(fragments.last());
    }
    // The merge joins by identifier, so two different ones would leave two rules of one member
    // each.
    EXPECT_EQ(fragments.at(0)->identifier(), fragments.at(1)->identifier());
    const auto rules = QAVO_PackageBundleEngine::rulesByMergingFragments(fragments);
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(members(rules.first()), (QStringList{QStringLiteral("4x6"), QStringLiteral("5x7")}));
    // Both fragments were written from one definition, so any drift here would mean that saving
    // and reading changed it.
    EXPECT_FALSE(rules.first()->hasDriftedDefinitions());
}
