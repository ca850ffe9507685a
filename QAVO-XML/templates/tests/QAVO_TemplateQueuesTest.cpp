/*
 * Renders small templates and checks which queue the work runs on, which thread gets the result
 * and which layers each kind of render includes. The render tests build ThreeLayers, whose solid
 * colours let one pixel tell which layer was drawn at that spot. Synchronous calls return a
 * picture to check at once. For renders that finish later, the test either spins until a flag or
 * picture changes, when the main thread is involved, or blocks on a future. The rendering pool is
 * static and shared by the process, so the test that resizes it also resets it.
 */
#include "QAVO_Template.h"

#include "SpinUntil.h"



#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>

#include <atomic>
#include <future>

namespace {

// A picture file of one colour.
QString queuesSolidPicture(const QTemporaryDir& dir, const QString& name, const QColor& colour)
{
    QImage picture(20, 20, QImage::Format_RGBA8888);
    picture.fill(colour);
    const QString path = dir.filePath(name);
    picture.save(path, "PNG");
    return path;
}

// A 300 × 200 layout: a red photo well over the left half, a blue graphic over the right half,
// and a green graphic over the middle on top.
struct ThreeLayers
{
    // Declared first, so it exists before the constructor writes pictures into it and is removed
    // last, after the templates that name those files.
    QTemporaryDir dir;
    QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    QAVO_TemplatePtr photo, graphic, top;

    // No z level is set, so the fixture relies on the order of the add calls for stacking: the
    // layer added last is drawn on top.
    QAVO_TemplatePtr add(quint32 type, const QRectF& frame, const QString& path)
    {
        const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
        layer->setLayerType(type);
        layout->addLayer(layer);
        layer->setFrame(frame);
        layer->setGraphicPath(path);
        layer->setAutorotate(false);
        return layer;
    }
    // Three sample points follow from these frames. (20, 20) lies in the red half alone and (280,
    // 20) in the blue half alone. (150, 100) is the centre of the green square, over the first
    // blue column, so it turns blue when green is left out.
    ThreeLayers()
    {
        layout->setLayerType(QAVO_Template::LayerTypeContainer);
        layout->setFrame(QRectF(0, 0, 300, 200));
        // The name ends up in the label of the template's own queue, which a later test expects to
        // end in "Three".
        layout->setObject(QStringLiteral("Three"), QAVO_XML_object::kNameKey);
        photo = add(QAVO_Template::LayerTypeImage, QRectF(0, 0, 150, 200), queuesSolidPicture(dir, QStringLiteral("red.png"), Qt::red));
        graphic = add(QAVO_Template::LayerTypeGraphic, QRectF(150, 0, 150, 200),
                      queuesSolidPicture(dir, QStringLiteral("blue.png"), Qt::blue));
        top = add(QAVO_Template::LayerTypeGraphic, QRectF(100, 50, 100, 100),
                  queuesSolidPicture(dir, QStringLiteral("green.png"), Qt::green));
    }
};

} // namespace

TEST(QAVO_TemplateQueues, ThePoolHandsOutItsQueuesInRotation)
{
    QAVO_Template::resetRenderingPool(8);
    QStringList labels;
    // Nine requests to a pool of eight: the ninth must wrap round and get index 0 again.
    for (int i = 0; i < 9; ++i)
        labels.append(QString::fromUtf8(QAVO_Template::nextRenderingQueue().label()));
    QStringList expected;
    for (int index : {0, 1, 2, 3, 4, 5, 6, 7, 0})
        expected.append(QStringLiteral("com.vantorel.qavo.template.rendering.%1").arg(index));
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(QString::fromUtf8(QAVO_Template::atomicQueue().label()),
              QStringLiteral("com.vantorel.qavo.queue.shared.atomic.template"));
    // Puts the default pool back, since tests that run later in this process share it.
    QAVO_Template::resetRenderingPool();
}

TEST(QAVO_TemplateQueues, ATemplateHasOneQueueWhoeverAsksFirst)
{
    // Each round uses a new template whose queue nobody has asked for yet, which gives the two
    // threads another chance to collide on the first request.
    for (int round = 0; round < 20; ++round) {
        const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
        layout->setObject(QStringLiteral("Portrait"), QAVO_XML_object::kNameKey);
        std::promise<void> go;
        // A shared future, because both threads wait on the same start signal and a plain future
        // is meant for one reader.
        const std::shared_future<void> start = go.get_future().share();
        auto ask = [&] { start.wait(); return layout->renderingQueue(); };
        auto first = std::async(std::launch::async, ask);
        auto second = std::async(std::launch::async, ask);
        go.set_value();
        const DispatchQueue a = first.get();
        const DispatchQueue b = second.get();
        ASSERT_FALSE(a.isNull());
        EXPECT_EQ(a.label(), b.label());
        // Equal labels alone would not rule out two queues created under the same name, so the
        // queues themselves are compared too.
        EXPECT_TRUE(a == b);
        EXPECT_EQ(QString::fromUtf8(a.label()), QStringLiteral("com.vantorel.qavo.queue.rendering.Portrait"));
    }
}

TEST(QAVO_TemplateQueues, ThumbnailScaleFitsTheFrameInto192)
{
    const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    layout->setFrame(QRectF(0, 0, 1800, 1200));
    const std::optional<double> scale = layout->scaleForSize(QAVO_Template::sizeThumbnail());
    ASSERT_TRUE(scale);
    // The width decides: 192 / 1800 = 0.10667, and 1200 × 0.10667 gives the height of 128 expected
    // below.
    EXPECT_NEAR(*scale, 0.106666, 1e-5);
    EXPECT_EQ(layout->sizeScaledToSize(QAVO_Template::sizeThumbnail()), QSizeF(192, 128));
    // A target with a zero or negative side yields no scale at all, rather than 0 or a negative
    // factor.
    EXPECT_FALSE(layout->scaleForSize(QSizeF(0, 192)));
    EXPECT_FALSE(layout->scaleForSize(QSizeF(-1, 192)));

    // A frame without width would mean dividing by zero. There is no scale then, and the scaled
    // size is the frame's own size, unchanged.
    layout->setFrame(QRectF(0, 0, 0, 1200));
    EXPECT_FALSE(layout->scaleForSize(QAVO_Template::sizeThumbnail()));
    EXPECT_EQ(layout->sizeScaledToSize(QAVO_Template::sizeThumbnail()), QSizeF(0, 1200));
}

TEST(QAVO_TemplateQueues, AnImageLayerIsSetWhenItsFileIsAnImage)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("photo.png"));
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(QImage(4, 4, QImage::Format_RGB32).save(photo));
    QFile file(text);
    // Opening for writing creates an empty notes.txt. That gives a file that exists but holds no
    // image, while missing.jpg below has an image's name but no file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));

    const QAVO_TemplatePtr saved = QAVO_Template::templateForSavingCKTemplateAsis();
    EXPECT_EQ(saved->layerType(), quint32(QAVO_Template::LayerTypeContainer));
    ASSERT_EQ(saved->layers().size(), 1);
    const QAVO_TemplatePtr image = saved->layers().first();
    EXPECT_EQ(image->layerType(), quint32(QAVO_Template::LayerTypeImage));
    EXPECT_EQ(image->key(), QStringLiteral("image1"));

    const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    // The image layer now sits two levels down, layout to saved to image, so the question asked of
    // the layout has to search nested containers.
    layout->addLayer(saved);
    EXPECT_FALSE(layout->hasAnyImageLayerSet());
    for (const QString& path : {text, dir.filePath(QStringLiteral("missing.jpg"))}) {
        image->setGraphicPath(path);
        EXPECT_FALSE(layout->hasAnyImageLayerSet()) << path.toStdString();
    }
    image->setGraphicPath(photo);
    EXPECT_TRUE(layout->hasAnyImageLayerSet());
}

TEST(QAVO_TemplateQueues, TheWholeTemplateIsDrawnAtItsFrameSizeAndPrintToFileIsSetForTheRenderOnly)
{
    ThreeLayers fixture;
    const QImage picture = fixture.layout->image();
    ASSERT_EQ(picture.size(), QSize(300, 200));
    EXPECT_EQ(picture.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(280, 20), QColor(Qt::blue));
    EXPECT_EQ(picture.pixelColor(150, 100), QColor(Qt::green));
    // A graphic left out of print-to-file output shows in the other renders.
    fixture.top->setExcludeFromPrintToFile(true);
    EXPECT_EQ(fixture.layout->imageForPrintToFile().pixelColor(150, 100), QColor(Qt::blue));
    // If the flag stayed set after the print-to-file render, the product image drawn next would
    // lose its green square as well.
    EXPECT_FALSE(fixture.layout->isRenderingPrintToFile.load());
    EXPECT_EQ(fixture.layout->createProductImage().pixelColor(150, 100), QColor(Qt::green));
}

TEST(QAVO_TemplateQueues, OnlyImageLayersAndContainersMakeTheComposedImage)
{
    ThreeLayers fixture;
    const QImage composed = fixture.layout->composedImageWithOnlyImageLayers();
    ASSERT_EQ(composed.size(), QSize(300, 200));
    EXPECT_EQ(composed.pixelColor(20, 20), QColor(Qt::red));
    // The blue graphic is left out and nothing takes its place, so the spot is fully transparent
    // while the picture keeps the full layout size.
    EXPECT_EQ(qAlpha(composed.pixel(280, 20)), 0);
    // Leaving out the graphics must not touch the template itself, which still holds its three
    // layers.
    EXPECT_EQ(fixture.layout->layers().size(), 3);
}

TEST(QAVO_TemplateQueues, TheMainThreadNeverWaitsOnABusyRenderingQueue)
{
    ThreeLayers fixture;
    std::atomic<bool> release{false};
    // Keeps the template's queue busy until release is set, and that happens only after the render
    // below has returned. A render that waited for the queue would therefore hang this test
    // instead of failing an expectation.
    fixture.layout->renderingQueue().async([&release] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    const QImage picture = fixture.layout->imageUncached();
    release = true;
    EXPECT_EQ(picture.pixelColor(20, 20), QColor(Qt::red));

    // From another thread the render waits its turn on the template's queue.
    const QImage fromWorker = std::async(std::launch::async, [&] { return fixture.layout->imageUncached(); }).get();
    EXPECT_EQ(fromWorker.pixelColor(280, 20), QColor(Qt::blue));
}

TEST(QAVO_TemplateQueues, PreviewsCompleteOnTheMainQueueAndComposedImagesOnTheTemplatesQueue)
{
    ThreeLayers fixture;
    QImage preview;
    bool onMain = false;
    fixture.layout->getPreviewImageUnrotated([&](const QImage& picture) {
        onMain = QThread::currentThread() == qApp->thread();
        preview = picture;
    });
    // The completion is delivered on the main thread, which is the one running this test, so
    // blocking on a future here would keep it from ever arriving.
    ASSERT_TRUE(spinUntil([&] { return !preview.isNull(); }));
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(fixture.layout->isRenderingPreview.load());
    // This flag outlasts the preview's completion; after the composed image it is expected to be
    // clear.
    EXPECT_TRUE(fixture.layout->isRenderingUnrotated.load());

    std::promise<QByteArray> label;
    fixture.layout->getComposedImage([&](const QImage&) { label.set_value(DispatchQueue::currentLabel()); });
    // Blocking is fine this time, as the completion runs on the template's own queue and does not
    // need the main thread.
    EXPECT_EQ(label.get_future().get(), QByteArray("com.vantorel.qavo.queue.rendering.Three"));
    EXPECT_FALSE(fixture.layout->isRenderingUnrotated.load());
}

TEST(QAVO_TemplateQueues, TheThumbnailRendersOnceAndIsAnnounced)
{
    ThreeLayers fixture;
    // Connected before the first request, so that no announcement can be missed.
    QSignalSpy announced(fixture.layout.get(), &QAVO_XML_object::didChangeValueForKey);
    EXPECT_TRUE(fixture.layout->cachedThumbnail().isNull());
    EXPECT_TRUE(fixture.layout->isRenderingThumbnail.load());
    EXPECT_TRUE(fixture.layout->cachedThumbnail().isNull());   // no second render
    ASSERT_TRUE(spinUntil([&] { return !fixture.layout->isRenderingThumbnail.load(); }));
    int thumbnailAnnouncements = 0;
    // The signal reports other keys too, so only those for "thumbnail" are counted. Two renders
    // would give a count of 2.
    for (const QList<QVariant>& arguments : announced)
        thumbnailAnnouncements += arguments.value(0).toString() == QLatin1String("thumbnail");
    EXPECT_EQ(thumbnailAnnouncements, 1);
    const QImage thumbnail = fixture.layout->cachedThumbnail();
    // 192 / 300 = 0.64, and 200 × 0.64 = 128.
    EXPECT_EQ(thumbnail.size(), QSize(192, 128));
    EXPECT_EQ(thumbnail.pixelColor(10, 10), QColor(Qt::red));
}

TEST(QAVO_TemplateQueues, TheCompositeSplitsTheLayersAroundTheOneBeingEdited)
{
    ThreeLayers fixture;
    struct Case { QAVO_TemplatePtr layer; bool below, above; };
    const QAVO_TemplatePtr stranger = QAVO_Template::makeForCopy();
    // The bottom layer has nothing below it and the top one nothing above. For a layer that is not
    // in the template, or for null, the whole stack counts as below and the upper picture is null.
    const Case cases[] = {
        {fixture.photo, false, true}, {fixture.graphic, true, true}, {fixture.top, true, false},
        {stranger, true, false}, {nullptr, true, false},
    };
    for (const Case& c : cases) {
        bool replied = false;
        QImage below, above;
        fixture.layout->getCompositeSublayersSurrounding(c.layer, [&](const QImage& lower, const QImage& upper) {
            replied = true;
            below = lower;
            above = upper;
        });
        // The callback writes to locals of this round, so each round waits for its reply before
        // they go out of scope.
        ASSERT_TRUE(spinUntil([&] { return replied; }));
        EXPECT_EQ(!below.isNull(), c.below);
        EXPECT_EQ(!above.isNull(), c.above);
        if (c.layer == fixture.graphic) {
            // The edited blue layer belongs to neither picture: red is below it and green above.
            EXPECT_EQ(below.pixelColor(20, 20), QColor(Qt::red));
            EXPECT_EQ(below.pixelColor(280, 20), QColor(Qt::white));   // the lower half has a background
            EXPECT_EQ(qAlpha(above.pixel(20, 20)), 0);
            EXPECT_EQ(above.pixelColor(150, 100), QColor(Qt::green));
        }
    }
}
