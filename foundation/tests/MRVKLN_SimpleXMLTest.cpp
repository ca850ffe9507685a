/*
 * Checks a writer that turns a map into indented XML and two readers that go the other way. The
 * flat reader keeps the root's children that hold plain text, while the other keeps the tree as
 * nested lists and maps. Both return an empty optional for input that is no XML, and tests look at
 * that before they use the result.
 */
#include "MRVKLN_SimpleXML.h"

#include <gtest/gtest.h>

TEST(MRVKLN_SimpleXML, WriterEscapesAndNests)
{
    const QVariantMap map{{QStringLiteral("name"), QStringLiteral("A&B")},
                          {QStringLiteral("flag"), true},
                          {QStringLiteral("list"), QVariantList{1, QStringLiteral("x")}},
                          {QStringLiteral("one"), QVariantMap{{QStringLiteral("inner"), QStringLiteral("t")}}}};
    // Elements come in key order, not in the order they were inserted above.
    EXPECT_EQ(MRVKLN_SimpleXML::asXMLPrimitive(map),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                         "<data>\n"
                         "  <flag>1</flag>\n"
                         "  <list  type=\"array\">\n"
                         "    <value>1</value>\n"
                         "    <value>x</value>\n"
                         "  </list>\n"
                         "  <name>A&amp;B</name>\n"
                         "    <inner>t</inner>\n"
                         "</data>\n"));
}

TEST(MRVKLN_SimpleXML, FlatReaderTakesOneTextChildren)
{
    // The element "nested" is dropped because its content is another element. "msg" occurs twice
    // and the later text replaces the earlier one.
    const auto flat = MRVKLN_SimpleXML::asSimpleDictionaryFromXML(
        "<reply><!-- note --><status>OK</status><msg>fine</msg><nested><a>1</a></nested><msg>later</msg></reply>");
    ASSERT_TRUE(flat.has_value());
    EXPECT_EQ(*flat, (QVariantMap{{QStringLiteral("status"), QStringLiteral("OK")},
                                  {QStringLiteral("msg"), QStringLiteral("later")}}));
    EXPECT_FALSE(MRVKLN_SimpleXML::asSimpleDictionaryFromXML("{\"json\": true}").has_value());
}

TEST(MRVKLN_SimpleXML, NestedReaderKeepsTheTree)
{
    // Children become a list, which keeps their order: "status" turns into a map with one entry,
    // while the two "item" elements give bare strings.
    const auto nested = MRVKLN_SimpleXML::asSimpleDictionaryFromOsierbankXML(
        "<response><status>ok</status><items><item>a</item><item>b</item></items></response>");
    ASSERT_TRUE(nested.has_value());
    const QVariantList expected{QVariantMap{{QStringLiteral("status"), QStringLiteral("ok")}},
                                QVariantMap{{QStringLiteral("items"), QVariantList{QStringLiteral("a"), QStringLiteral("b")}}}};
    EXPECT_EQ(*nested, (QVariantMap{{QStringLiteral("response"), expected}}));
    const auto empty = MRVKLN_SimpleXML::asSimpleDictionaryFromOsierbankXML("<response/>");
    // A root without content is a successful read of an empty map, in which even the root's name
    // is missing.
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
    // The input breaks off inside "code", and the elements before the break must survive.
    EXPECT_EQ(tidy->value(QStringLiteral("status")), QStringLiteral("ok"));
}
