/*
 * Builds the wallpaper and banner menus from the pictures in a folder and stores the clicked
 * picture's URL under the matching defaults key. Both builders go through startMenu, which gives
 * back an empty Built when there are no pictures; popUp accepts that and does nothing. Items are
 * created at once with their titles, while thumbnails are decoded on a global queue and reach the
 * items later on the main queue. A removal item deletes the stored value, so the registered
 * default applies again.
 */
#include "QAVO_ImageMenu.h"

#include "CustomerInfoView.h"
#include "QAVO.h"

#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSString.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "ImageSource.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStyle>

#include <algorithm>

const QString QAVO_ImageMenu::kWallpaperKey = QStringLiteral("prefWallPaperStartSittingFullScreen");
const QString QAVO_ImageMenu::kBannerKey = QStringLiteral("prefCustomerInfoBanner");

namespace {

// A stored folder URL (its path ends in "/") stands for no choice.
bool isChosenFile(const QUrl& url)
{
    // The slash test needs no disk access; isDir then catches a folder stored without its final
    // slash. A picture that has since been deleted still counts as chosen, so its removal is still
    // offered.
    return url.isValid() && !url.isEmpty() && !url.path().endsWith(QLatin1Char('/'))
           && !QFileInfo(url.toLocalFile()).isDir();
}

QIcon standardIcon(QStyle::StandardPixmap pixmap)
{
    return QApplication::style()->standardIcon(pixmap);
}

// One item per picture; its thumbnail is decoded on a global queue and set while the menu lives.
QAction* addImageItem(QMenu* menu, const QUrl& url, const QString& title, std::function<void()> choose)
{
    QAction* item = menu->addAction(title);
    // The menu is the context object, so the connection ends with it.
    QObject::connect(item, &QAction::triggered, menu, std::move(choose));
    const QPointer<QAction> guarded(item);
    const QString path = url.toLocalFile();
    // The worker only carries the guarded pointer along and never touches the action. It hands
    // over a QImage because QPixmap belongs to the GUI thread; the conversion and the null check
    // both happen on the main queue, where the menu is also deleted.
    DispatchQueue::global().async([guarded, path] {
        const QImage picture = QAVO_ImageMenu::thumbnail(path);
        if (picture.isNull())
            return;
        DispatchQueue::main().async([guarded, picture] {
            if (guarded)
                guarded->setIcon(QIcon(QPixmap::fromImage(picture)));
        });
    });
    return item;
}

// The folder's pictures and a new menu for them; with none the folder is opened and no menu made.
QAVO_ImageMenu::Built startMenu(const QUrl& folder, const QString& name, QWidget* parent, QList<QUrl>* images)
{
    *images = QAVO_ImageMenu::imagesInFolder(folder);
    if (images->isEmpty()) {
        MRVKLN_Extras_NSURL::openInDefaultApp(folder);
        return {};
    }
    QAVO_ImageMenu::Built built;
    built.menu = new QMenu(parent);
    built.menu->setObjectName(name);
    return built;
}

QAction* addRevealItem(QMenu* menu, const QString& title, const QUrl& folder)
{
    QAction* reveal = menu->addAction(standardIcon(QStyle::SP_DirOpenIcon), title);
    QObject::connect(reveal, &QAction::triggered, menu, [folder] { MRVKLN_Extras_NSURL::openInDefaultApp(folder); });
    return reveal;
}

} // namespace

QList<QUrl> QAVO_ImageMenu::imagesInFolder(const QUrl& folder)
{
    QList<QUrl> images;
    // A missing folder gives the same empty list as a folder without pictures.
    if (!QFileInfo(folder.toLocalFile()).isDir())
        return images;
    MRVKLN_Extras_NSURL::enumerateContentImageItems(folder, [&images](const QUrl& item) { images.append(item); });
    // Only file names are compared, so pictures from different sub-folders are mixed in one order,
    // with "2.jpg" ahead of "10.jpg".
    std::sort(images.begin(), images.end(), [](const QUrl& a, const QUrl& b) {
        return MRVKLN_NSString::compareCaseInsensitiveNumerical(a.fileName(), b.fileName()) < 0;
    });
    return images;
}

QImage QAVO_ImageMenu::thumbnail(const QString& path, int edge)
{
    const ImageSource source = ImageSource::openFile(path);
    if (!source.isValid())
        return {};
    const QVariantMap properties = source.properties();
    // The pixel size comes from the properties, before any decoding, so that a reduction for the
    // edge by edge box can be passed to the decoder.
    const QSize stored(properties.value(ImageSource::kPixelWidthKey).toInt(), properties.value(ImageSource::kPixelHeightKey).toInt());
    const int reduction = stored.isValid() ? ImageSource::reductionFor(stored, QSizeF(edge, edge)) : 1;
    const QImage decoded = source.decode(ImageSource::DecodeOptions(0, true, reduction));
    if (decoded.isNull())
        return {};
    // The decoder's reduction need not hit the edge exactly, so this step enforces the limit. With
    // an edge of 64, a decoded 200 x 100 picture becomes 64 x 32, while one of 50 x 40 is returned
    // as it is, never enlarged.
    return decoded.width() > edge || decoded.height() > edge
               ? decoded.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation)
               : decoded;
}

QAVO_ImageMenu::Built QAVO_ImageMenu::wallpaperMenu(QWidget* parent)
{
    const QUrl folder = QAVO::qavoDirectoryWallpaper();
    QList<QUrl> images;
    Built built = startMenu(folder, QStringLiteral("menuWallpaper"), parent, &images);
    if (!built.menu)
        return {};
    const QUrl current = Defaults::standard().urlForKey(kWallpaperKey);
    if (isChosenFile(current)) {
        QAction* remove = built.menu->addAction(standardIcon(QStyle::SP_BrowserStop), QStringLiteral("Remove Wallpaper"));
        // The registered folder stands for no wallpaper again.
        QObject::connect(remove, &QAction::triggered, built.menu, [] { Defaults::standard().removeObjectForKey(kWallpaperKey); });
        built.menu->addSeparator();
    }
    // Each closure copies its URL, because the list is gone by the time an item is clicked. The
    // title drops only the last extension: "Forest.v2.jpg" shows as "Forest.v2".
    for (const QUrl& image : images) {
        QAction* item = addImageItem(built.menu, image, QFileInfo(image.fileName()).completeBaseName(),
                                     [image] { Defaults::standard().setURL(kWallpaperKey, image); });
        if (image == current)
            built.current = item;
    }
    built.menu->addSeparator();
    addRevealItem(built.menu, QStringLiteral("Reveal Wallpaper Folder"), folder);
    return built;
}

QUrl QAVO_ImageMenu::defaultBannerURL()
{
    // Read from the registration domain and not by a normal lookup, which would return the stored
    // banner once one is chosen.
    const QVariant registered = Defaults::standard().volatileRegistrationDomain().value(kBannerKey);
    if (registered.typeId() == QMetaType::QUrl)
        return registered.toUrl();
    if (registered.typeId() == QMetaType::QString && !registered.toString().isEmpty()) {
        const QString text = registered.toString();
        const QUrl url(text);
        return url.isLocalFile() ? url : QUrl::fromLocalFile(text);
    }
    return {};
}

QAVO_ImageMenu::Built QAVO_ImageMenu::bannerMenu(QWidget* parent)
{
    const QUrl folder = QAVO::qavoDirectoryBanners();
    QList<QUrl> images;
    Built built = startMenu(folder, QStringLiteral("menuBanner"), parent, &images);
    if (!built.menu)
        return {};
    const QUrl defaultBanner = defaultBannerURL();
    const QUrl current = Defaults::standard().objectForKey(kBannerKey).isValid() ? Defaults::standard().urlForKey(kBannerKey) : QUrl();
    const auto removeStored = [] { Defaults::standard().removeObjectForKey(kBannerKey); };
    QAction* first = nullptr;
    // The first item depends on the default banner. If its file exists, the item restores it, and
    // is disabled when it is already current. If there is no default, or its file is missing and
    // another banner is current, the item removes the banner. If the current banner is itself the
    // missing default, there is no item, since removing the stored value would change nothing.
    if (!current.isEmpty()) {
        const bool samePath = defaultBanner.path() == current.path();
        if (!defaultBanner.isEmpty() && QFileInfo::exists(defaultBanner.toLocalFile())) {
            first = built.menu->addAction(standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Restore Default Banner"));
            first->setEnabled(!samePath);
        } else if (defaultBanner.isEmpty() || !samePath) {
            first = built.menu->addAction(standardIcon(QStyle::SP_BrowserStop), QStringLiteral("Remove Banner"));
        }
    }
    if (first) {
        // Both titles run the same removal; only what shows afterwards differs.
        QObject::connect(first, &QAction::triggered, built.menu, removeStored);
        built.menu->addSeparator();
    }
    // One item per banner: the first picture of each base name without its orientation suffix.
    QSet<QString> seen;
    // If two file names both reduce to "spring", whatever their case, the first in sorted order
    // gets the item and its URL is the one stored; the second is skipped.
    for (const QUrl& image : images) {
        const QString name = QFileInfo(image.fileName()).completeBaseName();
        const QString base = KVZCustomerInfoView::baseNameWithoutOrientationSuffix(name).toLower();
        if (seen.contains(base))
            continue;
        seen.insert(base);
        QAction* item = addImageItem(built.menu, image, name, [image] { Defaults::standard().setURL(kBannerKey, image); });
        if (image == current)
            built.current = item;
    }
    built.menu->addSeparator();
    addRevealItem(built.menu, QStringLiteral("Reveal Banners Folder"), folder);
    return built;
}

void QAVO_ImageMenu::popUp(const Built& built)
{
    if (!built.menu)
        return;
    // Deletion is deferred because the menu hides before the clicked item's action runs. Deleting
    // it at once would destroy the item and its connections, and the choice would be lost.
    QObject::connect(built.menu, &QMenu::aboutToHide, built.menu, &QObject::deleteLater);
    built.menu->popup(QCursor::pos(), built.current);
}
