/*
 * Checks what travels through the pasteboard: a layer written into a QMimeData and read back, and
 * pictures, rich text, plain text and file URLs turned into new layers. Most tests fill a
 * QMimeData and call readObject, while the others hand raw bytes and a type name straight to
 * initWithPasteboardPropertyList. Refused input ends in one of two ways, a null pointer or a bare
 * document of layer type 0, and the tests keep these apart. Pasted pictures land as real files in
 * the shared graphics folder, so tests that predict a file name fix the clock first.
 */
#include "QAVO_TemplatePasteboard.h"

#include "Defaults.h"
#include "Fixtures.h"
#include "KeyedArchiver.h"
#include "QAVO.h"
#include "Uti.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

// Cleaned so that it has no trailing slash and can be compared as a string with what
// QFileInfo::absolutePath gives.
QString graphicsFolder()
{
    return QDir::cleanPath(QAVO::qavoDirectoryGraphics().toLocalFile());
}

// Encodes in memory, so a test holds the exact payload and can compare it byte for byte with the
// file the paste leaves behind.
QByteArray pngData(QSize size)
{
    QImage picture(size, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// A fixed clock for the names of pasted pictures, put back when it goes.
struct FixedClock
{
    // The clock is one static setting shared by the whole class, so two of these must not overlap:
    // the first to go would take the clock away from the other. The time is captured by value and
    // does not depend on the caller's argument staying alive.
    explicit FixedClock(const QDateTime& at) { QAVO_TemplatePasteboard::setClock([at] { return at; }); }
    ~FixedClock() { QAVO_TemplatePasteboard::setClock(nullptr); }
};

} // namespace

TEST(QAVO_TemplatePasteboard, TypeLists)
{
    // List equality also checks the order, so moving a type within the list fails here.
    EXPECT_EQ(QAVO_TemplatePasteboard::pasteboardReadableTypes(),
              (QStringList{QStringLiteral("public.text"), QStringLiteral("public.image"),
                           QStringLiteral("com.vantorel.qavo.template")}));
    EXPECT_EQ(QAVO_TemplatePasteboard::writableTypes(), QStringList{QStringLiteral("com.vantorel.qavo.template")});
    QMimeData data;
    data.setData(QAVO_TemplatePasteboard::kTemplateType, "x");
    // The data holds the template type alone, yet image/png is expected in the answer too: the
    // list is not limited to the formats present. The payload "x" is no archive, which does not
    // matter for listing types.
    const QStringList readable = QAVO_TemplatePasteboard::readableTypesForPasteboard(&data);
    EXPECT_TRUE(readable.contains(QStringLiteral("image/png")));
    EXPECT_EQ(readable.last(), QAVO_TemplatePasteboard::kTemplateType);
    EXPECT_EQ(QAVO_Template::draggingSourceOperationMask(true), 1);
    EXPECT_EQ(QAVO_Template::draggingSourceOperationMask(false), 0);
}

TEST(QAVO_TemplatePasteboard, ACopiedLayerPastesWithAnEqualValueTableAndNoParent)
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    const QAVO_TemplatePtr layer = layout->addLayerOfType(QAVO_Template::LayerTypeTextbox);
    layer->setStringValue(QStringLiteral("Hello"));
    layer->setFontSize(QStringLiteral("24"));
    QMimeData data;
    QAVO_TemplatePasteboard::writeObject(*layer, &data);
    ASSERT_TRUE(data.hasFormat(QAVO_TemplatePasteboard::kTemplateType));

    const QAVO_TemplatePtr pasted = QAVO_TemplatePasteboard::readObject(&data);
    ASSERT_TRUE(pasted);
    EXPECT_NE(pasted, layer);
    // Different objects with equal values. The original still sits in its layout while the pasted
    // one has no parent, so the parent takes no part in this equality.
    EXPECT_TRUE(pasted->isEqualToTemplate(*layer));
    EXPECT_EQ(pasted->parent(), nullptr);
    EXPECT_EQ(pasted->stringValue(), QStringLiteral("Hello"));

    // Added to a layout, it gets its place like any new layer.
    layout->addLayer(pasted);
    EXPECT_EQ(pasted->parent(), layout);
    EXPECT_EQ(QAVO_TemplatePasteboard::pasteboardPropertyListForType(*layer, QStringLiteral("public.text")), QByteArray());
}

TEST(QAVO_TemplatePasteboard, BrokenOrForeignArchivesAreRefusedWithoutACrash)
{
    const QAVO_TemplatePtr layer = QAVO_Template::make();
    layer->setLayerType(QAVO_Template::LayerTypeGraphic);
    const QByteArray archive = QAVO_TemplatePasteboard::pasteboardPropertyListForType(*layer, QAVO_TemplatePasteboard::kTemplateType);
    // With an empty archive the loop below would run zero times and prove nothing. Its step is a
    // ninety-seventh of the size but at least 1, so an archive of 970 bytes is cut at 0, 10, 20
    // and so on up to 960. The full length is never tried, since that one would be accepted.
    ASSERT_FALSE(archive.isEmpty());
    // Every truncation of a good archive, and some noise.
    for (qsizetype length = 0; length < archive.size(); length += std::max<qsizetype>(1, archive.size() / 97))
        EXPECT_FALSE(QAVO_TemplatePasteboard::initWithPasteboardPropertyList(archive.left(length), QAVO_TemplatePasteboard::kTemplateType));
    EXPECT_FALSE(QAVO_TemplatePasteboard::initWithPasteboardPropertyList(QByteArray(5000, '\xff'), QAVO_TemplatePasteboard::kTemplateType));
    // An archive of another class is not a template.
    const QByteArray other = KeyedArchiver::archivedData(QVariantMap{{QStringLiteral("a"), 1}});
    // Must hold data, or the refusal below could come from empty input instead of from the wrong
    // class.
    ASSERT_FALSE(other.isEmpty());
    EXPECT_FALSE(QAVO_TemplatePasteboard::initWithPasteboardPropertyList(other, QAVO_TemplatePasteboard::kTemplateType));
}

TEST(QAVO_TemplatePasteboard, PNGPastedTwiceInOneSecondMakesTwoFiles)
{
    // Both pastes see 15:30:12, so the second finds its first choice of name taken and has to add
    // "-1" before the extension.
    FixedClock clock(QDateTime(QDate(2025, 6, 14), QTime(15, 30, 12)));
    const QByteArray png = pngData({40, 30});
    QMimeData data;
    data.setData(QStringLiteral("image/png"), png);
    const QAVO_TemplatePtr first = QAVO_TemplatePasteboard::readObject(&data);
    const QAVO_TemplatePtr second = QAVO_TemplatePasteboard::readObject(&data);
    ASSERT_TRUE(first && second);
    const QString name = QStringLiteral("pastedGraphic_2025-06-14_15.30.12");
    EXPECT_EQ(first->graphicPath().toString(), QDir(graphicsFolder()).filePath(name + QStringLiteral(".png")));
    EXPECT_EQ(second->graphicPath().toString(), QDir(graphicsFolder()).filePath(name + QStringLiteral("-1.png")));
    for (const QAVO_TemplatePtr& layer : {first, second}) {
        EXPECT_EQ(layer->layerType(), quint32(QAVO_Template::LayerTypeGraphic));
        // The frame starts at the origin and takes the picture's pixel size, 40 × 30, as its own.
        EXPECT_EQ(layer->frame(), QRectF(0, 0, 40, 30));
        // Equal bytes mean that the payload is stored as it came and not encoded again.
        EXPECT_EQ(QavoTest::fileBytes(layer->graphicPath().toString()), png);
    }
    // A payload that is no picture writes nothing and gives a bare document.
    const int files = QDir(graphicsFolder()).entryList(QDir::Files).size();
    // A PNG opens with an 8-byte signature and a 25-byte header chunk, so 30 bytes end inside that
    // chunk and cannot be decoded. Unlike a broken archive, this gives a layer and not null, and
    // the file count taken before must stay the same.
    const QAVO_TemplatePtr broken = QAVO_TemplatePasteboard::initWithPasteboardPropertyList(png.left(30), QStringLiteral("image/png"));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->layerType(), 0u);
    EXPECT_EQ(QDir(graphicsFolder()).entryList(QDir::Files).size(), files);
}

TEST(QAVO_TemplatePasteboard, RichTextBecomesATextBox)
{
    // Reading rich text also stores its colour as the last used text colour. That default outlives
    // the test, so its old value is kept here and put back after the checks.
    const QString before = Defaults::standard().stringForKey(QAVO_Template::kLastUsedColorTextKey);
    QMimeData data;
    data.setHtml(QStringLiteral("<p align=\"center\"><span style=\"color:#ff0000; font-family:'Nimbus Sans'; "
                                "font-size:24pt\">Red text</span></p>"));
    const QAVO_TemplatePtr box = QAVO_TemplatePasteboard::readObject(&data);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->layerType(), quint32(QAVO_Template::LayerTypeTextbox));
    EXPECT_EQ(box->stringValue(), QStringLiteral("Red text"));
    EXPECT_EQ(box->fontSize(), QStringLiteral("24"));
    EXPECT_EQ(box->fontName(), QStringLiteral("Nimbus Sans"));
    // The colour comes back in upper case although the HTML spells it in lower case.
    EXPECT_EQ(box->textColorCode(), QStringLiteral("#FF0000"));
    EXPECT_EQ(Defaults::standard().stringForKey(QAVO_Template::kLastUsedColorTextKey), QStringLiteral("#FF0000"));
    EXPECT_EQ(box->textAlignment(), 2);
    EXPECT_EQ(box->frame().topLeft(), QPointF(0, 0));
    EXPECT_GT(box->frame().width(), 20);
    EXPECT_GT(box->frame().height(), 10);
    // A null string means there was no value before, and then an empty QVariant is passed instead
    // of an empty string.
    Defaults::standard().setObject(QAVO_Template::kLastUsedColorTextKey, before.isNull() ? QVariant() : QVariant(before));

    // An empty text: a text box without string or frame.
    const QAVO_TemplatePtr nothing = QAVO_TemplatePasteboard::initWithPasteboardPropertyList({}, QStringLiteral("text/plain"));
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->layerType(), quint32(QAVO_Template::LayerTypeTextbox));
    EXPECT_TRUE(nothing->stringValue().isEmpty());
}

TEST(QAVO_TemplatePasteboard, ALocalImageFileIsCopiedIntoGraphics)
{
    const QString photo = QavoTest::tempPath(QStringLiteral("paste/photo.jpg"));
    QDir().mkpath(QFileInfo(photo).absolutePath());
    // Stored as 60 × 40 with orientation 6, a quarter turn, so the upright photo is 40 wide and 60
    // high. The frame check below relies on this.
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {60, 40}, 6));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(photo)});
    const QAVO_TemplatePtr first = QAVO_TemplatePasteboard::readObject(&data);
    const QAVO_TemplatePtr second = QAVO_TemplatePasteboard::readObject(&data);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(QFileInfo(first->graphicPath().toString()).absolutePath(), graphicsFolder());
    EXPECT_NE(first->graphicPath(), second->graphicPath());   // the next free numbered name
    EXPECT_TRUE(QFileInfo::exists(second->graphicPath().toString()));
    EXPECT_EQ(first->frame(), QRectF(0, 0, 40, 60));          // oriented

    // A text document, a missing file or a web address gives nothing.
    const QString text = QavoTest::tempPath(QStringLiteral("paste/notes.txt"));
    QFile file(text);
    // The text file has to exist, so that it is refused for its kind and not for being absent. The
    // missing photo in the loop covers the other reason.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("notes");
    file.close();
    for (const QUrl& url : {QUrl::fromLocalFile(text), QUrl::fromLocalFile(QavoTest::tempPath(QStringLiteral("paste/none.jpg"))),
                            QUrl(QStringLiteral("https://example.com/a.jpg"))}) {
        QMimeData other;
        other.setUrls({url});
        EXPECT_FALSE(QAVO_TemplatePasteboard::readObject(&other)) << url.toString().toStdString();
    }
}

TEST(QAVO_TemplatePasteboard, WhenEveryNameIsTakenNothingIsReplaced)
{
    FixedClock clock(QDateTime(QDate(2025, 6, 15), QTime(9, 0, 0)));
    const QString stem = QDir(graphicsFolder()).filePath(QStringLiteral("pastedGraphic_2025-06-15_09.00.00"));
    // The files below are written directly, and opening one for writing does not create its
    // folder.
    QDir().mkpath(graphicsFolder());
    // Takes the plain name for number 0 and then "-1", "-2" and so on, the same sequence a paste
    // goes through. The last number used is one below the limit.
    for (int number = 0; number < QAVO_TemplatePasteboard::kMaxNameAttempts; ++number) {
        QFile file(number == 0 ? stem + QStringLiteral(".png") : QStringLiteral("%1-%2.png").arg(stem).arg(number));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("taken");
    }
    // The picture itself is readable, so the bare document can only come from the lack of a free
    // name.
    const QAVO_TemplatePtr bare = QAVO_TemplatePasteboard::initWithPasteboardPropertyList(pngData({8, 8}), QStringLiteral("image/png"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->layerType(), 0u);
    // Together these two checks pin the limit at 999 names: "-998" is the last one tried and keeps
    // its old content, and "-999" is never created.
    EXPECT_EQ(QavoTest::fileBytes(stem + QStringLiteral("-998.png")), QByteArray("taken"));
    EXPECT_FALSE(QFileInfo::exists(stem + QStringLiteral("-999.png")));
}
