/*
 * Writes template XML to temporary folders, loads it and checks the resulting tree of layouts and
 * layers. Much of what the reader decides shows only in its log, so several tests capture stderr
 * around the load and search the text for a message or count it. Tests that put files in the data
 * folder create a DataFolderGuard first and take the folder paths from it. Loading goes either
 * through loadForReading, which looks a path up in the job and data folders, or through
 * instanceWithXMLObject, which takes a file that was chosen directly.
 */
#include "QAVO_Template.h"

#include "CapturedStderr.h"
#include "QAVO_TemplateTestSupport.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace templatetest;

namespace {

// Without a job, a relative path is looked for in the data folder alone, and an absolute path to a
// test's own temporary file is accepted as it stands. With isNode set, a bare name is found among
// the node files.
QAVO_TemplatePtr loadForReading(const QString& path, const QUrl& job = {}, bool isNode = false)
{
    return QAVO_Template::templateWithPath(path, isNode, job, nullptr);
}

// Keeps the order of the layers, so comparing the result checks their sorting as well as their
// keys. A layer without a key contributes an empty string.
QStringList keysOf(const QList<QAVO_TemplatePtr>& layers)
{
    QStringList keys;
    for (const QAVO_TemplatePtr& layer : layers)
        keys.append(layer->key());
    return keys;
}

} // namespace

TEST(QAVO_TemplateReading, LayoutsLayersAndTheirAttributes)
{
    DataFolderGuard guard;
    QTemporaryDir dir;
    // The two layouts are written in different ways on purpose. One takes its name from its
    // upper-case element and its size from width and height children; the other has id, name and
    // size attributes. The layers vary the case of the type attribute and its value, and carry
    // zindex values out of order.
    const QString path = writeFile(dir.filePath(QStringLiteral("card.xml")), templateText(R"(
  <!-- two orientations -->
  <PORTRAIT><width>1200</width><height>1800</height><photoEffect>sepia</photoEffect>
    <layer type="image" key="image1" zindex="5" frame="{{10, 20}, {300, 400}}" />
    <layer type="textbox" key="t" zindex="1" frame="{{0, 0}, {0, 50}}" sparkle="yes" />
    <layer TYPE="EditTextBox" zindex="3" frame="{{1, 2}, {3, 4}}"><stringnumber>7</stringnumber></layer>
  </PORTRAIT>
  <landscape id="first" name="landscape" size="{1800, 1200}">
    <layer type="Node" key="n" frame="{{0, 0}, {10, 10}}"><filepath>nowhere.xml</filepath></layer>
  </landscape>)", "0.9"));

    // Starts before the load, because the messages checked further down are written while the file
    // is being read.
    CapturedStderr log;
    const QAVO_TemplatePtr read = QAVO_Template::instanceWithXMLObject(QUrl::fromLocalFile(path));
    const QString lines = log.text();
    ASSERT_TRUE(read);

    // The last layout answers, named by the last of its naming attributes, with both layouts beside it.
    EXPECT_EQ(read->name(), QStringLiteral("landscape"));
    EXPECT_EQ(read->frame(), QRectF(0, 0, 1800, 1200));
    EXPECT_EQ(read->versionXML(), QStringLiteral("0.9"));
    EXPECT_EQ(read->documentURL(), QUrl::fromLocalFile(path));
    EXPECT_FALSE(read->hasUnsavedChanges());
    EXPECT_EQ(read->alternateLayouts().keys(), (QStringList{QStringLiteral("landscape"), QStringLiteral("portrait")}));
    // Only the exact type "node" loads a node file.
    ASSERT_EQ(read->layers().size(), 1);
    // The type keeps its capital N as written, and so the layer is not treated as a node:
    // nowhere.xml is never looked for, and the log does not mention it.
    EXPECT_EQ(read->layers().first()->objectForKeyedSubscript(QAVO_Template::kTypeKey).toString(), QStringLiteral("Node"));
    EXPECT_FALSE(lines.contains(QStringLiteral("nowhere.xml")));

    const QAVO_TemplatePtr portrait = read->matchingLayoutForOrientation(false);
    ASSERT_TRUE(portrait);
    // The name comes from the element PORTRAIT, in lower case.
    EXPECT_EQ(portrait->name(), QStringLiteral("portrait"));
    EXPECT_EQ(portrait->frame().size(), QSizeF(1200, 1800));
    EXPECT_EQ(portrait->photoEffect(), QStringLiteral("sepia"));
    // The list of alternates includes the layout itself, hence 2 for a file with two layouts.
    EXPECT_EQ(portrait->alternateLayouts().size(), 2);
    // Asked for the orientation it already has, a layout answers with itself, the very same object
    // and not a copy.
    EXPECT_EQ(read->matchingLayoutForOrientation(true).get(), read.get());

    // Sorted by z level and renumbered.
    const QList<QAVO_TemplatePtr> layers = portrait->layers();
    ASSERT_EQ(layers.size(), 3);
    EXPECT_EQ(keysOf(layers), (QStringList{QStringLiteral("t"), QStringLiteral("EditTextBox"), QStringLiteral("image1")}));
    // The new numbers follow the position, not the value in the file: zindex 1 comes first and
    // becomes 100, while zindex 5 comes third and becomes 300.
    EXPECT_EQ(layers.at(0)->zLevelString(), QStringLiteral("100"));
    EXPECT_EQ(layers.at(2)->zLevelString(), QStringLiteral("300"));
    EXPECT_EQ(layers.at(2)->frame(), QRectF(10, 20, 300, 400));
    // A zero-sized frame is passed over; an unknown attribute is logged twice and the layer read.
    EXPECT_EQ(layers.at(0)->frame().width(), QAVO_Template::makeForCopy()->frame().width());
    // "encountered unknown %1 attribute: %2" with the element "layer" reads like the second line.
    EXPECT_EQ(lines.count(QStringLiteral("encountered unknown layer attribute: sparkle")), 2);
    // An edit-text box is a stamp keyed as written, with its string number.
    EXPECT_TRUE(layers.at(1)->isTypeStamp());
    // The stringnumber child is stored under the key "stamp".
    EXPECT_EQ(layers.at(1)->objectForKeyedSubscript(QStringLiteral("stamp")).toString(), QStringLiteral("7"));
}

TEST(QAVO_TemplateReading, FilesWithoutLayoutsOrTree)
{
    DataFolderGuard guard;
    QTemporaryDir dir;
    const QString bare = writeFile(dir.filePath(QStringLiteral("bare.xml")), templateText(""));
    const QAVO_TemplatePtr document = loadForReading(bare);
    ASSERT_TRUE(document);
    // With no layout element to return, the reader hands back the document itself, which is not
    // null but has no layers.
    EXPECT_EQ(document->objectForKeyedSubscript(QAVO_Template::kTypeKey).toString(), QStringLiteral("QAVO_Template"));
    EXPECT_TRUE(document->layers().isEmpty());

    const QString single = writeFile(dir.filePath(QStringLiteral("single.xml")), templateText(R"(<layout size="{600, 600}"/>)"));
    const QAVO_TemplatePtr square = loadForReading(single);
    ASSERT_TRUE(square);
    // A lone layout lists no alternates, not even itself, unlike the layouts of a file that has
    // two.
    EXPECT_TRUE(square->alternateLayouts().isEmpty());
    // With no alternate to choose from, the layout answers with itself whichever orientation is
    // asked for.
    EXPECT_EQ(square->matchingLayoutForOrientation(false).get(), square.get());

    // Hostile files: not XML, nesting beyond any template (the parser stops at its depth limit and
    // the reading keeps what came before), a folder named like a template.
    const QString broken = writeFile(dir.filePath(QStringLiteral("broken.xml")), "<data><layout><layer");
    // Opens 5000 containers, one inside the other, and closes none of them.
    QByteArray deep = "<data><layout>";
    for (int i = 0; i < 5000; ++i)
        deep += "<layer type=\"container\">";
    const QString nested = writeFile(dir.filePath(QStringLiteral("deep.xml")), deep);
    QDir().mkpath(dir.filePath(QStringLiteral("folder.xml")));
    CapturedStderr log;
    // Either outcome is accepted, null or a partial tree with at most one top layer. What matters
    // is that the load returns. The conditional keeps a null result from being dereferenced.
    for (const QString& path : {broken, nested})
        EXPECT_LE(loadForReading(path) ? loadForReading(path)->layers().size() : 0, 1) << path.toStdString();
    // The path exists and ends in .xml, but a folder cannot be read as a template, so the result
    // is null.
    EXPECT_FALSE(loadForReading(dir.filePath(QStringLiteral("folder.xml"))));
    const QString lines = log.text();
    // The parse errors name their files.
    EXPECT_TRUE(lines.contains(QStringLiteral("broken.xml Line 1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("deep.xml Line 1")));
}

TEST(QAVO_TemplateReading, NodeLayerPlacesItsNodeFile)
{
    DataFolderGuard guard;
    // The node holds an image layer with a key, one without and a textbox, to show which of them
    // take over the key of the layer that places the node.
    writeFile(DataFolderGuard::nodes() + QStringLiteral("/frame.xml"), templateText(R"(<node size="{50, 50}">
    <layer type="image" key="image7" frame="{{0, 0}, {10, 10}}"/>
    <layer type="image" frame="{{10, 0}, {10, 10}}"/>
    <layer type="textbox" key="caption" frame="{{0, 10}, {10, 10}}"/></node>)"));
    QTemporaryDir dir;
    // The same node file is placed twice, with a key at zindex 4 and without one at zindex 5, so
    // the keyed one comes first in the list.
    const QString path = writeFile(dir.filePath(QStringLiteral("card.xml")), templateText(R"(<layout size="{600, 400}">
    <layer type="node" key="image2" zindex="4" frame="{{5, 6}, {70, 80}}"><filepath>frame.xml</filepath><rotation>90</rotation></layer>
    <layer type="node" zindex="5" frame="{{1, 1}, {20, 20}}"><filepath>frame.xml</filepath></layer>
    </layout>)"));

    const QAVO_TemplatePtr read = loadForReading(path);
    ASSERT_TRUE(read);
    const QList<QAVO_TemplatePtr> layers = read->layers();
    ASSERT_EQ(layers.size(), 2);
    const QAVO_TemplatePtr keyed = layers.at(0);
    // Once its file is loaded, the node layer has become a container holding the node's layers. It
    // keeps its own frame of 70 × 80, not the node's size of 50 × 50, and its own rotation.
    EXPECT_TRUE(keyed->isTypeContainer());
    EXPECT_EQ(keyed->frame(), QRectF(5, 6, 70, 80));
    EXPECT_EQ(keyed->rotation().toString(), QStringLiteral("90"));
    EXPECT_EQ(keyed->key(), QStringLiteral("image2"));
    // The key image2 is passed down to both image layers, replacing image7 and filling the missing
    // one. The textbox keeps its own key.
    EXPECT_EQ(keysOf(keyed->layers()), (QStringList{QStringLiteral("image2"), QStringLiteral("image2"), QStringLiteral("caption")}));
    EXPECT_EQ(keyed->parent().get(), read.get());
    // Without a key the node's image layers keep their own.
    EXPECT_EQ(keysOf(layers.at(1)->layers()), (QStringList{QStringLiteral("image7"), QString(""), QStringLiteral("caption")}));
}

TEST(QAVO_TemplateReading, PathsAreLookedForInTheJobThenTheDataFolder)
{
    DataFolderGuard guard;
    QTemporaryDir job;
    const QUrl bundle = QUrl::fromLocalFile(job.path());
    // The layout's name says where the copy was stored, so the name of the loaded template shows
    // which place was searched first.
    auto named = [](const char* name) { return templateText(QByteArray("<layout name=\"") + name + "\" size=\"{10, 10}\"/>"); };
    writeFile(DataFolderGuard::templates() + QStringLiteral("/Wedding/card.xml"), named("data"));
    writeFile(job.filePath(QStringLiteral("Wedding/card.xml")), named("bundle"));
    writeFile(job.filePath(QStringLiteral("Templates/Wedding/card.xml")), named("bundle templates"));
    writeFile(DataFolderGuard::printTemplates() + QStringLiteral("/card.xml"), named("print"));

    const QString path = QStringLiteral("Wedding/card.xml");
    // Three copies share this relative path. Each one found is deleted before the next load, which
    // brings out the order: the job's Templates folder, the job folder itself, then the templates
    // in the data folder.
    EXPECT_EQ(loadForReading(path, bundle)->name(), QStringLiteral("bundle templates"));
    QFile::remove(job.filePath(QStringLiteral("Templates/Wedding/card.xml")));
    EXPECT_EQ(loadForReading(path, bundle)->name(), QStringLiteral("bundle"));
    QFile::remove(job.filePath(QStringLiteral("Wedding/card.xml")));
    EXPECT_EQ(loadForReading(path, bundle)->name(), QStringLiteral("data"));
    // This name exists only among the print templates, and is found there with or without a job.
    EXPECT_EQ(loadForReading(QStringLiteral("card.xml"), bundle)->name(), QStringLiteral("print"));
    EXPECT_EQ(loadForReading(QStringLiteral("card.xml"))->name(), QStringLiteral("print"));

    // Never the process's current folder.
    QTemporaryDir current;
    writeFile(current.filePath(QStringLiteral("local.xml")), named("current"));
    const QString before = QDir::currentPath();
    QDir::setCurrent(current.path());
    CapturedStderr log;
    const QAVO_TemplatePtr local = loadForReading(QStringLiteral("local.xml"));
    // The current folder belongs to the whole process, so it is put back at once. Otherwise later
    // tests would run in a temporary folder that has been deleted.
    QDir::setCurrent(before);
    EXPECT_FALSE(local);
    EXPECT_TRUE(log.text().contains(QStringLiteral("failed to read template at path local.xml")));
}

TEST(QAVO_TemplateReading, PathsFromTemplatesStayInsideTheirRoots)
{
    DataFolderGuard guard;
    QTemporaryDir job, outside;
    // A real, readable template, so a null result below comes from the refusal and not from a
    // missing or broken file.
    const QString secret = writeFile(outside.filePath(QStringLiteral("secret.xml")), templateText(R"(<layout name="secret"/>)"));
    QDir().mkpath(job.filePath(QStringLiteral("Nodes")));
    // By its name this link lies inside the job's Nodes folder, but its target is outside, so
    // checking the path text alone would let it through.
    QFile::link(secret, job.filePath(QStringLiteral("Nodes/linked.xml")));
    const QUrl bundle = QUrl::fromLocalFile(job.path());

    // Four ways out of the job folder: a long climb with "../", an absolute path, the link, and a
    // single step up into the neighbouring temporary folder.
    const QStringList refused{QStringLiteral("../").repeated(40) + QStringLiteral("etc/passwd"), secret, QStringLiteral("linked.xml"),
                              QStringLiteral("../") + QFileInfo(outside.path()).fileName() + QStringLiteral("/secret.xml")};
    // The log is captured anew for each path, so the message for one path cannot satisfy the check
    // for another. Both overloads of templateWithPath must refuse.
    for (const QString& path : refused) {
        CapturedStderr log;
        EXPECT_FALSE(loadForReading(path, bundle, true)) << path.toStdString();
        EXPECT_FALSE(QAVO_Template::templateWithPath(path, bundle, nullptr)) << path.toStdString();
        EXPECT_TRUE(log.text().contains(QStringLiteral("refusing"))) << path.toStdString();
    }
    // However deep the bundle lies, a climb out of it loads nothing.
    EXPECT_FALSE(loadForReading(QStringLiteral("../../../etc/passwd"), bundle, true));

    // A node layer naming a file outside stays as read.
    const QString card = writeFile(job.filePath(QStringLiteral("Templates/card.xml")), templateText(QByteArray(R"(<layout>
      <layer type="node" key="n" frame="{{0, 0}, {5, 5}}"><filepath>)") + secret.toUtf8() + "</filepath></layer></layout>"));
    CapturedStderr log;
    const QAVO_TemplatePtr read = loadForReading(QStringLiteral("card.xml"), bundle);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->layers().size(), 1);
    // Refusing the node file does not fail the card. The layer remains a node without children,
    // whereas a loaded one would have become a container.
    EXPECT_TRUE(read->layers().first()->isTypeNode());
    EXPECT_TRUE(read->layers().first()->layers().isEmpty());
    const QString refusal = log.text();
    EXPECT_TRUE(refusal.contains(secret)) << refusal.toStdString();

    // A file the operator chose is taken as given.
    EXPECT_EQ(QAVO_Template::instanceWithXMLObject(QVariant(secret))->name(), QStringLiteral("secret"));
    // Given directly as a URL, the same card loads without any job folder to look it up in.
    EXPECT_EQ(QAVO_Template::instanceWithXMLObject(QUrl::fromLocalFile(card))->layers().size(), 1);
}

TEST(QAVO_TemplateReading, NodeCyclesOfAnyLengthAreRefused)
{
    DataFolderGuard guard;
    // Builds a node whose single layer places the file named by next, so a few calls can link
    // files into a ring of any length.
    auto nodeNaming = [](const char* next) {
        return templateText(QByteArray(R"(<node><layer type="node" frame="{{0, 0}, {5, 5}}"><filepath>)") + next
                            + "</filepath></layer></node>");
    };
    writeFile(DataFolderGuard::nodes() + QStringLiteral("/self.xml"), nodeNaming("self.xml"));
    writeFile(DataFolderGuard::nodes() + QStringLiteral("/a.xml"), nodeNaming("b.xml"));
    writeFile(DataFolderGuard::nodes() + QStringLiteral("/b.xml"), nodeNaming("c.xml"));
    writeFile(DataFolderGuard::nodes() + QStringLiteral("/c.xml"), nodeNaming("a.xml"));
    // self.xml closes its ring at once, while a.xml gets back to itself by way of b.xml and c.xml.
    // Comparing a file with its direct parent alone would catch the first and miss the second.
    for (const char* start : {"self.xml", "a.xml"}) {
        CapturedStderr log;
        const QAVO_TemplatePtr read = loadForReading(QString::fromLatin1(start), {}, true);
        // The file asked for still loads, and reading stops where the ring closes. The message
        // therefore appears exactly once per load.
        ASSERT_TRUE(read) << start;
        EXPECT_EQ(log.text().count(QStringLiteral("ERROR: malformed template recurses into itself!")), 1) << start;
    }
}

TEST(QAVO_TemplateReading, NodesThatPlaceTooManyNodesAreCutShort)
{
    DataFolderGuard guard;
    auto placing = [](const QStringList& names) {
        QByteArray layers;
        for (const QString& name : names)
            layers += R"(<layer type="node" frame="{{0, 0}, {5, 5}}"><filepath>)" + name.toUtf8() + "</filepath></layer>";
        return templateText("<node>" + layers + "</node>");
    };
    // A chain deeper than any template nests.
    for (int i = 0; i < 40; ++i)
        writeFile(DataFolderGuard::nodes() + QStringLiteral("/chain%1.xml").arg(i), placing({QStringLiteral("chain%1.xml").arg(i + 1)}));
    writeFile(DataFolderGuard::nodes() + QStringLiteral("/chain40.xml"), templateText("<node/>"));
    {
        // This capture lives in its own block, so it ends before the one for the wide case begins.
        CapturedStderr log;
        EXPECT_TRUE(QAVO_Template::nodeWithPath(QStringLiteral("chain0.xml"), QUrl(), nullptr));
        EXPECT_EQ(log.text().count(QStringLiteral("places more nodes than a template may")), 1);
    }
    // A node that places one placing many: 30 times 30 files, more than one template may read.
    QStringList wide;
    for (int i = 0; i < 30; ++i)
        wide.append(QStringLiteral("middle.xml"));
    writeFile(DataFolderGuard::nodes() + QStringLiteral("/top.xml"), placing(wide));
    // Each middle.xml places leaf.xml 30 times, which makes 900 leaves under the 30 middles. The
    // repeats are no cycle, since no file lies inside itself, so only a limit on the number of
    // nodes can stop this.
    writeFile(DataFolderGuard::nodes() + QStringLiteral("/middle.xml"), placing(QStringList(30, QStringLiteral("leaf.xml"))));
    writeFile(DataFolderGuard::nodes() + QStringLiteral("/leaf.xml"), templateText("<node/>"));
    CapturedStderr log;
    const QAVO_TemplatePtr top = QAVO_Template::nodeWithPath(QStringLiteral("top.xml"), QUrl(), nullptr);
    ASSERT_TRUE(top);
    // The 30 layers placed by the top node are still there; the cut falls further down.
    EXPECT_EQ(top->layers().size(), 30);
    // Only the presence of the message is checked, because the limit may be met at more than one
    // place in the tree.
    EXPECT_GT(log.text().count(QStringLiteral("places more nodes than a template may")), 0);
}

TEST(QAVO_TemplateReading, CompanionFilesAndLayoutNames)
{
    QTemporaryDir dir;
    const QString landscapePhoto = dir.filePath(QStringLiteral("wide.png"));
    const QString portraitPhoto = dir.filePath(QStringLiteral("tall.png"));
    // Nothing is drawn in these pictures, since only their proportions count: 30 × 20 is
    // landscape, 20 × 30 portrait.
    QImage(30, 20, QImage::Format_RGB32).save(landscapePhoto);
    QImage(20, 30, QImage::Format_RGB32).save(portraitPhoto);
    const QByteArray text = templateText(R"(<layout size="{10, 20}"/>)");
    const QString portraitFile = writeFile(dir.filePath(QStringLiteral("card_p.xml")), text);
    const QAVO_TemplatePtr card = loadForReading(portraitFile);
    ASSERT_TRUE(card);

    // Listed in the order of preference. They all exist at first, and each is deleted once it has
    // been found, so the next name has to be the answer in the next round.
    const QStringList companions{QStringLiteral("card_landscape.xml"), QStringLiteral("card_ls.xml"), QStringLiteral("card_l.xml"),
                                 QStringLiteral("card.xml")};
    for (const QString& name : companions)
        writeFile(dir.filePath(name), text);
    for (const QString& name : companions) {
        bool landscape = false;
        EXPECT_EQ(card->filePathForTemplateNamedForMatchingOrientationOfImage(QUrl::fromLocalFile(landscapePhoto), &landscape),
                  QUrl::fromLocalFile(dir.filePath(name)));
        EXPECT_TRUE(landscape);
        QFile::remove(dir.filePath(name));
    }
    EXPECT_TRUE(card->filePathForTemplateNamedForMatchingOrientationOfImage(true).isEmpty());
    // Only card_p.xml is left by now, and a portrait photo gets no companion: the card does not
    // offer its own file.
    EXPECT_TRUE(card->filePathForTemplateNamedForMatchingOrientationOfImage(QUrl::fromLocalFile(portraitPhoto)).isEmpty());

    // The suffix ignores case; the stem keeps every part before it.
    const QString big = writeFile(dir.filePath(QStringLiteral("my_big_card_L.xml")), text);
    writeFile(dir.filePath(QStringLiteral("my_big_card_prt.xml")), text);
    // "my_big_card_L" loses only its last part, so the stem is "my_big_card" and the match is
    // my_big_card_prt.xml. Cutting at the first underscore would look for "my_prt.xml".
    EXPECT_EQ(loadForReading(big)->filePathForTemplateNamedForMatchingOrientationOfImage(false),
              QUrl::fromLocalFile(dir.filePath(QStringLiteral("my_big_card_prt.xml"))));
    EXPECT_TRUE(loadForReading(big)->filePathForTemplateNamedForMatchingOrientationOfImage(true).isEmpty());

    struct Case { const char* file; const char* name; };
    // A null name means that the file name gives no orientation, either because it has no suffix
    // or because nothing follows the underscore.
    const Case cases[] = {{"card_LS.xml", "landscape"}, {"card_Portrait.xml", "portrait"}, {"card.xml", nullptr}, {"card_.xml", nullptr}};
    for (const Case& c : cases) {
        const QAVO_TemplatePtr read = loadForReading(writeFile(dir.filePath(QString::fromLatin1(c.file)), text));
        ASSERT_TRUE(read) << c.file;
        EXPECT_EQ(read->defaultMatchingLayoutName(), c.name ? QString::fromLatin1(c.name) : QString()) << c.file;
    }
}

TEST(QAVO_TemplateReading, AddingALayoutFromAFile)
{
    QTemporaryDir dir;
    const QString tall = writeFile(dir.filePath(QStringLiteral("tall.xml")), templateText(R"(<layout size="{10, 20}"/>)"));
    const QString wide = writeFile(dir.filePath(QStringLiteral("wide.xml")), templateText(R"(<layout name="wide" size="{20, 10}"/>)"));
    const QAVO_TemplatePtr card = loadForReading(tall);
    // Set before the wide layout is added, to show that the added layout takes over the card's
    // photo effect although its own file has none.
    card->setObject(QStringLiteral("sepia"), QAVO_Template::kPhotoEffectKey);

    card->addLayoutAtURL(QUrl::fromLocalFile(tall), true);   // its own file: nothing changes
    EXPECT_TRUE(card->alternateLayouts().isEmpty());
    card->addLayoutAtURL(QUrl::fromLocalFile(wide), true);
    // The slots follow the proportions and not the names: "wide" measures 20 × 10 and becomes the
    // landscape layout, and the card's own 10 × 20 becomes the portrait one.
    ASSERT_TRUE(card->layoutLandscape());
    ASSERT_TRUE(card->layoutPortrait());
    EXPECT_EQ(card->layoutLandscape()->name(), QStringLiteral("wide"));
    // The added layout now belongs to the card's document, so it reports the URL of tall.xml and
    // not of the file it was read from.
    EXPECT_EQ(card->layoutLandscape()->documentURL(), QUrl::fromLocalFile(tall));
    EXPECT_EQ(card->layoutLandscape()->photoEffect(), QStringLiteral("sepia"));
    EXPECT_EQ(card->layoutPortrait()->frame().size(), QSizeF(10, 20));

    // Takes its own reference before the alternates are removed, so the layout outlives its place
    // in the list.
    const QAVO_TemplatePtr landscape = card->layoutLandscape();
    card->removeAlternateLayouts();
    EXPECT_TRUE(card->alternateLayouts().isEmpty());
    EXPECT_EQ(landscape->name(), QStringLiteral("wide"));   // still valid
}
