/*
 * Checks the template object itself: layer types, keys, inheritance from parent to layer,
 * equality, copying, change counting and descriptions. The tests build small trees in memory with
 * layerOfType and layoutWith, and a few use a temporary folder for paths or files. Most of the
 * behaviour rests on the difference between the value table, which takes part in equality and in
 * archives, and plain fields such as scale, document URL and parent, which do not count in a
 * comparison. Lookups that climb need the parent links, which is why layoutWith sets them after
 * handing over the layers.
 */
#include "QAVO_Template.h"

#include "CapturedStderr.h"
#include "QAVO.h"
#include "QAVO_FakeOrders.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A null key leaves the layer without a key value at all, which several tests need; an empty but
// non-null key would be set.
QAVO_TemplatePtr layerOfType(quint32 type, const QString& key = {})
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(type);
    if (!key.isNull())
        layer->setKey(key);
    return layer;
}

// The parent is set on the direct layers only. A test with a nested container links the inner
// layers itself when it needs them to look upwards.
QAVO_TemplatePtr layoutWith(const QList<QAVO_TemplatePtr>& layers)
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    layout->setLayers(layers);
    for (const QAVO_TemplatePtr& layer : layers)
        layer->setParent(layout);
    return layout;
}

} // namespace

TEST(QAVO_Template, LayerTypesAreBitsNamedByTheirTexts)
{
    struct Case { quint32 type; const char* text; };
    const Case cases[] = {{1, "canvas"}, {2, "container"}, {4, "image"}, {8, "graphic"}, {16, "textbox"}, {32, "stamp"}};
    for (const Case& c : cases) {
        EXPECT_EQ(QAVO_Template::stringForLayerType(c.type), QLatin1String(c.text));
        EXPECT_EQ(QAVO_Template::layerTypeForString(QLatin1String(c.text)), c.type);
    }
    // 3 is the canvas and container bits together (1 + 2), a fine mask for a search but not the
    // type of a layer, so it has no text.
    EXPECT_TRUE(QAVO_Template::stringForLayerType(3).isNull());
    // "node" is a second text for the container bit. Going back from 2 gives "container", so the
    // difference survives only in the stored text, which isTypeNode and isTypeContainer look at.
    EXPECT_EQ(QAVO_Template::layerTypeForString(QStringLiteral("node")), 2u);
    EXPECT_EQ(QAVO_Template::layerTypeForString(QStringLiteral("Image")), 0u);   // exact
    EXPECT_EQ(QAVO_Template::layerTypeForString(QString()), 0u);

    const QAVO_TemplatePtr node = QAVO_Template::makeForCopy();
    node->setObject(QStringLiteral("node"), QAVO_XML_object::kTypeKey);
    EXPECT_EQ(node->layerType(), 2u);
    EXPECT_TRUE(node->isTypeNode());
    EXPECT_FALSE(node->isTypeContainer());
    // 7 combines three bits and names no single type.
    node->setLayerType(7);   // no type: the value goes
    EXPECT_FALSE(node->hasValue(QAVO_XML_object::kTypeKey));
}

TEST(QAVO_Template, LayersOfTypeAndPhotoWells)
{
    // The key is set before the inner layers are added, so those three have no key while the
    // counts below are taken.
    const QAVO_TemplatePtr container = layerOfType(2, QStringLiteral("image3"));
    container->setLayers({layerOfType(4), layerOfType(4), layerOfType(4)});
    const QAVO_TemplatePtr layout = layoutWith({layerOfType(4, QStringLiteral("image1")), layerOfType(16), layerOfType(32),
                                                container, layerOfType(4, QStringLiteral("image1")), layerOfType(8)});
    EXPECT_EQ(layout->layersOfType(16).size(), 2);   // text boxes and stamps are one kind
    // 6 is 2 + 4, so the search takes the container and the two image layers of the layout. The
    // three images inside the container are not found, as the search stays on one level.
    EXPECT_EQ(layout->layersOfType(6).size(), 3);    // containers and image layers
    EXPECT_EQ(layout->countOfImageLayers(), 3u);
    // The wells are image1, image3 and image1 again, which makes three in all and two different
    // keys.
    EXPECT_EQ(layout->countOfImageLayersUnique(), 2u);
    // A container hands its key to its image layers.
    container->setKey(QStringLiteral("image9"));
    for (const QAVO_TemplatePtr& inside : container->layers())
        EXPECT_EQ(inside->key(), QStringLiteral("image9"));
    // A layer without a key answers with an empty text, while its placeholder stays null.
    EXPECT_EQ(layerOfType(4)->key(), QStringLiteral(""));
    EXPECT_TRUE(layerOfType(4)->keyPlaceholder().isNull());
}

// A photo's settings are filed under names built from the template's file name, the layer's key
// and a third part, joined by dots.
TEST(QAVO_Template, KeysOfThePerPhotoSettings)
{
    const QAVO_TemplatePtr image2 = layerOfType(4, QStringLiteral("image2"));
    image2->setZLevelString(QStringLiteral("200"));
    const QAVO_TemplatePtr layout = layoutWith({image2});
    layout->setDocumentURL(QUrl::fromLocalFile(QStringLiteral("/srv/Shared/Templates/Wedding.xml")));
    EXPECT_EQ(image2->keyXMP(), QStringLiteral("Wedding.xml"));
    // Photo records carry the literal "(null)" for a layer without a key image.
    EXPECT_EQ(image2->keyXMPCustom(), QStringLiteral("Wedding.xml.image2.(null)"));
    // The order runs from the most exact name to the most general: with the z level 200, with the
    // key alone, then the file name.
    EXPECT_EQ(image2->keysXMP(), (QStringList{QStringLiteral("Wedding.xml.image2.200"), QStringLiteral("Wedding.xml.image2"),
                                              QStringLiteral("Wedding.xml")}));
    // The key image is stored on the layout and found from the layer, so the same name now ends in
    // photo7 instead of the literal null text.
    layout->setObject(QStringLiteral("photo7"), QAVO_Template::kKeyImageKey);
    EXPECT_EQ(image2->keyXMPCustom(), QStringLiteral("Wedding.xml.image2.photo7"));
    // This layer has no layout and so no document URL to take a file name from.
    EXPECT_EQ(layerOfType(4)->keyXMP(), QStringLiteral(""));

    // Replacements come from the nearest ancestor that has them; only a map counts.
    layout->setReplacements({{QStringLiteral("image2"), QStringLiteral("/photos/a.jpg")}});
    EXPECT_EQ(image2->filepathCustomImage().toString(), QStringLiteral("/photos/a.jpg"));
    // The layer's own value is found first but is not a map, so the answer is empty although the
    // layout still has a usable one.
    image2->setObject(QStringLiteral("not a map"), QAVO_Template::kReplacementsKey);
    EXPECT_TRUE(image2->replacements().isEmpty());
    // A number is not taken as a custom image and nothing is stored; a path text is.
    image2->setFilepathCustomImage(3);
    EXPECT_FALSE(image2->hasValue(QAVO_Template::kAllImagesKey));
    image2->setFilepathCustomImage(QStringLiteral("/a"));
    EXPECT_EQ(image2->objectForKeyedSubscript(QAVO_Template::kAllImagesKey).toString(), QStringLiteral("/a"));
}

TEST(QAVO_Template, ATemplateInAJobBundleLiesRelativeToItsTemplatesFolder)
{
    QTemporaryDir dir;
    // The bundle is never made on disk. The folder rules tested here work on the paths alone.
    const QUrl bundle = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Order.qavojob")));
    const auto job = std::make_shared<fakeorders::Job>(bundle);
    const auto package = std::make_shared<fakeorders::Package>();
    package->setJob(job);
    const QAVO_TemplatePtr layer = layerOfType(4, QStringLiteral("image1"));
    const QAVO_TemplatePtr layout = layoutWith({layer});
    layout->setPackage(package);
    layout->setDocumentURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Order.qavojob/Templates/4x6/Wedding.xml"))));
    // The package is set on the layout and reached from the layer through its parent.
    EXPECT_EQ(layer->package(), package);
    EXPECT_EQ(layout->urlJobContainer(), bundle);
    // Everything up to the bundle's Templates folder is cut off, which leaves 4x6/Wedding.xml. The
    // same file under the data folder's templates gives the same answer, so the two can be matched
    // by relative path.
    EXPECT_EQ(layout->relativePath(), QStringLiteral("4x6/Wedding.xml"));
    layout->setDocumentURL(QUrl::fromLocalFile(QDir(QAVO::qavoDirectoryTemplates().toLocalFile()).filePath(QStringLiteral("4x6/Wedding.xml"))));
    EXPECT_EQ(layout->relativePath(), QStringLiteral("4x6/Wedding.xml"));

    // The fake job looks values up as the orders library will.
    package->setPluCode(QStringLiteral("PRT8"));
    package->replacements[QString()] = {{QStringLiteral("text1"), QStringLiteral("Anna")}};
    // The package with the value comes second, so the lookup has to get past the first one. It
    // asks for prt8PRT and still finds the package whose code is PRT8.
    job->packages = {std::make_shared<fakeorders::Package>(), package};
    job->addReplacements({{QStringLiteral("text2"), QStringLiteral("own")}});
    EXPECT_EQ(job->valueForKey(QStringLiteral("text1"), QStringLiteral("prt8PRT")).toString(), QStringLiteral("Anna"));
    // No package has the code "other", so the answer comes from the job's own replacements.
    EXPECT_EQ(job->valueForKey(QStringLiteral("text2"), QStringLiteral("other")).toString(), QStringLiteral("own"));
}

TEST(QAVO_Template, EqualityAndHashFollowTheValueTable)
{
    const QAVO_TemplatePtr a = layoutWith({layerOfType(4, QStringLiteral("image1"))});
    const QAVO_TemplatePtr b = layoutWith({layerOfType(4, QStringLiteral("image1"))});
    // The URL and the scale are plain fields outside the value table, so changing them alters
    // neither equality nor hash.
    b->setDocumentURL(QUrl::fromLocalFile(QStringLiteral("/other.xml")));
    b->setScale(2);
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_EQ(a->hash(), b->hash());
    // The layers do belong to the value table, so a changed key deep in the tree makes the layouts
    // differ.
    b->layers().first()->setKey(QStringLiteral("image2"));
    EXPECT_FALSE(a->isEqual(b));
    // An object of the base class is not equal to a template.
    EXPECT_FALSE(a->isEqual(std::make_shared<QAVO_XML_object>()));
    EXPECT_TRUE(a->isEqual(a));
}

TEST(QAVO_Template, CopiesAreDeepAndCarryThePlainFields)
{
    const QAVO_TemplatePtr inner = layerOfType(4, QStringLiteral("image1"));
    const QAVO_TemplatePtr layout = layoutWith({inner, layerOfType(16), layerOfType(8)});
    const QAVO_TemplatePtr outer = QAVO_Template::make();
    layout->setParent(outer);
    layout->setScale(0.5);
    layout->setThumbnail(QImage(2, 2, QImage::Format_ARGB32));
    layout->setAlternateLayoutsInternal(std::make_shared<QAVO_Template::LayoutFamily>());
    // The placeholder is set on the outermost template only, so the layout and its layers have to
    // look upwards for it.
    outer->setPlaceholderImageLayerURL(QUrl::fromLocalFile(QStringLiteral("/placeholder.png")));

    const QAVO_TemplatePtr made = layout->copy();
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->isEqual(layout));
    EXPECT_EQ(made->parent(), outer);
    EXPECT_EQ(made->scale(), std::optional<double>(0.5));
    EXPECT_FALSE(made->thumbnail().isNull());
    EXPECT_EQ(made->alternateLayoutsInternal(), layout->alternateLayoutsInternal());   // one shared map
    ASSERT_EQ(made->layers().size(), 3);
    EXPECT_NE(made->layers().first(), inner);
    EXPECT_EQ(made->layers().first()->parent(), nullptr);   // as read from an archive
    // The copied layer has no parent to ask, so the URL found through the old parents must have
    // been carried over to it.
    EXPECT_EQ(made->layers().first()->placeholderImageLayerURL(), QUrl::fromLocalFile(QStringLiteral("/placeholder.png")));
    // Changing the source afterwards shows that the copy has layers of its own.
    inner->setKey(QStringLiteral("changed"));
    EXPECT_EQ(made->layers().first()->key(), QStringLiteral("image1"));

    // The source's own layers, not copies.
    const QAVO_TemplatePtr range = layout->copyWithLayerRange(1, 10);
    // The range starts at index 1 and asks for ten layers; it is cut to the two that exist.
    ASSERT_EQ(range->layers().size(), 2);
    EXPECT_EQ(range->layers().at(0), layout->layers().at(1));
    EXPECT_EQ(range->layers().at(1), layout->layers().at(2));
    // A range that starts past the last index, here 3 with three layers, is not applied, and the
    // result keeps all three.
    EXPECT_EQ(layout->copyWithLayerRange(3, 1)->layers().size(), 3);
    // Index 7 does not exist and is skipped, leaving layers 0 and 2.
    const QAVO_TemplatePtr picked = layout->copyWithLayersFromIndexSet({0, 2, 7});
    ASSERT_EQ(picked->layers().size(), 2);
    EXPECT_EQ(picked->layers().at(1), layout->layers().at(2));

    // Through the archive the same.
    Error error;
    const QAVO_TemplatePtr archived = QAVO_Template::fromObject(QAVO_XML_object::unarchivedObject(layout->archivedData(&error), &error));
    ASSERT_TRUE(archived) << error.toLogString().toStdString();
    EXPECT_TRUE(archived->isEqual(layout));
    // The layout has a scale of 0.5, so the comparison uses the unscaled frames.
    EXPECT_EQ(archived->frameUnscaled(), layout->frameUnscaled());
}

TEST(QAVO_Template, EveryCountedEditCountsOnTheParentOnly)
{
    const QAVO_TemplatePtr layer = layerOfType(16);
    const QAVO_TemplatePtr layout = layoutWith({layer});
    // Start from zero, so that whatever building the tree has counted does not enter the sum.
    layout->setChangeCount(0);
    QStringList heard;
    QObject::connect(layout.get(), &QAVO_XML_object::didChangeValueForKey, [&](const QString& key) { heard << key; });
    layer->setStringValue(QStringLiteral("Hello"));
    layer->setStringValue(QStringLiteral("Hello"));   // nothing new: not counted
    layer->setShadowBlur(3);
    layer->setX(10);                                   // twice: its frame, then itself
    layer->setPhotoEffect(QStringLiteral("mono"));      // not counted
    layer->setAutorotate(false);                        // not counted
    // The text counts once, the blur once and x twice, which makes 4. The repeated text, the photo
    // effect and the autorotate flag add nothing.
    EXPECT_EQ(layout->changeCount(), 4);
    // Listeners on the layout hear one change notice for each step of the count.
    EXPECT_EQ(heard.count(QStringLiteral("changeCount")), 4);
    layout->setObject(QStringLiteral("x"), QAVO_XML_object::kNameKey);
    layout->setWidth(100);   // a layout's own edits count nowhere
    EXPECT_EQ(layout->changeCount(), 4);
}

TEST(QAVO_Template, ContentFilesAndPhotoshopPictures)
{
    QTemporaryDir dir;
    const QString psd = dir.filePath(QStringLiteral("frame.psd"));
    const QString png = dir.filePath(QStringLiteral("frame.png"));
    // An empty file is enough, because the swap looks for a file of that name and not at its
    // content.
    QFile(psd).open(QIODevice::WriteOnly);
    EXPECT_EQ(QAVO_Template::swapPSDforPNG(psd).toString(), psd);   // no PNG beside it yet
    QFile(png).open(QIODevice::WriteOnly);
    EXPECT_EQ(QAVO_Template::swapPSDforPNG(psd).toString(), png);
    // The answer has the kind of the question: a text gives a text and a URL gives a URL. Anything
    // else, like the 42 below, comes back untouched.
    EXPECT_EQ(QAVO_Template::swapPSDforPNG(QUrl::fromLocalFile(psd)).toUrl(), QUrl::fromLocalFile(png));
    EXPECT_EQ(QAVO_Template::swapPSDforPNG(42).toInt(), 42);

    const QAVO_TemplatePtr layer = layerOfType(8);
    // The file is stored as a URL of the Photoshop picture, and both the graphic path and the name
    // answer with the path of the PNG beside it.
    layer->setObject(QUrl::fromLocalFile(psd), QAVO_Template::kFilenameKey);
    EXPECT_EQ(layer->graphicPath().toString(), png);
    EXPECT_EQ(layer->name(), png);
    CapturedStderr captured;
    // A value that is not a text is reported on stderr but stored all the same. The layer then has
    // no path to be named after and gets the fixed name.
    layer->setGraphicPath(7);
    EXPECT_TRUE(captured.text().contains(QStringLiteral("not a string but int")));
    EXPECT_EQ(layer->objectForKeyedSubscript(QAVO_Template::kFilepathKey).toInt(), 7);
    EXPECT_EQ(layer->name(), QStringLiteral("Internal Preprocessed Template Image"));
}

TEST(QAVO_Template, NamesAndDescriptions)
{
    EXPECT_EQ(QAVO_Template::descriptionForObject(QVariantMap()), QString());
    // List entries go on lines of their own, indented by four spaces, with no line break after the
    // last.
    EXPECT_EQ(QAVO_Template::descriptionForObject(QVariantList{1, QStringLiteral("b")}), QStringLiteral("    1\n    b"));
    const QAVO_TemplatePtr text = layerOfType(16, QStringLiteral("text1"));
    // Without a text the layer is named after its key; once a text is set, the text wins.
    EXPECT_EQ(text->name(), QStringLiteral("text1"));
    text->setStringValue(QStringLiteral("Hello"));
    EXPECT_EQ(text->name(), QStringLiteral("Hello"));
    EXPECT_TRUE(text->typeString().startsWith(QStringLiteral("textbox->('Hello';font->("))) << text->typeString().toStdString();
    // The part after "z=" is empty because the layer was never given a z level.
    EXPECT_TRUE(text->description().startsWith(QStringLiteral("textbox z= key=text1 {{0, 0}, {0, 0}}:Hello:"))) << text->description().toStdString();
    const QAVO_TemplatePtr container = QAVO_Template::containerWithFrame(QRectF(0, 0, 10, 20));
    EXPECT_TRUE(container->description().contains(QStringLiteral("frame = {{0, 0}, {10, 20}};")));
    EXPECT_TRUE(container->debugStr().startsWith(QStringLiteral("0x")));
    EXPECT_EQ(QAVO_Template::draggingSourceOperationMask(true), 1);
    EXPECT_EQ(QAVO_Template::draggingSourceOperationMask(false), 0);
}

TEST(QAVO_Template, PrintToFileAndPlaceholders)
{
    const QAVO_TemplatePtr layer = layerOfType(4);
    const QAVO_TemplatePtr container = layerOfType(2);
    container->setLayers({layer});
    // The link is needed for the placeholder lookup below, which climbs from the layer through the
    // container to the layout.
    layer->setParent(container);
    const QAVO_TemplatePtr layout = layoutWith({container});
    container->setParent(layout);
    EXPECT_FALSE(container->rendersDifferentlyForPrintToFile());
    // The flag sits on the inner layer, and the container answers for the layers it holds.
    layer->setExcludeFromPrintToFile(true);
    EXPECT_TRUE(container->rendersDifferentlyForPrintToFile());
    EXPECT_FALSE(layout->rendersDifferentlyForPrintToFile());   // not of type "container"

    layout->setPlaceholderImageLayerURL(QUrl::fromLocalFile(QStringLiteral("/p.png")));
    EXPECT_EQ(layer->placeholderImageLayerURL(), QUrl::fromLocalFile(QStringLiteral("/p.png")));
    // Clearing the layer's own URL does not hide the one above it.
    layer->setPlaceholderImageLayerURL({});
    EXPECT_EQ(layer->placeholderImageLayerURLInherited(), QUrl::fromLocalFile(QStringLiteral("/p.png")));
}
