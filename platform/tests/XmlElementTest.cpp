/*
 * Checks how element handles behave while the tree under them changes. A handle refers to a node
 * and is not a copy of it, so the tests take handles first, then edit, move, detach or replace
 * nodes, and look at the same handles again. Trees are built freely with XmlElement::create() or
 * parsed by XmlDocument, and nodes pass between the two. Strings go in as plain text and are
 * escaped only when written, which xmlString() makes visible.
 */
#include "XmlDocument.h"
#include "XmlElement.h"

#include <gtest/gtest.h>

TEST(XmlElement, AttributesChangeInPlaceAndKeepTheirOrder)
{
    XmlElement element = XmlElement::create(QStringLiteral("layer"));
    element.setAttribute(QStringLiteral("type"), QStringLiteral("image"));
    element.setAttribute(QStringLiteral("key"), QStringLiteral("image1"));
    element.setAttribute(QStringLiteral("zlevel"), QStringLiteral("3"));
    // Setting an existing name again replaces the value but keeps the first position, so type
    // still comes before zlevel.
    element.setAttribute(QStringLiteral("type"), QStringLiteral("text & <more>"));
    element.removeAttribute(QStringLiteral("key"));
    // Removing a name that is not there changes nothing.
    element.removeAttribute(QStringLiteral("absent"));

    const QList<XmlElement::Attribute> expected = {{"type", "text & <more>"}, {"zlevel", "3"}};
    EXPECT_EQ(element.attributes(), expected);
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("key")));
    // Values are plain text, never entity references.
    element.setAttribute(QStringLiteral("raw"), QStringLiteral("&amp;"));
    // The five characters are stored as given, so the ampersand is escaped when written and the
    // output reads &amp;amp;.
    EXPECT_EQ(element.attribute(QStringLiteral("raw")), QStringLiteral("&amp;"));
    EXPECT_EQ(element.xmlString(),
              QStringLiteral("<layer type=\"text &amp; &lt;more&gt;\" zlevel=\"3\" raw=\"&amp;amp;\"/>"));
}

TEST(XmlElement, StringValueReplacesChildrenWithPlainText)
{
    const XmlDocument document = XmlDocument::fromData("<data><a>x<b>y</b>z</a></data>", XmlDocument::NoOptions);
    ASSERT_FALSE(document.isNull());
    XmlElement a = document.rootElement().childElements().value(0);
    // Taken before the children are replaced, to see what becomes of a handle whose node leaves
    // the tree.
    XmlElement b = a.childElements().value(0);
    // The text of all descendants is joined in document order: x, then y from inside b, then z.
    EXPECT_EQ(a.stringValue(), QStringLiteral("xyz"));

    a.setStringValue(QStringLiteral("&lt; stays <literal>"));
    // The two texts and the element b have given way to a single text node.
    EXPECT_EQ(a.childCount(), 1);
    EXPECT_EQ(a.stringValue(), QStringLiteral("&lt; stays <literal>"));
    EXPECT_EQ(a.xmlString(), QStringLiteral("<a>&amp;lt; stays &lt;literal&gt;</a>"));
    // The removed child is detached, and its handle still works.
    EXPECT_EQ(b.stringValue(), QStringLiteral("y"));
    EXPECT_TRUE(b.parent().isNull());

    // A null string removes the content altogether and leaves no empty text node behind.
    a.setStringValue(QString());
    EXPECT_EQ(a.childCount(), 0);
    EXPECT_EQ(a.stringValue(), QString());
}

TEST(XmlElement, ChildrenMoveWithinADocumentAndAreCopiedBetweenDocuments)
{
    // Not part of a document yet; the tree is handed to one at the end of the test.
    XmlElement root = XmlElement::create(QStringLiteral("data"));
    XmlElement job = root.addChildElement(QStringLiteral("job"));
    XmlElement code = job.addChildElement(QStringLiteral("code"), QStringLiteral("A1"));
    root.addText(QStringLiteral("one"));
    root.addText(QStringLiteral("two"));   // adjacent texts stay two nodes, both handles valid
    EXPECT_EQ(root.childCount(), 3);

    // Moving inside the same tree keeps the handle.
    EXPECT_EQ(root.insertChild(code, 0), code);
    EXPECT_EQ(code.parent(), root);
    EXPECT_EQ(code.index(), 0);
    // The move has taken code out of its old parent, so it is not in two places.
    EXPECT_EQ(job.childCount(), 0);

    // An element cannot become its own descendant.
    EXPECT_TRUE(job.addChild(root).isNull());
    // Either call would close a loop in the tree. They return a null node, and the later checks
    // show the tree unchanged.
    EXPECT_TRUE(job.addChild(job).isNull());

    // Another document's element is copied; the original stays where it was.
    const XmlDocument other = XmlDocument::fromData("<x><template id=\"t\"><filepath>a.xml</filepath></template></x>",
                                                    XmlDocument::NoOptions);
    ASSERT_FALSE(other.isNull());
    const XmlElement foreign = other.rootElement().childElements().value(0);
    // addChild() returns the node that is now in the tree, here the copy. Further changes have to
    // go through this handle and not through foreign.
    XmlElement copied = job.addChild(foreign).toElement();
    ASSERT_FALSE(copied.isNull());
    // Handles are compared by node and not by content, so an equal copy still differs from its
    // original.
    EXPECT_NE(copied, foreign);
    EXPECT_EQ(copied.parent(), job);
    EXPECT_EQ(foreign.parent(), other.rootElement());
    EXPECT_EQ(copied.attribute(QStringLiteral("id")), QStringLiteral("t"));

    // Moving code to the front has made the order code, job, one, two, so index 1 is the job.
    root.removeChild(1);   // the job
    EXPECT_EQ(root.elementsForName(QStringLiteral("job")).size(), 0);
    // The copy includes the nested filepath, and it can still be read although its parent job has
    // left the tree.
    EXPECT_EQ(copied.stringValue(), QStringLiteral("a.xml"));
    EXPECT_EQ(root.xmlString(), QStringLiteral("<data><code>A1</code>onetwo</data>"));

    // The built tree becomes a document's root; handles outlive the document value.
    XmlElement kept;
    {
        XmlDocument document = XmlDocument::withRootElement(root);
        // The document value ends with this block, but the handle keeps the tree usable.
        kept = document.rootElement();
    }
    EXPECT_EQ(kept.name(), QStringLiteral("data"));
    EXPECT_EQ(kept.level(), 1);
    EXPECT_EQ(kept.childElements().value(0).level(), 2);
}

TEST(XmlElement, NodeKindsAndNames)
{
    // Holds one child of each kind, with no whitespace between them that could add text nodes.
    const XmlDocument document = XmlDocument::fromData(
        "<data xmlns:q=\"urn:q\"><?pi go?><!--c--><q:item q:id=\"1\">t</q:item>text</data>", XmlDocument::NoOptions);
    ASSERT_FALSE(document.isNull());
    const QList<XmlNode> children = document.rootElement().children();
    ASSERT_EQ(children.size(), 4);
    EXPECT_EQ(children[0].kind(), XmlNode::ProcessingInstructionKind);
    EXPECT_EQ(children[0].name(), QStringLiteral("pi"));
    EXPECT_EQ(children[1].kind(), XmlNode::CommentKind);
    // The name includes the prefix as written in the source, and attribute() and elementsForName()
    // expect it in that form too.
    EXPECT_EQ(children[2].name(), QStringLiteral("q:item"));
    EXPECT_EQ(children[2].toElement().attribute(QStringLiteral("q:id")), QStringLiteral("1"));
    EXPECT_EQ(children[3].kind(), XmlNode::TextKind);
    // Converting a node that is no element gives a null element, so callers can convert first and
    // check afterwards.
    EXPECT_TRUE(children[3].toElement().isNull());
    EXPECT_EQ(document.rootElement().elementsForName(QStringLiteral("q:item")).size(), 1);
}
