// Companion requirements a cart does not meet.
#include "QAVO_PackageBundleEngine.h"

#include "BundleTestSupport.h"

#include <gtest/gtest.h>

using namespace bundletest;

namespace {

// The owner is the item that needs a companion, and the required code names that companion.
// Without a requiredName the texts have only the code to show.
QAVO_PackageRequirementPtr requirement(const QString& ownerPLU, const QString& ownerName, const QString& requiredPLU, bool enforce,
                                       const QString& requiredName = {})
{
    auto made = std::make_shared<QAVO_PackageRequirement>(requiredPLU);
    made->ownerPLU = ownerPLU;
    made->ownerName = ownerName;
    made->enforce = enforce;
    made->setRequiredName(requiredName);
    return made;
}

} // namespace

// The two 8x10 lines are written differently but belong to the same owner, so they share one
// violation instead of giving one each.
TEST(QAVO_PackageBundleRequirements, AMissingCompanionIsAViolationOfEveryOwnerLine)
{
    const QList<QAVO_BundleCartItemPtr> cart = {item(QStringLiteral("8x10"), 1, 20), item(QStringLiteral("4x6"), 1, 5),
                                                item(QStringLiteral(" 8X10"), 2, 40)};
    const auto frame = requirement(QStringLiteral("8x10"), QStringLiteral("Big Print"), QStringLiteral("FR-8"), true, QStringLiteral("Frame"));
    const auto violations = QAVO_PackageBundleEngine::violationsForItems(cart, {frame});
    ASSERT_EQ(violations.size(), 1);
    EXPECT_TRUE(violations.first()->enforce());
    // One enforced violation is enough to make the whole list require enforcement.
    EXPECT_TRUE(QAVO_PackageBundleEngine::violationsRequireEnforcement(violations));
    // The offending lines come in cart order, and the 4x6 line between them is left out.
    EXPECT_EQ(violations.first()->offendingItems(), (QList<QAVO_BundleCartItemPtr>{cart.at(0), cart.at(2)}));
    EXPECT_EQ(violations.first()->displayDescription(), QStringLiteral("Big Print (8x10) requires Frame (FR-8), which is not in the cart."));
    EXPECT_EQ(violations.first()->debugDescription(),
              QStringLiteral("<QAVO_BundleRequirementViolation ENFORCE 'Big Print (8x10) requires Frame (FR-8), which is not in the cart.'>"));

    // A message on the requirement replaces the generated sentence entirely. The violations are
    // computed again here, from the same requirement object.
    frame->message = QStringLiteral("Every 8x10 goes in a frame.");
    EXPECT_EQ(QAVO_PackageBundleEngine::violationsForItems(cart, {frame}).first()->displayDescription(), frame->message);

    // The companion in other letters and with blanks around it satisfies the requirement.
    EXPECT_TRUE(QAVO_PackageBundleEngine::violationsForItems(cart + QList{item(QStringLiteral(" fr-8\n"), 1, 10)}, {frame}).isEmpty());
}

TEST(QAVO_PackageBundleRequirements, RequirementsThatCannotBeBrokenGiveNothing)
{
    const QList<QAVO_BundleCartItemPtr> cart = {item(QStringLiteral("8x10"), 1, 20)};
    // A requirement for a group gives no violation even with enforce set; its text names the group
    // instead of a single item.
    auto group = requirement(QStringLiteral("8x10"), {}, QStringLiteral(""), true);
    group->requiredGroup = QStringLiteral("Frames");
    EXPECT_EQ(group->displayRequired(), QStringLiteral("any item from \u201CFrames\u201D"));
    // The second requirement asks for the owner's own code in another case, so the owner's
    // presence already meets it. The third has an owner that is not in the cart, so it does not
    // come into play.
    const QList<QAVO_PackageRequirementPtr> requirements = {group, requirement(QStringLiteral("8x10"), {}, QStringLiteral("8X10"), true),
                                                            requirement(QStringLiteral("5x7"), {}, QStringLiteral("FR-5"), true)};
    EXPECT_TRUE(QAVO_PackageBundleEngine::violationsForItems(cart, requirements).isEmpty());
    EXPECT_TRUE(QAVO_PackageBundleEngine::violationsForItems(cart, {}).isEmpty());
    // An empty list of violations never calls for enforcement.
    EXPECT_FALSE(QAVO_PackageBundleEngine::violationsRequireEnforcement({}));
}

TEST(QAVO_PackageBundleRequirements, OnePairGivesOneViolationAndEnforcedOnesComeFirst)
{
    const QList<QAVO_BundleCartItemPtr> cart = {item(QStringLiteral("ZP"), 1, 1), item(QStringLiteral("AL"), 1, 1),
                                                item(QStringLiteral("CA"), 1, 1), item(QStringLiteral("8x10"), 1, 1)};
    // The first two requirements name the same pair, as FR-8 and fr-8 are one code. The earlier
    // one is kept, so the pair stays unenforced although the later one has enforce set. X is not
    // in the cart, so the other three are all broken.
    const auto violations = QAVO_PackageBundleEngine::violationsForItems(
        cart, {requirement(QStringLiteral("8x10"), {}, QStringLiteral("FR-8"), false), requirement(QStringLiteral("8x10"), {}, QStringLiteral("fr-8"), true),
               requirement(QStringLiteral("ZP"), QStringLiteral("Zoom Print"), QStringLiteral("X"), true),
               requirement(QStringLiteral("AL"), QStringLiteral("Album"), QStringLiteral("X"), false),
               requirement(QStringLiteral("CA"), QStringLiteral("canvas"), QStringLiteral("X"), true)});
    QStringList owners;
    for (const auto& violation : violations)
        owners.append(violation->requirement()->displayOwner() + (violation->enforce() ? QStringLiteral("!") : QString()));
    // Enforced violations lead, and within each half the owner's text decides without regard to
    // case: by character code "Zoom Print" would come before "canvas". An owner without a name is
    // shown by its code alone, and "8x10" sorts ahead of "Album".
    EXPECT_EQ(owners, (QStringList{QStringLiteral("canvas (CA)!"), QStringLiteral("Zoom Print (ZP)!"), QStringLiteral("8x10"),
                                   QStringLiteral("Album (AL)")}));
}
