/*
 * Checks that XmpPacketText::find reads a property out of an XMP packet only when the packet
 * leaves no doubt, and that ImageMetadata::plainXmpTextInJpegHead passes that answer on for a JPEG
 * head. The packets are put together as text, and packetCases() pairs them with an expected
 * outcome. Two tests run this same table, once on the bare packet and once inside a JPEG segment,
 * where the answer is compared with ImageMetadata::xmpTextInData. There Undecided shows as an
 * optional without a value, while Found and Absent both give one. The other tests cover packets of
 * extreme size or shape and heads with further XMP segments.
 */
#include "XmpPacketText.h"

#include "Fixtures.h"
#include "ImageMetadata.h"
#include "JpegSegments.h"

#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace QavoTest;
using Outcome = XmpPacketText::Outcome;

namespace {

// The packets below spell the prefix, the name and the namespace out as literals, so a change here
// has to be made there too. kValue has only Base64 characters, which need no escaping in an
// attribute or an element.
const QByteArray kUri("http://ns.vantorel.com/qavo/1.0/");
const QByteArray kPrefix("qavo");
const QByteArray kName("image_attr");
const QByteArray kValue("YnBsaXN0MDDRAQJRYVFiCAsNAAAAAAAAAQEAAAAAAAAAAwAAAAAAAAAAAAAAAAAAAA8=");

// A packet around the given description content, as exiv2 and other writers lay it out.
QByteArray packet(const QByteArray& descriptionAttributes, const QByteArray& descriptionBody = {},
                  const QByteArray& declarations = "xmlns:qavo=\"http://ns.vantorel.com/qavo/1.0/\"")
{
    // Without content the description closes itself, otherwise it gets an end tag. The attributes
    // follow directly on the closing quote of xmp:CreatorTool, so callers start them with white
    // space to keep the packet well-formed.
    const QByteArray body = descriptionBody.isEmpty() ? QByteArray("/>\n") : QByteArray(">" + descriptionBody + "</rdf:Description>\n");
    // The broken cases in packetCases() search this text for pieces such as "Fixture" or the
    // rdf:RDF end tag and replace them. If a piece is reworded here, the replacement finds nothing
    // and the case hands over an intact packet.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 4.4.0-Exiv2\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n    " + declarations
        + "\n    xmp:CreatorTool=\"Fixture &amp; camera\"" + descriptionAttributes + body
        + " </rdf:RDF>\n</x:xmpmeta>\n" + QByteArray(200, ' ') + "\n<?xpacket end=\"w\"?>";
}

QByteArray attributeForm(const QByteArray& value = kValue)
{
    return packet("\n    qavo:image_attr=\"" + value + "\"");
}

QByteArray elementForm(const QByteArray& value = kValue)
{
    return packet({}, "<qavo:image_attr>" + value + "</qavo:image_attr>");
}

// The property inside `depth` levels of structures, under the given name.
QByteArray nested(int depth, const QByteArray& leaf = "qavo:image_attr")
{
    // Each level adds two elements under the three that packet() opens, so the leaf stands 2 *
    // depth + 4 deep, which is 6 for nested(1). With an even kMaxDepth the two depth cases of the
    // table come to kMaxDepth - 4 and kMaxDepth + 4.
    QByteArray open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<xmp:s><rdf:Description>";
        close.prepend("</rdf:Description></xmp:s>");
    }
    return packet({}, open + "<" + leaf + ">" + kValue + "</" + leaf + ">" + close);
}

// A JPEG head with the packet put in as it stands, right after the start of the image (exiv2 would
// refuse to write a broken one).
QByteArray headWithPacket(const QByteArray& jpeg, const QByteArray& packet)
{
    // The segment's name is 28 characters long; the explicit 29 keeps the zero byte that ends it.
    const QByteArray payload = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet;
    // The length counts its own two bytes but not the marker, and goes out high byte first. As it
    // has 16 bits, the packet can be at most 65535 - 2 - 29 = 65504 bytes long.
    const quint16 length = quint16(payload.size() + 2);
    const QByteArray segment = QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
    JpegSegments head;
    const QByteArray bytes = jpeg.left(2) + segment + jpeg.mid(2);
    // Keeps the bytes up to the end of the scan header. An empty result means the segments did not
    // parse, which the caller has to check.
    return head.parse(bytes) ? bytes.left(head.scanHeaderEnd()) : QByteArray();
}

// The text is compared only for Found, so the other rows leave it out.
struct PacketCase
{
    const char* what;
    QByteArray packet;
    Outcome outcome;
    QByteArray text = {};
};

// Found takes a single property in or on the description itself, under the expected prefix and
// namespace, with a plain Base64 or empty value, in a packet that is well-formed to its end. A
// property that is there in another form, or a fault anywhere around it, makes the packet
// Undecided.
std::vector<PacketCase> packetCases()
{
    // Rows that damage this packet work on a copy, as QByteArray::replace changes the array it is
    // called on.
    const QByteArray plain = attributeForm();
    // A broken packet that never mentions the name is still Absent. The entity row shows the limit
    // of that: its bytes do not contain image_attr, because the first letter is written as a
    // numeric reference, yet the entity would expand to the name, so the row is Undecided.
    return {
        {"attribute of the description", plain, Outcome::Found, kValue},
        {"element in the description", elementForm(), Outcome::Found, kValue},
        {"empty value", attributeForm(""), Outcome::Found, ""},
        {"single quotes, spaces round the equals sign", packet("\n qavo:image_attr = '" + kValue + "'"), Outcome::Found, kValue},
        {"a comment that mentions the property", packet("", "<!-- qavo:image_attr=\"AAAA\" --><qavo:image_attr>" + kValue + "</qavo:image_attr>"),
         Outcome::Found, kValue},
        {"numeric references elsewhere", packet("\n xmp:Label=\"a&#xA;b&#65;\" qavo:image_attr=\"" + kValue + "\""), Outcome::Found, kValue},
        {"no property", packet({}), Outcome::Absent},
        {"only in a comment", packet({}, "<!-- <qavo:image_attr>AAAA</qavo:image_attr> -->"), Outcome::Absent},
        {"the name in another namespace", packet("\n xmp:image_attr=\"AAAA\""), Outcome::Absent},
        {"no property, broken beyond repair", "<x:xmpmeta><rdf:RDF", Outcome::Absent},
        {"our namespace under another prefix", packet("\n ns1:image_attr=\"" + kValue + "\"", {}, "xmlns:ns1=\"http://ns.vantorel.com/qavo/1.0/\""),
         Outcome::Undecided},
        {"our prefix for another namespace", packet("\n qavo:image_attr=\"" + kValue + "\"", {}, "xmlns:qavo=\"http://example.com/other/\""),
         Outcome::Undecided},
        {"our namespace as the default", packet({}, "<image_attr xmlns=\"http://ns.vantorel.com/qavo/1.0/\">" + kValue + "</image_attr>"),
         Outcome::Undecided},
        {"twice", packet("\n qavo:image_attr=\"" + kValue + "\"", "<qavo:image_attr>AAAA</qavo:image_attr>"), Outcome::Undecided},
        {"line breaks in the value", attributeForm("YnBs\naXN0"), Outcome::Undecided},
        {"a reference in the value", attributeForm("YnBs&#65;"), Outcome::Undecided},
        {"not Base64", attributeForm("not base64!"), Outcome::Undecided},
        {"inside a structure", nested(1), Outcome::Undecided},
        {"element with a parse type", packet({}, "<qavo:image_attr rdf:parseType=\"Literal\">" + kValue + "</qavo:image_attr>"),
         Outcome::Undecided},
        {"element holding markup", packet({}, "<qavo:image_attr>" + kValue + "<!-- x --></qavo:image_attr>"), Outcome::Undecided},
        {"CDATA", packet({}, "<qavo:image_attr><![CDATA[" + kValue + "]]></qavo:image_attr>"), Outcome::Undecided},
        {"document type with an entity",
         "<!DOCTYPE x [<!ENTITY e \"&#105;mage_attr\">]>" + plain.mid(plain.indexOf("<x:xmpmeta")).replace("image_attr", "&e;"),
         Outcome::Undecided},
        {"truncated", plain.left(plain.indexOf("qavo:image_attr") + 30), Outcome::Undecided},
        {"truncated after the value", plain.left(plain.indexOf("</rdf:RDF>")), Outcome::Undecided},
        {"mismatched end tag", QByteArray(plain).replace("</rdf:RDF>", "</rdf:Rdf>"), Outcome::Undecided},
        {"undeclared prefix", QByteArray(plain).replace("xmp:CreatorTool", "zz:CreatorTool"), Outcome::Undecided},
        {"duplicate attribute", QByteArray(plain).replace("xmp:CreatorTool", "rdf:about=\"\" xmp:CreatorTool"), Outcome::Undecided},
        {"bare ampersand", QByteArray(plain).replace("&amp;", "&"), Outcome::Undecided},
        {"unknown entity", QByteArray(plain).replace("&amp;", "&nbsp;"), Outcome::Undecided},
        {"control character", QByteArray(plain).replace("Fixture", "Fix\x01ture"), Outcome::Undecided},
        {"broken UTF-8", QByteArray(plain).replace("Fixture", "Fix\xC3(ture"), Outcome::Undecided},
        {"overlong UTF-8", QByteArray(plain).replace("Fixture", "Fix\xC0\xAFture"), Outcome::Undecided},
        {"a second root", plain + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>", Outcome::Undecided},
        {"text in the description", packet({}, "loose text<qavo:image_attr>" + kValue + "</qavo:image_attr>"), Outcome::Undecided},
        {"within the depth bound", nested(XmpPacketText::kMaxDepth / 2 - 4, "xmp:image_attr"), Outcome::Absent},
        {"deeper than the bound", nested(XmpPacketText::kMaxDepth / 2, "xmp:image_attr"), Outcome::Undecided},
    };
}

TEST(XmpPacketText, ReadsOnlyWhatItIsSureOf)
{
    for (const PacketCase& test : packetCases()) {
        SCOPED_TRACE(test.what);
        const XmpPacketText::Result result = XmpPacketText::find(test.packet, kUri, kPrefix, kName);
        EXPECT_EQ(result.outcome, test.outcome);
        if (test.outcome == Outcome::Found) {
            EXPECT_EQ(result.text, QString::fromLatin1(test.text));
        }
    }
}

// Where the small reader answers, exiv2 reads the same text from the same photo head; where it does
// not, the head is left to exiv2.
TEST(XmpPacketText, AnswersAsExiv2DoesForTheSamePhotoHead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(makeJpeg(path, QSize(32, 24), 1));
    const QByteArray jpeg = fileBytes(path);
    const QString prefix = QString::fromLatin1(kPrefix), name = QString::fromLatin1(kName);
    for (const PacketCase& test : packetCases()) {
        SCOPED_TRACE(test.what);
        // The packet goes in as raw bytes, so the broken rows reach both readers unchanged.
        const QByteArray head = headWithPacket(jpeg, test.packet);
        ASSERT_FALSE(head.isEmpty());
        const std::optional<QString> plain = ImageMetadata::plainXmpTextInJpegHead(head, kUri, kPrefix, kName);
        // Only Undecided may leave the optional empty. An Absent property is a definite answer and
        // has a value, which spares the caller the second reader.
        EXPECT_EQ(plain.has_value(), test.outcome != Outcome::Undecided);
        if (plain) {
            EXPECT_EQ(*plain, ImageMetadata::xmpTextInData(head, prefix, name));
        }
    }
}

TEST(XmpPacketText, HostilePacketsStayWithinBounds)
{
    // Well-formed but far deeper than any XMP: the walk stops at its bound.
    QByteArray deep = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
    // All elements are closed again below, so depth is the only thing that can stop the walk.
    for (int i = 0; i < 80000; ++i)
        deep += "<x:a>";
    // The name has to occur in these packets: without it even a broken one can count as Absent, as
    // in packetCases(), and the bound would not be put to the test.
    deep += "<!-- image_attr -->";
    for (int i = 0; i < 80000; ++i)
        deep += "</x:a>";
    deep += "</x:xmpmeta>";
    QByteArray attributes = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"";
    // The number makes each attribute name different, so the packet is not refused for a duplicate
    // attribute instead of for their count.
    for (int i = 0; i < 10 * XmpPacketText::kMaxAttributesPerElement; ++i)
        attributes += " x:a" + QByteArray::number(i) + "=\"1\"";
    // Declarations leave with their element; too many at once are not kept.
    QByteArray passing = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><!-- image_attr -->";
    // Each element closes at once, so beside x only one prefix is in scope at a time and the
    // packet can be read to its end.
    for (int i = 0; i < 20000; ++i)
        passing += "<x:a xmlns:p" + QByteArray::number(i) + "=\"urn:" + QByteArray::number(i) + "\"/>";
    QByteArray together = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"";
    // Counting up to and including the bound declares one prefix more than it allows, besides x.
    for (int i = 0; i <= XmpPacketText::kMaxNamespaceDeclarations; ++i)
        together += " xmlns:p" + QByteArray::number(i) + "=\"urn:" + QByteArray::number(i) + "\"";
    // White space after the root is allowed and the packet alone is Found, so only the size, over
    // the limit by the packet's own length, makes this Undecided.
    const QByteArray huge = attributeForm() + QByteArray(XmpPacketText::kMaxPacketBytes, ' ');
    QStringEncoder toUtf16(QStringEncoder::Utf16LE);
    // In UTF-16 a zero byte follows each ASCII character, so a search for the bytes of the name
    // finds nothing; the answer must still not be Absent.
    const QByteArray utf16 = toUtf16(QString::fromUtf8(attributeForm()));

    // Any of the hyphens could begin the end of the comment, which never comes, and the name
    // stands behind them all.
    const QByteArray unclosedComment = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><!-- " + QByteArray(500000, '-') + "image_attr";
    struct Case
    {
        const char* what;
        QByteArray packet;
        Outcome outcome;
    };
    const Case cases[] = {
        {"deep nesting", deep, Outcome::Undecided},
        {"many attributes on one element", attributes + "><!-- image_attr --></x:xmpmeta>", Outcome::Undecided},
        {"many namespace declarations one after another", passing + "</x:xmpmeta>", Outcome::Absent},
        {"many namespace declarations at once", together + "><!-- image_attr --></x:xmpmeta>", Outcome::Undecided},
        {"huge packet", huge, Outcome::Undecided},
        {"UTF-16", utf16, Outcome::Undecided},
        {"unclosed comment", unclosedComment, Outcome::Undecided},
        {"empty", QByteArray(), Outcome::Absent},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(XmpPacketText::find(test.packet, kUri, kPrefix, kName).outcome, test.outcome);
    }
}

// What the head says besides the packet: exiv2 alone reads extended XMP and XMP inside the EXIF.
TEST(XmpPacketText, HeadsWithMoreThanOnePlainPacketAreLeftToExiv2)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(makeJpeg(path, QSize(32, 24), 1, attributeForm()));
    const QByteArray head = JpegSegments::readHead(path);
    const QByteArray uri = kUri, prefix = kPrefix, name = kName;
    // The plain head has to give the value first, or the missing values expected below would prove
    // nothing about the added segments.
    EXPECT_EQ(ImageMetadata::plainXmpTextInJpegHead(head, uri, prefix, name), QString::fromLatin1(kValue));

    // The same XMP segment twice.
    JpegSegments segments;
    ASSERT_TRUE(segments.parse(head));
    QByteArray xmpSegment;
    for (const JpegSegments::Segment& segment : segments.segments())
        if (segments.isStandardXmp(segment))
            xmpSegment = segments.bytes(segment);
    // An empty array would be found at position 0 and inserted without effect, leaving the head as
    // it was.
    ASSERT_FALSE(xmpSegment.isEmpty());
    QByteArray twice = head;
    twice.insert(head.indexOf(xmpSegment), xmpSegment);
    EXPECT_FALSE(ImageMetadata::plainXmpTextInJpegHead(twice, uri, prefix, name).has_value());

    // A standard packet that points to extended XMP.
    QByteArray extended = head;
    const QByteArray marker("http://ns.adobe.com/xmp/extension/");
    // The length 0x26 is 38: 2 for itself, 34 for the marker text and 2 zero bytes. The explicit 4
    // is needed because the header contains a zero byte.
    extended.insert(head.indexOf(xmpSegment), QByteArray("\xFF\xE1\x00\x26", 4) + marker + QByteArray(2, '\0'));
    EXPECT_FALSE(ImageMetadata::plainXmpTextInJpegHead(extended, uri, prefix, name).has_value());

    // No XMP at all: nothing to read; no JPEG: exiv2's to judge.
    const QString bare = dir.filePath(QStringLiteral("bare.jpg"));
    ASSERT_TRUE(makeJpeg(bare, QSize(32, 24), 6));
    // An optional without a value equals no string, so this also checks that the answer is a
    // definite one.
    EXPECT_EQ(ImageMetadata::plainXmpTextInJpegHead(JpegSegments::readHead(bare), uri, prefix, name), QString());
    EXPECT_FALSE(ImageMetadata::plainXmpTextInJpegHead(QByteArray("\xFF\xD8", 2), uri, prefix, name).has_value());
    EXPECT_FALSE(ImageMetadata::plainXmpTextInJpegHead(attributeForm(), uri, prefix, name).has_value());
}

} // namespace
