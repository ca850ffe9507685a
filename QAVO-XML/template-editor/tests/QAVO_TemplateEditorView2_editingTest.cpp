// The workflow canvas's chroma-key painting, drops of photo files, the well's context menu and the
// scroll wheel.
#include "QAVO_TemplateEditorView2.h"

#include "ControlSnapshot.h"
#include "WorkflowCanvasTestSupport.h"

#include "CKMaskingMap.h"
#include "Defaults.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace canvastest;

namespace {

// The fixture of the canvas tests: a template of 600 × 400 in an area of the same size. Members
// are destroyed in reverse order, so the folder with the photos, declared first, outlives the
// canvas that shows them.
struct EditingWorkflow
{
    QTemporaryDir dir;
    QAVO_TemplatePtr root = layout({600, 400});
    WorkflowArea area{{600, 400}};
    // Bound to the canvas inside area, so it has to be declared after area.
    QAVO_TemplateEditorView2& canvas = *area.canvas;

    QString picture(const QString& name, const QImage& image)
    {
        // The name may carry folders, as in "set/sub/b1.png"; they are made first because
        // QImage::save does not create them.
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    QString photo(const QString& name)
    {
        return picture(name, coordinatePicture({400, 300}));
    }
    void show(const QString& photoPath = {})
    {
        canvas.setTemplate(root);
        // The preview layer may not exist yet when the wait begins, so the pointer is tested
        // before its contents. Without a photo path the canvas is left as it is once the template
        // has been drawn.
        EXPECT_TRUE(spinUntil([&] { return canvas.layerPreview() && !canvas.layerPreview()->contents().isNull(); }, 20000));
        if (!photoPath.isEmpty()) {
            canvas.setUrlImage(QUrl::fromLocalFile(photoPath), false);
            waitForRenders(canvas);
        }
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        // A move names no button of its own, only those held; a press or release names the left
        // one. Qt leaves the released button out of the held ones, so a release has to be sent
        // with Qt::NoButton as buttons. The event is delivered before the call returns, so a test
        // can check the canvas straight after it.
        QMouseEvent event(type, at, canvas.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
        QApplication::sendEvent(&canvas, &event);
    }
    // A drag over the canvas as the window system delivers it: entered, moved to the point, and
    // dropped there when the canvas takes it. True when the drop was taken.
    bool drop(const QList<QUrl>& urls, QPointF at)
    {
        QMimeData data;
        data.setUrls(urls);
        // QApplication hands moves, drops and leaves to the widget that accepted the enter, so a
        // refused enter also leaves the move unaccepted, and no drop follows.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&canvas, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&canvas, &move);
        bool taken = false;
        if (move.isAccepted()) {
            QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(&canvas, &event);
            taken = event.isAccepted();
        }
        // Ends a refused drag as well, which would otherwise leave the canvas behind as the
        // current drag target for the next call.
        QDragLeaveEvent leave;
        QApplication::sendEvent(&canvas, &leave);
        settle();
        return taken;
    }
};

// Where a view point lies in the photo, read from the coordinate picture's colours.
QPointF photoFractionAt(const QImage& shown, QPointF viewPoint)
{
    // Red grows from left to right and green from top to bottom, so (255, 0) is the top right
    // corner. One step of colour is 1/255, about 0.004 of the photo, which limits how closely a
    // caller can compare. The image is indexed in its own pixels, so one view point has to be one
    // pixel.
    const QColor colour = shown.pixelColor(viewPoint.toPoint());
    return QPointF(colour.red() / 255.0, colour.green() / 255.0);
}

} // namespace

TEST(QAVO_TemplateEditorView2_editing, AreaCodesWriteTwoDecimals)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // The form follows the rounded value: 0.996 becomes 1.00 and gets the comma and whole digit,
    // while 0.994 stays below one and loses its zero. Zero is written with a minus sign, and -1.5
    // has both comma and minus.
    for (const Case& c : {Case{0.25, ".25"}, Case{1.0, ",1.00"}, Case{-0.1, "-.10"}, Case{0, "-.00"}, Case{0.996, ",1.00"},
                          Case{0.994, ".99"}, Case{-0.25, "-.25"}, Case{0.05, ".05"}, Case{-1.5, ",-1.50"}}) {
        EXPECT_EQ(QAVO_TemplateEditorView2::mapCodeNumber(c.value), QLatin1String(c.text)) << c.value;
    }
}

// An area dragged over a zoomed, turned photo is coded at the fractions of the photo under the
// pointer: the rectangle drawn, of its drawn size, turned upright in the photo about the middle of
// the drag; drawn into a mask it covers the photo under the middle of the drag.
TEST(QAVO_TemplateEditorView2_editing, AnAreaPaintedOverAFramedPhotoLiesWhereThePointerWasOnThePhoto)
{
    EditingWorkflow workflow;
    const QString path = workflow.photo(QStringLiteral("coordinates.png"));
    const QAVO_TemplatePtr well = imageLayer(workflow.root, QRectF(150, 100, 300, 200), QStringLiteral("image1"));
    well->setAutorotate(false);
    workflow.show(path);
    QAVO_TemplateEditorView2& canvas = workflow.canvas;
    ASSERT_TRUE(focusWell(workflow.area, well));
    canvas.zoom({0.1, 0.1});
    canvas.rotateByRadians(0.5);
    // Only now does the grab below show the zoomed and turned photo layer instead of the preview
    // of the whole template.
    ASSERT_TRUE(spinUntil([&] { return !canvas.sublayerCK()->isHidden() && canvas.layerPreview()->isHidden(); }));
    waitForRenders(canvas);
    // Taken before the drag, because the outline and the painted area would change the colours
    // that photoFractionAt reads.
    const QImage shown = canvas.grab().toImage();

    workflow.area.setMode(QAVO_WorkflowCanvasOwner::kModeCK);
    canvas.setCkObjectType(1);
    canvas.setCkObjectShape(1);
    QSignalSpy finished(&canvas, &QAVO_TemplateEditorView2::ckAreaFinished);
    const QPointF centre = centreOf(canvas, well);
    // Up and to the left: the area is kept with sizes that are not negative.
    const QPointF from = centre + QPointF(50, 35), to = centre + QPointF(-40, -30);
    workflow.mouse(QEvent::MouseButtonPress, from);
    workflow.mouse(QEvent::MouseMove, (from + to) / 2);
    workflow.mouse(QEvent::MouseMove, to);
    // The mask and the outline are there while the button is still down; the code is announced
    // only by the release.
    ASSERT_FALSE(canvas.ckMask().isEmpty());
    ASSERT_TRUE(canvas.shapeLayerSelection() && canvas.shapeLayerSelection()->hasPath());
    EXPECT_FALSE(saveControlSnapshot(&canvas, QStringLiteral("QAVO_TemplateEditorView2-focused-well-painted-area")).isEmpty());
    workflow.mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    // Two moves and a release make one signal. The test stops here otherwise, since the next line
    // reads the first entry.
    ASSERT_EQ(finished.count(), 1);
    const QString code = finished.first().first().toString();
    EXPECT_EQ(canvas.ckMaskingMap(), code);
    EXPECT_TRUE(code.startsWith(QLatin1String("FG")));
    EXPECT_EQ(canvas.shapeLayerSelection(), nullptr);

    const std::vector<ckfilter::CKMapToken> tokens = ckfilter::CKMapToken::tokensFromMap(code.toStdString());
    ASSERT_EQ(tokens.size(), 1u);
    const ckfilter::CKRect area = tokens.front().normalizedRect();
    EXPECT_GT(area.width, 0);
    EXPECT_GT(area.height, 0);
    // The map counts y from the bottom; the picture's colours from the top.
    const QPointF middle = photoFractionAt(shown, (from + to) / 2);
    // The middle of the drag is (5, 2.5) from the well's centre. The tolerance leaves room for the
    // colour steps and for rounding to a whole pixel.
    EXPECT_NEAR(area.x + area.width / 2, middle.x(), 0.01);
    // For example, an area with y 0.3 and height 0.2 has its middle 0.4 above the bottom, which is
    // 1 - 0.3 - 0.1 = 0.6 from the top.
    EXPECT_NEAR(1 - area.y - area.height / 2, middle.y(), 0.01);
    // One view point is one unit of the photo layer here: the drawn 90 × 65 points.
    const QSizeF photoSize = canvas.sublayerCK()->bounds().size();
    // The area keeps the drawn sides and is not grown to the box around the turned rectangle,
    // which at 0.5 radians would be about 110 × 100.
    EXPECT_NEAR(area.width * photoSize.width(), 90, 1.0);
    EXPECT_NEAR(area.height * photoSize.height(), 65, 1.0);

    const std::optional<ckfilter::CKMaskImage> mask = ckfilter::CKMaskingMap::newImageForTokens(tokens, 400, 300);
    ASSERT_TRUE(mask);
    const auto covered = [&](QPointF fraction) {
        // Scaling by 399 and 299, the last column and row, keeps a fraction of 1 inside the mask.
        // A fraction of 0 from the top gives row 299.
        const uint32_t x = uint32_t(fraction.x() * 399), row = uint32_t((1 - fraction.y()) * 299);   // row 0 at the bottom
        return mask->pixel(x, row)[1] > 0;   // green: kept
    };
    EXPECT_TRUE(covered(photoFractionAt(shown, (from + to) / 2)));
    // This point is still inside the well, whose edges lie 150 and 100 from its centre, but beyond
    // the drag, which reaches only 50 and 35 that way.
    EXPECT_FALSE(covered(photoFractionAt(shown, centre + QPointF(100, 70))));
}

TEST(QAVO_TemplateEditorView2_editing, APhotoDroppedOnAContainerFillsItsFirstWellAndSendsOnePackage)
{
    EditingWorkflow workflow;
    const QString first = workflow.photo(QStringLiteral("first.png"));
    const QString dropped = workflow.photo(QStringLiteral("dropped.png"));
    const QString notes = workflow.dir.filePath(QStringLiteral("notes.txt"));
    // Opening it for writing creates the file, so the drop below is refused for what the file is
    // and not because it is missing.
    QFile(notes).open(QIODevice::WriteOnly);
    const QAVO_TemplatePtr box = QAVO_Template::makeForCopy();
    box->setLayerType(QAVO_Template::LayerTypeContainer);
    workflow.root->addLayer(box);
    box->setFrame(QRectF(40, 40, 250, 250));
    const QAVO_TemplatePtr inner = imageLayer(box, QRectF(0, 0, 250, 250), QString());
    // The key differs from the other well's "image3", so the drop can be seen to fill one well and
    // spare the other.
    box->setKey(QStringLiteral("box"));
    const QAVO_TemplatePtr other = imageLayer(workflow.root, QRectF(340, 40, 220, 160), QStringLiteral("image3"));
    workflow.root->deselectAllLayers();
    workflow.show(first);
    // Both wells take the first photo, yet one package goes out. Waiting for it here means that
    // the second package counted below belongs to the drop.
    ASSERT_TRUE(spinUntil([&] { return workflow.area.packagesSent.size() == 1; }));
    EXPECT_EQ(other->graphicPath().toString(), first);

    const QPointF overBox = centreOf(workflow.canvas, box);
    // Beside every well, or no picture file: refused, nothing changes.
    EXPECT_FALSE(workflow.drop({QUrl::fromLocalFile(dropped)}, {300, 360}));
    // These three are held over the box, where a photo is taken, so only the URL can be the reason
    // for refusal: a text file, a folder, and a web address even though it ends in .png.
    EXPECT_FALSE(workflow.drop({QUrl::fromLocalFile(notes)}, overBox));
    EXPECT_FALSE(workflow.drop({QUrl::fromLocalFile(workflow.dir.path())}, overBox));
    EXPECT_FALSE(workflow.drop({QUrl(QStringLiteral("https://example.com/a.png"))}, overBox));
    EXPECT_EQ(inner->graphicPath().toString(), first);

    EXPECT_TRUE(workflow.drop({QUrl::fromLocalFile(dropped)}, overBox));
    EXPECT_EQ(inner->graphicPath().toString(), dropped);
    EXPECT_EQ(other->graphicPath().toString(), first);   // another key: untouched
    EXPECT_EQ(workflow.canvas.urlImage(), QUrl::fromLocalFile(dropped));
    ASSERT_TRUE(spinUntil([&] { return workflow.area.packagesSent.size() == 2; }));
    EXPECT_EQ(workflow.area.packagesSent.last(), QUrl::fromLocalFile(dropped));

    // Shown again (as the browser does when it is chosen), or dropped again: no second package.
    workflow.canvas.setKeyUpdatingImage(QString());
    workflow.canvas.setUrlImage(QUrl::fromLocalFile(dropped));
    EXPECT_TRUE(workflow.drop({QUrl::fromLocalFile(dropped)}, overBox));
    // A package is sent some time after the change, so the count is checked only after a pause; at
    // once it would still be 2 even if a third were on its way.
    spinFor(100);
    EXPECT_EQ(workflow.area.packagesSent.size(), 2);

    // No photo at all: every well loses its photo and the focus ends.
    workflow.canvas.setTemplateWithEditFocus(other);
    workflow.canvas.setUrlImage(QUrl());
    // A cleared well holds the placeholder path, not an empty one.
    EXPECT_EQ(inner->graphicPath().toString(), QAVO_Template::kImageFilePlaceholder);
    EXPECT_EQ(other->graphicPath().toString(), QAVO_Template::kImageFilePlaceholder);
    EXPECT_EQ(workflow.canvas.templateWithEditFocus(), nullptr);
}

TEST(QAVO_TemplateEditorView2_editing, TheMenuTitlesNameEachScreen)
{
    struct Case
    {
        int index, count;
        QString title;
    };
    const QString show = QStringLiteral("show this image\u2026");
    // A single screen is not named, and a single external one is not numbered. From three screens
    // on the number is the index itself, because index 0 is the main display.
    for (const Case& c : {Case{0, 1, QStringLiteral("Show this image\u2026")}, Case{0, 2, QStringLiteral("On main display ") + show},
                          Case{1, 2, QStringLiteral("On external display ") + show}, Case{0, 3, QStringLiteral("On main display ") + show},
                          Case{1, 3, QStringLiteral("On external display #1 ") + show},
                          Case{2, 3, QStringLiteral("On external display #2 ") + show}}) {
        EXPECT_EQ(QAVO_TemplateEditorView2::menuTitleForScreen(c.index, c.count), c.title) << c.index << " of " << c.count;
    }
}

TEST(QAVO_TemplateEditorView2_editing, TheFolderWalkIsOrderedAndBounded)
{
    QTemporaryDir dir;
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(Qt::red);
    const auto save = [&](const QString& relative) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(dot.save(path, "PNG"));
    };
    for (const char* name : {"a10.png", "a2.png", "A1.png", ".hidden.png", "sub/b.png"})
        save(QString::fromLatin1(name));
    QFile(dir.filePath(QStringLiteral("notes.txt"))).open(QIODevice::WriteOnly);
    // Nine folders down is too deep; a link back up is not followed.
    save(QStringLiteral("d1/d2/d3/d4/d5/d6/d7/d8/d9/deep.png"));
    // Seven folders down is still found, so the limit lies between this depth and nine.
    save(QStringLiteral("d1/d2/d3/d4/d5/d6/d7/shallow.png"));
    // Following this link would list the same photos again under "loop".
    QFile::link(dir.path(), dir.filePath(QStringLiteral("loop")));
    QStringList names;
    for (const QUrl& url : QAVO_TemplateEditorView2::photosInFolder(dir.path()))
        names.append(url.fileName());
    // Numbers sort by value and case is ignored, so A1, a2, a10. b.png precedes shallow.png
    // although the folder d1 sorts before sub: the folders are not emptied one after another by
    // name. The hidden file and the text file are left out.
    EXPECT_EQ(names, (QStringList{QStringLiteral("A1.png"), QStringLiteral("a2.png"), QStringLiteral("a10.png"), QStringLiteral("b.png"),
                                  QStringLiteral("shallow.png")}));

    QTemporaryDir many;
    for (int i = 0; i < 520; ++i)
        EXPECT_TRUE(dot.save(many.filePath(QStringLiteral("p%1.png").arg(i)), "PNG"));
    // This proves the cap only while 520 is above kMaxMenuPhotos; raise the number of files if the
    // limit grows past it.
    EXPECT_EQ(QAVO_TemplateEditorView2::photosInFolder(many.path()).size(), QAVO_TemplateEditorView2::kMaxMenuPhotos);
}

TEST(QAVO_TemplateEditorView2_editing, AWellsMenuOffersItsFoldersOtherPhotosOrFullScreensAndClearing)
{
    EditingWorkflow workflow;
    const QString shown = workflow.photo(QStringLiteral("set/a2.png"));
    workflow.photo(QStringLiteral("set/a10.png"));
    workflow.photo(QStringLiteral("set/sub/b1.png"));
    const QAVO_TemplatePtr well = imageLayer(workflow.root, QRectF(100, 50, 300, 200), QStringLiteral("image1"));
    well->setHasReplaceableContent(true);
    workflow.show(shown);
    QAVO_TemplateEditorView2& canvas = workflow.canvas;
    const QPointF centre = centreOf(canvas, well);

    QMenu menu(QStringLiteral("Template Context Menu"));
    canvas.menuNeedsUpdate(&menu, centre);
    QStringList titles;
    for (const QAction* action : menu.actions())
        titles.append(action->text());
    // The photo on show, a2, is left out, the subfolder's photo is included, and the titles drop
    // the file extension.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("a10"), QStringLiteral("b1")}));
    // The entries are there at once, but their icons may arrive later.
    ASSERT_TRUE(spinUntil([&] { return !menu.actions().first()->icon().isNull(); }));
    menu.actions().first()->trigger();
    EXPECT_EQ(well->graphicPath().toString(), workflow.dir.filePath(QStringLiteral("set/a10.png")));
    waitForRenders(canvas);

    // A plain well: its photo full screen on each screen, and clearing it.
    well->setHasReplaceableContent(false);
    canvas.updatePreview();
    waitForRenders(canvas);
    // The photo entries of the first filling are still in the menu; without this they could mix
    // with the titles read below.
    menu.clear();
    canvas.menuNeedsUpdate(&menu, centre);
    titles.clear();
    for (const QAction* action : menu.actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text().trimmed());
    // These are the titles for one screen. With two, the first would begin "On main display", as
    // menuTitleForScreen words it.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Show this image\u2026"), QStringLiteral("Full screen in current template"),
                                   QStringLiteral("Full screen in alternate template"), QStringLiteral("-"), QStringLiteral("Clear this image")}));
    // The first entry is a heading that cannot be chosen; the entries to trigger are the second
    // and third, and the last, after the separator.
    EXPECT_FALSE(menu.actions().first()->isEnabled());
    menu.actions().at(2)->trigger();
    ASSERT_EQ(workflow.area.fullScreens.size(), 1);
    EXPECT_TRUE(workflow.area.fullScreens.first().alternate);
    // The photo is the one chosen from the first menu, so this step depends on that trigger.
    EXPECT_EQ(workflow.area.fullScreens.first().photo.fileName(), QStringLiteral("a10.png"));
    menu.actions().last()->trigger();
    EXPECT_EQ(well->graphicPath().toString(), QAVO_Template::kImageFilePlaceholder);
    EXPECT_EQ(workflow.area.photoDeselections, 1);

    // Beside the template the menu stays empty.
    menu.clear();
    canvas.menuNeedsUpdate(&menu, {5, 5});
    EXPECT_TRUE(menu.isEmpty());
}

TEST(QAVO_TemplateEditorView2_editing, TheWheelZoomsOrTurnsTheFocusedPhoto)
{
    EditingWorkflow workflow;
    const QString path = workflow.photo(QStringLiteral("a.png"));
    QTemporaryDir graphics;
    const QAVO_TemplatePtr well = imageLayer(workflow.root, QRectF(100, 50, 300, 200), QStringLiteral("image1"));
    // A graphic the operator may move counts as a well under the pointer.
    const QAVO_TemplatePtr graphic = graphicLayer(workflow.root, graphics, QRectF(450, 50, 100, 100), Qt::blue);
    graphic->setHasMovableFrame(true);
    workflow.show(path);
    QAVO_TemplateEditorView2& canvas = workflow.canvas;
    ASSERT_TRUE(focusWell(workflow.area, well));
    // The width of the part of the photo on show, as a fraction: zooming in makes it smaller.
    const auto width = [&] { return canvas.contentsRectForSublayer(*canvas.sublayerCK()).width(); };
    const auto wheel = [&](QPointF at, Qt::KeyboardModifiers modifiers) {
        // An angle of 120 is one notch of an ordinary wheel in Qt; no pixel distance and no scroll
        // phase are given, as a touchpad would.
        QWheelEvent event(at, canvas.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&canvas, &event);
    };
    Defaults::standard().setBool(QAVO_TemplateEditorView2::kPrefZSRScrollWheelZoomsImageKey, true);
    const double before = width();
    wheel({20, 380}, {});   // an empty spot zooms the focused photo: a notch is 0.005 on each side
    EXPECT_NEAR(width(), before - 0.01, 1e-9);
    wheel({20, 380}, Qt::ControlModifier);   // ten times as much with Control
    // Control makes a notch 0.05 on each side, so 0.1 is added to the 0.01 already taken.
    EXPECT_NEAR(width(), before - 0.11, 1e-9);
    wheel(centreOf(canvas, graphic), {});   // over a graphic: nothing
    EXPECT_NEAR(width(), before - 0.11, 1e-9);
    wheel({20, 380}, Qt::AltModifier);
    // The transform holds both scale and turn; the ratio of m12 to m11 cancels the scale and
    // leaves the angle, here 0.005 radians for one notch with Alt.
    EXPECT_NEAR(std::atan2(canvas.sublayerCK()->transform().m12(), canvas.sublayerCK()->transform().m11()), 0.005, 1e-9);
    Defaults::standard().setBool(QAVO_TemplateEditorView2::kPrefZSRScrollWheelZoomsImageKey, false);
    wheel({20, 380}, {});
    EXPECT_NEAR(width(), before - 0.11, 1e-9);
    // The defaults are shared by the whole process, so the setting is removed for the tests that
    // follow. The checks after it was set are all EXPECT, which do not leave the test early, so
    // this line is reached even when one fails.
    Defaults::standard().removeObjectForKey(QAVO_TemplateEditorView2::kPrefZSRScrollWheelZoomsImageKey);
}
