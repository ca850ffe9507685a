/*
 * Checks the text that stamp layers show, the images and texts a layout collects by key, the order
 * in which a layer's settings are looked up, and the property files found beside a photo. A stamp
 * gets its value through its layout, whose replacements, render flags and package decide the
 * result, so the tests change the layout or its job and ask the same stamp again. The stamp clock
 * and the ICU default locale are shared by the whole process; the date test replaces both for its
 * duration.
 */
#include "QAVO_Template.h"

#include "QAVO_EditableText.h"
#include "QAVO_FakeOrders.h"
#include "QAVO_TemplateTestSupport.h"

#include "Plist.h"

#include <QTemporaryDir>

#include <unicode/locid.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace templatetest;

namespace {

// Passing a null kind leaves the key unset, which differs from setting an empty one. The layer
// list is read, extended and put back, so earlier stamps stay, and the parent is set here because
// the value is worked out from the layout.
QAVO_TemplatePtr stampIn(const QAVO_TemplatePtr& layout, const QString& kind)
{
    const QAVO_TemplatePtr stamp = QAVO_Template::makeForCopy();
    stamp->setLayerType(QAVO_Template::LayerTypeStamp);
    if (!kind.isNull())
        stamp->setObject(kind, QAVO_Template::kKeyKey);
    QList<QAVO_TemplatePtr> layers = layout->layers();
    layers.append(stamp);
    layout->setLayers(layers);
    stamp->setParent(layout);
    return stamp;
}

// The stamps take their file name from the replacement for image1. Only the text of the path
// matters, so the photo need not exist.
QAVO_TemplatePtr layoutShowing(const QString& photo)
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    layout->setReplacements({{QStringLiteral("image1"), photo}});
    return layout;
}

// The locale and the clock of a stamp test, put back afterwards.
class FixedDay
{
public:
    FixedDay()
    {
        // ICU functions do nothing when the status they are given already holds an error, so it
        // has to start at zero.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        // The hour is past noon and minute and second have one digit, so the 12-hour form and the
        // padding both show: 14:05:09 becomes 2:05:09 PM.
        QAVO_Template::setStampClock([] { return QDateTime(QDate(2026, 12, 15), QTime(14, 5, 9)); });
    }
    ~FixedDay()
    {
        // An empty function takes the fixed clock out again, so later tests in the process do not
        // get this day.
        QAVO_Template::setStampClock({});
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(m_saved, status);
    }

private:
    // Initialised before the constructor body runs, so it holds the locale from before the change.
    icu::Locale m_saved = icu::Locale::getDefault();
};

} // namespace

TEST(QAVO_TemplateStamps, FileNamesAndTheirParts)
{
    const QAVO_TemplatePtr layout = layoutShowing(QStringLiteral("/photos/Smith_0012_blue.jpg"));
    struct Case { const char* kind; const char* shown; const char* preview; };
    // The name is split at its underscores: A is Smith, B is 0012, C is blue, and D finds nothing.
    // A part without a value is empty in output and shows the whole base name in a preview. The
    // row with mixed case is still taken for a part stamp, but its letter yields no part.
    const Case cases[] = {{"customfilenamepartA", "Smith", "Smith"},
                          {"customfilenamepartB", "0012", "0012"},
                          {"CustomFileNamePartb", "", "Smith_0012_blue"},
                          {"customfilenamepartc", "blue", "blue"},
                          {"customfilenamepartd", "", "Smith_0012_blue"},
                          {nullptr, "Smith_0012_blue.jpg", "Smith_0012_blue.jpg"},
                          {"FileName", "Smith_0012_blue.jpg", "Smith_0012_blue.jpg"},
                          {"groupcode", "", "<group code>"},
                          {"PackageName", "<package_name>", "<package_name>"},
                          {"templateName", "<template_name>", "<template_name>"},
                          {"greeting", "greeting", "greeting"}};
    for (const Case& c : cases) {
        const QAVO_TemplatePtr stamp = stampIn(layout, c.kind ? QString::fromLatin1(c.kind) : QString());
        EXPECT_EQ(stamp->stampValue(), QString::fromUtf8(c.shown)) << (c.kind ? c.kind : "no key");
        layout->isRenderingPreview.store(true);
        EXPECT_EQ(stamp->stampValue(), QString::fromUtf8(c.preview)) << (c.kind ? c.kind : "no key");
        // Switched back because the next row uses the same layout and starts with plain output.
        layout->isRenderingPreview.store(false);
    }

    // Without a photo, and with the image number or the extension hidden.
    const QAVO_TemplatePtr empty = QAVO_Template::make();
    const QAVO_TemplatePtr none = stampIn(empty, {});
    EXPECT_EQ(none->stampValue(), QString(""));
    empty->isRenderingThumbnail.store(true);
    EXPECT_EQ(none->stampValue(), QStringLiteral("<filename>"));
    const QAVO_TemplatePtr part = stampIn(empty, QStringLiteral("customfilenamepartz"));
    EXPECT_EQ(part->stampValue(), QStringLiteral("<filename_part_z>"));

    const QAVO_TemplatePtr numberedLayout = layoutShowing(QStringLiteral("/photos/Smith_0012.jpg"));
    const QAVO_TemplatePtr numbered = stampIn(numberedLayout, QStringLiteral("filename"));
    numbered->setHideImageNumber(true);
    // The number goes together with its underscore, while the extension stays: Smith_0012.jpg
    // becomes Smith.jpg. The two switches work independently, as the next steps show.
    EXPECT_EQ(numbered->stampValue(), QStringLiteral("Smith.jpg"));
    numbered->setHideExtension(true);
    EXPECT_EQ(numbered->stampValue(), QStringLiteral("Smith"));
    numbered->setHideImageNumber(false);
    EXPECT_EQ(numbered->stampValue(), QStringLiteral("Smith_0012"));

    // The package of the top-most template, and the text a stamp carries.
    const auto package = std::make_shared<fakeorders::Package>();
    package->setObject(QStringLiteral("Gold"), QAVO_XML_object::kNameKey);
    layout->setPackage(package);
    EXPECT_EQ(stampIn(layout, QStringLiteral("packagename"))->stampValue(), QStringLiteral("Gold"));
    const QAVO_TemplatePtr own = stampIn(layout, QStringLiteral("greeting"));
    // A kind that is not known shows its own key until the layer has a text, which then takes
    // precedence.
    own->setStringValue(QStringLiteral("Hello"));
    EXPECT_EQ(own->stampValue(), QStringLiteral("Hello"));
}

TEST(QAVO_TemplateStamps, DatesAndTimesOnAFixedClock)
{
    FixedDay day;
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    const QAVO_TemplatePtr date = stampIn(layout, QStringLiteral("date"));
    // The extra parentheses keep the preprocessor from taking the commas in the list for separate
    // macro arguments.
    EXPECT_EQ(date->stampFormats(), (QStringList{QStringLiteral("shortDate"), QStringLiteral("abrevDate"), QStringLiteral("longDate"),
                                                 QStringLiteral("custom")}));
    EXPECT_TRUE(date->stampValue().isEmpty());   // no format
    struct Case { const char* format; const char* shown; };
    // The names of days and months depend on the locale, which is why the test fixes it along with
    // the clock.
    const Case cases[] = {{"shortDate", "12-15-2026"}, {"longDate", "Tuesday, December 15, 2026"}, {"abrevDate", "Tue, Dec 15, 2026"}};
    for (const Case& c : cases) {
        date->setStampFormat(QString::fromLatin1(c.format));
        EXPECT_EQ(date->stampValue(), QString::fromLatin1(c.shown)) << c.format;
    }
    date->setStampFormat(QStringLiteral("custom"));
    date->setStringValue(QStringLiteral("Spring fair"));
    EXPECT_EQ(date->stampValue(), QStringLiteral("Spring fair"));
    // The format has to be cleared first; with custom still set, the text itself would be shown
    // instead of being read as a format name.
    date->setStampFormat({});
    date->setStringValue(QStringLiteral("shortDate"));   // the text names the format when there is none
    EXPECT_EQ(date->stampValue(), QStringLiteral("12-15-2026"));
    EXPECT_EQ(stampIn(layout, QStringLiteral("TIME"))->stampValue(), QStringLiteral("2:05:09 PM"));
    EXPECT_TRUE(stampIn(layout, QStringLiteral("time"))->stampFormats().isEmpty());
}

TEST(QAVO_TemplateStamps, EditTextBoxesAndOldJobs)
{
    // Type and version are plain fields, so one job can change between checks and the template has
    // to ask it anew each time.
    class TypedJob : public fakeorders::Job
    {
    public:
        QString type;
        double number = 1.0;
        QString jobType() const override { return type; }
        double version() const override { return number; }
    };
    const auto job = std::make_shared<TypedJob>();
    const auto package = std::make_shared<fakeorders::Package>();
    package->setJob(job);
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    layout->setPackage(package);
    const QAVO_TemplatePtr box = stampIn(layout, QStringLiteral("EditTextBox"));
    // This number links the box to the editable text stored under 11. It is used only for the
    // matching job type; otherwise the box shows its own text.
    box->setObject(QStringLiteral("11"), QStringLiteral("stamp"));
    box->setStringValue(QStringLiteral("own"));
    QAVO_EditableText::setEditableText(QStringLiteral("Eleven"), QStringLiteral("11"));

    EXPECT_EQ(box->stampValue(), QStringLiteral("own"));   // not an osierbank job
    job->type = QStringLiteral("QAVO_Job_osierbank");
    EXPECT_EQ(box->stampValue(), QStringLiteral("Eleven"));
    EXPECT_FALSE(layout->isJobQAVO32());

    struct Case { const char* type; double version; bool old; };
    // The type must match in its exact case and the version must not be above 1.0: 1.1 fails, and
    // so does QAVO_Job with a matching version.
    const Case cases[] = {{"qavo_job", 1.0, true}, {"qavo_job", 1.1, false}, {"QAVO_Job", 1.0, false}, {"", 0.5, false}};
    for (const Case& c : cases) {
        job->type = QString::fromLatin1(c.type);
        job->number = c.version;
        // Asked of the box and not of the layout that holds the package, so the answer has to come
        // by way of the parent.
        EXPECT_EQ(box->isJobQAVO32(), c.old) << c.type << " " << c.version;
    }
}

TEST(QAVO_TemplateStamps, KeyedImagesAndTexts)
{
    QTemporaryDir dir;
    const QString photo = writeFile(dir.filePath(QStringLiteral("a.jpg")), "jpeg");
    const QString second = writeFile(dir.filePath(QStringLiteral("b.jpg")), "jpeg");
    // Null arguments leave the key or path unset, so a layer without a path can be told from one
    // whose file is gone.
    auto layer = [](quint32 type, const QString& key, const QString& path) {
        const QAVO_TemplatePtr made = QAVO_Template::makeForCopy();
        made->setLayerType(type);
        if (!key.isNull())
            made->setObject(key, QAVO_Template::kKeyKey);
        if (!path.isNull())
            made->setObject(path, QAVO_Template::kFilepathKey);
        return made;
    };
    // The key sits on the container, the files on its children. The graphic is skipped and the
    // first image layer wins, so image3 gives b.jpg and not the a.jpg before or after it.
    const QAVO_TemplatePtr container = layer(QAVO_Template::LayerTypeContainer, QStringLiteral("image3"), {});
    container->setLayers({layer(QAVO_Template::LayerTypeGraphic, {}, photo), layer(QAVO_Template::LayerTypeImage, {}, second),
                          layer(QAVO_Template::LayerTypeImage, {}, photo)});
    const QAVO_TemplatePtr texts = layer(QAVO_Template::LayerTypeContainer, QStringLiteral("texts"), {});
    texts->setLayers({layer(QAVO_Template::LayerTypeTextbox, QStringLiteral("text_4"), {})});
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    layout->setLayers({layer(QAVO_Template::LayerTypeImage, QStringLiteral("image1"), photo),
                       layer(QAVO_Template::LayerTypeImage, QStringLiteral("image2"), {}),
                       layer(QAVO_Template::LayerTypeImage, QStringLiteral("image4"), dir.filePath(QStringLiteral("gone.jpg"))),
                       layer(QAVO_Template::LayerTypeImage, {}, photo), container, texts,
                       layer(QAVO_Template::LayerTypeTextbox, QStringLiteral("nothing stored"), {})});
    // A well without a path and one whose file is gone both give the word ImageFile, and the image
    // layer without a key is left out.
    EXPECT_EQ(layout->keyedImages(), (QVariantMap{{QStringLiteral("image1"), photo},
                                                  {QStringLiteral("image2"), QStringLiteral("ImageFile")},
                                                  {QStringLiteral("image3"), second},
                                                  {QStringLiteral("image4"), QStringLiteral("ImageFile")}}));
    // Only entries with an existing file remain here, so image2 and image4 drop out.
    EXPECT_EQ(layout->keyedImagesValid(), (QVariantMap{{QStringLiteral("image1"), photo}, {QStringLiteral("image3"), second}}));
    // The text comes first and its number second. The key text_4 leads to number 4, and the layer
    // is found although it lies inside a container.
    QAVO_EditableText::setEditableText(QStringLiteral("Four"), QStringLiteral("4"));
    EXPECT_EQ(layout->keyedTexts(), (QVariantMap{{QStringLiteral("text_4"), QStringLiteral("Four")}}));
}

// One key is stored in four places with different values, and taking away the strongest each time
// reveals the next: the layer's own entry, the template's entry, the layer's adjustments, then the
// top level of the record.
TEST(QAVO_TemplateStamps, SettingsOfALayerInAPhotoRecord)
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    const QAVO_TemplatePtr image = QAVO_Template::makeForCopy();
    image->setLayerType(QAVO_Template::LayerTypeImage);
    image->setKey(QStringLiteral("image1"));
    layout->setLayers({image});
    image->setParent(layout);
    const QString key = QStringLiteral("crop");
    QVariantMap record{{key, QStringLiteral("top")},
                       {layout->keyXMP(), QVariantMap{{key, QStringLiteral("template")}}},
                       {image->keyXMPCustom(), QVariantMap{{key, QStringLiteral("layer")}}}};
    EXPECT_EQ(image->imageProperties(record, key).toString(), QStringLiteral("layer"));
    record.remove(image->keyXMPCustom());
    EXPECT_EQ(image->imageProperties(record, key).toString(), QStringLiteral("template"));
    record.remove(layout->keyXMP());
    image->setImageAdjustments(QVariantMap{{key, QStringLiteral("adjusted")}});
    EXPECT_EQ(image->imageProperties(record, key).toString(), QStringLiteral("adjusted"));
    image->setImageAdjustments({});
    EXPECT_EQ(image->imageProperties(record, key).toString(), QStringLiteral("top"));
    // A key found nowhere gives an invalid variant, which a caller can tell from an empty value.
    EXPECT_FALSE(image->imageProperties(record, QStringLiteral("missing")).isValid());
}

TEST(QAVO_TemplateStamps, SidecarsBesideAPhoto)
{
    QTemporaryDir dir;
    // The content is no real picture, and notes.txt below is refused, so the file name decides
    // what counts as a photo.
    const QString photo = writeFile(dir.filePath(QStringLiteral("IMG_1.JPG")), "jpeg");
    const QUrl url = QUrl::fromLocalFile(photo);
    EXPECT_FALSE(QAVO_Template::sidecarPropertiesForImage(url));

    writeFile(dir.filePath(QStringLiteral("IMG_1.ticket")), Plist::toData(QVariantMap{{QStringLiteral("from"), QStringLiteral("ticket")}}, Plist::Format::Xml));
    EXPECT_EQ(QAVO_Template::sidecarPropertiesForImage(url)->value(QStringLiteral("from")).toString(), QStringLiteral("ticket"));
    writeFile(photo + QStringLiteral(".plist"), Plist::toData(QVariantMap{{QStringLiteral("from"), QStringLiteral("plist")}}, Plist::Format::Binary));
    // The file named after the full photo name wins over IMG_1.ticket, which is still there. One
    // is binary and the other XML, so both forms are read.
    EXPECT_EQ(QAVO_Template::sidecarPropertiesForImage(url)->value(QStringLiteral("from")).toString(), QStringLiteral("plist"));

    // A pipe or a link named like the first candidate is passed over, without blocking.
    const QString first = photo + QStringLiteral(".ticket");
    // Opening a pipe for reading waits until someone writes to it, so the lookup must see the file
    // type first or it would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(first).constData(), 0600), 0);
    EXPECT_EQ(QAVO_Template::sidecarPropertiesForImage(url)->value(QStringLiteral("from")).toString(), QStringLiteral("plist"));
    QFile::remove(first);
    // The target is a valid file that would answer ticket, so getting plist shows that the link
    // was not followed. The pipe had to go first, since a link cannot replace an existing name.
    QFile::link(dir.filePath(QStringLiteral("IMG_1.ticket")), first);
    EXPECT_EQ(QAVO_Template::sidecarPropertiesForImage(url)->value(QStringLiteral("from")).toString(), QStringLiteral("plist"));
    // Without this the next open would write through the link into IMG_1.ticket.
    QFile::remove(first);

    // Too large, or no dictionary: none.
    QFile large(first);
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // One byte over the limit is enough. The good .plist still lies beside it, so a regular first
    // candidate that fails ends the search, unlike a pipe or link.
    ASSERT_TRUE(large.resize(QAVO_Template::kMaxSidecarBytes + 1));
    large.close();
    EXPECT_FALSE(QAVO_Template::sidecarPropertiesForImage(url));
    writeFile(first, Plist::toData(QVariantList{1, 2}, Plist::Format::Xml));
    EXPECT_FALSE(QAVO_Template::sidecarPropertiesForImage(url));
    writeFile(first, "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    EXPECT_FALSE(QAVO_Template::sidecarPropertiesForImage(url));

    // Only for photos.
    const QString text = writeFile(dir.filePath(QStringLiteral("notes.txt")), "x");
    // A valid property file lies beside the text, so the empty result comes from the kind of file
    // alone.
    writeFile(text + QStringLiteral(".plist"), Plist::toData(QVariantMap{{QStringLiteral("a"), 1}}, Plist::Format::Xml));
    EXPECT_FALSE(QAVO_Template::sidecarPropertiesForImage(QUrl::fromLocalFile(text)));
}
