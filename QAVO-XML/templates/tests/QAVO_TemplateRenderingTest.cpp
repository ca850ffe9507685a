/*
 * Renders small layouts into bitmaps and reads single pixels back to check what was drawn, where,
 * and which layer a point hits. Most tests build a container node, add graphic or image layers to
 * it, give them frames, set the render flags on the container and call newOutputImageForSize or
 * layersHitAtPoint. The flags for preview, print to file and composite layers belong to the
 * container and stay set until changed, so a test that runs several modes has to switch the
 * earlier one off. Pictures are written to temporary folders that must exist as long as the layers
 * are rendered. The later tests check which files a template's paths may lead to, and that nodes
 * holding each other do not recurse without end.
 */
#include "QAVO_Template.h"
#include "CapturedStderr.h"
#include "Fixtures.h"
#include "QAVO_FakeOrders.h"
#include "QAVO_TemplateTestSupport.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A picture file of one colour.
QString renderingSolidPicture(const QTemporaryDir& dir, const QString& name, const QColor& colour)
{
    QImage picture(40, 40, QImage::Format_RGBA8888);
    picture.fill(colour);
    const QString path = dir.filePath(name);
    picture.save(path, "PNG");
    return path;
}

// Path and z level are set before the layer joins the layout, the frame only afterwards, since
// adding would overwrite it. The caller gets the layer back to compare it with hits or to change
// it later.
QAVO_TemplatePtr graphicLayer(const QAVO_TemplatePtr& layout, const QRectF& frame, const QString& path, const QString& z)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(QAVO_Template::LayerTypeGraphic);
    layer->setGraphicPath(path);
    layer->setZLevelString(z);
    layout->addLayer(layer);
    layer->setFrame(frame);   // adding places a new layer where the editor wants it
    return layer;
}

// A missing entry gives an empty array, so a hit without bytes fails the comparison instead of
// stopping the test program.
QByteArray bytesOf(const QVariant& entry)
{
    return entry.toMap().value(QStringLiteral("pixelBytes")).toByteArray();
}

// Gives a null pointer when the entry holds no layer of this type, which then compares unequal to
// the fixture's layers.
QAVO_TemplatePtr renderingLayerOf(const QVariant& entry)
{
    return entry.toMap().value(QStringLiteral("layer")).value<QAVO_TemplatePtr>();
}

// A 100 × 100 layout: red (0, 0, 60, 60) below, blue (40, 40, 60, 60) above.
struct TwoLayers
{
    // Declared first, so the folder exists before the constructor body saves pictures into it and
    // is removed only after the layers are gone.
    QTemporaryDir dir;
    QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    QAVO_TemplatePtr lower, upper;

    TwoLayers()
    {
        layout->setLayerType(QAVO_Template::LayerTypeContainer);
        layout->setFrame(QRectF(0, 0, 100, 100));
        // The two frames overlap in the square from 40 to 60 on both axes, so (50, 50) lies in
        // both, (10, 10) only in the lower and (90, 90) only in the upper.
        lower = graphicLayer(layout, QRectF(0, 0, 60, 60), renderingSolidPicture(dir, QStringLiteral("red.png"), Qt::red),
                             QStringLiteral("1"));
        upper = graphicLayer(layout, QRectF(40, 40, 60, 60), renderingSolidPicture(dir, QStringLiteral("blue.png"), Qt::blue),
                             QStringLiteral("2"));
    }
};

} // namespace

TEST(QAVO_TemplateRendering, AHitTestListsEveryLayerAtThePointUpperFirstWithItsOwnBytes)
{
    TwoLayers fixture;
    // Probing runs once with the preview flag off and once with it on, because it has to leave the
    // flag as it found it.
    for (const bool previewBefore : {false, true}) {
        fixture.layout->isRenderingPreview = previewBefore;
        const QVariantList hits = fixture.layout->layersHitAtPoint(QPointF(50, 50));
        ASSERT_EQ(hits.size(), 2);
        EXPECT_EQ(renderingLayerOf(hits.at(0)), fixture.upper);
        EXPECT_EQ(renderingLayerOf(hits.at(1)), fixture.lower);
        // The length 4 is needed: blue begins with zero bytes, and without a length the array
        // would end at the first one and be empty. The order is red, green, blue, alpha.
        EXPECT_EQ(bytesOf(hits.at(0)), QByteArray("\x00\x00\xff\xff", 4));
        // The lower layer reports its own red although blue covers it at this point, so each hit
        // carries the layer's pixel and not the composed one.
        EXPECT_EQ(bytesOf(hits.at(1)), QByteArray("\xff\x00\x00\xff", 4));
        EXPECT_EQ(hits.at(0).toMap().size(), 2);
        EXPECT_EQ(fixture.layout->isRenderingPreview.load(), previewBefore);
    }
    // Top left lies under the lower layer only; the bottom right corner under the upper only; the
    // other corners under neither.
    const QVariantList topLeft = fixture.layout->layersHitAtPoint(QPointF(10, 10));
    ASSERT_EQ(topLeft.size(), 1);
    EXPECT_EQ(renderingLayerOf(topLeft.at(0)), fixture.lower);
    // 99.5 still falls into the last pixel, number 99, of the 100 wide bitmap; the next test shows
    // that 100 is already outside.
    const QVariantList bottomRight = fixture.layout->layersHitAtPoint(QPointF(99.5, 99.5));
    ASSERT_EQ(bottomRight.size(), 1);
    EXPECT_EQ(renderingLayerOf(bottomRight.at(0)), fixture.upper);
    EXPECT_TRUE(fixture.layout->layersHitAtPoint(QPointF(90, 10)).isEmpty());
}

TEST(QAVO_TemplateRendering, APointOutsideTheBitmapHitsNothing)
{
    TwoLayers fixture;
    // The right and lower edges are exclusive, so 100 misses. -0.5 would become pixel 0 if it were
    // simply cut to an integer, and NaN or 1e300 have no integer value at all, so the range has to
    // be checked before the conversion.
    for (const QPointF point : {QPointF(100, 50), QPointF(50, 100), QPointF(-0.5, 50), QPointF(50, -1),
                                QPointF(qQNaN(), 50), QPointF(1e300, 1e300)})
        EXPECT_TRUE(fixture.layout->layersHitAtPoint(point).isEmpty()) << point.x() << "," << point.y();
    // No bitmap at all: none, also when probing.
    EXPECT_FALSE(fixture.layout->newOutputImageForSize(QSizeF(0.5, 10), QPointF(0, 0)).has_value());
    // A width of 0.5 holds no whole pixel, NaN is no size, and 1e12 by 1e12 is far beyond what an
    // image can hold. Each must end in a null image, while the overload that takes a point answers
    // the same case with an empty optional.
    EXPECT_TRUE(fixture.layout->newOutputImageForSize(QSizeF(0.5, 10)).isNull());
    EXPECT_TRUE(fixture.layout->newOutputImageForSize(QSizeF(qQNaN(), 10)).isNull());
    EXPECT_TRUE(fixture.layout->newOutputImageForSize(QSizeF(1e12, 1e12)).isNull());
}

TEST(QAVO_TemplateRendering, LayersAreDrawnBottomToTopWithYCountedDownFromTheTop)
{
    TwoLayers fixture;
    const QImage picture = fixture.layout->newOutputImageForSize(QSizeF(100, 100));
    ASSERT_FALSE(picture.isNull());
    // Colours are stored multiplied by alpha. The pixels compared exactly below are opaque, so
    // reading them back gives the original colour without rounding.
    EXPECT_EQ(picture.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(picture.size(), QSize(100, 100));
    EXPECT_EQ(picture.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(50, 50), QColor(Qt::blue));
    EXPECT_EQ(picture.pixelColor(90, 90), QColor(Qt::blue));
    // These two corners tell the direction of y: counted up from the bottom, red would land at
    // (10, 90) and blue at (90, 10), and both would be opaque.
    EXPECT_EQ(picture.pixelColor(90, 10).alpha(), 0);
    EXPECT_EQ(picture.pixelColor(10, 90).alpha(), 0);
    // The layers took the template as their parent.
    EXPECT_EQ(fixture.lower->parent(), fixture.layout);
}

TEST(QAVO_TemplateRendering, ABackgroundWithoutColourIsWhite)
{
    const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    layout->setLayerType(QAVO_Template::LayerTypeContainer);
    layout->setFrame(QRectF(0, 0, 20, 10));
    // Only the switch is set and no colour, so the white must come from the fallback.
    layout->setHasBackground(true);
    const QImage picture = layout->newOutputImageForSize(QSizeF(20, 10));
    ASSERT_FALSE(picture.isNull());
    // First and last pixel of the 20 by 10 bitmap, so the fill has to reach both opposite corners.
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(19, 9), QColor(Qt::white));
    // Probing draws no background: a template without layers hits nothing.
    EXPECT_TRUE(layout->layersHitAtPoint(QPointF(5, 5)).isEmpty());
}

// Takes one layout through three modes. Plain output leaves out the upper layer, print to file
// leaves out both, and the preview shows the upper one again.
TEST(QAVO_TemplateRendering, ALayerExcludedFromThePrinterShowsInPreviewsOnly)
{
    TwoLayers fixture;
    fixture.upper->setExcludeFromPrintToPrinter(true);
    fixture.lower->setExcludeFromPrintToFile(true);
    const QImage output = fixture.layout->newOutputImageForSize(QSizeF(100, 100));
    EXPECT_EQ(output.pixelColor(90, 90).alpha(), 0);
    EXPECT_EQ(output.pixelColor(10, 10), QColor(Qt::red));
    fixture.layout->isRenderingPrintToFile = true;
    const QImage toFile = fixture.layout->newOutputImageForSize(QSizeF(100, 100));
    EXPECT_EQ(toFile.pixelColor(10, 10).alpha(), 0);
    // The printer exclusion also holds when printing to a file: the upper layer has only that one
    // set and is still absent.
    EXPECT_EQ(toFile.pixelColor(90, 90).alpha(), 0);
    // Cleared before the preview flag is set, so that the last picture shows the effect of the
    // preview alone.
    fixture.layout->isRenderingPrintToFile = false;
    fixture.layout->isRenderingPreview = true;
    const QImage preview = fixture.layout->newOutputImageForSize(QSizeF(100, 100));
    EXPECT_EQ(preview.pixelColor(90, 90), QColor(Qt::blue));
}

namespace {

// Type and version together make isJobQAVO32 answer true; the stamp tests show that version 1.1 of
// the same type no longer does.
class OldJob : public fakeorders::Job
{
public:
    QString jobType() const override { return QStringLiteral("qavo_job"); }
    double version() const override { return 1.0; }
};

} // namespace

// Renders the same layer twice, because a turn or a border setting that a render changed and did
// not put back would show in the second picture or in the layer's values.
TEST(QAVO_TemplateRendering, AnOldJobsPhotoRendersTheSameTwiceAndItsLayerKeepsItsSettings)
{
    QTemporaryDir dir;
    // Two different halves, red for x below 30 and blue from there on, make a turn of the photo
    // visible; one colour would look the same in every orientation.
    QImage halves(60, 40, QImage::Format_RGB32);
    halves.fill(Qt::red);
    for (int y = 0; y < 40; ++y)
        for (int x = 30; x < 60; ++x)
            halves.setPixelColor(x, y, Qt::blue);
    const QString photo = dir.filePath(QStringLiteral("turned.jpg"));
    ASSERT_TRUE(halves.save(photo, "JPEG", 95));
    // Orientation 6 asks a viewer to turn the picture a quarter clockwise, so the stored 60 by 40
    // is shown as 40 by 60 with the red half on top.
    ASSERT_TRUE(QavoTest::setExifOrientation(photo, 6));

    const auto job = std::make_shared<OldJob>();
    const auto package = std::make_shared<fakeorders::Package>();
    package->setJob(job);
    const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    layout->setLayerType(QAVO_Template::LayerTypeContainer);
    layout->setFrame(QRectF(0, 0, 100, 100));
    layout->setPackage(package);
    // Checked first, since without an old job the rest would test the ordinary path and prove
    // nothing about the further turn.
    ASSERT_TRUE(layout->isJobQAVO32());
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(QAVO_Template::LayerTypeImage);
    layout->addLayer(layer);
    layer->setGraphicPath(photo);   // adding gives an image layer an empty well
    layer->setFrame(QRectF(10, 10, 80, 80));
    layer->setHasBorder(true);
    layer->setBorderWidth(4);
    // Green occurs in neither half of the photo. The frame's left edge is at x 10 and the border
    // is 4 wide, so pixel (11, 50) belongs to the border; comparing with 200 instead of the exact
    // colour leaves room for smoothing.
    layer->setBorderColorCode(QStringLiteral("00FF00"));
    const QVariant rotationBefore = layer->rotation();

    const QImage first = layout->newOutputImageForSize(QSizeF(100, 100));
    const QImage second = layout->newOutputImageForSize(QSizeF(100, 100));
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first, second);
    EXPECT_EQ(layer->rotation(), rotationBefore);
    EXPECT_TRUE(layer->hasBorder());
    // The border is drawn over the photo, on the frame's edge.
    EXPECT_GT(first.pixelColor(11, 50).green(), 200);
    EXPECT_GT(first.pixelColor(50, 50).alpha(), 0);
    // Outside an old job the photo is not turned the further quarter.
    layout->setPackage(nullptr);
    // Same layer and same file, only the package is gone, so a difference can come only from the
    // treatment of old jobs.
    EXPECT_NE(layout->newOutputImageForSize(QSizeF(100, 100)), first);
}

// Renders one layer with an unreadable path twice: real output must leave its place empty, so that
// no placeholder gets printed, and the preview must draw one.
TEST(QAVO_TemplateRendering, AMissingPhotoShowsAPlaceholderInPreviewsOnly)
{
    const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    layout->setLayerType(QAVO_Template::LayerTypeContainer);
    layout->setFrame(QRectF(0, 0, 100, 100));
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(QAVO_Template::LayerTypeImage);
    layer->setKey(QStringLiteral("image12"));
    layer->setGraphicPath(QStringLiteral("/nonexistent/photo.jpg"));
    layout->addLayer(layer);
    layer->setFrame(QRectF(20, 20, 60, 60));

    const QImage output = layout->newOutputImageForSize(QSizeF(100, 100));
    ASSERT_FALSE(output.isNull());
    EXPECT_EQ(output.pixelColor(50, 50).alpha(), 0);
    layout->isRenderingPreview = true;
    layout->isRenderingCompositeLayers = true;   // no background: the placeholder alone
    const QImage preview = layout->newOutputImageForSize(QSizeF(100, 100));
    EXPECT_GT(preview.pixelColor(50, 50).alpha(), 0);
    // (10, 10) lies outside the frame, which starts at 20, so the placeholder must stay within its
    // layer.
    EXPECT_EQ(preview.pixelColor(10, 10).alpha(), 0);
    // The application's own portrait: its head is darker than the frame's corner.
    EXPECT_LT(preview.pixelColor(50, 41).lightness() + 20, preview.pixelColor(22, 22).lightness());
}

TEST(QAVO_TemplateRendering, ATextboxWithABarcodeTypeDrawsACodeFittedWithAspect)
{
    const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    layout->setLayerType(QAVO_Template::LayerTypeContainer);
    layout->setFrame(QRectF(0, 0, 200, 100));
    const QAVO_TemplatePtr box = QAVO_Template::makeForCopy();
    box->setLayerType(QAVO_Template::LayerTypeTextbox);
    box->setStringValue(QStringLiteral("ORDER-42"));
    // The first type on offer is taken without naming it. value(0) gives an empty string for an
    // empty list, which the assertion below catches before the picture is judged.
    box->setBarcodeType(QAVO_Template::availableBarcodeTypes().value(0));
    layout->addLayer(box);
    box->setFrame(QRectF(0, 0, 200, 100));
    ASSERT_FALSE(box->barcodeType().isEmpty());

    const QImage picture = layout->newOutputImageForSize(QSizeF(200, 100));
    ASSERT_FALSE(picture.isNull());
    // The test sets no gravity itself, so this value comes from the template code.
    EXPECT_EQ(box->gravity(), QStringLiteral("resizeAspect"));
    // Fitted with aspect into a wide frame: the sides stay empty.
    EXPECT_EQ(picture.pixelColor(5, 50).alpha(), 0);
    EXPECT_GT(picture.pixelColor(100, 50).alpha(), 0);
}

// Places a part of a destination area. The part is 25 of 50 on each side, so in a frame of 100 it
// covers 25 / 50 * 100 = 50 pixels from the top left.
TEST(QAVO_TemplateRendering, ADestinationSubRectangleIsScaledToTheFrameItIsDrawnInto)
{
    TwoLayers fixture;
    // Leaves only the red layer, so that pixels outside the scaled part are transparent and not
    // blue.
    fixture.layout->setLayers({fixture.lower});
    fixture.lower->setFrame(QRectF(0, 0, 100, 100));
    fixture.lower->setObject(QRectF(0, 0, 25, 25), QAVO_Template::kCroppedDestRectKey);
    fixture.lower->setObject(QSizeF(50, 50), QAVO_Template::kMaxDestRectKey);
    const QImage picture = fixture.layout->newOutputImageForSize(QSizeF(100, 100));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.pixelColor(10, 10), QColor(Qt::red));
    // 45 and 55 lie on either side of the computed edge at 50; a part drawn unscaled would end at
    // 25 and leave (45, 45) empty.
    EXPECT_EQ(picture.pixelColor(45, 45), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(55, 55).alpha(), 0);
    // Empty here means the part sits at the top and not at the bottom, so y runs down for the
    // sub-rectangle too.
    EXPECT_EQ(picture.pixelColor(10, 90).alpha(), 0);
}

TEST(QAVO_TemplateRendering, AGraphicIsFoundAsThePNGBesideItInTheJobBundleOnly)
{
    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("Job.bundle"));
    // Saving an image does not create folders, so they have to be there first.
    QDir().mkpath(bundle + QStringLiteral("/Graphics"));
    QDir().mkpath(bundle + QStringLiteral("/Templates"));
    QImage green(10, 10, QImage::Format_RGBA8888);
    green.fill(Qt::green);
    ASSERT_TRUE(green.save(bundle + QStringLiteral("/Graphics/logo.png"), "PNG"));
    // A file outside the bundle and the data folder is never taken, whatever the path says.
    ASSERT_TRUE(green.save(dir.filePath(QStringLiteral("outside.png")), "PNG"));

    const auto job = std::make_shared<fakeorders::Job>(QUrl::fromLocalFile(bundle));
    const auto package = std::make_shared<fakeorders::Package>();
    package->setJob(job);
    const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    layout->setLayerType(QAVO_Template::LayerTypeContainer);
    layout->setFrame(QRectF(0, 0, 40, 20));
    layout->setPackage(package);
    layout->setDocumentURL(QUrl::fromLocalFile(bundle + QStringLiteral("/Templates/Print.xml")));
    // No logo.psd exists; the layer can only be drawn by way of logo.png in the Graphics folder.
    const QAVO_TemplatePtr logo = graphicLayer(layout, QRectF(0, 0, 20, 20), QStringLiteral("logo.psd"), QStringLiteral("1"));
    // Read from the bundle's root, this path leads to the green file saved above, which does
    // exist. The empty pixel at (30, 10) therefore shows a refusal and not just a missing file.
    const QAVO_TemplatePtr escape =
        graphicLayer(layout, QRectF(20, 0, 20, 20), QStringLiteral("../outside.png"), QStringLiteral("2"));

    const QImage picture = layout->newOutputImageForSize(QSizeF(40, 20));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.pixelColor(10, 10), QColor(Qt::green));
    // Rendering writes the file it found back into the layer, so this check has to come after the
    // render. The refused path below stays as it was written.
    EXPECT_TRUE(logo->graphicPath().toString().endsWith(QStringLiteral("Graphics/logo.png"))) << qPrintable(logo->graphicPath().toString());
    EXPECT_EQ(picture.pixelColor(30, 10).alpha(), 0);
    EXPECT_EQ(escape->graphicPath().toString(), QStringLiteral("../outside.png"));
}

// A job's template is outside data: an absolute graphic path is drawn only where the job's data may
// lead (its bundle), never a file elsewhere nor one reached through a link in the bundle. The
// station's own template still draws an absolute path as written.
TEST(QAVO_TemplateRendering, AJobsTemplateDrawsAbsoluteFilesOnlyWhereItsDataMayLead)
{
    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("Job.bundle"));
    QDir().mkpath(bundle + QStringLiteral("/Graphics"));
    QDir().mkpath(bundle + QStringLiteral("/Templates"));
    // The name includes the bundle's subfolder, so this must follow the mkpath calls.
    const QString inside = renderingSolidPicture(dir, QStringLiteral("Job.bundle/Graphics/inside.png"), Qt::green);
    const QString outside = renderingSolidPicture(dir, QStringLiteral("outside.png"), Qt::magenta);
    const QString link = bundle + QStringLiteral("/Graphics/link.png");
    ASSERT_TRUE(QFile::link(outside, link));

    // Builds a fresh layout on each call, so nothing resolved for the job carries over to the
    // station's own template. The three pictures stand side by side, 20 wide each: inside, outside
    // and link, probed at x 10, 30 and 50.
    const auto render = [&](bool forJob) {
        const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
        layout->setLayerType(QAVO_Template::LayerTypeContainer);
        layout->setFrame(QRectF(0, 0, 60, 20));
        // The template holds its package weakly and the package its job: both live as long as the render.
        const auto package = std::make_shared<fakeorders::Package>();
        const auto job = std::make_shared<fakeorders::Job>(QUrl::fromLocalFile(bundle));
        if (forJob) {
            package->setJob(job);
            layout->setPackage(package);
            layout->setDocumentURL(QUrl::fromLocalFile(bundle + QStringLiteral("/Templates/Print.xml")));
        }
        graphicLayer(layout, QRectF(0, 0, 20, 20), inside, QStringLiteral("1"));
        graphicLayer(layout, QRectF(20, 0, 20, 20), outside, QStringLiteral("2"));
        graphicLayer(layout, QRectF(40, 0, 20, 20), link, QStringLiteral("3"));
        return layout->newOutputImageForSize(QSizeF(60, 20));
    };
    const QImage forJob = render(true);
    ASSERT_FALSE(forJob.isNull());
    EXPECT_EQ(forJob.pixelColor(10, 10), QColor(Qt::green));
    EXPECT_EQ(forJob.pixelColor(30, 10).alpha(), 0) << "a file outside the bundle was drawn";
    EXPECT_EQ(forJob.pixelColor(50, 10).alpha(), 0) << "a link out of the bundle was followed";

    const QImage own = render(false);
    ASSERT_FALSE(own.isNull());
    // The same absolute path that was refused for the job is drawn here, which also proves that
    // the file itself can be read.
    EXPECT_EQ(own.pixelColor(30, 10), QColor(Qt::magenta));
}

// A template file is outside data wherever it lies. Rendered without its job bundle (a template of
// the data folder, or a job's template read on its own), a picture path as its file names it is
// drawn only from where the job's would be (the data folder, the template's own folder), refused
// with the same log line otherwise; a photo the station puts into the layer since is drawn.
TEST(QAVO_TemplateRendering, ATemplateFilesPathsAreConfinedAlsoWithoutItsJob)
{
    templatetest::DataFolderGuard guard;
    QTemporaryDir outsideDir, bundleDir;
    const QString outside = solidPicture(outsideDir, QStringLiteral("outside.png"), Qt::magenta);
    // Lies in the same folder as the refused picture. What differs is only how the path enters the
    // layer: one is written in the template file, the other is set after loading.
    const QString browsed = solidPicture(outsideDir, QStringLiteral("browsed.png"), Qt::cyan);
    const QString graphics = templatetest::folderOf(QAVO::qavoDirectoryGraphics());
    QDir().mkpath(graphics);
    QImage blue(40, 40, QImage::Format_RGBA8888);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(graphics + QStringLiteral("/logo.png"), "PNG"));

    struct Case { const char* name; QString folder; QUrl job; };
    // The first template is loaded by its absolute path without a job, the second by its bare name
    // together with the job's folder. Neither gets a package, so both are rendered without their
    // job.
    const Case cases[] = {{"a template of the data folder", templatetest::DataFolderGuard::templates(), QUrl()},
                          {"a job's template on its own", bundleDir.filePath(QStringLiteral("Templates")),
                           QUrl::fromLocalFile(bundleDir.path())}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(c.folder);
        QImage green(40, 40, QImage::Format_RGBA8888);
        green.fill(Qt::green);
        ASSERT_TRUE(green.save(c.folder + QStringLiteral("/beside.png"), "PNG"));
        // Each arg call fills the lowest marker left, so the values must come as type, x, z and
        // path. The path goes last because a percent sign with a digit in it would otherwise be
        // taken for a marker.
        const QByteArray layer = R"(<layer type="%1" frame="{{%2, 0}, {20, 20}}" zindex="%3"><filepath>%4</filepath></layer>)";
        const auto layerText = [&](const char* type, int x, int z, const QString& path) {
            return QString::fromLatin1(layer).arg(QLatin1String(type)).arg(x).arg(z).arg(path).toUtf8();
        };
        // Four wells, 20 wide each: a refused photo at 0, a picture beside the template at 20, one
        // from the Graphics folder at 40, and at 60 again the refused path, which is replaced
        // after loading.
        templatetest::writeFile(c.folder + QStringLiteral("/Sheet.xml"),
                                templatetest::templateText("<layout size=\"{80, 20}\">" + layerText("image", 0, 1, outside)
                                                           + layerText("graphic", 20, 2, c.folder + QStringLiteral("/beside.png"))
                                                           + layerText("graphic", 40, 3, graphics + QStringLiteral("/logo.png"))
                                                           + layerText("image", 60, 4, outside) + "</layout>"));
        const QString sheetPath = c.job.isEmpty() ? c.folder + QStringLiteral("/Sheet.xml") : QStringLiteral("Sheet.xml");
        const QAVO_TemplatePtr sheet = QAVO_Template::templateWithPath(sheetPath, c.job, nullptr);
        ASSERT_TRUE(sheet);
        // Needed before at(3), which must not be called on a shorter list.
        ASSERT_EQ(sheet->layers().size(), 4);
        // The station puts a photo of its own into the last well.
        sheet->layers().at(3)->setGraphicPath(browsed);
        // Capturing starts after loading and is read right after the render, so the refusal must
        // be logged by the drawing itself.
        CapturedStderr log;
        const QImage drawn = sheet->newOutputImageForSize(QSizeF(80, 20));
        const QString lines = log.text();
        ASSERT_FALSE(drawn.isNull());
        EXPECT_EQ(drawn.pixelColor(10, 10).alpha(), 0) << "a file outside the data folder was drawn";
        EXPECT_EQ(drawn.pixelColor(30, 10), QColor(Qt::green));
        EXPECT_EQ(drawn.pixelColor(50, 10), QColor(Qt::blue));
        EXPECT_EQ(drawn.pixelColor(70, 10), QColor(Qt::cyan));
        // The line has to name the refused path, so that the log tells which picture is absent
        // from the sheet.
        EXPECT_TRUE(lines.contains(QStringLiteral("refuses a file")) && lines.contains(outside)) << lines.toStdString();
    }
}

TEST(QAVO_TemplateRendering, NodesThatHoldEachOtherStopAtTheDepthBound)
{
    const QAVO_TemplatePtr first = QAVO_Template::makeForCopy();
    const QAVO_TemplatePtr second = QAVO_Template::makeForCopy();
    for (const QAVO_TemplatePtr& node : {first, second}) {
        node->setLayerType(QAVO_Template::LayerTypeContainer);
        node->setFrame(QRectF(0, 0, 8, 8));
    }
    // Drawing the first node leads to the second and from there back to the first, so only a limit
    // on the depth ends the descent. The test passes by returning with a picture; without the
    // limit the stack would run out.
    first->setLayers({second});
    second->setLayers({first});
    const QImage picture = first->newOutputImageForSize(QSizeF(8, 8));
    EXPECT_FALSE(picture.isNull());
    first->setLayers({});   // the two no longer hold each other alive
}
