// Matching that ignores case and diacritics, with the wildcards a user may type.
#include "MRVKLN_FoldedMatch.h"

#include <QByteArray>

#include <gtest/gtest.h>

TEST(MRVKLN_FoldedMatch, ContainsTypedIgnoresCaseAndAccentsAndHonoursWildcards)
{
    const struct
    {
        const char* text;
        const char* typed;
        bool found;
    } cases[] = {
        {"Crème brûlée", "CREME", true}, {"Crème brûlée", "brulee", true}, {"Crème", "É", true}, {"Creme", "é", true},
        {"Poster 12x18", "12", true},    {"Prints", "p*s", true},          {"Prints", "pr?nts", true},
        {"Prints", "p*z", false},        {"Album", "", true},               {"", "a", false},
        {"Straße", "strasse", true},     {"Prints", "*", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MRVKLN_FoldedMatch::containsTyped(QString::fromUtf8(c.text), QString::fromUtf8(c.typed)), c.found)
            << c.text << " / " << c.typed;
}

TEST(MRVKLN_FoldedMatch, HostilePatternsStayLinear)
{
    // Many stars against a long text that almost matches: no blow-up, a plain answer.
    const QString text = QString(20000, u'a');
    const QString pattern = QString(2000, u'*') + QStringLiteral("b");
    EXPECT_FALSE(MRVKLN_FoldedMatch::likeMatch(text, pattern));
    EXPECT_TRUE(MRVKLN_FoldedMatch::likeMatch(text, QString(500, u'*')));
    EXPECT_TRUE(MRVKLN_FoldedMatch::folded(QString(255, QChar(0x0301))).isEmpty());
}
