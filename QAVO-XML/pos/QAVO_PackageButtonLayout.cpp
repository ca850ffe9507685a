/*
 * Turns a stored button layout, a flat map from dotted keys to PLU codes, into grids of package
 * buttons and back again. splitLayout sorts the keys into labels and cells per group, the two
 * holder methods draw one labelled grid per group, and dictionaryForGridHolder reads the widgets
 * back into the flat form. The station path goes through configureView and the editing path
 * through configureEditingView, and both get their widgets from buttonForSlot. A code without a
 * package travels along as a property on the blank slot, so reading a grid back does not lose it.
 */
#include "QAVO_PackageButtonLayout.h"

#include "GridView.h"
#include "LabeledGridView.h"
#include "PackageButtonAction.h"
#include "PackageButtonsViewController.h"
#include "QAVO.h"
#include "QAVOPackageButton.h"
#include "QAVO_Package.h"
#include "QAVO_PackageDocument.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_Extras_NSView.h"
#include "MRVKLN_NSDictionary.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

const QString QAVO_PackageButtonLayout::kButtonsCurrentKey = QStringLiteral("packagesButtonsCurrent");
const QString QAVO_PackageButtonLayout::kButtonSetsKey = QStringLiteral("packagesButtonSets");
const QString QAVO_PackageButtonLayout::kButtonSetsCurrentKey = QStringLiteral("packagesButtonSetsCurrent");
const QString QAVO_PackageButtonLayout::kWidthKey = QStringLiteral("packageButtonsWidth");
const QString QAVO_PackageButtonLayout::kWidthPortraitKey = QStringLiteral("packageButtonsWidthPortrait");

namespace {

// The PLU code a blank slot was made for, kept on its view.
constexpr const char* kMadeForPLUProperty = "qavoMadeForPLU";
// The recessed bezel of a blank slot, as the stored layouts of other tools know it.
constexpr int kRecessedBezelStyle = 13;

int clampedInt(qint64 value)
{
    // Values below zero all become -1, which callers test as "no slot". Clamping before the cast
    // keeps a huge number huge: 4294967296 becomes the largest int and falls beyond the limits,
    // where a plain cast would make it slot 0.
    return int(std::clamp<qint64>(value, -1, std::numeric_limits<int>::max()));
}

int indexOf(const QString& component)
{
    // A component without a leading number counts as 0 and so names the first row or column.
    return clampedInt(QAVO_PackageDocument::leadingInteger(component).value_or(0));
}

bool isNonEmptyText(const QVariant& value)
{
    return !value.toString().isEmpty();
}

} // namespace

QVariantMap QAVO_PackageButtonLayout::sampleLayout()
{
    // These two-part keys without labels are the older form, one group of five rows and two
    // columns. "4.0" is missing, so that slot is drawn blank.
    return {{QStringLiteral("0.0"), QStringLiteral("QRPCK")}, {QStringLiteral("0.1"), QStringLiteral("A33")},
            {QStringLiteral("1.0"), QStringLiteral("A32")},   {QStringLiteral("1.1"), QStringLiteral("A31")},
            {QStringLiteral("2.0"), QStringLiteral("68")},    {QStringLiteral("2.1"), QStringLiteral("A22")},
            {QStringLiteral("3.0"), QStringLiteral("A21")},   {QStringLiteral("3.1"), QStringLiteral("M34")},
            {QStringLiteral("4.1"), QStringLiteral("VIDEO")}};
}

QStringList QAVO_PackageButtonLayout::Split::groupOrder() const
{
    // The order comes from the labels alone, so cells whose group has no label are passed over by
    // callers that walk it.
    return MRVKLN_NSDictionary::keysSortedCaseInsensitiveNumerical(labels);
}

// Sorts entries by the number of parts in the key: "3" is the label of group 3, "3.0.1" is row 0,
// column 1 of group 3, and "0.1" is row 0, column 1 of group 0 in the older form. Keys with four
// or more parts are ignored.
QAVO_PackageButtonLayout::Split QAVO_PackageButtonLayout::splitLayout(const QVariantMap& layout)
{
    Split split;
    auto addCell = [&split](const QString& group, const QString& slot, const QVariant& value) {
        // Each group is noted once, at its first cell. The map is walked in text order, so group
        // "10" comes before group "2" in this list.
        if (!split.cellsByGroup.contains(group))
            split.cellGroups.append(group);
        split.cellsByGroup[group].insert(slot, value.toString());
    };
    for (auto entry = layout.cbegin(); entry != layout.cend(); ++entry) {
        const QStringList parts = entry.key().split(QLatin1Char('.'));
        if (parts.size() == 2)
            addCell(QStringLiteral("0"), parts[0] + QLatin1Char('.') + parts[1], entry.value());
        else if (parts.size() == 3)
            addCell(parts[0], parts[1] + QLatin1Char('.') + parts[2], entry.value());
        else if (parts.size() == 1)
            split.labels.insert(entry.key(), entry.value().toString());
    }
    return split;
}

void QAVO_PackageButtonLayout::slotPosition(const QString& key, int* row, int* column)
{
    // The first part is the row and the last the column, so the group must already be cut off.
    // splitLayout stores its slots in that shape.
    const QStringList parts = key.split(QLatin1Char('.'));
    *row = indexOf(parts.first());
    *column = indexOf(parts.last());
}

// The size reaches to the highest index used, not to the number of cells: a single cell "2.1"
// gives 3 rows and 2 columns. Even an empty map gives 1 by 1, because both indexes start at 0.
QAVO_PackageButtonLayout::CellsSize QAVO_PackageButtonLayout::sizeOfCells(const QVariantMap& cells)
{
    CellsSize size;
    int lastRow = 0;
    int lastColumn = 0;
    for (auto cell = cells.cbegin(); cell != cells.cend(); ++cell) {
        // This is noted before the limit test, so a code in a slot beyond the limits also counts
        // as filled.
        size.anyFilled = size.anyFilled || isNonEmptyText(cell.value());
        int row = 0;
        int column = 0;
        slotPosition(cell.key(), &row, &column);
        // Skipping such a cell keeps one stray key from stretching the grid. Negative indexes need
        // no test here, since the maximum never falls below 0.
        if (row >= kMaxRows || column >= kMaxColumns)
            continue;
        lastRow = std::max(lastRow, row);
        lastColumn = std::max(lastColumn, column);
    }
    size.rows = lastRow + 1;
    size.columns = lastColumn + 1;
    return size;
}

// Gives one single-entry map per group, its label as the key and its cells as the value, in label
// order. A list is used because two groups may carry the same label.
QVariantList QAVO_PackageButtonLayout::packageButtonsArrayFromDict(const QVariantMap& layout)
{
    const Split split = splitLayout(layout);
    QVariantList groups;
    for (const QString& group : split.groupOrder()) {
        const QVariantMap cells = split.cellsByGroup.value(group);
        // A labelled group without cells, or with only empty codes, is left out of the result. The
        // older form below gets no such test.
        if (std::any_of(cells.cbegin(), cells.cend(), isNonEmptyText))
            groups.append(QVariantMap{{split.labels.value(group).toString(), cells}});
    }
    if (split.labels.isEmpty() && !split.cellGroups.isEmpty()) {
        // A layout of the older form: its one group (group 0 when slots of several groups are there).
        const QString group = split.cellsByGroup.contains(QStringLiteral("0")) ? QStringLiteral("0") : split.cellGroups.first();
        groups.append(QVariantMap{{QString(), split.cellsByGroup.value(group)}});
    }
    return groups;
}

// Answers the code a slot stands for: first that of the button's package, then the one the slot
// was made for. A slot with neither, or a null view, gives an empty string that is not null.
QString QAVO_PackageButtonLayout::pluCodeForSlotView(const QObject* view)
{
    if (const auto* button = qobject_cast<const QAVOPackageButton*>(view); button && button->package()) {
        const QString code = button->package()->pluCode();
        return code.isNull() ? QString(QLatin1String("")) : code;
    }
    const QString madeFor = view ? view->property(kMadeForPLUProperty).toString() : QString();
    return madeFor.isNull() ? QString(QLatin1String("")) : madeFor;
}

void QAVO_PackageButtonLayout::setMadeForPLU(QObject* view, const QString& pluCode)
{
    // An invalid variant removes the dynamic property. dictionaryForGridHolder relies on this: the
    // mere presence of the property means that the slot had a code.
    if (view)
        view->setProperty(kMadeForPLUProperty, pluCode.isEmpty() ? QVariant() : QVariant(pluCode));
}

// The reverse of splitLayout. Groups are numbered anew from 0 in the order the views are met, so
// the numbers of the stored layout may change. The third cell of the second column in the first
// view is written as "0.2.1", and that view's label as "0".
QVariantMap QAVO_PackageButtonLayout::dictionaryForGridHolder(QWidget* holder)
{
    QVariantMap layout;
    if (!holder)
        return layout;
    qulonglong group = 0;
    MRVKLN_Extras_NSView::enumerateSubviewsOfKind<LabeledGridView>(holder, [&](LabeledGridView* view, bool*) {
        layout.insert(QString::number(group), view->label()->text());
        if (GridView* grid = view->gridView()) {
            for (int row = 0; row < grid->numberOfRows(); ++row) {
                for (int column = 0; column < grid->numberOfColumns(); ++column) {
                    QWidget* content = grid->contentView(column, row);
                    const bool madeForCode = content && content->property(kMadeForPLUProperty).isValid();
                    // Blank slots made without a code are not written. One made for an unknown
                    // code is, and so is a package button without a package, whose code may be
                    // empty.
                    if (!qobject_cast<QAVOPackageButton*>(content) && !madeForCode)
                        continue;
                    layout.insert(QStringLiteral("%1.%2.%3").arg(group).arg(row).arg(column), pluCodeForSlotView(content));
                }
            }
        }
        // The number advances even for a view without a grid, because its label has already been
        // stored under it.
        ++group;
    });
    return layout;
}

// Makes each slot of the holder's grids a button the editor can act on. Existing package buttons
// stay and only get the target and action, while other content, or none, gives way to a package
// button without a package.
void QAVO_PackageButtonLayout::editingLayoutGridHolder(QWidget* holder, QObject* target, const QByteArray& action)
{
    if (!holder)
        return;
    MRVKLN_Extras_NSView::enumerateSubviewsOfKind<LabeledGridView>(holder, [&](LabeledGridView* view, bool*) {
        view->setEditable(false);
        GridView* grid = view->gridView();
        if (!grid)
            return;
        for (int row = 0; row < grid->numberOfRows(); ++row) {
            for (int column = 0; column < grid->numberOfColumns(); ++column) {
                QWidget* content = grid->contentView(column, row);
                auto* button = qobject_cast<QAVOPackageButton*>(content);
                if (!button) {
                    button = QAVOPackageButton::buttonForPackage(nullptr);
                    // An unset button keeps the code its slot was made for.
                    setMadeForPLU(button, content ? content->property(kMadeForPLUProperty).toString() : QString());
                    // The old content's code was copied just above because after this call it is
                    // no longer the slot's content.
                    grid->setContentView(column, row, button);
                    grid->setRowHeight(row, kSlotHeight);
                }
                PackageButtonAction::setTargetAction(button, target, action);
            }
        }
    });
}

QScrollArea* QAVO_PackageButtonLayout::enclosingScrollView(const QWidget* view)
{
    // The search starts at the parent, so a view that is itself a scroll area does not count, and
    // the nearest one around it wins.
    for (QWidget* ancestor = view ? view->parentWidget() : nullptr; ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(ancestor))
            return scroll;
    }
    return nullptr;
}

namespace {

// Puts the holder into a scroll view of its own in its place: 20 points below the top of its
// superview, 30 above its bottom, full width, scrolling vertically only.
QScrollArea* wrapInScrollView(QWidget* holder)
{
    QWidget* superview = holder->parentWidget();
    if (!superview) {
        Logger::debug(QStringLiteral("package buttons: a grid holder without a superview is not put in a scroll view"));
        return nullptr;
    }
    auto* scroll = new QScrollArea(superview);
    scroll->setGeometry(holder->geometry());
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    if (QLayout* layout = superview->layout()) {
        // replaceWidget hands back the old layout item, which the caller owns. Deleting it does
        // not delete the holder.
        delete layout->replaceWidget(holder, scroll);
    } else {
        auto* around = new QVBoxLayout(superview);
        around->setContentsMargins(0, 20, 0, 30);
        around->addWidget(scroll);
    }
    // This gives the holder a new parent, so it comes after the layout swap, which must still find
    // the holder in the superview's layout.
    scroll->setWidget(holder);
    // setWidget turns the background fill on, so it can only be switched off afterwards.
    holder->setAutoFillBackground(false);
    // A child added to a parent that is already visible stays hidden until it is shown.
    scroll->show();
    return scroll;
}

void removeAllSubviews(QWidget* holder)
{
    // A widget holds one layout at a time, and the box layout a caller makes next would not be
    // installed while the old one exists. The children are deleted at once, so pointers to the old
    // grids and buttons are invalid after this call.
    delete holder->layout();
    for (QWidget* child : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
}

} // namespace

// Rebuilds the holder's content for display and returns the same holder. With an owner the holder
// is put into a scroll view and the group labels are hidden; without one the labels show and no
// scroll view is made. An empty layout is drawn as the sample.
QWidget* QAVO_PackageButtonLayout::configureGridViewHolder(QWidget* holder, QObject* owner, const QVariantMap& layout,
                                                           bool horizontal)
{
    if (!holder)
        return nullptr;
    QScrollArea* scroll = enclosingScrollView(holder);
    // Once wrapped, the holder has a scroll view around it, so a repeated call finds that one and
    // does not wrap again.
    if (!scroll && owner)
        scroll = wrapInScrollView(holder);

    const QVariantMap drawn = layout.isEmpty() ? sampleLayout() : layout;
    QList<QPair<QString, QVariantMap>> groups;
    for (const QVariant& element : packageButtonsArrayFromDict(drawn)) {
        const QVariantMap group = element.toMap();
        const QString label = group.firstKey();
        groups.append({label.isEmpty() ? QString(QLatin1String("")) : label, group.first().toMap()});
    }
    // A layout of the older form is drawn only when its slots make one group: with slots of
    // several groups and no labels nothing says which to draw.
    const Split split = splitLayout(drawn);
    if (split.labels.isEmpty() && split.cellGroups.size() != 1)
        groups.clear();

    removeAllSubviews(holder);
    QBoxLayout* box = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(holder)) : new QVBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(horizontal ? kSideBySideGap : kStackedGap);
    if (horizontal)
        box->addStretch(1);   // side by side, the groups are centred

    int widestGroup = 0;
    int totalColumns = 0;
    for (const auto& [label, cells] : groups) {
        auto* view = new LabeledGridView(label);
        view->setHideLabel(owner != nullptr);
        // The labelled view's own grid is filled in place, so the returned pointer is not needed.
        configureView(view->gridView(), owner, cells);
        const int columns = view->gridView()->numberOfColumns();
        widestGroup = std::max(widestGroup, columns);
        totalColumns += columns;
        box->addWidget(view, 0, horizontal ? Qt::AlignTop : Qt::Alignment());
    }
    // Together with the stretch in front this centres groups side by side; for stacked groups it
    // is the only one and pushes them to the top.
    box->addStretch(1);

    // The width is stored only for a holder in a scroll view, under one key per arrangement.
    // Groups of 2 and 3 columns give five column strides and one gap side by side, but three
    // strides when stacked, where the widest group decides.
    if (scroll) {
        Defaults& defaults = Defaults::standard();
        if (horizontal) {
            // Without groups the count would be -1, and the stored width would turn negative.
            const qsizetype gaps = std::max<qsizetype>(groups.size() - 1, 0);
            defaults.setDouble(kWidthPortraitKey, double(kColumnStride * totalColumns + kSideBySideGap * gaps));
        } else {
            defaults.setDouble(kWidthKey, double(kColumnStride * widestGroup));
        }
    }
    return holder;
}

// Rebuilds the holder for the layout editor. Labelled groups are taken even when no slot has a
// code, unlike in packageButtonsArrayFromDict, so that an empty group can be filled. The grids are
// made first and their blank slots turned into buttons at the end.
QWidget* QAVO_PackageButtonLayout::configureEditingGridViewHolder(QWidget* holder, QObject* target,
                                                                  const QByteArray& action, const QVariantMap& layout)
{
    if (!holder)
        return nullptr;
    const Split split = splitLayout(layout.isEmpty() ? sampleLayout() : layout);
    QList<QPair<QString, QVariantMap>> groups;
    for (const QString& group : split.groupOrder())
        groups.append({split.labels.value(group).toString(), split.cellsByGroup.value(group)});
    if (split.labels.isEmpty() && !split.cellGroups.isEmpty()) {
        // The older form: its one group, as the station draws it.
        const QString group = split.cellsByGroup.contains(QStringLiteral("0")) ? QStringLiteral("0") : split.cellGroups.first();
        groups.append({QString(QLatin1String("")), split.cellsByGroup.value(group)});
    }

    removeAllSubviews(holder);
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(kStackedGap);
    for (const auto& [label, cells] : groups) {
        auto* view = new LabeledGridView(label);
        view->setGridView(configureEditingView(new GridView(), target, action, cells));
        view->gridView()->setRowSpacing(8);
        view->gridView()->setColumnSpacing(3);
        box->addWidget(view);
    }
    box->addStretch(1);
    // Every slot a package button for the target, the titles not editable (the editor opens them).
    editingLayoutGridHolder(holder, target, action);
    return holder;
}

// Empties the given grid, or makes one, and fills it with a widget for each slot. Without cells
// the grid comes back with no rows and no columns.
GridView* QAVO_PackageButtonLayout::configureEditingView(GridView* gridView, QObject* target, const QByteArray& action,
                                                        const QVariantMap& cells)
{
    if (!gridView)
        gridView = new GridView();
    // Rows and columns are taken from the end, so the index passed always names an existing one.
    while (gridView->numberOfRows() > 0)
        gridView->removeRow(gridView->numberOfRows() - 1);
    while (gridView->numberOfColumns() > 0)
        gridView->removeColumn(gridView->numberOfColumns() - 1);
    if (cells.isEmpty())
        return gridView;
    const CellsSize size = sizeOfCells(cells);
    for (int column = 0; column < size.columns; ++column)
        gridView->addColumn();
    // Collecting the codes first gives a slot that no key names an empty code, and one pass can
    // then fill the grid row by row.
    QList<QList<QString>> codes(size.rows, QList<QString>(size.columns));
    for (auto cell = cells.cbegin(); cell != cells.cend(); ++cell) {
        int row = 0;
        int column = 0;
        slotPosition(cell.key(), &row, &column);
        if (row < 0 || column < 0 || row >= size.rows || column >= size.columns)
            continue;   // names no slot, or one beyond the limits
        codes[row][column] = cell.value().toString();
    }
    for (int row = 0; row < size.rows; ++row) {
        gridView->addRow();
        gridView->setRowHeight(row, kSlotHeight);
        for (int column = 0; column < size.columns; ++column) {
            const QString& code = codes[row][column];
            // A slot with no package gets the blank slot; editingLayoutGridHolder makes it a
            // package button the editor can fill.
            const QAVO_PackagePtr package = code.isEmpty() ? nullptr : QAVO::packageForPLU(code);
            QWidget* content = buttonForSlot(code, nullptr);
            // buttonForSlot has already set the popover action, as no owner was passed; here the
            // editor's target and action take its place. Blank slots are left for
            // editingLayoutGridHolder.
            if (auto* button = qobject_cast<QAbstractButton*>(content); package && button)
                PackageButtonAction::setTargetAction(button, target, action);
            gridView->setContentView(column, row, content);
            gridView->setCellPlacement(column, row, GridView::Placement::Fill, GridView::Placement::Fill);
        }
    }
    for (int column = 0; column < size.columns; ++column)
        gridView->setColumnWidth(column, kSlotWidth);
    return gridView;
}

// Makes the widget for one slot: a disabled blank, a button that sends to the processor when the
// owner is the station's controller, or one that shows the packages popover for other owners and
// for none.
QWidget* QAVO_PackageButtonLayout::buttonForSlot(const QString& pluCode, QObject* owner)
{
    const QAVO_PackagePtr package = pluCode.isEmpty() ? nullptr : QAVO::packageForPLU(pluCode);
    if (!package) {
        // An empty slot, or a code no package has: a blank recessed button that does nothing.
        auto* blank = new QPushButton(QString(QLatin1String("")));
        blank->setGeometry(0, 0, kSlotWidth, kSlotHeight);
        blank->setFlat(true);
        blank->setEnabled(false);
        blank->setProperty("bezelStyle", kRecessedBezelStyle);
        // The unknown code stays on the blank, so dictionaryForGridHolder can write it back. For
        // an empty slot nothing is kept.
        setMadeForPLU(blank, pluCode);
        return blank;
    }
    QAVOPackageButton* button = QAVOPackageButton::buttonForPackage(package);
    button->setGeometry(0, 0, kSlotWidth, kSlotHeight);
    // A package button without a title is kept in its slot but not shown.
    if (button->text().isEmpty())
        button->setHidden(true);
    if (auto* station = qobject_cast<PackageButtonsViewController*>(owner)) {
        PackageButtonAction::setTargetAction(button, nullptr, PackageButtonAction::kSendToProcessor);
        // The signal connected below reports only later changes, so the present state is set by
        // hand first. The button is the receiver, and the connection ends when it is deleted.
        button->setEnabled(station->canOutputImages());
        QObject::connect(station, &PackageButtonsViewController::canOutputImagesChanged, button, &QWidget::setEnabled);
        Logger::debug(QStringLiteral("%1 enabled bound to canOutputImages of %2")
                          .arg(Logger::escaped(package->pluCode()), QLatin1String(station->metaObject()->className())));
    } else {
        PackageButtonAction::setTargetAction(button, nullptr, PackageButtonAction::kShowPackagesPopover);
    }
    return button;
}

// Fits an existing grid to the cells instead of emptying it, or makes a new one when none is
// given. Empty cells leave the grid as it is, and a null grid stays null. Surplus rows and columns
// go first, then the named slots are filled, then the gaps.
GridView* QAVO_PackageButtonLayout::configureView(GridView* gridView, QObject* owner, const QVariantMap& cells)
{
    if (cells.isEmpty())
        return gridView;
    const CellsSize size = sizeOfCells(cells);
    if (gridView) {
        while (gridView->numberOfRows() > size.rows)
            gridView->removeRow(gridView->numberOfRows() - 1);
        while (gridView->numberOfColumns() > size.columns)
            gridView->removeColumn(gridView->numberOfColumns() - 1);
        while (gridView->numberOfColumns() < size.columns)
            gridView->addColumn();
    } else {
        gridView = new GridView(size.columns, size.rows);
        gridView->setXPlacement(GridView::Placement::Leading);
    }

    // Marks the slots no key has named yet, so that the second pass gives them a blank without
    // making a widget twice.
    QList<QList<bool>> unfilled(size.rows, QList<bool>(size.columns, true));
    auto fill = [&](int row, int column, const QString& pluCode) {
        // Rows are added only when a slot needs them: the first cell in row 2 of a grid without
        // rows adds rows 0, 1 and 2.
        while (row >= gridView->numberOfRows())
            gridView->addRow();
        gridView->setContentView(column, row, buttonForSlot(pluCode, owner));
        gridView->setCellPlacement(column, row, GridView::Placement::Fill, GridView::Placement::Fill);
        gridView->setRowHeight(row, kSlotHeight);
    };
    for (auto cell = cells.cbegin(); cell != cells.cend(); ++cell) {
        int row = 0;
        int column = 0;
        slotPosition(cell.key(), &row, &column);
        if (row < 0 || column < 0)
            continue;   // names no slot
        if (row >= kMaxRows || column >= kMaxColumns) {
            Logger::debug(QStringLiteral("package buttons: slot %1 lies beyond %2 rows or %3 columns, skipped")
                              .arg(Logger::escaped(cell.key())).arg(kMaxRows).arg(kMaxColumns));
            continue;
        }
        // sizeOfCells applied the same limits, so a slot that gets this far lies inside the table.
        // A slot named with an empty code counts as done, since the call below gives it its blank.
        unfilled[row][column] = false;
        fill(row, column, cell.value().toString());
    }
    for (int row = 0; row < size.rows; ++row) {
        for (int column = 0; column < size.columns; ++column) {
            if (unfilled[row][column])
                fill(row, column, QString());
        }
    }
    for (int column = 0; column < gridView->numberOfColumns(); ++column)
        gridView->setColumnWidth(column, kSlotWidth);
    for (int row = 0; row < gridView->numberOfRows(); ++row) {
        bool holdsPackageButton = false;
        for (int column = 0; column < gridView->numberOfColumns(); ++column)
            holdsPackageButton = holdsPackageButton || qobject_cast<QAVOPackageButton*>(gridView->contentView(column, row));
        // A row of blanks only is hidden. With the sample layout, row 4 disappears when no package
        // has the code "VIDEO". The flag is set for each row, so a reused row that holds a package
        // button again becomes visible.
        gridView->setRowHidden(row, !holdsPackageButton);
    }
    return gridView;
}
