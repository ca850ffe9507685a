// The browser as the cells' observer: marks and their limit, the check before an order, the hero,
// the comparison list, and removing or trashing photos with undo.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "CompareImageItems.h"
#include "MarkImageRange.h"
#include "QAVO_EditMenu.h"

#include "Error.h"
#include "FileRenamer.h"
#include "ImageBrowserGrid.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "NSURL_QAVOXMP.h"
#include "QAVO_Output.h"
#include "QAVO_PackageDocument.h"
#include "WorkflowViewControllerQV.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUndoStack>

const QString ImageBrowserViewControllerQV::kUserErrorDomain = QStringLiteral("User Error");
const QString ImageBrowserViewControllerQV::kTooManyMarkedImagesKey = QStringLiteral("tooManyMarkedImages");

namespace {

constexpr int kMarkedImagesChangeDelayMs = 10;
// A burst of marking writes the customer record once, soon enough that a crash loses none.
constexpr int kCustomerRecordWriteDelayMs = 500;
constexpr int kCustomerRecordWriteDelaysMax = 10;

const QString kRemoveMarkedImagesTitle = QStringLiteral("Remove Marked Images");
const QString kRemoveUnmarkedImagesTitle = QStringLiteral("Remove Unmarked Images");
const QString kTrashMarkedImagesTitle = QStringLiteral("Trash Marked Images");
const QString kTrashUnmarkedImagesTitle = QStringLiteral("Trash Unmarked Images");

QList<QAVO_ImageURL*> rawItems(const QList<QAVO_ImageURLPtr>& items)
{
    QList<QAVO_ImageURL*> raw;
    for (const QAVO_ImageURLPtr& item : items)
        raw.append(item.get());
    return raw;
}

QSet<const QAVO_ImageURL*> asSet(const ImageBrowserItemStore::ItemList& items)
{
    return QSet<const QAVO_ImageURL*>(items.cbegin(), items.cend());
}

// Runs the block on a later turn of the main queue, unless the browser has gone by then.
void later(ImageBrowserViewControllerQV* browser, std::function<void()> block)
{
    QPointer<ImageBrowserViewControllerQV> guard(browser);
    QTimer::singleShot(0, browser, [guard, block = std::move(block)] {
        if (guard)
            block();
    });
}

// Hiding photos: undo and redo swap the black list and extra items with those of before.
class RemoveImagesCommand : public QUndoCommand
{
public:
    RemoveImagesCommand(ImageBrowserViewControllerQV* browser, const QString& title, QSet<const QAVO_ImageURL*> blacklist,
                        ImageBrowserViewControllerQV::ItemsByPath extra)
        : QUndoCommand(title), m_browser(browser), m_blacklist(std::move(blacklist)), m_extra(std::move(extra))
    {
    }
    void redo() override { swap(); }
    void undo() override { swap(); }

private:
    void swap()
    {
        if (!m_browser)
            return;
        ImageBrowserItemStore* store = m_browser->itemStore();
        QSet<const QAVO_ImageURL*> blacklist = store->imagesBlacklist();
        ImageBrowserViewControllerQV::ItemsByPath extra = m_browser->imageItemsExtra();
        store->setImagesBlacklist(m_blacklist);
        m_browser->setImageItemsExtra(m_extra);
        m_blacklist = std::move(blacklist);
        m_extra = std::move(extra);
    }

    QPointer<ImageBrowserViewControllerQV> m_browser;
    QSet<const QAVO_ImageURL*> m_blacklist;
    ImageBrowserViewControllerQV::ItemsByPath m_extra;
};

// Trashing files: each redo trashes the files again, each undo moves them back and restores the
// extra items of before the trashing.
class TrashImagesCommand : public QUndoCommand
{
public:
    TrashImagesCommand(ImageBrowserViewControllerQV* browser, const QString& title, QList<QUrl> urls,
                       ImageBrowserViewControllerQV::ItemsByPath extra)
        : QUndoCommand(title), m_browser(browser), m_urls(std::move(urls)), m_extra(std::move(extra))
    {
    }

    void redo() override
    {
        if (!m_browser)
            return;
        m_extraBefore = m_browser->imageItemsExtra();
        m_trashed.clear();
        // Errors of trashing are not reported: what could not be trashed stays where it is.
        for (const QUrl& url : std::as_const(m_urls)) {
            const QUrl trashed = MRVKLN_Extras_NSURL::moveItemToTrash(url);
            if (!trashed.isEmpty())
                m_trashed.append({url, trashed});
        }
        m_browser->setImageItemsExtra(m_extra);
        // Nothing trashed: nothing to undo.
        if (m_trashed.isEmpty())
            setObsolete(true);
    }

    void undo() override
    {
        for (const auto& [former, trashed] : std::as_const(m_trashed))
            MRVKLN_Extras_NSURL::moveBack(trashed, former);
        if (m_browser)
            m_browser->setImageItemsExtra(m_extraBefore);
    }

private:
    QPointer<ImageBrowserViewControllerQV> m_browser;
    QList<QUrl> m_urls;
    ImageBrowserViewControllerQV::ItemsByPath m_extra;
    ImageBrowserViewControllerQV::ItemsByPath m_extraBefore;
    QList<std::pair<QUrl, QUrl>> m_trashed;
};

} // namespace

// The compare popover on the given view: semi-transient, at its right edge, sharing the browser's list.
ImageBrowserViewControllerQV::CompareImageItemsPresenter& ImageBrowserViewControllerQV::showCompareImageItems()
{
    static CompareImageItemsPresenter presenter = [](ImageBrowserViewControllerQV* browser, const QAVO_ImageURLPtr& item,
                                                     QWidget* host, bool isPortraitDisplay) -> QWidget* {
        QPointer<CompareImageItems> shown;
        PopoverHostedViewController::showPopoverForHostingView<CompareImageItems>(
            host,
            [&](CompareImageItems* editor) {
                editor->setBehavior(PopoverHostedViewController::Behavior::Semitransient);
                editor->setPreferredEdge(PopoverHostedViewController::MaxXEdge);
                editor->setIsPortraitDisplay(isPortraitDisplay);
                editor->setImageItem(item);
                editor->setIbvc(browser);
                shown = editor;
            },
            {});
        return shown ? shown->popover() : nullptr;
    };
    return presenter;
}

// The range sheet on the grid over the images available for marking: the last index n, others
// unmarked, the present marks to revert to; the chosen positions (1-based) are marked.
ImageBrowserViewControllerQV::MarkImageRangePresenter& ImageBrowserViewControllerQV::showMarkImageRange()
{
    static MarkImageRangePresenter presenter = [](ImageBrowserViewControllerQV* browser, QWidget* host) {
        const ImageBrowserItemStore::ItemList available = browser->imagesAvailableForMarking();
        MarkImageRange::IndexSet marked;
        for (qsizetype i = 0; i < available.size(); ++i)
            if (available[i] && available[i]->marked())
                marked.insert(i);
        const QPointer<ImageBrowserViewControllerQV> weak(browser);
        const qint64 count = available.size();
        MarkImageRange::showForHostingView(host, count, 1, count, true, marked,
                                           [weak](qint64 first, qint64 last, bool unmarkOthers) {
                                               if (!weak)
                                                   return;
                                               QSet<qsizetype> indexes;
                                               for (qint64 i = std::max<qint64>(first, 1) - 1; i < last; ++i)
                                                   indexes.insert(qsizetype(i));
                                               weak->markImagesInIndexSet(indexes, unmarkOthers);
                                           });
    };
    return presenter;
}

// ---- Marks ------------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::observeQAVO_imageItems()
{
    if (!d->m_markedImagesChangeTimer) {
        d->m_markedImagesChangeTimer = new QTimer(this);
        d->m_markedImagesChangeTimer->setSingleShot(true);
        d->m_markedImagesChangeTimer->setInterval(kMarkedImagesChangeDelayMs);
        connect(d->m_markedImagesChangeTimer, &QTimer::timeout, this, [this] {
            if (keepMarksOfCustomer())
                writeCustomerRecordSoon();
            ++m_bindingsHackMarkedImageItems;
            Q_EMIT bindingsHackMarkedImageItemsChanged(m_bindingsHackMarkedImageItems);
            Q_EMIT canMarkImagesChanged(canMarkImages());
        });
    }
    // One bump for a burst of changes.
    if (!d->m_markedImagesChangeTimer->isActive())
        d->m_markedImagesChangeTimer->start();
}

// Only marked and hero photos are kept: a photo without a mark needs nothing given back. A photo
// no longer in the store keeps its entry, so that it gets its marks when it comes back.
bool ImageBrowserViewControllerQV::keepMarksOfCustomer()
{
    restoreKeptMarks();
    bool changed = false;
    const auto keep = [&](QAVO_ImageURL* item) {
        const QString path = item->URL().toLocalFile();
        const auto found = d->m_keptMarks.find(path);
        if (!item->marked() && !item->isHero()) {
            if (found != d->m_keptMarks.end()) {
                d->m_keptMarks.erase(found);
                changed = true;
            }
            return;
        }
        if (found != d->m_keptMarks.end() && found->marked == item->marked() && found->hero == item->isHero())
            return;
        d->m_keptMarks.insert(path, {item->marked(), item->isHero(), m_store->sharedItem(item)});
        changed = true;
    };
    for (QAVO_ImageURL* item : m_store->imagesAllUnfiltered())
        keep(item);
    for (QAVO_ImageURL* item : m_store->imagesExtra())
        keep(item);
    return changed;
}

// A kept photo whose item is new (made again when its file came back) gets its marks back.
void ImageBrowserViewControllerQV::restoreKeptMarks()
{
    if (d->m_keptMarks.isEmpty())
        return;
    for (auto it = d->m_keptMarks.begin(); it != d->m_keptMarks.end(); ++it) {
        QAVO_ImageURLPtr item = m_store->itemForPath(it.key());
        if (!item)
            item = m_store->extraItemForPath(it.key());
        if (!item || it->item.lock() == item)
            continue;
        it->item = item;
        item->setMarked(it->marked);
        item->setIsHero(it->hero);
    }
}

void ImageBrowserViewControllerQV::writeCustomerRecordSoon()
{
    if (!d->m_customerRecordWriteTimer) {
        d->m_customerRecordWriteTimer = new QTimer(this);
        d->m_customerRecordWriteTimer->setSingleShot(true);
        d->m_customerRecordWriteTimer->setInterval(kCustomerRecordWriteDelayMs);
        connect(d->m_customerRecordWriteTimer, &QTimer::timeout, this, [this] {
            // While the record is read it is not written over; a reading that never ends (its
            // reader was replaced) holds a change back for a few seconds at most.
            if (d->m_customerRecordBeingRead && ++d->m_customerRecordWriteDelays < kCustomerRecordWriteDelaysMax) {
                d->m_customerRecordWriteWaiting = true;
                d->m_customerRecordWriteTimer->start();
                return;
            }
            d->m_customerRecordWriteDelays = 0;
            // The customer's photos, hidden ones too: a photo the record trashed stays trashed.
            const ImageBrowserItemStore::Predicate belongs = m_store->predicateCustomerName();
            ImageBrowserItemStore::ItemList items;
            for (QAVO_ImageURL* item : m_store->imagesAllUnfiltered())
                if (belongs && belongs(item))
                    items.append(item);
            if (customerName().isEmpty() || items.isEmpty())
                return;
            writePreviewPlistWithNotes(currentCustomerNotes(), items);
        });
    }
    d->m_customerRecordWriteTimer->start();
}

void ImageBrowserViewControllerQV::customerRecordReadingBegan(const std::shared_ptr<const std::atomic_bool>& reading)
{
    d->m_customerRecordBeingRead = reading;
    d->m_customerRecordWriteWaiting = false;
}

// Any reading that ends lets writes go: a reader that was replaced before it ran must not hold
// every later mark back.
void ImageBrowserViewControllerQV::customerRecordReadingEnded(const std::shared_ptr<const std::atomic_bool>&)
{
    d->m_customerRecordBeingRead.reset();
    // What the record gave is kept as the customer's marks; a change made meanwhile is written now.
    // A mark still waiting for its change timer is left to it: kept here, the timer would find
    // nothing changed and the record would never get it.
    if (!d->m_markedImagesChangeTimer || !d->m_markedImagesChangeTimer->isActive())
        keepMarksOfCustomer();
    if (std::exchange(d->m_customerRecordWriteWaiting, false))
        writeCustomerRecordSoon();
}

quint64 ImageBrowserViewControllerQV::countOfImageItems() const
{
    return quint64(imagesAvailableForMarking().size());
}

ImageBrowserItemStore::ItemList ImageBrowserViewControllerQV::imagesAvailableForMarking() const
{
    return m_store->arrangedObjects() + m_store->imagesExtra();
}

bool ImageBrowserViewControllerQV::canMarkImages() const
{
    if (qavoPreviewerMode() || !m_limitMarkedImages)
        return true;
    return quint64(imageItemsMarked().size()) < quint64(m_maxMarkedImages);
}

bool ImageBrowserViewControllerQV::verifyMarkedImagesForPackage(const QAVO_PackagePtr& package, Error* error)
{
    qint64 whatToPrint = QAVO_Output::WhatToPrintCurrent;
    if (auto document = std::dynamic_pointer_cast<QAVO_PackageDocument>(package)) {
        for (const QAVO_OutputPtr& output : document->outputs())
            if (output)
                whatToPrint |= output->whatToPrint();
    }
    if (!(whatToPrint & QAVO_Output::WhatToPrintMarked))
        return true;
    const quint64 marked = quint64(imageItemsMarked().size());
    if (marked == 0) {
        if (error)
            *error = Error(kUserErrorDomain, 1, QStringLiteral("This package contains marked images. You must mark at least one image!"));
        return false;
    }
    // Unlike canMarkImages(), the limit holds in previewer mode too.
    if (m_limitMarkedImages && marked > quint64(m_maxMarkedImages)) {
        if (error)
            *error = Error(kUserErrorDomain, 1, QCoreApplication::translate("ImageBrowserViewControllerQV", "tooManyMarkedImages"),
                           QStringLiteral("You have marked %1 but the limit is %2.").arg(marked).arg(quint64(m_maxMarkedImages)));
        return false;
    }
    return true;
}

void ImageBrowserViewControllerQV::markAllImages(QObject*)
{
    const ImageBrowserItemStore::ItemList items = m_store->imagesAll();
    QList<QAVO_ImageURLPtr> held;
    for (QAVO_ImageURL* item : items)
        held.append(m_store->sharedItem(item));
    later(this, [this, held] {
        // Asked before each mark: with the limit on, the first items up to it end up marked. Marks of
        // later items do not count against the earlier ones: the list is cleared first, in the same
        // turn, so observers only see the outcome.
        for (const QAVO_ImageURLPtr& item : held)
            if (item)
                item->setMarked(false);
        for (const QAVO_ImageURLPtr& item : held)
            if (item)
                item->setMarked(canMarkImages());
        observeQAVO_imageItems();
    });
}

void ImageBrowserViewControllerQV::unmarkAllImages(QObject*)
{
    QList<QAVO_ImageURLPtr> held;
    for (QAVO_ImageURL* item : imageItemsMarked())
        held.append(m_store->sharedItem(item));
    later(this, [this, held] {
        for (const QAVO_ImageURLPtr& item : held)
            if (item)
                item->setMarked(false);
        observeQAVO_imageItems();
    });
}

void ImageBrowserViewControllerQV::markImagesInIndexSet(const QSet<qsizetype>& indexes, bool unmarkOthers)
{
    QList<QAVO_ImageURLPtr> held;
    for (QAVO_ImageURL* item : imagesAvailableForMarking())
        held.append(m_store->sharedItem(item));
    later(this, [this, held, indexes, unmarkOthers] {
        for (qsizetype i = 0; i < held.size(); ++i) {
            const bool mark = canMarkImages() && indexes.contains(i);
            if (held[i] && (mark || unmarkOthers))
                held[i]->setMarked(mark);
        }
        observeQAVO_imageItems();
    });
}

void ImageBrowserViewControllerQV::markImageRange(QObject*)
{
    Logger::error(QStringLiteral("-[ImageBrowserViewController markImageRange:]"));
    if (const MarkImageRangePresenter& show = showMarkImageRange())
        show(this, m_collectionView ? static_cast<QWidget*>(m_collectionView) : this);
}

void ImageBrowserViewControllerQV::clearHeroImage(QObject* sender)
{
    const auto* hero = qobject_cast<const QAVO_ImageURL*>(sender);
    MRVKLN_Dispatch::performSyncOnMainQueue([this, hero] {
        for (QAVO_ImageURL* item : m_store->imagesAll())
            item->setIsHero(item == hero);
    });
}

// ---- Comparison -------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::addCompareItem(const QAVO_ImageURLPtr& item, QWidget* hostingView)
{
    if (!item)
        return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const bool severalScreens = screens.size() > 1;
    const QRect last = screens.isEmpty() ? QRect() : screens.last()->availableGeometry();
    const bool portrait = last.height() > last.width();
    if (m_imageItemsForCompare.size() >= 2)
        return;   // a third photo is not added
    m_imageItemsForCompare.append(item);
    if ((severalScreens || m_imageItemsForCompare.size() == 2) && workflowController())
        workflowController()->compareImageItems(rawItems(m_imageItemsForCompare), nullptr);
    if (severalScreens && showCompareImageItems())
        d->m_popoverCompareImageItems = showCompareImageItems()(this, item, hostingView ? hostingView : this, portrait);
}

void ImageBrowserViewControllerQV::removeCompareItem(QObject* sender)
{
    auto* item = qobject_cast<QAVO_ImageURL*>(sender);
    if (!item)
        return;
    m_imageItemsForCompare.removeIf([item](const QAVO_ImageURLPtr& held) { return held.get() == item; });
    item->setIsCompareItem(false);
    const bool severalScreens = QGuiApplication::screens().size() > 1;
    if ((severalScreens || m_imageItemsForCompare.size() >= 2) && workflowController())
        workflowController()->compareImageItems(rawItems(m_imageItemsForCompare), nullptr);
    if (d->m_popoverCompareImageItems)
        d->m_popoverCompareImageItems->close();
}

void ImageBrowserViewControllerQV::clearCompareItems(QObject*)
{
    QList<QAVO_ImageURLPtr> held;
    for (QAVO_ImageURL* item : m_store->imagesAll())
        held.append(m_store->sharedItem(item));
    later(this, [this, held] {
        for (const QAVO_ImageURLPtr& item : held)
            if (item)
                item->setIsCompareItem(m_imageItemsForCompare.contains(item));
    });
}

void ImageBrowserViewControllerQV::clearComparedImages()
{
    m_imageItemsForCompare.clear();
    clearCompareItems(nullptr);
}

// ---- Renaming one file, settings ----------------------------------------------------------------

void ImageBrowserViewControllerQV::renameFile(const QAVO_ImageURLPtr& item, QWidget* view)
{
    Logger::error(QStringLiteral("-[ImageBrowserViewController renameFile:inFinder:]"));
    if (!item)
        return;
    const QFileInfo old(item->URL().toLocalFile());
    QPointer<ImageBrowserViewControllerQV> guard(this);
    PopoverHostedViewController::showPopoverForHostingView<FileRenamer>(
        view ? view : this,
        [old](FileRenamer* renamer) {
            renamer->setBehavior(PopoverHostedViewController::Behavior::ApplicationDefined);
            renamer->setName(old.completeBaseName());
        },
        [guard, item, old](FileRenamer* renamer) {
            const QString name = renamer->name();
            if (!guard || name.isNull() || name == old.completeBaseName())
                return;
            const QString suffix = old.suffix();
            const QString fileName = suffix.isEmpty() ? name : name + u'.' + suffix;
            Error error;
            guard->renameImages({item.get()}, [fileName](const QAVO_ImageURL&) { return fileName; }, &error);
            if (!error.isNull())
                MRVKLN_AlertNotification::displayErrorAlert(error);
        });
}

void ImageBrowserViewControllerQV::updateCurrentImageSettings(QObject*)
{
    // No current photo (a sitting just resumed): no settings, and no file asked for them.
    m_currentImageSettings = m_urlImage.isEmpty() ? QVariantMap() : NSURL_QAVOXMP::qavoXMP(m_urlImage).value_or(QVariantMap());
}

// ---- Extra items and lists ----------------------------------------------------------------------

ImageBrowserViewControllerQV::ItemsByPath ImageBrowserViewControllerQV::imageItemsExtra() const
{
    ItemsByPath items;
    for (QAVO_ImageURL* item : m_store->imagesExtra()) {
        const QString path = item->URL().toLocalFile();
        items.insert(path, m_store->extraItemForPath(path));
    }
    return items;
}

void ImageBrowserViewControllerQV::setImageItemsExtra(const ItemsByPath& items)
{
    m_store->removeAllExtraItems();
    for (const QAVO_ImageURLPtr& item : items)
        if (item)
            m_store->insertExtraItem(item);
}

ImageBrowserViewControllerQV::ItemsByPath ImageBrowserViewControllerQV::extraItemsFrom(const ImageBrowserItemStore::ItemList& items) const
{
    ItemsByPath extra = imageItemsExtra();
    for (const QAVO_ImageURL* item : items)
        extra.remove(item->URL().toLocalFile());
    return extra;
}

void ImageBrowserViewControllerQV::addItemsToImagesWhitelist(const ItemsByPath& items)
{
    QSet<const QAVO_ImageURL*> blacklist = m_store->imagesBlacklist();
    QSet<const QAVO_ImageURL*> whitelist = m_store->imagesWhitelist();
    const qsizetype before = blacklist.size();
    for (const QAVO_ImageURLPtr& item : items) {
        blacklist.remove(item.get());
        whitelist.insert(item.get());
    }
    if (blacklist.size() < before)
        m_store->setImagesBlacklist(blacklist);
    m_store->setImagesWhitelist(whitelist);
}

// ---- Removing and trashing ------------------------------------------------------------------------

QUndoStack* ImageBrowserViewControllerQV::undoStack()
{
    return QAVO_EditMenu::ownUndoStack(window());
}

void ImageBrowserViewControllerQV::removeImages(const ImageBrowserItemStore::ItemList& items, const QString& title)
{
    if (items.isEmpty())
        return;
    undoStack()->push(new RemoveImagesCommand(this, title, m_store->imagesBlacklist() + asSet(items), extraItemsFrom(items)));
}

void ImageBrowserViewControllerQV::removeMarkedImages(QObject*)
{
    removeImages(imageItemsMarked(), kRemoveMarkedImagesTitle);
}

void ImageBrowserViewControllerQV::removeUnmarkedImages(QObject*)
{
    removeImages(imageItemsUnmarked(), kRemoveUnmarkedImagesTitle);
}

void ImageBrowserViewControllerQV::trashImages(const ImageBrowserItemStore::ItemList& items, const QString& title)
{
    if (items.isEmpty())
        return;
    QList<QUrl> urls;
    for (const QAVO_ImageURL* item : items)
        urls.append(item->URL());
    undoStack()->push(new TrashImagesCommand(this, title, urls, extraItemsFrom(items)));
}

void ImageBrowserViewControllerQV::trashMarkedImages(QObject*)
{
    trashImages(imageItemsMarked(), kTrashMarkedImagesTitle);
}

void ImageBrowserViewControllerQV::trashUnmarkedImages(QObject*)
{
    trashImages(imageItemsUnmarked(), kTrashUnmarkedImagesTitle);
}
