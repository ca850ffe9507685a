#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

// A grid of cells, each holding one content view, laid out by columns and rows of their own sizes.
// Columns have a width (automatic: the widest content), leading and trailing paddings and the
// grid's column spacing between them; rows have a height (automatic: the tallest content), can be
// hidden, and are spaced by the row spacing. A content view is placed in its cell by the cell's
// placement (falling back to its row's and column's, then the grid's). Content views are children of
// the grid; a view replaced or dropped with its row or column is deleted. Main thread only.
class GridView : public QWidget
{
    Q_OBJECT
public:
    enum class Placement { Inherited, Leading, Center, Trailing, Fill };
    static constexpr double kAutomatic = -1;
    static constexpr double kDefaultSpacing = 6;   // between rows and between columns

    struct Column
    {
        double width = kAutomatic;
        double leadingPadding = 0;
        double trailingPadding = 0;
        Placement xPlacement = Placement::Inherited;
    };
    struct Row
    {
        double height = kAutomatic;
        bool hidden = false;
        Placement yPlacement = Placement::Inherited;
    };

    // An empty grid of columns x rows cells.
    explicit GridView(int columns = 0, int rows = 0, QWidget* parent = nullptr);
    // A grid whose rows hold the views (rows shorter than the longest get empty cells).
    static GridView* gridViewWithViews(const QList<QList<QWidget*>>& rows, QWidget* parent = nullptr);
    ~GridView() override;

    int numberOfColumns() const { return int(m_columns.size()); }
    int numberOfRows() const { return int(m_rows.size()); }

    // The content view of the cell, null for an empty cell or a position outside the grid.
    QWidget* contentView(int column, int row) const;
    // Puts the view into the cell (the grid becomes its parent); the view held before is deleted.
    // Positions outside the grid change nothing.
    void setContentView(int column, int row, QWidget* view);
    // Takes the content view out of its cell without deleting it (its parent is left as it is).
    QWidget* takeContentView(int column, int row);

    void addRow(const QList<QWidget*>& views = {});
    void removeRow(int row);
    void addColumn(const QList<QWidget*>& views = {});
    void removeColumn(int column);

    Column column(int column) const { return m_columns.value(column); }
    void setColumnWidth(int column, double width);
    void setColumnPaddings(int column, double leading, double trailing);
    void setColumnXPlacement(int column, Placement placement);
    Row row(int row) const { return m_rows.value(row); }
    void setRowHeight(int row, double height);
    void setRowHidden(int row, bool hidden);
    bool isRowHidden(int row) const { return m_rows.value(row).hidden; }
    void setRowYPlacement(int row, Placement placement);
    void setCellPlacement(int column, int row, Placement x, Placement y);

    double columnSpacing() const { return m_columnSpacing; }
    void setColumnSpacing(double spacing);
    double rowSpacing() const { return m_rowSpacing; }
    void setRowSpacing(double spacing);
    Placement xPlacement() const { return m_xPlacement; }
    void setXPlacement(Placement placement);
    Placement yPlacement() const { return m_yPlacement; }
    void setYPlacement(Placement placement);

    // The width of the columns as laid out (the set width, or the widest content).
    double effectiveColumnWidth(int column) const;
    double effectiveRowHeight(int row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Cell
    {
        QPointer<QWidget> view;
        Placement x = Placement::Inherited;
        Placement y = Placement::Inherited;
    };
    Cell* cellAt(int column, int row);
    const Cell* cellAt(int column, int row) const;
    void adopt(QWidget* view);
    void changed();
    void layoutCells();

    QList<Column> m_columns;
    QList<Row> m_rows;
    QList<QList<Cell>> m_cells;   // by row, then column
    double m_columnSpacing = kDefaultSpacing;
    double m_rowSpacing = kDefaultSpacing;
    Placement m_xPlacement = Placement::Leading;
    Placement m_yPlacement = Placement::Fill;
};
