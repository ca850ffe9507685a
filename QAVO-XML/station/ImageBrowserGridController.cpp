/*
 * Feeds the image grid from the host's lists and carries the user's actions back to the host.
 * Index paths are translated to items through listForSection and itemAtIndexPath; cells are made,
 * filled and reset through callbacks stored per identifier. Selecting flags the items at once but
 * sets the host's current image only after a wait. Reloads and portrait changes are likewise
 * coalesced by key on the main queue, and delayed work checks that its object still exists before
 * using it. Settings are asked from the host as needed, except during a layout pass, which works
 * on one copy.
 */
#include "ImageBrowserGridController.h"

#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "QAVO_ImageURL.h"
#include "QAVO_InvisibleScroller.h"
#include "QAVO_WorkflowItem.h"

#include <QDateTime>
#include <QFileInfo>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cmath>

const QString ImageBrowserGridController::kWorkflowItem = QStringLiteral("QAVO_WorkflowItem");
const QString ImageBrowserGridController::kPreviewerItem = QStringLiteral("QAVO_PreviewerItem");
const QString ImageBrowserGridController::kPreviewerItemImageOnly = QStringLiteral("QAVO_PreviewerItemImageOnly");
const QString ImageBrowserGridController::kPreviewerItemCustom1 = QStringLiteral("QAVO_PreviewerItemCustom1");
const QString ImageBrowserGridController::kReloadKey = QStringLiteral("reloadCollectionViewImages");
// Shared by shouldSelect and selectItemsAtIndexPaths, so that the two compete for one waiting
// change of the current image instead of each making its own.
const QString ImageBrowserGridController::kSettingURLKey = QStringLiteral("isSettingURL");
const QString ImageBrowserGridController::kSetPortraitLayoutKey = QStringLiteral("setPortraitLayout:");

namespace {

constexpr double kDragLogWait = 0.05;
constexpr double kLayoutWait = 0.05;
constexpr double kPortraitDisplayLayoutWait = 0.5;
// The strip's inset on the right, clear of the window's edge controls.
constexpr double kStripRightInset = 23;

// Gives a comparable path for local files and other URLs alike; for the latter, scheme, host and
// query are dropped.
QString pathOf(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

// Every mode's cell is the workflow item until the previewer's own cells exist.
ImageBrowserGridController::CellClass defaultCellClass()
{
    ImageBrowserGridController::CellClass cellClass;
    cellClass.make = [](QWidget* parent) -> QWidget* { return new QAVO_WorkflowItem(parent); };
    // The callbacks get a plain QWidget and cast it, so a cell of another type passes through
    // untouched.
    cellClass.configure = [](QWidget* cell, QAVO_ImageURLObserver* workflow, const QAVO_ImageURLPtr& item, int index) {
        if (auto* workflowItem = qobject_cast<QAVO_WorkflowItem*>(cell)) {
            workflowItem->setWorkflow(workflow);
            workflowItem->setImageItem(item);
            workflowItem->setIndex(index);
        }
    };
    cellClass.setSelected = [](QWidget* cell, bool selected) {
        if (auto* workflowItem = qobject_cast<QAVO_WorkflowItem*>(cell))
            workflowItem->setSelected(selected);
    };
    cellClass.prepareForReuse = [](QWidget* cell) {
        if (auto* workflowItem = qobject_cast<QAVO_WorkflowItem*>(cell))
            workflowItem->prepareForReuse();
    };
    return cellClass;
}

} // namespace

ImageBrowserGridController::ImageBrowserGridController(ImageBrowserGridHost* host, ImageBrowserGrid* grid, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_grid(grid)
{
    // The makers are registered before the grid gets its data source, because makeItem returns
    // null for a kind it does not know.
    for (const QString& identifier : {kWorkflowItem, kPreviewerItem, kPreviewerItemImageOnly, kPreviewerItemCustom1})
        setCellClass(identifier, defaultCellClass());
    grid->setMinimumInteritemSpacing(0);
    grid->setDataSource(this);
    connect(grid, &ImageBrowserGrid::selectionIndexPathsChanged, this,
            [this](const ImageBrowserIndexPathSet& paths) { setSelectionIndexPaths(paths); });
}

// Keeps a copy of the grid's selection and logs it in sorted order, since the set itself has none.
// It changes neither the grid nor the items' flags.
void ImageBrowserGridController::setSelectionIndexPaths(const ImageBrowserIndexPathSet& paths)
{
    m_selectionIndexPaths = paths;
    QStringList items;
    for (const ImageBrowserIndexPath& path : sortedIndexPaths(paths))
        items.append(QStringLiteral("[%1, %2]").arg(path.section).arg(path.item));
    Logger::verbose(QStringLiteral("%1%2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(items.join(QStringLiteral(", ")))));
}

ImageBrowserGridController::~ImageBrowserGridController()
{
    // Only when the grid still points here: a data source set in the meantime must stay.
    if (m_grid && m_grid->dataSource() == this)
        m_grid->setDataSource(nullptr);
}

void ImageBrowserGridController::setCellClass(const QString& identifier, const CellClass& cellClass)
{
    // The other callbacks are looked up by identifier at each use, so replacing a class also
    // changes how cells made earlier under that identifier are treated.
    m_cellClasses.insert(identifier, cellClass);
    if (m_grid)
        m_grid->registerItemMaker(identifier, cellClass.make);
}

// The previewer wins over the custom layout when both are switched on. The answer is read from the
// settings each time, so a mode change reaches the cells when they are next made, for instance by
// a reload.
QString ImageBrowserGridController::cellIdentifierForCurrentMode() const
{
    const ImageBrowserGridHost::Settings settings = m_host->gridSettings();
    if (settings.previewerMode)
        return settings.previewerHideControls ? kPreviewerItemImageOnly : kPreviewerItem;
    if (settings.customLayoutMode1)
        return kPreviewerItemCustom1;
    return kWorkflowItem;
}

// With displayForMinDuration every section maps to the NUp list; numberOfItemsInSection keeps that
// from showing twice by giving section 1 no items.
ImageBrowserGridHost::List ImageBrowserGridController::listForSection(int section) const
{
    if (m_host->gridSettings().displayForMinDuration)
        return ImageBrowserGridHost::List::NUp;
    return section == 0 ? ImageBrowserGridHost::List::Arranged : ImageBrowserGridHost::List::Extra;
}

// The one way from a path to an item for cells, sizes, flags and drags. The host's lists may have
// shrunk since the path was made, so an item number out of range gives null, which callers have to
// expect.
QAVO_ImageURLPtr ImageBrowserGridController::itemAtIndexPath(const ImageBrowserIndexPath& path) const
{
    const ImageBrowserGridHost::List list = listForSection(path.section);
    if (path.item < 0 || path.item >= m_host->gridCountOf(list))
        return nullptr;
    return m_host->gridItemAt(list, path.item);
}

// ---- Data source ------------------------------------------------------------------------------

int ImageBrowserGridController::numberOfSections(ImageBrowserGrid*)
{
    // Looks at the extra list alone, whatever the mode. In the NUp mode there can thus be a second
    // section, which then counts zero items.
    return m_host->gridCountOf(ImageBrowserGridHost::List::Extra) == 0 ? 1 : 2;
}

int ImageBrowserGridController::numberOfItemsInSection(ImageBrowserGrid*, int section)
{
    using List = ImageBrowserGridHost::List;
    const bool nUp = m_host->gridSettings().displayForMinDuration;
    qsizetype count = 0;
    if (section == 0)
        count = m_host->gridCountOf(nUp ? List::NUp : List::Arranged);
    else if (!nUp)
        count = m_host->gridCountOf(List::Extra);
    Logger::verbose(QStringLiteral("%1%2 (%3)").arg(QLatin1String(Q_FUNC_INFO)).arg(section).arg(count));
    return int(count);
}

// Returns null when the kind has no maker, and an unfilled cell when the path no longer has an
// item. Otherwise the cell is filled and the item's first appearance is recorded.
QWidget* ImageBrowserGridController::itemForIndexPath(ImageBrowserGrid* grid, const ImageBrowserIndexPath& path)
{
    const QString identifier = cellIdentifierForCurrentMode();
    QWidget* cell = grid->makeItem(identifier, path);
    if (!cell)
        return nullptr;
    const QAVO_ImageURLPtr item = itemAtIndexPath(path);
    if (!item)
        return cell;
    // Positions are one-based and run on across the sections: with 12 arranged items, the first
    // extra item gets 13.
    const int index = path.section == 0 ? path.item + 1
                                        : int(m_host->gridCountOf(ImageBrowserGridHost::List::Arranged)) + path.item + 1;
    // The block captures locals by reference, so it must finish before this method returns; an
    // asynchronous call would leave it with dangling references.
    MRVKLN_Dispatch::performSyncOnMainQueue([&] {
        if (const auto cellClass = m_cellClasses.constFind(identifier); cellClass != m_cellClasses.constEnd() && cellClass->configure)
            cellClass->configure(cell, m_host->gridWorkflow(), item, index);
        // Keyed by address but holding a guarded pointer: when an item has been destroyed its
        // entry reads as null, so a new item at the same address is considered afresh.
        if (!m_imagesDidAutoMark.value(item.get())) {
            if (m_host->gridSettings().mostRecentlyAddedAutoMark && m_host->gridCanMarkImages()) {
                item->setMarked(true);
                m_host->gridObserveImageItems();
            }
            // Considered once, marked or not.
            m_imagesDidAutoMark.insert(item.get(), item.get());
        }
        // Set on the first showing only; scrolling out and back keeps the earlier time.
        if (!item->dateAppeared().isValid())
            item->setDateAppeared(QDateTime::currentDateTimeUtc());
    });
    return cell;
}

// Entries of destroyed items remain in the map, so its size would count too many; only live
// pointers are added up.
int ImageBrowserGridController::countOfImagesDidAutoMark() const
{
    int count = 0;
    for (const QPointer<QAVO_ImageURL>& item : m_imagesDidAutoMark)
        count += !item.isNull();
    return count;
}

// ---- Flow layout ------------------------------------------------------------------------------

ImageBrowserGridHost::Settings ImageBrowserGridController::layoutSettings() const
{
    // Inside a layout pass this is the copy taken by layoutWillBegin; outside one the host is
    // asked directly, so sizes can be requested at any time.
    return m_layoutSettings ? *m_layoutSettings : m_host->gridSettings();
}

// Sizing runs for every item, shown or not, so one copy saves a host call per item and keeps all
// sizes of a pass consistent.
void ImageBrowserGridController::layoutWillBegin(ImageBrowserGrid*)
{
    m_layoutSettings = m_host->gridSettings();
}

void ImageBrowserGridController::layoutDidEnd(ImageBrowserGrid*)
{
    m_layoutSettings.reset();
}

// Chooses the cell's size by mode: the previewer divides the parent into rows and columns, the
// custom layout fills the viewport's width, and the strip takes its height from the parent. It
// also writes m_maxDivider0 and the item's preferred thumbnail size, so asking for a size is not
// free of side effects.
QSizeF ImageBrowserGridController::sizeForItem(ImageBrowserGrid* grid, const ImageBrowserIndexPath& path)
{
    const ImageBrowserGridHost::Settings settings = layoutSettings();
    double ratio = 4.0 / 3.0;
    if (settings.fixedThumbnailAspectRatio.isValid() && settings.fixedThumbnailAspectRatio.toDouble() > 0)
        ratio = settings.fixedThumbnailAspectRatio.toDouble();
    const QAVO_ImageURLPtr item = itemAtIndexPath(path);
    // The item's own proportions replace the fixed ratio unless a fixed one is wanted, and in the
    // custom layout regardless. A 3000 by 2000 image gives 1.5; a height of zero, as for a size
    // not yet known, keeps the ratio chosen before.
    if (item && (settings.customLayoutMode1 || !settings.useFixedThumbnailAspectRatio)) {
        const QSizeF oriented = item->sizeOriented();
        if (oriented.height() != 0)
            ratio = oriented.width() / oriented.height();
    }
    const QSizeF bounds = grid->viewport()->size();
    const bool tall = bounds.height() > 300;
    // Most measures come from the parent, the viewport only deciding tall and the custom width.
    // Without a parent the size counts as zero, and the strip and previewer cells fall to the
    // minimum of one.
    const QWidget* superview = grid->parentWidget();
    const QSizeF super = superview ? QSizeF(superview->size()) : QSizeF(0, 0);
    // Qt's scroll bars take room of their own below the viewport (none floats over the items): a strip
    // keeps its items clear of its bar, shown or not, so that the marks and numbers under the
    // thumbnails stay whole and the items do not change size as the bar comes and goes.
    double scrollerAllowance = 0;
    if (grid->scrollDirection() == ImageBrowserGrid::ScrollDirection::Horizontal
        && grid->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff
        && !qobject_cast<const QAVO_InvisibleScroller*>(grid->horizontalScrollBar()))
        scrollerAllowance = grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid) + 2 * grid->frameWidth();
    const double scrollerInsetBottom = 0;
    const QMarginsF inset = insetForSection(grid, path.section);
    // All height that the items cannot use, plus one pixel of slack, so that a line of items stays
    // below the available height.
    const double chrome = inset.top() + inset.bottom() + 1 + scrollerInsetBottom + scrollerAllowance;
    m_maxDivider0 = scrollerAllowance + 285;

    // With a parent 200 high and a chrome of 17, h is 183. A ratio of 1.5 gives w 274, cut to a
    // square of 183; a ratio of 0.5 gives w 91 and a cell of 91 by 183. Wide images therefore
    // never widen the strip's cells beyond a square.
    double h = super.height() - chrome;
    if (tall)
        h = std::min(h, kTallLimit);
    const double w = std::floor(ratio * h);
    double width = 0, height = 0;
    if (settings.previewerMode) {
        // At least one row and column, so the divisions below cannot be by zero. A parent of 1000
        // by 800 with 2 rows, 3 columns and a chrome of 1 gives 280 by 383.5.
        const int rows = std::max(1, settings.previewerRows);
        const int columns = std::max(1, settings.previewerColumns);
        width = (super.width() - 40) / columns - 40;
        height = (super.height() - chrome - 30) / rows - chrome;
    } else if (settings.customLayoutMode1) {
        // For a viewport 300 wide without insets, cw is 296. A ratio of 2 gives 148 plus 62, so
        // 210 high; a ratio of 0.5 would give 592, is capped at 296 and ends at 358.
        const double cw = bounds.width() - inset.left() - inset.right() - 4;
        width = cw;
        height = std::min(cw, std::floor(cw / ratio)) + 62;
    } else {
        width = std::min(h, w);
        height = h;
    }
    if (item) {
        // Rendered at the cell's size; only a cell on screen asks for the picture itself.
        const double side = std::max(width, height);
        // A square of the longer side, so that the picture is large enough either way: a cell of
        // 91 by 183 asks for 183 by 183.
        item->setThumbnailPreferredSize({side, side});
    }
    // Small or missing parents make the results above zero or negative; the flow layout still gets
    // a positive size.
    return {std::max(1.0, width), std::max(1.0, height)};
}

// The custom layout uses the inset set on the grid. The other modes leave top and bottom at zero,
// so neither adds to the chrome in sizeForItem.
QMarginsF ImageBrowserGridController::insetForSection(ImageBrowserGrid* grid, int)
{
    if (layoutSettings().customLayoutMode1)
        return grid->sectionInset();
    return {0, 0, kStripRightInset, 0};
}

QSizeF ImageBrowserGridController::referenceSizeForHeader(ImageBrowserGrid*, int section)
{
    const ImageBrowserGridHost::Settings settings = layoutSettings();
    if (settings.previewerMode || settings.customLayoutMode1)
        return {20, 20};
    // In the strip only the first section has a header, so the extra items follow the arranged
    // ones without a gap from one.
    return section == 0 ? QSizeF(40, 100) : QSizeF(0, 0);
}

// ---- Selection --------------------------------------------------------------------------------

void ImageBrowserGridController::setSelectedFlags(const ImageBrowserIndexPathSet& paths, bool selected)
{
    // Counts an item as changed whenever its path resolves, even if the flag already had this
    // value. The host is told once after the loop, not per item, and not at all when every path
    // was stale.
    bool changed = false;
    for (const ImageBrowserIndexPath& path : paths)
        if (const QAVO_ImageURLPtr item = itemAtIndexPath(path)) {
            item->setSelected(selected);
            changed = true;
        }
    if (changed)
        m_host->gridObserveImageItems();
}

// Accepts the whole proposal or none of it: if the item looked up first is gone, nothing is
// selected. The flags are set here, before the grid applies the answer, so the items already show
// as selected when its change signal arrives.
ImageBrowserIndexPathSet ImageBrowserGridController::shouldSelect(ImageBrowserGrid*, const ImageBrowserIndexPathSet& paths)
{
    if (paths.isEmpty())
        return {};
    // A set has no order, so with several paths the item that becomes current is whichever one the
    // set yields first.
    const QAVO_ImageURLPtr item = itemAtIndexPath(*paths.constBegin());
    if (!item)
        return {};
    // The current image loads the large preview: it follows only after a quiet moment, and not
    // while the press turns out to start a drag.
    const QUrl url = item->URL();
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kSettingURLKey, DispatchQueue::main(), kSettingURLWait,
                                               [self = QPointer(this), url] {
                                                   if (self && !self->m_dragging)
                                                       self->m_host->gridSetUrlImage(url);
                                               });
    setSelectedFlags(paths, true);
    return paths;
}

// Clears the flags but leaves the host's current image alone, unlike deselectItemsAtIndexPaths.
ImageBrowserIndexPathSet ImageBrowserGridController::shouldDeselect(ImageBrowserGrid*, const ImageBrowserIndexPathSet& paths)
{
    setSelectedFlags(paths, false);
    return paths;
}

// Flags the items and schedules the current image without touching the grid's own selection. The
// URL is copied into the block, so the item may vanish during the wait. Unlike shouldSelect, a
// running drag does not hold the change back.
void ImageBrowserGridController::selectItemsAtIndexPaths(const ImageBrowserIndexPathSet& paths)
{
    if (paths.isEmpty())
        return;
    if (const QAVO_ImageURLPtr item = itemAtIndexPath(*paths.constBegin())) {
        const QUrl url = item->URL();
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kSettingURLKey, DispatchQueue::main(), kSettingURLWait,
                                                   [self = QPointer(this), url] {
                                                       if (self)
                                                           self->m_host->gridSetUrlImage(url);
                                                   });
    }
    setSelectedFlags(paths, true);
}

void ImageBrowserGridController::deselectItemsAtIndexPaths(const ImageBrowserIndexPathSet& paths)
{
    // An empty current URL must not match an item that has an empty URL too, hence the test below.
    // Clearing happens at once, without the wait used for setting.
    const QUrl current = m_host->gridUrlImage();
    bool clearsCurrent = false;
    for (const ImageBrowserIndexPath& path : paths)
        if (const QAVO_ImageURLPtr item = itemAtIndexPath(path))
            clearsCurrent = clearsCurrent || (!current.isEmpty() && item->URL() == current);
    setSelectedFlags(paths, false);
    if (clearsCurrent)
        m_host->gridSetUrlImage({});
}

void ImageBrowserGridController::deselectAll()
{
    m_host->gridSetUrlImage({});
    if (m_grid)
        m_grid->deselectAll();
}

// Joins the item numbers, each followed by a dash: items 3 and 5 give "3-5-" or "5-3-", depending
// on the order of the set.
QString ImageBrowserGridController::keyForIndexPaths(const ImageBrowserIndexPathSet& paths)
{
    QString key;
    for (const ImageBrowserIndexPath& path : paths)
        key += QStringLiteral("%1-").arg(path.item);
    return key;
}

// ---- Drag -------------------------------------------------------------------------------------

bool ImageBrowserGridController::canDrag(ImageBrowserGrid*, const ImageBrowserIndexPathSet& paths)
{
    // Every drag is allowed; the method otherwise only logs, and repeated questions about the same
    // items within the wait share one key.
    const QString key = keyForIndexPaths(paths);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(key, DispatchQueue::main(), kDragLogWait, [key] {
        Logger::debug(QStringLiteral("not selecting item at index paths (%1) due to drag begin").arg(key));
    });
    return true;
}

QUrl ImageBrowserGridController::pasteboardWriterForItem(ImageBrowserGrid*, const ImageBrowserIndexPath& path)
{
    // A path whose item is gone yields an empty URL, which the grid takes as nothing to carry.
    const QAVO_ImageURLPtr item = itemAtIndexPath(path);
    return item ? item->URL() : QUrl();
}

void ImageBrowserGridController::draggingSessionWillBegin(ImageBrowserGrid*, const ImageBrowserIndexPathSet&)
{
    // Read by the block that shouldSelect left waiting: if the drag is still running when the wait
    // ends, the current image stays as it was.
    m_dragging = true;
}

void ImageBrowserGridController::draggingSessionEnded(ImageBrowserGrid*, Qt::DropAction)
{
    m_dragging = false;
}

// A class without its own callback falls back to the base, which sets the property "selected" that
// ImageBrowserGridCell reads while painting.
void ImageBrowserGridController::setItemSelected(ImageBrowserGrid* grid, QWidget* cell, bool selected)
{
    const auto cellClass = m_cellClasses.constFind(ImageBrowserGrid::identifierOfItem(cell));
    if (cellClass != m_cellClasses.constEnd() && cellClass->setSelected)
        cellClass->setSelected(cell, selected);
    else
        ImageBrowserGridDataSource::setItemSelected(grid, cell, selected);
}

// Lets the cell reset itself before it is handed out for another item; classes without the
// callback are skipped.
void ImageBrowserGridController::didEndDisplayingItem(ImageBrowserGrid*, QWidget* cell)
{
    const auto cellClass = m_cellClasses.constFind(ImageBrowserGrid::identifierOfItem(cell));
    if (cellClass != m_cellClasses.constEnd() && cellClass->prepareForReuse)
        cellClass->prepareForReuse(cell);
}

// ---- Reload -----------------------------------------------------------------------------------

QVariant ImageBrowserGridController::dummyVal1()
{
    // Reading the value is a way to request a reload; the QVariant returned is invalid.
    reloadCollectionViewImages();
    return {};
}

// Calls that come close together end in one reloadNow, so it can be called for each change of the
// lists.
void ImageBrowserGridController::reloadCollectionViewImages()
{
    Logger::verbose(QLatin1String(Q_FUNC_INFO));
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kReloadKey, DispatchQueue::main(), kReloadWait, [self = QPointer(this)] {
        if (self)
            self->reloadNow();
    });
}

void ImageBrowserGridController::reloadNow()
{
    // Both blocks are copied before the reload, so those set by then are the ones that run. They
    // run after reloadData, when the grid has its new counts, and each member is cleared
    // afterwards so that its block runs once.
    Block selectMostRecentlyAdded = m_blockSelectMostRecentlyAdded;
    Block afterLoadingCustomerImages = m_blockAfterLoadingCustomerImages;
    if (m_grid)
        m_grid->reloadData();
    if (afterLoadingCustomerImages) {
        afterLoadingCustomerImages();
        m_blockAfterLoadingCustomerImages = nullptr;
    }
    // Without a customer the select block waits for a later reload.
    if (m_host->gridSettings().hasCustomerName && selectMostRecentlyAdded) {
        selectMostRecentlyAdded();
        m_blockSelectMostRecentlyAdded = nullptr;
    }
    // A second layout pass a little later asks for the sizes again, without remaking the cells.
    DispatchQueue::main().after(kReloadWait, [grid = m_grid] {
        if (grid)
            grid->invalidateLayout();
    });
}

// ---- Finding a new photo ----------------------------------------------------------------------

void ImageBrowserGridController::selectThumbnailForURL(const QUrl& url, qint64 attemptsRemaining)
{
    // Looks for the photo and, if it is not there yet, tries again with one attempt fewer: 3
    // attempts remaining mean at most four looks with three waits between them. Everything is
    // captured by value because the search may outlive the caller.
    MRVKLN_Dispatch::performInlineOnMainQueue([self = QPointer(this), url, attemptsRemaining] {
        if (!self || !self->m_grid)
            return;
        ImageBrowserGrid* grid = self->m_grid;
        const QString path = pathOf(url);
        using List = ImageBrowserGridHost::List;
        const qsizetype count = self->m_host->gridCountOf(List::Arranged);
        qsizetype index = -1;
        for (qsizetype i = 0; i < count && index < 0; ++i)
            if (const QAVO_ImageURLPtr item = self->m_host->gridItemAt(List::Arranged, i); item && pathOf(item->URL()) == path)
                index = i;
        // The host's list can be ahead of the grid, whose counts change only on a reload. An item
        // found at 12 while the grid still counts 12 items cannot be selected yet, so it is
        // treated as missing.
        if (index < 0 || index >= grid->numberOfItemsInSection(0)) {
            if (attemptsRemaining > 0) {
                DispatchQueue::main().after(kSelectRetryWait, [self, url, attemptsRemaining] {
                    if (self)
                        self->selectThumbnailForURL(url, attemptsRemaining - 1);
                });
            } else {
                Logger::debug(QStringLiteral("%1 gave up waiting for %2 to appear in the browser")
                                  .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(QFileInfo(path).fileName())));
            }
            return;
        }
        const ImageBrowserIndexPath found{0, int(index)};
        const auto position = grid->scrollDirection() == ImageBrowserGrid::ScrollDirection::Horizontal
                                  ? ImageBrowserGrid::ScrollPosition::NearestHorizontalEdge
                                  : ImageBrowserGrid::ScrollPosition::NearestVerticalEdge;
        // The previewer only brings the photo into view and keeps the selection; scrollToItems
        // serves when the grid has no frame for it.
        if (self->m_host->gridSettings().previewerMode) {
            if (const auto frame = grid->frameForItem(found))
                grid->scrollRectToVisible(*frame);
            else
                grid->scrollToItems({found}, position);
            return;
        }
        // Cleared first, because the found photo should end up as the only one selected.
        grid->deselectAll();
        grid->selectItems({found}, position);
    });
}

bool ImageBrowserGridController::qavoPreviewerModeHideCustomerNameLabel() const
{
    // Outside the previewer the answer is always true; the setting counts only inside it.
    const ImageBrowserGridHost::Settings settings = m_host->gridSettings();
    return !settings.previewerMode || settings.previewerHideCustomerNameLabel;
}

// ---- Portrait and landscape -------------------------------------------------------------------

void ImageBrowserGridController::setPortraitLayout(bool portrait)
{
    Logger::debug(QStringLiteral("%1:%2 (hasPortraitDisplay = %3)")
                      .arg(QLatin1String(Q_FUNC_INFO), portrait ? QStringLiteral("YES") : QStringLiteral("NO"),
                           m_hasPortraitDisplay ? QStringLiteral("YES") : QStringLiteral("NO")));
    const ImageBrowserGridHost::Settings settings = m_host->gridSettings();
    // Three outcomes follow: the new panel's arrangement in the previewer, the older arrangement
    // on a portrait display, or a return to landscape. All three wait under one key, so the last
    // call wins.
    const bool newPanel = settings.useNewCustomerInfoLayout && m_host->gridHasNewCustomerInfoPanel();
    if (newPanel && settings.previewerMode) {
        // Holds the wish until applyPortraitLayout clears it, since m_portrait does not change
        // before the wait is over.
        m_pendingPortrait = portrait;
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kSetPortraitLayoutKey, DispatchQueue::main(), kLayoutWait,
                                                   [self = QPointer(this), portrait] {
                                                       if (!self)
                                                           return;
                                                       // The host arranges its views first, because the
                                                       // layout pass that follows measures the grid's
                                                       // parent.
                                                       self->m_host->gridArrange(portrait ? ImageBrowserGridHost::Arrangement::PortraitTopNew
                                                                                          : ImageBrowserGridHost::Arrangement::LandscapeNew);
                                                       self->applyPortraitLayout(portrait);
                                                   });
        return;
    }
    // Outside the previewer, and with the panel's layout switched off, none of the panel's places
    // holds: the older table takes the information again (left in place, the panel's zero-size set
    // kept the table shrunk to nothing after the switch).
    if (m_host->gridHasNewCustomerInfoPanel())
        m_host->gridArrange(ImageBrowserGridHost::Arrangement::NewPanelOff);
    if (settings.previewerMode && m_hasPortraitDisplay) {
        m_pendingPortrait = portrait;
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kSetPortraitLayoutKey, DispatchQueue::main(), kPortraitDisplayLayoutWait,
                                                   [self = QPointer(this), portrait] {
                                                       if (!self)
                                                           return;
                                                       self->m_host->gridArrange(portrait ? ImageBrowserGridHost::Arrangement::Portrait
                                                                                          : ImageBrowserGridHost::Arrangement::Landscape);
                                                       self->applyPortraitLayout(portrait);
                                                   });
    } else if (m_portrait || m_pendingPortrait) {
        // Also replaces a waiting arrangement, which would bring back what this call turned off.
        m_pendingPortrait = false;
        // Reached even when portrait was asked for, because outside the cases above it is not
        // available. The condition tests whether m_pendingPortrait is set, not its value, so a
        // waiting landscape is replaced too.
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kSetPortraitLayoutKey, DispatchQueue::main(), kLayoutWait,
                                                   [self = QPointer(this)] {
                                                       if (!self)
                                                           return;
                                                       self->m_host->gridArrange(ImageBrowserGridHost::Arrangement::Landscape);
                                                       self->applyPortraitLayout(false);
                                                   });
    }
}

void ImageBrowserGridController::applyPortraitLayout(bool portrait)
{
    // Compared before the member is overwritten. The layout is always renewed, as the arrangement
    // may have changed the sizes, but the signal goes out only for a real change.
    const bool changed = m_portrait != portrait;
    m_portrait = portrait;
    m_pendingPortrait.reset();
    if (m_grid)
        m_grid->invalidateLayout();
    if (changed)
        Q_EMIT portraitLayoutChanged(portrait);
}

// Builds on the wanted state rather than m_portrait, which lags behind while an arrangement is
// waiting.
void ImageBrowserGridController::togglePortraitLayout()
{
    setPortraitLayout(!wantedPortraitLayout());
}

bool ImageBrowserGridController::isPortraitFrame(const QRectF& visibleFrame)
{
    // A height of zero counts as 1 to avoid dividing by it. A frame of 1080 by 1920 gives about
    // 0.56 and is portrait; a square gives exactly 1 and is landscape.
    const double height = visibleFrame.height() == 0 ? 1 : visibleFrame.height();
    return visibleFrame.width() / height < 1;
}

void ImageBrowserGridController::setLayoutForScreenAspect()
{
    // A window not yet shown says nothing reliable about its screen, so landscape is chosen and
    // m_hasPortraitDisplay keeps its last value.
    const QWidget* window = m_grid ? m_grid->window() : nullptr;
    const QScreen* screen = window && window->isVisible() ? window->screen() : nullptr;
    if (!screen) {
        setPortraitLayout(false);
        return;
    }
    // Must be stored before the call, which reads it to decide whether portrait is possible.
    m_hasPortraitDisplay = isPortraitFrame(screen->availableGeometry());
    setPortraitLayout(m_hasPortraitDisplay);
}
