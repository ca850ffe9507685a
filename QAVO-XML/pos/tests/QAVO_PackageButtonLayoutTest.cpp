// The layout dictionary of the package buttons, the grid holder that draws it and the writer that
// reads a holder back, with real package files in the data folder.
#include "QAVO_PackageButtonLayout.h"

#include "GridView.h"
#include "LabeledGridView.h"
#include "PackageButtonAction.h"
#include "PackageButtonsViewController.h"
#include "PackageFiles.h"
#include "QAVOPackageButton.h"

#include "Defaults.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

namespace {

using PackageLayout = QAVO_PackageButtonLayout;

// A key is "group" for a label and "group.row.column" for a package code, or "row.column" within
// one group. Both sides become QString, so the maps compare equal to those the layout code
// returns.
QVariantMap layoutMap(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    QVariantMap result;
    for (const auto& [key, value] : entries)
        result.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return result;
}

// Only direct children count, so a grid nested deeper is not taken for a group. Tests index the
// result, relying on Qt listing children in the order they were added.
QList<LabeledGridView*> groupViews(QWidget* holder)
{
    return holder->findChildren<LabeledGridView*>(Qt::FindDirectChildrenOnly);
}

// The package files A, B and C are made once for the whole suite, whereas the stored widths are
// cleared before each test. A test that expects no stored width therefore does not depend on which
// tests ran earlier.
class PackageButtonLayoutTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(postest::addPackage(QStringLiteral("A"), QStringLiteral("Prints A")));
        ASSERT_TRUE(postest::addPackage(QStringLiteral("B"), QStringLiteral("Prints B")));
        ASSERT_TRUE(postest::addPackage(QStringLiteral("C"), QStringLiteral("Prints C")));
    }
    void SetUp() override
    {
        Defaults::standard().removeObjectForKey(PackageLayout::kWidthKey);
        Defaults::standard().removeObjectForKey(PackageLayout::kWidthPortraitKey);
    }
};

TEST_F(PackageButtonLayoutTest, GroupsComeByTheirLabelKeysAndOnlyWithAPackageCode)
{
    struct Case
    {
        const char* what;
        QVariantMap layout;
        QVariantList groups;
    };
    // The older form has no group part in its keys; it comes back whole as one group with an empty
    // label.
    const QVariantMap older = layoutMap({{"0.0", "A"}, {"1.1", "B"}});
    const Case cases[] = {
        {"empty", {}, {}},
        {"older form only", older, {QVariantMap{{QString(), older}}}},
        {"numeric order", layoutMap({{"10", "ten"}, {"9", "nine"}, {"2", "two"}, {"10.0.0", "A"}, {"9.0.0", "B"}, {"2.0.0", "C"}}),
         {QVariantMap{{"two", layoutMap({{"0.0", "C"}})}}, QVariantMap{{"nine", layoutMap({{"0.0", "B"}})}},
          QVariantMap{{"ten", layoutMap({{"0.0", "A"}})}}}},
        {"label as text", layoutMap({{"0", "Prints"}, {"00", "Other"}, {"0.3.2", "A"}, {"00.0.0", "B"}}),
         {QVariantMap{{"Prints", layoutMap({{"3.2", "A"}})}}, QVariantMap{{"Other", layoutMap({{"0.0", "B"}})}}}},
        {"empty slots and unlabelled groups dropped",
         layoutMap({{"0", "Empty"}, {"0.0.0", ""}, {"1", "Kept"}, {"1.0.0", "A"}, {"2.0.0", "B"}, {"0.1.2.3", "C"}}),
         {QVariantMap{{"Kept", layoutMap({{"0.0", "A"}})}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackageLayout::packageButtonsArrayFromDict(c.layout), c.groups) << c.what;
}

TEST_F(PackageButtonLayoutTest, SizesComeFromTheLargestIndexesAndOddKeysNameSlotZero)
{
    // Indexes count from zero, so the single key "3.2" needs 4 rows and 3 columns.
    const PackageLayout::CellsSize prints = PackageLayout::sizeOfCells(layoutMap({{"3.2", "A"}}));
    EXPECT_EQ(prints.rows, 4);
    EXPECT_EQ(prints.columns, 3);
    EXPECT_TRUE(prints.anyFilled);
    // The blank slot "1.0" still counts towards the size, giving 2 rows and 1 column.
    const PackageLayout::CellsSize blank = PackageLayout::sizeOfCells(layoutMap({{"1.0", ""}, {"-1.-4", "A"}, {"99999.0", "B"}}));
    EXPECT_EQ(blank.rows, 2);   // negative and out-of-bounds indexes do not count
    EXPECT_EQ(blank.columns, 1);

    // Keys of two parts go into group "0".
    const PackageLayout::Split split = PackageLayout::splitLayout(layoutMap({{"a.b", "A"}, {"01.2", "B"}}));
    ASSERT_TRUE(split.cellsByGroup.contains(QStringLiteral("0")));
    // Starting from -1 shows that slotPosition() really writes both values, even for "a.b", which
    // has no number in it and falls back to row 0 and column 0. "01.2" is read as row 1, column 2.
    int row = -1, column = -1;
    PackageLayout::slotPosition(QStringLiteral("a.b"), &row, &column);
    EXPECT_EQ(std::pair(row, column), std::pair(0, 0));
    PackageLayout::slotPosition(QStringLiteral("01.2"), &row, &column);
    EXPECT_EQ(std::pair(row, column), std::pair(1, 2));

    const QVariantMap sample = PackageLayout::sampleLayout();
    // The sample fills 9 of the 10 slots of its 5 rows and 2 columns; "4.0" is the one left out.
    EXPECT_EQ(sample.size(), 9);
    EXPECT_FALSE(sample.contains(QStringLiteral("4.0")));
    EXPECT_EQ(sample.value(QStringLiteral("4.1")).toString(), QStringLiteral("VIDEO"));
}

TEST_F(PackageButtonLayoutTest, AnEmptyLayoutDrawsTheSampleWithBlankDisabledSlots)
{
    QWidget holder;
    PackageLayout::configureGridViewHolder(&holder, nullptr, {});
    ASSERT_EQ(groupViews(&holder).size(), 1);
    GridView* grid = groupViews(&holder).first()->gridView();
    EXPECT_EQ(grid->numberOfRows(), 5);
    EXPECT_EQ(grid->numberOfColumns(), 2);
    // contentView() takes the column first and then the row, the reverse of the layout keys. This
    // is slot "4.0", the one the sample does not name.
    auto* blank = qobject_cast<QPushButton*>(grid->contentView(0, 4));
    ASSERT_NE(blank, nullptr);
    EXPECT_FALSE(blank->isEnabled());
    EXPECT_TRUE(blank->text().isEmpty());
    // None of the sample's codes names a package here: every row is hidden.
    for (int row = 0; row < 5; ++row)
        EXPECT_TRUE(grid->isRowHidden(row)) << row;
    // Without owner and scroll view nothing is wrapped and no width is stored.
    EXPECT_EQ(PackageLayout::enclosingScrollView(&holder), nullptr);
    EXPECT_FALSE(Defaults::standard().objectForKey(PackageLayout::kWidthKey).isValid());
}

TEST_F(PackageButtonLayoutTest, StoredWidthsCountColumnsAndGaps)
{
    // The three groups have 2, 3 and 1 columns, taken from their highest column index plus one.
    const QVariantMap layout = layoutMap({{"0", "Two"}, {"0.0.1", "A"}, {"1", "Three"}, {"1.0.2", "B"}, {"2", "One"}, {"2.0.0", "C"}});
    QScrollArea scroll;
    auto* holder = new QWidget;
    // The scroll area takes ownership of the holder here, so the test does not delete it.
    scroll.setWidget(holder);
    // The last argument chooses the key under which the width is stored: true for the portrait
    // key, false for the other. The same layout gives a different width for each.
    PackageLayout::configureGridViewHolder(holder, nullptr, layout, true);
    EXPECT_EQ(Defaults::standard().doubleForKey(PackageLayout::kWidthPortraitKey), 666.0);
    PackageLayout::configureGridViewHolder(holder, nullptr, layout, false);
    // Two columns store 206 in the station owner's test and this is one and a half times as much,
    // so the widest group with its 3 columns decides, not the sum of all 6.
    EXPECT_EQ(Defaults::standard().doubleForKey(PackageLayout::kWidthKey), 309.0);
    // The second drawing replaced the groups of the first; had it added to them there would be 6.
    EXPECT_EQ(groupViews(holder).size(), 3);
    // The owner-less drawing shows the labels; no second scroll view was made.
    EXPECT_EQ(groupViews(holder).first()->label()->text(), QStringLiteral("Two"));
    EXPECT_EQ(scroll.findChildren<QScrollArea*>().size(), 0);
}

TEST_F(PackageButtonLayoutTest, AStationOwnerWrapsTheHolderAndItsButtonsOrderWhileItCanOutput)
{
    QWidget window;
    auto* holder = new QWidget(&window);
    PackageButtonsViewController owner;
    // Switched off before the drawing, so that the button starts out disabled and the change
    // further down can be seen.
    owner.setCanOutputImages(false);
    // The empty slot "0.1.1" stretches the grid to 2 rows and 2 columns although only "0.0.0"
    // holds a package.
    PackageLayout::configureGridViewHolder(holder, &owner, layoutMap({{"0", "Prints"}, {"0.0.0", "A"}, {"0.1.1", ""}}));
    QScrollArea* scroll = PackageLayout::enclosingScrollView(holder);
    ASSERT_NE(scroll, nullptr);
    // The new scroll view takes the holder's former place as a child of the window.
    EXPECT_EQ(scroll->parentWidget(), &window);
    EXPECT_EQ(Defaults::standard().doubleForKey(PackageLayout::kWidthKey), 206.0);

    GridView* grid = groupViews(holder).first()->gridView();
    auto* button = qobject_cast<QAVOPackageButton*>(grid->contentView(0, 0));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Prints A"));
    // With a station as owner a click sends the order; without one the same slot gets the popover
    // action, as the test of the reused grid shows.
    EXPECT_EQ(PackageButtonAction::action(button), PackageButtonAction::kSendToProcessor);
    EXPECT_FALSE(button->isEnabled());
    // The button follows the owner's state at once, with no second drawing.
    owner.setCanOutputImages(true);
    EXPECT_TRUE(button->isEnabled());
    // The second row holds no package: hidden; the columns are 90 wide and the rows 39 high.
    EXPECT_FALSE(grid->isRowHidden(0));
    EXPECT_TRUE(grid->isRowHidden(1));
    EXPECT_EQ(grid->column(1).width, 90);
    EXPECT_EQ(grid->row(0).height, 39);
}

TEST_F(PackageButtonLayoutTest, AReusedGridIsTrimmedAndZeroPaddedKeysFillTheirSlot)
{
    // Larger in both directions than the layout needs, so rows and columns have to be removed. The
    // grid has no parent widget, hence the unique_ptr that frees it.
    auto* grid = new GridView(4, 6);
    std::unique_ptr<GridView> owned(grid);
    // "01.1" means row 1, column 1 and "2.0" means row 2, column 0, so 3 rows and 2 columns
    // remain.
    PackageLayout::configureView(grid, nullptr, layoutMap({{"01.1", "A"}, {"2.0", "B"}}));
    EXPECT_EQ(grid->numberOfRows(), 3);
    EXPECT_EQ(grid->numberOfColumns(), 2);
    auto* button = qobject_cast<QAVOPackageButton*>(grid->contentView(1, 1));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(PackageButtonAction::action(button), PackageButtonAction::kShowPackagesPopover);
    EXPECT_EQ(PackageLayout::configureView(grid, nullptr, {}), grid);   // no cells: unchanged
}

TEST_F(PackageButtonLayoutTest, WritingBackNumbersGroupsAndKeepsCodesOfMissingPackages)
{
    QWidget holder;
    // The group keys 5 and 7 have a gap on purpose: writing back numbers the groups 0 and 1 in
    // their order, while row and column within a group stay as they are. So "7.1.0" becomes
    // "1.1.0", and slot "1.0.0", which the layout did not name, is not written.
    PackageLayout::configureGridViewHolder(&holder, nullptr,
                                    layoutMap({{"5", "Prints"}, {"5.0.0", "A"}, {"5.0.1", "MISSING"}, {"7", "More"}, {"7.1.0", "B"}}));
    const QVariantMap written = PackageLayout::dictionaryForGridHolder(&holder);
    // The slot of the unknown code shows the unset look and is written back with its code.
    EXPECT_EQ(written, layoutMap({{"0", "Prints"}, {"0.0.0", "A"}, {"0.0.1", "MISSING"}, {"1", "More"}, {"1.1.0", "B"}}));
    EXPECT_TRUE(PackageLayout::dictionaryForGridHolder(nullptr).isEmpty());

    // Once the package file appears, drawing the written layout shows the package.
    ASSERT_TRUE(postest::addPackage(QStringLiteral("MISSING"), QStringLiteral("Found")));
    PackageLayout::configureGridViewHolder(&holder, nullptr, written);
    // Column 1, row 0: the slot "0.0.1" that held the unknown code.
    auto* found = qobject_cast<QAVOPackageButton*>(groupViews(&holder).first()->gridView()->contentView(1, 0));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->text(), QStringLiteral("Found"));
    // Other tests count on this package being absent.
    ASSERT_TRUE(postest::removePackage(QStringLiteral("MISSING")));
}

// Records who sent each click. Q_INVOKABLE makes the method callable by name through the
// meta-object, which is why the class needs Q_OBJECT and the .moc include at the end of the file.
class PopoverTarget : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void showPackagesPopover(QObject* sender) { senders.append(sender); }
    QList<QObject*> senders;
};

TEST_F(PackageButtonLayoutTest, EditingTurnsEverySlotIntoAPackageButtonForTheTarget)
{
    QWidget holder;
    // A grid of 2 by 2 with a known package, an unknown one, an empty slot and, at "0.1.1", a slot
    // the layout does not mention. Editing has to turn all four into package buttons.
    PackageLayout::configureGridViewHolder(&holder, nullptr, layoutMap({{"0", "Prints"}, {"0.0.0", "A"}, {"0.0.1", "GONE"}, {"0.1.0", ""}}));
    PopoverTarget target;
    PackageLayout::editingLayoutGridHolder(&holder, &target, PackageButtonAction::kShowPackagesPopover);
    LabeledGridView* view = groupViews(&holder).first();
    EXPECT_FALSE(view->isEditable());
    GridView* grid = view->gridView();
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            auto* button = qobject_cast<QAVOPackageButton*>(grid->contentView(column, row));
            ASSERT_NE(button, nullptr) << row << column;
            EXPECT_EQ(PackageButtonAction::target(button), &target);
        }
    }
    EXPECT_EQ(grid->row(1).height, 39);
    // This is the slot of the unknown package: it can be clicked as well, and the target receives
    // the button itself as sender, which tells it which slot to change.
    qobject_cast<QAbstractButton*>(grid->contentView(1, 0))->click();
    ASSERT_EQ(target.senders.size(), 1);
    EXPECT_EQ(target.senders.first(), grid->contentView(1, 0));
    const QVariantMap written = PackageLayout::dictionaryForGridHolder(&holder);
    // Turning the slot into an editing button must not lose the code of a package whose file is
    // missing.
    EXPECT_EQ(written.value(QStringLiteral("0.0.1")).toString(), QStringLiteral("GONE"));
    EXPECT_EQ(written.value(QStringLiteral("0.1.0")).toString(), QString());
    // The layout had no such key. The slot is written now because it has become a package button.
    EXPECT_TRUE(written.contains(QStringLiteral("0.1.1")));
}

TEST_F(PackageButtonLayoutTest, TheEditorsLayoutKeepsEmptyGroupsAndShowsEveryRow)
{
    // Group 1 names no PLU code and group 0's row 1 holds no package: the station's holder drops
    // the one and hides the other, the editor's shows both, and reading it back loses nothing.
    const QVariantMap layout = layoutMap({{"0", "Prints"}, {"0.0.0", "A"}, {"0.0.1", "GONE"}, {"0.1.0", ""}, {"0.1.1", ""},
                                    {"1", "Group 2"}, {"1.0.0", ""}, {"1.0.1", ""}, {"2", "No cells"}});
    // A plain QObject will do, since nothing is clicked here.
    QObject target;
    QWidget holder;
    PackageLayout::configureEditingGridViewHolder(&holder, &target, PackageButtonAction::kShowPackagesPopover, layout);
    holder.resize(600, 600);
    // isVisible() is true only when the parents are shown too, so the check of the blank button
    // needs the holder on screen.
    holder.show();
    const QList<LabeledGridView*> groups = groupViews(&holder);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[1]->label()->text(), QStringLiteral("Group 2"));
    GridView* first = groups[0]->gridView();
    ASSERT_EQ(first->numberOfRows(), 2);
    EXPECT_FALSE(first->row(1).hidden);
    auto* blank = qobject_cast<QAVOPackageButton*>(first->contentView(1, 1));
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(blank->isVisible());
    EXPECT_EQ(PackageButtonAction::target(blank), &target);
    // A label without any cells still gets its group, with an empty grid.
    EXPECT_EQ(groups[2]->gridView()->numberOfRows(), 0);

    QVariantMap expected = layout;
    expected.remove(QStringLiteral("2"));
    expected.insert(QStringLiteral("2"), QStringLiteral("No cells"));
    // The groups are already numbered from 0 without a gap and every slot is named, so writing
    // back must give the same map.
    EXPECT_EQ(PackageLayout::dictionaryForGridHolder(&holder), expected);
}

TEST_F(PackageButtonLayoutTest, HostileLayoutsAreBoundedAndSkipped)
{
    QWidget holder;
    // The first three-part key has a row beyond the range of a 32-bit int, the next a column out
    // of bounds and the third a negative row. None of them may size the grid, which leaves "0.0.0"
    // and the "0.1.1" added below: 2 rows and 2 columns.
    QVariantMap layout = layoutMap({{"0", "Big"}, {"0.999999999999.0", "A"}, {"0.0.99999", "B"}, {"0.-3.0", "C"}, {"0.0.0", "A"}});
    layout.insert(QStringLiteral("0.1.1"), QVariantList{1, 2});   // not a text: an empty slot
    PackageLayout::configureGridViewHolder(&holder, nullptr, layout);
    GridView* grid = groupViews(&holder).first()->gridView();
    EXPECT_EQ(grid->numberOfRows(), 2);
    EXPECT_EQ(grid->numberOfColumns(), 2);
}

} // namespace

#include "QAVO_PackageButtonLayoutTest.moc"
