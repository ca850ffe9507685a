// The workflow canvas's drops of photo files onto wells and the context menu of a well.
#include "QAVO_TemplateEditorView2.h"

#include "QAVO_Template.h"
#include "QAVO_TemplateCanvasOwner.h"
#include "QAVO_TemplateCanvas_p.h"

#include "DispatchQueue.h"
#include "ImageSource.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSString.h"
#include "Uti.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QScreen>

#include <atomic>

using templatecanvas::isImageFile;
using templatecanvas::photoURL;

namespace {

// Entries looked at while walking a folder for the menu, whatever they are.
constexpr int kMaxMenuEntriesVisited = 20000;
// Edge in pixels of the square a menu picture is fitted into: a photo of 3000 by 2000 ends up 64
// wide and about 43 high.
constexpr int kMenuThumbnailEdge = 64;
const QString kEllipsis = QStringLiteral("\u2026");

// A local regular file the decoder reads: what may be dropped into a well.
bool isReadablePhoto(const QUrl& url)
{
    // Other schemes are refused first, because toLocalFile() gives an empty path for them.
    if (!url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    if (!info.isFile())
        return false;
    Error error;
    // Opening is the real test, whatever the file's extension; a source that opens but holds no
    // picture is refused as well.
    const ImageSource source = ImageSource::openFile(info.absoluteFilePath(), &error);
    return source.isValid() && source.count() > 0;
}

// Menu thumbnails are decoded one after the other, off the main thread.
DispatchQueue menuThumbnailQueue()
{
    // Built at the first call and then shared, so the jobs of successive menus line up in the same
    // serial queue.
    static const DispatchQueue queue = DispatchQueue::serial(QByteArrayLiteral("com.vantorel.qavo.queue.canvasMenuThumbnails"));
    return queue;
}

// Runs on the thumbnail queue, so it stays with QImage; the QPixmap is made later on the main
// thread. A file that can't be read gives a null image, which the caller tests.
QImage menuThumbnail(const QString& path)
{
    Error error;
    const ImageSource source = ImageSource::openFile(path, &error);
    if (!source.isValid())
        return {};
    // Decoded at a reduction of 8, then scaled smoothly to the menu size. A null picture is passed
    // on as it is, since scaling one only draws a warning from Qt.
    const QImage picture = source.decode({0, true, 8}, &error);
    return picture.isNull() ? picture : picture.scaled(kMenuThumbnailEdge, kMenuThumbnailEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// ---- Drops

void QAVO_TemplateEditorView2::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends move events only to a widget that accepted the enter event, so everything is let in
    // here and judged by position in dragMoveEvent.
    event->accept();
}

// Looks at the place and at whether there are URLs, and opens no file while the pointer moves. A
// file that is no photo can therefore be shown as welcome here and still be refused in dropPhoto.
void QAVO_TemplateEditorView2::dragMoveEvent(QDragMoveEvent* event)
{
    const QAVO_TemplatePtr well = imageHostingLayerUnderPoint(event->position(), false);
    const bool wellThere = well && (well->layerType() == QAVO_Template::LayerTypeImage || well->layerType() == QAVO_Template::LayerTypeContainer);
    if (wellThere && event->mimeData()->hasUrls() && (event->possibleActions() & Qt::CopyAction)) {
        // Fixed to a copy even when the source proposes a move: after a move the source may delete
        // its own file, while the well keeps just the path.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void QAVO_TemplateEditorView2::dropEvent(QDropEvent* event)
{
    bool taken = false;
    // The URLs are tried in their order until one is taken: with a folder, a text file and two
    // photos, the first photo is used and the last one is not looked at.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (dropPhoto(url, event->position())) {
            taken = true;
            break;   // one photo fills one well
        }
    }
    if (taken) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();   // no photo file, or no well there: refused
    }
}

// Returns true once the photo is in a well; on false the template is unchanged. The well is looked
// up before the file is opened, so a drop beside the wells costs no decoding.
bool QAVO_TemplateEditorView2::dropPhoto(const QUrl& photo, const QPointF& viewPoint)
{
    QAVO_TemplatePtr layer = imageHostingLayerUnderPoint(viewPoint, false);
    if (layer && layer->layerType() == QAVO_Template::LayerTypeContainer) {
        // A container can't hold a photo itself, so its first image well stands in for it; a
        // container without one is treated like a drop on empty canvas.
        const QList<QAVO_TemplatePtr> wells = layer->layersOfType(QAVO_Template::LayerTypeImage);
        layer = wells.isEmpty() ? nullptr : wells.first();
    } else if (layer && layer->layerType() != QAVO_Template::LayerTypeImage) {
        layer.reset();
    }
    if (!layer) {
        Logger::debug(QStringLiteral("-[QAVO_TemplateEditorView2 performDragOperation:] no well under the drop"));
        return false;
    }
    if (!isReadablePhoto(photo)) {
        Logger::debug(QStringLiteral("-[QAVO_TemplateEditorView2 performDragOperation:] %1 is no photo file").arg(Logger::escaped(photo.toString())));
        return false;
    }
    Logger::verbose(QStringLiteral("Drag to image '%1' by %2").arg(Logger::escaped(layer->key()), Logger::escaped(photo.toLocalFile())));
    putPhotoIntoLayer(photo, layer);
    return true;
}

// Writes the path straight into the well, then lets setUrlImage do the rest. The direct write
// matters for a well inside a container, because embedImageInTemplate compares the container's key
// there and not the well's.
void QAVO_TemplateEditorView2::putPhotoIntoLayer(const QUrl& photo, const QAVO_TemplatePtr& layer)
{
    if (layerPreview())
        layerPreview()->setHidden(false);
    layer->setGraphicPath(photo.toLocalFile());
    // Must be set before setUrlImage, as embedImageInTemplate uses it to pass over the wells that
    // carry another key.
    m_keyUpdatingImage = layer->key();
    // The focus ends before the new photo is embedded, so no zoom or shift of the old photo can be
    // written to the new one.
    clearTemplateEditFocus();
    // False turns off the matching of layouts: a drop keeps the template the operator aimed at,
    // whatever the photo's orientation.
    setUrlImage(photo, false);   // into this well and the wells without a key
}

// ---- The context menu

QString QAVO_TemplateEditorView2::menuTitleForScreen(int index, int count)
{
    // With a single screen there is nothing to tell apart, so the title names none.
    if (count <= 1)
        return QStringLiteral("Show this image") + kEllipsis;
    QString prefix;
    // With two screens the titles are "On main display" and "On external display"; a number
    // appears from three screens on, where index 2 gives "On external display #2".
    if (index == 0)
        prefix = QStringLiteral("On main display ");
    else if (count >= 3)
        prefix = QStringLiteral("On external display #%1 ").arg(index);
    else
        prefix = QStringLiteral("On external display ");
    return prefix + QStringLiteral("show this image") + kEllipsis;
}

// Collects image files from the folder and its subfolders up to three limits: photos found,
// entries visited and depth. The result is sorted by name across folders.
QList<QUrl> QAVO_TemplateEditorView2::photosInFolder(const QString& folder)
{
    QList<QUrl> photos;
    int visited = 0;
    // Breadth first, so that a deep tree cannot hide the photos beside the well's own.
    QList<std::pair<QString, int>> pending{{folder, 0}};
    while (!pending.isEmpty() && photos.size() < kMaxMenuPhotos && visited < kMaxMenuEntriesVisited) {
        // Taking from the front while subfolders are appended at the back is what makes the walk
        // breadth first.
        const auto [directory, depth] = pending.takeFirst();
        const QFileInfoList entries = QDir(directory).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            // This break leaves only the inner loop; the same limits in the while condition then
            // end the walk, since visited has reached 20001 or the list is full.
            if (++visited > kMaxMenuEntriesVisited || photos.size() >= kMaxMenuPhotos)
                break;
            // Dot entries are passed over after being counted, so a folder full of them still uses
            // up the visit limit.
            if (entry.fileName().startsWith(QLatin1Char('.')))
                continue;
            const QUrl url = QUrl::fromLocalFile(entry.absoluteFilePath());
            // The start folder has depth 0. With a depth limit of 3, folders at depth 1 and 2
            // would be read and those below them left out.
            if (entry.isDir()) {
                // Never through links (no loops), never into packages.
                if (!entry.isSymLink() && depth + 1 < kMaxMenuFolderDepth && !MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kPackage))
                    pending.append({entry.absoluteFilePath(), depth + 1});
            } else if (entry.isFile() && isImageFile(url)) {
                photos.append(url);
            }
        }
    }
    // Sorting comes after the limits, so it orders the photos already kept and doesn't decide
    // which are kept. Numbers compare by value: "photo2" comes before "photo10".
    std::sort(photos.begin(), photos.end(), [](const QUrl& a, const QUrl& b) {
        return MRVKLN_NSString::compareCaseInsensitiveNumerical(a.fileName(), b.fileName()) < 0;
    });
    return photos;
}

void QAVO_TemplateEditorView2::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu lives on the stack and exec() blocks until it closes; its destruction at the end of
    // this method is what cancels the waiting thumbnails.
    QMenu menu(QStringLiteral("Template Context Menu"), this);
    menuNeedsUpdate(&menu, event->pos());
    // The owner comes second, so it sees the canvas's entries and its own can make a menu worth
    // showing where no layer was hit.
    if (m_workflowOwner)
        m_workflowOwner->canvasMenuNeedsUpdate(&menu);
    if (!menu.isEmpty())
        menu.exec(event->globalPos());
}

// Fills the menu for the layer under the point. A layer with replaceable content gets the folder's
// other photos; another image layer gets the full-screen entries and, if it holds a photo, the
// clearing one.
void QAVO_TemplateEditorView2::menuNeedsUpdate(QMenu* menu, const QPointF& viewPoint)
{
    menu->clear();
    const QAVO_TemplatePtr layer = layerAtPoint(viewPoint, [](const QAVO_Template& candidate, const QByteArray& pixel) {
        // The fourth byte is taken as alpha, and 153 of 255 is 60 percent, so faint edges don't
        // count as a hit. The cast is needed because char may be signed: 200 would otherwise read
        // as -56.
        const bool opaque = pixel.size() >= 4 && quint8(pixel.at(3)) >= 153;
        return opaque && (candidate.hasReplaceableContent() || candidate.isImageType());
    });
    Logger::verbose(QStringLiteral("-[QAVO_TemplateEditorView2 menuNeedsUpdate:] %1 for layer at %2, %3")
                        .arg(Logger::escaped(menu->title())).arg(viewPoint.x()).arg(viewPoint.y()));
    if (!layer)
        return;
    // The actions and the preview callbacks can run after the view is gone, so they hold this
    // guarded pointer and test it first.
    QPointer<QAVO_TemplateEditorView2> self(this);
    const QUrl current = photoURL(layer->graphicPath());

    if (layer->hasReplaceableContent()) {
        // The other photos of the folder; their thumbnails come as they are decoded.
        const QString folder = QFileInfo(current.toLocalFile()).absolutePath();
        // Shared with the queued jobs, which may outlive the menu; atomic because the main thread
        // sets it while the queue reads it.
        const auto cancelled = std::make_shared<std::atomic<bool>>(false);
        QObject::connect(menu, &QObject::destroyed, [cancelled] { *cancelled = true; });
        for (const QUrl& photo : photosInFolder(folder)) {
            if (photo.toLocalFile() == current.toLocalFile())
                continue;
            QAction* item = menu->addAction(QFileInfo(photo.toLocalFile()).completeBaseName());
            QObject::connect(item, &QAction::triggered, this, [self, layer, photo] {
                if (!self)
                    return;
                // Changes this well alone: setUrlImage is bypassed, so neither the canvas's
                // current photo nor the other wells follow.
                layer->setGraphicPath(photo.toLocalFile());
                // The focus ends in the callback, after the preview has been updated with the new
                // path.
                self->updatePreview([self] {
                    if (!self)
                        return;
                    if (self->layerPreview())
                        self->layerPreview()->setHidden(false);
                    self->clearTemplateEditFocus();
                });
            });
            // The action dies with its menu, perhaps while its thumbnail is being decoded, so the
            // job holds a guarded pointer and not the bare one.
            const QPointer<QAction> target(item);
            const QString path = photo.toLocalFile();
            menuThumbnailQueue().async([target, path, cancelled] {
                if (*cancelled)
                    return;
                const QImage thumbnail = menuThumbnail(path);
                // Back on the main thread, where actions are deleted and pixmaps may be made;
                // testing the pointer there can't race with the menu's end.
                MRVKLN_Dispatch::performAsyncOnMainQueue([target, thumbnail] {
                    if (target && !thumbnail.isNull())
                        target->setIcon(QIcon(QPixmap::fromImage(thumbnail)));
                });
            });
        }
        return;
    }
    if (!layer->isImageType())
        return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Counted down, so the external screens come first and the main one, index 0, is nearest the
    // end of the menu.
    for (int index = int(screens.size()) - 1; index >= 0; --index) {
        QScreen* screen = screens.at(index);
        // The disabled entry serves as a heading for the two actions below it.
        menu->addAction(menuTitleForScreen(index, int(screens.size())))->setEnabled(false);
        const QIcon fullScreen = QIcon::fromTheme(QStringLiteral("view-fullscreen"));
        const QString indent = screens.size() > 1 ? QStringLiteral("    ") : QString();
        QObject::connect(menu->addAction(fullScreen, indent + QStringLiteral("Full screen in current template")), &QAction::triggered, this,
                         [self, current, screen = QPointer<QScreen>(screen)] {
                             // The screen is held by a guarded pointer, since it can be unplugged
                             // while the menu is open; the owner then receives null for it.
                             if (self && self->m_workflowOwner)
                                 self->m_workflowOwner->fullScreenPreviewImage(current, self->templateObject(), false, screen);
                         });
        QObject::connect(menu->addAction(fullScreen, indent + QStringLiteral("Full screen in alternate template")), &QAction::triggered, this,
                         [self, current, screen = QPointer<QScreen>(screen)] {
                             // The alternate template is asked for with a null template and the
                             // flag set to true, where the entry above hands over the canvas's
                             // own.
                             if (self && self->m_workflowOwner)
                                 self->m_workflowOwner->fullScreenPreviewImage(current, nullptr, true, screen);
                         });
        menu->addSeparator();
    }
    // Offered only when the well holds an image file, so a well with the placeholder has nothing
    // to clear.
    if (isImageFile(current)) {
        QObject::connect(menu->addAction(QIcon::fromTheme(QStringLiteral("process-stop")), QStringLiteral("Clear this image")),
                         &QAction::triggered, this, [self, layer] {
                             if (!self)
                                 return;
                             // The placeholder text, not an empty path, marks a well without a
                             // photo, the same value embedImageInTemplate writes.
                             layer->setGraphicPath(QAVO_Template::kImageFilePlaceholder);
                             self->clearTemplateEditFocus();
                             if (self->m_workflowOwner)
                                 self->m_workflowOwner->deselectAllPhotos();
                             self->updatePreview([self] {
                                 if (self && self->layerPreview())
                                     self->layerPreview()->setHidden(false);
                             });
                         });
    }
}
