// Preview-images mode: chosen files and folders become the browser's items (whitelisted when the
// shown folder lists them, extra items otherwise), the folder chooser they come through, and the
// navigation of the grid by pages, to its ends and to a typed image number.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "Defaults.h"
#include "ImageBrowserGrid.h"
#include "JumpToImage.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_Timer.h"
#include "Uti.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>

// Turns a selection of files and folders into browser items and moves the grid's view over them.
// Entry points such as previewImages and openCustomFolder open a panel through chooseFolder, and
// its reply goes to previewTheseImages, which gathers images by way of testAndAddTo and hands them
// on in one batch. The sender passed to chooseFolderPhotos decides both the panel's window and
// what Cancel does. Navigation works out a content offset and ends in scrollContentTo, the one
// place that clamps and animates. Replies and timers can come after the browser is gone, so they
// hold it by QPointer and test it first.
const QString ImageBrowserViewControllerQV::kGoDirectlyToTodaysFolderKey = QStringLiteral("prefGoDirectlyToTodaysFolder");

namespace {

using K = MRVKLN_NSObjectOpenSave;

// A folder read for its images is listed up to this many entries.
constexpr qsizetype kMaximumChosenFolderEntries = 200000;
constexpr int kScrollAnimationMs = 500;
// An item may stick out of the visible rectangle by this much on any side and still count as
// shown. With the visible top at 100, an item starting at 85 counts and one starting at 75 does
// not.
constexpr double kVisibleSlack = 20;
constexpr double kRetryWhileHiddenSeconds = 0.1;

using ImageBrowserShared::isFolder;

// The window-close requests of the browser's window reach the browser here.
class WindowCloseFilter : public QObject
{
public:
    // The browser is also the QObject parent, so it deletes the filter, which does not outlive the
    // object m_browser points to.
    explicit WindowCloseFilter(ImageBrowserViewControllerQV* browser) : QObject(browser), m_browser(browser) {}

    // Sees each event of the followed window but acts on Close alone. Returning false passes the
    // event on to the window, so after an accepted close windowWillClose has already run when the
    // window's own close handling starts.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close || !watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!m_browser->windowShouldClose(window)) {
            // A close event starts out accepted. Returning true only keeps it from the window;
            // without ignore() Qt would still take the close as agreed and hide the window.
            event->ignore();
            return true;
        }
        m_browser->windowWillClose();
        return false;
    }

private:
    ImageBrowserViewControllerQV* m_browser;
};

// Asks for a folder once the browser's window shows (it may not yet while the station starts).
void chooseOnceWindowShows(QPointer<ImageBrowserViewControllerQV> browser)
{
    // Ends the chain of retries when the browser was destroyed between two timer shots.
    if (!browser)
        return;
    QWidget* window = browser->window();
    if (window && window->isVisible()) {
        // The window serves as sender: the panel opens on it, and when the browser sits inside it,
        // Cancel closes it, since it is neither the browser nor the grid.
        browser->chooseFolderPhotos(window);
        return;
    }
    // There is no limit on the retries: they go on at this interval until the window shows or the
    // browser is gone.
    MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(kRetryWhileHiddenSeconds, [browser] { chooseOnceWindowShows(browser); });
}

} // namespace

// ---- Entering the mode and showing chosen files --------------------------------------------------

void ImageBrowserViewControllerQV::previewImages(QObject*)
{
    // Asked for during a running sitting: the chooser decides, and its Cancel leaves the sitting as it was.
    if (d->m_operationModeBefore == kOperationModeSitting && !Defaults::standard().boolForKey(kGoDirectlyToTodaysFolderKey)) {
        // Nothing of the sitting is cleared before the reply arrives. The image, customer name and
        // customer information are reset only after OK, which is what lets Cancel return to the
        // same customer.
        chooseFolder(QVariant(urlMainImages()), QStringLiteral("Choose an images folder or one or more images"), window(),
                     [self = QPointer(this)](QFileDialog* panel, qint64 response) {
                         if (!self)
                             return;
                         // An OK reply without a panel has no selection to read and is handled
                         // like Cancel.
                         if (response != K::kModalResponseOK || !panel) {
                             Logger::debug(QStringLiteral("preview images cancelled: the sitting goes on"));
                             self->setOperationMode(kOperationModeSitting);
                             return;
                         }
                         const QList<QUrl> chosen = panel->selectedUrls();
                         self->setUrlImage(QUrl());
                         // The name has to be empty before previewTheseImages runs, because
                         // testAndAddTo takes the customer from the first photo only when none is
                         // set.
                         self->setCustomerName(QString());
                         self->setCustomerInfo({});
                         self->previewTheseImages(chosen);
                     });
        return;
    }
    // On this path the state is cleared at once, before the user has chosen anything.
    setUrlImage(QUrl());
    setCustomerName(QString());
    setCustomerInfo({});
    if (Defaults::standard().boolForKey(kGoDirectlyToTodaysFolderKey)) {
        // A list of one folder makes it the shown folder without asking. If the URL is neither a
        // folder nor an image, previewTheseImages falls back to the chooser.
        previewTheseImages({urlTodaysFolder()});
        return;
    }
    chooseOnceWindowShows(this);
}

// Handles a selection in three ways: an image is collected, a folder chosen alone becomes the
// shown folder, and a folder among several entries gives its images. Choosing folder A alone sets
// it as the shown folder and collects nothing; choosing A together with b.jpg collects A's images
// and b.jpg as items and leaves the shown folder alone.
void ImageBrowserViewControllerQV::previewTheseImages(const QList<QUrl>& urls)
{
    // Emptied for each selection, since testAndAddTo fills it only while it is empty; otherwise
    // the folder of an earlier selection would stay.
    m_urlFolderImagesProvisional = QUrl();
    // Keyed by local path, so a file chosen directly and met again in a chosen folder takes one
    // entry.
    ItemsByPath found;
    bool askAgain = true;
    for (const QUrl& url : urls) {
        if (testAndAddTo(url, found))
            continue;
        // Whatever is neither an image nor a folder is passed over without a message.
        if (!isFolder(url))
            continue;
        if (urls.size() == 1) {
            setUrlFolderImages(url);
            // A lone folder counts as a valid answer even when it holds no images, so the chooser
            // does not open again.
            askAgain = false;
            continue;
        }
        // Images directly inside, hidden files left out; sub-folders and packages are not entered.
        const QFileInfoList entries =
            QDir(url.toLocalFile()).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        if (entries.size() > kMaximumChosenFolderEntries)
            Logger::debug(QStringLiteral("%1 %2: only the first %3 of %4 entries are read")
                              .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(url.toLocalFile()))
                              .arg(kMaximumChosenFolderEntries)
                              .arg(entries.size()));
        // The cap counts files of any type, not images. The listing is in name order, which
        // settles which files fall past the cap and which image comes first and so supplies the
        // customer and the provisional folder.
        for (qsizetype i = 0; i < std::min(entries.size(), kMaximumChosenFolderEntries); ++i)
            testAndAddTo(QUrl::fromLocalFile(entries.at(i).absoluteFilePath()), found);
    }
    // An empty selection, or one with nothing usable, asks again. The null sender gives a panel
    // without a parent window, and cancelling that panel closes the browser's window.
    if (!found.isEmpty())
        addItemsToImageItems(found);
    else if (askAgain)
        chooseFolderPhotos(nullptr);
}

// Adds the file when it is a local image and tells whether it did. A false result leaves the
// items, the customer and the provisional folder untouched, so callers can offer any URL and try
// something else afterwards.
bool ImageBrowserViewControllerQV::testAndAddTo(const QUrl& url, ItemsByPath& items)
{
    if (!url.isLocalFile() || !MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kImage))
        return false;
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(url);
    if (!item)
        return false;
    items.insert(url.toLocalFile(), item);
    // The customer of the first chosen photo becomes the current customer.
    if (customerOrderMode() && customerName().isEmpty())
        setCustomerName(customerKeyForURL(url));
    // The first accepted image of a selection decides; images from other folders do not change it
    // later.
    if (m_urlFolderImagesProvisional.isEmpty())
        m_urlFolderImagesProvisional = QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absolutePath());
    return true;
}

void ImageBrowserViewControllerQV::removeAllImageItemsExtra()
{
    // With no extra items the method leaves early, so a second call in a row does not overwrite
    // the saved set with an empty one.
    const ItemsByPath extra = imageItemsExtra();
    if (extra.isEmpty())
        return;
    m_imageItemsExtraMostRecent = extra;
    setImageItemsExtra({});
}

// ---- Commands and the folder chooser -------------------------------------------------------------

void ImageBrowserViewControllerQV::addExtraItems(QObject*)
{
    // The grid stands for the browser's view: the browser is its own view here.
    chooseFolderPhotos(m_collectionView);
}

void ImageBrowserViewControllerQV::openCustomFolder(QObject*)
{
    // The members are kept as they are, so that a cancelled choice gives them back unchanged.
    m_multiCodeMembersMostRecent = multiCodeMembers();
    // The name goes before the extra items are saved, because a name change drops the saved set.
    // In the other order Cancel would have no extra items to give back.
    setCustomerName(QString());
    setCustomerInfo({});
    removeAllImageItemsExtra();
    clearComparedImages();
    // Passing the browser itself selects Cancel::Restore, the branch that undoes the clearing
    // above.
    chooseFolderPhotos(this);
}

void ImageBrowserViewControllerQV::chooseFolderPhotos(QObject* sender)
{
    QString message = QStringLiteral("Choose an images folder or one or more images");
    // The wording follows the limits chooseFolderOptions sets in this mode: one folder while none
    // is shown, files only afterwards. Both places test the same two members and must change
    // together.
    if (m_groupCodesMode)
        message = m_urlFolderImages.isEmpty() ? QStringLiteral("Choose an images folder") : QStringLiteral("Choose one or more images");
    enum class Cancel { Restore, Nothing, CloseWindow };
    // The browser as sender restores the earlier customer, the grid leaves everything alone, and
    // any other sender, null included, closes the window.
    const Cancel onCancel = sender == this ? Cancel::Restore
                            : (sender && sender == m_collectionView) ? Cancel::Nothing
                                                                       : Cancel::CloseWindow;
    chooseFolder(QVariant(urlMainImages()), message, sender, [self = QPointer(this), onCancel](QFileDialog* panel, qint64 response) {
        if (!self)
            return;
        if (response == K::kModalResponseOK && panel) {
            self->previewTheseImages(panel->selectedUrls());
            return;
        }
        switch (onCancel) {
        case Cancel::Restore: {
            // Taken first: a new customer name clears the saved extra items.
            const ItemsByPath extra = self->imageItemsExtraMostRecent();
            const QStringList members = self->multiCodeMembersMostRecent();
            // The name is set first and the saved members and extra items are put back over
            // whatever the name change did to them.
            self->setCustomerName(self->customerNameMostRecent());
            self->setMultiCodeMembers(members);
            self->setImageItemsExtra(extra);
            self->reloadCollectionViewImages();
            break;
        }
        case Cancel::Nothing:
            break;
        case Cancel::CloseWindow:
            // On a window hooked by followWindowClose this request passes through
            // WindowCloseFilter, so it is refused while windowShouldClose says no.
            if (QWidget* window = self->window())
                window->close();
            break;
        }
    });
}

void ImageBrowserViewControllerQV::chooseFolder(const QVariant& folder, const QString& message, QObject* sender, PanelReply reply)
{
    const QVariantMap options = chooseFolderOptions(folder, message, sender);
    // Without a window the panel runs application-modal, not as a sheet on the browser's window.
    QObject* receiver = options.contains(K::kWindowKey) ? this : nullptr;
    K::openPanelWithOptions(receiver, options, std::move(reply));
}

// Derives the panel's options from the sender and the group-codes state. The window and directory
// entries are left out when there is nothing to put in them, and chooseFolder reads the missing
// window entry as a sign of its own.
QVariantMap ImageBrowserViewControllerQV::chooseFolderOptions(const QVariant& folder, const QString& message, QObject* sender) const
{
    QWidget* window = nullptr;
    if (auto* widget = qobject_cast<QWidget*>(sender)) {
        window = widget->window();
    } else if (auto* item = qobject_cast<QAction*>(sender)) {
        // A menu item that carries the images path control opens the panel on that control's window.
        if (auto* control = item->property("representedObject").value<QWidget*>())
            window = control->window();
    }

    bool canChooseFiles = true;
    bool canChooseDirectories = true;
    bool allowsMultipleSelection = true;
    QVariant directory = folder;
    // With a folder already shown, only files can be picked, several at once, starting in that
    // folder whatever the caller passed. Without one, exactly one folder can be picked and no
    // files.
    if (m_groupCodesMode) {
        if (!m_urlFolderImages.isEmpty()) {
            canChooseDirectories = false;
            directory = m_urlFolderImages;
        } else {
            canChooseFiles = false;
            allowsMultipleSelection = false;
        }
    }
    QUrl directoryURL;
    // The folder may come as a URL or as a path. Any other type, or an empty path, leaves the URL
    // empty and the panel gets no starting directory.
    if (directory.typeId() == QMetaType::QUrl)
        directoryURL = directory.toUrl();
    else if (directory.typeId() == QMetaType::QString && !directory.toString().isEmpty())
        directoryURL = QUrl::fromLocalFile(directory.toString());

    QVariantMap options{
        {K::kMessageKey, message.isEmpty() ? QStringLiteral("Please choose a folder") : message},
        {K::kAllowsMultipleSelectionKey, allowsMultipleSelection},
        {K::kAllowedFileTypesKey, allowedFileTypes()},
        {K::kCanChooseFilesKey, canChooseFiles},
        {K::kCanChooseDirectoriesKey, canChooseDirectories},
        {K::kCanCreateDirectoriesKey, false},
    };
    if (window)
        options.insert(K::kWindowKey, QVariant::fromValue<QWidget*>(window));
    if (!directoryURL.isEmpty())
        options.insert(K::kDirectoryURLKey, directoryURL);
    return options;
}

// ---- Navigation ----------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::scrollContentTo(QPointF offset)
{
    if (!m_collectionView)
        return;
    QScrollBar* horizontal = m_collectionView->horizontalScrollBar();
    QScrollBar* vertical = m_collectionView->verticalScrollBar();
    // Callers may ask for offsets outside the content. With a vertical range of 0 to 900, a
    // request for 1040 ends at 900 and one for -140 at 0.
    const QPointF target(std::clamp(offset.x(), double(horizontal->minimum()), double(horizontal->maximum())),
                         std::clamp(offset.y(), double(vertical->minimum()), double(vertical->maximum())));
    // Stopped before the start point is read, so the new scroll begins where the old one had got
    // to and two animations do not pull at the same bars.
    if (d->m_scrollAnimation)
        d->m_scrollAnimation->stop();
    const QPointF start(horizontal->value(), vertical->value());
    // A hidden grid is moved at once, as nobody would see the animation, and a scroll that is
    // already at its target needs none.
    if (!m_collectionView->isVisible() || start == target) {
        horizontal->setValue(qRound(target.x()));
        vertical->setValue(qRound(target.y()));
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(kScrollAnimationMs);
    animation->setStartValue(start);
    animation->setEndValue(target);
    // The grid is the connection's context object, so the connection ends with the grid and the
    // captured scroll bars are not used after it.
    connect(animation, &QVariantAnimation::valueChanged, m_collectionView, [horizontal, vertical](const QVariant& value) {
        const QPointF point = value.toPointF();
        horizontal->setValue(qRound(point.x()));
        vertical->setValue(qRound(point.y()));
    });
    d->m_scrollAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool ImageBrowserViewControllerQV::isScrollAnimating() const
{
    return d->m_scrollAnimation && d->m_scrollAnimation->state() == QAbstractAnimation::Running;
}

void ImageBrowserViewControllerQV::jumpToItemAtIndex(int item, int section, int scrollPosition)
{
    if (!m_collectionView)
        return;
    // Without a frame, as for an index the grid does not know, the view stays where it is.
    const std::optional<QRectF> frame = m_collectionView->frameForItem({section, item});
    if (!frame)
        return;
    const QRectF visible = m_collectionView->visibleRect();
    // Along an axis the position does not name, the item is only brought into view.
    const auto nearest = [](double start, double length, double itemStart, double itemEnd) {
        // For a view from 100 to 400, an item at 50 to 90 gives 50, one at 380 to 480 gives 180,
        // and one at 150 to 250 leaves 100.
        if (itemStart < start)
            return itemStart;
        if (itemEnd > start + length)
            return itemEnd - length;
        return start;
    };
    double x = nearest(visible.left(), visible.width(), frame->left(), frame->right());
    double y = nearest(visible.top(), visible.height(), frame->top(), frame->bottom());
    // A named edge replaces the nearest offset on its axis. For Bottom, an item ending at 900 in a
    // view 600 high gives 300. Left wins over Right and Top over Bottom when both are set.
    if (scrollPosition & kScrollPositionLeft)
        x = frame->left();
    else if (scrollPosition & kScrollPositionRight)
        x = frame->right() - visible.width();
    if (scrollPosition & kScrollPositionTop)
        y = frame->top();
    else if (scrollPosition & kScrollPositionBottom)
        y = frame->bottom() - visible.height();
    scrollContentTo(QPointF(x, y));
}

void ImageBrowserViewControllerQV::jumpToBeginning(QObject*)
{
    scrollContentTo(QPointF(0, 0));
}

void ImageBrowserViewControllerQV::jumpToEnd(QObject*)
{
    if (!m_collectionView)
        return;
    scrollContentTo(QPointF(m_collectionView->horizontalScrollBar()->maximum(), m_collectionView->verticalScrollBar()->maximum()));
}

// Lists the items of one section that are shown whole, give or take the slack. The paths are
// sorted first because the paging methods take the first and last entries as the ends of the page.
QList<int> ImageBrowserViewControllerQV::actuallyVisibleItemsInSection(int section) const
{
    QList<int> visibleItems;
    if (!m_collectionView)
        return visibleItems;
    const QRectF grown = m_collectionView->visibleRect().adjusted(-kVisibleSlack, -kVisibleSlack, kVisibleSlack, kVisibleSlack);
    for (const ImageBrowserIndexPath& path : sortedIndexPaths(m_collectionView->indexPathsForVisibleItems())) {
        if (path.section != section)
            continue;
        const std::optional<QRectF> frame = m_collectionView->frameForItem(path);
        if (frame && grown.contains(*frame)) {
            visibleItems.append(path.item);
            Logger::verbose(QStringLiteral("visible Item at index %1 (section %2)").arg(path.item).arg(path.section));
        } else {
            Logger::verbose(QStringLiteral("INvisible Item at index %1 (section %2)").arg(path.item).arg(path.section));
        }
    }
    return visibleItems;
}

void ImageBrowserViewControllerQV::pageBackwards(QObject* sender)
{
    const QList<int> visibleItems = actuallyVisibleItemsInSection(0);
    // Covers a page that already starts at item 0 or 1, and also the case where no item is shown
    // whole.
    if (visibleItems.isEmpty() || visibleItems.first() - 1 <= 0) {
        jumpToBeginning(sender);
        return;
    }
    // The item just before the page becomes the last one shown.
    jumpToItemAtIndex(visibleItems.first() - 1, 0, kScrollPositionRight | kScrollPositionBottom);
}

void ImageBrowserViewControllerQV::pageForwards(QObject* sender)
{
    ImageBrowserGridDataSource* source = m_collectionView ? m_collectionView->dataSource() : nullptr;
    const int count = source ? source->numberOfItemsInSection(m_collectionView, 0) : 0;
    const QList<int> visibleItems = actuallyVisibleItemsInSection(0);
    // With items 12 to 23 of 60 on the page, item 24 moves to the top left. On the last page 59 +
    // 1 is not below 60, so the view goes to the end, as it does when no item is shown whole or
    // the grid has no data source.
    if (!visibleItems.isEmpty() && visibleItems.last() + 1 < count) {
        // The item just after the page becomes the first one shown.
        jumpToItemAtIndex(visibleItems.last() + 1, 0, kScrollPositionLeft | kScrollPositionTop);
        return;
    }
    jumpToEnd(sender);
}

void ImageBrowserViewControllerQV::jumpToImage(QObject* sender)
{
    auto* host = qobject_cast<QWidget*>(sender);
    if (!host)
        host = this;
    PopoverHostedViewController::showPopoverForHostingView<JumpToImage>(
        host, {}, [self = QPointer(this)](JumpToImage* popover) {
            Logger::debug(QStringLiteral("%1 popover (%2) did close")
                              .arg(QLatin1String(popover->metaObject()->className()),
                                   QStringLiteral("0x%1").arg(quintptr(popover), 0, 16)));
            // The callback runs for each way of closing the popover, so one dismissed without a
            // jump has to leave the view alone.
            if (!self || !popover->didJump() || !self->m_collectionView)
                return;
            ImageBrowserGridDataSource* source = self->m_collectionView->dataSource();
            const qint64 count = source ? source->numberOfItemsInSection(self->m_collectionView, 0) : 0;
            if (count <= 0)
                return;
            // Typed numbers count from 1 and items from 0. With 120 images, 500 becomes 120 and
            // then item 119, while 0 or a negative number gives item 0. Limiting the number before
            // the cast keeps it within int.
            const qint64 number = std::min(popover->index(), count);
            self->jumpToItemAtIndex(number < 2 ? 0 : int(number - 1), 0, kScrollPositionLeft);
        });
}

// ---- The window --------------------------------------------------------------------------------

bool ImageBrowserViewControllerQV::windowShouldClose(QWidget*)
{
    // The window stays open as long as waitForQavoVideo reports true.
    return !waitForQavoVideo();
}

void ImageBrowserViewControllerQV::windowWillClose()
{
    prepareForClose();
}

// Moves the close filter to the window the browser is in now. It can be called repeatedly: an
// unchanged window is left alone, and one filter object is reused for each window in turn.
void ImageBrowserViewControllerQV::followWindowClose()
{
    QWidget* top = window();
    if (top == d->m_windowCloseFollowed)
        return;
    if (!d->m_windowCloseFilter)
        d->m_windowCloseFilter = new WindowCloseFilter(this);
    // Taken off the earlier window first, or closing that one would still run prepareForClose
    // here.
    if (d->m_windowCloseFollowed)
        d->m_windowCloseFollowed->removeEventFilter(d->m_windowCloseFilter);
    d->m_windowCloseFollowed = top;
    if (top)
        top->installEventFilter(d->m_windowCloseFilter);
}
