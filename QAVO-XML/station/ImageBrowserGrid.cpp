/*
 * Lays out sections of items in wrapped lines along one scroll axis and keeps placed widgets only
 * for the items that meet the viewport. The data source supplies counts, sizes, insets and cells;
 * ensureLayout turns them into frames in content coordinates, and tile then matches the placed
 * cells to the visible rectangle. Layout changes, resizes and scrolling lead to tile, but the
 * counts are cached, so a source whose items change needs a reloadData call before the grid sees
 * it. Mouse and arrow keys go through userSelect and userDeselect, which ask the source first,
 * then through selectItems and deselectItems, which change the shared selection, mark the cells
 * and emit the signal.
 */
#include "ImageBrowserGrid.h"

#include <QApplication>
#include <QDrag>
#include <QHash>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <vector>

// QHash and QSet find this overload for their keys. Two equal paths must hash alike, so any field
// added to the comparison may be added here, but a field that equality ignores must not be.
size_t qHash(const ImageBrowserIndexPath& path, size_t seed)
{
    return qHashMulti(seed, path.section, path.item);
}

// A set iterates in no dependable order, so code that needs the first, the last or a steady
// sequence of paths goes through this copy.
QList<ImageBrowserIndexPath> sortedIndexPaths(const ImageBrowserIndexPathSet& paths)
{
    QList<ImageBrowserIndexPath> sorted(paths.begin(), paths.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// ---- Data source defaults ---------------------------------------------------------------------

QSizeF ImageBrowserGridDataSource::sizeForItem(ImageBrowserGrid* grid, const ImageBrowserIndexPath&)
{
    // The grid-wide item size has an effect only while a source keeps this default or reads it in
    // its own override.
    return grid->itemSize();
}

QMarginsF ImageBrowserGridDataSource::insetForSection(ImageBrowserGrid* grid, int)
{
    return grid->sectionInset();
}

void ImageBrowserGridDataSource::layoutWillBegin(ImageBrowserGrid*)
{
}

void ImageBrowserGridDataSource::layoutDidEnd(ImageBrowserGrid*)
{
}

QSizeF ImageBrowserGridDataSource::referenceSizeForHeader(ImageBrowserGrid*, int)
{
    // A default QSizeF is -1 by -1, and the layout takes an extent of zero or less to mean no
    // header, so no space is reserved.
    return {};
}

// The answer replaces the proposed set, so a source can refuse a part by leaving it out, or
// everything by returning an empty set.
ImageBrowserIndexPathSet ImageBrowserGridDataSource::shouldSelect(ImageBrowserGrid*, const ImageBrowserIndexPathSet& paths)
{
    return paths;
}

ImageBrowserIndexPathSet ImageBrowserGridDataSource::shouldDeselect(ImageBrowserGrid*, const ImageBrowserIndexPathSet& paths)
{
    return paths;
}

bool ImageBrowserGridDataSource::canDrag(ImageBrowserGrid*, const ImageBrowserIndexPathSet&)
{
    return true;
}

QUrl ImageBrowserGridDataSource::pasteboardWriterForItem(ImageBrowserGrid*, const ImageBrowserIndexPath&)
{
    // An empty URL keeps the item out of a drag. With this default no item has a URL, so no drag
    // starts even though canDrag agrees.
    return {};
}

void ImageBrowserGridDataSource::draggingSessionWillBegin(ImageBrowserGrid*, const ImageBrowserIndexPathSet&) {}

void ImageBrowserGridDataSource::draggingSessionEnded(ImageBrowserGrid*, Qt::DropAction) {}

void ImageBrowserGridDataSource::setItemSelected(ImageBrowserGrid*, QWidget* cell, bool selected)
{
    // The state lives in a dynamic property, which reads as false when it was never set. The
    // comparison spares a repaint when nothing changed, since markCells calls this for every
    // visible cell.
    if (cell->property("selected").toBool() != selected) {
        cell->setProperty("selected", selected);
        cell->update();
    }
}

void ImageBrowserGridDataSource::didEndDisplayingItem(ImageBrowserGrid*, QWidget*) {}

// ---- The grid ----------------------------------------------------------------------------------

const char* const ImageBrowserGrid::kIdentifierProperty = "qavoGridItemIdentifier";

namespace {

struct SectionLayout
{
    // Frames are in content coordinates; the scroll offset is subtracted only when a cell is
    // placed.
    QRectF header;
    std::vector<QRectF> items;
};

} // namespace

struct ImageBrowserGrid::Private
{
    // Not owned: nothing here deletes it, and calls go through this pointer until setDataSource
    // replaces it.
    ImageBrowserGridDataSource* source = nullptr;
    QHash<QString, ItemMaker> makers;
    // Hidden cells waiting for reuse, grouped by identifier. makeItem puts its cells under the
    // viewport, so Qt's parent ownership deletes them with it.
    QHash<QString, QList<QWidget*>> reusable;
    // The cells now placed, by path. recycle moves a cell from here into the reusable pool.
    QHash<ImageBrowserIndexPath, QWidget*> visible;
    int madeCount = 0;

    ScrollDirection direction = ScrollDirection::Vertical;
    QSizeF itemSize{20, 20};
    double interitemSpacing = 0;
    double lineSpacing = kDefaultLineSpacing;
    QMarginsF sectionInset;
    QSizeF footerSize{0, 0};

    // What the data source answered at the last reload.
    std::vector<int> counts;
    // Separate from layoutValid, because a new size or spacing needs new frames but no new counts.
    bool countsValid = false;
    // Rebuilt lazily after a reload or an invalidation.
    std::vector<SectionLayout> sections;
    QSizeF contentSize;
    bool layoutValid = false;

    ImageBrowserIndexPathSet selection;
    // Set from a left press on an item until the release or the start of a drag; empty after a
    // press on blank space.
    std::optional<ImageBrowserIndexPath> pressPath;
    QPointF pressPoint;
    bool dragging = false;
    DragRunner dragRunner;
    // True while tile runs. Scroll bar changes made during the layout can call back into tile, and
    // this flag stops the nested pass.
    bool tiling = false;
};

ImageBrowserGrid::ImageBrowserGrid(QWidget* parent)
    : QAbstractScrollArea(parent)
    , d(std::make_unique<Private>())
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Strong focus accepts both clicks and Tab, which lets the arrow keys reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
}

// Defaulted here because unique_ptr needs the complete Private type to delete it.
ImageBrowserGrid::~ImageBrowserGrid() = default;

// Null is accepted: the counts drop to zero, the placed cells go to the pool, and a selection that
// held anything is emptied with a signal.
void ImageBrowserGrid::setDataSource(ImageBrowserGridDataSource* source)
{
    d->source = source;
    reloadData();
}

ImageBrowserGridDataSource* ImageBrowserGrid::dataSource() const
{
    return d->source;
}

void ImageBrowserGrid::registerItemMaker(const QString& identifier, ItemMaker maker)
{
    d->makers.insert(identifier, std::move(maker));
}

bool ImageBrowserGrid::hasItemMaker(const QString& identifier) const
{
    return d->makers.contains(identifier);
}

// Takes a pooled cell first and calls the registered maker only when the pool for this identifier
// is empty. Returns null when there is no maker or the maker returns null. A pooled cell still
// carries the content and state of its last item, so the caller must set it up afresh.
QWidget* ImageBrowserGrid::makeItem(const QString& identifier, const ImageBrowserIndexPath&)
{
    QList<QWidget*>& pool = d->reusable[identifier];
    if (!pool.isEmpty())
        return pool.takeLast();
    const auto maker = d->makers.constFind(identifier);
    if (maker == d->makers.constEnd() || !*maker)
        return nullptr;
    QWidget* cell = (*maker)(viewport());
    if (!cell)
        return nullptr;
    if (cell->parentWidget() != viewport())
        cell->setParent(viewport());
    // recycle reads this property to choose the pool, so it must be set before the cell is handed
    // out.
    cell->setProperty(kIdentifierProperty, identifier);
    cell->hide();
    // Counts new cells only; reuse leaves it alone, so it shows how well the pool works.
    ++d->madeCount;
    return cell;
}

QString ImageBrowserGrid::identifierOfItem(const QWidget* cell)
{
    return cell ? cell->property(kIdentifierProperty).toString() : QString();
}

QWidget* ImageBrowserGrid::itemAtIndexPath(const ImageBrowserIndexPath& path) const
{
    return d->visible.value(path, nullptr);
}

QList<QWidget*> ImageBrowserGrid::visibleItems() const
{
    return d->visible.values();
}

ImageBrowserIndexPathSet ImageBrowserGrid::indexPathsForVisibleItems() const
{
    ImageBrowserIndexPathSet paths;
    for (auto it = d->visible.constBegin(); it != d->visible.constEnd(); ++it)
        paths.insert(it.key());
    return paths;
}

int ImageBrowserGrid::countOfMadeItems() const
{
    return d->madeCount;
}

ImageBrowserGrid::ScrollDirection ImageBrowserGrid::scrollDirection() const
{
    return d->direction;
}

void ImageBrowserGrid::setScrollDirection(ScrollDirection direction)
{
    if (d->direction == direction)
        return;
    d->direction = direction;
    invalidateLayout();
}

QSizeF ImageBrowserGrid::itemSize() const
{
    return d->itemSize;
}

void ImageBrowserGrid::setItemSize(QSizeF size)
{
    d->itemSize = size;
    invalidateLayout();
}

double ImageBrowserGrid::minimumInteritemSpacing() const
{
    return d->interitemSpacing;
}

void ImageBrowserGrid::setMinimumInteritemSpacing(double spacing)
{
    // A negative spacing would make neighbours overlap, so it counts as zero.
    d->interitemSpacing = std::max(0.0, spacing);
    invalidateLayout();
}

double ImageBrowserGrid::minimumLineSpacing() const
{
    return d->lineSpacing;
}

void ImageBrowserGrid::setMinimumLineSpacing(double spacing)
{
    d->lineSpacing = std::max(0.0, spacing);
    invalidateLayout();
}

QMarginsF ImageBrowserGrid::sectionInset() const
{
    return d->sectionInset;
}

void ImageBrowserGrid::setSectionInset(const QMarginsF& inset)
{
    d->sectionInset = inset;
    invalidateLayout();
}

QSizeF ImageBrowserGrid::footerReferenceSize() const
{
    return d->footerSize;
}

void ImageBrowserGrid::setFooterReferenceSize(QSizeF size)
{
    d->footerSize = size;
    invalidateLayout();
}

void ImageBrowserGrid::reloadData()
{
    // The loop runs over a copy of the paths, because recycle removes entries from the visible
    // hash.
    for (const ImageBrowserIndexPath& path : indexPathsForVisibleItems())
        recycle(path);
    // Must come before the selection check below, which has to compare against fresh counts. A
    // section that no longer exists reports zero items, so its paths drop out too.
    d->countsValid = false;
    d->layoutValid = false;
    // A selection beyond the new counts goes.
    ImageBrowserIndexPathSet kept;
    for (const ImageBrowserIndexPath& path : std::as_const(d->selection))
        if (path.item < numberOfItemsInSection(path.section))
            kept.insert(path);
    if (kept != d->selection) {
        d->selection = kept;
        Q_EMIT selectionIndexPathsChanged(d->selection);
    }
    tile();
}

void ImageBrowserGrid::invalidateLayout()
{
    d->layoutValid = false;
    tile();
}

// Asks the source once and serves the cached counts until the next reload. Negative answers count
// as zero, since they are later used as vector sizes.
int ImageBrowserGrid::numberOfSections() const
{
    if (!d->countsValid) {
        d->counts.clear();
        if (d->source) {
            auto* self = const_cast<ImageBrowserGrid*>(this);
            const int sections = std::max(0, d->source->numberOfSections(self));
            for (int section = 0; section < sections; ++section)
                d->counts.push_back(std::max(0, d->source->numberOfItemsInSection(self, section)));
        }
        d->countsValid = true;
    }
    return int(d->counts.size());
}

// Gives zero for an unknown section instead of failing, which lets callers test a path with one
// comparison.
int ImageBrowserGrid::numberOfItemsInSection(int section) const
{
    if (section < 0 || section >= numberOfSections())
        return 0;
    return d->counts[size_t(section)];
}

// Computes the frames of all items in one pass over the sections, then the content size and the
// scroll ranges. Until layoutValid is set, a source callback that asks for a frame or the content
// size would start the pass again, so the sizing callbacks must not do so; layoutDidEnd may.
void ImageBrowserGrid::ensureLayout() const
{
    if (d->layoutValid)
        return;
    // The source interface takes a mutable grid, while the const getters need the layout to be
    // built on demand.
    auto* self = const_cast<ImageBrowserGrid*>(this);
    if (d->source)
        d->source->layoutWillBegin(self);
    const int sections = numberOfSections();
    d->sections.assign(size_t(sections), {});
    const bool horizontal = d->direction == ScrollDirection::Horizontal;
    const QSizeF port = viewport()->size();
    // Along: the scroll axis; across: the axis lines fill.
    const double acrossExtent = horizontal ? port.height() : port.width();
    double along = 0;
    for (int section = 0; section < sections; ++section) {
        SectionLayout& layout = d->sections[size_t(section)];
        const QSizeF header = d->source ? d->source->referenceSizeForHeader(self, section) : QSizeF();
        const double headerAlong = horizontal ? header.width() : header.height();
        if (headerAlong > 0)
            layout.header = horizontal ? QRectF(along, 0, headerAlong, acrossExtent) : QRectF(0, along, acrossExtent, headerAlong);
        // A header of -1 must not pull the section backwards, hence the floor at zero.
        along += std::max(0.0, headerAlong);
        const QMarginsF inset = d->source ? d->source->insetForSection(self, section) : d->sectionInset;
        const double acrossStart = horizontal ? inset.top() : inset.left();
        const double acrossEnd = acrossExtent - (horizontal ? inset.bottom() : inset.right());
        along += horizontal ? inset.left() : inset.top();
        const int count = d->counts[size_t(section)];
        layout.items.reserve(size_t(count));
        double across = acrossStart, lineDepth = 0;
        for (int item = 0; item < count; ++item) {
            QSizeF size = d->source ? d->source->sizeForItem(self, {section, item}) : d->itemSize;
            // A frame without extent would never intersect the visible rectangle and its item
            // could not be shown, so each side is at least 1.
            size = size.expandedTo({1, 1});
            const double sizeAcross = horizontal ? size.height() : size.width();
            const double sizeAlong = horizontal ? size.width() : size.height();
            // Wraps when the item would pass the end of the line, but never before the first item,
            // so an oversized item gets a line of its own without an empty one ahead of it. With a
            // width of 100, insets of 10, items 30 wide and spacing 5, items start at 10 and 45;
            // the third would span 80 to 110, past 90, and wraps.
            if (across > acrossStart && across + sizeAcross > acrossEnd) {
                along += lineDepth + d->lineSpacing;
                across = acrossStart;
                lineDepth = 0;
            }
            layout.items.push_back(horizontal ? QRectF(along, across, sizeAlong, sizeAcross)
                                              : QRectF(across, along, sizeAcross, sizeAlong));
            across += sizeAcross + d->interitemSpacing;
            // The deepest item sets the depth of the line: items 30 and 40 high with line spacing
            // 10 put the next row 50 further on.
            lineDepth = std::max(lineDepth, sizeAlong);
        }
        // The last line is closed here without line spacing, which belongs only between lines. An
        // empty section still takes up its insets, header and footer.
        along += lineDepth + (horizontal ? inset.right() : inset.bottom());
        along += std::max(0.0, horizontal ? d->footerSize.width() : d->footerSize.height());
    }
    d->contentSize = horizontal ? QSizeF(along, acrossExtent) : QSizeF(acrossExtent, along);
    // Set before the calls below, because changing the scroll ranges can lead back into
    // ensureLayout, which must then find a finished layout.
    d->layoutValid = true;
    if (d->source)
        d->source->layoutDidEnd(self);
    self->updateScrollBars();
}

void ImageBrowserGrid::updateScrollBars()
{
    const QSize port = viewport()->size();
    horizontalScrollBar()->setPageStep(port.width());
    verticalScrollBar()->setPageStep(port.height());
    // Rounding up keeps a fractional last pixel reachable: content 1000.4 wide in a 300 wide
    // viewport gives a maximum of 701. Content that fits gives a range of zero.
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(d->contentSize.width())) - port.width()));
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(d->contentSize.height())) - port.height()));
}

QSizeF ImageBrowserGrid::contentSize() const
{
    ensureLayout();
    return d->contentSize;
}

// The frame is in content coordinates; a path outside the current layout gives nullopt.
std::optional<QRectF> ImageBrowserGrid::frameForItem(const ImageBrowserIndexPath& path) const
{
    ensureLayout();
    if (path.section < 0 || path.section >= int(d->sections.size()))
        return std::nullopt;
    const auto& items = d->sections[size_t(path.section)].items;
    if (path.item < 0 || path.item >= int(items.size()))
        return std::nullopt;
    return items[size_t(path.item)];
}

QRectF ImageBrowserGrid::visibleRect() const
{
    return QRectF(QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()), QSizeF(viewport()->size()));
}

std::optional<ImageBrowserIndexPath> ImageBrowserGrid::indexPathForItemAt(QPointF viewportPoint) const
{
    ensureLayout();
    // Mouse positions are relative to the viewport, frames to the content, so the scroll offset is
    // added first.
    const QPointF point = viewportPoint + visibleRect().topLeft();
    for (size_t section = 0; section < d->sections.size(); ++section) {
        const auto& items = d->sections[section].items;
        // QRectF counts its edges as inside, so a point on an edge shared by two items goes to the
        // earlier one. Headers, insets and gaps match nothing.
        for (size_t item = 0; item < items.size(); ++item)
            if (items[item].contains(point))
                return ImageBrowserIndexPath{int(section), int(item)};
    }
    return std::nullopt;
}

void ImageBrowserGrid::scrollRectToVisible(const QRectF& rect)
{
    const QRectF shown = visibleRect();
    // Moves a bar just far enough. With 100 to 400 shown, a span of 380 to 450 scrolls to 150, and
    // one already inside moves nothing. The start is tested first, so a span that sticks out at
    // both ends lines up at its start.
    auto scrollAxis = [](QScrollBar* bar, double start, double end, double shownStart, double shownEnd) {
        if (start < shownStart)
            bar->setValue(int(std::floor(start)));
        else if (end > shownEnd)
            bar->setValue(int(std::ceil(end - (shownEnd - shownStart))));
    };
    ensureLayout();
    scrollAxis(horizontalScrollBar(), rect.left(), rect.right(), shown.left(), shown.right());
    scrollAxis(verticalScrollBar(), rect.top(), rect.bottom(), shown.top(), shown.bottom());
}

// Scrolls to the union of the known frames and skips unknown paths. For the axis that must stay
// still it passes the current visible start with an extent of 1, which is already in view.
void ImageBrowserGrid::scrollToItems(const ImageBrowserIndexPathSet& paths, ScrollPosition position)
{
    if (position == ScrollPosition::None || paths.isEmpty())
        return;
    QRectF united;
    for (const ImageBrowserIndexPath& path : paths)
        if (const auto frame = frameForItem(path))
            united = united.isNull() ? *frame : united.united(*frame);
    // Frames are at least 1 by 1, so a null union means that no path had a frame.
    if (united.isNull())
        return;
    const QRectF shown = visibleRect();
    // Only the named axis moves, to the nearer edge.
    if (position == ScrollPosition::NearestHorizontalEdge)
        scrollRectToVisible(QRectF(united.left(), shown.top(), united.width(), 1));
    else
        scrollRectToVisible(QRectF(shown.left(), united.top(), 1, united.height()));
}

ImageBrowserIndexPathSet ImageBrowserGrid::selectionIndexPaths() const
{
    return d->selection;
}

// Adds to the selection without asking the source; only the user paths ask. Paths outside the
// counts are ignored. Scrolling is done even when everything was already selected.
void ImageBrowserGrid::selectItems(const ImageBrowserIndexPathSet& paths, ScrollPosition position)
{
    const qsizetype before = d->selection.size();
    for (const ImageBrowserIndexPath& path : paths)
        if (path.item >= 0 && path.item < numberOfItemsInSection(path.section))
            d->selection.insert(path);
    scrollToItems(paths, position);
    // The set can only have grown, so comparing sizes is enough to detect a change. The signal
    // goes out after the cells are marked.
    if (d->selection.size() != before) {
        markCells();
        Q_EMIT selectionIndexPathsChanged(d->selection);
    }
}

void ImageBrowserGrid::deselectItems(const ImageBrowserIndexPathSet& paths)
{
    const qsizetype before = d->selection.size();
    d->selection.subtract(paths);
    if (d->selection.size() != before) {
        markCells();
        Q_EMIT selectionIndexPathsChanged(d->selection);
    }
}

void ImageBrowserGrid::deselectAll()
{
    deselectItems(d->selection);
}

void ImageBrowserGrid::markCells()
{
    if (!d->source)
        return;
    for (auto it = d->visible.constBegin(); it != d->visible.constEnd(); ++it)
        d->source->setItemSelected(this, it.value(), d->selection.contains(it.key()));
}

// The path leaves the visible hash first, and the cell joins the pool only after the source was
// told, so makeItem cannot hand it out again during that callback.
void ImageBrowserGrid::recycle(const ImageBrowserIndexPath& path)
{
    QWidget* cell = d->visible.take(path);
    if (!cell)
        return;
    cell->hide();
    if (d->source)
        d->source->didEndDisplayingItem(this, cell);
    d->reusable[identifierOfItem(cell)].append(cell);
}

void ImageBrowserGrid::placeCell(QWidget* cell, const QRectF& frame)
{
    const QPointF offset = visibleRect().topLeft();
    // Rounds outward to whole pixels: a frame from 10.5 to 30.5 becomes 10 to 31, so no part of it
    // is cut off.
    cell->setGeometry(frame.translated(-offset).toAlignedRect());
}

// Hands back the cells that left the visible rectangle, asks for the ones that entered it, and
// moves the rest. Only these cells exist on screen, whatever the count of items.
void ImageBrowserGrid::tile()
{
    if (d->tiling)
        return;
    d->tiling = true;
    ensureLayout();
    const QRectF shown = visibleRect();
    ImageBrowserIndexPathSet wanted;
    for (size_t section = 0; section < d->sections.size(); ++section) {
        const auto& items = d->sections[section].items;
        for (size_t item = 0; item < items.size(); ++item)
            if (items[item].intersects(shown))
                wanted.insert({int(section), int(item)});
    }
    // Leaving cells are recycled before new ones are requested, so that a scroll step can reuse
    // the row it just pushed out.
    for (const ImageBrowserIndexPath& path : indexPathsForVisibleItems())
        if (!wanted.contains(path))
            recycle(path);
    for (const ImageBrowserIndexPath& path : sortedIndexPaths(wanted)) {
        const QRectF frame = d->sections[size_t(path.section)].items[size_t(path.item)];
        QWidget* cell = d->visible.value(path, nullptr);
        if (!cell && d->source) {
            cell = d->source->itemForIndexPath(this, path);
            // A source may have no cell for a path. Nothing is stored then, so the next pass asks
            // again.
            if (!cell)
                continue;
            if (cell->parentWidget() != viewport())
                cell->setParent(viewport());
            d->visible.insert(path, cell);
            // A reused cell may still carry the mark of its previous item, so the state is set
            // whether or not the path is selected.
            d->source->setItemSelected(this, cell, d->selection.contains(path));
        }
        if (!cell)
            continue;
        // Cells that stayed are placed again too, since their frame or the scroll offset may have
        // changed.
        placeCell(cell, frame);
        cell->show();
    }
    d->tiling = false;
}

void ImageBrowserGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Lines are fitted to the viewport, so a new size can change where they wrap.
    d->layoutValid = false;
    tile();
}

// The deltas are not needed: tile places every cell from the current bar values, and the
// viewport's pixels are not shifted.
void ImageBrowserGrid::scrollContentsBy(int, int)
{
    tile();
}

bool ImageBrowserGrid::viewportEvent(QEvent* event)
{
    // The viewport can change size while the grid does not, for example when a scroll bar appears.
    if (event->type() == QEvent::Resize) {
        d->layoutValid = false;
        tile();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ImageBrowserGrid::userDeselect(const ImageBrowserIndexPathSet& paths)
{
    if (paths.isEmpty() || !d->source)
        return;
    deselectItems(d->source->shouldDeselect(this, paths));
}

// Without toggle, the other items are let go first and the path is added after. With items 1 and 2
// selected, choosing 1 offers only 2 for deselection. Items the source refuses to let go stay
// selected, and moving from one item to another can emit two signals.
void ImageBrowserGrid::userSelect(const ImageBrowserIndexPath& path, bool toggle)
{
    if (!d->source)
        return;
    if (toggle && d->selection.contains(path)) {
        userDeselect({path});
        return;
    }
    if (!toggle) {
        ImageBrowserIndexPathSet others = d->selection;
        others.remove(path);
        userDeselect(others);
    }
    if (!d->selection.contains(path))
        selectItems(d->source->shouldSelect(this, {path}));
}

void ImageBrowserGrid::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    d->pressPoint = event->position();
    d->pressPath = indexPathForItemAt(event->position());
    if (!d->pressPath) {
        // A press on blank space clears the selection, as far as the source agrees.
        userDeselect(d->selection);
        return;
    }
    const bool toggle = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    // A press on a selected item keeps a multiple selection, so that all of it can be dragged. The
    // one selected item is offered again: its source may have let go of it meanwhile (the browser's
    // current photo cleared while the cell stays marked), and the click must still take it.
    if (!toggle && d->selection.contains(*d->pressPath)) {
        // The answer is not used, because the item is already in the selection.
        if (d->selection.size() == 1)
            d->source->shouldSelect(this, {*d->pressPath});
        return;
    }
    userSelect(*d->pressPath, toggle);
}

void ImageBrowserGrid::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !d->pressPath || d->dragging)
        return;
    // Small jitters during a click must not start a drag. With a start distance of 10, a move of 6
    // across and 5 down adds up to 11 and is enough.
    if ((event->position() - d->pressPoint).manhattanLength() < QApplication::startDragDistance())
        return;
    const ImageBrowserIndexPath pressed = *d->pressPath;
    // Cleared before the drag, so the release that follows does not shrink the selection and later
    // moves do not try again, even if the source refuses this drag.
    d->pressPath.reset();
    // The pressed item may be unselected, when a toggle just removed it or the source refused it;
    // then it is dragged alone.
    beginDraggingItems(d->selection.contains(pressed) ? d->selection : ImageBrowserIndexPathSet{pressed});
}

void ImageBrowserGrid::mouseReleaseEvent(QMouseEvent* event)
{
    // A plain click on one of several selected items leaves that one alone selected.
    if (d->pressPath && event->button() == Qt::LeftButton && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        && d->selection.size() > 1)
        userSelect(*d->pressPath, false);
    // The next press starts afresh, whichever button was released.
    d->pressPath.reset();
}

void ImageBrowserGrid::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // The arrows walk the items in order across both sections.
    QList<ImageBrowserIndexPath> order;
    for (int section = 0; section < numberOfSections(); ++section)
        for (int item = 0; item < numberOfItemsInSection(section); ++item)
            order.append({section, item});
    if (order.isEmpty())
        return;
    const QList<ImageBrowserIndexPath> selected = sortedIndexPaths(d->selection);
    // Down and Right both step one item forward, Up and Left one back; the arrows do not jump by a
    // line.
    const bool forward = key == Qt::Key_Right || key == Qt::Key_Down;
    qsizetype at = 0;
    if (!selected.isEmpty()) {
        // Steps from the end of the selection that faces the direction of travel. With items 1 and
        // 3 of five selected, forward goes to 4 and back goes to 0. The clamp holds at the first
        // and last item, and without a selection any arrow starts at the first.
        at = order.indexOf(forward ? selected.last() : selected.first()) + (forward ? 1 : -1);
        at = std::clamp<qsizetype>(at, 0, order.size() - 1);
    }
    const ImageBrowserIndexPath next = order[at];
    userSelect(next, false);
    scrollToItems({next}, d->direction == ScrollDirection::Horizontal ? ScrollPosition::NearestHorizontalEdge
                                                                       : ScrollPosition::NearestVerticalEdge);
}

bool ImageBrowserGrid::isDragging() const
{
    return d->dragging;
}

// The runner stands in for QDrag::exec and its result is reported as the drop action. It must not
// delete the drag, which is still used afterwards.
void ImageBrowserGrid::setDragRunner(DragRunner runner)
{
    d->dragRunner = std::move(runner);
}

// Collects the URLs in path order, then runs the drag to its end before returning. It gives up
// silently when the source refuses, when another drag is running, or when no item has a URL;
// single items without one are left out.
void ImageBrowserGrid::beginDraggingItems(const ImageBrowserIndexPathSet& paths)
{
    if (!d->source || paths.isEmpty() || d->dragging || !d->source->canDrag(this, paths))
        return;
    QList<QUrl> urls;
    for (const ImageBrowserIndexPath& path : sortedIndexPaths(paths)) {
        const QUrl url = d->source->pasteboardWriterForItem(this, path);
        if (!url.isEmpty())
            urls.append(url);
    }
    if (urls.isEmpty())
        return;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls(urls);
    drag->setMimeData(data);
    // Only a placed cell can be grabbed, so the drag has no picture when its first item is
    // scrolled out of view. The picture fits a 96 by 96 box with its proportions kept: a 200 by
    // 100 cell becomes 96 by 48.
    if (QWidget* cell = itemAtIndexPath(sortedIndexPaths(paths).first()))
        drag->setPixmap(cell->grab().scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Set before the source is told, so isDragging is already true in draggingSessionWillBegin,
    // and it is false again by draggingSessionEnded.
    d->dragging = true;
    d->source->draggingSessionWillBegin(this, paths);
    const Qt::DropAction action = d->dragRunner ? d->dragRunner(drag) : drag->exec(Qt::CopyAction);
    d->dragging = false;
    drag->deleteLater();
    // Checked again because exec runs an event loop, during which the data source may have been
    // changed.
    if (d->source)
        d->source->draggingSessionEnded(this, action);
}
