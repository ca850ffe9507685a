/*
 * Places child widgets into a table of cells, with column widths and row heights taken from fixed
 * sizes or from the contents' size hints. The mutators edit three parallel lists, m_columns,
 * m_rows and m_cells, and then call changed(), which announces the new size hint and runs
 * layoutCells(). The lists must agree before that call: m_cells has one entry per row, and each
 * entry one cell per column, because the layout indexes them without checks. A resize repeats only
 * the placement. Cells hold guarded pointers, so a view destroyed elsewhere simply leaves its cell
 * empty.
 */
#include "GridView.h"

#include <QCoreApplication>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

GridView::GridView(int columns, int rows, QWidget* parent)
    : QWidget(parent)
{
    m_columns.resize(std::max(columns, 0));
    for (int r = 0; r < std::max(rows, 0); ++r) {
        m_rows.append(Row{});
        m_cells.append(QList<Cell>(m_columns.size()));
    }
}

GridView* GridView::gridViewWithViews(const QList<QList<QWidget*>>& rows, QWidget* parent)
{
    qsizetype columns = 0;
    for (const QList<QWidget*>& row : rows)
        columns = std::max(columns, row.size());
    // The grid starts as wide as the longest row, so addRow never has to add columns here and only
    // fills shorter rows with empty cells.
    auto* grid = new GridView(int(columns), 0, parent);
    for (const QList<QWidget*>& row : rows)
        grid->addRow(row);
    return grid;
}

GridView::~GridView() = default;

GridView::Cell* GridView::cellAt(int column, int row)
{
    if (row < 0 || row >= m_cells.size() || column < 0 || column >= m_columns.size())
        return nullptr;
    return &m_cells[row][column];
}

const GridView::Cell* GridView::cellAt(int column, int row) const
{
    // The cast is harmless because the other overload only looks the cell up, and the result
    // becomes const again on return.
    return const_cast<GridView*>(this)->cellAt(column, row);
}

QWidget* GridView::contentView(int column, int row) const
{
    const Cell* cell = cellAt(column, row);
    return cell ? cell->view.data() : nullptr;
}

void GridView::adopt(QWidget* view)
{
    if (!view)
        return;
    // A view its maker hid stays hidden; any other view shows in its cell.
    const bool hiddenByMaker = view->isHidden() && view->testAttribute(Qt::WA_WState_ExplicitShowHide);
    // Reparenting hides a widget, which is why the maker's choice is read before this step and the
    // view is shown again after it.
    if (view->parentWidget() != this)
        view->setParent(this);
    if (!hiddenByMaker)
        view->show();
}

void GridView::setContentView(int column, int row, QWidget* view)
{
    Cell* cell = cellAt(column, row);
    // Setting the view a cell already holds must stop here, or the code below would delete that
    // view and then store it.
    if (!cell || cell->view == view)
        return;
    // Only a view that is still the grid's child is deleted; one that was given another parent
    // since belongs to that parent.
    if (cell->view && cell->view->parentWidget() == this)
        delete cell->view.data();
    cell->view = view;
    adopt(view);
    changed();
}

QWidget* GridView::takeContentView(int column, int row)
{
    Cell* cell = cellAt(column, row);
    if (!cell)
        return nullptr;
    QWidget* view = cell->view;
    // The cell is emptied before changed(), so the view taken out no longer counts in the sizes
    // and is not moved again.
    cell->view = nullptr;
    changed();
    return view;
}

void GridView::addRow(const QList<QWidget*>& views)
{
    // A longer row widens the whole grid first: five views in a two-column grid add three columns,
    // and the existing rows get empty cells there.
    if (views.size() > m_columns.size()) {
        const qsizetype more = views.size() - m_columns.size();
        for (qsizetype i = 0; i < more; ++i)
            addColumn();
    }
    QList<Cell> cells(m_columns.size());
    for (qsizetype c = 0; c < views.size(); ++c) {
        cells[c].view = views[c];
        adopt(views[c]);
    }
    m_rows.append(Row{});
    m_cells.append(cells);
    changed();
}

void GridView::removeRow(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    for (Cell& cell : m_cells[row]) {
        if (cell.view && cell.view->parentWidget() == this)
            delete cell.view.data();
    }
    // Both lists lose the entry before changed() runs, because the layout uses one row index for
    // the two of them.
    m_rows.removeAt(row);
    m_cells.removeAt(row);
    changed();
}

void GridView::addColumn(const QList<QWidget*>& views)
{
    m_columns.append(Column{});
    // Rows beyond the end of the list get an empty cell, while views beyond the last row are not
    // adopted and stay with the caller.
    for (qsizetype r = 0; r < m_cells.size(); ++r) {
        Cell cell;
        if (r < views.size()) {
            cell.view = views[r];
            adopt(views[r]);
        }
        m_cells[r].append(cell);
    }
    changed();
}

void GridView::removeColumn(int column)
{
    if (column < 0 || column >= m_columns.size())
        return;
    for (QList<Cell>& cells : m_cells) {
        if (cells[column].view && cells[column].view->parentWidget() == this)
            delete cells[column].view.data();
        cells.removeAt(column);
    }
    m_columns.removeAt(column);
    changed();
}

void GridView::setColumnWidth(int column, double width)
{
    if (column < 0 || column >= m_columns.size())
        return;
    // A negative width, such as kAutomatic, makes the column follow its widest content; zero
    // counts as a fixed width.
    m_columns[column].width = width;
    changed();
}

void GridView::setColumnPaddings(int column, double leading, double trailing)
{
    if (column < 0 || column >= m_columns.size())
        return;
    m_columns[column].leadingPadding = leading;
    m_columns[column].trailingPadding = trailing;
    changed();
}

void GridView::setColumnXPlacement(int column, Placement placement)
{
    if (column < 0 || column >= m_columns.size())
        return;
    m_columns[column].xPlacement = placement;
    changed();
}

void GridView::setRowHeight(int row, double height)
{
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row].height = height;
    changed();
}

void GridView::setRowHidden(int row, bool hidden)
{
    if (row < 0 || row >= m_rows.size() || m_rows[row].hidden == hidden)
        return;
    // A hidden row keeps its index, its cells and its views; layoutCells() does the actual hiding
    // and showing.
    m_rows[row].hidden = hidden;
    changed();
}

void GridView::setRowYPlacement(int row, Placement placement)
{
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row].yPlacement = placement;
    changed();
}

void GridView::setCellPlacement(int column, int row, Placement x, Placement y)
{
    if (Cell* cell = cellAt(column, row)) {
        cell->x = x;
        cell->y = y;
        changed();
    }
}

void GridView::setColumnSpacing(double spacing)
{
    m_columnSpacing = spacing;
    changed();
}

void GridView::setRowSpacing(double spacing)
{
    m_rowSpacing = spacing;
    changed();
}

void GridView::setXPlacement(Placement placement)
{
    m_xPlacement = placement;
    changed();
}

void GridView::setYPlacement(Placement placement)
{
    m_yPlacement = placement;
    changed();
}

double GridView::effectiveColumnWidth(int column) const
{
    if (column < 0 || column >= m_columns.size())
        return 0;
    if (m_columns[column].width >= 0)
        return m_columns[column].width;
    // Contents of hidden rows count too, so hiding or showing a row does not shift the columns. A
    // column without views is 0 wide.
    int widest = 0;
    for (const QList<Cell>& cells : m_cells) {
        if (cells[column].view)
            widest = std::max(widest, cells[column].view->sizeHint().width());
    }
    return widest;
}

double GridView::effectiveRowHeight(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return 0;
    if (m_rows[row].height >= 0)
        return m_rows[row].height;
    int tallest = 0;
    for (const Cell& cell : m_cells[row]) {
        if (cell.view)
            tallest = std::max(tallest, cell.view->sizeHint().height());
    }
    return tallest;
}

QSize GridView::sizeHint() const
{
    double width = 0;
    for (int c = 0; c < m_columns.size(); ++c)
        width += m_columns[c].leadingPadding + effectiveColumnWidth(c) + m_columns[c].trailingPadding;
    if (m_columns.size() > 1)
        width += m_columnSpacing * double(m_columns.size() - 1);
    double height = 0;
    // Hidden rows take neither height nor spacing: three rows of 20 with one hidden and a spacing
    // of 6 need 20 + 20 + 6 = 46.
    int shown = 0;
    for (int r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].hidden)
            continue;
        height += effectiveRowHeight(r);
        ++shown;
    }
    if (shown > 1)
        height += m_rowSpacing * (shown - 1);
    return {int(std::ceil(width)), int(std::ceil(height))};
}

void GridView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutCells();
}

void GridView::changed()
{
    updateGeometry();
    // Without a layout around it the grid's width follows its columns at once, and its view is told
    // even while hidden (a layout request reaches only a visible parent by itself).
    if (QWidget* parent = parentWidget(); parent && !parent->layout()) {
        resize(sizeHint().width(), height());
        // Posted, not sent, so the parent reacts after the current call has finished; Qt deletes
        // the event once it is delivered.
        QCoreApplication::postEvent(parent, new QEvent(QEvent::LayoutRequest));
    }
    // Needed even after the resize above, since a change that leaves the size alone brings no
    // resize event.
    layoutCells();
}

namespace {

// Marks a content view that a hidden row hid, so that showing the row shows only those.
constexpr const char* kHiddenByGrid = "qavoHiddenByGridRow";

// Where a content of `wanted` size goes within [start, start + room).
QPair<double, double> place(GridView::Placement placement, double start, double room, double wanted)
{
    // With start 10, room 100 and wanted 40, Center gives 10 + 60 / 2 = 40 and Trailing gives 70,
    // both 40 wide. A content wanting 140 is cut to the room and starts at 10.
    switch (placement) {
    case GridView::Placement::Fill:
    case GridView::Placement::Inherited:
        return {start, room};
    case GridView::Placement::Leading:
        return {start, std::min(wanted, room)};
    case GridView::Placement::Center:
        return {start + std::max(0.0, room - wanted) / 2, std::min(wanted, room)};
    case GridView::Placement::Trailing:
        return {start + std::max(0.0, room - wanted), std::min(wanted, room)};
    }
    return {start, room};
}

// Returns the first placement in the chain that is not Inherited, so callers list the most
// specific one first: cell, then row or column, then grid.
GridView::Placement resolved(std::initializer_list<GridView::Placement> chain)
{
    for (GridView::Placement placement : chain) {
        if (placement != GridView::Placement::Inherited)
            return placement;
    }
    return GridView::Placement::Fill;
}

} // namespace

void GridView::layoutCells()
{
    double y = 0;
    for (int r = 0; r < m_rows.size(); ++r) {
        const double height = effectiveRowHeight(r);
        double x = 0;
        for (int c = 0; c < m_columns.size(); ++c) {
            const Column& column = m_columns[c];
            x += column.leadingPadding;
            const double width = effectiveColumnWidth(c);
            const Cell& cell = m_cells[r][c];
            if (QWidget* view = cell.view) {
                if (m_rows[r].hidden) {
                    // Tests the view's own hidden flag, not whether it is on screen, so this also
                    // works while the grid itself is not shown. A view its maker hid gets no mark
                    // and therefore stays hidden when the row returns.
                    if (!view->isHidden()) {
                        view->setProperty(kHiddenByGrid, true);
                        view->hide();
                    }
                } else {
                    if (view->property(kHiddenByGrid).toBool()) {
                        view->setProperty(kHiddenByGrid, false);
                        view->show();
                    }
                    // The size hint matters only for Leading, Center and Trailing; Fill takes the
                    // full width or height of the cell.
                    const QSize wanted = view->sizeHint();
                    const auto [left, w] = place(resolved({cell.x, column.xPlacement, m_xPlacement}), x, width, wanted.width());
                    const auto [top, h] = place(resolved({cell.y, m_rows[r].yPlacement, m_yPlacement}), y, height, wanted.height());
                    view->setGeometry(QRectF(left, top, w, h).toRect());
                }
            }
            x += width + column.trailingPadding + m_columnSpacing;
        }
        // The next row moves up into a hidden row's place, so no gap is left.
        if (!m_rows[r].hidden)
            y += height + m_rowSpacing;
    }
}
