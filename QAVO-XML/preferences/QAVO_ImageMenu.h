#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class QAction;
class QMenu;
class QWidget;

// The pop-up menus that choose a picture from a folder of the data tree: the wallpaper shown when
// a sitting starts and the banner of the customer-information panel. One item per picture (in the
// Finder's order, digits as numbers) with a 64-pixel thumbnail decoded off the main thread, the
// remove or restore item the stored choice calls for, and an item that opens the folder. A folder
// without pictures is opened instead of a menu. Main thread only.
class QAVO_ImageMenu
{
public:
    static const QString kWallpaperKey;   // "prefWallPaperStartSittingFullScreen"
    static const QString kBannerKey;      // "prefCustomerInfoBanner"
    static constexpr int kThumbnailEdge = 64;

    // The pictures of the folder and its sub-folders, sorted by file name.
    static QList<QUrl> imagesInFolder(const QUrl& folder);
    // A picture at most `edge` pixels on its longer side, upright; null when it cannot be read.
    static QImage thumbnail(const QString& path, int edge = kThumbnailEdge);

    // The menus, owned by the caller, with the item to put under the pointer (null for none); a
    // null menu when the folder was opened instead.
    struct Built
    {
        QMenu* menu = nullptr;
        QAction* current = nullptr;
    };
    static Built wallpaperMenu(QWidget* parent);
    static Built bannerMenu(QWidget* parent);
    // The banner the registration gives: a URL, or a non-empty path made a file URL; else none.
    static QUrl defaultBannerURL();

    // Shows the menu at the pointer, the given item under it; the menu is deleted after.
    static void popUp(const Built& built);
};
