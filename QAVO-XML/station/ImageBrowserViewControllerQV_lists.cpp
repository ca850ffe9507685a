// The browser's lists, counts, titles and the fixed-duration n-up display.
#include "ImageBrowserViewControllerQV.h"

#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"

namespace {

// Derives the browser's photo lists, counts and titles, and runs a display in which photos stay
// for a minimum time. Lists are filtered afresh from the item store at each call, and the titles
// are built from current state, so neither needs updating. The timed display does keep state: its
// settings announce a changed arrangement, updateNUpImages() gathers requests for a short while,
// and updateNUpImagesNow() changes the list of shown photos. While photos remain outside that
// list, a change schedules the next update, so the display moves on by itself.
const QString kUpdateNUpImagesKey = QStringLiteral("updateNUpImages");

// Keeps the store's order. The result holds plain pointers that keep no item alive, so code that
// uses them on a later turn must take shared items from the store first, as the marking methods
// do.
ImageBrowserItemStore::ItemList withFlag(const ImageBrowserItemStore::ItemList& items, bool (QAVO_ImageURL::*flag)() const,
                                         bool wanted)
{
    ImageBrowserItemStore::ItemList list;
    for (QAVO_ImageURL* item : items) {
        if ((item->*flag)() == wanted)
            list.append(item);
    }
    return list;
}

} // namespace

// ---- Lists -------------------------------------------------------------------------------------

QList<QAVO_ImageURL*> ImageBrowserViewControllerQV::imageItemsCurrent() const
{
    return withFlag(m_store->imagesAll(), &QAVO_ImageURL::selected, true);
}

QList<QAVO_ImageURL*> ImageBrowserViewControllerQV::imageItemsMarked() const
{
    return withFlag(m_store->imagesAll(), &QAVO_ImageURL::marked, true);
}

ImageBrowserItemStore::ItemList ImageBrowserViewControllerQV::imageItemsUnmarked() const
{
    // Together with imageItemsMarked() this splits imagesAll() without overlap. Extra items count
    // in neither list unless imagesAll() holds them.
    return withFlag(m_store->imagesAll(), &QAVO_ImageURL::marked, false);
}

// ---- Counts and titles -------------------------------------------------------------------------

qint64 ImageBrowserViewControllerQV::countImagesDisplayed() const
{
    return countOfArrangedImages() + m_store->countOfExtraItems();
}

QString ImageBrowserViewControllerQV::titleWindow() const
{
    TitleInputs inputs;
    inputs.operationMode = m_operationMode;
    inputs.count = countImagesDisplayed();
    inputs.modeBaseName = m_modeBaseName;
    inputs.customerOrderMode = customerOrderMode();
    inputs.customerName = customerName();
    inputs.groupCodesCurrent = groupCodesCurrent();
    inputs.hasGroupCodes = !inputs.groupCodesCurrent.isEmpty();
    inputs.multiCodeMembers = multiCodeMembers();
    inputs.urlSittingFolder = m_urlSittingFolder;
    inputs.urlFolderImages = m_urlFolderImages;
    // titleWindowFor() works from these inputs alone, so a title can be built for any combination
    // without a browser in that state.
    return titleWindowFor(inputs);
}

QString ImageBrowserViewControllerQV::titleWindowFor(const TitleInputs& inputs)
{
    // Only a count of exactly 1 drops the "s": 0 gives "0 Images".
    const char* suffix = inputs.count == 1 ? "" : "s";
    const QString naming = inputs.modeBaseName == 2 ? QStringLiteral("custom string") : QStringLiteral("customer");
    // Current group codes win over the multi-code members; the two are never mixed. Customer
    // "Miller" with codes A1 and B2 becomes "Miller (+ A1,B2)". Without a customer name the codes
    // are dropped and the placeholder is shown.
    const QString codes = inputs.hasGroupCodes ? inputs.groupCodesCurrent.join(u',') : inputs.multiCodeMembers.join(u',');
    const QString name = codes.isEmpty() || inputs.customerName.isEmpty()
                             ? inputs.customerName
                             : QStringLiteral("%1 (+ %2)").arg(inputs.customerName, codes);

    QString modeText;
    QUrl folder;
    QString placeholder;
    switch (inputs.operationMode) {
    case kOperationModeSitting:
        modeText = QStringLiteral("Sitting Mode");
        folder = inputs.urlSittingFolder;
        placeholder = inputs.customerOrderMode && inputs.modeBaseName == 1 ? QStringLiteral("no customer specified")
                                                                           : QStringLiteral("no basename specified");
        break;
    case kOperationModePreviewImages:
        modeText = QStringLiteral("Preview Images Mode");
        folder = inputs.urlFolderImages;
        placeholder = inputs.customerOrderMode ? QStringLiteral("no customer specified") : QStringLiteral("all customers");
        break;
    default:
        // Only seen while the window closes.
        modeText = QStringLiteral("Main Screen");
        folder = inputs.urlFolderImages;
        placeholder = QStringLiteral("no customer specified");
        break;
    }
    // A folder address ending in a slash has an empty file name, so the slash is stripped first:
    // "/photos/Miller/" gives "Miller". An empty address gets the fixed text instead.
    const QString folderName = folder.isEmpty() || folder.fileName().isEmpty()
                                   ? (folder.isEmpty() ? QStringLiteral("(No folder selected)")
                                                       : QUrl(folder.adjusted(QUrl::StripTrailingSlash)).fileName())
                                   : folder.fileName();
    if (!name.isEmpty()) {
        // All values go in with one call, so a "%" and digit in a customer or folder name is not
        // taken for a place to fill. Twelve sitting photos give: Sitting Mode - customer "Miller"
        // - 12 Images from Miller.
        return QStringLiteral("%1 - %2 \"%3\" - %4 Image%5 from %6")
            .arg(modeText, naming, name, QString::number(inputs.count), QLatin1String(suffix), folderName);
    }
    return QStringLiteral("%1 - (%2) %3 Image%4 from %5")
        .arg(modeText, placeholder, QString::number(inputs.count), QLatin1String(suffix), folderName);
}

QString ImageBrowserViewControllerQV::titleGroupCodePanelView() const
{
    // Group code mode is asked first and wins if both modes are on. With neither, the title is a
    // null string.
    if (groupCodeMode())
        return m_groupCodeCurrent.isEmpty() ? QStringLiteral("No Group Code") : QStringLiteral("Group %1").arg(m_groupCodeCurrent);
    if (multiCodeMode())
        return QStringLiteral("%1 and ...").arg(m_customerNameMostRecent);
    return {};
}

// ---- The fixed-duration n-up display -----------------------------------------------------------

void ImageBrowserViewControllerQV::setDisplayForMinDuration(bool on)
{
    m_displayForMinDuration = on;
    arrangementChanged();
}

void ImageBrowserViewControllerQV::setDurationForDisplayForMinDuration(double seconds)
{
    m_durationForDisplayForMinDuration = seconds;
    arrangementChanged();
}

void ImageBrowserViewControllerQV::setQavoPreviewerModeCountRows(quint64 rows)
{
    m_qavoPreviewerModeCountRows = rows;
    // Rows and columns shape the grid as well as the number of photos shown, so the layout is
    // invalidated before the change is announced.
    invalidateLayout();
    arrangementChanged();
}

void ImageBrowserViewControllerQV::setQavoPreviewerModeCountColumns(quint64 columns)
{
    m_qavoPreviewerModeCountColumns = columns;
    invalidateLayout();
    arrangementChanged();
}

quint64 ImageBrowserViewControllerQV::countOfNUpImages() const
{
    return ImageBrowserItemStore::countOfNUpImages(m_qavoPreviewerModeCountRows, m_qavoPreviewerModeCountColumns);
}

void ImageBrowserViewControllerQV::updateNUpImages()
{
    Logger::verbose(QStringLiteral("%1").arg(QLatin1String(Q_FUNC_INFO)));
    // Also ends the chain of timed updates: each scheduled one comes through here and stops once
    // the display is switched off.
    if (!m_displayForMinDuration)
        return;
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kUpdateNUpImagesKey, DispatchQueue::main(), 0.1, [self = QPointer(this)] {
        if (self)
            self->updateNUpImagesNow();
    });
}

bool ImageBrowserViewControllerQV::updateNUpImagesNow()
{
    // An item whose file left the browser leaves the display too.
    qsizetype left = 0;
    // Counted because a removal alone must also cause a reload, even if no photo is admitted
    // afterwards.
    if (m_arrangedNUpImages)
        left = m_arrangedNUpImages->removeIf([this](const QAVO_ImageURLPtr& item) { return !m_store->holds(item.get()); });
    QList<QAVO_ImageURLPtr> newestFirst;
    // Shared items are collected, so the photos stay alive while the display list holds them.
    for (QAVO_ImageURL* item : m_store->imagesAllUnfiltered())
        newestFirst.append(m_store->sharedItem(item));
    const double duration = m_durationForDisplayForMinDuration;
    // Admission stands left of the "||" so that it runs on each update. With the test of "left"
    // first, a removal would skip it and leave the freed places empty.
    const bool changed = ImageBrowserItemStore::admitNUpImages(newestFirst, countOfNUpImages(), duration,
                                                               [](QAVO_ImageURL* item) { return item->displayedTime(); },
                                                               m_arrangedNUpImages)
                         || left > 0;
    if (changed) {
        Q_EMIT reloadRequested();
        // Another update is needed only while photos are left out. With 4 of 10 shown and a
        // duration of 5 s, updateNUpImages() is called 5 s later and adds its own 0.1 s. An update
        // that changes nothing schedules no further one.
        if (m_arrangedNUpImages && m_arrangedNUpImages->size() < newestFirst.size()) {
            MRVKLN_Dispatch::performAsyncGlobal([self = QPointer(this), duration] {
                DispatchQueue::global().after(duration, [self] {
                    // Back to the main queue before the browser is tested and used; it may have
                    // been destroyed while the time ran.
                    MRVKLN_Dispatch::performAsyncOnMainQueue([self] {
                        if (self)
                            self->updateNUpImages();
                    });
                });
            });
        }
    }
    return changed;
}
