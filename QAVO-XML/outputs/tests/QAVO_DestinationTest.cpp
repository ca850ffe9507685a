/*
 * Pins how a destination element becomes a dictionary of values and how that dictionary is written
 * back. XML text goes through outputtest::element into destinationWithElement, and the results are
 * checked through valuesDict, the typed accessors, description and asXMLElement. One helper builds
 * an element from the key list itself, so the reading test and the round-trip test both take in a
 * new key without a change to the helper. The tests share no objects and can run in any order.
 */
#include "QAVO_Destination.h"

#include "OutputXmlTestSupport.h"

#include "CapturedStderr.h"

#include <gtest/gtest.h>

namespace {

using outputtest::element;

// Every key with its letters' case flipped, each holding a text of its own.
QString elementWithEveryKey(const QString& type)
{
    // The type is filled in by its own arg() call before a child is added, so the markers in the
    // child format below belong to that format alone.
    QString text = QStringLiteral("<destination type='%1'>").arg(type);
    for (const QString& key : QAVO_Destination::keys()) {
        QString mixed;
        // Turns papersize into PAPERSIZE and mediaName into MEDIAnAME, so an exact lookup of the
        // listed spelling finds nothing and only one that disregards case succeeds.
        for (const QChar c : key)
            mixed += c.isUpper() ? c.toLower() : c.toUpper();
        // The value carries the listed spelling, not the flipped one, so a stored text tells by
        // itself which key it came from.
        text += QStringLiteral("<%1>%2-value</%1>").arg(mixed, key);
    }
    return text + QStringLiteral("</destination>");
}

} // namespace

TEST(QAVO_Destination, ReadsTheThirtyOneKeysWithoutRegardToCase)
{
    // Ends the test at once when the list grows or shrinks; the number has to be changed here and
    // in the count below together.
    ASSERT_EQ(QAVO_Destination::keys().size(), 31);
    const auto destination = QAVO_Destination::destinationWithElement(element(elementWithEveryKey(QStringLiteral("PRINTER"))));
    EXPECT_EQ(destination->kind(), QAVO_Destination::KindPrinter);
    const QVariantMap values = destination->valuesDict();
    // As many values as keys: no two children fell on one entry, and the type attribute is not
    // stored among the values.
    EXPECT_EQ(values.size(), 31);
    // Stored under the keys as the files spell them.
    for (const QString& key : QAVO_Destination::keys())
        EXPECT_EQ(values.value(key).toString(), key + QStringLiteral("-value")) << key.toStdString();
    // These accessors are named differently from their keys: papersize, mediaName and cupsPrinter.
    // A mix-up between them shows here because each key holds a different text.
    EXPECT_EQ(destination->printerPaperSize(), QStringLiteral("papersize-value"));
    EXPECT_EQ(destination->printerMediaSize(), QStringLiteral("mediaName-value"));
    EXPECT_EQ(destination->cupsPrinterSettings(), QStringLiteral("cupsPrinter-value"));
}

TEST(QAVO_Destination, TheNameAttributeAndTheQueueChildAreOneKeyAndALaterElementWins)
{
    // Attribute names are matched without regard to case too, as Type and NAME show. The copies
    // key comes twice, so 1 is stored and then replaced by 2, whose leading space does not spoil
    // the number. The comment node is passed over.
    const auto destination = QAVO_Destination::destinationWithElement(element(QStringLiteral(
        "<destination Type='Printer' NAME='dnp_rx1'><copies>1</copies><Copies> 2</Copies><!-- c --></destination>")));
    EXPECT_EQ(destination->kind(), QAVO_Destination::KindPrinter);
    EXPECT_EQ(destination->printerQueue(), QStringLiteral("dnp_rx1"));
    EXPECT_EQ(destination->copies(), 2);
    // The attribute stores first, then the queue child overwrites it under the same key.
    const auto replaced = QAVO_Destination::destinationWithElement(
        element(QStringLiteral("<destination type='printer' name='first'><queue>second</queue></destination>")));
    EXPECT_EQ(replaced->printerQueue(), QStringLiteral("second"));
}

TEST(QAVO_Destination, UnknownKindsStayFilePathAndUnknownChildrenAreLogged)
{
    // Has to exist before the element is read, since the message is logged during the parse.
    CapturedStderr captured;
    const auto destination = QAVO_Destination::destinationWithElement(
        element(QStringLiteral("<destination type='ftp'><filepath>/srv/out</filepath><colour>red</colour></destination>")));
    EXPECT_TRUE(captured.text().contains(QStringLiteral("Found unexpected XML element \"colour\" while parsing destination")));
    // The word ftp is not kept: the kind stays KindFilePath, so writing the destination back gives
    // filepath.
    EXPECT_EQ(destination->kind(), QAVO_Destination::KindFilePath);
    EXPECT_EQ(destination->asXMLElement().attribute(QStringLiteral("type")), QStringLiteral("filepath"));
    EXPECT_FALSE(destination->valuesDict().contains(QStringLiteral("colour")));
    EXPECT_EQ(destination->description(), QStringLiteral("QAVO_Destination(filepath):/srv/out"));
    // A number without a meaning can still be set in code. It is then written as unknown and has
    // no description, unlike an unknown type in a file, which becomes a file path.
    destination->setKind(7);
    EXPECT_EQ(destination->asXMLElement().attribute(QStringLiteral("type")), QStringLiteral("unknown"));
    EXPECT_TRUE(destination->description().isNull());
}

TEST(QAVO_Destination, TypedAccessorsConvertOnReadAndWrite)
{
    // One element covers the conversions: yes, true and 1 count as set, while 0 and the missing
    // saveCKTemplate count as unset. The text " 1600px" gives its leading number 1600, and x,
    // which has no digit, gives 0.
    const auto destination = QAVO_Destination::destinationWithElement(element(QStringLiteral(
        "<destination type='filepath'><saveoriginalfileasis>yes</saveoriginalfileasis><savealphachannel>0</savealphachannel>"
        "<limitsize> 1600px</limitsize><resize>true</resize><gravity>resizeaspect</gravity><printer>12</printer>"
        "<mediaType>3</mediaType><cutInHalf>x</cutInHalf><usePackageNameForDestinationLabel>1</usePackageNameForDestinationLabel>"
        "</destination>")));
    EXPECT_TRUE(destination->saveOriginal());
    EXPECT_FALSE(destination->saveAlphaChannel());
    EXPECT_FALSE(destination->saveCKTemplate());
    EXPECT_EQ(destination->limitSize(), 1600);
    EXPECT_TRUE(destination->resize());
    // The stored text resizeaspect is answered as resizeAspectFill, so the accessor's word can
    // differ from the one in the file.
    EXPECT_EQ(destination->gravity(), QStringLiteral("resizeAspectFill"));
    EXPECT_EQ(destination->printer(), 12);
    EXPECT_EQ(destination->mediaType(), 3);
    EXPECT_EQ(destination->cutInHalf(), 0);
    EXPECT_TRUE(destination->usePackageNameForDestinationLabel());
    // No "filename": files keep the original's name (anything else names them "image").
    EXPECT_TRUE(destination->filename().isNull());

    // Setters for these flags store the words YES and NO, not a bool, so the dictionary keeps the
    // form a file would hold.
    destination->setSaveAlphaChannel(true);
    EXPECT_EQ(destination->valuesDict().value(QStringLiteral("savealphachannel")), QVariant(QStringLiteral("YES")));
    destination->setSaveOriginal(false);
    EXPECT_EQ(destination->valuesDict().value(QStringLiteral("saveoriginalfileasis")), QVariant(QStringLiteral("NO")));

    // The sub-folder flags are "YES" or absent.
    EXPECT_FALSE(destination->makeSubfolder());
    // makeSubfolder follows from the sub-folder flags; the customer flag alone is enough to turn
    // it on.
    destination->setSubfolderCustomer(true);
    EXPECT_TRUE(destination->makeSubfolder());
    // Set first and then cleared, so the check proves that false removes the key instead of
    // storing NO as setSaveOriginal does above. With the key gone, no element is written for it
    // either.
    destination->setSubfolderParent(true);
    destination->setSubfolderParent(false);
    EXPECT_FALSE(destination->valuesDict().contains(QStringLiteral("subfolderparent")));
    EXPECT_TRUE(destination->asXMLElement().elementsForName(QStringLiteral("subfolderparent")).isEmpty());
    EXPECT_EQ(destination->asXMLElement().elementsForName(QStringLiteral("subfoldercustomer")).value(0).stringValue(),
              QStringLiteral("YES"));

    struct Orientation
    {
        QVariant given;
        QVariant stored;
    };
    // The text 3 is stored as the number 3 and the number 4 is kept. A list and the word landscape
    // both become 0; the list is not unwrapped even though its one entry would convert.
    const Orientation orientations[] = {{QVariant(QStringLiteral("3")), QVariant(qint64(3))},
                                        {QVariant(4), QVariant(4)},
                                        {QVariant(QStringList{QStringLiteral("3")}), QVariant(qint64(0))},
                                        {QVariant(QStringLiteral("landscape")), QVariant(qint64(0))}};
    for (const Orientation& o : orientations) {
        destination->setCupsPaperOrientation(o.given);
        EXPECT_EQ(destination->valuesDict().value(QStringLiteral("orientation")), o.stored) << o.given.toString().toStdString();
    }
    // The last row was landscape, so 0 is what remains.
    EXPECT_EQ(destination->cupsPaperOrientation(), 0);
}

TEST(QAVO_Destination, MadeDestinationsAndTheirDescriptions)
{
    // The index goes in as the number 2 and comes back as the text 2. When the argument is left
    // out, no itempath entry is made at all, not even an empty one.
    const auto file = QAVO_Destination::destinationWithFilepath(QStringLiteral("/srv/prints/out.jpg"), 2);
    EXPECT_EQ(file->kind(), QAVO_Destination::KindFilePath);
    EXPECT_EQ(file->filepath(), QStringLiteral("/srv/prints/out.jpg"));
    EXPECT_EQ(file->printToFileSetPathIndex(), QStringLiteral("2"));
    EXPECT_FALSE(QAVO_Destination::destinationWithFilepath(QStringLiteral("/x"))->valuesDict().contains(QStringLiteral("itempath")));

    // The arguments are model, paper size and gravity, in that order. The queue is not among them,
    // so the description shows (null) for it, and copies that were never set show as 0.
    const auto printer = QAVO_Destination::destinationWithPrinterModel(QStringLiteral("DS40"), QStringLiteral("4x6"), QStringLiteral("resize"));
    EXPECT_EQ(printer->kind(), QAVO_Destination::KindPrinter);
    EXPECT_EQ(printer->gravity(), QStringLiteral("resize"));
    EXPECT_EQ(printer->description(), QStringLiteral("QAVO_Destination(printer){queue:(null);model:DS40;papersize:4x6;copies:0;}"));
}

TEST(QAVO_Destination, WritesEveryKeyInTheOrderOfTheListAndReadsBackTheSame)
{
    const auto read = QAVO_Destination::destinationWithElement(element(elementWithEveryKey(QStringLiteral("printer"))));
    // Replaces the text orientation-value from the helper with a number, so that writing a number
    // as element text can be checked.
    read->setCupsPaperOrientation(2);
    const XmlElement written = read->asXMLElement();
    QStringList names;
    for (const XmlElement& child : written.childElements())
        names.append(child.name());
    // Lists compare position by position, so this fixes the order and also shows that each key is
    // written once, in its listed spelling.
    EXPECT_EQ(names, QAVO_Destination::keys());
    EXPECT_EQ(written.elementsForName(QStringLiteral("orientation")).value(0).stringValue(), QStringLiteral("2"));

    const auto again = QAVO_Destination::destinationWithElement(written);
    EXPECT_EQ(again->kind(), read->kind());
    EXPECT_EQ(again->cupsPaperOrientation(), 2);
    // Both objects go through the same setter, so both hold its converted result. Otherwise one
    // could hold the number set above and the other the text read from the XML, and the comparison
    // would be about types.
    read->setCupsPaperOrientation(QStringLiteral("2"));   // the text a file gives back
    again->setCupsPaperOrientation(QStringLiteral("2"));
    EXPECT_EQ(*again, *read);

    // A copy is independent and has no output.
    const auto copied = read->copy();
    // Equality first shows that the copy is full; the change of the queue below then shows that
    // the two do not share their values.
    EXPECT_EQ(*copied, *read);
    EXPECT_EQ(copied->output(), nullptr);
    copied->setPrinterQueue(QStringLiteral("other"));
    EXPECT_NE(*copied, *read);
}
