// The chroma-key overlay over the workflow canvas: it keys the focused photo into the canvas's
// photo layer, adds each area the operator paints there, and writes the photo's settings once the
// changes pause, never for a photo merely looked at. The areas painted there and those made in the
// chroma-key editor are one set, which the filter and the keying service both key with.
#include "DrawingOverlayViewController.h"

#include "WorkflowCanvasTestSupport.h"

#include "CKEditorView.h"
#include "CKMaskingMap.h"
#include "ChromaKeyEditor.h"
#include "StagedKeyingService.h"

#include "CIFilter.h"
#include "CIPlugIn.h"
#include "ImageSource.h"
#include "Paths.h"
#include "SpindrelProtocol.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <future>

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
    // Where a view point lies on the focused photo, as fractions of the photo from its top left.
    QPointF photoFractionAt(const QPointF& viewPoint)
    {
        const CALayerPreviewHider* photo = canvas->sublayerCK();
        const QPointF local = photo->toRoot().inverted().map(viewPoint);
        const QRectF bounds = photo->bounds();
        return QPointF((local.x() - bounds.x()) / bounds.width(), (local.y() - bounds.y()) / bounds.height());
    }
    static int alphaAtFraction(const QImage& picture, const QPointF& fraction)
    {
        const int x = int(fraction.x() * picture.width()), y = int(fraction.y() * picture.height());
        return qAlpha(picture.pixel(std::clamp(x, 0, picture.width() - 1), std::clamp(y, 0, picture.height() - 1)));
    }
    // The alpha of the keyed photo in the canvas's photo layer at a view point.
    int keyedAlphaAt(const QPointF& viewPoint)
    {
        return alphaAtFraction(canvas->sublayerCK()->contents(), photoFractionAt(viewPoint));
    }
    // The photo as a print keys it with the keying service, from its record.
    static QImage keyedByService(const QString& path)
    {
        auto answer = std::make_shared<std::promise<std::pair<QByteArray, Error>>>();
        SpindrelProtocol::importCKImageOverClear(QUrl::fromLocalFile(path), [answer](const QByteArray& data, const Error& error) {
            answer->set_value({data, error});
        });
        auto future = answer->get_future();
        if (!spinUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000))
            return {};
        const auto [data, error] = future.get();
        EXPECT_FALSE(error) << error.toLogString().toStdString();
        return ImageSource::openData(data).decode(ImageSource::DecodeOptions(0, false)).convertToFormat(QImage::Format_ARGB32);
    }
    // The photo as the filter keys it from its record's fast-key settings.
    static QImage keyedByFilter(const QString& path)
    {
        const QVariantMap settings = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(path)).value_or(QVariantMap()).value(kCKSettings).toMap();
        QVariantMap inputs;
        for (const char* key : {"inputColorAMin", "inputColorAMax", "inputColorBMin", "inputColorBMax", "inputMaskingMap"})
            if (settings.contains(QLatin1String(key)))
                inputs.insert(QLatin1String(key), settings.value(QLatin1String(key)));
        return ChromaKeyEditor::renderFastKey(inputs, QImage(path).convertToFormat(QImage::Format_RGBA8888_Premultiplied))
            .convertToFormat(QImage::Format_ARGB32);
    }
    // The areas of a masking map (fractions of the photo): each tool writes its own number form.
    static QList<QRectF> areasOf(const QString& map)
    {
        QList<QRectF> areas;
        for (const ckfilter::CKMapToken& token : ckfilter::CKMapToken::tokensFromMap(map.toStdString())) {
            const ckfilter::CKRect r = token.normalizedRect();
            areas.append(QRectF(r.x, r.y, r.width, r.height));
        }
        return areas;
    }
    static bool sameArea(const QRectF& a, const QRectF& b)
    {
        return std::abs(a.x() - b.x()) <= 0.006 && std::abs(a.y() - b.y()) <= 0.006 && std::abs(a.width() - b.width()) <= 0.006
               && std::abs(a.height() - b.height()) <= 0.006;
    }
    static bool sameAreas(const QString& map, const QString& other)
    {
        const QList<QRectF> a = areasOf(map), b = areasOf(other);
        return a.size() == b.size() && std::equal(a.cbegin(), a.cend(), b.cbegin(), sameArea);
    }
    QString mapOf(const QString& path, const QString& dictionary)
    {
        return NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(path)).value_or(QVariantMap()).value(dictionary).toMap()
            .value(QStringLiteral("inputMaskingMap")).toString();
    }
};

// The chroma-key editor beside the canvas, opened on a photo from a window with its undo stack.
struct EditorBeside
{
    QWidget window;
    QPushButton* anchor = new QPushButton(QStringLiteral("Chroma Key"), &window);
    QPointer<ChromaKeyEditor> editor;

    EditorBeside()
    {
        (new QVBoxLayout(&window))->addWidget(anchor);
        new QUndoStack(&window);
        window.show();
    }
    ~EditorBeside()
    {
        if (editor)
            editor->closeEditor();
        spinFor(50);
    }
    ChromaKeyEditor* open(const QString& photo)
    {
        editor = ChromaKeyEditor::showForPhoto(QUrl::fromLocalFile(photo), anchor, 1, nullptr);
        if (!editor)
            return nullptr;
        QSignalSpy applied(editor.data(), &ChromaKeyEditor::settingsApplied);
        EXPECT_TRUE(applied.count() > 0 || applied.wait(5000)) << "the settings were not shown";
        return editor;
    }
    // The editor the overlay's "Edit…" opened on the photo, once its settings show.
    ChromaKeyEditor* openedFromOverlay(const QString& photo)
    {
        spinUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* found = top->findChild<ChromaKeyEditor*>(); found && found->urlImage() == QUrl::fromLocalFile(photo))
                    editor = found;
            return editor && editor->isRecordShown();
        });
        return editor && editor->isRecordShown() ? editor.data() : nullptr;
    }
    // An include rectangle dragged in the editor's image between two points given as fractions of
    // the image from its top left, written to the record as the editor does after the pause.
    void drawIncludeArea(QPointF from, QPointF to)
    {
        QWidget* view = editor->viewEditor();
        const auto at = [&](QPointF p) { return QPoint(int(p.x() * view->width()), int(p.y() * view->height())); };
        editor->setCurrentModeOverrideArea(1);
        editor->setCkObjectType(1);
        QSignalSpy written(editor.data(), &ChromaKeyEditor::recordWritten);
        QTest::mousePress(view, Qt::LeftButton, {}, at(from));
        QTest::mouseMove(view, at(to));
        QTest::mouseRelease(view, Qt::LeftButton, {}, at(to));
        spinFor(600);   // the hand-over of the map after its pause
        editor->writeKeysToXMP();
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

// A free-form area painted on the canvas is keyed as the outline drawn, by the canvas's filter, by
// the filter of a print (from the record) and by the keying service, not dropped as a code that
// draws nothing.
TEST_F(Keying, AFreeFormAreaPaintedOnTheCanvasIsKeyedByTheFilterAndByTheKeyingService)
{
    QavoTest::StagedKeyingService service;
    ASSERT_TRUE(service.started);
    showPhotos();
    // A photo keyed by the keying service: its keyer settings are there before the area.
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(
        QUrl::fromLocalFile(first),
        QVariantMap{{kCKSettings, QVariantMap{{QStringLiteral("useMultiStep"), false}}},
                    {QStringLiteral("CKZorvanta"), QVariantMap{{QStringLiteral("colorMatchPoint"), QStringLiteral("{0.05, 0.05}")}}}}));
    startOverlay();
    ASSERT_TRUE(focusWell(*area, left));
    const QPointF centre = centreOf(*canvas, left);
    ASSERT_TRUE(spinUntil([&] { return keyedAlphaAt(centre) == 0; }));

    area->setMode(QAVO_WorkflowCanvasOwner::kModeCK);
    overlay->setIsIncludeType(true);
    overlay->setIsFreeform(true);
    QSignalSpy finished(canvas, &QAVO_TemplateEditorView2::ckAreaFinished);
    QSignalSpy written(overlay.get(), &DrawingOverlayViewController::settingsWritten);
    paint(centre + QPointF(-30, -20), centre + QPointF(30, 20));
    ASSERT_EQ(finished.count(), 1);
    const QString code = finished.first().first().toString();
    EXPECT_TRUE(code.startsWith(QLatin1String("BGM"))) << code.toStdString();
    const QPointF inside = photoFractionAt(centre), outside = photoFractionAt(centre + QPointF(80, 60));

    // The canvas's own key.
    EXPECT_EQ(keyedAlphaAt(centre), 255);
    EXPECT_EQ(keyedAlphaAt(centre + QPointF(80, 60)), 0);
    ASSERT_TRUE(spinUntil([&] { return written.count() >= 1; }));
    EXPECT_EQ(mapOf(first, kCKSettings), code);
    EXPECT_EQ(mapOf(first, QStringLiteral("CKZorvanta")), code);

    // A print through the filter.
    const QImage filtered = keyedByFilter(first);
    ASSERT_FALSE(filtered.isNull());
    EXPECT_EQ(alphaAtFraction(filtered, inside), 255);
    EXPECT_EQ(alphaAtFraction(filtered, outside), 0);

    // A print through the keying service.
    ASSERT_TRUE(NSURL_QAVOXMP::updateQavoXMP(QUrl::fromLocalFile(first), [](QVariantMap& record) {
        QVariantMap settings = record.value(kCKSettings).toMap();
        settings.insert(QStringLiteral("useMultiStep"), true);
        record.insert(kCKSettings, settings);
    }));
    const QImage keyed = keyedByService(first);
    ASSERT_EQ(keyed.size(), QSize(400, 300));
    EXPECT_EQ(alphaAtFraction(keyed, inside), 255);
    EXPECT_EQ(alphaAtFraction(keyed, outside), 0);
}

// One set of override areas per photo: an area painted on the canvas shows in the editor, survives
// the editor's next change and is keyed by the multi-step print; an area made in the editor shows on
// the canvas, survives the canvas's next area, and both are keyed.
TEST_F(Keying, CanvasAreasAndEditorAreasAreOneSetInEitherOrder)
{
    QavoTest::StagedKeyingService service;
    ASSERT_TRUE(service.started);
    showPhotos();
    const QVariantMap multiStep{{kCKSettings, QVariantMap{{QStringLiteral("useMultiStep"), true}}},
                                {QStringLiteral("CKZorvanta"), QVariantMap{{QStringLiteral("colorMatchPoint"), QStringLiteral("{0.05, 0.05}")}}}};
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(first), multiStep));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(second), multiStep));
    startOverlay();
    area->setMode(QAVO_WorkflowCanvasOwner::kModeCK);
    overlay->setIsIncludeType(true);
    overlay->setIsRect(true);
    QSignalSpy written(overlay.get(), &DrawingOverlayViewController::settingsWritten);

    // Canvas first: an include area on the left photo, then the editor opened at once with the
    // overlay's "Edit…", before the overlay's own write would have come.
    ChromaKeyEditor::install();
    ASSERT_TRUE(focusWell(*area, left));
    const QPointF leftCentre = centreOf(*canvas, left);
    QSignalSpy finished(canvas, &QAVO_TemplateEditorView2::ckAreaFinished);
    paint(leftCentre + QPointF(-20, -20), leftCentre + QPointF(20, 20));
    const QPointF canvasArea = photoFractionAt(leftCentre);
    ASSERT_EQ(finished.count(), 1);
    const QString painted = finished.first().first().toString();
    {
        EditorBeside beside;
        overlay->editCKSettings(beside.anchor);
        ChromaKeyEditor* editor = beside.openedFromOverlay(first);
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->identifierCKMode(), ChromaKeyEditor::kModeMultiStepCK);
        EXPECT_TRUE(sameAreas(editor->inputMaskingMap(), painted)) << "the editor shows the canvas's area";
        beside.drawIncludeArea({0.05, 0.05}, {0.2, 0.15});   // near the top-left corner
        ASSERT_EQ(editor->mapObjects().size(), 2);
        ASSERT_TRUE(spinUntil([&] { return !editor->isKeyerBusy(); }, 60000));
    }
    const QString both = mapOf(first, QStringLiteral("CKZorvanta"));
    EXPECT_EQ(both, mapOf(first, kCKSettings));
    ASSERT_EQ(areasOf(both).size(), 2);
    EXPECT_TRUE(sameArea(areasOf(both).first(), areasOf(painted).first())) << "the canvas's area is kept: " << both.toStdString();
    QImage keyed = keyedByService(first);
    ASSERT_EQ(keyed.size(), QSize(400, 300));
    EXPECT_EQ(alphaAtFraction(keyed, canvasArea), 255) << "the multi-step print keeps the canvas's area";
    EXPECT_EQ(alphaAtFraction(keyed, {0.125, 0.1}), 255) << "and the editor's";
    EXPECT_EQ(alphaAtFraction(keyed, {0.9, 0.9}), 0);

    // Editor first, opened beside the canvas showing the right photo: an include area made there,
    // then one painted on the canvas.
    ASSERT_TRUE(focusWell(*area, right));
    QString made;
    {
        EditorBeside beside;
        ChromaKeyEditor* editor = beside.open(second);
        ASSERT_TRUE(editor);
        beside.drawIncludeArea({0.05, 0.05}, {0.2, 0.15});
        made = editor->inputMaskingMap();
        ASSERT_FALSE(made.isEmpty());
        ASSERT_TRUE(spinUntil([&] { return !editor->isKeyerBusy(); }, 60000));
    }
    EXPECT_TRUE(spinUntil([&] { return sameAreas(overlay->filter()->value(QStringLiteral("inputMaskingMap")).toString(), made); }))
        << "the canvas keys with the editor's area";
    const QPointF rightCentre = centreOf(*canvas, right);
    written.clear();
    paint(rightCentre + QPointF(-20, -20), rightCentre + QPointF(20, 20));
    const QPointF secondArea = photoFractionAt(rightCentre);
    ASSERT_TRUE(spinUntil([&] { return written.count() >= 1; }));
    EXPECT_TRUE(mapOf(second, kCKSettings).startsWith(made));
    EXPECT_EQ(mapOf(second, QStringLiteral("CKZorvanta")), mapOf(second, kCKSettings));
    {
        EditorBeside beside;
        ChromaKeyEditor* editor = beside.open(second);
        ASSERT_TRUE(editor);
        EXPECT_TRUE(sameAreas(editor->inputMaskingMap(), mapOf(second, kCKSettings))) << "the editor shows both areas";
        EXPECT_EQ(editor->mapObjects().size(), 2);
    }
    keyed = keyedByService(second);
    ASSERT_EQ(keyed.size(), QSize(400, 300));
    EXPECT_EQ(alphaAtFraction(keyed, secondArea), 255);
    EXPECT_EQ(alphaAtFraction(keyed, {0.125, 0.1}), 255);
    EXPECT_EQ(alphaAtFraction(keyed, {0.9, 0.9}), 0);
}

// Records written before both tools kept the same text: areas in either dictionary are read, the
// keyer's copy for a photo keyed by the service and the fast key's otherwise, each falling back to
// the other; the keying service keys with the fast key's areas when its own copy has none.
TEST_F(Keying, OlderRecordsWithAreasInEitherDictionaryAreRead)
{
    QavoTest::StagedKeyingService service;
    ASSERT_TRUE(service.started);
    showPhotos();
    const QString include = QStringLiteral("FG.400.400.200.200");   // the middle of the photo
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(
        QUrl::fromLocalFile(first),
        QVariantMap{{kCKSettings, QVariantMap{{QStringLiteral("useMultiStep"), true}, {QStringLiteral("inputMaskingMap"), include}}},
                    {QStringLiteral("CKZorvanta"), QVariantMap{{QStringLiteral("colorMatchPoint"), QStringLiteral("{0.05, 0.05}")}}}}));
    startOverlay();
    ASSERT_TRUE(focusWell(*area, left));
    EXPECT_EQ(overlay->filter()->value(QStringLiteral("inputMaskingMap")).toString(), include);
    {
        EditorBeside beside;
        ChromaKeyEditor* editor = beside.open(first);
        ASSERT_TRUE(editor);
        EXPECT_TRUE(sameAreas(editor->inputMaskingMap(), include));
    }
    const QImage keyed = keyedByService(first);
    ASSERT_EQ(keyed.size(), QSize(400, 300));
    EXPECT_EQ(alphaAtFraction(keyed, {0.5, 0.5}), 255);
    EXPECT_EQ(alphaAtFraction(keyed, {0.9, 0.9}), 0);
}

// A landscape photo in a portrait well that turns photos to its shape: the canvas shows the key
// turned as it shows the photo, and an area painted there is keyed where it was drawn, on the canvas
// and in a print, which keys the upright photo and then turns it into the well.
TEST_F(Keying, AnAreaPaintedOnAPhotoTurnedInItsWellIsKeyedWhereItWasDrawn)
{
    left->setFrame(QRectF(20, 60, 150, 200));
    left->setAutorotate(true);
    canvas->setTemplate(nullptr);
    canvas->setTemplate(root);
    ASSERT_TRUE(spinUntil([&] { return canvas->layerPreview() && !canvas->layerPreview()->contents().isNull(); }, 20000));
    showPhotos();
    startOverlay();
    ASSERT_TRUE(focusWell(*area, left));
    const QPointF centre = centreOf(*canvas, left);
    ASSERT_TRUE(spinUntil([&] { return keyedAlphaAt(centre) == 0; }));
    EXPECT_LT(canvas->sublayerCK()->contents().width(), canvas->sublayerCK()->contents().height()) << "the key is shown turned";

    area->setMode(QAVO_WorkflowCanvasOwner::kModeCK);
    overlay->setIsIncludeType(true);
    overlay->setIsRect(true);
    QSignalSpy written(overlay.get(), &DrawingOverlayViewController::settingsWritten);
    // An include area in the upper left of the photo as shown.
    const QPointF from = centre + QPointF(-60, -80), to = centre + QPointF(-20, -40);
    paint(from, to);
    const QPointF inside = (from + to) / 2, outside = centre + QPointF(40, 60);
    EXPECT_EQ(keyedAlphaAt(inside), 255);
    EXPECT_EQ(keyedAlphaAt(outside), 0);
    ASSERT_TRUE(spinUntil([&] { return written.count() >= 1; }));

    const QImage printed = keyedByFilter(first).transformed(QTransform().rotate(90));
    ASSERT_EQ(printed.size(), QSize(300, 400));
    EXPECT_EQ(alphaAtFraction(printed, photoFractionAt(inside)), 255);
    EXPECT_EQ(alphaAtFraction(printed, photoFractionAt(outside)), 0);
}
