// The workflow canvas's photo in the template: wells, the edit focus and the framing of the focused
// photo, written into the photo's record as the renderer reads it back.
#include "QAVO_TemplateEditorView2.h"

#include "WorkflowCanvasTestSupport.h"
#include "ZoomShiftViewController.h"

#include "Defaults.h"
#include "GeometryText.h"
#include "MRVKLN_Image.h"
#include "MRVKLN_PropertyListText.h"
#include "RunProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <numbers>

using namespace canvastest;

namespace {

// The photo's record as exiv2 reads it from the file, not through our reader.
QVariantMap recordViaExiv2(const QString& path)
{
    // The XMP packet comes from the exiv2 command line tool, so a fault shared by our writer and
    // our reader cannot cancel itself out in these tests.
    const QString packet = QString::fromUtf8(QavoTest::runProcess(QStringLiteral("exiv2"), {QStringLiteral("-pX"), path}, 20000).standardOutput);
    // XMP may write a simple property either as an element or as an attribute of its description,
    // so the element form is tried first and the attribute form second.
    static const QRegularExpression element(QStringLiteral("<qavo:image_attr>([^<]*)</qavo:image_attr>"));
    static const QRegularExpression attribute(QStringLiteral("qavo:image_attr=\"([^\"]*)\""));
    QRegularExpressionMatch match = element.match(packet);
    if (!match.hasMatch())
        match = attribute.match(packet);
    // No match and text that does not decode both end as an empty map. A test that needs a record
    // must therefore check a value in it, not just that this call returned.
    return match.hasMatch() ? MRVKLN_PropertyListText::fromBase64EncodedString(match.captured(1)).value_or(QVariantMap()) : QVariantMap();
}

// A template of one well (and more, as a test adds) shown on a canvas of the template's size.
struct Workflow
{
    // Members are built from top to bottom and destroyed in reverse. The folder outlives the
    // canvas that writes into its photos, and the canvas reference comes after the area it is
    // taken from.
    QTemporaryDir dir;
    QAVO_TemplatePtr root = layout({600, 400});
    WorkflowArea area{{600, 400}};
    QAVO_TemplateEditorView2& canvas = *area.canvas;

    QString photo(const QString& name, QSize size = {640, 480}, int orientation = 1)
    {
        const QString path = dir.filePath(name);
        // A helper that returns a value cannot use ASSERT, so a failed write is recorded here and
        // the path is still returned.
        EXPECT_TRUE(QavoTest::makeJpeg(path, size, orientation));
        return path;
    }
    QAVO_TemplatePtr well(const QRectF& frame, const QString& key, double rotation = 0)
    {
        const QAVO_TemplatePtr layer = imageLayer(root, frame, key, rotation);
        layer->setAutorotate(false);
        return layer;
    }
    // Shows the template with the photo in its wells (only in the well of that key, and in those
    // without one, when a key is given).
    void show(const QString& path = {}, const QString& key = {})
    {
        // The template is handed over on the first call, and later calls only change the photo.
        // Wells therefore have to be added before the first show.
        if (canvas.templateObject() != root) {
            canvas.setTemplate(root);
            EXPECT_TRUE(spinUntil([&] { return canvas.layerPreview() && !canvas.layerPreview()->contents().isNull(); }, 20000));
        }
        if (path.isEmpty())
            return;
        // The key is set on each call that has a photo, also when it is empty, so that the key of
        // an earlier call does not linger and restrict this photo to one well.
        canvas.setKeyUpdatingImage(key);
        canvas.setUrlImage(QUrl::fromLocalFile(path), false);
        waitForRenders(canvas);
    }
    QVariantMap stored(const QString& path, const QAVO_TemplatePtr& layer)
    {
        // The record is a map from a layer's key to that layer's framing, so one photo can hold
        // separate entries for several wells. A well without an entry gives an empty map.
        return recordViaExiv2(path).value(layer->keyXMPCustom()).toMap();
    }
};

double turnOf(const QTransform& transform)
{
    // For a turn with an even positive scale m11 carries the cosine and m12 the sine. Taking both
    // keeps the quadrant: 100 degrees comes back as 100, where the sine alone would give 80.
    return std::atan2(transform.m12(), transform.m11());
}

} // namespace

// Ten quick zooms must lead to a single delayed write that carries the last crop. The same canvas
// then goes through the date preference and the two zoom limits.
TEST(QAVO_TemplateEditorView2, TenZoomStepsInABurstWriteOnceTheLastCropKeepingTheDate)
{
    Workflow workflow;
    const QString path = workflow.photo(QStringLiteral("a.jpg"));
    const QAVO_TemplatePtr well = workflow.well(QRectF(100, 50, 300, 200), QStringLiteral("image1"));
    workflow.show(path);
    ASSERT_TRUE(focusWell(workflow.area, well));
    // Taken before the framing starts, as the reference for the check that rewriting the photo
    // leaves its date alone.
    const QDateTime modified = QFileInfo(path).lastModified();
    QSignalSpy written(&workflow.canvas, &QAVO_TemplateEditorView2::framingWritten);

    for (int step = 0; step < 10; ++step)
        workflow.canvas.zoom({0.01, 0.01});
    // Each step takes 0.01 off either side of the crop, so 0.02 of its width: ten steps bring it
    // from 1 to 0.8.
    const QRectF shown = workflow.canvas.contentsRectForSublayer(*workflow.canvas.sublayerCK());
    EXPECT_NEAR(shown.width(), 0.8, 1e-9);
    ASSERT_TRUE(spinUntil([&] { return written.count() >= 1; }));
    // Waiting on after the first write gives a second one from the same burst the time to show up.
    // Without this the count of 1 would prove little.
    spinFor(400);
    EXPECT_EQ(written.count(), 1);
    const QVariantMap entry = workflow.stored(path, well);
    // The stored text is checked both ways: it must read back as the rectangle shown, and it must
    // be the very text that GeometryText makes of that rectangle.
    EXPECT_EQ(GeometryText::rectFromString(entry.value(QStringLiteral("crop")).toString()), shown);
    EXPECT_EQ(entry.value(QStringLiteral("crop")).toString(), GeometryText::stringFromRect(shown));
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);

    // With "prefZSRSettingsChangeFileModDate" on, the write dates the photo anew.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The file was made moments ago, so a new date could hardly be told from the old one. Three
    // days back, with a day of margin in the check, makes the difference plain.
    const QDateTime past = QDateTime::currentDateTime().addDays(-3);
    ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
    file.close();
    Defaults::standard().setBool(QAVO_TemplateEditorView2::kPrefZSRSettingsChangeFileModDateKey, true);
    workflow.canvas.shift({0.02, 0});
    ASSERT_TRUE(spinUntil([&] { return written.count() >= 2; }));
    EXPECT_GT(QFileInfo(path).lastModified(), past.addDays(1));
    // The defaults are shared by the tests of this process, so the preference is taken out again.
    Defaults::standard().removeObjectForKey(QAVO_TemplateEditorView2::kPrefZSRSettingsChangeFileModDateKey);

    // Zooming stops short of the limits: just above a tenth, just below eleven times the photo.
    for (int step = 0; step < 200; ++step)
        workflow.canvas.zoom({0.01, 0.01});
    // From 0.8 the width falls by 0.02 a step and stays at 0.12, since the next step would reach
    // 0.1. Unchecked, 200 steps would have taken it below zero.
    EXPECT_GT(workflow.canvas.contentsRectForSublayer(*workflow.canvas.sublayerCK()).width(), 0.1);
    EXPECT_LT(workflow.canvas.contentsRectForSublayer(*workflow.canvas.sublayerCK()).width(), 0.13);
    for (int step = 0; step < 200; ++step)
        workflow.canvas.zoom({-0.1, -0.1});
    // Each step outwards adds 0.2 to the width. From 0.12 the last value below 11 is 10.92,
    // reached after 54 steps, and the remaining steps change nothing.
    EXPECT_LT(workflow.canvas.contentsRectForSublayer(*workflow.canvas.sublayerCK()).width(), 11);
    EXPECT_GT(workflow.canvas.contentsRectForSublayer(*workflow.canvas.sublayerCK()).width(), 10.7);
}

// Two photos are framed one after the other, faster than the delayed write. Each must get its own
// framing, so a pending write has to remember its photo and well rather than look up the focus
// when it runs.
TEST(QAVO_TemplateEditorView2, APhotosFramingSurvivesTheFocusMovingOnBeforeItIsWritten)
{
    Workflow workflow;
    const QString first = workflow.photo(QStringLiteral("a.jpg"));
    const QString second = workflow.photo(QStringLiteral("b.jpg"));
    const QAVO_TemplatePtr a = workflow.well(QRectF(20, 50, 260, 200), QStringLiteral("image1"));
    const QAVO_TemplatePtr b = workflow.well(QRectF(320, 50, 260, 200), QStringLiteral("image2"));
    workflow.show(first, QStringLiteral("image1"));
    workflow.show(second, QStringLiteral("image2"));
    // Both wells must hold their own photo before anything is framed, or the records compared
    // below would belong to the wrong files.
    ASSERT_EQ(a->graphicPath().toString(), first);
    ASSERT_EQ(b->graphicPath().toString(), second);
    QSignalSpy written(&workflow.canvas, &QAVO_TemplateEditorView2::framingWritten);

    ASSERT_TRUE(focusWell(workflow.area, a));
    workflow.canvas.zoom({0.1, 0.1});
    workflow.canvas.shift({0.05, 0});
    // Read while A still has the focus, because sublayerCK() follows the focus and stands for B's
    // photo afterwards.
    const QRectF framedA = workflow.canvas.contentsRectForSublayer(*workflow.canvas.sublayerCK());
    // B is focused and framed within the wait.
    ASSERT_TRUE(focusWell(workflow.area, b));
    workflow.canvas.rotateByRadians(0.2);
    // Exactly two: the zoom and the shift of A are gathered into one write, and the turn of B
    // makes the other.
    ASSERT_TRUE(spinUntil([&] { return written.count() == 2; }));
    EXPECT_EQ(workflow.stored(first, a).value(QStringLiteral("crop")).toString(), GeometryText::stringFromRect(framedA));
    // A was never turned, so a rotation in its entry could only have come over from B.
    EXPECT_FALSE(workflow.stored(first, a).contains(QStringLiteral("rotation")));
    EXPECT_NEAR(workflow.stored(second, b).value(QStringLiteral("rotation")).toDouble(), 0.2, 1e-6);
}

// The focused well's photo layer has the shape of the photo it was built from: when another photo
// takes that well's place, the focus ends, and the next focus frames the new photo on its own shape
// (a crop of the old shape in the new photo's record is drawn distorted).
TEST(QAVO_TemplateEditorView2, ANewPhotoInTheFocusedWellEndsTheFocusAndIsFramedOnItsOwnShape)
{
    Workflow workflow;
    const QString wide = workflow.photo(QStringLiteral("wide.jpg"), {640, 480});
    const QString tall = workflow.photo(QStringLiteral("tall.jpg"), {360, 640});
    const QAVO_TemplatePtr well = workflow.well(QRectF(150, 80, 300, 220), QStringLiteral("image1"));
    workflow.show(wide);
    ASSERT_TRUE(focusWell(workflow.area, well));
    // Counted from here because earlier steps may already have hidden the popover; what matters is
    // that the new photo hides it once more.
    const int hides = workflow.area.popoverHides;

    workflow.show(tall);
    ASSERT_EQ(well->graphicPath().toString(), tall);
    EXPECT_FALSE(workflow.canvas.templateWithEditFocus());
    EXPECT_FALSE(workflow.canvas.sublayerCK());
    EXPECT_GT(workflow.area.popoverHides, hides);

    // Focused again: until the new photo's picture comes there is no photo layer to frame.
    workflow.canvas.setTemplateWithEditFocus(well);
    workflow.canvas.drawFocussedLayer();
    // The focus is set directly, without the helper that waits for the photo layer, so that this
    // moment between focus and picture can be observed.
    EXPECT_FALSE(workflow.canvas.sublayerCK());
    ASSERT_TRUE(spinUntil([&] { return workflow.canvas.sublayerCK() && !workflow.canvas.sublayerCK()->contents().isNull(); }, 20000));
    QSignalSpy written(&workflow.canvas, &QAVO_TemplateEditorView2::framingWritten);
    workflow.canvas.zoom({0.1, 0.1});
    ASSERT_TRUE(spinUntil([&] { return written.count() >= 1; }));
    const QRectF crop = GeometryText::rectFromString(workflow.stored(tall, well).value(QStringLiteral("crop")).toString());
    // An empty crop would tell nothing about shapes, so the placement check below needs a real
    // one.
    ASSERT_FALSE(crop.isEmpty());
    // The renderer's own placement is asked whether this crop suits a photo of 360 by 640 in this
    // well. A crop made on the 640 by 480 shape would have to be corrected.
    const MRVKLN_Image::CropPlacement placed = MRVKLN_Image::cropPlacement(well->frame().size(), QSizeF(360, 640), crop, true, 1, false);
    EXPECT_FALSE(placed.aspectCorrected) << GeometryText::stringFromRect(crop).toStdString();
    // The earlier photo was focused but never framed, so neither the change of photo nor the zoom
    // after it may leave an entry in its record.
    EXPECT_TRUE(workflow.stored(wide, well).isEmpty());
}

// A photo turned by 100 degrees is shown and kept at 100 degrees, and the zoom/shift popover reads
// that angle back without writing anything.
TEST(QAVO_TemplateEditorView2, APhotoTurnedPastAQuarterKeepsItsAngleAndThePopoverAgrees)
{
    Workflow workflow;
    const QString path = workflow.photo(QStringLiteral("a.jpg"));
    const QAVO_TemplatePtr well = workflow.well(QRectF(100, 50, 300, 200), QStringLiteral("image1"));
    workflow.show(path);
    ASSERT_TRUE(focusWell(workflow.area, well));
    QSignalSpy written(&workflow.canvas, &QAVO_TemplateEditorView2::framingWritten);
    const double hundred = 100 * std::numbers::pi / 180;
    workflow.canvas.rotateByRadians(hundred);
    // The canvas turns the layer at once, before the delayed write, so the angle can be compared
    // without waiting.
    EXPECT_NEAR(turnOf(workflow.canvas.sublayerCK()->transform()), hundred, 1e-9);
    ASSERT_TRUE(spinUntil([&] { return written.count() >= 1; }));
    // 100 degrees are 100 * pi / 180 = 1.745329 radians, the unit the record keeps.
    EXPECT_NEAR(workflow.stored(path, well).value(QStringLiteral("rotation")).toDouble(), 1.745329, 1e-6);

    // Focused again, the canvas shows what is stored.
    workflow.canvas.clearTemplateEditFocus();
    settle();
    ASSERT_TRUE(focusWell(workflow.area, well));
    // This angle has gone through the record, so it is held to the tolerance of the stored value,
    // not to the finer one used for the live layer.
    EXPECT_NEAR(turnOf(workflow.canvas.sublayerCK()->transform()), hundred, 1e-6);

    // Taken after the framing has been written and before the popover opens, so that a difference
    // later on can only stem from the popover.
    const QByteArray bytes = QavoTest::fileBytes(path);
    QAVO_Template::installImageItemOperations();
    ZoomShiftViewController popover;
    popover.setVcTemplate(&workflow.area);
    popover.show();
    ASSERT_TRUE(spinUntil([&] { return popover.urlImage() == QUrl::fromLocalFile(path); }));
    // Writes are delayed, so the popover needs some time in which an unwanted one would reach the
    // file.
    spinFor(500);
    EXPECT_NEAR(turnOf(workflow.area.focussedPlacement().transform), hundred, 1e-6);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole JPEG files.
    EXPECT_TRUE(QavoTest::fileBytes(path) == bytes);
}

// What the canvas shows of a framed photo is what the renderer draws from the record, for photos
// stored upright, upside down and on either side, and for a stored crop of another shape.
TEST(QAVO_TemplateEditorView2, TheRendererDrawsTheFramedPhotoAsTheCanvasShowsIt)
{
    struct Case
    {
        int orientation;
        QString storedCrop;   // framed on the canvas when empty
    };
    // The stored crop covers 0.5 * 640 = 320 by 0.4 * 480 = 192 pixels, a shape of 5:3, while the
    // well of 300 by 220 is about 1.36:1. Canvas and renderer have to settle that mismatch alike.
    for (const Case& c : {Case{1, {}}, Case{3, {}}, Case{6, {}}, Case{8, {}}, Case{1, QStringLiteral("{{0.1, 0.2}, {0.5, 0.4}}")}}) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " " << c.storedCrop.toStdString());
        Workflow workflow;
        const QString path = workflow.photo(QStringLiteral("a.jpg"), {640, 480}, c.orientation);
        const QAVO_TemplatePtr well = workflow.well(QRectF(150, 80, 300, 220), QStringLiteral("image1"), 0.15);
        if (!c.storedCrop.isEmpty()) {
            // The record has to be in the file before the photo is shown, because the canvas takes
            // the framing from there.
            ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(path),
                                                  QVariantMap{{well->keyXMPCustom(), QVariantMap{{QStringLiteral("crop"), c.storedCrop},
                                                                                                 {QStringLiteral("rotation"), 0.3}}}}));
        }
        workflow.show(path);
        ASSERT_TRUE(focusWell(workflow.area, well));
        if (c.storedCrop.isEmpty()) {
            QSignalSpy written(&workflow.canvas, &QAVO_TemplateEditorView2::framingWritten);
            workflow.canvas.zoom({0.12, 0.12});
            workflow.canvas.shift({0.07, -0.04});
            workflow.canvas.rotateByRadians(0.35);
            ASSERT_TRUE(spinUntil([&] { return written.count() >= 1; }));
        }
        // The canvas's own photo layer in front, the flat preview behind it.
        ASSERT_TRUE(spinUntil([&] { return !workflow.canvas.sublayerCK()->isHidden() && workflow.canvas.layerPreview()->isHidden(); }));
        // The grab takes whatever is on the canvas at that moment, so outstanding renders have to
        // finish first.
        waitForRenders(workflow.canvas);
        const QImage shown = workflow.canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);

        QImage rendered;
        // The renderer works on a copy of the template, which gets its framing from the photo's
        // record and not from the state of the canvas.
        const QAVO_TemplatePtr copy = workflow.root->copy();
        copy->getPreviewImage([&](const QImage& image) { rendered = image.convertToFormat(QImage::Format_RGB32); });
        ASSERT_TRUE(spinUntil([&] { return !rendered.isNull(); }, 20000));
        // The pixels are compared position by position, which needs two images of the same size.
        ASSERT_EQ(rendered.size(), shown.size());

        // Inside the turned well, away from its edges.
        const QRectF frame = well->frame();
        int compared = 0, far = 0;
        double difference = 0;
        // Every second pixel in both directions is enough, a quarter of the image, and keeps the
        // comparison quick.
        for (int y = 0; y < shown.height(); y += 2) {
            for (int x = 0; x < shown.width(); x += 2) {
                const double dx = x + 0.5 - frame.center().x(), dy = y + 0.5 - frame.center().y();
                const double c0 = std::cos(0.15), s0 = std::sin(0.15);
                // The offset from the well's centre, taken at the middle of the pixel, is turned
                // back by the well's 0.15 radians. In these axes the well is upright: an offset of
                // 100 along its turned width gives u = 100 and v = 0.
                const double u = dx * c0 + dy * s0, v = -dx * s0 + dy * c0;
                // Five pixels inside each edge are left out, because the two drawings may smooth
                // the slanted edges differently. What remains is 290 by 210.
                if (std::abs(u) > frame.width() / 2 - 5 || std::abs(v) > frame.height() / 2 - 5)
                    continue;
                const QRgb a = shown.pixel(x, y), b = rendered.pixel(x, y);
                // The worst of the three colour channels counts, from 0 to 255, so a shift in a
                // single colour is not averaged away.
                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                difference += d;
                far += d > 48;
                ++compared;
            }
        }
        // The inner 290 by 210 should give about 15000 samples. The lower bound catches a well
        // that is not where it is expected and keeps the divisions below from dividing by zero.
        ASSERT_GT(compared, 5000);
        // The mean catches a slight offset of the whole picture, and the share of far pixels
        // catches a small area that is badly wrong but vanishes in the mean.
        EXPECT_LT(difference / compared, 6.0);
        EXPECT_LT(double(far) / compared, 0.02);
    }
}

// Each stored value must be refused as a whole: not a number, without area, infinite, a huge run
// of digits, or not text at all. The photo is then placed as if it had no framing.
TEST(QAVO_TemplateEditorView2, StoredFramingThatIsNoGeometryLeavesThePhotoFillingTheWell)
{
    for (const QVariant& crop : {QVariant(QStringLiteral("{{nan, 0}, {1, 1}}")), QVariant(QStringLiteral("{{0, 0}, {0, 0}}")),
                                 QVariant(QStringLiteral("{{0.1, 0.1}, {inf, 0.5}}")), QVariant(QString(100000, QLatin1Char('9'))),
                                 QVariant(42)}) {
        // One of the values is 100000 characters long, so the trace shows just its beginning.
        SCOPED_TRACE(crop.toString().left(40).toStdString());
        Workflow workflow;
        // To fill the well the photo is scaled by the larger of 300 / 800 and 200 / 400, which is
        // 0.5. That makes it 400 by 200, hanging over by 50 on the left and on the right.
        const QString path = workflow.photo(QStringLiteral("a.jpg"), {800, 400});
        const QAVO_TemplatePtr well = workflow.well(QRectF(100, 50, 300, 200), QStringLiteral("image1"));
        // Qt reads the text "inf" as a valid number, so a successful conversion is not enough; the
        // angle must be finite as well.
        ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(path), QVariantMap{{well->keyXMPCustom(),
                                                                                     QVariantMap{{QStringLiteral("crop"), crop},
                                                                                                 {QStringLiteral("rotation"), QStringLiteral("inf")}}}}));
        workflow.show(path);
        ASSERT_TRUE(focusWell(workflow.area, well));
        const CALayerPreviewHider& photo = *workflow.canvas.sublayerCK();
        // A 2:1 photo in a 3:2 well: as high as the well, centred, unturned.
        EXPECT_EQ(photo.bounds().size(), QSizeF(400, 200));
        EXPECT_EQ(photo.anchorPoint(), QPointF(0.5, 0.5));
        EXPECT_TRUE(photo.transform().isIdentity());
    }
}

// Runs one well through real mouse and key events: focus, drag, Escape, double click and a mode
// without outlines. Each stage starts from the focus the one before it left behind.
TEST(QAVO_TemplateEditorView2, AClickFocusesAWellASecondPressMovesItsPhotoAndEscapeEndsTheFocus)
{
    Workflow workflow;
    const QString path = workflow.photo(QStringLiteral("a.jpg"));
    const QAVO_TemplatePtr well = workflow.well(QRectF(100, 50, 300, 200), QStringLiteral("image1"));
    workflow.show(path);
    QAVO_TemplateEditorView2& canvas = workflow.canvas;
    const QPoint centre = centreOf(canvas, well).toPoint();

    QTest::mouseClick(&canvas, Qt::LeftButton, {}, centre);
    EXPECT_EQ(canvas.templateWithEditFocus(), well);
    ASSERT_EQ(workflow.area.popoverRects.size(), 1);
    EXPECT_EQ(workflow.area.popoverRects.first(), canvas.convertRectFromTemplate(well));
    EXPECT_TRUE(canvas.shapeLayerFocussed()->hasPath());
    // The click sets the focus at once, but the photo's picture arrives later, and the drag needs
    // that layer.
    ASSERT_TRUE(spinUntil([&] { return canvas.sublayerCK() && !canvas.sublayerCK()->contents().isNull(); }));
    const QPointF anchor = canvas.sublayerCK()->anchorPoint();

    // The second press drags the photo: it follows the pointer.
    QSignalSpy written(&canvas, &QAVO_TemplateEditorView2::framingWritten);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, centre);
    // Built by hand to look like a drag in Qt: no button caused the event, while the left one is
    // held down.
    QMouseEvent move(QEvent::MouseMove, QPointF(centre + QPoint(30, 0)), canvas.mapToGlobal(QPointF(centre + QPoint(30, 0))),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&canvas, &move);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, centre + QPoint(30, 0));
    const QRectF bounds = canvas.sublayerCK()->bounds();
    // The layer stays pinned to its anchor, so the photo moves right when the anchor moves left
    // within it. With a layer 300 wide, 30 pixels take the anchor from 0.5 to 0.4.
    EXPECT_NEAR(canvas.sublayerCK()->anchorPoint().x(), anchor.x() - 30 / bounds.width(), 1e-9);
    EXPECT_FALSE(canvas.didDragObject());
    // The write is awaited before Escape so that the drag is finished before the focus goes.
    ASSERT_TRUE(spinUntil([&] { return written.count() >= 1; }));

    QTest::keyClick(&canvas, Qt::Key_Escape);
    EXPECT_EQ(canvas.templateWithEditFocus(), nullptr);
    EXPECT_GE(workflow.area.popoverHides, 1);
    EXPECT_FALSE(canvas.shapeLayerFocussed()->hasPath());

    // A click beside every well ends the focus too; a double click with the preference on shows
    // the photo full screen in the alternate template on the last screen.
    Defaults::standard().setBool(QStringLiteral("prefFullScreenPreviewInDefaultPreviewTemplateOnDoubleClick"), true);
    QTest::mouseDClick(&canvas, Qt::LeftButton, {}, centre);
    ASSERT_FALSE(workflow.area.fullScreens.isEmpty());
    EXPECT_EQ(workflow.area.fullScreens.last().photo, QUrl::fromLocalFile(path));
    EXPECT_TRUE(workflow.area.fullScreens.last().alternate);
    EXPECT_EQ(workflow.area.fullScreens.last().screen, QGuiApplication::screens().last());
    // QTest sends an ordinary press ahead of the double click, which reaches the canvas too, yet
    // no focus may remain at the end.
    EXPECT_EQ(canvas.templateWithEditFocus(), nullptr);
    Defaults::standard().removeObjectForKey(QStringLiteral("prefFullScreenPreviewInDefaultPreviewTemplateOnDoubleClick"));

    // In mode 0 a well is focused without an outline.
    workflow.area.setMode(QAVO_WorkflowCanvasOwner::kModeNone);
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, centre);
    EXPECT_EQ(canvas.templateWithEditFocus(), well);
    EXPECT_FALSE(canvas.shapeLayerFocussed()->hasPath());
}

// Builds overlapping containers and wells, then asks which well answers for a point, and how a
// photo's shape narrows a rectangle within its well.
TEST(QAVO_TemplateEditorView2, WellsUnderAPointAndThePhotosShapeInAWell)
{
    Workflow workflow;
    const QAVO_TemplatePtr bare = QAVO_Template::makeForCopy();   // a container without a well
    bare->setLayerType(QAVO_Template::LayerTypeContainer);
    const QAVO_TemplatePtr lower = workflow.well(QRectF(100, 100, 200, 100), QStringLiteral("image1"));
    const QAVO_TemplatePtr box = QAVO_Template::makeForCopy();
    box->setLayerType(QAVO_Template::LayerTypeContainer);
    workflow.root->addLayer(box);
    box->setFrame(QRectF(350, 100, 200, 200));
    // In the template's coordinates this well covers 360 to 460 across and 110 to 210 down. The
    // point (500, 250) used below misses it but lies in the box, which has to answer with the well
    // it contains.
    const QAVO_TemplatePtr inner = imageLayer(box, QRectF(10, 10, 100, 100), QStringLiteral("image2"));
    workflow.root->addLayer(bare);
    // Added last, it lies on top and covers (150, 150) along with the lower well, so the search
    // has to go on beneath it.
    bare->setFrame(QRectF(50, 50, 300, 300));
    workflow.root->deselectAllLayers();
    workflow.show();
    QAVO_TemplateEditorView2& canvas = workflow.canvas;

    // The container without a well on top is passed over; the one with a well answers for it.
    EXPECT_EQ(canvas.imageLayerUnderPoint({150, 150}), lower);
    EXPECT_EQ(canvas.imageLayerUnderPoint({500, 250}), inner);
    EXPECT_EQ(canvas.imageHostingLayerUnderPoint({500, 250}, false), box);
    EXPECT_EQ(canvas.imageLayerUnderPoint({10, 10}), nullptr);
    // Beside the template nothing is rendered to look at.
    EXPECT_EQ(canvas.layerAtPoint({-5, 10}, {}), nullptr);
    // The template is 600 wide, so its columns run from 0 to 599 and x = 600 is already outside.
    EXPECT_EQ(canvas.layerAtPoint({600, 10}, {}), nullptr);

    // A 4:3 photo in a 2:1 well is narrowed to the photo's shape across the well.
    lower->setSizeOfImageLayerContents({400, 300});
    // Across the well's width of 200 the photo would be 150 high, of which 100 show. The unit
    // rectangle therefore keeps its width, gets a height of 2/3 and starts at y = 1/6.
    const QRectF narrowed = canvas.rectForTemplate(QRectF(0, 0, 1, 1), *lower);
    EXPECT_NEAR(narrowed.height(), 1 / (2.0 / (4.0 / 3)), 1e-9);
    EXPECT_NEAR(narrowed.y(), (1 - narrowed.height()) / 2, 1e-9);
}

// A photo of the other orientation than the template's file: the templates list is asked for the
// file of that orientation, and this template takes nothing.
TEST(QAVO_TemplateEditorView2, APhotoOfTheOtherOrientationAsksForTheMatchingTemplateFile)
{
    Workflow workflow;
    const QString portraitFile = workflow.dir.filePath(QStringLiteral("card_portrait.xml"));
    const QString landscapeFile = workflow.dir.filePath(QStringLiteral("card_landscape.xml"));
    // The files stay empty: they just have to exist so that the counterpart can be found on disk.
    QFile(portraitFile).open(QIODevice::WriteOnly);
    QFile(landscapeFile).open(QIODevice::WriteOnly);
    // The layout itself is 600 by 400 and yet counts as portrait here, so it is the name of the
    // file that decides and not the template's size.
    workflow.root->setDocumentURL(QUrl::fromLocalFile(portraitFile));
    const QAVO_TemplatePtr well = workflow.well(QRectF(100, 50, 300, 200), QStringLiteral("image1"));
    workflow.show();
    const QString wide = workflow.photo(QStringLiteral("wide.jpg"), {640, 480});
    workflow.canvas.setUrlImage(QUrl::fromLocalFile(wide));
    ASSERT_EQ(workflow.area.matchingURLs.size(), 1);
    EXPECT_EQ(workflow.area.matchingURLs.first().toLocalFile(), landscapeFile);
    // The well still holds the placeholder, so the refused photo was not put in before the other
    // file was asked for.
    EXPECT_EQ(well->graphicPath().toString(), QAVO_Template::kImageFilePlaceholder);
    const QString tall = workflow.photo(QStringLiteral("tall.jpg"), {480, 640});
    workflow.canvas.setUrlImage(QUrl::fromLocalFile(tall));
    // Still the one request from before: a photo that matches the file goes straight into the
    // well.
    EXPECT_EQ(workflow.area.matchingURLs.size(), 1);
    EXPECT_EQ(well->graphicPath().toString(), tall);
}

// Undoes turn, shift and zoom one at a time and checks after each that the others are left as they
// were, then that the delayed write holds the final state.
TEST(QAVO_TemplateEditorView2, TheResetsCentreTheFramingFillTheWellAndTurnItBack)
{
    Workflow workflow;
    const QString path = workflow.photo(QStringLiteral("a.jpg"), {640, 480});
    const QAVO_TemplatePtr well = workflow.well(QRectF(100, 50, 300, 200), QStringLiteral("image1"));
    workflow.show(path);
    ASSERT_TRUE(focusWell(workflow.area, well));
    QAVO_TemplateEditorView2& canvas = workflow.canvas;
    // The same reference is read after every reset, so the resets have to alter this layer and not
    // put a new one in its place.
    const CALayerPreviewHider& photo = *canvas.sublayerCK();
    // A 4:3 photo fills a 3:2 well across its width.
    EXPECT_EQ(photo.bounds().size(), QSizeF(300, 225));
    canvas.zoom({0.1, 0.1});
    canvas.shift({0.05, 0.02});
    canvas.rotateByRadians(0.3);

    canvas.resetRotation();
    EXPECT_TRUE(photo.transform().isIdentity());
    canvas.resetShift();
    const QRectF centred = canvas.contentsRectForSublayer(photo);
    EXPECT_NEAR(centred.center().x(), 0.5, 1e-9);
    EXPECT_NEAR(centred.center().y(), 0.5, 1e-9);
    // Centring must not touch the zoom: one step of 0.1 took 0.1 off either side, and 0.8 is still
    // there.
    EXPECT_NEAR(centred.width(), 0.8, 1e-9);
    canvas.resetZoom();
    EXPECT_NEAR(photo.bounds().width(), 300, 1e-9);
    EXPECT_NEAR(photo.bounds().height(), 225, 1e-9);
    // The spy can start this late because the events have not been processed since the first
    // change, so the delayed write is still to come.
    QSignalSpy written(&canvas, &QAVO_TemplateEditorView2::framingWritten);
    ASSERT_TRUE(spinUntil([&] { return written.count() >= 1; }));
    const QVariantMap entry = workflow.stored(path, well);
    EXPECT_EQ(entry.value(QStringLiteral("crop")).toString(), GeometryText::stringFromRect(canvas.contentsRectForSublayer(photo)));
    // A missing rotation reads as 0 as well, so the record may either store the zero or leave the
    // entry out.
    EXPECT_NEAR(entry.value(QStringLiteral("rotation")).toDouble(), 0, 1e-9);
}

// Sets a placeholder on the canvas and follows it to the root and its well, then counts the
// previews to tell a real change from a repeated one.
TEST(QAVO_TemplateEditorView2, ThePlaceholderReachesEveryLayerAndTheTemplateIsShownAgain)
{
    Workflow workflow;
    const QAVO_TemplatePtr well = workflow.well(QRectF(100, 50, 300, 200), QStringLiteral("image1"));
    workflow.show();
    const QUrl placeholder = QUrl::fromLocalFile(workflow.photo(QStringLiteral("placeholder.jpg")));
    // Created after the first show, so that it counts just the previews caused by the placeholder.
    QSignalSpy shown(&workflow.canvas, &QAVO_TemplateCanvas::previewShown);
    workflow.canvas.setPlaceholderImageLayerURL(placeholder);
    EXPECT_EQ(workflow.root->placeholderImageLayerURL(), placeholder);
    EXPECT_EQ(well->placeholderImageLayerURL(), placeholder);
    ASSERT_TRUE(spinUntil([&] { return shown.count() >= 1; }));
    EXPECT_EQ(workflow.canvas.layerTemplateObjects(), nullptr);
    // The same one again changes nothing.
    shown.clear();
    workflow.canvas.setPlaceholderImageLayerURL(placeholder);
    // Something that must not happen cannot be awaited, so a fixed time is given in which a
    // needless preview would turn up.
    spinFor(200);
    EXPECT_EQ(shown.count(), 0);
}
