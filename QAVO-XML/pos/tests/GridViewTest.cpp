// The grid view that stands in for the platform's, and the labelled group view around it.
#include "GridView.h"
#include "LabeledGridView.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {

TEST(GridView, LaysOutColumnsRowsAndPlacementsAndDropsWhatItReplaces)
{
    GridView grid(2, 2);
    grid.setColumnSpacing(3);
    grid.setRowSpacing(8);
    auto* fill = new QLabel(QStringLiteral("fill"));
    auto* leading = new QLabel(QStringLiteral("lead"));
    grid.setContentView(0, 0, fill);
    grid.setContentView(1, 1, leading);
    grid.setColumnWidth(0, 90);
    grid.setColumnWidth(1, 50);
    grid.setColumnPaddings(1, 2, 4);
    grid.setRowHeight(0, 39);
    grid.setRowHeight(1, 20);
    grid.setCellPlacement(0, 0, GridView::Placement::Fill, GridView::Placement::Fill);
    grid.setCellPlacement(1, 1, GridView::Placement::Leading, GridView::Placement::Fill);
    EXPECT_EQ(grid.sizeHint(), QSize(90 + 3 + 2 + 50 + 4, 39 + 8 + 20));
    grid.resize(grid.sizeHint());
    grid.show();
    EXPECT_EQ(fill->geometry(), QRect(0, 0, 90, 39));
    EXPECT_EQ(leading->geometry().topLeft(), QPoint(95, 47));
    EXPECT_LE(leading->width(), 50);

    // A hidden row takes no room and hides its views until it shows again.
    grid.setRowHidden(0, true);
    EXPECT_EQ(grid.sizeHint().height(), 20);
    EXPECT_FALSE(fill->isVisible());
    grid.setRowHidden(0, false);
    EXPECT_TRUE(fill->isVisible());

    QPointer<QLabel> replaced(fill);
    grid.setContentView(0, 0, new QLabel(QStringLiteral("new")));
    EXPECT_TRUE(replaced.isNull());
    grid.setContentView(5, 5, new QLabel);   // outside: nothing (the label is left to the caller)
    QPointer<QLabel> dropped(leading);
    grid.removeColumn(1);
    EXPECT_TRUE(dropped.isNull());
    EXPECT_EQ(grid.numberOfColumns(), 1);
    grid.addRow({new QLabel, new QLabel});   // a longer row adds a column
    EXPECT_EQ(grid.numberOfColumns(), 2);
    EXPECT_EQ(grid.numberOfRows(), 3);
    grid.removeRow(0);
    EXPECT_EQ(grid.numberOfRows(), 2);
    EXPECT_EQ(grid.contentView(9, 0), nullptr);
}

TEST(LabeledGridView, TitleOverSampleRowsAndTheGridMovesUpOnlyForAHiddenEmptyTitle)
{
    LabeledGridView sample;
    EXPECT_EQ(sample.label()->text(), QStringLiteral("Grid Title"));
    EXPECT_EQ(sample.gridView()->numberOfRows(), 3);
    EXPECT_EQ(qobject_cast<QLabel*>(sample.gridView()->contentView(0, 2))->text(), QStringLiteral("Row C"));

    LabeledGridView hiddenEmpty(QString(QLatin1String("")));
    hiddenEmpty.setHideLabel(true);
    hiddenEmpty.resize(hiddenEmpty.sizeHint());
    hiddenEmpty.show();
    EXPECT_EQ(hiddenEmpty.gridView()->y(), 8);

    LabeledGridView hiddenTitled(QStringLiteral("Prints"));
    hiddenTitled.setHideLabel(true);
    hiddenTitled.resize(hiddenTitled.sizeHint());
    hiddenTitled.show();
    EXPECT_EQ(hiddenTitled.gridView()->y(), hiddenTitled.label()->geometry().bottom() + 1 + 8);
    hiddenTitled.label()->setText(QString());   // later changes do not move the grid
    hiddenTitled.resize(hiddenTitled.width() + 1, hiddenTitled.height());
    EXPECT_GT(hiddenTitled.gridView()->y(), 8);

    hiddenTitled.setEditable(true);
    EXPECT_FALSE(hiddenTitled.label()->isReadOnly());
    hiddenTitled.label()->setText(QStringLiteral("typed"));
    hiddenTitled.setEditable(false);
    EXPECT_EQ(hiddenTitled.label()->text(), QStringLiteral("typed"));
    EXPECT_EQ(hiddenTitled.label()->placeholderText(), QStringLiteral("title"));
}

// A group's row buttons hand their tag to the delegate, weakly held, and only when it has the method.
class RowDelegate : public QObject
{
    Q_OBJECT
public:
    QList<qulonglong> added;
    QList<qulonglong> deleted;
public Q_SLOTS:
    void addRowForGroup(qulonglong group) { added.append(group); }
    void deleteRowForGroup(qulonglong group) { deleted.append(group); }
};

TEST(LabeledGridView, RowButtonsPassTheirTagToADelegateThatAnswersThem)
{
    LabeledGridView view(QStringLiteral("Prints"));
    QPushButton addRow(QStringLiteral("+ Row"));
    addRow.setProperty("tag", 2);
    QPushButton deleteRow(QStringLiteral("- Row"));
    deleteRow.setProperty("tag", 5);
    QObject::connect(&addRow, &QPushButton::clicked, &view, [&] { view.addRow(&addRow); });
    QObject::connect(&deleteRow, &QPushButton::clicked, &view, [&] { view.deleteRow(&deleteRow); });

    addRow.click();   // no delegate: nothing but a log line

    auto delegate = std::make_unique<RowDelegate>();
    view.setDelegate(delegate.get());
    addRow.click();
    deleteRow.click();
    EXPECT_EQ(delegate->added, QList<qulonglong>({2}));
    EXPECT_EQ(delegate->deleted, QList<qulonglong>({5}));

    QObject without;   // a delegate without the methods is left alone
    view.setDelegate(&without);
    addRow.click();
    view.setDelegate(delegate.get());
    delegate.reset();
    EXPECT_EQ(view.delegate(), nullptr);
    deleteRow.click();   // not retained: a gone delegate is not called
}

} // namespace

#include "GridViewTest.moc"
