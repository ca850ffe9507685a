/*
 * Takes output documents through their round trip: text is written to a file, read by
 * instanceWithXMLObject, queried, saved with saveChangesToURL, read again and compared field by
 * field. Where no file is needed, outputs come from an element through withNode or from nothing
 * through make. Before each test, two template files are put into the data tree, because the
 * fixture refers to them by path and name. That tree is shared between the tests, while the
 * temporary folder belongs to one test.
 */
#include "QAVO_OutputDocument.h"

#include "OutputXmlTestSupport.h"
#include "QAVO_Destination.h"
#include "QAVO_Output_node.h"

#include "MRVKLN_2dCodeGenerator.h"
#include "QAVO.h"
#include "QAVO_Template.h"

#include "CIFilter.h"
#include "CapturedStderr.h"
#include "QAVO_FakeOrders.h"
#include "RunProcess.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using Output = QAVO_OutputDocument;
using OutputPtr = QAVO_OutputDocumentPtr;
using OutputDocumentGenerator = MRVKLN_2dCodeGenerator;

// Makes the missing parent folders first, so callers can name files in folders that do not exist
// yet, and empties a file left by an earlier test. Answers false when the file cannot be opened or
// the write reports an error with a negative count.
bool writeFile(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

// Lists entries as key=value(type) for failure messages. The type name is needed because the text
// 2 and the number 2 would otherwise look the same while the maps differ.
QString shown(const QVariantMap& values)
{
    QStringList entries;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        entries.append(it.key() + u'=' + it.value().toString() + u'(' + QLatin1String(it.value().typeName()) + u')');
    return entries.join(QStringLiteral(", "));
}

// A root with type, version and name but no content is enough to load as a template. The same text
// also serves as a file that must not be taken for an output.
QString templateText(const QString& name)
{
    return QStringLiteral("<?xml version=\"1.0\"?><data type=\"QAVO_Template\" version=\"1.0\" name=\"%1\"/>").arg(name);
}

// The default attributes are those of an accepted output file; tests of the root's checks and of
// its attributes pass their own.
QString document(const QString& output, const QString& rootAttributes = QStringLiteral("type=\"QAVO_Output\" version=\"1.0\""))
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><data %1>%2</data>").arg(rootAttributes, output);
}

// Every destination key, its letters' case flipped, split over the three destinations of the
// fixture; each key holds a text of its own.
QString destinationChildren(qsizetype part)
{
    const QStringList keys = QAVO_Destination::keys();
    QString text;
    // Each part takes every third key from its own start: part 0 gets keys 0, 3, 6 and so on, part
    // 1 gets 1, 4, 7, part 2 gets 2, 5, 8. The 31 keys split into 11, 10 and 10, and none goes to
    // two destinations.
    for (qsizetype i = part; i < keys.size(); i += 3) {
        QString mixed;
        for (const QChar c : keys.at(i))
            mixed += c.isUpper() ? c.toLower() : c.toUpper();
        // The copies key is read as a number, so it gets 2; another key gets its own name followed
        // by v, which tells where a value came from.
        text += QStringLiteral("<%1>%2</%1>").arg(mixed, keys.at(i) == QAVO_Destination::kCopiesKey ? QStringLiteral("2") : keys.at(i) + u'v');
    }
    return text;
}

// An N-up output with two frames and a crop, three destinations of both kinds holding all keys,
// two barcodes and the old boolean effect elements.
QString fixtureOutput()
{
    // The node's element name twoUp repeats the id of the first template, and that match makes the
    // template the canvas. The first barcode has its origin as an attribute and the second as a
    // child, so both ways of giving it are read.
    return QStringLiteral(
               "<output size=\"{1200, 800}\" name=\"Two up\" url=\"\">"
               "<template id=\"twoUp\"><filepath>Wedding/card.xml</filepath></template>"
               "<template name=\"extra\"><filename>Extra.xml</filename></template>"
               "<twoUp type=\"node\" croprect=\"{{0, 0}, {600, 400}}\">"
               "<frame>{{0, 0}, {600, 800}}</frame><frame>{{600, 0}, {600, 800}}</frame>"
               "<gravity>resize</gravity><shadowcolor blur=\"3\" offset=\"{2, -2}\">#000000</shadowcolor>"
               "<backgroundcolor>#FFFFFF</backgroundcolor><tiffOrientation>6</tiffOrientation></twoUp>"
               "<whattoprint>markedimages</whattoprint>"
               "<sepia>YES</sepia><mirror>yes</mirror><mirrorV>1</mirrorV><includeSidecarFiles>T</includeSidecarFiles>"
               "<destination type=\"PRINTER\" name=\"dnp\">%1</destination>"
               "<barcode type=\"QRCode\" origin=\"{300, 200}\" scale=\"2\"><message>order</message></barcode>"
               "<destination type=\"filepath\">%2</destination>"
               "<barcode type=\"code128\"><origin yflip=\"YES\">{600, 400}</origin></barcode>"
               "<destination type=\"Printer\">%3</destination>"
               "</output>")
        .arg(destinationChildren(0), destinationChildren(1), destinationChildren(2));
}

// Gives each test its folder, the templates and helpers to load, save and compare. A failure in
// load or save is recorded without ending the test, and the result can then be null or an empty
// path, so callers check it before use.
class OutputDocumentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT here keeps the test body from running, so a missing folder or template
        // does not show up as a parse failure.
        ASSERT_TRUE(m_dir.isValid());
        // The fixture names card.xml by a filepath relative to this folder, and Extra.xml by a
        // bare filename that is found in the print templates folder.
        const QString templates = QAVO::qavoDirectoryTemplates().toLocalFile();
        ASSERT_TRUE(writeFile(templates + QStringLiteral("/Wedding/card.xml"), templateText(QStringLiteral("card"))));
        ASSERT_TRUE(writeFile(QAVO::qavoDirectoryTemplatesPrintTemplates().toLocalFile() + QStringLiteral("/Extra.xml"),
                              templateText(QStringLiteral("Extra"))));
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Overwrites a file of the same name, so a loop can use one name for all its cases. Answers
    // null when the text is refused as an output.
    OutputPtr load(const QString& name, const QString& text)
    {
        EXPECT_TRUE(writeFile(path(name), text));
        return Output::instanceWithXMLObject(QUrl::fromLocalFile(path(name)));
    }

    // Saves the output and answers the file.
    QString save(const OutputPtr& output, const QString& name)
    {
        QUrl written;
        Error failed;
        // The reply fills locals of this function, which are read right after the call. This
        // relies on the reply being run before saveChangesToURL returns.
        output->saveChangesToURL(QUrl::fromLocalFile(path(name)), [&](const QUrl& url, const Error& error) {
            written = url;
            failed = error;
        });
        EXPECT_TRUE(failed.isNull()) << failed.localizedDescription().toStdString();
        return written.toLocalFile();
    }

    OutputPtr saveAndLoad(const OutputPtr& output, const QString& name)
    {
        const QString file = save(output, name);
        return file.isEmpty() ? nullptr : Output::instanceWithXMLObject(QUrl::fromLocalFile(file));
    }

    // Reads the file as plain XML, not through the output class, so the checks see what was really
    // written and a reader cannot hide a writer's mistake. A file that does not parse or has no
    // output child gives a default element.
    static XmlElement savedOutputElement(const QString& file)
    {
        const XmlDocument saved = XmlDocument::fromFile(file, XmlDocument::RefuseDocumentType);
        return saved.isNull() ? XmlElement() : saved.rootElement().elementsForName(QStringLiteral("output")).value(0);
    }

    // An ASSERT in here returns from this helper only; the calling test goes on, so it has to
    // check pointers that it uses itself.
    static void expectSameOutput(const OutputPtr& a, const OutputPtr& b)
    {
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->valuesDict(), b->valuesDict()) << shown(a->valuesDict()).toStdString() << "\n" << shown(b->valuesDict()).toStdString();
        EXPECT_EQ(a->size(), b->size());
        // Asserted, because the loop below indexes both lists by the count of the first. The same
        // holds for the destinations.
        ASSERT_EQ(a->outputNodes().size(), b->outputNodes().size());
        // The objects are compared, not the pointers, since two loads make separate nodes.
        for (qsizetype i = 0; i < a->outputNodes().size(); ++i)
            EXPECT_EQ(*a->outputNodes()[i], *b->outputNodes()[i]) << a->outputNodes()[i]->description().toStdString();
        ASSERT_EQ(a->destinations().size(), b->destinations().size());
        for (qsizetype i = 0; i < a->destinations().size(); ++i)
            EXPECT_EQ(*a->destinations()[i], *b->destinations()[i]) << a->destinations()[i]->description().toStdString();
        EXPECT_EQ(a->barcodes(), b->barcodes());
        // Templates count as the same when the slot names match and each slot's template comes
        // from the same file; their content is not compared.
        EXPECT_EQ(a->templates().keys(), b->templates().keys());
        for (const QString& key : a->templates().keys())
            EXPECT_EQ(a->templates().value(key)->documentURL(), b->templates().value(key)->documentURL()) << key.toStdString();
        EXPECT_EQ(a->hasPrinterDestination(), b->hasPrinterDestination());
        EXPECT_EQ(a->hasPrintToFileDestination(), b->hasPrintToFileDestination());
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(OutputDocumentTest, TheFixtureLoadsSavesAndLoadsAgainToEqualValues)
{
    const OutputPtr read = load(QStringLiteral("fixture.xml"), document(fixtureOutput()));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name(), QStringLiteral("Two up"));
    EXPECT_EQ(read->type(), QStringLiteral("QAVO_Output"));
    EXPECT_EQ(read->size(), QSizeF(1200, 800));
    // One choice seen in four forms: the constant, the index 1, the title Marked Images and the
    // word markedimages that goes into the file.
    EXPECT_EQ(read->whatToPrint(), QAVO_Output::WhatToPrintMarked);
    EXPECT_EQ(read->indexWhatToPrint(), 1);
    EXPECT_EQ(read->stringWhatToPrint(), QStringLiteral("Marked Images"));
    EXPECT_EQ(read->whatToPrintString(), QStringLiteral("markedimages"));
    // True although the choice is the marked images, so allImages does not mean that all images
    // were chosen.
    EXPECT_TRUE(read->allImages());
    // The old boolean element sepia becomes the photo effect of that name. The words YES, yes, 1
    // and T all count as true for these elements, and the missing excludeMovieFiles counts as
    // false.
    EXPECT_EQ(read->photoEffect(), QStringLiteral("sepia"));
    EXPECT_TRUE(read->mirrorH());
    EXPECT_TRUE(read->mirrorV());
    EXPECT_TRUE(read->includeSidecarFiles());
    EXPECT_FALSE(read->excludeMovieFiles());

    ASSERT_EQ(read->outputNodes().size(), 1);
    EXPECT_EQ(read->nodeNames(), QStringList{QStringLiteral("twoUp")});
    EXPECT_EQ(read->outputNodes().first()->frames().size(), 2);
    // The slots come sorted by name, not in file order: twoUp stands first in the fixture.
    EXPECT_EQ(read->templates().keys(), QStringList({QStringLiteral("extra"), QStringLiteral("twoUp")}));
    ASSERT_TRUE(read->canvasTemplate());
    EXPECT_EQ(read->canvasTemplate()->relativePath(), QStringLiteral("Wedding/card.xml"));

    // Every destination is read, each of the 31 keys under its own spelling.
    const QAVO_Output::Destinations destinations = read->destinations();
    ASSERT_EQ(destinations.size(), 3);
    EXPECT_EQ(destinations[0]->kind(), QAVO_Destination::KindPrinter);
    EXPECT_EQ(destinations[1]->kind(), QAVO_Destination::KindFilePath);
    EXPECT_EQ(destinations[2]->kind(), QAVO_Destination::KindPrinter);
    EXPECT_EQ(destinations[0]->output(), read);
    QStringList keys;
    for (const QAVO_DestinationPtr& destination : destinations)
        keys += destination->valuesDict().keys();
    // The joined keys are grouped by destination, so both lists are sorted before they are
    // compared. A key found twice would fail too. The name attribute of the first destination
    // fills the same key as a queue child, so the check depends on queue's place in the key list
    // giving it to part 0.
    keys.sort();
    QStringList expected = QAVO_Destination::keys();
    expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(read->hasPrinterDestination());
    EXPECT_TRUE(read->hasPrintToFileDestination());

    // Both barcodes, their origins as fractions of the output size.
    const QVariantList barcodes = read->barcodes();
    ASSERT_EQ(barcodes.size(), 2);
    // 300 of 1200 and 200 of 800 are both 0.25; 600 of 1200 and 400 of 800 are both 0.5.
    EXPECT_EQ(barcodes[0].toMap().value(OutputDocumentGenerator::kOriginKey).toString(), QStringLiteral("{0.25, 0.25}"));
    EXPECT_EQ(barcodes[1].toMap().value(OutputDocumentGenerator::kOriginKey).toString(), QStringLiteral("{0.5, 0.5}"));

    const QString file = save(read, QStringLiteral("saved.xml"));
    ASSERT_FALSE(file.isEmpty());
    const OutputPtr again = Output::instanceWithXMLObject(QUrl::fromLocalFile(file));
    expectSameOutput(read, again);
    // expectSameOutput compares the slots but not which of them the node makes the canvas, so that
    // is checked here.
    EXPECT_EQ(again->canvasTemplate()->documentURL(), read->canvasTemplate()->documentURL());

    // A reader of our own choosing counts what was written.
    for (const auto& [element, count] : {std::pair{"destination", "3"}, std::pair{"barcode", "2"}}) {
        // Needs the xmllint program on the machine; the test ends at the assertion below if it
        // cannot run. The path counts only direct children of the output element under the data
        // root, so it checks the nesting along with the numbers 3 and 2.
        const QavoTest::ProcessResult counted = QavoTest::runProcess(
            QStringLiteral("xmllint"), {QStringLiteral("--xpath"), QStringLiteral("count(/data/output/%1)").arg(QLatin1String(element)), file},
            30000);
        ASSERT_TRUE(counted.succeeded()) << counted.standardError.constData();
        EXPECT_EQ(counted.standardOutput.trimmed(), QByteArray(count)) << element;
    }
    // The barcodes are back in output pixels.
    const XmlElement saved = savedOutputElement(file);
    // 0.25 of the 1200 by 800 size gives {300, 200}, and 0.5 gives {600, 400}. The second origin
    // was read from a child element but is written as an attribute.
    EXPECT_EQ(saved.elementsForName(QStringLiteral("barcode")).value(0).attribute(QStringLiteral("origin")), QStringLiteral("{300, 200}"));
    EXPECT_EQ(saved.elementsForName(QStringLiteral("barcode")).value(1).attribute(QStringLiteral("origin")), QStringLiteral("{600, 400}"));
}

TEST_F(OutputDocumentTest, WhatToPrintIsSavedAsItWasRead)
{
    struct Case
    {
        // What stands inside the output element; the next field is the choice expected after
        // reading, and the last is the word expected in the saved file.
        const char* children;
        qint64 whatToPrint;
        const char* saved;
    };
    // An allimages element alone leaves the choice at current but is remembered, so it is saved as
    // allimages; with the text NO it counts as absent. A whattoprint element wins over it. ALL and
    // marked are written in their long forms, allimages and markedimages, and an empty or unknown
    // word becomes current.
    const Case cases[] = {
        {"", QAVO_Output::WhatToPrintCurrent, "current"},
        {"<allimages/>", QAVO_Output::WhatToPrintCurrent, "allimages"},
        {"<allimages>YES</allimages>", QAVO_Output::WhatToPrintCurrent, "allimages"},
        {"<allimages>NO</allimages>", QAVO_Output::WhatToPrintCurrent, "current"},
        {"<whattoprint>ALL</whattoprint>", QAVO_Output::WhatToPrintAll, "allimages"},
        {"<whattoprint>marked</whattoprint>", QAVO_Output::WhatToPrintMarked, "markedimages"},
        {"<whattoprint>current</whattoprint><allimages/>", QAVO_Output::WhatToPrintCurrent, "current"},
        {"<whattoprint></whattoprint>", QAVO_Output::WhatToPrintCurrent, "current"},
        {"<whattoprint>sometimes</whattoprint>", QAVO_Output::WhatToPrintCurrent, "current"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        const OutputPtr read = load(QStringLiteral("what.xml"), document(QStringLiteral("<output>%1</output>").arg(QLatin1String(c.children))));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->whatToPrint(), c.whatToPrint);
        EXPECT_EQ(read->whatToPrintString(), QLatin1String(c.saved));
        const QString file = save(read, QStringLiteral("what-saved.xml"));
        EXPECT_EQ(savedOutputElement(file).elementsForName(QStringLiteral("whattoprint")).value(0).stringValue(), QLatin1String(c.saved));
        // Only the word is compared after the second load, not the number, because a case such as
        // <allimages/> is now read from a whattoprint element.
        const OutputPtr again = Output::instanceWithXMLObject(QUrl::fromLocalFile(file));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->whatToPrintString(), QLatin1String(c.saved));
    }

    const OutputPtr made = Output::make();
    // Indexes follow the order of valuesWhatToPrint, and 7, which lies outside it, is stored as
    // current. The stored words all and marked are shorter than those written to files.
    for (const auto& [index, stored] : {std::pair{2, "all"}, std::pair{1, "marked"}, std::pair{7, "current"}, std::pair{0, "current"}}) {
        made->setIndexWhatToPrint(index);
        EXPECT_EQ(made->objectForKeyedSubscript(QAVO_Output::kWhatToPrintKey).toString(), QLatin1String(stored));
    }
    EXPECT_EQ(QAVO_Output::valuesWhatToPrint(),
              QStringList({QStringLiteral("Current Image"), QStringLiteral("Marked Images"), QStringLiteral("All Images")}));
}

TEST_F(OutputDocumentTest, CopiesAreSavedAsStoredWhateverThePackageQuantity)
{
    // With a multiplier of 3, copies multiplied once would show as 6 instead of 2, and multiplied
    // again on the second save as 18.
    const auto package = std::make_shared<fakeorders::Package>();
    package->setQuantityMultiplier(3);
    const XmlElement element = outputtest::element(
        QStringLiteral("<output><destination type='printer'><copies>2</copies></destination></output>"));
    const OutputPtr read = Output::withNode(element, package);
    EXPECT_EQ(read->package(), package);
    ASSERT_EQ(read->destinations().size(), 1);
    EXPECT_EQ(read->destinations().first()->copies(), 2);
    // Two passes, because a writer that changed the stored destination would be noticed only from
    // the second one on.
    for (int save = 0; save < 2; ++save) {
        const XmlElement written = read->asXMLElement();
        EXPECT_EQ(written.elementsForName(QStringLiteral("destination")).value(0).elementsForName(QStringLiteral("copies")).value(0).stringValue(),
                  QStringLiteral("2"));
    }
    EXPECT_EQ(read->destinations().first()->copies(), 2);
}

TEST_F(OutputDocumentTest, TheRootIsCheckedBeforeTheOutputIsRead)
{
    const QString element = QStringLiteral("<output><destination type='printer'/></output>");
    struct Case
    {
        QString root;
        qint64 code;
        QString message;
    };
    // The type is matched without regard to case, and version 1.5 is accepted while 2.0 and 0.9
    // are refused. A wrong type gives the code -2 and a wrong version -3; 0 marks the case without
    // an error.
    const Case cases[] = {
        {QStringLiteral("type=\"qavo_OUTPUT\" version=\"1.5\""), 0, {}},
        {QStringLiteral("type=\"QAVO_Template\" version=\"1.0\""), -2,
         QStringLiteral("encountered incorrect file type QAVO_Template when parsing QAVO_Output")},
        {QStringLiteral("type=\"QAVO_Output\" version=\"2.0\""), -3, QStringLiteral("file version too new 2.0 when parsing QAVO_Output")},
        {QStringLiteral("type=\"QAVO_Output\" version=\"0.9\""), -3, QStringLiteral("file version too old 0.9 when parsing QAVO_Output")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root.toStdString());
        ASSERT_TRUE(writeFile(path(QStringLiteral("root.xml")), document(element, c.root)));
        // withObject makes the output without reading the file, so the test can call parseXML
        // itself and watch each reply. instanceWithXMLObject reads the file as well and answers
        // null on a refusal.
        const OutputPtr output = Output::withObject(QUrl::fromLocalFile(path(QStringLiteral("root.xml"))));
        ASSERT_TRUE(output);
        QList<Error> errors;
        int calls = 0;
        output->parseXML([&](const QVariantMap&, const Error& error, bool&) {
            ++calls;
            if (!error.isNull())
                errors.append(error);
        });
        if (c.code == 0) {
            // The reply is called twice for an accepted file; the first call comes after the
            // root's attributes and is the one that can stop the reading.
            EXPECT_EQ(calls, 2);
            EXPECT_TRUE(errors.isEmpty());
            EXPECT_EQ(output->destinations().size(), 1);
            EXPECT_TRUE(Output::instanceWithXMLObject(QUrl::fromLocalFile(path(QStringLiteral("root.xml")))));
            continue;
        }
        // Asserted before first() is used, which must not be called on an empty list. The file
        // does hold a destination, so the empty list below shows that a refused root keeps the
        // output element from being read.
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors.first().domain(), Error::kPOSIXDomain);
        EXPECT_EQ(errors.first().code(), c.code);
        EXPECT_EQ(errors.first().localizedDescription(), c.message);
        EXPECT_TRUE(output->destinations().isEmpty());
        // The maker of the data folder's list logs the refusal and skips the file.
        CapturedStderr captured;
        EXPECT_FALSE(Output::instanceWithXMLObject(QUrl::fromLocalFile(path(QStringLiteral("root.xml")))));
        EXPECT_TRUE(captured.text().contains(c.message));
    }

    // The reply may stop reading after the root's attributes.
    ASSERT_TRUE(writeFile(path(QStringLiteral("stop.xml")), document(element)));
    const OutputPtr stopped = Output::withObject(QUrl::fromLocalFile(path(QStringLiteral("stop.xml"))));
    // The flag is set at the first call, before the output element is reached, so the destination
    // in the file is not read.
    stopped->parseXML([](const QVariantMap&, const Error&, bool& stop) { stop = true; });
    EXPECT_TRUE(stopped->destinations().isEmpty());

    // Text that is no XML, and a root without the output element, which is read as the element.
    CapturedStderr captured;
    EXPECT_FALSE(load(QStringLiteral("broken.xml"), QStringLiteral("no XML here")));
    const OutputPtr bare = load(QStringLiteral("bare.xml"),
                                document(QStringLiteral("<destination type='printer'/><destination type='filepath'/>")));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->destinations().size(), 2);
}

TEST_F(OutputDocumentTest, ChildrenAreReadAsTheOldDispatcherReadThemSaveForRepeatedLists)
{
    CapturedStderr captured;
    // Puts many oddities into one file: the size as separate width and height, a template without
    // a name, one whose file is missing, a node type in capitals, an effect given twice, and flags
    // that are switched off.
    const OutputPtr read = load(QStringLiteral("children.xml"), document(QStringLiteral(
        "<output WIDTH='640' height='480' colour='red'>"
        "<template><filepath>Wedding/card.xml</filepath></template>"
        "<template KEY='a'><filepath>missing.xml</filepath></template>"
        "<a type='node'/><b type='NODE'><template><filepath>Wedding/card.xml</filepath></template></b><c type='node'/>"
        "<photoEffect>noir</photoEffect><photoEffect>mono</photoEffect>"
        "<blackandwhite>no</blackandwhite><mirrorH>NO</mirrorH>"
        "<ignored>text</ignored>"
        "</output>"), QStringLiteral("type=\"QAVO_Output\" version=\"1.0\" name=\"Root name\" extra=\"1\"")));
    ASSERT_TRUE(read);
    const QString log = captured.text();
    EXPECT_TRUE(log.contains(QStringLiteral("Found unexpected XML attribute:extra=1")));
    // The first template has no slot name to be stored under, and the one with the key "a" points
    // to a missing file. Each is logged and left out, and the reading goes on.
    EXPECT_TRUE(log.contains(QStringLiteral("a template element without \"name\", \"id\" or \"key\" is skipped")));
    EXPECT_TRUE(log.contains(QStringLiteral("failed to read template at path missing.xml")));
    // The output element has no name of its own, so the root's is taken.
    EXPECT_EQ(read->name(), QStringLiteral("Root name"));
    EXPECT_EQ(read->size(), QSizeF(640, 480));
    // NODE counts as node, and an empty node is kept. The element called ignored has no type and
    // makes no node.
    EXPECT_EQ(read->nodeNames(), QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // The node's own template, stored under the node's name; the key-less one nowhere.
    EXPECT_EQ(read->templates().keys(), QStringList{QStringLiteral("b")});
    // The first of a kind is read; a later one is no node and is passed over.
    EXPECT_EQ(read->photoEffect(), QStringLiteral("noir"));
    EXPECT_FALSE(read->mirrorH());
    EXPECT_FALSE(read->isSimpleOutlet());   // three nodes
}

TEST_F(OutputDocumentTest, OneTemplateWithoutANodeIsWrittenWithANodeOfItsName)
{
    const OutputPtr made = Output::make();
    EXPECT_EQ(made->name(), QStringLiteral("New Output Canvas"));
    const QAVO_TemplatePtr canvas = QAVO_Template::instanceWithXMLObject(
        QUrl::fromLocalFile(QDir(QAVO::qavoDirectoryTemplates().toLocalFile()).filePath(QStringLiteral("Wedding/card.xml"))));
    ASSERT_TRUE(canvas);
    made->setCanvasTemplate(canvas);
    // Passing null does not clear the canvas: the slot layout1, filled by the line above, is still
    // there afterwards.
    made->setCanvasTemplate(nullptr);
    EXPECT_EQ(made->templates().keys(), QStringList{QStringLiteral("layout1")});
    EXPECT_FALSE(made->canvasTemplate());   // no node names its slot yet

    const QString file = save(made, QStringLiteral("one.xml"));
    const XmlElement saved = savedOutputElement(file);
    const QList<XmlElement> children = saved.childElements();
    // Asserted, because the checks below index the first two children.
    ASSERT_GE(children.size(), 3);
    EXPECT_EQ(children[0].name(), QStringLiteral("template"));
    EXPECT_EQ(children[0].elementsForName(QStringLiteral("filepath")).value(0).stringValue(), QStringLiteral("Wedding/card.xml"));
    // The node's element name repeats the template's id. This link is made while saving, and
    // through it the reader finds the canvas again.
    EXPECT_EQ(children[1].name(), children[0].attribute(QStringLiteral("id")));
    EXPECT_EQ(children[1].attribute(QStringLiteral("type")), QStringLiteral("node"));
    EXPECT_TRUE(children[1].childElements().isEmpty());

    const OutputPtr again = Output::instanceWithXMLObject(QUrl::fromLocalFile(file));
    ASSERT_TRUE(again && again->canvasTemplate());
    EXPECT_EQ(again->canvasTemplate()->documentURL(), canvas->documentURL());
    EXPECT_EQ(again->name(), QStringLiteral("New Output Canvas"));
    EXPECT_TRUE(again->isSimpleOutlet());   // one node without frames
}

TEST_F(OutputDocumentTest, NamesDestinationsAndQueries)
{
    const OutputPtr output = Output::make();
    // An empty name makes name() fall back on the automatic one, built from template, choice and
    // destination. Without a destination it ends in ptfs- with no index after it.
    output->setName(QString());
    EXPECT_EQ(output->automaticName(), QStringLiteral("Missing template-Current-ptfs-"));
    EXPECT_EQ(output->name(), output->automaticName());
    EXPECT_TRUE(output->firstDestinationDescription().isNull());
    // Without destinations nothing is rendered for a destination's sake.
    EXPECT_TRUE(output->ignoresTemplates());
    // Holds for an empty list as well; it turns false below, once a destination that saves the
    // original is added.
    EXPECT_TRUE(output->hasOnlySoCalledSaveAlphaChannel());

    const auto file = QAVO_Destination::destinationWithFilepath(QStringLiteral("/srv/out"), QStringLiteral("3"));
    file->setSaveOriginal(true);
    output->setIndexWhatToPrint(2);
    // The null entry is dropped, so the count is 1, and the destination added is given its output.
    output->addDestinations({file, nullptr});
    EXPECT_EQ(output->destinations().size(), 1);
    EXPECT_EQ(file->output(), output);
    EXPECT_EQ(output->firstDestination(), file);
    EXPECT_EQ(output->firstDestinationDescription(), QStringLiteral("Print-to-fileset 3"));
    EXPECT_EQ(output->automaticName(), QStringLiteral("Missing template-All-ptfs-3"));
    // The one destination saves the original file, so the templates are still ignored; the printer
    // destination further down makes this false.
    EXPECT_TRUE(output->ignoresTemplates());
    EXPECT_FALSE(output->hasOnlySoCalledSaveAlphaChannel());

    const OutputPtr printed = Output::make();
    printed->addDestinations({QAVO_Destination::destinationWithPrinterModel(QStringLiteral("DS40"), QStringLiteral("6x8"), {})});
    EXPECT_EQ(printed->firstDestinationDescription(), QStringLiteral("DS40 (6x8)"));
    EXPECT_EQ(printed->automaticName(), QStringLiteral("Missing template-Current-DS40-6x8"));
    EXPECT_FALSE(printed->ignoresTemplates());

    // The words are matched exactly: resize gives 2 and resizeAspect gives 1. Resize with a
    // capital and the empty text give 0, the same as resizeAspectFill.
    for (const auto& [gravity, scaling] : {std::pair{"resize", 2}, std::pair{"resizeAspect", 1}, std::pair{"resizeAspectFill", 0},
                                           std::pair{"Resize", 0}, std::pair{"", 0}})
        EXPECT_EQ(QAVO_Output::imageScalingForGravity(QLatin1String(gravity)), scaling) << gravity;
}

TEST_F(OutputDocumentTest, ACopyIsDeepAndKeepsWhatTheOutputCarries)
{
    const auto package = std::make_shared<fakeorders::Package>();
    const OutputPtr read = Output::withNode(outputtest::element(fixtureOutput()), package);
    // Filters, image path and replacements are set on the object and are not in the fixture, so
    // the checks below also cover what did not come from the element.
    read->addFilters({CIFilter::filterWithName(QStringLiteral("CIPhotoEffectNoir"))});
    read->setAllImagesPath(QStringLiteral("/photos/a.jpg"));
    read->setReplacements({{QStringLiteral("image1"), QStringLiteral("/photos/a.jpg")}});

    const QAVO_OutputPtr copied = read->copy();
    ASSERT_TRUE(copied);
    EXPECT_NE(copied, read);
    EXPECT_EQ(copied->size(), QSizeF(1200, 800));
    EXPECT_EQ(copied->valuesDict(), read->valuesDict());
    EXPECT_EQ(copied->package(), package);
    EXPECT_TRUE(copied->hasPrinterDestination());
    EXPECT_TRUE(copied->hasPrintToFileDestination());
    EXPECT_EQ(copied->filters(), read->filters());
    EXPECT_EQ(copied->barcodes(), read->barcodes());
    EXPECT_EQ(copied->allImagesPath(), QStringLiteral("/photos/a.jpg"));
    EXPECT_EQ(copied->replacements(), read->replacements());
    EXPECT_EQ(copied->templates().keys(), read->templates().keys());
    // The slot names are equal but the template objects differ: the copy has templates of its own.
    EXPECT_NE(copied->templates().value(QStringLiteral("twoUp")), read->templates().value(QStringLiteral("twoUp")));

    // Nodes and destinations are the copy's own.
    ASSERT_EQ(copied->destinations().size(), 3);
    EXPECT_NE(copied->destinations().first(), read->destinations().first());
    EXPECT_EQ(*copied->destinations().first(), *read->destinations().first());
    const QString queue = read->destinations().first()->printerQueue();
    // Each change is made on the copy and checked on the original. It would show up there if the
    // lists were copied but the destinations or nodes inside them were shared.
    copied->destinations().first()->setPrinterQueue(QStringLiteral("other"));
    EXPECT_EQ(read->destinations().first()->printerQueue(), queue);
    copied->outputNodes().first()->addOutputFrameString(QStringLiteral("{{0, 0}, {1, 1}}"));
    EXPECT_EQ(read->outputNodes().first()->frames().size(), 2);
    copied->setMirrorH(false);
    EXPECT_TRUE(read->mirrorH());
}

TEST_F(OutputDocumentTest, BarcodesAreKeptAsFractionsOfTheOutputSize)
{
    const QString barcode = QStringLiteral("<barcode origin='{300, 200}'/>");
    const OutputPtr sized = Output::withNode(outputtest::element(QStringLiteral("<output size='{1200, 800}'>%1</output>").arg(barcode)));
    EXPECT_EQ(sized->barcodes().value(0).toMap().value(OutputDocumentGenerator::kOriginKey).toString(), QStringLiteral("{0.25, 0.25}"));
    EXPECT_EQ(sized->asXMLElement().elementsForName(QStringLiteral("barcode")).value(0).attribute(QStringLiteral("origin")),
              QStringLiteral("{300, 200}"));
    // Without a size there is nothing to divide by, so the fraction becomes {0, 0} and the origin
    // given in the file is not kept.
    const OutputPtr unsized = Output::withNode(outputtest::element(QStringLiteral("<output>%1</output>").arg(barcode)));
    EXPECT_EQ(unsized->barcodes().value(0).toMap().value(OutputDocumentGenerator::kOriginKey).toString(), QStringLiteral("{0, 0}"));
}

TEST_F(OutputDocumentTest, AHostileOutputKeepsBoundedListsAndSaysSoOnce)
{
    QString children;
    // The counts of 400 here and 100 below have to stay above the limits of the output class. If a
    // limit is raised to one of them, nothing is dropped, no message is logged and the test fails.
    // Node and template names are numbered so that each one is distinct.
    for (int i = 0; i < 400; ++i)
        children += QStringLiteral("<destination type='printer'/><barcode/><n%1 type='node'/>").arg(i);
    for (int i = 0; i < 100; ++i)
        children += QStringLiteral("<template id='t%1'><filepath>Wedding/card.xml</filepath></template>").arg(i);
    CapturedStderr captured;
    const OutputPtr read = Output::withNode(outputtest::element(QStringLiteral("<output>%1</output>").arg(children)));
    const QString log = captured.text();
    EXPECT_EQ(read->destinations().size(), Output::kMaxDestinations);
    EXPECT_EQ(read->barcodes().size(), Output::kMaxBarcodes);
    EXPECT_EQ(read->outputNodes().size(), Output::kMaxNodes);
    EXPECT_EQ(read->templates().size(), Output::kMaxTemplateLoads);
    // One message for each list, however many elements were dropped from it.
    for (const char* kind : {"destinations;", "barcodes;", "nodes;", "templates;"})
        EXPECT_EQ(log.count(QLatin1String(kind)), 1) << kind;
}

TEST_F(OutputDocumentTest, TheDataFolderListHandsOutRealOutputs)
{
    // Tells the data folder's list how to make an output from a URL, so it has to be set before
    // the list is asked for.
    QAVO_Output::setMaker([](const QUrl& url) -> QAVO_OutputPtr { return Output::instanceWithXMLObject(url); });
    const QString folder = QAVO::qavoDirectoryOutputs().toLocalFile();
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/Prints.xml"), document(fixtureOutput())));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/Template.xml"), templateText(QStringLiteral("not an output"))));
    QAVO_OutputPtr listed;
    // The list is asked again and again, as a file just written need not be in it at once. The
    // assertion also guards the use of listed below, which stays null if the output does not
    // appear.
    ASSERT_TRUE(spinUntil([&] {
        for (const QAVO_OutputPtr& output : QAVO::outputsInQavoDirectory()) {
            if (output->name() == QStringLiteral("Two up"))
                listed = output;
        }
        return listed != nullptr;
    }, 10000));
    EXPECT_EQ(listed->destinations().size(), 3);
    EXPECT_EQ(listed->whatToPrintString(), QStringLiteral("markedimages"));
    // Template.xml lies in the same folder, but its root has the type QAVO_Template, so the maker
    // answers null for it and it must not be listed.
    for (const QAVO_OutputPtr& output : QAVO::outputsInQavoDirectory())
        EXPECT_NE(output->documentURL().fileName(), QStringLiteral("Template.xml"));
}
