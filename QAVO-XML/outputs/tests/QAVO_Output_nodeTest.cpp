/*
 * Checks how a node element of an output description is read, matched against a canvas, walked and
 * written back. The tests parse short XML texts and pass them to nodeWithElement, or fill a node
 * by hand, and compare what comes out. Frames come back as strings from frames() and as rectangles
 * from enumerateOutputFrames. Refused or unknown input is checked through the text captured from
 * stderr, so the capture has to exist before the node is built.
 */
#include "QAVO_Output_node.h"

#include "OutputXmlTestSupport.h"

#include "CapturedStderr.h"

#include <gtest/gtest.h>

namespace {

using outputtest::element;

// One call of the block, kept so that a test can check index and rectangle after the walk has
// ended.
struct Placed
{
    qsizetype index;
    QRectF frame;
};

QList<Placed> enumerated(const QAVO_Output_node& node, QSizeF canvas, QSizeF nodeSize)
{
    QList<Placed> placed;
    // The block leaves the stop flag untouched, so the walk runs through to the last frame.
    node.enumerateOutputFrames(canvas, nodeSize, [&](qsizetype index, bool&, const QRectF& frame) { placed.append({index, frame}); });
    return placed;
}

} // namespace

TEST(QAVO_Output_node, ReadsFramesOriginsAndSettingsInDocumentOrder)
{
    // FRAME and Origin show that the case of attribute and element names is ignored. The frame
    // attribute has no blanks and must still come out with them. An origin has no size of its own,
    // so it is kept as a frame of size {0, 0}.
    const auto node = QAVO_Output_node::nodeWithElement(element(QStringLiteral(
        "<twoUp type='NODE' FRAME='{{0,0},{600,400}}' croprect='{{10, 20}, {30, 40}}' other='x'>"
        "  <frame>{{600, 0}, {600, 400}}</frame>"
        "  <!-- a comment -->"
        "  <Origin>{100, 50}</Origin>"
        "  <gravity>resizeAspect</gravity>"
        "  <gravity>ResizeAspect</gravity>"
        "  <backgroundcolor>#FFFFFF</backgroundcolor>"
        "  <tiffOrientation>6</tiffOrientation>"
        "  <shadowcolor blur='4' offset='{2, 3}'>#000000</shadowcolor>"
        "  <unknown>ignored</unknown>"
        "</twoUp>")));
    EXPECT_EQ(node->name(), QStringLiteral("twoUp"));
    // Stored in the one canonical form, attribute frames first.
    EXPECT_EQ(node->frames(), QStringList({QStringLiteral("{{0, 0}, {600, 400}}"), QStringLiteral("{{600, 0}, {600, 400}}"),
                                           QStringLiteral("{{100, 50}, {0, 0}}")}));
    EXPECT_EQ(node->cropRectString(), QStringLiteral("{{10, 20}, {30, 40}}"));
    // A later gravity replaces an earlier one; only the exact spellings survive normalising.
    EXPECT_EQ(node->gravity(), QStringLiteral("resizeAspectFill"));
    EXPECT_EQ(node->backgroundColor(), QStringLiteral("#FFFFFF"));
    EXPECT_EQ(node->tiffOrientation(), std::optional<qint64>(6));
    EXPECT_EQ(node->shadowColor(), QStringLiteral("#000000"));
    EXPECT_EQ(node->shadowBlur(), QStringLiteral("4"));
    EXPECT_EQ(node->offsetPointString(), QStringLiteral("{2, 3}"));
    EXPECT_EQ(QAVO_Output_node::gravityDefault(), QStringLiteral("resizeAspectFill"));
}

TEST(QAVO_Output_node, RecognisesNodeElementsByTheirType)
{
    EXPECT_TRUE(QAVO_Output_node::isNodeElement(element(QStringLiteral("<a TYPE='Node'/>"))));
    // The whole value has to match: "nodes" only starts like the type and is refused.
    EXPECT_FALSE(QAVO_Output_node::isNodeElement(element(QStringLiteral("<a type='nodes'/>"))));
    EXPECT_FALSE(QAVO_Output_node::isNodeElement(element(QStringLiteral("<a/>"))));
}

TEST(QAVO_Output_node, UnknownShadowAttributesAreLogged)
{
    CapturedStderr captured;
    const auto node = QAVO_Output_node::nodeWithElement(
        element(QStringLiteral("<n type='node'><shadowcolor spread='2' blur='1'>#111</shadowcolor></n>")));
    EXPECT_TRUE(captured.text().contains(QStringLiteral("encountered unknown shadowcolor attribute: spread")));
    // The unknown attribute is reported but does not keep blur from being read.
    EXPECT_EQ(node->shadowBlur(), QStringLiteral("1"));
}

TEST(QAVO_Output_node, MatchesOnlyAWholeCanvasFrame)
{
    struct Case
    {
        QStringList frames;
        QSizeF size;
        bool matches;
    };
    // A node without frames fills the whole canvas and so matches whatever its size. With one
    // frame, both origin and size must agree: {{0, 1}, {1800, 1200}} reaches down to 1201 but
    // still does not match a height of 1201. Two frames fail even when each of them alone would
    // match.
    const Case cases[] = {
        {{}, {1800, 1200}, true},
        {{QStringLiteral("{{0, 0}, {1800, 1200}}")}, {1800, 1200}, true},
        {{QStringLiteral("{{0, 0}, {1800, 1200}}")}, {1800, 1201}, false},
        {{QStringLiteral("{{0, 1}, {1800, 1200}}")}, {1800, 1200}, false},
        {{QStringLiteral("{{0, 1}, {1800, 1200}}")}, {1800, 1201}, false},
        {{QStringLiteral("{{0, 0}, {1800, 1200}}"), QStringLiteral("{{0, 0}, {1800, 1200}}")}, {1800, 1200}, false},
    };
    for (const Case& c : cases) {
        // A fresh node for each case, as addOutputFrameString appends and frames would otherwise
        // pile up.
        QAVO_Output_node node(QStringLiteral("n"));
        for (const QString& frame : c.frames)
            node.addOutputFrameString(frame);
        EXPECT_EQ(node.matchesOutputSize(c.size), c.matches) << c.frames.join(u';').toStdString();
    }
}

TEST(QAVO_Output_node, EnumeratesFramesFlippedToTheBottomLeft)
{
    QAVO_Output_node node(QStringLiteral("n"));
    node.addOutputFrame(QRectF(0, 0, 600, 400));
    node.addOutputFrameString(QStringLiteral("{{100, 50}, {0, 0}}"));
    // A text that is no rectangle is the empty rectangle at the origin: a node-sized frame there.
    node.addOutputFrameString(QStringLiteral("garbage"));
    const QList<Placed> placed = enumerated(node, {1800, 1200}, {300, 200});
    ASSERT_EQ(placed.size(), 3);
    EXPECT_EQ(placed[0].index, 0);
    // Stored frames count y from the top, the walk hands them out from the bottom: y becomes
    // canvas height - y - frame height, here 1200 - 0 - 400 = 800.
    EXPECT_EQ(placed[0].frame, QRectF(0, 800, 600, 400));
    // The frame has no size, so it takes the node size of 300 x 200 before it is flipped: 1200 -
    // 50 - 200 = 950.
    EXPECT_EQ(placed[1].frame, QRectF(100, 950, 300, 200));
    EXPECT_EQ(placed[2].index, 2);
    EXPECT_EQ(placed[2].frame, QRectF(0, 1000, 300, 200));

    // The block may stop the walk, and may change the node while it walks a copy.
    qsizetype calls = 0;
    node.enumerateOutputFrames({1800, 1200}, {300, 200}, [&](qsizetype, bool& stop, const QRectF&) {
        ++calls;
        node.addOutputFrame(QRectF(0, 0, 1, 1));
        stop = calls == 2;
    });
    EXPECT_EQ(calls, 2);
    // Three frames from above and one added by each of the two calls.
    EXPECT_EQ(node.frames().size(), 5);
    // An empty block is accepted and must not be called.
    node.enumerateOutputFrames({1800, 1200}, {300, 200}, {});
    EXPECT_TRUE(enumerated(QAVO_Output_node(QStringLiteral("empty")), {1, 1}, {1, 1}).isEmpty());
}

TEST(QAVO_Output_node, WritesWhatItReadsSoThatItReadsBackTheSame)
{
    const auto read = QAVO_Output_node::nodeWithElement(element(QStringLiteral(
        "<slot type='node' croprect='{{1, 2}, {3, 4}}'><frame>{{0,0},{10,20}}</frame><origin>{5, 6}</origin>"
        "<gravity>resize</gravity><backgroundcolor>#123456</backgroundcolor><tiffOrientation>3</tiffOrientation>"
        "<shadowcolor blur='2.5' offset='{1, -1}'>#ABCDEF</shadowcolor></slot>")));
    const XmlElement written = read->asXMLElement();
    EXPECT_EQ(written.name(), QStringLiteral("slot"));
    EXPECT_EQ(written.attribute(QStringLiteral("type")), QStringLiteral("node"));
    // The element is read back directly, without going through text, so this compares what
    // asXMLElement puts in with what nodeWithElement takes out.
    const auto again = QAVO_Output_node::nodeWithElement(written);
    EXPECT_EQ(*again, *read);
    // The crop rectangle follows the name without a separator, then come the frames in
    // parentheses. The origin shows up here as a frame of zero size.
    EXPECT_EQ(again->description(), QStringLiteral("slot{{1, 2}, {3, 4}}:({{0, 0}, {10, 20}}, {{5, 6}, {0, 0}})"));

    // A copy is independent of its source.
    const auto copied = read->copy();
    EXPECT_EQ(*copied, *read);
    // Changing the copy must make the two unequal; if they shared their state, both would change
    // and still compare equal.
    copied->setGravity(QStringLiteral("resizeAspect"));
    EXPECT_NE(*copied, *read);
}

TEST(QAVO_Output_node, AHostileNodeKeepsABoundedNumberOfFrames)
{
    QString text = QStringLiteral("<n type='node'>");
    // Ten frames more than the limit. Each has its own x, so no two of them are the same text.
    for (qsizetype i = 0; i < QAVO_Output_node::kMaxFrames + 10; ++i)
        text += QStringLiteral("<frame>{{%1, 0}, {1, 1}}</frame>").arg(i);
    text += QStringLiteral("</n>");
    CapturedStderr captured;
    const auto node = QAVO_Output_node::nodeWithElement(element(text));
    // The surplus is dropped with a message, and the node itself is still built.
    EXPECT_EQ(node->frames().size(), QAVO_Output_node::kMaxFrames);
    EXPECT_TRUE(captured.text().contains(QStringLiteral("frames;")));
}

TEST(QAVO_Output_node, GeometryThatIsNoNumberOrOutOfRangeIsRefusedWithTheFileAndKey)
{
    CapturedStderr captured;
    // Covers the frame attribute, the frame element and the origin element, with NaN, infinity and
    // a finite number that is far too large. The path in the second argument is there for the log,
    // which has to name it together with the node and the key.
    const auto node = QAVO_Output_node::nodeWithElement(
        element(QStringLiteral("<slot type='node' frame='{{600, 400}, {NaN, NaN}}'><frame>{{0, 0}, {1e308, 20}}</frame>"
                               "<frame>{{10, 20}, {30, 40}}</frame><origin>{inf, 6}</origin><origin>{5, 6}</origin></slot>")),
        QStringLiteral("/data/Outputs/Print.xml"));
    // Only the two good places are kept; nothing stands in for the refused ones.
    EXPECT_EQ(node->frames(), (QStringList{QStringLiteral("{{10, 20}, {30, 40}}"), QStringLiteral("{{5, 6}, {0, 0}}")}));
    const QString log = captured.text();
    EXPECT_TRUE(log.contains(QStringLiteral("output /data/Outputs/Print.xml: node slot: frame \"{{600, 400}, {NaN, NaN}}\" is refused"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("node slot: frame \"{{0, 0}, {1e308, 20}}\" is refused"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("node slot: origin \"{inf, 6}\" is refused"))) << log.toStdString();
}
