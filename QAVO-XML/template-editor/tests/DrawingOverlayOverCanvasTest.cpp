// The chroma-key overlay over the workflow canvas: it keys the focused photo into the canvas's
// photo layer, adds each area the operator paints there, and writes the photo's settings once the
// changes pause, never for a photo merely looked at.
#include "DrawingOverlayViewController.h"

#include "WorkflowCanvasTestSupport.h"

#include "CIFilter.h"
#include "CIPlugIn.h"
#include "Paths.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace canvastest;

namespace {

const QString kCKSettings = QStringLiteral("CKSettings");

// Two green-screen photos in two wells that key, the overlay showing beside the canvas.
struct Keying : testing::Test
{
    QTemporaryDir dir;
    QAVO_TemplatePtr root = layout({600, 400});
    std::unique_ptr<WorkflowArea> area;
    QAVO_TemplateEditorView2* canvas = nullptr;
    QAVO_TemplatePtr left, right;
    QString first, second;
    std::unique_ptr<DrawingOverlayViewController> overlay;

    static void SetUpTestSuite() { CIPlugIn::loadPlugInsFromFolder(Paths::resourcesFolder(), {QStringLiteral("Verdalume")}); }

    void SetUp() override
    {
        area = std::make_unique<WorkflowArea>(QSize(600, 400));
        canvas = area->canvas;
        QImage green(400, 300, QImage::Format_RGB32);
        green.fill(QColor(30, 200, 40));
        first = dir.filePath(QStringLiteral("first.png"));
        second = dir.filePath(QStringLiteral("second.png"));
        ASSERT_TRUE(green.save(first, "PNG"));
        ASSERT_TRUE(green.save(second, "PNG"));
        left = imageLayer(root, QRectF(20, 80, 270, 200), QStringLiteral("image1"));
        right = imageLayer(root, QRectF(310, 80, 270, 200), QStringLiteral("image2"));
        for (const QAVO_TemplatePtr& well : {left, right}) {
            well->setPerformChromaKey(true);
            well->setAutorotate(false);
        }
        canvas->setTemplate(root);
        ASSERT_TRUE(spinUntil([&] { return canvas->layerPreview() && !canvas->layerPreview()->contents().isNull(); }, 20000));
    }
    void TearDown() override
    {
        overlay.reset();
        spinFor(50);
    }
    void showPhotos()
    {
        canvas->setKeyUpdatingImage(QStringLiteral("image1"));
        canvas->setUrlImage(QUrl::fromLocalFile(first), false);
        canvas->setKeyUpdatingImage(QStringLiteral("image2"));
        canvas->setUrlImage(QUrl::fromLocalFile(second), false);
        waitForRenders(*canvas);
    }
    void startOverlay()
    {
        overlay = std::make_unique<DrawingOverlayViewController>();
        ASSERT_NE(overlay->filter(), nullptr);
        overlay->setVcTemplate(area.get());
        overlay->show();
    }
    QVariantMap settingsOf(const QString& path)
    {
        return NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(path)).value_or(QVariantMap()).value(kCKSettings).toMap();
    }
    void paint(const QPointF& from, const QPointF& to)
    {
        auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, canvas->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
            QApplication::sendEvent(canvas, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    // The alpha of the keyed photo in the canvas's photo layer at a view point.
    int keyedAlphaAt(const QPointF& viewPoint)
    {
        const CALayerPreviewHider* photo = canvas->sublayerCK();
        const QPointF local = photo->toRoot().inverted().map(viewPoint);
        const QImage picture = photo->contents();
        const QRectF bounds = photo->bounds();
        const int x = int((local.x() - bounds.x()) / bounds.width() * picture.width());
        const int y = int((local.y() - bounds.y()) / bounds.height() * picture.height());
        return qAlpha(picture.pixel(std::clamp(x, 0, picture.width() - 1), std::clamp(y, 0, picture.height() - 1)));
    }
};

} // namespace

// Three areas painted within a second: each keys the photo again at once, and one write keeps the
// three codes in painting order after the map there was.
TEST_F(Keying, ThreeAreasRenderThreeTimesAndAreWrittenOnceInOrder)
{
    showPhotos();
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(first),
                                          QVariantMap{{kCKSettings, QVariantMap{{QStringLiteral("inputMaskingMap"), QStringLiteral("FR.90.90.05.05")},
                                                                                {QStringLiteral("bgRemovalMode"), QStringLiteral("none")}}}}));
    startOverlay();
    ASSERT_TRUE(focusWell(*area, left));
    ASSERT_EQ(overlay->urlImage(), QUrl::fromLocalFile(first));
    // Keyed: the green screen is gone from the canvas's photo.
    const QPointF centre = centreOf(*canvas, left);
    ASSERT_TRUE(spinUntil([&] { return keyedAlphaAt(centre) == 0; }));

    area->setMode(QAVO_WorkflowCanvasOwner::kModeCK);
    overlay->setIsIncludeType(true);   // areas that keep the photo
    QSignalSpy rendered(overlay.get(), &DrawingOverlayViewController::imageRendered);
    QSignalSpy written(overlay.get(), &DrawingOverlayViewController::settingsWritten);
    QSignalSpy finished(canvas, &QAVO_TemplateEditorView2::ckAreaFinished);
    paint(centre + QPointF(-20, -20), centre + QPointF(20, 20));
    paint(centre + QPointF(-100, -80), centre + QPointF(-80, -60));
    paint(centre + QPointF(60, 40), centre + QPointF(100, 70));
    ASSERT_EQ(finished.count(), 3);
    EXPECT_EQ(rendered.count(), 3);
    // Painted areas keep the photo where they lie; elsewhere the key still clears it.
    EXPECT_EQ(keyedAlphaAt(centre), 255);
    EXPECT_EQ(keyedAlphaAt(centre + QPointF(40, -60)), 0);

    ASSERT_TRUE(spinUntil([&] { return written.count() >= 1; }));
    spinFor(1500);
    EXPECT_EQ(written.count(), 1);
    const QVariantMap settings = settingsOf(first);
    QString expected = QStringLiteral("FR.90.90.05.05");
    for (const QList<QVariant>& area : finished)
        expected += area.first().toString();
    EXPECT_EQ(settings.value(QStringLiteral("inputMaskingMap")).toString(), expected);
    EXPECT_EQ(settings.value(QStringLiteral("bgRemovalMode")).toString(), QStringLiteral("none"));   // others' keys stay
    EXPECT_FALSE(settings.value(QStringLiteral("inputApplyBlur")).toBool());
    EXPECT_TRUE(settingsOf(second).isEmpty());
}

// A photo without settings starts from the filter's defaults, not from the photo before it, and
// looking at it writes nothing.
TEST_F(Keying, APhotoWithoutSettingsStartsFreshAndIsNotWritten)
{
    showPhotos();
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(
        QUrl::fromLocalFile(first),
        QVariantMap{{kCKSettings, QVariantMap{{QStringLiteral("inputColorAMax"), 0.2}, {QStringLiteral("inputMaskingMap"), QStringLiteral("FG.10.10.20.20")}}}}));
    startOverlay();
    ASSERT_TRUE(focusWell(*area, left));
    EXPECT_DOUBLE_EQ(overlay->filter()->value(QStringLiteral("inputColorAMax")).toDouble(), 0.2);
    EXPECT_EQ(overlay->sliderDisplayValue(), 200);
    EXPECT_EQ(overlay->mapObjects().size(), 1u);

    QSignalSpy written(overlay.get(), &DrawingOverlayViewController::settingsWritten);
    const QByteArray untouched = QavoTest::fileBytes(second);
    ASSERT_TRUE(focusWell(*area, right));
    EXPECT_EQ(overlay->urlImage(), QUrl::fromLocalFile(second));
    EXPECT_NEAR(overlay->filter()->value(QStringLiteral("inputColorAMax")).toDouble(), 0.133, 1e-9);
    EXPECT_TRUE(overlay->mapObjects().empty());
    spinFor(1500);
    EXPECT_EQ(written.count(), 0);
    EXPECT_TRUE(QavoTest::fileBytes(second) == untouched);
}

// A change not yet written when the focus moves on reaches the photo it was made on.
TEST_F(Keying, APendingWriteGoesToItsPhotoBeforeTheFocusMoves)
{
    showPhotos();
    startOverlay();
    ASSERT_TRUE(focusWell(*area, left));
    QSignalSpy written(overlay.get(), &DrawingOverlayViewController::settingsWritten);
    overlay->setFilterValue(QStringLiteral("inputColorAMax"), 0.25);
    ASSERT_TRUE(focusWell(*area, right));
    ASSERT_TRUE(spinUntil([&] { return written.count() >= 1; }));
    EXPECT_EQ(written.first().first().toUrl(), QUrl::fromLocalFile(first));
    EXPECT_DOUBLE_EQ(settingsOf(first).value(QStringLiteral("inputColorAMax")).toDouble(), 0.25);
    spinFor(1500);
    EXPECT_EQ(written.count(), 1);
    EXPECT_TRUE(settingsOf(second).isEmpty());
}

TEST_F(Keying, ClearingTheAreasKeepsTheOtherSettingsAndTheMapShowsOverThePhoto)
{
    showPhotos();
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(
        QUrl::fromLocalFile(first),
        QVariantMap{{kCKSettings, QVariantMap{{QStringLiteral("inputMaskingMap"), QStringLiteral("FG.10.10.20.20")},
                                              {QStringLiteral("bgRemovalMode"), QStringLiteral("none")},
                                              {QStringLiteral("useMultiStep"), false}}}}));
    startOverlay();
    ASSERT_TRUE(focusWell(*area, left));

    overlay->setShowMap(true);
    ASSERT_NE(canvas->focussedMapLayer(), nullptr);
    EXPECT_EQ(canvas->focussedMapLayer()->opacity(), 0.5);
    EXPECT_FALSE(canvas->focussedMapLayer()->isHidden());
    EXPECT_FALSE(canvas->focussedMapLayer()->contents().isNull());
    overlay->setShowMap(false);
    EXPECT_TRUE(canvas->focussedMapLayer()->isHidden());

    QSignalSpy written(overlay.get(), &DrawingOverlayViewController::settingsWritten);
    overlay->removeAllZones();
    ASSERT_TRUE(spinUntil([&] { return written.count() >= 1; }));
    const QVariantMap settings = settingsOf(first);
    EXPECT_EQ(settings.value(QStringLiteral("inputMaskingMap")).toString(), QString());
    EXPECT_TRUE(settings.contains(QStringLiteral("inputMaskingMap")));
    EXPECT_EQ(settings.value(QStringLiteral("bgRemovalMode")).toString(), QStringLiteral("none"));
    EXPECT_TRUE(settings.contains(QStringLiteral("useMultiStep")));
}

TEST_F(Keying, AWellThatDoesNotKeyIsNeitherKeyedNorWritten)
{
    left->setPerformChromaKey(false);
    showPhotos();
    startOverlay();
    QSignalSpy rendered(overlay.get(), &DrawingOverlayViewController::imageRendered);
    QSignalSpy written(overlay.get(), &DrawingOverlayViewController::settingsWritten);
    ASSERT_TRUE(focusWell(*area, left));
    area->setMode(QAVO_WorkflowCanvasOwner::kModeCK);
    const QPointF centre = centreOf(*canvas, left);
    paint(centre, centre + QPointF(30, 30));
    spinFor(1500);
    EXPECT_EQ(rendered.count(), 0);
    EXPECT_EQ(written.count(), 0);
    EXPECT_EQ(keyedAlphaAt(centre), 255);   // the photo as it is
    // The area joins the map (the operator may turn keying on later); nothing is keyed or shown.
    EXPECT_EQ(overlay->mapObjects().size(), 1u);
}

// Settings from a photo file that are no settings: what cannot be a limit is left at the filter's
// default, a map beyond the reader's bound is cut, and keying goes on.
TEST_F(Keying, SettingsThatAreNoSettingsLeaveTheDefaults)
{
    showPhotos();
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(
        QUrl::fromLocalFile(first),
        QVariantMap{{kCKSettings, QVariantMap{{QStringLiteral("inputColorAMax"), QStringLiteral("nan")},
                                              {QStringLiteral("inputColorBMin"), QVariantList{1, 2, 3}},
                                              {QStringLiteral("inputColorBMax"), 1e300},
                                              {QStringLiteral("inputMaskingMap"), QString(3 * 1024 * 1024, QLatin1Char('9'))},
                                              {QStringLiteral("inputApplyBlur"), QVariantMap()}}}}));
    startOverlay();
    ASSERT_TRUE(focusWell(*area, left));
    EXPECT_NEAR(overlay->filter()->value(QStringLiteral("inputColorAMax")).toDouble(), 0.133, 1e-9);
    EXPECT_DOUBLE_EQ(overlay->filter()->value(QStringLiteral("inputColorBMin")).toDouble(), 0);
    EXPECT_LE(overlay->filter()->value(QStringLiteral("inputColorBMax")).toDouble(), 1);
    EXPECT_TRUE(overlay->mapObjects().empty());
    EXPECT_FALSE(overlay->doBlur());
    ASSERT_TRUE(spinUntil([&] { return keyedAlphaAt(centreOf(*canvas, left)) == 0; }));
}
