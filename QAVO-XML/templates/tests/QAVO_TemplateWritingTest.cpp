/*
 * Checks reading template files and writing them back. Most tests write XML into a temporary
 * folder, load it, save it through saveChanges or contentsAsXMLData, then examine the result by
 * loading it again or by asking xmllint for single elements. What is compared is the value table
 * under its inner key names, which often differ from the element and attribute names in the file.
 * The outcome also depends on state outside the template: the Nodes folder, the editable texts,
 * the role set by asRole and the last saved copy, which decides whether a save writes anything.
 */
#include "QAVO_Template.h"

#include "CapturedStderr.h"
#include "QAVO_EditableText.h"
#include "QAVO_TemplateTestSupport.h"

#include "Defaults.h"
#include "MRVKLN_NSString.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

using namespace templatetest;

namespace {

// The empty URL means that no job bundle is involved, so the path has to be complete by itself.
QAVO_TemplatePtr load(const QString& path)
{
    return QAVO_Template::templateWithPath(path, QUrl(), nullptr);
}

// Every property element, on layers of every type, in two layouts, with a node layer.
const char* const kFullTemplate = R"(
<portrait size="{1200, 1800}">
  <layer type="textbox" key="caption" frame="{{10, 10}, {200, 50}}" zindex="1">
    <string>Hello</string><prefixstring>Re: </prefixstring>
    <font name="Helvetica" size="24">Helvetica</font><fontstyle>3</fontstyle>
    <textAlignment>center</textAlignment><overflowx>shrink</overflowx><overflowy>wrap</overflowy>
    <color optional="yes">#FF0000FF</color>
    <shadow blur="4" color="#00000080" offset="{2, -2}">yes</shadow>
    <border width="4" color="#00FF00FF" clipsContent="true" shadowcolor="#000000" blur="2">1</border>
    <background color="#FFFFFFFF">no</background>
    <barcode>qrcode</barcode><hideExtension>yes</hideExtension><hideImageNumber>no</hideImageNumber>
    <rotation>15</rotation><excludeFromPrintToPrinter>yes</excludeFromPrintToPrinter>
    <useForPrintToFile>no</useForPrintToFile><format>longDate</format>
    <hasMovableFrame>yes</hasMovableFrame><hasReplaceableContent>yes</hasReplaceableContent>
  </layer>
  <layer type="stamp" key="date" frame="{{0, 100}, {100, 20}}" zindex="2"><format>longDate</format>
    <textshadow optional="yes" blur="3" offset="{1, 1}">#112233</textshadow></layer>
  <layer type="stamp" frame="{{0, 120}, {100, 20}}" zindex="3"><type>filename</type></layer>
  <layer type="edittextbox" frame="{{0, 140}, {100, 20}}" zindex="4"><stringnumber>7</stringnumber></layer>
  <layer type="node" key="image2" frame="{{300, 300}, {400, 400}}" zindex="5"><filepath>frame.xml</filepath></layer>
  <layer type="textbox" key="text_1" frame="{{0, 160}, {100, 20}}" zindex="6"><string>Happy Birthday</string></layer>
  <layer type="textbox" key="3" frame="{{0, 180}, {100, 20}}" zindex="7" gravity="top" backgroundcolor="#010203FF">
    <string>Own words</string></layer>
</portrait>
<landscape size="{1800, 1200}">
  <layer type="image" frame="{{100, 100}, {800, 1000}}" zindex="1">
    <filepath>imagefile</filepath><gravity>center</gravity><imageSettings>s</imageSettings>
    <croprect normal="yes">{{0, 0}, {1, 1}}</croprect><doCKImage>yes</doCKImage><autorotate>yes</autorotate>
    <photoEffect>mono</photoEffect><excludeFromPrintToFile>yes</excludeFromPrintToFile>
    <background color="#112233FF">yes</background><hasMovableFrame>yes</hasMovableFrame>
  </layer>
  <layer type="graphic" key="logo" frame="{{0, 0}, {10, 10}}" zindex="2">
    <startx>5</startx><height>30</height><width>40</width><starty>6</starty>
    <filepath>/Graphics/logo.png</filepath>
    <alternates><filepath>b10.png</filepath><other>x</other><filepath>B2.png</filepath><filepath>a.png</filepath></alternates>
    <bordercolor width="2" clipsContent="true" shadowcolor="#000000" blur="1">#00FF00</bordercolor>
  </layer>
  <layer type="graphic" frame="{{0, 20}, {10, 10}}" zindex="3"><filename>/Graphics/seal.png</filename>
    <shadowcolor blur="2" offset="{1, 1}">#445566</shadowcolor><useForPrintToFile>yes</useForPrintToFile></layer>
  <photoEffect>sepia</photoEffect>
</landscape>
<square name="Box"><width>500</width><height>500</height></square>)";

// Supplies the frame.xml that the node layer of the full template refers to. It has to be written
// after the guard is made, because the guard empties the Nodes folder, and before the template is
// loaded.
void writeNode()
{
    writeFile(DataFolderGuard::nodes() + QStringLiteral("/frame.xml"), templateText(R"(<node size="{40, 40}">
      <layer type="image" key="inner" frame="{{0, 0}, {10, 10}}"/></node>)"));
}

const QString kStation = QStringLiteral("com.vantorel.QAVO-Vantorel");

// The value tables of two layer trees, compared key by key; the differences as text.
void collectDifferences(const QAVO_Template& a, const QAVO_Template& b, const QString& at, QStringList* differences)
{
    // The layers are taken out of both tables because they are compared by the recursion below,
    // where a difference can be reported with its place in the tree.
    QVariantMap left = a.valuesDict(), right = b.valuesDict();
    left.remove(QAVO_Template::kLayersKey);
    right.remove(QAVO_Template::kLayersKey);
    // The keys of both sides are joined, so a value lost on one side shows up as a difference
    // between a value and an invalid variant.
    QStringList keys = left.keys() + right.keys();
    keys.removeDuplicates();
    for (const QString& key : std::as_const(keys)) {
        // Alternates are written in sorted order.
        QVariant ours = left.value(key), theirs = right.value(key);
        // Only the left list is sorted, so the template as first read must be passed as a and the
        // reloaded one as b. For example b10.png, B2.png, a.png becomes a.png, B2.png, b10.png:
        // case is ignored and 2 comes before 10.
        if (key == QAVO_Template::kAlternatesKey) {
            QStringList sorted = ours.toStringList();
            std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
                return MRVKLN_NSString::compareCaseInsensitiveNumerical(a, b) < 0;
            });
            ours = sorted;
        }
        if (ours != theirs)
            differences->append(QStringLiteral("%1 %2: %3 / %4").arg(at, key, left.value(key).toString(), right.value(key).toString()));
    }
    const QList<QAVO_TemplatePtr> ours = a.layers(), theirs = b.layers();
    // With unequal counts the loop below would index past the end of the shorter list, so the
    // mismatch is reported and the descent stops here.
    if (ours.size() != theirs.size()) {
        differences->append(QStringLiteral("%1: %2 / %3 layers").arg(at).arg(ours.size()).arg(theirs.size()));
        return;
    }
    for (qsizetype i = 0; i < ours.size(); ++i)
        collectDifferences(*ours.at(i), *theirs.at(i), at + QStringLiteral("/%1").arg(i), differences);
}

// Both templates must have a portrait, a landscape and a square layout, since the looked up
// pointers are used without a test. An empty result means that nothing differs.
QStringList differences(const QAVO_TemplatePtr& a, const QAVO_TemplatePtr& b)
{
    QStringList found;
    for (const QString& orientation : {QStringLiteral("portrait"), QStringLiteral("landscape"), QStringLiteral("square")})
        collectDifferences(*a->alternateLayouts().value(orientation), *b->alternateLayouts().value(orientation), orientation, &found);
    return found;
}

// Evaluates one expression with the xmllint tool, which has to be installed. An expression that
// matches nothing gives an empty text, and so does a tool that did not start, so an expected text
// that is not empty also proves that the tool ran.
QString xpath(const QString& file, const QString& expression)
{
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, file});
    xmllint.waitForFinished(30000);
    return QString::fromUtf8(xmllint.readAllStandardOutput()).trimmed();
}

// The names of the elements and attributes xmllint prints, in order.
QStringList elementNames(const QString& printed)
{
    QStringList names;
    // A name must follow the opening bracket at once, which leaves out closing tags with their
    // slash. Elements nested in the printed ones are collected too.
    static const QRegularExpression start(QStringLiteral("<([A-Za-z]+)[ >/]"));
    for (auto it = start.globalMatch(printed); it.hasNext();)
        names.append(it.next().captured(1));
    return names;
}

// Tells whether the names of part occur in whole in the same order, with gaps allowed. For a, c in
// a, b, c: a is found at 0, the search goes on from 1 and finds c at 2. For c, a the search for a
// would start at 3 and fail.
bool isSubsequence(const QStringList& part, const QStringList& whole)
{
    qsizetype at = 0;
    for (const QString& name : part) {
        at = whole.indexOf(name, at);
        if (at < 0)
            return false;
        // Moving past the hit keeps one entry of whole from serving two equal names in part.
        ++at;
    }
    return true;
}

} // namespace

// Shows what each form of property element turns into in the value table, before anything is
// saved.
TEST(QAVO_TemplateWriting, PropertyElementsAsRead)
{
    DataFolderGuard guard;
    writeNode();
    QTemporaryDir dir;
    // The capture has to begin before the load, because the line about print to file is logged
    // while the template is read.
    CapturedStderr log;
    const QAVO_TemplatePtr read = load(writeFile(dir.filePath(QStringLiteral("full.xml")), templateText(kFullTemplate)));
    const QString lines = log.text();
    ASSERT_TRUE(read);
    const QAVO_TemplatePtr portrait = read->layoutPortrait(), landscape = read->layoutLandscape();
    // The layers are reached by index below, so the test must stop here if a layout is missing.
    ASSERT_TRUE(portrait && landscape);

    const QAVO_TemplatePtr text = portrait->layers().at(0);
    const QVariantMap values = text->valuesDict();
    // Several values are changed on the way in. The border's "1" and the clipsContent "true" both
    // become "yes", useForPrintToFile "no" turns round into excludeFromPrintToFile "yes", and the
    // blur of the shadow is the number 4 while the rotation stays the text 15. The two blur
    // attributes do not collide: the shadow's is kept as blur, the border's as borderShadowBlur.
    const QList<QPair<const char*, QVariant>> expected{
        {"string", "Hello"}, {"prefixstring", "Re: "}, {"font", "Helvetica"}, {"name", "Helvetica"}, {"size", "24"},
        {"fontstyle", 3}, {"textAlignment", "center"}, {"overflowx", "shrink"}, {"overflowy", "wrap"},
        {"color", "#FF0000FF"}, {"textcolorOptional", "yes"}, {"shadowEnabled", "yes"}, {"blur", 4.0},
        {"shadowcolor", "#00000080"}, {"offset", "{2, -2}"}, {"borderEnabled", "yes"}, {"borderWidth", 4.0},
        {"bordercolor", "#00FF00FF"}, {"clipsContent", "yes"}, {"borderShadowColor", "#000000"},
        {"borderShadowBlur", "2"}, {"backgroundEnabled", "no"}, {"backgroundcolor", "#FFFFFFFF"},
        {"excludeFromPrintToFile", "yes"}, {"excludeFromPrintToPrinter", "yes"}, {"rotation", "15"}};
    for (const auto& [key, value] : expected)
        EXPECT_EQ(values.value(QString::fromLatin1(key)), value) << key;
    EXPECT_FALSE(values.contains(QStringLiteral("stampFormat")));   // a format on a textbox is passed over
    EXPECT_TRUE(lines.contains(QStringLiteral("template 'Hello' renders differently for print to file")));

    const QAVO_TemplatePtr date = portrait->layers().at(1);
    EXPECT_EQ(date->stampFormat(), QStringLiteral("longDate"));
    EXPECT_EQ(date->objectForKeyedSubscript(QStringLiteral("textshadowOptional")).toString(), QStringLiteral("yes"));
    // The text shadow's blur goes under the same key as the blur of a shadow element.
    EXPECT_EQ(date->objectForKeyedSubscript(QStringLiteral("blur")), QVariant(3.0));
    // This stamp has a type element and no key, and its type serves as both the stamp and the key.
    const QAVO_TemplatePtr named = portrait->layers().at(2);
    EXPECT_EQ(named->key(), QStringLiteral("filename"));
    EXPECT_EQ(named->objectForKeyedSubscript(QStringLiteral("stamp")).toString(), QStringLiteral("filename"));

    const QAVO_TemplatePtr image = landscape->layers().at(0);
    EXPECT_EQ(image->key(), QStringLiteral("image1"));   // an "ImageFile" well without a key
    EXPECT_EQ(image->objectForKeyedSubscript(QStringLiteral("filepath")).toString(), QStringLiteral("imagefile"));
    EXPECT_EQ(image->objectForKeyedSubscript(QStringLiteral("normal")).toString(), QStringLiteral("yes"));
    // The layout itself has no such flag; it answers for its image layer, which is left out of
    // print to file.
    EXPECT_TRUE(landscape->rendersDifferentlyForPrintToFile());
    const QAVO_TemplatePtr graphic = landscape->layers().at(1);
    // The separate elements win over the frame attribute: startx 5, starty 6, width 40 and height
    // 30 replace the origin 0, 0 and the size 10 by 10.
    EXPECT_EQ(graphic->frame(), QRectF(5, 6, 40, 30));
    // Reading keeps the order of the file, and only writing sorts. The other element between the
    // file paths is passed over.
    EXPECT_EQ(graphic->objectForKeyedSubscript(QStringLiteral("alternates")).toStringList(),
              (QStringList{QStringLiteral("b10.png"), QStringLiteral("B2.png"), QStringLiteral("a.png")}));
    // The border colour form keeps clipsContent as written.
    EXPECT_EQ(graphic->objectForKeyedSubscript(QStringLiteral("clipsContent")).toString(), QStringLiteral("true"));
}

// A template in a job bundle may name files by their place on the station. Such a path is turned
// to the bundle's copy when there is one, and otherwise stays as written.
TEST(QAVO_TemplateWriting, FilesFromAJobBundleUseTheBundleCopies)
{
    DataFolderGuard guard;
    QTemporaryDir job, outside;
    writeFile(job.filePath(QStringLiteral("Graphics/frame.png")), "png");
    const QString secret = writeFile(outside.filePath(QStringLiteral("secret.png")), "secret");
    // The link lies in the bundle while its target lies outside, and the third case expects the
    // written path back for it.
    QFile::link(secret, job.filePath(QStringLiteral("Graphics/linked.png")));
    const QByteArray layer = R"(<layer type="graphic" frame="{{0, 0}, {5, 5}}"><filepath>%1</filepath></layer>)";
    struct Case { const char* written; QString read; };
    // In the first case the part after the QAVO folder, Graphics/frame.png, is looked up under the
    // bundle and found. The others stay as written: no such file in the bundle, a link that leads
    // out of it, a path that climbs above the QAVO folder, a different root folder, and a path
    // that is already relative.
    const Case cases[] = {{"/Users/Shared/Vantorel/QAVO/Graphics/frame.png", job.filePath(QStringLiteral("Graphics/frame.png"))},
                          {"/Users/Shared/Vantorel/qavo/Graphics/missing.png", QStringLiteral("/Users/Shared/Vantorel/qavo/Graphics/missing.png")},
                          {"/Users/Shared/Vantorel/QAVO/Graphics/linked.png", QStringLiteral("/Users/Shared/Vantorel/QAVO/Graphics/linked.png")},
                          {"/Users/Shared/Vantorel/QAVO/../../../../etc/passwd", QStringLiteral("/Users/Shared/Vantorel/QAVO/../../../../etc/passwd")},
                          {"/Somewhere/Graphics/frame.png", QStringLiteral("/Somewhere/Graphics/frame.png")},
                          {"Graphics/frame.png", QStringLiteral("Graphics/frame.png")}};
    for (const Case& c : cases) {
        writeFile(job.filePath(QStringLiteral("Templates/one.xml")),
                  templateText("<layout>" + QString::fromLatin1(layer).arg(QString::fromLatin1(c.written)).toUtf8() + "</layout>"));
        // The bare file name is found in the Templates folder of the bundle given as the second
        // argument.
        const QAVO_TemplatePtr read = QAVO_Template::templateWithPath(QStringLiteral("one.xml"), QUrl::fromLocalFile(job.path()), nullptr);
        ASSERT_TRUE(read) << c.written;
        EXPECT_EQ(read->layers().first()->graphicPath().toString(), c.read) << c.written;
    }
    // Without a bundle an absolute path stays as written.
    const QString plain = writeFile(job.filePath(QStringLiteral("plain.xml")),
                                    templateText("<layout>" + QString::fromLatin1(layer).arg(QLatin1String(cases[0].written)).toUtf8() + "</layout>"));
    // The same path as in the first case, and the bundle's copy still exists, but no bundle is
    // passed and so nothing is replaced.
    EXPECT_EQ(load(plain)->layers().first()->graphicPath().toString(), QString::fromLatin1(cases[0].written));
}

TEST(QAVO_TemplateWriting, LoadSaveLoadKeepsEveryValueInTheWrittenOrder)
{
    DataFolderGuard guard;
    writeNode();
    QTemporaryDir dir;
    // Keyed textboxes whose keys name editable texts (a default slot and one the operator set) keep
    // their own texts in the file: the editable texts are the station's, not the template's.
    QAVO_EditableText::setEditableText(QStringLiteral("Welcome"), QStringLiteral("3"));
    // The checks run inside a function, so a failed ASSERT leaves that function only and asRole
    // still puts the former role back.
    asRole(kStation, [&] {
        const QAVO_TemplatePtr first = load(writeFile(dir.filePath(QStringLiteral("full.xml")), templateText(kFullTemplate)));
        ASSERT_TRUE(first);
        // Saved through the save itself: without a last-saved copy a template always has changes.
        const QString savedPath = dir.filePath(QStringLiteral("saved.xml"));
        first->setLastSaved(nullptr);
        QUrl savedTo;
        // The result is read directly after the call, so the callback has to run before
        // saveChangesToURL returns.
        first->saveChangesToURL(QUrl::fromLocalFile(savedPath), [&](const QUrl& url, const Error&) { savedTo = url; });
        ASSERT_EQ(savedTo, QUrl::fromLocalFile(savedPath));
        const QAVO_TemplatePtr second = load(savedPath);
        ASSERT_TRUE(second);
        // The template as first read goes on the left, the side whose alternates are sorted before
        // comparing.
        EXPECT_EQ(differences(first, second), QStringList());
        EXPECT_EQ(second->name(), first->name());
        // The key is an attribute in the source text and a child element in the saved file, hence
        // key without an at sign in the expression.
        EXPECT_EQ(xpath(savedPath, QStringLiteral("//layer[key='text_1']/string/text()")), QStringLiteral("Happy Birthday"));
        // The station's editable text for key 3 is "Welcome", yet the template's own words are
        // what the file holds.
        EXPECT_EQ(xpath(savedPath, QStringLiteral("//layer[key='3']/string/text()")), QStringLiteral("Own words"));

        // The Part's order first, then what the reader keeps besides, each once.
        const QStringList textChildren = elementNames(xpath(savedPath, QStringLiteral("//layer[@type='textbox']/*")));
        // The list runs through the children of the three textboxes one after the other, so names
        // such as key and string occur more than once. The check asks for the order alone and
        // allows other names in between.
        EXPECT_TRUE(isSubsequence({QStringLiteral("key"), QStringLiteral("string"), QStringLiteral("prefixstring"), QStringLiteral("font"),
                                   QStringLiteral("excludeFromPrintToFile"), QStringLiteral("excludeFromPrintToPrinter"),
                                   QStringLiteral("barcode"), QStringLiteral("textAlignment"), QStringLiteral("color"),
                                   QStringLiteral("background"), QStringLiteral("shadow"), QStringLiteral("border"),
                                   QStringLiteral("hideExtension"), QStringLiteral("hideImageNumber"), QStringLiteral("rotation"),
                                   QStringLiteral("overflowx"), QStringLiteral("overflowy"), QStringLiteral("fontstyle"),
                                   QStringLiteral("hasMovableFrame"), QStringLiteral("hasReplaceableContent")},
                                  textChildren))
            << textChildren.join(u' ').toStdString();
        // One of the textboxes has a rotation, so a second element would mean that the value was
        // written twice.
        EXPECT_EQ(textChildren.count(QStringLiteral("rotation")), 1);
        // Four separate values are folded back into one element: the enabled flag becomes its
        // text, and blur, colour and offset become attributes. The number 4.0 is written as 4.
        EXPECT_EQ(xpath(savedPath, QStringLiteral("//layer[@type='textbox']/shadow")).trimmed(),
                  QStringLiteral(R"(<shadow blur="4" color="#00000080" offset="{2, -2}">yes</shadow>)"));
        // The source had "1" and "true" here; both come out as "yes", since that is what reading
        // made of them. The inner names borderShadowColor and borderShadowBlur turn back into
        // shadowcolor and blur.
        EXPECT_EQ(xpath(savedPath, QStringLiteral("//layer[@type='textbox']/border")).trimmed(),
                  QStringLiteral(R"(<border clipsContent="yes" color="#00FF00FF" width="4" shadowcolor="#000000" blur="2">yes</border>)"));
        EXPECT_EQ(xpath(savedPath, QStringLiteral("//layer[@type='textbox']/color/@optional")).trimmed(), QStringLiteral(R"(optional="yes")"));
        EXPECT_EQ(xpath(savedPath, QStringLiteral("//layer[@type='edittextbox']/stringnumber/text()")), QStringLiteral("7"));
        EXPECT_EQ(xpath(savedPath, QStringLiteral("//layer[@type='stamp'][1]/format/text()")), QStringLiteral("longDate"));
        // A node layer is written flat: its file, none of its own layers.
        EXPECT_EQ(xpath(savedPath, QStringLiteral("//layer[@type='node']/filepath/text()")), QStringLiteral("frame.xml"));
        EXPECT_EQ(xpath(savedPath, QStringLiteral("count(//layer[@type='node']/layer)")), QStringLiteral("0"));
        EXPECT_EQ(elementNames(xpath(savedPath, QStringLiteral("//layer[@type='graphic']/alternates"))),
                  (QStringList{QStringLiteral("alternates"), QStringLiteral("filepath"), QStringLiteral("filepath"), QStringLiteral("filepath")}));
        // The text of the whole element is its file paths run together, so with the white space
        // removed it shows their sorted order.
        EXPECT_EQ(xpath(savedPath, QStringLiteral("string(//layer[@type='graphic']/alternates)")).simplified().remove(u' '),
                  QStringLiteral("a.pngB2.pngb10.png"));
        // The root and the layers carry their attributes in the written order.
        QFile saved(savedPath);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(saved.readAll());
        EXPECT_TRUE(written.contains(QStringLiteral(R"(<data type="QAVO_Template" version="1.0">)")));
        EXPECT_TRUE(written.contains(QStringLiteral(R"(standalone="yes")")));
        // The layer had a zindex of 1 in the source text and is written with 100.
        EXPECT_TRUE(written.contains(QStringLiteral(R"(<layer type="image" frame="{{100, 100}, {800, 1000}}" zindex="100">)")));
    });
}

// Covers values that are changed while they are written: an editable text put in place of the
// template's own, a barcode given by number, and a value that is not text at all.
TEST(QAVO_TemplateWriting, NamesValuesAndTheStationsEditableTexts)
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    const QAVO_TemplatePtr text = QAVO_Template::makeForCopy();
    text->setLayerType(QAVO_Template::LayerTypeTextbox);
    // This key also names the editable text set further down, which is what makes the two kinds of
    // output differ.
    text->setKey(QStringLiteral("3"));
    text->setStringValue(QStringLiteral("own"));
    // A barcode stored as a number is written by its name; 2 comes out as aztec.
    text->setObject(2, QAVO_Template::kBarcodeKey);
    const QAVO_TemplatePtr stray = QAVO_Template::makeForCopy();
    stray->setLayerType(QAVO_Template::LayerTypeImage);
    // A list cannot be written as an attribute text. The image layer exists to make the writer
    // report this on stderr, as checked further down.
    stray->setObject(QVariantList{1, 2}, QStringLiteral("blur"));
    stray->setObject(QStringLiteral("yes"), QAVO_Template::kShadowEnabledKey);
    layout->setLayers({text, stray});
    QAVO_EditableText::setEditableText(QStringLiteral("Welcome"), QStringLiteral("3"));

    // The template's own file keeps its text; the copy a job bundle carries takes the station's
    // editable text, which the processor does not have.
    auto written = [&](bool forJob) {
        // A fresh folder for each call keeps one output from being mistaken for another.
        QTemporaryDir dir;
        const QString path = writeFile(dir.filePath(QStringLiteral("t.xml")),
                                       forJob ? layout->contentsAsXMLDataForJob() : layout->contentsAsXMLData());
        return std::pair{xpath(path, QStringLiteral("//layer[@type='textbox']/string/text()")),
                         xpath(path, QStringLiteral("//layer[@type='textbox']/barcode/text()"))};
    };
    asRole(kStation, [&] {
        EXPECT_EQ(written(true), (std::pair{QStringLiteral("Welcome"), QStringLiteral("aztec")}));
        EXPECT_EQ(written(false), (std::pair{QStringLiteral("own"), QStringLiteral("aztec")}));
    });
    // The same job output made in the processor's role keeps the template's own text, so the role
    // decides as well as the kind of output.
    asRole(QStringLiteral("com.vantorel.QAVO-Processor64"), [&] { EXPECT_EQ(written(true).first, QStringLiteral("own")); });
    // The capture begins only now, so the message has to come from the write on the next line and
    // not from the earlier ones.
    CapturedStderr log;
    layout->contentsAsXMLData();
    EXPECT_TRUE(log.text().contains(QStringLiteral("ERROR! non-string value:")));

    // Inner keys lead back to the names in the file: borderEnabled is the text of the border
    // element, and borderShadowBlur is its blur attribute.
    EXPECT_EQ(QAVO_Template::translatedChildName(QStringLiteral("borderEnabled")), QStringLiteral("border"));
    EXPECT_EQ(QAVO_Template::translatedAttributeName(QStringLiteral("borderShadowBlur")), QStringLiteral("blur"));
    // The attribute's value is translated along with its name: shadowcolor becomes color and
    // container becomes node.
    EXPECT_EQ(QAVO_Template::xmlAttributeTranslatedName(QStringLiteral("shadowcolor"), QStringLiteral("container")),
              (XmlElement::Attribute{QStringLiteral("color"), QStringLiteral("node")}));
    EXPECT_TRUE(QAVO_Template::makeForCopy()->availableChildren().isEmpty());   // a canvas or no type
}

// A file of an older version is kept beside the new one at the first real save, and later saves
// must leave that backup alone.
TEST(QAVO_TemplateWriting, SavingBacksUpOldFilesOnce)
{
    QTemporaryDir dir;
    // The version 0.9 marks the file as old; the first save below raises it to 1.0.
    const QByteArray old = templateText(R"(<layout size="{100, 100}"><layer type="textbox" key="t" frame="{{0, 0}, {5, 5}}"/></layout>)", "0.9");
    const QString path = writeFile(dir.filePath(QStringLiteral("Frame.xml")), old);
    const QString backup = dir.filePath(QStringLiteral("Frame.oldQAVO.xml"));
    const QAVO_TemplatePtr frame = load(path);
    ASSERT_TRUE(frame);

    // Gives the URL the save reports and fails the test on any error. The callback has to run
    // before saveChanges returns, as its results are read straight after.
    auto save = [&] {
        QUrl written;
        Error error;
        frame->saveChanges([&](const QUrl& url, const Error& e) {
            written = url;
            error = e;
        });
        EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
        return written;
    };
    // Nothing changed: success, nothing written.
    EXPECT_EQ(save(), QUrl::fromLocalFile(path));
    // An old version number alone is no reason to write, so without an edit there is no backup
    // either.
    EXPECT_FALSE(QFileInfo::exists(backup));

    frame->layers().first()->setRotation(90);
    EXPECT_TRUE(frame->hasUnsavedChanges());
    EXPECT_EQ(save(), QUrl::fromLocalFile(path));
    EXPECT_FALSE(frame->hasUnsavedChanges());
    QFile first(backup);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    // The backup holds the exact bytes of the old file, not a newly written form of it.
    EXPECT_EQ(first.readAll(), old);
    EXPECT_EQ(xpath(path, QStringLiteral("string(/data/@version)")), QStringLiteral("1.0"));

    // By now the file on disk is of version 1.0. If this save made a backup again, the 0.9 text
    // would be lost.
    frame->layers().first()->setRotation(45);
    save();
    QFile again(backup);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), old);
    EXPECT_EQ(load(path)->layers().first()->rotation().toString(), QStringLiteral("45"));

    // A folder that cannot be made.
    Error error;
    // Without a new edit the save would report success early and never try to make the folder.
    frame->layers().first()->setRotation(10);
    // Frame.xml is a file, so no folder can be made beneath it and the save has to end with code
    // -2.
    frame->saveChangesToURL(QUrl::fromLocalFile(path + QStringLiteral("/inside/Frame.xml")), [&](const QUrl&, const Error& e) { error = e; });
    EXPECT_EQ(error.code(), -2);
}

// A layout can have a background of its own beside its layers. It has to come through a save with
// its colour and its on or off state, and a page without one must not gain any elements.
TEST(QAVO_TemplateWriting, APagesOwnBackgroundSurvivesASave)
{
    QTemporaryDir dir;
    const auto saveAndLoad = [&](const QAVO_TemplatePtr& page, const QString& name) {
        const QString path = dir.filePath(name);
        // With no last saved copy the template counts as changed, so the save is sure to write.
        page->setLastSaved(nullptr);
        QUrl savedTo;
        page->saveChangesToURL(QUrl::fromLocalFile(path), [&](const QUrl& url, const Error&) { savedTo = url; });
        EXPECT_EQ(savedTo, QUrl::fromLocalFile(path));
        return load(path);
    };

    // A white page made in code prints white where no layer covers it, after a save as before.
    const QAVO_TemplatePtr made = QAVO_Template::containerWithFrame(QRectF(0, 0, 40, 30));
    // The colour is given without # and without an alpha, and still has to print as opaque white.
    made->setBackgroundColorCode(QStringLiteral("FFFFFF"));
    made->setHasBackground(true);
    const QAVO_TemplatePtr white = saveAndLoad(made, QStringLiteral("white.xml"));
    ASSERT_TRUE(white);
    EXPECT_TRUE(white->hasBackground());
    const QImage printed = white->newOutputImageForSize(white->frame().size());
    ASSERT_FALSE(printed.isNull());
    EXPECT_EQ(printed.pixel(0, 0), qRgba(255, 255, 255, 255));
    // The page is 40 by 30, so 39, 29 is the corner opposite to 0, 0, and the two together show
    // that the whole page is covered.
    EXPECT_EQ(printed.pixel(39, 29), qRgba(255, 255, 255, 255));

    // A background read from a file and switched off stays off, with its colour.
    const QAVO_TemplatePtr read = load(writeFile(dir.filePath(QStringLiteral("red.xml")), templateText(R"(
<layout size="{40, 30}"><backgroundcolor>#FF0000FF</backgroundcolor><backgroundEnabled>no</backgroundEnabled></layout>)")));
    ASSERT_TRUE(read);
    ASSERT_FALSE(read->hasBackground());
    const QAVO_TemplatePtr again = saveAndLoad(read, QStringLiteral("red-saved.xml"));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->hasBackground());
    EXPECT_EQ(again->backgroundColorCode(), QStringLiteral("#FF0000FF"));
    // The colour is still stored but switched off, and the page has no layers, so the pixel stays
    // fully transparent.
    EXPECT_EQ(qAlpha(again->newOutputImageForSize(again->frame().size()).pixel(0, 0)), 0);

    // A page without a background of its own is written as before: its size and its layers only.
    const QAVO_TemplatePtr plain = saveAndLoad(QAVO_Template::containerWithFrame(QRectF(0, 0, 40, 30)), QStringLiteral("plain.xml"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->hasBackground());
    // Counts the elements directly inside the layout. With no layers and no background there must
    // be none.
    EXPECT_EQ(xpath(dir.filePath(QStringLiteral("plain.xml")), QStringLiteral("count(/data/*/*)")), QStringLiteral("0"));
}

TEST(QAVO_TemplateWriting, UnsavedChangesReferenceAndFolders)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    EXPECT_TRUE(layer->hasUnsavedChanges());   // never saved
    // Stores a zero first, so that the last saved copy has an old value for the report to name.
    layer->setRotation(0);
    // The reference has to be a copy; if it were the layer itself, later edits would change both
    // sides and never show.
    layer->setLastSaved(layer->copy());
    EXPECT_EQ(layer->unsavedChanges(), QString());
    layer->setRotation(90);
    // A line of the report gives the key, the new value and the former one in brackets.
    EXPECT_EQ(layer->unsavedChanges(), QStringLiteral("rotation:90 (was 0)\n"));
    // The last saved copy counts as saved, unlike the newly made layer at the start, which had
    // never been saved.
    EXPECT_FALSE(layer->lastSavedCopy()->hasUnsavedChanges());

    QTemporaryDir dir;
    const QString path = writeFile(dir.filePath(QStringLiteral("card.xml")), templateText(R"(<layout name="Card"/>)"));
    const QAVO_TemplatePtr card = load(path);
    // The element only refers to the template, by its name as the id and its file name as the
    // child's text; none of the layout's content is in it.
    const XmlElement reference = card->asXMLElement();
    EXPECT_EQ(reference.name(), QStringLiteral("template"));
    EXPECT_EQ(reference.attributes(), (QList<XmlElement::Attribute>{{QStringLiteral("id"), QStringLiteral("Card")}}));
    ASSERT_EQ(reference.childElements().size(), 1);
    EXPECT_EQ(reference.childElements().first().stringValue(), QStringLiteral("card.xml"));
    const QString generation = card->generationID();
    EXPECT_FALSE(generation.isEmpty());
    writeFile(dir.filePath(QStringLiteral("other.xml")), "x");
    // The plain rename replaces a file that is already there, which QFile::rename refuses to do.
    // The path stays the same while the file behind it is another one, and the generation has to
    // show that.
    ASSERT_EQ(::rename(QFile::encodeName(dir.filePath(QStringLiteral("other.xml"))).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_NE(card->generationID(), generation);

    // The Nodes folder lies beside Templates, two levels above the chosen Weddings folder, and has
    // to exist before the call.
    QDir().mkpath(dir.filePath(QStringLiteral("Nodes")));
    QDir().mkpath(dir.filePath(QStringLiteral("Templates/Weddings")));
    // Choosing a templates folder stores two settings: the folder itself and the Nodes folder that
    // belongs to it, so node layers are looked up in the same data folder.
    QAVO_Template::setCurrentTemplatesFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Templates/Weddings"))));
    EXPECT_EQ(Defaults::standard().urlForKey(QStringLiteral("key_qavoFolderNodes")), QUrl::fromLocalFile(dir.filePath(QStringLiteral("Nodes"))));
    EXPECT_EQ(Defaults::standard().urlForKey(QStringLiteral("key_qavoFolderTemplates")),
              QUrl::fromLocalFile(dir.filePath(QStringLiteral("Templates/Weddings"))));
}
