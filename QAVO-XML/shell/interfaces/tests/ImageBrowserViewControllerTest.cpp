/*
 * Checks which photo file names count as a customer's. The predicate is built from the customer's
 * name and the sorting mode, then asked about a file URL; a table of cases covers the two sorting
 * modes, and separate tests cover the empty name and the mode with a tag between name and number.
 */
#include "ImageBrowserViewController.h"

#include <gtest/gtest.h>

namespace {

struct NameCase
{
    const char* customer;
    bool firstUnderscore;
    const char* fileName;
    bool belongs;
};

} // namespace

// Each table row runs as a test of its own, so one wrong rule does not hide the others.
class NamePredicate : public testing::TestWithParam<NameCase> {};

TEST_P(NamePredicate, MatchesTheCustomersFileNames)
{
    const NameCase c = GetParam();
    const auto predicate = ImageBrowserViewController::namePredicateFor(QString::fromUtf8(c.customer), c.firstUnderscore);
    // Calling an empty std::function throws, so the test stops here if no predicate was made.
    ASSERT_TRUE(predicate);
    EXPECT_EQ(predicate(QUrl::fromLocalFile(QStringLiteral("/photos/") + QString::fromUtf8(c.fileName))), c.belongs)
        << c.customer << " / " << c.fileName;
}

// Matching ignores case and accents, and what follows the name decides. For customer "A",
// "A_0001.jpg" fits because digits run up to the dot, while "A_0001a.jpg" has a letter after them,
// "A_.jpg" has no digits and "A_0001" has no dot. "A_0001.mp4.jpg" fits because anything may
// follow the first dot.
INSTANTIATE_TEST_SUITE_P(
    Rules, NamePredicate,
    testing::Values(NameCase{"Jones", true, "Jones_12.jpg", true}, NameCase{"Jones", true, "jones.jpg", true},
                    NameCase{"Jones", true, "Jones.2.jpg", true},
                    NameCase{"K1234", true, "k1234_0001.jpg", true}, NameCase{"K1234", true, "K1234X_0001.jpg", false},
                    NameCase{"Jones", true, "_12.jpg", false}, NameCase{"Jose", true, "JOSÉ_3.jpg", true},
                    NameCase{"José", true, "jose_3.jpg", true},
                    // The name is literal text, never a pattern.
                    NameCase{"a+b", true, "a+b_1.jpg", true}, NameCase{"a+b", true, "aab_1.jpg", false},
                    NameCase{"J*", true, "Jones_1.jpg", false}, NameCase{"J*", false, "Jones.jpg", false},
                    // Names may hold "_": a photo is a customer's only as "<name>_<digits>" or "<name>".
                    NameCase{"A", true, "A_B_0001.jpg", false}, NameCase{"A_B", true, "a_b_0001.jpg", true},
                    NameCase{"A", true, "A_0001.jpg", true}, NameCase{"A", true, "A_0001a.jpg", false},
                    NameCase{"A", true, "A_.jpg", false}, NameCase{"A", true, "A_0001", false},
                    NameCase{"A", true, "A_0001.mp4.jpg", true}, NameCase{"A", true, "A_B_0001.mp4.jpg", false},
                    // Without first-underscore sorting: the name, a dot, anything.
                    NameCase{"Jones", false, "Jones.jpg", true}, NameCase{"Jones", false, "jones.2.jpg", true},
                    NameCase{"Jones", false, "Jones_12.jpg", false}, NameCase{"Jones", false, "Jonesy.jpg", false}));

// An empty name yields an empty function in either mode, so callers must test the predicate before
// calling it.
TEST(NamePredicate, AnEmptyNameHasNone)
{
    EXPECT_FALSE(ImageBrowserViewController::namePredicateFor(QString(), true));
    EXPECT_FALSE(ImageBrowserViewController::namePredicateFor(QString(), false));
}

// The third argument allows one extra part before the number. "A_B_0001.jpg" now belongs to "A",
// though the table above refuses it; two extra parts, as in "A_B_C_0001.jpg", are still refused.
// The tag may be missing, the digits may not.
TEST(NamePredicate, WhileNamesCarryTheBaseNameTagItStandsBetweenNameAndNumber)
{
    struct Case { const char* customer; const char* fileName; bool belongs; };
    const Case cases[] = {
        {"A", "A_Hours-Minutes-Seconds_0001.jpg", true}, {"A", "A_B_0001.jpg", true},   // B is the tag here
        {"A", "A_0001.jpg", true},                        {"A", "A_B_C_0001.jpg", false},
        {"A_B", "A_B_1030_0001.jpg", true},              {"A", "A_B_.jpg", false},
        {"A", "A_B.jpg", false},
    };
    for (const Case& c : cases) {
        const auto predicate = ImageBrowserViewController::namePredicateFor(QString::fromUtf8(c.customer), true, true);
        EXPECT_EQ(predicate(QUrl::fromLocalFile(QStringLiteral("/photos/") + QString::fromUtf8(c.fileName))), c.belongs)
            << c.customer << " / " << c.fileName;
    }
}
