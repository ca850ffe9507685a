#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class GridView;
class QAbstractButton;
class QObject;
class QScrollArea;
class QWidget;

// The package buttons' layout dictionary and the grid holder that draws it.
//
// A layout dictionary maps texts to texts: "g" is the label of group g (and makes the group
// exist), "g.r.c" the PLU code in row r, column c of group g, and the older "r.c" a slot of group 0;
// an empty PLU code is an empty slot. Groups come in the case-insensitive numeric order of their
// label keys; a group's size is one more than its largest row and column. The station's button sets
// live in the user defaults under "packagesButtonSets" (one-entry dictionaries {name: layout}),
// "packagesButtonSetsCurrent" names the current one and "packagesButtonsCurrent" is the editor's
// layout.
//
// The grid holder is a plain view whose only subviews are one LabeledGridView per group, stacked or
// side by side, with 90 x 39 point slots. Main thread only.
class QAVO_PackageButtonLayout
{
public:
    static const QString kButtonsCurrentKey;      // "packagesButtonsCurrent"
    static const QString kButtonSetsKey;          // "packagesButtonSets"
    static const QString kButtonSetsCurrentKey;   // "packagesButtonSetsCurrent"
    static const QString kWidthKey;               // "packageButtonsWidth"
    static const QString kWidthPortraitKey;       // "packageButtonsWidthPortrait"

    static constexpr int kSlotWidth = 90;
    static constexpr int kSlotHeight = 39;
    static constexpr int kColumnStride = 103;   // a column's share of the stored widths
    static constexpr int kSideBySideGap = 24;
    static constexpr int kStackedGap = 8;
    // A slot beyond these is not drawn (a layout dictionary is outside data).
    static constexpr int kMaxRows = 100;
    static constexpr int kMaxColumns = 20;

    // The built-in layout used in place of a missing or empty one: one unlabelled group of 5 rows
    // and 2 columns in the older form, nine entries.
    static QVariantMap sampleLayout();

    // A layout split into the cells of each group ("r.c" -> PLU code, by the group's text) and the
    // labels (group text -> label).
    struct Split
    {
        QHash<QString, QVariantMap> cellsByGroup;
        QStringList cellGroups;   // the groups with cells, in the order they were met
        QVariantMap labels;
        QStringList groupOrder() const;
    };
    static Split splitLayout(const QVariantMap& layout);

    // The size of a cell dictionary: rows and columns from the largest indexes (negative ones do
    // not count, nor those beyond the limits), and whether any slot names a PLU code.
    struct CellsSize
    {
        int rows = 1;
        int columns = 1;
        bool anyFilled = false;
    };
    static CellsSize sizeOfCells(const QVariantMap& cells);
    // Row and column of an "r.c" key (first and last component, by their leading integers).
    static void slotPosition(const QString& key, int* row, int* column);

    // The groups in order, each a one-entry dictionary {label: cells}; groups without a PLU code are
    // dropped. A layout without labels gives its cells as one group under the empty label.
    static QVariantList packageButtonsArrayFromDict(const QVariantMap& layout);

    // Reads a grid holder back: "n" -> label per group view, "n.r.c" -> PLU code per slot that holds
    // a package button or a slot made for a code (see pluCodeForSlotView).
    static QVariantMap dictionaryForGridHolder(QWidget* holder);

    // Prepares a holder for the package-button editor: titles not editable, every slot a package
    // button (an unset one where it held something else) sending `action` to `target`.
    static void editingLayoutGridHolder(QWidget* holder, QObject* target, const QByteArray& action);

    // Draws the layout (the sample when empty) into the holder and answers it. With an owner the
    // holder is wrapped in a scroll view when it has none and the labels are hidden; an owner that
    // is a PackageButtonsViewController makes station buttons (sendToProcessor:, enabled by its
    // canOutputImages), anything else editor buttons (showPackagesPopover:). With a scroll view the
    // width the buttons need is stored under "packageButtonsWidthPortrait" (side by side) or
    // "packageButtonsWidth" (stacked).
    static QWidget* configureGridViewHolder(QWidget* holder, QObject* owner, const QVariantMap& layout, bool horizontal = false);
    // The holder laid out for the package-button editor: as configureGridViewHolder with no owner,
    // but every group keeps its view (one without a PLU code too), every slot is a package button
    // (an unset one for an empty slot, keeping the code of a missing package) sending `action` to
    // `target`, and no row is hidden, so that a group or row just added shows.
    static QWidget* configureEditingGridViewHolder(QWidget* holder, QObject* target, const QByteArray& action,
                                                   const QVariantMap& layout);
    // Fills a grid view with the cells' slots for the editing holder: a package button sending
    // `action` to `target` for a package, the blank slot otherwise (editingLayoutGridHolder makes it
    // a package button); the grid ends with exactly the cells' rows and columns (none for no cells).
    static GridView* configureEditingView(GridView* gridView, QObject* target, const QByteArray& action,
                                          const QVariantMap& cells);

    // Fills (or makes, for null) a grid view with the cells; empty cells leave it as it is.
    static GridView* configureView(GridView* gridView, QObject* owner, const QVariantMap& cells);

    // The PLU code a slot's view stands for: its package's code, else the code the slot was made
    // for when no package had it (so that writing a layout back loses no assignment while a package
    // file is missing); empty otherwise.
    static QString pluCodeForSlotView(const QObject* view);
    static void setMadeForPLU(QObject* view, const QString& pluCode);

    // The scroll view the view lies in, or null.
    static QScrollArea* enclosingScrollView(const QWidget* view);

private:
    static QWidget* buttonForSlot(const QString& pluCode, QObject* owner);
};
