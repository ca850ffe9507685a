#include "MRVKLN_SimpleXML.h"

#include <gtest/gtest.h>

TEST(MRVKLN_SimpleXML, FlatReaderTakesTextElementsOfTheRoot)
{
    const auto read = MRVKLN_SimpleXML::asSimpleDictionaryFromXML(
        "<?xml version=\"1.0\"?><reply><!-- server note --><status>ok</status><code>42</code>"
        "<nested><x>1</x></nested><empty/><code>43</code></reply>");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (QVariantMap{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("code"), QStringLiteral("43")}}));
}

TEST(MRVKLN_SimpleXML, NestedReaderKeepsTheTree)
{
    const auto read = MRVKLN_SimpleXML::asSimpleDictionaryFromOsierbankXML(
        "<response><status>ok</status><items><item>a</item><item>b</item></items></response>");
    ASSERT_TRUE(read.has_value());
    const QVariantMap expected{
        {QStringLiteral("response"),
         QVariantList{QVariantMap{{QStringLiteral("status"), QStringLiteral("ok")}},
                      QVariantMap{{QStringLiteral("items"), QVariantList{QStringLiteral("a"), QStringLiteral("b")}}}}}};
    EXPECT_EQ(*read, expected);

    // One element child stands for its parent; empty results are left out.
    const auto single = MRVKLN_SimpleXML::asSimpleDictionaryFromOsierbankXML(
        "<r><wrap><code>7</code></wrap><none/><x>1</x></r>");
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(*single, (QVariantMap{{QStringLiteral("r"), QVariantList{QVariantMap{{QStringLiteral("code"), QStringLiteral("7")}},
                                                                        QVariantMap{{QStringLiteral("x"), QStringLiteral("1")}}}}}));

    const auto empty = MRVKLN_SimpleXML::asSimpleDictionaryFromOsierbankXML("<root/>");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
}

TEST(MRVKLN_SimpleXML, WhatIsNoXMLGivesNothing)
{
    EXPECT_FALSE(MRVKLN_SimpleXML::asSimpleDictionaryFromXML("").has_value());
    EXPECT_FALSE(MRVKLN_SimpleXML::asSimpleDictionaryFromOsierbankXML("just text, no markup").has_value());
    // Unclosed elements are repaired.
    const auto tidy = MRVKLN_SimpleXML::asSimpleDictionaryFromXML("<reply><status>ok</status><code>5");
    ASSERT_TRUE(tidy.has_value());
    EXPECT_EQ(tidy->value(QStringLiteral("status")), QStringLiteral("ok"));
}
