// Filling a template's keyed layers with an order's values before output.
#include "QAVO_Template.h"

#include "QAVO_FakeOrders.h"
#include "CapturedStderr.h"
#include "SpinUntil.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The picture is one flat colour in a lossless PNG, so a test can compare a rendered pixel with
// the exact colour it passed in. A name may include subfolders, but they must already exist. The
// path stays usable only while the QTemporaryDir lives, because its destructor removes the folder.
QString solidPicture(const QTemporaryDir& dir, const QString& name, const QColor& colour, QSize size = {20, 20})
{
    QImage picture(size, QImage::Format_RGBA8888);
    picture.fill(colour);
    const QString path = dir.filePath(name);
    picture.save(path, "PNG");
    return path;
}

// Order matters here. The type is set before addLayer, which fills in standard content by type and
// may move the layer. Key and frame come after it, so that the values the test asked for are the
// ones that remain.
QAVO_TemplatePtr layerIn(const QAVO_TemplatePtr& owner, quint32 type, const QString& key, const QRectF& frame)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(type);
    owner->addLayer(layer);
    layer->setKey(key);
    layer->setFrame(frame);
    return layer;
}

QAVO_TemplatePtr container(const QRectF& frame)
{
    const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    layout->setLayerType(QAVO_Template::LayerTypeContainer);
    layout->setFrame(frame);
    return layout;
}

// A job with one package "P1" that the template carries.
struct Order
{
    // Both objects exist before the constructor body runs, so a test can reach the job's and the
    // package's replacements directly through this struct.
    std::shared_ptr<fakeorders::Package> package = std::make_shared<fakeorders::Package>();
    std::shared_ptr<fakeorders::Job> job = std::make_shared<fakeorders::Job>();

    Order()
    {
        package->setPluCode(QStringLiteral("P1"));
        package->setJob(job);
        // The link is made from both sides: setJob tells the package its job, and this entry lets
        // the job list the package.
        job->packages.append(package);
    }
};

// A job whose input template is given.
class JobWithInputTemplate : public fakeorders::Job
{
public:
    using fakeorders::Job::Job;
    // The test assigns this directly and the override hands out the same pointer, so layers added
    // to it after the assignment still belong to the job's input template.
    QAVO_TemplatePtr input;
    QAVO_TemplatePtr inputTemplate() const override { return input; }
};

} // namespace

// Values come from three places: the layout's own replacements give the text, the job's give the
// photo path, and the package's give the crop settings. The photo sits in a nested container, so
// the filling has to go down into inner layers, and they must find the package that is set on the
// outer layout.
TEST(QAVO_TemplateFill, TextsAndPhotosTakeTheirKeysValuesAndTheJobsSettings)
{
    Order order;
    const QAVO_TemplatePtr layout = container(QRectF(0, 0, 100, 100));
    layout->setPackage(order.package);
    const QAVO_TemplatePtr name = layerIn(layout, QAVO_Template::LayerTypeTextbox, QStringLiteral("name"), {0, 0, 50, 10});
    const QAVO_TemplatePtr other = layerIn(layout, QAVO_Template::LayerTypeTextbox, QStringLiteral("other"), {0, 10, 50, 10});
    // Nothing is supplied under "other", so a layer without a value for its key has to keep the
    // text it already had.
    other->setStringValue(QStringLiteral("kept"));
    const QAVO_TemplatePtr inner = container(QRectF(0, 20, 80, 80));
    layout->addLayer(inner);
    const QAVO_TemplatePtr photo = layerIn(inner, QAVO_Template::LayerTypeImage, QStringLiteral("image2"), {0, 0, 40, 40});
    // No rotation is supplied for image2 below, so this 0.1 has to survive the filling.
    photo->setRotation(0.1);
    order.job->addReplacements({{QStringLiteral("image2"), QStringLiteral("/photos/b.jpg")}});
    // The package's replacements are nested: the outer key names the setting, the inner key is the
    // layer's key, and the value is the rectangle or size as text. Another well with a different
    // key could thus have its own crop in the same table.
    order.package->replacements[QStringLiteral("croprect")] = {{QStringLiteral("image2"), QStringLiteral("{{0.1, 0.1}, {0.5, 0.5}}")}};
    order.package->replacements[QStringLiteral("croppeddestrect")] = {{QStringLiteral("image2"), QStringLiteral("{{1, 2}, {30, 30}}")}};
    order.package->replacements[QStringLiteral("maxdestrect")] = {{QStringLiteral("image2"), QStringLiteral("{0, 0}")}};
    layout->setReplacements({{QStringLiteral("name"), QStringLiteral("Smith")}});

    layout->replaceKeyValues();
    EXPECT_EQ(name->stringValue(), QStringLiteral("Smith"));
    EXPECT_EQ(other->stringValue(), QStringLiteral("kept"));
    EXPECT_EQ(photo->graphicPath(), QVariant(QStringLiteral("/photos/b.jpg")));
    EXPECT_EQ(photo->objectForKeyedSubscript(QAVO_Template::kCropRectKey), QVariant(QStringLiteral("{{0.1, 0.1}, {0.5, 0.5}}")));
    EXPECT_EQ(photo->objectForKeyedSubscript(QAVO_Template::kCroppedDestRectKey), QVariant(QStringLiteral("{{1, 2}, {30, 30}}")));
    EXPECT_FALSE(photo->objectForKeyedSubscript(QAVO_Template::kMaxDestRectKey).isValid());   // the zero size
    EXPECT_DOUBLE_EQ(photo->rotation().toDouble(), 0.1);                                          // none given
}

// No package or replacements are set, so the path, crop and extra rotation come from the layout's
// "preprocess" map. Its rotation is added to the layer's own, 0.25 + 0.5 = 0.75, rather than
// replacing it, and autorotation ends up off although the layer had it on.
TEST(QAVO_TemplateFill, PreprocessSettingsFillThePhotoAndAddTheirRotation)
{
    const QAVO_TemplatePtr layout = container(QRectF(0, 0, 100, 100));
    const QAVO_TemplatePtr photo = layerIn(layout, QAVO_Template::LayerTypeImage, QStringLiteral("image1"), {0, 0, 40, 40});
    photo->setRotation(0.25);
    photo->setAutorotate(true);
    layout->setObject(QVariantMap{{QStringLiteral("rotation"), 0.5},
                                  {QStringLiteral("filepath"), QStringLiteral("/photos/pre.jpg")},
                                  {QStringLiteral("croprect"), QStringLiteral("{{0, 0}, {1, 0.5}}")}},
                      QStringLiteral("preprocess"));
    layout->replaceKeyValues(false, true, false);
    EXPECT_DOUBLE_EQ(photo->rotation().toDouble(), 0.75);
    EXPECT_FALSE(photo->autorotate().toBool());
    EXPECT_EQ(photo->graphicPath(), QVariant(QStringLiteral("/photos/pre.jpg")));
    EXPECT_EQ(photo->objectForKeyedSubscript(QAVO_Template::kCropRectKey), QVariant(QStringLiteral("{{0, 0}, {1, 0.5}}")));
}

// The same set-up runs with one and with two wells in the input template, and only the number of
// wells decides which key is looked up. The outer well's key is image3 (red), while the first
// inner well's own key is image1 (blue), so the centre colour tells which replacement was used.
TEST(QAVO_TemplateFill, AnInputTemplateOfOneKeyedImageTakesTheOuterKey)
{
    QTemporaryDir dir;
    const QString outerPhoto = solidPicture(dir, QStringLiteral("outer.png"), Qt::red);
    const QString ownPhoto = solidPicture(dir, QStringLiteral("own.png"), Qt::blue);
    for (const int wells : {1, 2}) {
        const auto job = std::make_shared<JobWithInputTemplate>();
        const auto package = std::make_shared<fakeorders::Package>();
        package->setPluCode(QStringLiteral("P1"));
        package->setJob(job);
        job->input = container(QRectF(0, 0, 20, 20));
        for (int well = 1; well <= wells; ++well) {
            // With two wells, both cover the same 20 by 20 area. image2 gets no replacement, so
            // the blue expected at the centre has to come from image1.
            const QAVO_TemplatePtr inner = layerIn(job->input, QAVO_Template::LayerTypeImage,
                                                   QStringLiteral("image%1").arg(well), {0, 0, 20, 20});
            inner->setAutorotate(false);
        }
        const QAVO_TemplatePtr layout = container(QRectF(0, 0, 100, 100));
        layout->setPackage(package);
        const QAVO_TemplatePtr photo = layerIn(layout, QAVO_Template::LayerTypeImage, QStringLiteral("image3"), {0, 0, 40, 40});
        layout->setReplacements({{QStringLiteral("image3"), outerPhoto}, {QStringLiteral("image1"), ownPhoto}});
        layout->replaceKeyValues();
        // After an input template is applied, graphicPath holds the composed picture itself
        // instead of a path. A path text would convert to a null QImage, so the assertion below
        // also catches a well that was merely given the file name.
        const QImage composed = photo->graphicPath().value<QImage>();
        ASSERT_FALSE(composed.isNull()) << wells;
        // The composed picture has the input template's size, not the 40 by 40 of the well that
        // receives it.
        EXPECT_EQ(composed.size(), QSize(20, 20));
        // One well shows the outer key's photo; of two, the first shows its own key's.
        EXPECT_EQ(composed.pixelColor(10, 10), wells == 1 ? QColor(Qt::red) : QColor(Qt::blue)) << wells;
    }
}

// Two photos but one crop are passed. Keys play no part: the nested image2 well shows a.jpg, not
// the second photo, and takes the same crop as image1. Autorotation is switched off in both wells,
// and the text layer stays without a crop.
TEST(QAVO_TemplateFill, ReplacingImagesShowsTheFirstPhotoWithTheFirstCropInEveryWell)
{
    const QAVO_TemplatePtr layout = container(QRectF(0, 0, 100, 100));
    const QAVO_TemplatePtr first = layerIn(layout, QAVO_Template::LayerTypeImage, QStringLiteral("image1"), {0, 0, 40, 40});
    const QAVO_TemplatePtr inner = container(QRectF(50, 50, 50, 50));
    layout->addLayer(inner);
    const QAVO_TemplatePtr nested = layerIn(inner, QAVO_Template::LayerTypeImage, QStringLiteral("image2"), {0, 0, 40, 40});
    const QAVO_TemplatePtr text = layerIn(layout, QAVO_Template::LayerTypeTextbox, QStringLiteral("t"), {0, 0, 40, 40});
    layout->replaceImages({QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg")), QUrl::fromLocalFile(QStringLiteral("/photos/b.jpg"))},
                          {QStringLiteral("{{0, 0}, {0.5, 0.5}}")});
    for (const QAVO_TemplatePtr& well : {first, nested}) {
        EXPECT_EQ(well->graphicPath(), QVariant(QStringLiteral("/photos/a.jpg")));
        EXPECT_EQ(well->objectForKeyedSubscript(QAVO_Template::kCropRectKey), QVariant(QStringLiteral("{{0, 0}, {0.5, 0.5}}")));
        EXPECT_FALSE(well->autorotate().toBool());
    }
    EXPECT_FALSE(text->objectForKeyedSubscript(QAVO_Template::kCropRectKey).isValid());
}

TEST(QAVO_TemplateFill, TheReplacementPreviewFillsACopyThroughAPreviewPackage)
{
    QTemporaryDir dir;
    // The preview needs a package and a job although the layout has neither, and these makers
    // supply them. They are static hooks shared by the whole program, so the test empties them
    // again at its end.
    QAVO_Package::setEmptyMaker([] { return std::make_shared<fakeorders::Package>(); });
    QAVO_Job::setEmptyMaker([] { return std::make_shared<fakeorders::Job>(); });
    const QAVO_TemplatePtr layout = container(QRectF(0, 0, 40, 40));
    const QAVO_TemplatePtr photo = layerIn(layout, QAVO_Template::LayerTypeImage, QStringLiteral("image1"), {0, 0, 40, 40});
    photo->setAutorotate(false);
    photo->setGraphicPath(solidPicture(dir, QStringLiteral("green.png"), Qt::green));
    QImage preview;
    layout->getReplacementPreviewImage([&](const QImage& picture) { preview = picture; });
    // The picture may arrive after the call has returned, so the test waits for it. The callback
    // writes to the local variable by reference, which therefore has to live until then.
    ASSERT_TRUE(spinUntil([&] { return !preview.isNull(); }));
    EXPECT_EQ(preview.pixelColor(20, 20), QColor(Qt::green));
    // The filling worked on a copy: the layout itself still has no package afterwards.
    EXPECT_FALSE(layout->package());
    QAVO_Package::setEmptyMaker({});
    QAVO_Job::setEmptyMaker({});
}

// A job bundle names its photos relative to its Images folder: the input template's layout is chosen
// for the photo found there, never for a relative path taken as a file of the processor's folder.
TEST(QAVO_TemplateFill, AnInputTemplateFindsARelativePhotoInTheJobBundle)
{
    QTemporaryDir bundle;
    const QString relative = QStringLiteral("Main Images/2026-12-18/C2001_0003.png");
    ASSERT_TRUE(QDir(bundle.path()).mkpath(QStringLiteral("Images/Main Images/2026-12-18")));
    // The file is stored below Images, while the replacement names it without that folder. It is
    // therefore found only if the job's Images folder is put in front.
    solidPicture(bundle, QStringLiteral("Images/") + relative, Qt::red, {30, 20});
    // The second name leads up out of the Images folder to a file the test never creates. The well
    // must still receive a composed picture, without either of the log lines checked below.
    for (const QString& photo : {relative, QStringLiteral("../../outside.png")}) {
        const auto job = std::make_shared<JobWithInputTemplate>(QUrl::fromLocalFile(bundle.path()));
        const auto package = std::make_shared<fakeorders::Package>();
        package->setPluCode(QStringLiteral("P1"));
        package->setJob(job);
        job->input = container(QRectF(0, 0, 30, 20));
        layerIn(job->input, QAVO_Template::LayerTypeImage, QStringLiteral("image1"), {0, 0, 30, 20})->setAutorotate(false);
        const QAVO_TemplatePtr layout = container(QRectF(0, 0, 100, 100));
        layout->setPackage(package);
        const QAVO_TemplatePtr well = layerIn(layout, QAVO_Template::LayerTypeImage, QStringLiteral("image1"), {0, 0, 40, 40});
        layout->setReplacements({{QStringLiteral("image1"), photo}});
        // Capturing starts after the set-up, so the log holds what the filling wrote and nothing
        // from building the layers.
        CapturedStderr captured;
        layout->replaceKeyValues();
        const QString log = captured.text();
        EXPECT_FALSE(log.contains(QStringLiteral("is not recognized as an image type"))) << log.toStdString();
        // "file:" directly followed by the relative name is what a URL looks like when made from a
        // relative path without a base folder.
        EXPECT_FALSE(log.contains(QStringLiteral("file:Main Images"))) << log.toStdString();
        EXPECT_FALSE(well->graphicPath().value<QImage>().isNull()) << photo.toStdString();
    }
}
