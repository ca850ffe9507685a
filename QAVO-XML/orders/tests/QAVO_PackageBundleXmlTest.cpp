// Upgrade and requiresItem elements, and rule identifiers.
#include "QAVO_PackageBundleEngine.h"

#include "BundleTestSupport.h"

#include "CapturedStderr.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace bundletest;

namespace {

// The tests push small XML fragments through the package bundle engine and check the rules and
// requirements that come out, then turn them back into XML. Here read makes a rule from an upgrade
// element for an owner PLU, 4x6 unless told otherwise, and written goes the other way for the
// rule's first assignment, so the two together form a round trip. Tests that count log lines
// create a CapturedStderr before the reads whose messages they expect. The later tests call the
// engine directly for new identifiers, for replacing a rule's fragment in a list and for
// requiresItem elements.
QAVO_PackageBundleRulePtr read(const QString& text, const QString& owner = QStringLiteral("4x6"))
{
    return QAVO_PackageBundleEngine::ruleFromUpgradeElement(element(text), owner);
}

// An upgrade element stands for one assignment of a rule, so the writer needs to be told which.
// Taking the first requires a rule with at least one assignment, since first() must not be called
// on an empty list.
QString written(const QAVO_PackageBundleRulePtr& rule)
{
    return QAVO_PackageBundleEngine::upgradeElementForRule(rule, rule->assignments().first()).xmlString();
}

} // namespace

TEST(QAVO_PackageBundleXml, ReadsTheRuleFieldsAndWritesThemInTheirOrder)
{
    // The attributes stand in the order, quoting and escaping the writer uses, because the last
    // check compares the whole text with what is written back. Changing the order here would break
    // that comparison even though the rule would read the same.
    const QString text = QStringLiteral(
        "<upgrade enabled=\"no\"><rule id=\"R0000002A\" label=\"Prints\" priority=\"5\" enabled=\"no\" cap=\"2\" apply=\"perQuantum\" "
        "excludeAssigned=\"no\" pluSuffix=\"-B\"><condition scope=\"plu\" plu=\"4x6,8x10\" measure=\"count\" comparator=\"&gt;\" value=\"4.50\"/>"
        "<condition measure=\"presence\"/></rule><action type=\"newPrice\" amount=\"5\" pluSuffix=\"-N\"/></upgrade>");
    const QAVO_PackageBundleRulePtr rule = read(text);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->identifier(), QStringLiteral("R0000002A"));
    EXPECT_EQ(rule->priority, 5);
    // Two switches are read here: enabled on the rule element lands on the rule, and enabled on
    // the upgrade element lands on the assignment, checked further down. Both are "no" in the
    // text.
    EXPECT_FALSE(rule->enabled);
    EXPECT_FALSE(rule->excludeAssigned);
    EXPECT_EQ(rule->cap, 2u);
    EXPECT_EQ(rule->apply, QAVO_PackageBundleRule::PerQuantum);
    ASSERT_EQ(rule->conditions().size(), 2);
    EXPECT_EQ(rule->conditions().at(0)->debugDescription(), QStringLiteral("<QAVO_BundleCondition plu(4x6,8x10) count > 4.50>"));
    ASSERT_EQ(rule->assignments().size(), 1);
    const auto assignment = rule->assignments().first();
    // The assignment's PLU is not in the XML: it is the owner passed to read.
    EXPECT_EQ(assignment->pluCode(), QStringLiteral("4x6"));
    EXPECT_FALSE(assignment->enabled);
    EXPECT_EQ(assignment->kind, QAVO_BundleAssignment::NewPrice);
    // Both levels carry a pluSuffix, -B on the rule and -N on the action. The one on the action
    // becomes the override of this assignment.
    EXPECT_EQ(assignment->pluSuffixOverride, QStringLiteral("-N"));
    EXPECT_EQ(written(rule), text);
}

TEST(QAVO_PackageBundleXml, ReadsOddAttributesAsTheirDefaults)
{
    // The rule text is spliced into the rule element as its attributes; cap and apply are the
    // values expected after reading.
    struct Case
    {
        const char* rule;
        quint64 cap;
        unsigned apply;
    };
    // A cap that is no whole number of applications is no cap at all, never a saturated one.
    const Case cases[] = {{"cap='-3' apply='perquantum'", 0, 0}, {"apply='x'", 0, 0}, {"apply='PEREligibleItem' cap='7'", 7, 1}, {"apply=''", 0, 1},
                          {"cap='99999999999999999999'", 0, 1}, {"cap='2147483648'", 0, 1}, {"cap='1e3'", 0, 1}, {"cap='2.5'", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto rule = read(QStringLiteral("<upgrade><rule id='R1' %1/></upgrade>").arg(QLatin1String(c.rule)));
        ASSERT_TRUE(rule);
        EXPECT_EQ(rule->cap, c.cap);
        EXPECT_EQ(rule->apply, c.apply);
        EXPECT_TRUE(rule->enabled);
        EXPECT_EQ(rule->assignments().first()->kind, QAVO_BundleAssignment::Discount);   // no action: a discount
    }

    // Three conditions with gaps: the first names no measure, the second has blanks, empty entries
    // and a line break in its PLU list and no comparator, and the third has a list of nothing but
    // commas.
    const auto rule = read(QStringLiteral("<upgrade><rule id='R1'><condition comparator='&gt;=' value='25'/><condition plu=' 4x6 , ,\n8x10 '/>"
                                          "<condition plu=',,' measure='presence'/></rule><action amount='4.5'/></upgrade>"));
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->conditions().at(0)->comparator, QAVO_BundleCondition::AtLeast);
    EXPECT_EQ(rule->conditions().at(1)->comparator, QAVO_BundleCondition::AtLeast);
    // Entries are trimmed and empty ones dropped, so " 4x6 , ,\n8x10 " leaves two PLUs.
    EXPECT_EQ(rule->conditions().at(1)->plus, (QStringList{QStringLiteral("4x6"), QStringLiteral("8x10")}));
    EXPECT_TRUE(rule->conditions().at(2)->plus.isEmpty());
    // Written back, the gaps are filled: measure becomes subtotal, comparator >=, a missing value
    // 0, and the action gets the type discount. A presence condition is written without comparator
    // or value, an empty PLU list without plu, and enabled is left out when it is on, though
    // priority is written even at 0.
    EXPECT_EQ(written(rule), QStringLiteral("<upgrade><rule id=\"R1\" priority=\"0\"><condition measure=\"subtotal\" comparator=\"&gt;=\" value=\"25\"/>"
                                            "<condition plu=\"4x6,8x10\" measure=\"subtotal\" comparator=\"&gt;=\" value=\"0\"/>"
                                            "<condition measure=\"presence\"/></rule><action type=\"discount\" amount=\"4.50\"/></upgrade>"));
    // Whole numbers are written without decimals and others with two, which is why 25 stays "25"
    // above while 4.5 becomes "4.50".
    EXPECT_EQ(QAVO_PackageBundle::valueText(4.5), QStringLiteral("4.50"));
    EXPECT_EQ(QAVO_PackageBundle::valueText(5), QStringLiteral("5"));
}

TEST(QAVO_PackageBundleXml, SkipsFragmentsWithoutIdentifierAndKeepsUnknownActionsInert)
{
    CapturedStderr captured;
    // Three ways to get no rule: no identifier, an element name in the wrong case, and an empty
    // owner PLU. Of these, just the first leaves a log line.
    EXPECT_FALSE(read(QStringLiteral("<upgrade><rule/></upgrade>")));
    EXPECT_FALSE(read(QStringLiteral("<Upgrade><rule id='R1'/></Upgrade>")));
    EXPECT_FALSE(read(QStringLiteral("<upgrade><rule id='R1'/></upgrade>"), QString()));
    // The action type is read whatever its case, unlike the element name above.
    const auto discount = read(QStringLiteral("<upgrade><rule id='R1'/><action type='Discount' amount='2'/></upgrade>"));
    ASSERT_TRUE(discount);
    EXPECT_EQ(discount->assignments().first()->amount, 2.0);
    // An unknown action type keeps the rule but drops its amount, so the 2 becomes 0 and the rule
    // has no effect on a price.
    const auto inert = read(QStringLiteral("<upgrade><rule id='R1'/><action type='percent' amount='2'/></upgrade>"));
    ASSERT_TRUE(inert);
    EXPECT_EQ(inert->assignments().first()->amount, 0.0);
    const QStringList lines = captured.lines();
    // Five reads, two messages: the missing identifier and the unknown action type. A message
    // added to one of the quiet cases would show up here.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("<upgrade> in package '4x6' has no rule id - skipped")));
    EXPECT_TRUE(lines.at(1).contains(QStringLiteral("unknown upgrade action type 'percent' in package '4x6' (rule R1) - treating as inert")));
}

TEST(QAVO_PackageBundleXml, AnAmountThatIsNoMoneyLeavesTheRuleOut)
{
    // A discount of -5 would raise the line it lowers; the others are no amounts at all.
    for (const char* amount : {"-5", "-0.01", "NaN", "1e3", "0x10", "4.999", "abc", "1000000"}) {
        // A new capture for each amount, so that a message from an earlier pass cannot satisfy the
        // check below.
        CapturedStderr captured;
        EXPECT_FALSE(read(QStringLiteral("<upgrade><rule id='R1'/><action type='discount' amount='%1'/></upgrade>").arg(QLatin1String(amount))))
            << amount;
        EXPECT_TRUE(captured.text().contains(QStringLiteral("rule R1 in package '4x6' has the amount"))) << amount;
    }
    // An empty amount reads as 0 and keeps the rule; it is not treated as a malformed one.
    for (const auto& [amount, value] : {std::pair{"5", 5.0}, std::pair{"2.50", 2.5}, std::pair{"0", 0.0}, std::pair{"", 0.0}}) {
        const auto rule = read(QStringLiteral("<upgrade><rule id='R1'/><action type='newPrice' amount='%1'/></upgrade>").arg(QLatin1String(amount)));
        ASSERT_TRUE(rule) << amount;
        EXPECT_EQ(rule->assignments().first()->amount, value) << amount;
    }
}

TEST(QAVO_PackageBundleXml, BoundsHostileRules)
{
    QString conditions;
    // The first condition lists the PLU "a" 5000 times and the other 999 list it once, so both
    // limits are passed by a single rule.
    for (int i = 0; i < 1000; ++i)
        conditions += QStringLiteral("<condition plu='%1'/>").arg(QStringLiteral("a,").repeated(i == 0 ? 5000 : 1));
    CapturedStderr captured;
    const auto rule = read(QStringLiteral("<upgrade><rule id='R1'>%1</rule></upgrade>").arg(conditions));
    ASSERT_TRUE(rule);
    // Of 1000 conditions 256 remain, and of 5000 PLUs 1024. The repeated "a" is not merged, or the
    // list would have one entry.
    EXPECT_EQ(rule->conditions().size(), 256);
    EXPECT_EQ(rule->conditions().first()->plus.size(), 1024);
    // Each limit is reported once, not once for every condition or PLU dropped.
    EXPECT_EQ(captured.lines().size(), 2);
}

TEST(QAVO_PackageBundleXml, ARuleWithoutIdentifierKeepsTheOneItIsFirstWrittenWith)
{
    // The rule starts without an identifier and has two assignments. Writing it is not free of
    // side effects: the first call stores the new identifier in the rule, so that the second
    // fragment carries the same one and both can be recognised as parts of one rule.
    auto rule = std::make_shared<QAVO_PackageBundleRule>();
    rule->setAssignments({action(QStringLiteral("4x6"), 0, 1), action(QStringLiteral("8x10"), 0, 2)});
    const XmlElement first = QAVO_PackageBundleEngine::upgradeElementForRule(rule, rule->assignments().at(0));
    const XmlElement second = QAVO_PackageBundleEngine::upgradeElementForRule(rule, rule->assignments().at(1));
    const QString id = QAVO_PackageBundleEngine::ruleIdentifierOfUpgradeElement(first);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^R[0-9A-F]{8}$")).match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(QAVO_PackageBundleEngine::ruleIdentifierOfUpgradeElement(second), id);
    EXPECT_EQ(rule->identifier(), id);

    auto other = std::make_shared<QAVO_PackageBundleRule>();
    other->setAssignments({action(QStringLiteral("4x6"), 0, 1)});
    // The returned element is not needed; the call is made for the identifier it leaves in the
    // rule.
    QAVO_PackageBundleEngine::upgradeElementForRule(other, other->assignments().at(0));
    EXPECT_NE(other->identifier(), id);
}

TEST(QAVO_PackageBundleXml, ReplacesTheFragmentOfARule)
{
    // The fragment to be replaced sits in the middle, between another rule and a fragment without
    // an identifier, so a change of order or a wrong match would be noticed.
    const QList<XmlElement> list = {element(QStringLiteral("<upgrade><rule id='R1'/></upgrade>")),
                                    element(QStringLiteral("<upgrade><rule id='R0000002A'/></upgrade>")),
                                    element(QStringLiteral("<upgrade><rule/></upgrade>"))};
    const XmlElement replacement = element(QStringLiteral("<upgrade><rule id='R0000002A' label='new'/></upgrade>"));
    const QList<XmlElement> replaced = QAVO_PackageBundleEngine::upgradeElementsReplacingRuleID(list, QStringLiteral("R0000002A"), replacement);
    ASSERT_EQ(replaced.size(), 3);
    // The old fragment is taken out and the new one added at the end, not put in the old place:
    // R1, R0000002A, none becomes R1, none, R0000002A.
    EXPECT_EQ(replaced.at(0).xmlString(), list.at(0).xmlString());
    EXPECT_EQ(replaced.at(1).xmlString(), list.at(2).xmlString());
    EXPECT_EQ(replaced.at(2).xmlString(), replacement.xmlString());
    // A null replacement removes the fragment and adds nothing, so three elements become two.
    EXPECT_EQ(QAVO_PackageBundleEngine::upgradeElementsReplacingRuleID(list, QStringLiteral("R0000002A"), XmlElement()).size(), 2);
}

TEST(QAVO_PackageBundleXml, ReadsAndWritesRequirements)
{
    // The element name is accepted in lower case, and a group alone is enough to make a
    // requirement. Blanks around the group name are trimmed.
    const auto group = QAVO_PackageBundleEngine::requirementFromElement(element(QStringLiteral("<requiresitem group=' Frames '/>")),
                                                                        QStringLiteral("8x10"), QStringLiteral("Big Print"));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->requiredPLU(), QStringLiteral(""));
    // Qt treats a null and an empty string as equal, so the comparison above cannot tell them
    // apart. This check holds the requirement to a PLU that is empty but not null.
    EXPECT_FALSE(group->requiredPLU().isNull());
    EXPECT_EQ(group->requiredGroup, QStringLiteral("Frames"));
    EXPECT_EQ(group->ownerName, QStringLiteral("Big Print"));
    EXPECT_FALSE(group->enforce);
    // A PLU of blanks with no group requires nothing, so there is no requirement even though a
    // message is given.
    EXPECT_FALSE(QAVO_PackageBundleEngine::requirementFromElement(element(QStringLiteral("<requiresItem PLU=' ' message='x'/>")), {}, {}));
    EXPECT_FALSE(QAVO_PackageBundleEngine::requirementFromElement(element(QStringLiteral("<requires PLU='A'/>")), {}, {}));

    const QString text = QStringLiteral("<requiresItem PLU=\"FR-8\" group=\"Frames\" enforce=\"yes\" message=\"Add a frame\"/>");
    const auto full = QAVO_PackageBundleEngine::requirementFromElement(element(text), QStringLiteral("8x10"), {});
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->enforce);
    // The owner shown is the PLU passed in, and the required PLU is named although a group is set
    // as well.
    EXPECT_EQ(full->debugDescription(), QStringLiteral("<QAVO_PackageRequirement 8x10 requires FR-8 (enforced)>"));
    EXPECT_EQ(QAVO_PackageBundleEngine::elementForRequirement(full).xmlString(), text);
}
