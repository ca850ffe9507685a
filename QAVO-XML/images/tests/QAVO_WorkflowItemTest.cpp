/*
 * Exercises the grid cell of the workflow window against real files: marks, highlight, context
 * menu, chroma key editor, trash, saved settings, turning and full screen. CellOwner plays the
 * image browser and records what a cell asks of it, while the helpers write photos and metadata,
 * read menu rows and answer alerts. A mark passes between cell and photo item in both directions
 * and is reported to the owner. Changes to a file are checked on disk as well as by what the owner
 * or the notification centre hears. Barcodes, thumbnails, alerts and closing views depend on the
 * event loop, so the tests spin until the awaited state is there.
 */
#include "QAVO_WorkflowItem.h"

#include "ControlSnapshot.h"
#include "Fixtures.h"
#include "ImageBrowserStandIn.h"
#include "ImageOrientation.h"
#include "ImageTestSupport.h"
#include "QAVO_FullScreenImageView.h"
#include "MRVKLN_2dCodeGenerator.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "NSURL_QAVOXMP.h"
#include "NotificationCenter.h"
#include "QAVO_ImageURLObserver.h"
#include "RunProcess.h"
#include "SpinUntil.h"
#include "ZoomShiftViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImageReader>
#include <QMenu>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

// The image browser as the cells see it: the owner protocol, plus the browser's own observable
// canMarkImages. It counts what the cells ask of it.
class CellOwner : public ImageBrowserStandIn, public QAVO_ImageURLObserver
{
public:
    bool canMarkImages() const override { return m_canMark; }
    void setCanMark(bool canMark)
    {
        // Stored before the signal goes out, so that a receiver asking canMarkImages() gets the
        // new value.
        m_canMark = canMark;
        Q_EMIT canMarkImagesChanged(canMark);
    }

    // Goes up each time a change of a mark is reported.
    void observeQAVO_imageItems() override { ++observed; }
    quint64 countOfImageItems() const override { return count; }
    // The commands are logged by name in the order they come; who sent them is ignored.
    void markAllImages(QObject*) override { calls << QStringLiteral("markAll"); }
    void unmarkAllImages(QObject*) override { calls << QStringLiteral("unmarkAll"); }
    void markImageRange(QObject*) override { calls << QStringLiteral("markRange"); }
    // The hero and compare calls have to exist for the protocol, but no test here looks at them.
    void clearHeroImage(QObject*) override {}
    void clearCompareItems(QObject*) override {}
    void removeCompareItem(QObject*) override {}
    void addCompareItem(const QAVO_ImageURLPtr&, QWidget*) override {}
    void renameFile(const QAVO_ImageURLPtr&, QWidget* view) override
    {
        calls << QStringLiteral("rename");
        // Kept only to be compared later; the widget belongs to the cell.
        renameView = view;
    }
    void updateCurrentImageSettings(QObject*) override { ++settingsReloads; }
    void invalidateLayout() override { ++layoutInvalidations; }

    int observed = 0;
    int settingsReloads = 0;
    int layoutInvalidations = 0;
    // The number of photos the owner claims to have; the mark commands in the menu draw their
    // check boxes for it.
    quint64 count = 12;
    QStringList calls;
    QWidget* renameView = nullptr;

private:
    // Starts as an owner whose limit is reached, so a test that marks calls setCanMark(true)
    // first.
    bool m_canMark = false;
};

QString tempPhoto(const QString& name, int orientation = 1)
{
    const QString path = QavoTest::tempPath(name);
    // A file left by an earlier run would bring its old metadata and marks along.
    QFile::remove(path);
    // Stored as 120 x 80 whatever the orientation; with 5 to 8 it is shown as 80 x 120. An empty
    // path tells the caller that nothing was written.
    if (!QavoTest::makeJpeg(path, {120, 80}, orientation))
        return {};
    return path;
}

// Photo metadata written by the exiv2 program, as a camera or an editor would have left it.
bool setMetadata(const QString& path, const QStringList& commands)
{
    // Each command needs an -M of its own and the file comes last, so two commands make five
    // arguments.
    QStringList arguments;
    for (const QString& command : commands)
        arguments << QStringLiteral("-M") << command;
    arguments << path;
    const QavoTest::ProcessResult result = QavoTest::runProcess(QStringLiteral("exiv2"), arguments, 20000);
    // Reports what exiv2 had to say; the returned bool lets the caller stop the test.
    EXPECT_TRUE(result.succeeded()) << result.standardError.constData();
    return result.succeeded();
}

QStringList workflowItemMenuTexts(const QMenu* menu)
{
    // Separators become "---" so that their places can be checked, and trimming lets an indented
    // row be compared by its words alone.
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("---") : action->text().trimmed());
    return texts;
}

// Opens the cell's menu for real, as a right click does, and closes it again.
void openAndCloseMenu(QAVO_WorkflowItem& cell)
{
    // popup() returns at once, unlike exec(), so the test itself can wait for the menu and hide
    // it. The rows stay in the menu and can be read afterwards.
    cell.contextMenu()->popup(cell.mapToGlobal(QPoint(10, 10)));
    spinUntil([&] { return cell.contextMenu()->isVisible(); }, 2000);
    cell.contextMenu()->hide();
}

// Answers the first alert that appears with the button of that title; its message, or nothing.
QString answerAlert(const QString& answer)
{
    QString text;
    // Polls for up to three seconds, because the alert may appear only after the command has
    // returned. If none comes, the text stays empty.
    spinUntil([&] {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* alert = qobject_cast<QMessageBox*>(widget);
            // An alert that was answered before may still exist, hidden, until it is deleted; it
            // must not be taken for the new one.
            if (!alert || !alert->isVisible())
                continue;
            text = alert->text();
            // The click is queued so that it runs after this walk. A direct one could close the
            // alert and delete it while its buttons are still being gone through.
            for (QAbstractButton* button : MRVKLN_NSObjectOpenSave::alertButtons(alert))
                if (button->text() == answer)
                    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            return true;
        }
        return false;
    }, 3000);
    // Gives the queued click and what it sets off time to run before the caller looks at the
    // result.
    spinFor(50);
    return text;
}

QImage storedPixels(const QString& path)
{
    QImageReader reader(path);
    // The orientation must not be applied here: the turning test compares the pixels as stored,
    // before and after the tag has changed.
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(QAVO_WorkflowItem, FollowsTheOwnersMarkLimitAndMarksThroughTheItem)
{
    CellOwner owner;
    QAVO_WorkflowItem cell;
    const QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(tempPhoto(QStringLiteral("mark.jpg"))));
    cell.setImageItem(item);
    EXPECT_FALSE(cell.canMarkImages());   // no owner: NO
    cell.setWorkflow(&owner);
    // The cell learns of this through the signal, since the owner was set while it still said no.
    owner.setCanMark(true);
    EXPECT_TRUE(cell.canMarkImages());

    cell.setMarked(true);
    EXPECT_TRUE(item->marked());
    // One mark, one report to the owner.
    EXPECT_EQ(owner.observed, 1);
    // The limit is reached: a marked photo can still be unmarked.
    owner.setCanMark(false);
    EXPECT_TRUE(cell.canMarkImages());
    // A mark set on the item elsewhere arrives in the cell.
    item->setMarked(false);
    EXPECT_FALSE(cell.marked());
    // Now the photo is unmarked and the limit still holds, so it cannot be marked. The line above
    // the unmarking said yes only because the photo was marked.
    EXPECT_FALSE(cell.canMarkImages());
    // A change made on the item is reported just as one made in the cell: the count goes from 1 to
    // 2.
    EXPECT_EQ(owner.observed, 2);

    // The owner gone, the cell holds no dangling owner.
    {
        // Destroyed at the closing brace while the cell is still attached to it.
        CellOwner shortLived;
        cell.setWorkflow(&shortLived);
    }
    EXPECT_EQ(cell.workflow(), nullptr);
    // Without an owner the command has nobody to go to and must simply return.
    cell.markAllImages(nullptr);

    // A cell that is used again must show nothing of its former photo, neither the item nor the
    // picture in the highlight layer.
    cell.prepareForReuse();
    EXPECT_EQ(cell.imageItem(), nullptr);
    EXPECT_TRUE(cell.layerHighlight().contents.isNull());
}

TEST(QAVO_WorkflowItem, HighlightFollowsStateSelectionAndPalette)
{
    QAVO_WorkflowItem cell;
    // Reads the palette afresh at each call, at half opacity, so it gives the colour expected at
    // that moment.
    const auto accent = [&] {
        QColor color = cell.palette().color(QPalette::Active, QPalette::Highlight);
        color.setAlphaF(0.5);
        return color;
    };
    EXPECT_EQ(cell.layerHighlight().borderWidth, 5);
    EXPECT_EQ(cell.layerHighlight().cornerRadius, 10);

    cell.setHighlightState(QAVO_WorkflowItem::HighlightAsDropTarget);
    EXPECT_EQ(cell.layerHighlight().borderColor, QColor(Qt::red));
    cell.setHighlightState(QAVO_WorkflowItem::HighlightNone);
    // No highlight means a fully transparent border; the test looks at the alpha and not at the
    // width.
    EXPECT_EQ(cell.layerHighlight().borderColor.alpha(), 0);

    cell.setSelected(true);
    EXPECT_EQ(cell.layerHighlight().borderColor, accent());
    // Selection colours two layers, the border of the highlight and the background behind it,
    // while the drop target is checked on the border alone.
    EXPECT_EQ(cell.layerSuper().backgroundColor, accent());
    // Deselection highlight and none on a selected cell change nothing.
    cell.setHighlightState(QAVO_WorkflowItem::HighlightForDeselection);
    cell.setHighlightState(QAVO_WorkflowItem::HighlightNone);
    EXPECT_EQ(cell.layerSuper().backgroundColor, accent());

    // A new accent colour is followed.
    cell.setSelected(true);
    QPalette palette = cell.palette();
    palette.setColor(QPalette::Highlight, QColor(0, 160, 60));
    cell.setPalette(palette);
    // The channels of the new accent at half opacity. The border has changed although the
    // selection was not set again after the palette.
    EXPECT_EQ(cell.layerHighlight().borderColor, QColor::fromRgbF(0, 160 / 255.0, 60 / 255.0, 0.5));

    cell.setSelected(false);
    EXPECT_EQ(cell.layerSuper().backgroundColor.alpha(), 0);
    EXPECT_EQ(cell.layerHighlight().borderColor.alpha(), 0);

    // The band is 95 % of the thumbnail view, centred.
    cell.resize(200, 220);
    cell.show();
    const QRectF band = cell.layerHighlightFrame();
    const QRect view = cell.viewThumbnail()->rect();
    // For example, a thumbnail view 180 pixels high gets a band of 171.
    EXPECT_NEAR(band.height(), view.height() * 0.95, 0.01);
    // QRectF gives the exact centre. QRect::center() rounds to whole pixels and could be half a
    // pixel off, far more than the 0.01 allowed.
    EXPECT_NEAR(band.center().y(), QRectF(view).center().y(), 0.01);

    // Only a double click inside the thumbnail counts.
    const QPointF inside = cell.viewThumbnail()->geometry().center();
    // Three pixels above the bottom edge of the cell, at y 217 of 220.
    const QPointF below(10, cell.height() - 3);
    const QMouseEvent twiceInside(QEvent::MouseButtonDblClick, inside, cell.mapToGlobal(inside), Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
    const QMouseEvent twiceBelow(QEvent::MouseButtonDblClick, below, cell.mapToGlobal(below), Qt::LeftButton,
                                 Qt::LeftButton, Qt::NoModifier);
    // The same place as the first event but a single press, so that the kind of event is tested as
    // well as the position. None of the three is sent; the cell is only asked to judge them.
    const QMouseEvent onceInside(QEvent::MouseButtonPress, inside, cell.mapToGlobal(inside), Qt::LeftButton,
                                 Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(cell.isDoubleClickOnImageThumbnail(&twiceInside));
    EXPECT_FALSE(cell.isDoubleClickOnImageThumbnail(&twiceBelow));
    EXPECT_FALSE(cell.isDoubleClickOnImageThumbnail(&onceInside));
}

TEST(QAVO_WorkflowItem, TheMenuShowsEachRowOnceHowOftenItOpens)
{
    // Two QR codes and camera metadata without a lens maker.
    const QString path = QavoTest::tempPath(QStringLiteral("menu.png"));
    QImage photo(640, 320, QImage::Format_RGB32);
    photo.fill(Qt::white);
    {
        // The block ends the painter before the photo is saved.
        QPainter painter(&photo);
        // The codes cover x 20 to 280 and 350 to 610, which leaves white around both; a reader
        // needs that margin to find them.
        painter.drawImage(QRect(20, 20, 260, 260), MRVKLN_2dCodeGenerator::QRCodeWithMessage(QStringLiteral("ORDER-1")));
        painter.drawImage(QRect(350, 20, 260, 260), MRVKLN_2dCodeGenerator::QRCodeWithMessage(QStringLiteral("ORDER-2")));
    }
    ASSERT_TRUE(photo.save(path));
    // Written before the item is made, so that the item never sees the file without its metadata.
    ASSERT_TRUE(setMetadata(path, {QStringLiteral("set Exif.Image.Model Booth Cam"),
                                   QStringLiteral("set Exif.Photo.CameraOwnerName Studio North"),
                                   QStringLiteral("set Exif.Image.Artist Ann Example")}));

    CellOwner owner;
    QAVO_WorkflowItem cell;
    const QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
    // Detection finishes later, and the copy rows are built from its result, so the menu must not
    // be opened before there is a value.
    item->setDetectBarcodes(true);
    ASSERT_TRUE(spinUntil([&] { return !item->barcodeStringValue().isNull(); }));
    cell.setImageItem(item);
    cell.setWorkflow(&owner);
    cell.resize(200, 220);
    cell.show();

    openAndCloseMenu(cell);
    const QStringList first = workflowItemMenuTexts(cell.contextMenu());
    // Rows for the photo are put in as the menu opens. Opening it three times shows that the old
    // ones are replaced and do not pile up.
    openAndCloseMenu(cell);
    openAndCloseMenu(cell);
    const QStringList third = workflowItemMenuTexts(cell.contextMenu());
    EXPECT_EQ(third, first);
    // The cell remembers by file name which photo the menu was last filled for.
    EXPECT_EQ(cell.didUpdateMenu(), QStringLiteral("menu.png"));
    EXPECT_EQ(third.count(QStringLiteral("Copy Barcode Value: ORDER-1")), 1);
    EXPECT_EQ(third.count(QStringLiteral("Copy Barcode Value: ORDER-2")), 1);
    EXPECT_EQ(third.count(QStringLiteral("menu.png")), 1);
    // The second code has the last copy row; after it come a separator and the row with the file
    // name.
    const qsizetype copyRow = third.indexOf(QStringLiteral("Copy Barcode Value: ORDER-2"));
    EXPECT_EQ(third.value(copyRow + 1), QStringLiteral("---"));
    EXPECT_EQ(third.value(copyRow + 2), QStringLiteral("menu.png"));
    // Labels and values are rows of their own, and each may occur only once.
    for (const QString& pair : {QStringLiteral("Pixel Dimensions"), QStringLiteral("(640 x 320)"), QStringLiteral("Camera Model"),
                                QStringLiteral("Booth Cam"), QStringLiteral("Camera Owner"), QStringLiteral("Studio North"),
                                QStringLiteral("Artist"), QStringLiteral("Ann Example")})
        EXPECT_EQ(third.count(pair), 1) << pair.toStdString();
    EXPECT_FALSE(third.contains(QStringLiteral("Camera Lens Maker")));
    EXPECT_FALSE(third.contains(QStringLiteral("Image Orientation")));   // a PNG without orientation

    // The mark commands carry their check boxes for the owner's count.
    const QList<QAction*> actions = cell.contextMenu()->actions();
    // value(0) gives an invalid size when there is no icon, so that case fails the comparison
    // instead of reading past the end of the list.
    EXPECT_EQ(actions.at(0)->icon().availableSizes().value(0), QSize(72, 16));

    // Copying puts the payload on the clipboard.
    QGuiApplication::clipboard()->clear();
    for (QAction* action : actions)
        if (action->text() == QLatin1String("Copy Barcode Value: ORDER-1"))
            action->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ORDER-1"));

    cell.setIndex(7);
    // The thumbnail is loaded in the background; a picture of the cell taken earlier would be
    // empty.
    ASSERT_TRUE(spinUntil([&] { return !cell.thumbnail().isNull(); }));
    // A shadow falls under the picture: just below it the cell is darker than in its corner.
    const QImage plain = cell.grab().toImage();
    // The frame is relative to the thumbnail view, while the grabbed image covers the whole cell,
    // so it is moved by the position of the view.
    const QRectF picture = cell.layerHighlightContentsFrame().translated(cell.viewThumbnail()->pos());
    const QColor under = plain.pixelColor(int(picture.center().x()), int(picture.bottom()) + 3);
    const QColor corner = plain.pixelColor(1, 1);
    // More than ten levels darker, so that a slight variation of the background does not count as
    // a shadow.
    EXPECT_LT(under.lightness(), corner.lightness() - 10);
    EXPECT_FALSE(saveControlSnapshot(plain, QStringLiteral("QAVO_WorkflowItem_plain")).isEmpty());
    cell.setSelected(true);
    // Left open this time, because the menu itself is saved as a picture below.
    cell.contextMenu()->popup(cell.mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(spinUntil([&] { return cell.contextMenu()->isVisible(); }, 2000));
    EXPECT_FALSE(saveControlSnapshot(&cell, QStringLiteral("QAVO_WorkflowItem_highlighted")).isEmpty());
    EXPECT_FALSE(saveControlSnapshot(cell.contextMenu(), QStringLiteral("QAVO_WorkflowItem_menu")).isEmpty());
    cell.contextMenu()->hide();
}

TEST(QAVO_WorkflowItem, APhotoWithoutBarcodesGetsNoCopyRowsAndTheLensMakerShows)
{
    // Orientation 6 is a quarter turn: the 120 x 80 pixels are shown as 80 x 120, which is the
    // size the menu must give, and the orientation gets a row.
    const QString path = tempPhoto(QStringLiteral("plain.jpg"), 6);
    // A hostile owner field: one row shows no more than 200 characters of it.
    ASSERT_TRUE(setMetadata(path, {QStringLiteral("set Exif.Photo.LensMake Lensworks"),
                                   QStringLiteral("set Iptc.Application2.Copyright (c) Studio North"),
                                   QStringLiteral("set Exif.Photo.CameraOwnerName ") + QString(20000, QLatin1Char('x'))}));
    QAVO_WorkflowItem cell;
    cell.setImageItem(QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path)));
    // An item image 60 x 40 is scaled to 30 x 20.
    QAction* big = cell.contextMenu()->actions().at(5);
    QPixmap picture(60, 40);
    picture.fill(Qt::blue);
    big->setIcon(QIcon(picture));
    // Called directly, as this cell is never shown and its menu never opened. The same call scales
    // the icons and fills in the rows of the photo.
    cell.menuNeedsUpdate(cell.contextMenu());
    // Exactly one size is left, so the large picture is not kept beside the small one. Both sides
    // are halved, which keeps the shape.
    EXPECT_EQ(big->icon().availableSizes(), QList<QSize>{QSize(30, 20)});
    const QStringList texts = workflowItemMenuTexts(cell.contextMenu());
    EXPECT_FALSE(texts.join('\n').contains(QStringLiteral("Copy Barcode Value")));
    EXPECT_EQ(texts.count(QStringLiteral("---")), 3);   // the fixed ones only
    EXPECT_EQ(texts.count(QStringLiteral("Camera Lens Maker")), 1);
    EXPECT_EQ(texts.count(QStringLiteral("Lensworks")), 1);
    EXPECT_EQ(texts.count(QStringLiteral("(c) Studio North")), 1);
    EXPECT_EQ(texts.count(QStringLiteral("(80 x 120)")), 1);
    EXPECT_EQ(texts.count(QStringLiteral("Image Orientation")), 1);
    const qsizetype owner = texts.indexOf(QStringLiteral("Camera Owner"));
    // If the label were missing, the index would be -1 and the next line would look at the first
    // row of the menu.
    ASSERT_GE(owner, 0);
    // The ellipsis is part of the limit: 199 letters and one sign make 200 characters.
    EXPECT_EQ(texts.value(owner + 1), QString(199, QLatin1Char('x')) + QChar(0x2026));
}

TEST(QAVO_WorkflowItem, TheChromaKeyEditorOpensBelowTheThumbnail)
{
    CellOwner owner;
    QAVO_WorkflowItem cell;
    cell.setWorkflow(&owner);
    const QUrl url = QUrl::fromLocalFile(tempPhoto(QStringLiteral("keyed.jpg")));
    cell.setImageItem(QAVO_ImageURL::initWithURL(url));
    QUrl opened;
    QWidget* anchor = nullptr;
    // A value that is not expected, so an opener that was never called is noticed.
    int edge = -1;
    // Takes the place of the real editor and only writes down what the cell passes on, so no
    // window opens.
    ZoomShiftViewController::setChromaKeyEditorOpener(
        [&](const QUrl& photo, QWidget* at, int preferredEdge, QAVO_TemplateViewController* canvas) {
            opened = photo;
            anchor = at;
            edge = preferredEdge;
            EXPECT_EQ(canvas, nullptr);   // the owner has no workflow window
        });
    cell.editCKSettings(nullptr);
    // The opener is static and its lambda refers to locals of this test, so it has to be taken out
    // before they go.
    ZoomShiftViewController::setChromaKeyEditorOpener({});
    EXPECT_EQ(opened, url);
    EXPECT_EQ(anchor, cell.viewThumbnail());
    EXPECT_EQ(edge, 1);
}

TEST(QAVO_WorkflowItem, TheMarkCommandsAndRenameGoToTheOwner)
{
    CellOwner owner;
    QAVO_WorkflowItem cell;
    cell.setWorkflow(&owner);
    cell.setImageItem(QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(tempPhoto(QStringLiteral("owner.jpg")))));
    // Triggers the rows from top to bottom. The beginnings of the words pick them, so one more row
    // of that kind would lengthen the owner's list and fail the comparison.
    for (QAction* action : cell.contextMenu()->actions())
        if (action->text().startsWith(QLatin1String("Mark")) || action->text().startsWith(QLatin1String("Unmark"))
            || action->text().startsWith(QLatin1String("Rename")))
            action->trigger();
    EXPECT_EQ(owner.calls, (QStringList{"markAll", "unmarkAll", "markRange", "rename"}));
    // The owner is given the thumbnail view, not the whole cell, as the place for the renaming.
    EXPECT_EQ(owner.renameView, cell.viewThumbnail());
}

TEST(QAVO_WorkflowItem, TrashIsUndoneAndRedone)
{
    QAVO_WorkflowItem cell;
    QUndoStack stack;
    // This cell is not shown in a window, so it is handed its undo stack.
    cell.setUndoStack(&stack);
    const QString path = tempPhoto(QStringLiteral("trash me.jpg"));
    cell.setImageItem(QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path)));
    spinFor(100);   // the item notes its first appearance in the file
    // Read only after the wait, because the item's note changes the file; bytes taken earlier
    // would not match what undo brings back.
    const QByteArray bytes = QavoTest::fileBytes(path);

    cell.moveToTrash(nullptr);
    EXPECT_FALSE(QFile::exists(path));
    // The desktop trash keeps the file under "files" and a record of where it came from under
    // "info". Undo has to clear away both.
    const QDir trash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash"));
    EXPECT_TRUE(QFile::exists(trash.filePath(QStringLiteral("files/trash me.jpg"))));
    EXPECT_EQ(stack.undoText(), QStringLiteral("Move File to Trash"));

    stack.undo();
    EXPECT_EQ(QavoTest::fileBytes(path), bytes);
    EXPECT_FALSE(QFile::exists(trash.filePath(QStringLiteral("files/trash me.jpg"))));
    EXPECT_FALSE(QFile::exists(trash.filePath(QStringLiteral("info/trash me.jpg.trashinfo"))));

    stack.redo();
    EXPECT_FALSE(QFile::exists(path));
    stack.undo();
    // Undoing after a redo works as well, and it puts the file back for the step below.
    EXPECT_TRUE(QFile::exists(path));

    // A file that is gone already: nothing to undo.
    QFile::remove(path);
    cell.moveToTrash(nullptr);
    // Closes the alert that may come up, so that it does not stay open for the next test; its text
    // is not compared.
    answerAlert(QStringLiteral("OK"));
    EXPECT_EQ(stack.count(), 1);
}

TEST(QAVO_WorkflowItem, RemovingTheSettingsRecordIsConfirmedAndUndoable)
{
    CellOwner owner;
    QAVO_WorkflowItem cell;
    cell.setWorkflow(&owner);
    cell.resize(200, 220);
    cell.show();
    const QString path = tempPhoto(QStringLiteral("settings.jpg"));
    const QUrl url = QUrl::fromLocalFile(path);
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(url, QVariantMap{{QStringLiteral("image1"), QVariantMap{{QStringLiteral("rotation"), 0.5}}}}));
    cell.setImageItem(QAVO_ImageURL::initWithURL(url));
    spinFor(100);   // the item notes its first appearance in the record
    // The reference for the undo. It is taken after the item's note, so it holds that as well as
    // the rotation.
    const std::optional<QVariantMap> record = NSURL_QAVOXMP::qavoXMP(url);
    ASSERT_TRUE(record && record->contains(QStringLiteral("image1")));
    QStringList posted;
    // Collects the file path of each notification; the length of the list tells how many were
    // sent.
    const NotificationCenter::Token token = NotificationCenter::defaultCenter().addObserver(
        QAVO_WorkflowItem::kDidUpdateFileXMPNotification, {}, DispatchQueue(),
        [&](const Notification& notification) { posted << notification.object.toString(); });

    cell.removeQavoXMP(nullptr);
    // The command returns while its alert is still open, so it can be answered here. The question
    // names the file, and Cancel leaves record and notifications untouched.
    EXPECT_EQ(answerAlert(QStringLiteral("Cancel")), QStringLiteral("Really Remove All Saved Settings from settings.jpg?"));
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(url), record);
    EXPECT_TRUE(posted.isEmpty());

    cell.removeQavoXMP(nullptr);
    answerAlert(QStringLiteral("OK"));
    QUndoStack* stack = cell.undoStack();
    ASSERT_NE(stack, nullptr);   // the window got one
    EXPECT_EQ(stack->undoText(), QStringLiteral("Remove All Custom Settings"));
    // Counts as removed whether the record is gone or merely empty.
    EXPECT_TRUE(NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap()).isEmpty());
    EXPECT_EQ(posted, QStringList{path});
    EXPECT_EQ(owner.settingsReloads, 1);

    // Removing, undoing and redoing each post once and make the owner reload once, so both counts
    // end at 3.
    stack->undo();
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(url), record);
    EXPECT_EQ(posted.size(), 2);
    stack->redo();
    EXPECT_TRUE(NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap()).isEmpty());
    EXPECT_EQ(posted.size(), 3);
    EXPECT_EQ(owner.settingsReloads, 3);
    // The lambda refers to posted, so the observer has to go before the list does.
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(QAVO_WorkflowItem, TurnsKeepTheMirrorAndComeRound)
{
    // Goes through all eight EXIF orientations. Four quarter turns one way must lead back to the
    // start: turned right, 2 becomes 7, then 4, then 5, then 2 again. A mirrored value stays among
    // the mirrored ones at each step.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        int right = orientation, left = orientation;
        for (int turn = 0; turn < 4; ++turn) {
            right = QAVO_WorkflowItem::orientationTurnedRight(right);
            left = QAVO_WorkflowItem::orientationTurnedLeft(left);
            EXPECT_EQ(ImageOrientation::isMirrored(right), ImageOrientation::isMirrored(orientation));
        }
        EXPECT_EQ(right, orientation);
        EXPECT_EQ(left, orientation);
        EXPECT_EQ(QAVO_WorkflowItem::orientationTurnedLeft(QAVO_WorkflowItem::orientationTurnedRight(orientation)), orientation);
    }
    // A photo without an orientation is treated as upright, like 1: a right turn gives 6 and a
    // left turn gives 8.
    EXPECT_EQ(QAVO_WorkflowItem::orientationTurnedRight(QVariant()), 6);
    EXPECT_EQ(QAVO_WorkflowItem::orientationTurnedLeft(QVariant()), 8);
    EXPECT_EQ(QAVO_WorkflowItem::orientationTurnedRight(2), 7);
    EXPECT_EQ(QAVO_WorkflowItem::orientationTurnedLeft(2), 5);
}

TEST(QAVO_WorkflowItem, TurningRewritesOnlyTheOrientationOfTheFile)
{
    CellOwner owner;
    QAVO_WorkflowItem cell;
    cell.setWorkflow(&owner);
    const QString path = tempPhoto(QStringLiteral("turn.jpg"), 2);
    // Taken before the turn, as the reference for the stored pixels.
    const QImage stored = storedPixels(path);
    cell.setImageItem(QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path)));

    cell.rotateImageRight(nullptr);
    // Read back with the exiv2 program, so the check does not rely on the code that wrote the tag.
    const QavoTest::ProcessResult exif =
        QavoTest::runProcess(QStringLiteral("exiv2"), {QStringLiteral("-pv"), QStringLiteral("-g"), QStringLiteral("Exif.Image.Orientation"), path});
    ASSERT_TRUE(exif.succeeded()) << exif.standardError.constData();
    // The mirrored 2 turned right is 7. The space before the digit keeps a longer number that ends
    // in 7 from matching.
    EXPECT_TRUE(exif.standardOutput.trimmed().endsWith(" 7")) << exif.standardOutput.constData();
    EXPECT_EQ(owner.layoutInvalidations, 1);
    // The pixels are as they were; what is shown is them turned and mirrored as 7 says.
    EXPECT_TRUE(storedPixels(path) == stored);
    const QImage shown = MRVKLN_Extras_NSURL_Image::asCGImage(QUrl::fromLocalFile(path));
    // 7 swaps the sides, so the 120 x 80 pixels appear as 80 x 120, with the marked corner where
    // that orientation puts it.
    ASSERT_EQ(shown.size(), QSize(80, 120));
    EXPECT_EQ(ImageTest::markedCorners(shown, shown.rect(), 6), QList<ImageTest::Corner>{ImageTest::markerCorner(7)});

    // Turning back from 7 gives the 2 the file started with.
    cell.rotateImageLeft(nullptr);
    EXPECT_EQ(QavoTest::readExifOrientation(path), 2);

    // Without a file nothing happens.
    QAVO_WorkflowItem empty;
    empty.setWorkflow(&owner);
    empty.rotateImageRight(nullptr);
    // One call for the right turn and one for the left; the cell without a photo has added none.
    EXPECT_EQ(owner.layoutInvalidations, 2);
}

TEST(QAVO_WorkflowItem, TheFullScreenPreviewMarksThePhotoAndGoesAwayOnExit)
{
    CellOwner owner;
    QAVO_WorkflowItem cell;
    cell.setWorkflow(&owner);
    EXPECT_EQ(cell.displayImageFullScreen(nullptr), nullptr);   // no photo, no view

    const QString path = tempPhoto(QStringLiteral("full.jpg"), 6);
    const QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
    cell.setImageItem(item);
    // The view goes away by itself after the exit, so it is held by a pointer that turns null with
    // it.
    QPointer<QAVO_FullScreenImageView> view = cell.displayImageFullScreen(nullptr);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isInFullScreenMode());
    EXPECT_EQ(view->image().size(), QSize(80, 120));   // upright
    // No delay is set: the preview stays until the user leaves it.
    EXPECT_FALSE(view->autoExitDelay().has_value());
    ASSERT_NE(view->contextMenu(), nullptr);
    const QList<QAction*> actions = view->contextMenu()->actions();
    // The rows are used by position below, so a different number ends the test here.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions.at(0)->text(), QStringLiteral("Exit Full Screen"));
    EXPECT_TRUE(actions.at(1)->isSeparator());

    // The menu item and the view's mark both reach the photo and the owner.
    actions.at(2)->setChecked(true);
    EXPECT_TRUE(item->marked());
    EXPECT_TRUE(cell.marked());
    // Remembered because only the growth matters: the unmarking must be reported, however many
    // reports came before.
    const int observed = owner.observed;
    view->setMarked(false);
    EXPECT_FALSE(item->marked());
    EXPECT_GT(owner.observed, observed);

    actions.at(0)->trigger();
    EXPECT_TRUE(spinUntil([&] { return view.isNull(); }, 3000));
}
